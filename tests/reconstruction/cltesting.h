#pragma once
// Helpers of the OpenCL layer tests: log capture and a skip when no OpenCL device is present.

#include "core/logging.h"
#include "logcapture.h"
#include "reconstruction/clcontext.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace QxClTest {

using LoggedLine = QxTest::LoggedLine;
using LogCapture = QxTest::LogCapture;

/// The default context, or null when this machine offers no OpenCL device.
inline Quendrix::ClContext* defaultContextOrNull()
{
    try {
        return Quendrix::ClContext::defaultContext();
    } catch (const std::exception&) {
        return nullptr;
    }
}

} // namespace QxClTest

/// Skips the current test when no OpenCL context can be created.
#define QX_REQUIRE_OPENCL()                                                                                  \
    do {                                                                                                     \
        if (!QxClTest::defaultContextOrNull())                                                               \
            GTEST_SKIP() << "no OpenCL device available";                                                    \
    } while (0)
