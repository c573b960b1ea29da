// Starting and stopping an OpenNI2 camera again and again, as the main window does at every
// format change and sensor selection, while other threads come and go in the process.
//
// The OpenNI2 runtime remembers every thread that ever waited on one of its streams and later
// asks whether it still lives. The C library frees the stacks of ended threads once too many are
// kept, and the question about a thread whose stack is gone read freed memory.

#include "openni2testing.h"

#include <gtest/gtest.h>

#include <QDir>

#include <pthread.h>

using namespace Quendrix;

namespace {

/// Threads with large stacks start and end, so that the C library frees the cached stacks of
/// threads that ended before.
void churnThreadStacks()
{
    constexpr int Threads = 4;
    constexpr std::size_t StackBytes = std::size_t(32) << 20;
    pthread_t threads[Threads];
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setstacksize(&attributes, StackBytes);
    for (pthread_t& thread : threads)
        ASSERT_EQ(pthread_create(
                      &thread, &attributes, [](void*) -> void* { return nullptr; }, nullptr),
                  0);
    pthread_attr_destroy(&attributes);
    for (pthread_t thread : threads)
        pthread_join(thread, nullptr);
}

int threadCount()
{
    return QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size();
}

} // namespace

TEST(OpenNI2Restarts, ACameraStartsAgainAfterItsEndedReadersStacksAreGone)
{
    QxTestDriver::DeviceScript script;
    script.uri = QxTest::uniqueUri("2bc5/0401");
    script.depthModes = {{100, 4, 2, 30}};
    script.colorModes = {{200, 3, 2, 30}};
    std::unique_ptr<OpenNI2RGBDSensor> sensor = QxTest::makeSensor(script);
    QxTest::RecordingListener listener;
    sensor->addListener(&listener);
    ASSERT_TRUE(sensor->open());
    QX_REQUIRE_TEST_DRIVER();
    ASSERT_TRUE(sensor->setDepthFormat(SensorFormat(SensorFormat::Depth, 4, 2, 30)));
    ASSERT_TRUE(sensor->setColorFormat(SensorFormat(SensorFormat::Color24, 3, 2, 30)));

    constexpr int Rounds = 8;
    int threadsAfterFirstRound = 0;
    for (int round = 0; round < Rounds; ++round) {
        ASSERT_TRUE(sensor->start());
        ASSERT_TRUE(
            QxTestDriver::pushDepth(script.uri, std::uint64_t(round + 1), {std::uint16_t(round + 1)}));
        ASSERT_TRUE(QxTestDriver::pushColor(script.uri, std::uint64_t(round + 1), {1, 2, 3}));
        ASSERT_TRUE(listener.waitFor(round + 1)) << "round " << round;
        ASSERT_TRUE(sensor->stop());
        churnThreadStacks();
        if (round == 0)
            threadsAfterFirstRound = threadCount();
    }
    // Each start took the reader thread the stop before had freed.
    EXPECT_EQ(threadCount(), threadsAfterFirstRound);
    const std::vector<QxTest::RecordingListener::Event> frames = listener.frames();
    ASSERT_EQ(frames.size(), std::size_t(Rounds));
    for (int round = 0; round < Rounds; ++round)
        EXPECT_EQ(frames[std::size_t(round)].depth.front(), (round + 1) * 10); // millimetres in tenths
    sensor->close();
    QxTestDriver::removeDevice(script.uri);
}
