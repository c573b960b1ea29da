// The command hand-over of the sequence player under load: bursts of play, pause, stop and step
// issued from the GUI thread, also from inside the event processing of another command's wait,
// must never hang and must leave the player in the state of the last accepted command.
#include "sensors/sequenceplayer.h"

#include "core/datafile.h"
#include "core/progress.h"
#include "core/timer.h"
#include "core/typedimage.h"
#include "sensors/rgbdsensor.h"
#include "sensors/sequencestream.h"

#include "testing.h"

#include <QCoreApplication>
#include <QTimer>
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <random>
#include <string>

using namespace Quendrix;

namespace {

constexpr int W = 64;
constexpr int H = 48;

void writeSequence(const std::string& path, int frames)
{
    DataFile file(path);
    ASSERT_TRUE(file.open(DataFile::Write));
    TrellovanFilePlugin plugin(5);
    ASSERT_TRUE(file.beginBlock(&plugin));
    ASSERT_TRUE(plugin.beginWrite(W, H, W, H, nullptr, nullptr, nullptr));
    for (int f = 0; f < frames; ++f) {
        TypedImage<unsigned short> depth(TypeCode::UnsignedShort, W, H, 1, 1);
        TypedImage<unsigned char> color(TypeCode::UnsignedByte, W, H, 1, 3);
        for (int i = 0; i < W * H; ++i)
            depth.pixels()[i] = static_cast<unsigned short>(f);
        color.fill(f);
        ASSERT_TRUE(plugin.writeFrame(&depth, &color, 0, 0));
    }
    ASSERT_TRUE(plugin.endWrite());
    ASSERT_GE(file.endBlock(), 0);
    ASSERT_TRUE(file.close());
}

/// Counts frames and notes any that is not one of the sequence.
class CheckingListener : public RGBDListener
{
  public:
    explicit CheckingListener(int frames) : m_frames(frames) {}
    void onNewFrame(const RGBDFrame* frame) override
    {
        const int f = frame->depthImage->pixels()[0];
        if (f < 0 || f >= m_frames || frame->sensor.index != 0)
            ++invalid;
        ++delivered;
        if (delayMs > 0)
            sleepMs(delayMs);
    }
    void onFrameError(int) override {}

    std::atomic<int> delivered{0};
    std::atomic<int> invalid{0};
    int delayMs = 0;

  private:
    int m_frames;
};

using QxTest::waitUntil;

/// The state a command leaves behind once the playback thread has carried it out.
int settledState(int command)
{
    return command == SequencePlayer::SingleStep ? SequencePlayer::Paused : command;
}

} // namespace

TEST(SequencePlayerCommands, BurstOfCommandsEndsInTheLastAcceptedState)
{
    const std::string file = QxTest::makeTempDir() + "/burst.tvs";
    writeSequence(file, 3);
    CheckingListener listener(3);
    SequencePlayer player;
    player.addListener(&listener);
    player.setFramesPerSecond(500.0);
    player.setLoop(true); // playing never ends by itself
    ASSERT_TRUE(player.open(file, false));

    std::mt19937 random(20240611u);
    // Commands are posted in the order they start: a command started inside another's wait
    // posts after it.
    int started = 0;
    int lastAcceptedStart = -1;
    int lastAccepted = SequencePlayer::Stopped;
    auto issue = [&](int which) {
        const int order = started++;
        bool accepted = false;
        int command = 0;
        switch (which) {
        case 0:
            accepted = player.play();
            command = SequencePlayer::Playing;
            break;
        case 1:
            accepted = player.pause();
            command = SequencePlayer::Paused;
            break;
        case 2:
            accepted = player.stop();
            command = SequencePlayer::Stopped;
            break;
        default:
            accepted = player.step();
            command = SequencePlayer::SingleStep;
            break;
        }
        if (accepted && order > lastAcceptedStart) {
            lastAcceptedStart = order;
            lastAccepted = command;
        }
    };

    int accepted = 0;
    for (int round = 0; round < 400; ++round) {
        const int which = static_cast<int>(random() % 4);
        if (random() % 4 == 0) {
            // Runs while a later command waits for its acknowledgement, or at the next pass.
            const int nested = static_cast<int>(random() % 4);
            QTimer::singleShot(0, [&, nested] { issue(nested); });
        }
        if (random() % 8 == 0)
            player.setCurrentFrame(static_cast<int>(random() % 3));
        const int before = lastAcceptedStart;
        issue(which);
        if (lastAcceptedStart != before)
            ++accepted;
        sleepMs(static_cast<int>(random() % 4));
        QCoreApplication::processEvents();
    }
    // Let the last queued commands run.
    for (int i = 0; i < 5; ++i) {
        QCoreApplication::processEvents();
        sleepMs(5);
    }

    EXPECT_GT(accepted, 50);
    const int expected = settledState(lastAccepted);
    EXPECT_TRUE(waitUntil([&] { return player.state() == expected; }))
        << "state " << player.state() << ", last accepted command " << lastAccepted;
    EXPECT_EQ(listener.invalid.load(), 0);
    EXPECT_GT(listener.delivered.load(), 0);

    // Still responsive afterwards, and a close ends the thread.
    if (player.state() != SequencePlayer::Playing) {
        ASSERT_TRUE(player.play());
    }
    ASSERT_TRUE(player.pause());
    EXPECT_EQ(player.state(), SequencePlayer::Paused);
    EXPECT_TRUE(player.close());
    EXPECT_EQ(player.state(), SequencePlayer::Closed);
}

TEST(SequencePlayerCommands, CommandPostedDuringAnotherWaitReleasesBothWaiters)
{
    const std::string file = QxTest::makeTempDir() + "/nested.tvs";
    writeSequence(file, 3);
    CheckingListener listener(3);
    listener.delayMs = 25; // the playback thread is busy while the GUI thread waits
    SequencePlayer player;
    player.addListener(&listener);
    player.setLoop(true);
    ASSERT_TRUE(player.open(file, false));

    int replaced = 0;
    for (int attempt = 0; attempt < 10; ++attempt) {
        SCOPED_TRACE(attempt);
        ASSERT_TRUE(player.play());
        // The pause runs inside the stop's wait; before the hand-over it still sees the player
        // playing and replaces the stop.
        bool nestedAccepted = false;
        QTimer::singleShot(0, [&] { nestedAccepted = player.pause(); });
        EXPECT_TRUE(player.stop());
        for (int i = 0; i < 3; ++i)
            QCoreApplication::processEvents();
        if (nestedAccepted)
            ++replaced;
        const int expected = nestedAccepted ? SequencePlayer::Paused : SequencePlayer::Stopped;
        EXPECT_TRUE(waitUntil([&] { return player.state() == expected; })) << player.state();
    }
    EXPECT_GT(replaced, 0);

    // A command of a player that is gone is not waited for.
    EXPECT_TRUE(player.close());
    player.postCommand(SequencePlayer::Playing);
    EXPECT_FALSE(player.waitForAcknowledge());
    // Commands outside 1 to 4 are ignored and a closed player stays closed.
    player.postCommand(0);
    player.postCommand(7);
    EXPECT_EQ(player.state(), SequencePlayer::Closed);
}

namespace {

/// Holds the playback thread inside its progress report until released.
class GatedProgress : public Progress
{
  public:
    bool update(int, int) override
    {
        entered = true;
        while (!released.load())
            sleepMs(1);
        return false;
    }
    std::atomic<bool> entered{false};
    std::atomic<bool> released{false};
};

} // namespace

TEST(SequencePlayerCommands, ReplayInsideThePlayWaitDoesNotReplaceThePlay)
{
    // The window asks for a replay shortly after opening; when that request runs inside the wait
    // of Play, the replay must not turn the Play into a single step.
    const int frames = 6;
    const std::string file = QxTest::makeTempDir() + "/replay.tvs";
    writeSequence(file, frames);
    CheckingListener listener(frames);
    GatedProgress gate;
    SequencePlayer player;
    player.addListener(&listener);
    player.addProgressListener(&gate);
    ASSERT_TRUE(player.open(file, false));
    // The stopped player's thread reports its position and stays there: no command is taken.
    ASSERT_TRUE(waitUntil([&] { return gate.entered.load(); }));

    QTimer::singleShot(0, [&] { player.replayLastFrame(); });
    QTimer::singleShot(30, [&] { gate.released = true; });
    ASSERT_TRUE(player.play());
    gate.released = true;
    EXPECT_TRUE(waitUntil([&] { return listener.delivered.load() >= frames; }))
        << listener.delivered.load() << " frames played";
    EXPECT_TRUE(waitUntil([&] { return player.state() == SequencePlayer::Paused; })) << player.state();
    EXPECT_EQ(listener.invalid.load(), 0);
}

TEST(SequencePlayerCommands, CommandPostedWhileClosedDoesNotActOnTheNextOpening)
{
    const std::string file = QxTest::makeTempDir() + "/stale.tvs";
    writeSequence(file, 3);
    CheckingListener listener(3);
    SequencePlayer player;
    player.addListener(&listener);
    player.postCommand(SequencePlayer::Playing);
    ASSERT_TRUE(player.open(file, false));
    for (int i = 0; i < 5; ++i) {
        sleepMs(10);
        EXPECT_EQ(player.state(), SequencePlayer::Stopped);
    }
    EXPECT_EQ(listener.delivered.load(), 0);
}
