#pragma once
// Runs some tests of the running test program again in a child process: for what a process sets
// once (the screen's resolution, the OpenGL driver's version) and a test must set otherwise.
//
//   TEST(Suite, Measures) {
//       if (!QxTest::isChildProcess()) {
//           EXPECT_TRUE(QxTest::passesInChildProcess("Suite.Measures", {{"QT_FONT_DPI", "144"}}));
//           return;
//       }
//       ... // runs in the child
//   }

#include <QString>

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace QxTest {

/// The variable passesInChildProcess sets in the child's environment (to the filter).
constexpr const char* kChildProcessVariable = "QX_TEST_CHILD";

/// True in a child process started by passesInChildProcess.
bool isChildProcess();

/// Runs the tests that filter selects (GoogleTest's --gtest_filter) in a child process of this
/// test program, with this process's environment plus the given variables. Succeeds when the
/// child ended within timeoutMs, normally, with status 0, and passed exactly one test; the
/// failure holds the child's output.
::testing::AssertionResult
passesInChildProcess(const std::string& filter,
                     const std::vector<std::pair<QString, QString>>& environment = {},
                     int timeoutMs = 120000);

} // namespace QxTest
