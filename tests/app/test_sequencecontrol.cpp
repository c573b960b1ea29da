// Opening and closing a recorded sequence without the window: the real playback bar, the real
// frame hand-over and player, the window's own steps recorded by a test host.
#include "app/sequencecontrol.h"
#include "reconstruction/framehandover.h"

#include "core/filedialog.h"
#include "core/reconstructionparameters.h"
#include "sensors/playbackwidget.h"
#include "sensors/rgbdsensor.h"
#include "sensors/sequenceplayer.h"

#include "recordingtesting.h"
#include "sequencefile.h"
#include "settingsfolder.h"
#include "testing.h"

#include <QFile>
#include <QLabel>
#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

using namespace Quendrix;

namespace {

// Frame f is written with the depth value 1000 + f, so a pixel tells which frame it came from:
// 1003 means frame 3.
constexpr unsigned short DepthBase = 1000;

/// Indices of the frames delivered, per sensor.
class FrameLog : public RGBDListener
{
  public:
    void onNewFrame(const RGBDFrame* frame) override
    {
        // Guards the list, so that frames can come in on one thread while the test reads on
        // another.
        std::lock_guard<std::mutex> lock(mutex);
        // One pixel is enough, as the whole depth image carries the frame's number. A first pixel
        // of 1000 from sensor 2 is logged as (2, 0).
        frames.emplace_back(frame->sensor.index, frame->depthImage->pixels()[0] - DepthBase);
    }
    void onFrameError(int) override {}
    // Returns a copy made under the lock, so the comparison in a test is not disturbed by frames
    // that still arrive.
    std::vector<std::pair<int, int>> delivered()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return frames;
    }

    std::mutex mutex;
    std::vector<std::pair<int, int>> frames;
};

/// The window's steps: the busy dialog, the record button and the per-sensor set-up.
class TestHost : public SequenceHost
{
  public:
    // Both are kept as references, so they must outlive the host; the fixture declares them before
    // it.
    TestHost(FrameHandover& frames, ReconstructionParameters& parameters)
        : m_frames(frames), m_parameters(parameters)
    {
    }

    QWidget* dialogParent() const override { return nullptr; }
    void showBusy(const QString& label) override
    {
        // The labels pile up while the flag shows the present state. A test can thus tell that the
        // dialog was shown once and is closed again.
        busyLabels.push_back(label);
        busy = true;
    }
    void hideBusy() override { busy = false; }
    void setRecordEnabled(bool enabled) override { recordEnabled = enabled; }
    void setUpSensorsFromPlayer(SequencePlayer& player) override
    {
        ++setUps;
        // Noted here because it cannot be told afterwards: by the time openSequence returns, the
        // busy dialog is closed either way.
        busyDuringSetUp = busy;
        // The log sees what the hand-over sees, from the first frame on.
        player.addListener(&log);
        // The counts are set before the player is attached as a source. For a file that did not
        // open the count is 0, which clears the sensors.
        m_parameters.setNumberOfSensors(player.sensorCount());
        m_frames.setSensorCount(player.sensorCount());
        // The empty list stands for the live sensors: the player is the one source.
        m_frames.setSources({}, &player);
    }

    std::vector<QString> busyLabels;
    bool busy = false;
    bool busyDuringSetUp = false;
    // Starts as true, so a false later proves that opening switched the button off.
    bool recordEnabled = true;
    int setUps = 0;
    FrameLog log;

  private:
    FrameHandover& m_frames;
    ReconstructionParameters& m_parameters;
};

Eigen::Matrix4d translation(double x, double y, double z)
{
    Eigen::Matrix4d m = Eigen::Matrix4d::Identity();
    m.topRightCorner<3, 1>() << x, y, z;
    return m;
}

class SequenceControlTest : public ::testing::Test
{
  protected:
    SequenceControlTest()
        : handover(&parameters, nullptr), host(handover, parameters),
          control(host, playback, handover, parameters)
    {
    }
    std::string writeFile(int frames)
    {
        const std::string path = QxTest::makeTempDir() + "/seq.tvs";
        // EXPECT and not ASSERT, because a fatal assertion cannot be used in a function that
        // returns a value. The folder is new on each call, so two files named seq.tvs do not
        // collide.
        EXPECT_TRUE(
            QxTest::writeSequenceFile(path, frames, 32, 24, nullptr, QxTest::numberedFrames(DepthBase)));
        return path;
    }
    Eigen::Matrix4d transformation(int sensor) const
    {
        // Zero is no valid pose. If the call below leaves the matrix untouched, the comparison in
        // the test fails instead of passing by chance.
        Eigen::Matrix4d m = Eigen::Matrix4d::Zero();
        parameters.sensorTransformation(sensor, m);
        return m;
    }

    // The members are built in this order and destroyed in reverse. The host takes references to
    // the hand-over and the parameters, and the control takes those two, the bar and the host, so
    // it has to come last.
    QxTest::ScopedSettingsFolder settingsFolder;
    ReconstructionParameters parameters;
    PlaybackWidget playback;
    FrameHandover handover;
    TestHost host;
    SequenceControl control;
};

TEST_F(SequenceControlTest, OpeningDeliversTheFirstFrameOnceAndRestsAtFrameZero)
{
    const std::string path = writeFile(10);
    // Choosing stores the path; the player is made by openSequence.
    ASSERT_TRUE(control.chooseSequenceFile(path));
    EXPECT_EQ(control.selectedPath(), path);
    ASSERT_TRUE(control.openSequence());

    SequencePlayer* player = control.player();
    ASSERT_TRUE(player);
    // Exactly one entry, already there when openSequence returns: frame 0 is neither missed by a
    // listener added during the set-up nor sent twice.
    EXPECT_EQ(host.log.delivered(), (std::vector<std::pair<int, int>>{{0, 0}}));
    EXPECT_EQ(player->state(), SequencePlayer::Stopped);
    EXPECT_EQ(player->currentFrame(), 0);
    EXPECT_FALSE(host.recordEnabled);
    EXPECT_EQ(host.busyLabels, std::vector<QString>{"Loading sequence ..."});
    EXPECT_FALSE(host.busy);
    // The busy dialog had closed before the sensors were set up.
    EXPECT_FALSE(host.busyDuringSetUp);
    EXPECT_EQ(host.setUps, 1);
    EXPECT_EQ(playback.player(), player);
    EXPECT_TRUE(playback.isVisible());
    // The label may follow only once events are handled, hence the wait. The null check keeps the
    // condition from reading a label that is not there.
    EXPECT_TRUE(QxTest::waitUntil([&] {
        return playback.findChild<QLabel*>("labelFrames") &&
               playback.findChild<QLabel*>("labelFrames")->text() == "10";
    })) << "the bar hears the player";

    // The bar plays the open player.
    playback.setFinishOnStop(true);
    // Closing takes the player away from the control, the bar and the hand-over alike, and resets
    // the flag set just before so that it does not carry over to the next sequence.
    control.closeSequence();
    EXPECT_EQ(control.player(), nullptr);
    EXPECT_EQ(playback.player(), nullptr);
    EXPECT_EQ(handover.player(), nullptr);
    EXPECT_FALSE(playback.isVisible());
    EXPECT_FALSE(playback.finishOnStop());
    EXPECT_TRUE(host.recordEnabled);

    // Opened again, a new player takes the same file.
    host.log.frames.clear();
    // The path survives closing, so no new choice is needed. The log was cleared, so its one entry
    // comes from the new player.
    ASSERT_TRUE(control.openSequence());
    EXPECT_EQ(host.log.delivered().size(), 1u);
}

TEST_F(SequenceControlTest, SeveralSensorsBringTheirTransformations)
{
    // A three-sensor recording whose description holds each sensor's pose.
    ReconstructionParameters recorded;
    QxRecordingTest::setUpCameras(recorded, QxCalibration::CameraModel{32, 24, 30.0, 32, 24, 30.0}, 3);
    // The poses differ from sensor to sensor, so a mix-up of the order would show.
    const Eigen::Matrix4d poses[] = {Eigen::Matrix4d::Identity(), translation(100, 0, 0),
                                     translation(0, 50, 20)};
    for (int s = 0; s < 3; ++s)
        recorded.setSensorTransformation(s, poses[s]);
    const std::string description =
        QxRecordingTest::writeRecording(QxTest::makeTempDir(), recorded, 3, [](int s, int f) {
            auto depth = std::make_unique<QxRecordingTest::DepthImage>(TypeCode::UnsignedShort, 32, 24, 1, 1);
            auto color = std::make_unique<QxRecordingTest::ColorImage>(TypeCode::UnsignedByte, 32, 24, 1, 3);
            // The depth carries the frame number in the form FrameLog reads back, and the colour
            // carries the sensor's index.
            std::fill_n(depth->pixels(), depth->elementCount(), static_cast<unsigned short>(DepthBase + f));
            color->fill(s);
            return QxRecordingTest::FrameImages(std::move(depth), std::move(color));
        });
    ASSERT_FALSE(description.empty());
    const std::string single = writeFile(4);

    struct Case
    {
        const char* what;
        std::string path;
        int sensors;
    } cases[] = {{"three-sensor description", description, 3}, {"single file", single, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // In the first round there is no player yet and this does nothing; in the second it closes
        // the three-sensor sequence.
        control.closeSequence();
        // Both outcomes need a known start. Each sensor gets the shift (7, 7, 7), which a
        // description must overwrite with its own poses and a single file must leave alone.
        parameters.setNumberOfSensors(3);
        for (int s = 0; s < 3; ++s)
            parameters.setSensorTransformation(s, translation(7, 7, 7));
        host.log.frames.clear();
        ASSERT_TRUE(control.chooseSequenceFile(c.path));
        ASSERT_TRUE(control.openSequence());
        // Fatal on failure, because the loops below take this count for granted when they ask for
        // each sensor's pose.
        ASSERT_EQ(control.player()->sensorCount(), c.sensors);
        for (int s = 0; s < c.sensors; ++s)
            EXPECT_EQ(transformation(s), c.sensors > 1 ? poses[s] : translation(7, 7, 7)) << s;
        // Frame 0 of every sensor, once.
        std::vector<std::pair<int, int>> first;
        for (int s = 0; s < c.sensors; ++s)
            first.emplace_back(s, 0);
        EXPECT_EQ(host.log.delivered(), first);
    }
}

TEST_F(SequenceControlTest, ChoosingAndMissingFiles)
{
    const std::string path = writeFile(2);
    std::vector<FileDialogRequest> requests;
    QString answer;
    // The answer is captured by reference: empty it acts as a cancelled dialog, and changing it
    // later changes what the next dialog returns.
    ScopedFileDialogHook dialogs([&](const FileDialogRequest& request) {
        requests.push_back(request);
        return answer;
    });

    // A cancelled dialog, or a path that does not exist, leave the selection.
    EXPECT_FALSE(control.chooseSequenceFile(""));
    // An empty path is what brings up the dialog.
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].kind, FileDialogRequest::OpenFile);
    EXPECT_EQ(requests[0].caption, "Load sequence");
    EXPECT_EQ(requests[0].filter, "Trellovan sequence (*.tvs *.tvms)");
    EXPECT_FALSE(control.chooseSequenceFile(path + ".missing"));
    EXPECT_TRUE(control.selectedPath().empty());
    EXPECT_FALSE(control.openSequence()) << "nothing selected";

    answer = QString::fromStdString(path);
    EXPECT_TRUE(control.chooseSequenceFile(""));
    EXPECT_EQ(control.selectedPath(), path);

    // Deleted after it was chosen: no player is made.
    ASSERT_TRUE(QFile::remove(answer));
    // The path is still selected, but the file is checked again before the first step, so neither
    // the busy dialog nor the sensors nor the record button is touched.
    EXPECT_FALSE(control.openSequence());
    EXPECT_EQ(control.player(), nullptr);
    EXPECT_EQ(host.setUps, 0);
    EXPECT_TRUE(host.busyLabels.empty());
    EXPECT_TRUE(host.recordEnabled);

    // Closing without a player does nothing.
    playback.show();
    // The bar was shown by hand. A close that did its work would hide it, so a bar still visible
    // proves that nothing ran.
    control.closeSequence();
    EXPECT_TRUE(playback.isVisible());
    EXPECT_TRUE(host.recordEnabled);
}

// A file that exists but cannot be read goes through all the steps, unlike a missing one. A false
// from openSequence therefore does not mean that there is no player: a closed one without sensors
// remains until closeSequence.
TEST_F(SequenceControlTest, FileThatDoesNotOpenFailsAfterTheRemainingSteps)
{
    const std::string path = QxTest::makeTempDir() + "/broken.tvs";
    ASSERT_TRUE(QxTest::writeFile(path, "not a sequence"));
    ASSERT_TRUE(control.chooseSequenceFile(path));
    EXPECT_FALSE(control.openSequence());
    EXPECT_FALSE(host.busy) << "the busy dialog closes";
    EXPECT_EQ(host.setUps, 1) << "the window clears its sensors from a player without any";
    ASSERT_TRUE(control.player());
    EXPECT_EQ(control.player()->state(), SequencePlayer::Closed);
    EXPECT_EQ(control.player()->sensorCount(), 0);
    EXPECT_TRUE(host.log.delivered().empty());
    control.closeSequence();
    EXPECT_EQ(control.player(), nullptr);
}

} // namespace
