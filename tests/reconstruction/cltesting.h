#pragma once
// Helpers of the OpenCL suites: log capture, the default context, and a failure when no OpenCL
// device is present (PoCL is installed with the other dependencies: no device is a broken set-up,
// as a missing display is for the GL suites). PoCL runs its work on two threads in these suites, so
// that suites run side by side do not oversubscribe the machine.

#include "core/logging.h"
#include "logcapture.h"
#include "reconstruction/clcontext.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace QxClTest {

/// Set before the first OpenCL call of the suite (the platform reads it when it starts); a value
/// given by the caller stays.
inline const bool fewDeviceThreads = [] { return setenv("POCL_MAX_PTHREAD_COUNT", "2", 0) == 0; }();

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

/// Fails the current test when no OpenCL context can be created.
#define QX_REQUIRE_OPENCL()                                                                                  \
    do {                                                                                                     \
        if (!QxClTest::defaultContextOrNull())                                                               \
            FAIL() << "no OpenCL device available: is PoCL installed (scripts/install-deps.sh)?";            \
    } while (0)
