// Enumeration when the OpenNI2 runtime cannot start (no driver at all): the RealSense cameras
// found before stay in the list.

#include "app/sensorenumeration.h"

#include "fakerealsense.h"
#include "logcapture.h"

#include "sensors/realsensesensor.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

using namespace Quendrix;

TEST(SensorEnumerationWithoutOpenNI2, KeepsTheRealSenseCameras)
{
    const char* path = std::getenv("LD_LIBRARY_PATH");
    ASSERT_TRUE(path && std::string(path).find(QX_OPENNI2_TEST_FOLDER) != std::string::npos)
        << "run through ctest or with LD_LIBRARY_PATH=" QX_OPENNI2_TEST_FOLDER;

    QxTest::ScopedFakeRealSense realSense;
    QxTest::LogCapture log;
    std::vector<RGBDSensor*> available;
    EXPECT_FALSE(enumerateSensors(available, false, false, nullptr));
    EXPECT_TRUE(log.contains("Exception during sensor creation")) << log.all();
    ASSERT_EQ(available.size(), 1u);
    EXPECT_NE(dynamic_cast<PCSDKRGBDSensor*>(available[0]), nullptr);
    for (RGBDSensor* s : available)
        delete s;
}
