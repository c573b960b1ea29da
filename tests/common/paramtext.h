#pragma once
// The text a property tree holds at a path, for comparing stored values as written.

#include "core/properties.h"

#include <gtest/gtest.h>

#include <string>

namespace QxTest {

/// The text at path ("group/name"); a failed expectation naming the path when there is none.
inline std::string paramText(const Quendrix::Properties& p, const std::string& path)
{
    std::string value;
    EXPECT_TRUE(p.param(path, value)) << path;
    return value;
}

} // namespace QxTest
