// Runs every test inside a QApplication, so widgets, timers and queued calls work.
#include <QApplication>
#include <cstdlib>
#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
#ifdef QX_TEST_OFFSCREEN
    // Tests without GL never need a display, also when one is there.
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
#else
    // Without a display (test discovery, plain shells) the offscreen platform serves.
    if (!std::getenv("DISPLAY") && !std::getenv("QT_QPA_PLATFORM"))
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
#endif
    QApplication app(argc, argv);
    QApplication::setOrganizationName("Quendrix");
    QApplication::setApplicationName("Trellovan Dovra");
    return RUN_ALL_TESTS();
}
