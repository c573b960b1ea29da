// The OpenNI2 runtime of this test finds an empty driver folder, so the library cannot start.

#include "logcapture.h"

#include "sensors/openni2sensor.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <stdexcept>
#include <string>

using namespace Quendrix;

namespace {

bool runsOnEmptyDriverFolder()
{
    const char* path = std::getenv("LD_LIBRARY_PATH");
    return path && std::string(path).find(QX_OPENNI2_TEST_FOLDER) != std::string::npos;
}

std::string thrownMessage(const std::function<void()>& action)
{
    try {
        action();
    } catch (const std::runtime_error& e) {
        return e.what();
    }
    return "(nothing thrown)";
}

} // namespace

TEST(OpenNI2Startup, FailsWithoutDriversAndTriesAgainNextTime)
{
    ASSERT_TRUE(runsOnEmptyDriverFolder())
        << "run through ctest or with LD_LIBRARY_PATH=" QX_OPENNI2_TEST_FOLDER;
    QxTest::LogCapture log;

    std::vector<RGBDSensor*> out(2, nullptr);
    EXPECT_EQ(thrownMessage([&] { OpenNI2RGBDSensor::enumerate(out); }), "OpenNI initialization failed");
    EXPECT_TRUE(out.empty());
    std::optional<QxTest::LoggedLine> line = log.find("OpenNI initialization failed. ");
    ASSERT_TRUE(line.has_value()) << log.all();
    EXPECT_EQ(line->level, log4cxx::Level::ERROR_INT);
    // The runtime's own explanation follows the message.
    EXPECT_NE(line->text.find("OpenNI2/Drivers"), std::string::npos) << line->text;

    // The failure is not remembered: the constructor tries again and fails again.
    EXPECT_EQ(thrownMessage([] { OpenNI2RGBDSensor sensor("2bc5/0401@1/2"); }),
              "OpenNI initialization failed");
    EXPECT_EQ(log.count("OpenNI initialization failed. "), 2);
}
