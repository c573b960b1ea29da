// Multi-sensor descriptions: the keys read from a ".tvms", the synchronisation of sensors by
// their depth timestamps, and playback of recordings made by the multi-sensor recorder in both
// of its forms.
#include "sensors/sequencedescription.h"

#include "core/datafile.h"
#include "core/imagefiles.h"
#include "core/logging.h"
#include "core/memimage.h"
#include "core/paths.h"
#include "core/properties.h"
#include "core/reconstructionparameters.h"
#include "core/timer.h"
#include "core/typedimage.h"
#include "sensors/multiimagerecorder.h"
#include "sensors/rgbdsensor.h"
#include "sensors/sequenceplayer.h"
#include "sensors/sequencestream.h"

#include "allocationprobe.h"
#include "damagedimages.h"
#include "deceptiveimages.h"
#include "fifoinplace.h"
#include "inflateprobe.h"
#include "logcapture.h"
#include "openprobe.h"
#include "testing.h"

#include <QCoreApplication>
#include <QSettings>
#include <QStandardPaths>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

using namespace Quendrix;
namespace fs = std::filesystem;

namespace {

using QxTest::LogCapture;

// Size of the recorded images. The unequal sides let a swap of width and height show up in the
// size checks.
constexpr int W = 64;
constexpr int H = 48;

// Pinhole matrix with focal length f for a W x H image; its centre is (64 - 1) / 2 = 31.5 and (48
// - 1) / 2 = 23.5. The tests vary f to tell matrices apart.
Eigen::Matrix3d intrinsics(double f)
{
    Eigen::Matrix3d k;
    k << f, 0.0, 31.5, 0.0, f, 23.5, 0.0, 0.0, 1.0;
    return k;
}

// A shift along x alone, so a sensor's transformation can be recognised by one number.
Eigen::Matrix4d translation(double x)
{
    Eigen::Matrix4d t = Eigen::Matrix4d::Identity();
    t(0, 3) = x;
    return t;
}

/// Sensor s, frame f: first depth pixel 1000 s + 100 + f.
std::unique_ptr<TypedImage<unsigned short>> frameDepth(int sensor, int f)
{
    auto image = std::make_unique<TypedImage<unsigned short>>(TypeCode::UnsignedShort, W, H, 1, 1);
    // A repeating pattern from 2000 to 2096, the same in every frame. Pixel 1 is thus 2001, which
    // the scale test relies on.
    for (int i = 0; i < W * H; ++i)
        image->pixels()[i] = static_cast<unsigned short>(2000 + (i % 97));
    // Has to follow the loop, which writes pixel 0 as well. Sensor 1, frame 1 gives 1101, and
    // Recorder takes the frame number back out of this pixel.
    image->pixels()[0] = static_cast<unsigned short>(1000 * sensor + 100 + f);
    return image;
}

// Colour frames differ by brightness only: each byte of frame f is 10 * f, whatever the sensor.
std::unique_ptr<TypedImage<unsigned char>> frameColor(int f)
{
    auto image = std::make_unique<TypedImage<unsigned char>>(TypeCode::UnsignedByte, W, H, 1, 3);
    image->fill(10 * f);
    return image;
}

/// Records a two-sensor recording with the given depth timestamps per sensor.
void record(const std::string& folder, bool imageFolders,
            const std::vector<std::vector<std::uint64_t>>& times,
            const std::vector<Eigen::Matrix3d>& depthK = {})
{
    // The recorder learns the number of sensors, the image sizes and the matrices from these
    // parameters, so they have to be complete before open().
    ReconstructionParameters params;
    const int sensors = static_cast<int>(times.size());
    params.setNumberOfSensors(sensors);
    for (int s = 0; s < sensors; ++s) {
        params.setDepthWidth(s, W);
        params.setDepthHeight(s, H);
        params.setColorWidth(s, W);
        params.setColorHeight(s, H);
        params.setSensorTransformation(s, translation(100.0 * s));
        // A sensor beyond the end of depthK gets an all-zero matrix, which a reader of the
        // description treats as not set.
        params.setDepthIntrinsics(s,
                                  s < static_cast<int>(depthK.size()) ? depthK[s] : Eigen::Matrix3d::Zero());
    }
    MultiImageRecorder recorder(folder, 1000);
    // Chooses between an image folder and a sequence file per sensor, and is set before open().
    recorder.setImageFolderForm(imageFolders);
    // A failing ASSERT leaves only this helper and not the test that called it; the test then goes
    // on without a complete recording.
    ASSERT_TRUE(recorder.open(&params));
    recorder.startWriter();
    // All frames of one sensor go in before those of the next, so the interleaving seen at
    // playback is made by the player and not copied from the order of recording.
    for (int s = 0; s < sensors; ++s)
        for (std::size_t f = 0; f < times[s].size(); ++f) {
            // The images live for one pass only, so addFrame() must be finished with them, or hold
            // a copy, when it returns. Its result is the sensor's own frame number, counted from
            // 0. The colour timestamp is 1 later than the depth timestamp.
            auto depth = frameDepth(s, static_cast<int>(f));
            auto color = frameColor(static_cast<int>(f));
            ASSERT_EQ(recorder.addFrame(s, depth.get(), color.get(), times[s][f], times[s][f] + 1),
                      static_cast<int>(f));
        }
    // hasFailed() is asked after stop() and close(), so that an error in the last writes is
    // noticed too.
    recorder.stop();
    ASSERT_TRUE(recorder.close());
    ASSERT_FALSE(recorder.hasFailed());
}

// Listens to a player and notes the delivered frames in order. It identifies a frame by its pixels
// and not by what the player says about it, so a wrong index or a swapped image cannot hide.
class Recorder : public RGBDListener
{
  public:
    struct Delivery
    {
        int sensor;
        int frame;          // from the pixels
        int lastFrameIndex; // as the player reports it during the call
        bool hasPose;
        std::uint64_t depthTimestamp;
    };
    explicit Recorder(SequencePlayer* player) : m_player(player) {}
    // Reverses frameDepth(): for sensor 1 a first pixel of 1101 gives 1101 - 1000 - 100 = 1. The
    // number comes out right only if the depth arrives unscaled.
    void onNewFrame(const RGBDFrame* frame) override
    {
        const int s = frame->sensor.index;
        // Pairs with the lock in deliveries(), so a test may read the list while the player is
        // still delivering.
        std::lock_guard<std::mutex> guard(m_lock);
        m_deliveries.push_back({s, frame->depthImage->pixels()[0] - 1000 * s - 100,
                                m_player->lastFrameIndex(s), frame->pose != nullptr, frame->depthTimestamp});
    }
    // Errors are not noted here: a frame that could not be read shows as a gap in the deliveries.
    void onFrameError(int) override {}
    // Returns a copy made under the lock, so the caller's list no longer changes.
    std::vector<Delivery> deliveries() const
    {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_deliveries;
    }

  private:
    // Not owned; asked for lastFrameIndex() during each delivery.
    SequencePlayer* m_player;
    mutable std::mutex m_lock;
    std::vector<Delivery> m_deliveries;
};

using QxTest::waitUntil;

/// Plays the whole sequence once at the reconstruction rate.
std::vector<Recorder::Delivery> playAll(SequencePlayer& player, Recorder& recorder)
{
    // The recorder must already be a listener of the player. At the end of the sequence the player
    // goes to Paused and not to Closed, which ends the wait and leaves it open for further reads.
    player.setFramesPerSecond(1000.0);
    EXPECT_TRUE(player.play());
    EXPECT_TRUE(waitUntil([&] { return player.state() == SequencePlayer::Paused; }));
    return recorder.deliveries();
}

/// Number of this process's open file descriptors that refer to path.
int openDescriptorsOf(const std::string& path)
{
    // The links under /proc hold resolved absolute paths, so the path is resolved as well. The
    // weak form also accepts a path that does not exist.
    const fs::path target = fs::weakly_canonical(path);
    int count = 0;
    for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
        // With an error code, an entry that cannot be read, such as a descriptor closed meanwhile
        // by another thread, is skipped instead of throwing. The descriptor of the listing itself
        // points to a directory and does not match.
        std::error_code error;
        const fs::path link = fs::read_symlink(entry.path(), error);
        if (!error && link == target)
            ++count;
    }
    return count;
}

/// A sequence file of one blank frame of these image sizes.
bool writeBlankSequence(const std::string& path, int depthWidth, int depthHeight, int colorWidth,
                        int colorHeight)
{
    DataFile file(path);
    TrellovanFilePlugin plugin(TrellovanFilePlugin::MaxVersion);
    const Eigen::Matrix3d k = intrinsics(500.0);
    TypedImage<unsigned short> depth(TypeCode::UnsignedShort, depthWidth, depthHeight, 1, 1);
    std::fill_n(depth.pixels(), depth.elementCount(), static_cast<unsigned short>(0));
    TypedImage<unsigned char> color(TypeCode::UnsignedByte, colorWidth, colorHeight, 1, 3);
    color.fill(0);
    // The steps nest: the plugin writes inside a block and the block lies inside the open file. &&
    // stops at the first step that fails, and endBlock() reports failure by a negative number,
    // unlike the others.
    return file.open(DataFile::Write) && file.beginBlock(&plugin) &&
           plugin.beginWrite(depthWidth, depthHeight, colorWidth, colorHeight, &k, nullptr, nullptr) &&
           plugin.writeFrame(&depth, &color, 1000, 1000) && plugin.endWrite() && file.endBlock() >= 0 &&
           file.close();
}

/// Settings of this test run live in a temporary folder.
class DescriptionTest : public ::testing::Test
{
  protected:
    // Runs before each test and moves the settings to a new folder, so that neither the user's
    // settings nor a value left by an earlier test decides how a sequence plays.
    void SetUp() override
    {
        QStandardPaths::setTestModeEnabled(true);
        const QString settingsDir = QString::fromStdString(QxTest::makeTempDir());
        // setPath() affects only QSettings objects created afterwards, so it has to come before
        // setUseTimestamps() and the first player. Both formats are redirected, whichever the code
        // asks for.
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, settingsDir);
        QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, settingsDir);
        m_folder = QxTest::makeTempDir();
    }

    // Chooses between grouping frames by timestamp and plain frame numbers. The settings object is
    // local, so its value is written back at the latest when the call ends.
    void setUseTimestamps(bool on)
    {
        QSettings settings(kOrganizationName, kApplicationName);
        settings.setValue("useSequenceTimestamps", on);
    }

    // A new folder per test for recordings and descriptions, apart from the settings.
    std::string m_folder;
};

} // namespace

TEST(SequenceDescriptionKeys, ReadsSensorsWithDefaultsAndTheRecorderIntrinsics)
{
    // Five Sensor entries follow, one of them without an index, so four are read. These cover
    // nothing given, everything given, K alone, and values that count as absent.
    Properties tree("Sequence");
    tree.setParam("format", 1);
    {
        Properties* s = tree.addSubProperties("Sensor"); // everything default
        s->setParam("index", 3);
    }
    tree.addSubProperties("Sensor")->setParam("scale", 50); // no index: skipped
    {
        Properties* s = tree.addSubProperties("Sensor");
        s->setParam("index", 0);
        // A zero matrix given for T is taken as it stands, while a missing T becomes the identity.
        // eval() turns Eigen's zero expression into a plain matrix for setParam().
        s->setParam("T", Eigen::Matrix4d::Zero().eval());
        s->setParam("scale", 50);
        s->setParam("K", intrinsics(500.0)); // depthK wins
        s->setParam("depthK", intrinsics(400.0));
        s->setParam("colorK", intrinsics(600.0));
        s->setParam("depthToColorT", translation(25.0));
    }
    {
        Properties* s = tree.addSubProperties("Sensor");
        s->setParam("index", 1);
        s->setParam("T", translation(-7.5));
        s->setParam("K", intrinsics(500.0)); // no depthK: taken
    }
    {
        Properties* s = tree.addSubProperties("Sensor");
        s->setParam("index", 2);
        s->setParam("K", Eigen::Matrix3d::Zero().eval()); // all zero: stays unset
        // Three numbers cannot fill the nine of a 3 x 3 matrix; the sensor is kept all the same.
        s->setParam("colorK", std::string("1 2 3"));      // unreadable: default
    }

    SequenceDescription d;
    ASSERT_TRUE(readSequenceDescription(tree, d));
    EXPECT_EQ(d.format, 1);
    EXPECT_FALSE(d.usesImageFolders());
    ASSERT_EQ(d.sensors.size(), 4u);

    // The list keeps the order of the entries, 3, 0, 1, 2, and is not sorted by index.
    EXPECT_EQ(d.sensors[0].index, 3);
    EXPECT_EQ(d.sensors[0].transform, Eigen::Matrix4d::Identity());
    EXPECT_EQ(d.sensors[0].depthScale, 100);
    // isZero(0.0) demands exact zeros, which is how an absent matrix is represented.
    EXPECT_TRUE(d.sensors[0].depthIntrinsics.isZero(0.0));
    EXPECT_TRUE(d.sensors[0].colorIntrinsics.isZero(0.0));
    EXPECT_TRUE(d.sensors[0].depthToColor.isZero(0.0));

    EXPECT_EQ(d.sensors[1].index, 0);
    EXPECT_TRUE(d.sensors[1].transform.isZero(0.0));
    EXPECT_EQ(d.sensors[1].depthScale, 50);
    EXPECT_EQ(d.sensors[1].depthIntrinsics, intrinsics(400.0));
    EXPECT_EQ(d.sensors[1].colorIntrinsics, intrinsics(600.0));
    EXPECT_EQ(d.sensors[1].depthToColor, translation(25.0));

    EXPECT_EQ(d.sensors[2].index, 1);
    EXPECT_EQ(d.sensors[2].transform, translation(-7.5));
    EXPECT_EQ(d.sensors[2].depthIntrinsics, intrinsics(500.0));

    EXPECT_EQ(d.sensors[3].index, 2);
    EXPECT_TRUE(d.sensors[3].depthIntrinsics.isZero(0.0));
    EXPECT_TRUE(d.sensors[3].colorIntrinsics.isZero(0.0));

    // An index that is present but no number fails the whole description, whereas the entry
    // without an index was merely passed over above.
    Properties bad("Sequence");
    bad.addSubProperties("Sensor")->setParam("index", std::string("first"));
    LogCapture log;
    EXPECT_FALSE(readSequenceDescription(bad, d));
    EXPECT_TRUE(log.contains("Invalid sensor index"));
}

TEST(SequenceDescriptionKeys, SourcesLieBesideTheDescription)
{
    // Format 1 names a file, the index with the ending .tvs; format 0 names a folder, the bare
    // index. A description given without a folder yields a relative path, as in the last check.
    EXPECT_EQ(sequenceSourcePath("/rec/sequence.tvms", 1, 0), "/rec/0.tvs");
    EXPECT_EQ(sequenceSourcePath("/rec/sequence.tvms", 1, 12), "/rec/12.tvs");
    EXPECT_EQ(sequenceSourcePath("/rec/sequence.tvms", 0, 1), "/rec/1");
    EXPECT_EQ(sequenceSourcePath("sequence.tvms", 0, 0), "0");
}

TEST(SequenceSynchronisation, GroupsFramesByDepthTimestamp)
{
    using Times = std::vector<std::vector<std::uint64_t>>;
    using Table = std::vector<std::vector<int>>;
    // times and rows both have one inner list per sensor. Position r of a sensor's list in rows is
    // the frame it plays in row r, or -1 for none, so all lists in one case's rows have equal
    // length.
    struct Case
    {
        const char* name;
        Times times;
        Table rows;
    };
    // Times are in microseconds; 14999 apart still shares a row, 15000 does not. Three sensors, in
    // time order: 0 and 5000 form row 0; 29000 (sensor 2) starts row 1, which 30000 (sensor 0)
    // joins; 31000 is sensor 2 again, already in row 1, so it opens row 2. A row thus holds at
    // most one frame of a sensor.
    const Case cases[] = {
        {"sensor 1 lags within the window", {{0, 33000, 66000}, {10000, 43000}}, {{0, 1, 2}, {0, 1, -1}}},
        {"equal times: lower sensor first, same row", {{500, 1000}, {500, 1000}}, {{0, 1}, {0, 1}}},
        {"15 ms apart: separate rows", {{0}, {15000}}, {{0, -1}, {-1, 0}}},
        {"just inside", {{0}, {14999}}, {{0}, {0}}},
        {"sensor 1 first", {{50000}, {0, 20000}}, {{-1, -1, 0}, {0, 1, -1}}},
        {"a sensor without frames", {{1, 2}, {}}, {{0, 1}, {-1, -1}}},
        {"three sensors", {{0, 30000}, {5000}, {29000, 31000}}, {{0, 1, -1}, {0, -1, -1}, {-1, 0, 1}}},
        {"nothing", {{}, {}}, {{}, {}}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(synchronisationTable(c.times), c.rows) << c.name;
}

TEST_F(DescriptionTest, TwoSequenceFilesPlayInTimestampOrder)
{
    setUseTimestamps(true);
    // Times 0 and 10000 share a row, 33000 and 43000 the next, and 66000 is left alone: three rows
    // with five frames.
    record(m_folder, false, {{0, 33000, 66000}, {10000, 43000}}, {intrinsics(300.0), intrinsics(310.0)});
    ASSERT_TRUE(fs::exists(m_folder + "/0.tvs"));

    SequencePlayer player;
    Recorder recorder(&player);
    player.addListener(&recorder);
    ASSERT_TRUE(player.open(m_folder + "/sequence.tvms", false));
    EXPECT_EQ(player.sensorCount(), 2);
    EXPECT_EQ(player.frameCount(), 3); // rows, not the shorter sensor's frames
    for (int s = 0; s < 2; ++s) {
        EXPECT_EQ(player.depthWidth(s), W);
        EXPECT_EQ(player.colorHeight(s), H);
        Eigen::Matrix3d k;
        ASSERT_TRUE(player.depthIntrinsics(s, k));
        // The matrices differ in focal length, 300 and 310, so a mix-up of the sensors would be
        // noticed.
        EXPECT_EQ(k, intrinsics(300.0 + 10 * s));
        Eigen::Matrix4d t;
        ASSERT_TRUE(player.sensorTransform(s, t));
        EXPECT_EQ(t, translation(100.0 * s));
    }

    const auto deliveries = playAll(player, recorder);
    ASSERT_EQ(deliveries.size(), 5u);
    // Pairs of sensor and frame, row by row; within a row sensor 0 comes first, being the earlier
    // one here.
    const int expected[5][2] = {{0, 0}, {1, 0}, {0, 1}, {1, 1}, {0, 2}};
    for (std::size_t k = 0; k < deliveries.size(); ++k) {
        EXPECT_EQ(deliveries[k].sensor, expected[k][0]) << k;
        EXPECT_EQ(deliveries[k].frame, expected[k][1]) << k;
        // During a delivery the player already reports the delivered frame for that sensor.
        EXPECT_EQ(deliveries[k].lastFrameIndex, expected[k][1]) << k;
    }
    EXPECT_EQ(deliveries[3].depthTimestamp, 43000u);
    // The last row held no frame of sensor 1.
    EXPECT_EQ(player.lastFrameIndex(0), 2);
    // The entry of the last row is reported, not the frame 1 that this sensor played before.
    EXPECT_EQ(player.lastFrameIndex(1), -1);

    // Unsynchronised reads take the sensor's own index.
    TypedImage<unsigned short> depth(TypeCode::UnsignedShort, W, H, 1, 1);
    // A read by row fails where the row has no frame of the sensor; it does not fall back to a
    // neighbouring one.
    EXPECT_FALSE(player.getFrame(2, 1, &depth, nullptr, nullptr));
    // The last argument switches the table off: 1 now means frame 1 of sensor 1, whose first pixel
    // is 1000 + 100 + 1.
    ASSERT_TRUE(player.getFrame(1, 1, &depth, nullptr, nullptr, nullptr, nullptr, nullptr, true));
    EXPECT_EQ(depth.pixels()[0], 1101);
}

TEST_F(DescriptionTest, WithoutTimestampsTheShortestSensorSetsTheLength)
{
    setUseTimestamps(false);
    // By timestamps these would make five rows, the last with sensor 0 alone. By frame number the
    // sequence ends after the four frames that both sensors have.
    record(m_folder, false, {{0, 33000, 66000, 99000, 132000}, {10000, 43000, 76000, 109000}});
    SequencePlayer player;
    Recorder recorder(&player);
    player.addListener(&recorder);
    ASSERT_TRUE(player.open(m_folder + "/sequence.tvms", false));
    EXPECT_EQ(player.frameCount(), 4);
    const auto deliveries = playAll(player, recorder);
    ASSERT_EQ(deliveries.size(), 8u);
    // The sensors alternate: delivery 5 is sensor 5 % 2 = 1, frame 5 / 2 = 2. The fifth frame of
    // sensor 0 is not played.
    for (std::size_t k = 0; k < deliveries.size(); ++k) {
        EXPECT_EQ(deliveries[k].sensor, static_cast<int>(k % 2));
        EXPECT_EQ(deliveries[k].frame, static_cast<int>(k / 2));
    }
}

TEST_F(DescriptionTest, MissingSourceFailsTheOpenAndReleasesTheOthers)
{
    record(m_folder, false, {{0, 1}, {0, 1}, {0, 1}});
    // The middle source of three goes missing, so there is one before it and one after it.
    fs::remove(m_folder + "/1.tvs");
    // Starting point: the recorder has released its files, so a descriptor found later belongs to
    // the player.
    ASSERT_EQ(openDescriptorsOf(m_folder + "/0.tvs"), 0);

    LogCapture log;
    SequencePlayer player;
    EXPECT_FALSE(player.open(m_folder + "/sequence.tvms", false));
    EXPECT_EQ(player.state(), SequencePlayer::Closed);
    EXPECT_EQ(player.sensorCount(), 0);
    EXPECT_TRUE(log.contains("Could not open the sequence file"));
    // Checked while the player still exists, so it is the failed open() that released the file and
    // not the destructor.
    EXPECT_EQ(openDescriptorsOf(m_folder + "/0.tvs"), 0);
}

TEST_F(DescriptionTest, ADescriptionThatDoesNotFitInMemoryIsRefusedWithTheFilesMessage)
{
    // Padded by a comment to a megabyte, above anything else the opening takes: the description's
    // text and its copy fail in turn, and then it opens.
    record(m_folder, false, {{0, 1}, {0, 1}});
    const std::string file = m_folder + "/sequence.tvms";
    std::string text = QxTest::readFile(file);
    // An XML comment ahead of the root element leaves the content as it was. Its size makes
    // text.size() a threshold that only allocations holding the whole text reach.
    text.insert(text.find("<propertyfile"), "<!--" + std::string(std::size_t(1) << 20, ' ') + "-->");
    ASSERT_TRUE(QxTest::writeFile(file, text));
    std::size_t failures = 0;
    // Round n lets n such allocations pass and fails the next one. Rounds 0 and 1 hit the text and
    // its copy; in round 2 nothing is left to fail and the file opens.
    for (;; ++failures) {
        SCOPED_TRACE(failures);
        LogCapture log;
        SequencePlayer player;
        QxTest::AllocationProbe::failNextOfAtLeast(text.size(), failures);
        const bool opened = player.open(file, false);
        // Asked before the probe is switched off, and the probe is off before the checks, whose
        // own allocations must not fail.
        const bool failed = QxTest::AllocationProbe::failedOnce();
        QxTest::AllocationProbe::failNextOfAtLeast(0);
        if (!failed) {
            EXPECT_TRUE(opened);
            EXPECT_EQ(player.sensorCount(), 2);
            break;
        }
        EXPECT_FALSE(opened);
        EXPECT_EQ(player.state(), SequencePlayer::Closed);
        EXPECT_EQ(player.sensorCount(), 0);
        // The whole log is compared: the cause, then its consequence, each naming the file, and
        // nothing else.
        EXPECT_EQ(log.messages(),
                  (std::vector<std::string>{"Property file " + file + " does not fit in memory: not read",
                                            "Could not load the sequence description " + file}));
        // Bounds the loop in case the opening keeps making allocations of this size.
        ASSERT_LT(failures, 20u);
    }
    EXPECT_EQ(failures, 2u);
}

TEST_F(DescriptionTest, BrokenDescriptionsDoNotOpen)
{
    struct Case
    {
        const char* name;
        std::function<void(Properties&)> fill;
        const char* message;
    };
    // Entries without an index are passed over, so two of them count as no sensor. Index 5 with
    // format 0 points to a folder 5 beside the description, which does not exist.
    const Case cases[] = {
        {"no sensor", [](Properties&) {}, "names no sensor"},
        {"sensors without index",
         [](Properties& t) {
             t.addSubProperties("Sensor")->setParam("scale", 100);
             t.addSubProperties("Sensor")->setParam("scale", 50);
         },
         "names no sensor"},
        {"missing image folder", [](Properties& t) { t.addSubProperties("Sensor")->setParam("index", 5); },
         "Could not open the image folder"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Properties tree("Sequence");
        tree.setParam("format", 0);
        c.fill(tree);
        // One file name serves all cases. Each overwrites the one before, and the copy made
        // further down has the content of the last.
        const std::string file = m_folder + "/broken.tvms";
        ASSERT_TRUE(tree.saveToFile(file));
        LogCapture log;
        SequencePlayer player;
        EXPECT_FALSE(player.open(file, false));
        EXPECT_EQ(player.state(), SequencePlayer::Closed);
        EXPECT_TRUE(log.contains(c.message));
    }
    // Not an XML property file at all.
    {
        // The temporary stream is destroyed at the end of the statement, so the text is in the
        // file before the player opens it.
        std::ofstream(m_folder + "/garbage.tvms") << "not xml";
        SequencePlayer player;
        EXPECT_FALSE(player.open(m_folder + "/garbage.tvms", false));
    }
    // The extension is compared exactly: ".TVMS" is taken for a sequence file.
    {
        fs::copy_file(m_folder + "/broken.tvms", m_folder + "/upper.TVMS");
        LogCapture log;
        SequencePlayer player;
        EXPECT_FALSE(player.open(m_folder + "/upper.TVMS", false));
        // The copied description would fail anyway, for its missing image folder; only the message
        // shows that it was taken for a sequence file.
        EXPECT_TRUE(log.contains("Couldn't open file") || log.contains("block"));
    }
}

TEST_F(DescriptionTest, WhatIsNotARegularFileIsRefusedBeforeItIsRead)
{
    // In place of the description or of a sequence file it names: a FIFO held the opening until a
    // writer came, a link to /dev/zero was read as a description until the memory ran out.
    using Kind = QxTest::NotRegularInPlace::Kind;
    struct Case
    {
        const char* name;
        const char* file;                  ///< in the folder
        std::optional<Kind> kind;          ///< none: a file larger than a description may be
        std::vector<std::string> messages; ///< after the path of the file
    };
    // The first text follows directly on the path of the offending file, the second is looked for
    // by itself. Each has to appear exactly once.
    const std::vector<std::string> description = {" is not a regular file: not read",
                                                  "Could not load the sequence description"};
    const std::vector<std::string> sequence = {": not a regular file", "Could not open the sequence file"};
    const Case cases[] = {
        {"the description a FIFO", "sequence.tvms", QxTest::NotRegularInPlace::Fifo, description},
        {"the description a link to /dev/zero", "sequence.tvms", QxTest::NotRegularInPlace::EndlessDevice,
         description},
        {"the description too large",
         "sequence.tvms",
         std::nullopt,
         {" is larger than " + std::to_string(MaxSequenceDescriptionBytes) + " bytes: not read",
          "Could not load the sequence description"}},
        {"its sequence file a FIFO", "1.tvs", QxTest::NotRegularInPlace::Fifo, sequence},
        {"its sequence file a link to /dev/zero", "1.tvs", QxTest::NotRegularInPlace::EndlessDevice,
         sequence},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A folder of its own per case, because the case spoils a file of the recording.
        const std::string folder = QxTest::makeTempDir();
        // A complete recording comes first, so that the replaced file is the only reason to
        // refuse.
        record(folder, false, {{0, 1}, {0, 1}});
        const std::string file = folder + "/" + c.file;
        // Declared ahead of the player, so it is still there while the player is destroyed.
        std::optional<QxTest::NotRegularInPlace> inPlace;
        if (c.kind) {
            inPlace.emplace(file, *c.kind);
            ASSERT_TRUE(inPlace->made());
        } else {
            // Grows the valid description to one byte past the limit, so its size alone has to be
            // the reason.
            fs::resize_file(file, MaxSequenceDescriptionBytes + 1);
        }
        LogCapture log;
        SequencePlayer player;
        // From here on the largest single allocation is noted. Requests of 256 MiB or more are
        // made to fail, and the opening has to stay below 16 MiB.
        QxTest::AllocationProbe::resetLargest();
        // A reader that does not stop meets a failing allocation rather than the machine's end.
        QxTest::AllocationProbe::failNextOfAtLeast(std::size_t(256) << 20);
        EXPECT_FALSE(player.open(folder + "/sequence.tvms", false));
        QxTest::AllocationProbe::failNextOfAtLeast(0);
        EXPECT_LT(QxTest::AllocationProbe::largest(), std::size_t(16) << 20);
        EXPECT_EQ(player.state(), SequencePlayer::Closed);
        EXPECT_EQ(player.sensorCount(), 0);
        EXPECT_EQ(log.count(file + c.messages[0]), 1) << log.all();
        EXPECT_EQ(log.count(c.messages[1]), 1) << log.all();
        // A reader that opened the FIFO would wait for a writer. inPlace is empty in the case of
        // the large file, hence the first half of the condition.
        EXPECT_FALSE(inPlace && inPlace->readerBlocked()) << "the opening waited for a writer on the FIFO";
    }
}

TEST_F(DescriptionTest, ImageFolderRecordingPlaysWithTheRecordedIntrinsics)
{
    setUseTimestamps(true);
    // Sensor 1 follows sensor 0 by 10 ms in each frame, within the 15 ms of a row, so all three
    // rows are complete.
    record(m_folder, true, {{1000, 34000, 67000}, {11000, 44000, 77000}},
           {intrinsics(300.0), intrinsics(310.0)});
    {
        // The recorder writes "K" only; the player takes it for the depth intrinsics.
        std::unique_ptr<Properties> tree(Properties::loadFromFile(m_folder + "/sequence.tvms"));
        ASSERT_TRUE(tree);
        std::string text;
        EXPECT_FALSE(tree->param("Sensor/depthK", text));
        EXPECT_TRUE(tree->param("Sensor/K", text));
    }

    SequencePlayer player;
    Recorder recorder(&player);
    player.addListener(&recorder);
    ASSERT_TRUE(player.open(m_folder + "/sequence.tvms", false));
    EXPECT_EQ(player.sensorCount(), 2);
    EXPECT_EQ(player.frameCount(), 3);
    for (int s = 0; s < 2; ++s) {
        Eigen::Matrix3d k;
        ASSERT_TRUE(player.depthIntrinsics(s, k)) << s;
        EXPECT_EQ(k, intrinsics(300.0 + 10 * s));
        Eigen::Matrix4d t;
        // The recording holds no transformation from depth to colour, and the player says so
        // instead of handing out an empty matrix as a real one.
        EXPECT_FALSE(player.depthToColorTransform(s, t));
        ASSERT_TRUE(player.sensorTransform(s, t));
        EXPECT_EQ(t, translation(100.0 * s));
        EXPECT_EQ(player.depthWidth(s), W);
    }
    const auto deliveries = playAll(player, recorder);
    ASSERT_EQ(deliveries.size(), 6u);
    for (std::size_t k = 0; k < deliveries.size(); ++k) {
        EXPECT_EQ(deliveries[k].sensor, static_cast<int>(k % 2)) << k;
        EXPECT_EQ(deliveries[k].frame, static_cast<int>(k / 2)) << k;
        EXPECT_FALSE(deliveries[k].hasPose);
    }
    EXPECT_EQ(deliveries[5].depthTimestamp, 77000u);

    // Reads outside the folder's frames fail instead of reading another frame.
    TypedImage<unsigned short> depth(TypeCode::UnsignedShort, W, H, 1, 1);
    TypedImage<unsigned short> wrong(TypeCode::UnsignedShort, W / 2, H, 1, 1);
    // Frames are numbered 0 to 2. The last argument makes 3 and -1 the sensor's own numbers, so
    // the table of rows does not catch them and the folder's bounds have to.
    EXPECT_FALSE(player.getFrame(3, 0, &depth, nullptr, nullptr, nullptr, nullptr, nullptr, true));
    EXPECT_FALSE(player.getFrame(-1, 0, &depth, nullptr, nullptr, nullptr, nullptr, nullptr, true));
    // The caller's image must have the stored size; this one has half the width.
    EXPECT_FALSE(player.getFrame(0, 0, &wrong, nullptr, nullptr));
    // The second argument is the sensor, and only 0 and 1 exist.
    EXPECT_FALSE(player.getFrame(0, 2, &depth, nullptr, nullptr));
    ASSERT_TRUE(player.getFrame(1, 1, &depth, nullptr, nullptr));
    EXPECT_EQ(depth.pixels()[0], 1101);
}

TEST_F(DescriptionTest, ImageFolderScaleCalibrationAndMapping)
{
    // One sensor with two frames. The recorder's own description is left aside: two others,
    // written below, point to the same images.
    record(m_folder, true, {{0, 0}});
    Properties tree("Sequence");
    tree.setParam("format", 0);
    Properties* s = tree.addSubProperties("Sensor");
    s->setParam("index", 0);
    s->setParam("scale", 50);
    // Equal matrices and the identity between the cameras map each depth pixel onto the same
    // colour pixel, so the expected mapping is known without computing it.
    s->setParam("depthK", intrinsics(40.0));
    s->setParam("colorK", intrinsics(40.0));
    s->setParam("depthToColorT", Eigen::Matrix4d::Identity().eval());
    ASSERT_TRUE(tree.saveToFile(m_folder + "/scaled.tvms"));
    // Neither format nor scale is given: the images are still looked for in a folder and their
    // depth stays unscaled.
    Properties plain("Sequence");
    plain.addSubProperties("Sensor")->setParam("index", 0);
    ASSERT_TRUE(plain.saveToFile(m_folder + "/plain.tvms"));

    {
        SequencePlayer player;
        ASSERT_TRUE(player.open(m_folder + "/scaled.tvms", false));
        Eigen::Matrix4d t;
        ASSERT_TRUE(player.depthToColorTransform(0, t));
        TypedImage<unsigned short> depth(TypeCode::UnsignedShort, W, H, 1, 1);
        TypedImage<float> mapping(TypeCode::Float, W, H, 1, 2);
        ASSERT_TRUE(player.getFrame(1, 0, &depth, nullptr, &mapping));
        // A scale of 50 halves the depth and drops the remainder: 101 becomes 50 and 2001 becomes
        // 1000.
        EXPECT_EQ(depth.pixels()[0], 101 / 2);
        EXPECT_EQ(depth.pixels()[1], 2001 / 2);
        // Two floats per pixel, x then y: pixel (20, 10) starts at 2 * (10 * 64 + 20) = 1320 and
        // has to map to (20, 10).
        EXPECT_NEAR(mapping.pixels()[2 * (10 * W + 20)], 20.0f, 1e-3);
        EXPECT_NEAR(mapping.pixels()[2 * (10 * W + 20) + 1], 10.0f, 1e-3);
    }
    {
        // No calibration: a mapping image comes back empty, never stale.
        SequencePlayer player;
        ASSERT_TRUE(player.open(m_folder + "/plain.tvms", false));
        TypedImage<unsigned short> depth(TypeCode::UnsignedShort, W, H, 1, 1);
        TypedImage<float> mapping(TypeCode::Float, W, H, 1, 2);
        // Filled with a finite value, so that an image left untouched would be caught.
        mapping.fill(1.0f);
        ASSERT_TRUE(player.getFrame(0, 0, &depth, nullptr, &mapping));
        EXPECT_EQ(depth.pixels()[1], 2001);
        // Infinity in both coordinates marks a pixel without a mapping.
        for (int k = 0; k < W * H * 2; ++k)
            ASSERT_TRUE(std::isinf(mapping.pixels()[k])) << k;
    }
}

TEST_F(DescriptionTest, CopiedImageFolderPlaysWithPosesAndIntrinsics)
{
    QX_REQUIRE_SHARED_DATA("rgbd/box50");
    const fs::path box = QxTest::sharedDataPath("rgbd/box50");
    const fs::path sensor = fs::path(m_folder) / "0";
    // Rebuilds the layout of one sensor's image folder under the index 0, with the first two
    // frames of the shared images.
    for (const char* sub : {"color", "depth", "pose"}) {
        fs::create_directories(sensor / sub);
        std::vector<fs::path> files;
        for (const auto& entry : fs::directory_iterator(box / sub))
            files.push_back(entry.path());
        // A directory is listed in no fixed order. Sorting by name makes the three lists agree on
        // which frames they copy.
        std::sort(files.begin(), files.end());
        ASSERT_GE(files.size(), 2u);
        for (std::size_t k = 0; k < 2; ++k)
            fs::copy_file(files[k], sensor / sub / files[k].filename());
    }
    Eigen::Matrix3d k;
    k << 615.195, 0.0, 298.443, 0.0, 615.195, 247.519, 0.0, 0.0, 1.0;
    Properties tree("Sequence");
    tree.setParam("format", 0);
    Properties* s = tree.addSubProperties("Sensor");
    s->setParam("index", 0);
    s->setParam("T", Eigen::Matrix4d::Identity().eval());
    // K alone, as the recorder writes it; it has to come back as the depth intrinsics.
    s->setParam("K", k);
    ASSERT_TRUE(tree.saveToFile(m_folder + "/sequence.tvms"));

    SequencePlayer player;
    Recorder recorder(&player);
    player.addListener(&recorder);
    ASSERT_TRUE(player.open(m_folder + "/sequence.tvms", false));
    EXPECT_EQ(player.frameCount(), 2);
    EXPECT_EQ(player.depthWidth(0), 640);
    EXPECT_EQ(player.colorHeight(0), 480);
    Eigen::Matrix3d read;
    ASSERT_TRUE(player.depthIntrinsics(0, read));
    // Compared with a tolerance, since the matrix has passed through the text of the description.
    EXPECT_TRUE(read.isApprox(k, 1e-12));

    const auto deliveries = playAll(player, recorder);
    ASSERT_EQ(deliveries.size(), 2u);
    EXPECT_TRUE(deliveries[0].hasPose); // the first pose is the identity, not "none"

    TypedImage<unsigned short> depth(TypeCode::UnsignedShort, 640, 480, 1, 1);
    Eigen::Matrix4d pose;
    ASSERT_TRUE(player.getFrame(1, 0, &depth, nullptr, nullptr, nullptr, nullptr, &pose));
    MemImage* raw = nullptr;
    std::vector<fs::path> depthFiles;
    for (const auto& entry : fs::directory_iterator(sensor / "depth"))
        depthFiles.push_back(entry.path());
    std::sort(depthFiles.begin(), depthFiles.end());
    ASSERT_TRUE(loadPNG(depthFiles[1].string(), &raw));
    // Takes over the image that loadPNG() made, so it is freed however the test ends.
    std::unique_ptr<MemImage> rawImage(raw);
    // Byte for byte: without a scale in the description the depth has to arrive as stored. Taking
    // the second file also shows that frames follow the sorted names.
    EXPECT_EQ(0, std::memcmp(raw->data(), depth.pixels(), static_cast<std::size_t>(depth.byteSize())));
    // A pose was filled in; an all-zero matrix would not be one.
    EXPECT_FALSE(pose.isZero(0.0));
}

TEST_F(DescriptionTest, DescriptionsAskingForMorePixelsThanARigHasAreRefusedBeforeTheImagesAreMade)
{
    // Every file alone is within the per-file limit; the description multiplies them.
    struct Size
    {
        int depthWidth, depthHeight, colorWidth, colorHeight;
    };
    // Depth and colour together make 1280 * 720 + 1920 * 1080 = 2,995,200 pixels per sensor, or
    // 191,692,800 for 64 of them, which still has to open.
    const Size rig{1280, 720, 1920, 1080};
    // 33,554,432 pixels per sensor: five make 167,772,160, below the total of the rig, and six
    // make 201,326,592, above it.
    const Size largest{4096, 4096, 4096, 4096};
    // One more column in a single depth image adds 720 pixels to the total of the 64 sensors, and
    // that is already too much.
    const Size wider{1281, 720, 1920, 1080};
    struct Case
    {
        const char* name;
        std::vector<std::pair<int, Size>> sensors; // count, size
        bool opens;
    };
    const Case cases[] = {
        {"64 sensors of a real rig", {{64, rig}}, true},
        {"one sensor a column wider", {{63, rig}, {1, wider}}, false},
        {"the largest images five times", {{5, largest}}, true},
        {"the largest images six times", {{6, largest}}, false},
        {"the largest images 64 times", {{64, largest}}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string folder = QxTest::makeTempDir();
        Properties tree("Sequence");
        tree.setParam("format", 1);
        int index = 0;
        for (const auto& [count, size] : c.sensors) {
            // One blank file per size is enough; the description lists it as often as the case
            // asks for.
            ASSERT_TRUE(writeBlankSequence(folder + "/" + std::to_string(index) + ".tvs", size.depthWidth,
                                           size.depthHeight, size.colorWidth, size.colorHeight));
            // Sensors may share a source.
            for (int k = 0; k < count; ++k)
                tree.addSubProperties("Sensor")->setParam("index", index);
            ++index;
        }
        ASSERT_TRUE(tree.saveToFile(folder + "/sequence.tvms"));
        LogCapture log;
        SequencePlayer player;
        ASSERT_EQ(player.open(folder + "/sequence.tvms", false), c.opens);
        if (c.opens) {
            int sensors = 0;
            for (const auto& group : c.sensors)
                sensors += group.first;
            EXPECT_EQ(player.sensorCount(), sensors);
            player.close();
        } else {
            EXPECT_EQ(player.state(), SequencePlayer::Closed);
            EXPECT_EQ(player.sensorCount(), 0);
            EXPECT_TRUE(log.contains("pixels over all sensors")) << log.all();
            // The refusal has to release the sources while the player still exists, not leave that
            // to its destructor.
            EXPECT_EQ(openDescriptorsOf(folder + "/0.tvs"), 0);
        }
    }
}

TEST_F(DescriptionTest, ImageFolderImagesLargerThanASequenceFileHoldsAreNeverDecoded)
{
    // Image folder "0" of three 8 x 6 frames (depth value 100 + frame) with one list's images
    // replaced by other images: frame `frame` only, or every frame (-1). Besides PNGs of another
    // size, files whose first header states 8 x 6 while their content decodes far larger: a GIF
    // whose screen is 16000 x 16000 around its 8 x 6 frame, and an icon whose directory states
    // 8 x 6 for the 20000 x 20000 PNG it holds, each under a PNG or JPEG name. Files that cost far
    // more than their size in other ways: PNGs of the frame's own pixels with text chunks that
    // inflate to megabytes each, or with a gigabyte of zeros after their rows (they play, neither
    // inflated), progressive JPEGs that repeat their last scan past the limit, and JPEGs of 100,000
    // empty comments, or of either behind a first segment whose length word is below 2. A PNG whose
    // pixel bytes changed under their chunk's checksum is refused for it. And a frame or pose file that
    // became a FIFO once the folder was open (refused, never waited on), a socket, or was deleted: each
    // refused with a warning of its own reason.
    const int limit = TrellovanFilePlugin::MaxImageSize;
    enum class List { Color, Depth, Pose };
    enum class Content {
        Png,
        Gif,
        Icon,
        Text,
        PastRows,
        ManyScans,
        Comments,
        HiddenScans,
        HiddenComments,
        Flipped,
        Fifo,
        Socket,
        Deleted
    };
    struct Case
    {
        const char* name;
        List list;
        // Frame 0 decides the size of the sequence, so a refusal there fails the opening, while a
        // refusal of a later frame costs only that frame.
        int frame;
        Content content;
        const char* ending;
        // For a GIF or an icon this is the size behind a header that states 8 x 6. It also sets
        // the size of the buffer that must not be made.
        int width, height; // as decoded
        // The pose file counts as not refused: its frame still plays, only without a pose.
        bool refused;
        std::string warning; // besides the file's name
    };
    const List color = List::Color, depth = List::Depth;
    const std::string unreadable = "Could not read the image size of";
    const std::string manyScans = "holds more than 100 JPEG scans: not read";
    const std::string manySegments = "holds more than 5000 JPEG marker segments: not read";
    const std::string special = "is not a regular file: not read";
    const std::string deleted = "Could not open image ";
    // The system's own wording for a missing file, asked for instead of written out, since it can
    // differ between platforms.
    const std::string noFile = ": " + std::error_code(ENOENT, std::generic_category()).message();
    // Many contents come as a first and as a later frame, because opening looks at frame 0 and
    // reading at the others, and both have to refuse. A later frame of 9 x 6 or 8 x 7 is well
    // below the general limit and fails only for differing from frame 0.
    const Case cases[] = {
        {"first colour image too wide", color, 0, Content::Png, ".png", 20000, 8, true, "20000 x 8 pixels"},
        {"first depth image too tall", depth, 0, Content::Png, ".png", 8, 20000, true, "8 x 20000 pixels"},
        {"first colour image a column wider than the limit", color, 0, Content::Png, ".png", limit + 1, 16,
         true, std::to_string(limit + 1) + " x 16 pixels"},
        {"later colour frame too wide", color, 1, Content::Png, ".png", 20000, 8, true, "20000 x 8 pixels"},
        {"later depth frame too tall", depth, 1, Content::Png, ".png", 8, 20000, true, "8 x 20000 pixels"},
        {"later colour frame a column wider than the first", color, 1, Content::Png, ".png", 9, 6, true,
         "9 x 6 pixels"},
        {"later depth frame a row taller than the first", depth, 1, Content::Png, ".png", 8, 7, true,
         "8 x 7 pixels"},
        {"first colour image a GIF named .png", color, 0, Content::Gif, ".png", 16000, 16000, true,
         unreadable},
        {"later colour frame a GIF named .jpg", color, 1, Content::Gif, ".jpg", 16000, 16000, true,
         unreadable},
        {"later depth frame a GIF", depth, 1, Content::Gif, ".png", 16000, 16000, true, unreadable},
        {"first colour image an icon named .png", color, 0, Content::Icon, ".png", 20000, 20000, true,
         unreadable},
        {"later colour frame an icon named .jpg", color, 1, Content::Icon, ".jpg", 20000, 20000, true,
         unreadable},
        {"colour frames at the limit", color, -1, Content::Png, ".png", limit, 2, false, ""},
        {"depth frames at the limit", depth, -1, Content::Png, ".png", 2, limit, false, ""},
        {"first colour image with text chunks", color, 0, Content::Text, ".png", 8, 6, false, ""},
        {"later colour frame with text chunks", color, 1, Content::Text, ".png", 8, 6, false, ""},
        {"later depth frame with text chunks", depth, 1, Content::Text, ".png", 8, 6, false, ""},
        {"first colour image with data past its rows", color, 0, Content::PastRows, ".png", 8, 6, false, ""},
        {"later colour frame with data past its rows", color, 1, Content::PastRows, ".png", 8, 6, false, ""},
        {"first depth image with data past its rows", depth, 0, Content::PastRows, ".png", 8, 6, false, ""},
        {"later depth frame with data past its rows", depth, 1, Content::PastRows, ".png", 8, 6, false, ""},
        {"first colour image a JPEG of too many scans", color, 0, Content::ManyScans, ".jpg", 1024, 1024,
         true, manyScans},
        {"later colour frame a JPEG of too many scans", color, 1, Content::ManyScans, ".jpg", 8, 6, true,
         manyScans},
        {"first colour image a JPEG of 100,000 comments", color, 0, Content::Comments, ".jpg", 8, 6, true,
         manySegments},
        {"later colour frame a JPEG of 100,000 comments", color, 1, Content::Comments, ".jpg", 8, 6, true,
         manySegments},
        {"first colour image a JPEG of too many scans behind a segment of length word 0", color, 0,
         Content::HiddenScans, ".jpg", 1024, 1024, true, manyScans},
        {"later colour frame a JPEG of too many scans behind a segment of length word 0", color, 1,
         Content::HiddenScans, ".jpg", 8, 6, true, manyScans},
        {"first colour image a JPEG of 10,000 comments behind one of length word 1", color, 0,
         Content::HiddenComments, ".jpg", 8, 6, true, manySegments},
        {"later colour frame a JPEG of 10,000 comments behind one of length word 1", color, 1,
         Content::HiddenComments, ".jpg", 8, 6, true, manySegments},
        {"first colour image a PNG of a sample flipped under its old checksum", color, 0, Content::Flipped,
         ".png", 8, 6, true, "IDAT: CRC error"},
        {"later colour frame a PNG of a sample flipped under its old checksum", color, 1, Content::Flipped,
         ".png", 8, 6, true, "IDAT: CRC error"},
        {"later colour frame a FIFO", color, 1, Content::Fifo, ".png", 8, 6, true, special},
        {"later depth frame a FIFO", depth, 1, Content::Fifo, ".png", 8, 6, true, special},
        {"later pose file a FIFO", List::Pose, 1, Content::Fifo, ".txt", 8, 6, false, ""},
        {"later colour frame a socket", color, 1, Content::Socket, ".png", 8, 6, true, special},
        {"later depth frame deleted", depth, 1, Content::Deleted, ".png", 8, 6, true, deleted},
        {"later colour frame deleted", color, 1, Content::Deleted, ".jpg", 8, 6, true, deleted},
    };
    // Built once, outside the loop, because these bytes do not depend on the case.
    const std::vector<std::uint8_t> gif = QxTest::gifAroundFrame(16000, 16000, 8, 6);
    const std::vector<std::uint8_t> icon = QxTest::icoAround(QxTest::blackPng(20000, 20000), 8, 6);
    // The point of the case: so few bytes would ask for 16000 x 16000 pixels.
    ASSERT_LE(gif.size(), 70u);
    // Each inflates to nearly the most a PNG reader takes for one chunk, from 8 kB.
    const std::size_t textInflated = 7900000;
    const std::vector<std::uint8_t> text = QxTest::zTxtChunk(textInflated);
    ASSERT_LT(text.size(), 10000u);
    const std::uint64_t pastRows = std::uint64_t(1) << 30;
    const std::vector<std::uint8_t> comments = QxTest::withSegments(QxTest::baselineJpeg(8, 6), 0xFE, 100000);
    // The comment inserted right after the start of the image states a length of 1, less than the
    // two bytes of the length word itself. A count that stopped there would miss the 10,000
    // comments behind it.
    const std::vector<std::uint8_t> hiddenComments = QxTest::afterStartOfImage(
        QxTest::withSegments(QxTest::baselineJpeg(8, 6), 0xFE, 10000), {0xFF, 0xFE, 0x00, 0x01});
    const std::vector<std::uint8_t> flipped = QxTest::storedGreyPng(8, 6, 0, true);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string folder = QxTest::makeTempDir();
        const fs::path sensor = fs::path(folder) / "0";
        fs::create_directories(sensor / "color");
        fs::create_directories(sensor / "depth");
        if (c.list == List::Pose)
            fs::create_directories(sensor / "pose");
        std::string oddFile;
        for (int f = 0; f < 3; ++f) {
            // Marks the frames whose file the case changes; the others stay regular 8 x 6 images.
            const bool odd = c.frame < 0 || c.frame == f;
            // Only the plain PNG cases change the size of the saved image. The other contents
            // start from a regular image and replace the file afterwards.
            const bool sized = odd && c.content == Content::Png;
            const int cw = sized && c.list == color ? c.width : 8,
                      ch = sized && c.list == color ? c.height : 6;
            const int dw = sized && c.list == depth ? c.width : 8,
                      dh = sized && c.list == depth ? c.height : 6;
            TypedImage<unsigned char> colorImage(TypeCode::UnsignedByte, cw, ch, 1, 3);
            // Values by which a frame is recognised when read: 40 * f in colour and 100 + f in
            // depth. The latter matches frameDepth() for sensor 0, so Recorder finds the frame
            // number.
            colorImage.fill(static_cast<unsigned char>(40 * f));
            TypedImage<unsigned short> depthImage(TypeCode::UnsignedShort, dw, dh, 1, 1);
            std::fill_n(depthImage.pixels(), depthImage.elementCount(), static_cast<unsigned short>(100 + f));
            const std::string number = "_000" + std::to_string(f);
            const char* colorEnding = odd && c.list == color ? c.ending : ".png";
            const char* depthEnding = odd && c.list == depth ? c.ending : ".png";
            const std::string colorFile = (sensor / "color" / ("color" + number + colorEnding)).string();
            const std::string depthFile = (sensor / "depth" / ("depth" + number + depthEnding)).string();
            // Saved as a PNG whatever the ending; a file named .jpg gets other bytes below or is
            // deleted later.
            ASSERT_TRUE(savePNG(colorFile, &colorImage, 9));
            ASSERT_TRUE(savePNG(depthFile, &depthImage, 9));
            const std::string poseFile = (sensor / "pose" / ("pose" + number + ".txt")).string();
            if (c.list == List::Pose)
                ASSERT_TRUE(QxTest::writeFile(poseFile, "1 0 0 0\n0 1 0 0\n0 0 1 0\n0 0 0 1\n"));
            const std::string& changed = c.list == color ? colorFile : c.list == depth ? depthFile : poseFile;
            std::vector<std::uint8_t> bytes;
            if (odd && (c.content == Content::Gif || c.content == Content::Icon))
                bytes = c.content == Content::Gif ? gif : icon;
            if (odd && (c.content == Content::Text || c.content == Content::PastRows)) {
                // These two start from the file just saved, so the pixels stay those of the frame,
                // which has to play with the right values.
                const std::string clean = QxTest::readFile(changed);
                const std::vector<std::uint8_t> cleanBytes(clean.begin(), clean.end());
                bytes = c.content == Content::Text ? QxTest::withChunks(cleanBytes, text, 3)
                                                   : QxTest::withDataPastRows(cleanBytes, pastRows);
                ASSERT_FALSE(bytes.empty());
            }
            if (odd && (c.content == Content::ManyScans || c.content == Content::HiddenScans)) {
                // The last scan is repeated 100 times on top of the image's own scans, which takes
                // the count past the limit of 100.
                bytes = QxTest::repeatLastScan(QxTest::progressiveJpeg(c.width, c.height), 100);
                if (c.content == Content::HiddenScans)
                    bytes = QxTest::afterStartOfImage(bytes, {0xFF, 0xE3, 0x00, 0x00});
                ASSERT_FALSE(bytes.empty());
            }
            if (odd && c.content == Content::Comments)
                bytes = comments;
            if (odd && c.content == Content::HiddenComments)
                bytes = hiddenComments;
            if (odd && c.content == Content::Flipped)
                bytes = flipped;
            // Empty for plain PNGs and for the FIFO, the socket and the deleted file, which are
            // put in place only after the opening.
            if (!bytes.empty()) {
                ASSERT_TRUE(QxTest::writeFile(changed, std::string(bytes.begin(), bytes.end())));
            }
            // Stays empty when every frame is changed; those cases are not refused, and nothing
            // asks for the name.
            if (odd && c.frame == f)
                oddFile = changed;
        }
        Properties tree("Sequence");
        tree.setParam("format", 0);
        tree.addSubProperties("Sensor")->setParam("index", 0);
        ASSERT_TRUE(tree.saveToFile(folder + "/sequence.tvms"));
        // No buffer of the decoded image's pixels, nor of an inflated text chunk, is made (a buffer that
        // small tells nothing), and the zeros past the rows are not inflated.
        const std::size_t hidden =
            c.content == Content::Text ? textInflated : std::size_t(c.width) * std::size_t(c.height);
        // Judges by the largest allocation whether the hidden pixels or text were unpacked. Below
        // 100,000 it answers yes without looking: for 8 x 6 the threshold would be 48 bytes, which
        // ordinary buffers exceed.
        const auto nothingDecoded = [hidden] {
            return hidden < 100000 || QxTest::AllocationProbe::largest() < hidden;
        };
        const auto resetProbes = [] {
            QxTest::AllocationProbe::resetLargest();
            QxTest::InflateProbe::reset();
        };
        // True for cases without text chunks, so the check can stand in the path common to all
        // cases.
        const auto textUnread = [&] { return c.content != Content::Text || nothingDecoded(); };
        // 1 MiB against a gigabyte of zeros: enough for the image's own rows and some reading
        // ahead, far from the whole.
        const auto pastRowsUnread = [&] {
            return c.content != Content::PastRows ||
                   QxTest::InflateProbe::inflated() < (std::uint64_t(1) << 20);
        };

        LogCapture log;
        // Lives longer than the player: a reader that blocks on the FIFO is released at last.
        std::optional<QxTest::FifoInPlace> fifo;
        SequencePlayer player;
        Recorder recorder(&player);
        player.addListener(&recorder);
        // Repeated before each step that reads, so the probes speak of that step alone and not of
        // the files built above.
        resetProbes();
        const bool opened = player.open(folder + "/sequence.tvms", false);
        // With frame 0 refused nothing is opened, and the rest of the round needs an open player.
        if (c.refused && c.frame == 0) {
            EXPECT_FALSE(opened);
            EXPECT_EQ(player.state(), SequencePlayer::Closed);
            EXPECT_TRUE(nothingDecoded())
                << "a buffer of the image's size was made: " << QxTest::AllocationProbe::largest();
            // One refusal, one warning: the file is named once and its reason given once.
            EXPECT_EQ(log.count(oddFile), 1) << log.all();
            EXPECT_EQ(log.count(c.warning), 1) << log.all();
            continue;
        }
        ASSERT_TRUE(opened) << log.all();
        EXPECT_TRUE(textUnread()) << "a text chunk was inflated: " << QxTest::AllocationProbe::largest();
        EXPECT_TRUE(pastRowsUnread()) << "inflated: " << QxTest::InflateProbe::inflated();
        // The sizes come from frame 0. A later refused frame does not change them, while the cases
        // at the limit change all frames and with them the sequence.
        EXPECT_EQ(player.colorWidth(0), c.list == color && !c.refused ? c.width : 8);
        EXPECT_EQ(player.depthHeight(0), c.list == depth && !c.refused ? c.height : 6);
        // The file is exchanged only now, after the opening has seen a regular one, so a check
        // made at the opening alone would not be enough.
        if (c.content == Content::Fifo) {
            fifo.emplace(oddFile);
            ASSERT_TRUE(fifo->made());
        }
        if (c.content == Content::Socket)
            ASSERT_TRUE(QxTest::socketInPlace(oddFile));
        if (c.content == Content::Deleted)
            ASSERT_TRUE(fs::remove(oddFile));
        // For a deleted file the warning includes its path, which is known only in this round, so
        // it is put together here.
        const std::string warning = c.content == Content::Deleted ? deleted + oddFile + noFile : c.warning;

        // Read frame by frame, as a scan's mesh is coloured, and played.
        TypedImage<unsigned short> depthFrame(TypeCode::UnsignedShort, player.depthWidth(0),
                                              player.depthHeight(0), 1, 1);
        TypedImage<unsigned char> colorFrame(TypeCode::UnsignedByte, player.colorWidth(0),
                                             player.colorHeight(0), 1, 3);
        for (int f = 0; f < 3; ++f) {
            log.clear();
            resetProbes();
            // The pose is not asked for, so a FIFO in place of a pose file does not disturb this
            // read.
            const bool read = player.getFrame(f, 0, &depthFrame, &colorFrame, nullptr);
            if (c.refused && f == c.frame) {
                EXPECT_FALSE(read);
                EXPECT_TRUE(nothingDecoded())
                    << "a buffer of the image's size was made: " << QxTest::AllocationProbe::largest();
                EXPECT_EQ(log.count(oddFile), 1) << log.all();
                EXPECT_EQ(log.count(warning), 1) << log.all();
            } else {
                // Frame 2 is read after the refused frame 1, so this also shows that a refusal
                // does not spoil the next read.
                EXPECT_TRUE(read) << f;
                EXPECT_EQ(depthFrame.pixels()[0], 100 + f);
                EXPECT_EQ(colorFrame.pixels()[0], 40 * f);
                EXPECT_TRUE(log.empty()) << log.all();
                EXPECT_TRUE(textUnread())
                    << "a text chunk was inflated: " << QxTest::AllocationProbe::largest();
                EXPECT_TRUE(pastRowsUnread()) << "inflated: " << QxTest::InflateProbe::inflated();
            }
        }
        log.clear();
        resetProbes();
        std::vector<int> played;
        std::vector<bool> posed;
        for (const Recorder::Delivery& d : playAll(player, recorder)) {
            played.push_back(d.frame);
            posed.push_back(d.hasPose);
        }
        // The refused frame is left out and playback goes on to the end. The refusals that get
        // this far all concern frame 1.
        EXPECT_EQ(played, c.refused ? std::vector<int>({0, 2}) : std::vector<int>({0, 1, 2}));
        // A pose file that cannot be read costs the frame its pose, not its delivery.
        if (c.list == List::Pose)
            EXPECT_EQ(posed, std::vector<bool>({true, false, true}));
        if (c.refused) {
            EXPECT_EQ(log.count(oddFile), 1) << log.all();
            EXPECT_EQ(log.count(warning), 1) << log.all();
        } else {
            EXPECT_TRUE(log.empty()) << log.all();
            EXPECT_TRUE(textUnread()) << "a text chunk was inflated: " << QxTest::AllocationProbe::largest();
            EXPECT_TRUE(pastRowsUnread()) << "inflated: " << QxTest::InflateProbe::inflated();
        }
        // Closed first, so that the player is done reading when the FIFO is asked whether anyone
        // waited on it.
        player.close();
        EXPECT_FALSE(fifo && fifo->readerBlocked()) << "a read waited for a writer on the FIFO " << oddFile;
    }
}

TEST_F(DescriptionTest, ImageFolderFramesAreDecodedFromTheFileWhoseSizeWasChecked)
{
    // Frame 1's file is replaced by a 20000 x 20000 PNG right after a reader first opens it, that
    // is between the check of its size and its decoding when each opens the file anew. The frame
    // read is the one that was checked, and no buffer of the replacement's size is made.
    const std::vector<std::uint8_t> large = QxTest::blackPng(20000, 20000);
    // Depth and colour come from separate files, so the exchange is tried on each.
    for (const bool color : {false, true}) {
        SCOPED_TRACE(color ? "colour frame" : "depth frame");
        const std::string folder = QxTest::makeTempDir();
        const fs::path sensor = fs::path(folder) / "0";
        fs::create_directories(sensor / "color");
        fs::create_directories(sensor / "depth");
        for (int f = 0; f < 2; ++f) {
            TypedImage<unsigned char> colorImage(TypeCode::UnsignedByte, 8, 6, 1, 3);
            colorImage.fill(static_cast<unsigned char>(40 * f));
            TypedImage<unsigned short> depthImage(TypeCode::UnsignedShort, 8, 6, 1, 1);
            std::fill_n(depthImage.pixels(), depthImage.elementCount(), static_cast<unsigned short>(100 + f));
            const std::string number = "_000" + std::to_string(f) + ".png";
            ASSERT_TRUE(savePNG((sensor / "color" / ("color" + number)).string(), &colorImage, 9));
            ASSERT_TRUE(savePNG((sensor / "depth" / ("depth" + number)).string(), &depthImage, 9));
        }
        const std::string target =
            (sensor / (color ? "color/color_0001.png" : "depth/depth_0001.png")).string();
        // Kept in the folder of the round, so the rename stays within one file system and swaps
        // the file in a single step.
        const std::string replacement = folder + "/large.png";
        ASSERT_TRUE(QxTest::writeFile(replacement, std::string(large.begin(), large.end())));
        Properties tree("Sequence");
        tree.setParam("format", 0);
        tree.addSubProperties("Sensor")->setParam("index", 0);
        ASSERT_TRUE(tree.saveToFile(folder + "/sequence.tvms"));

        LogCapture log;
        SequencePlayer player;
        // Opened before the hook is set, so opens counts only what the read of frame 1 does.
        ASSERT_TRUE(player.open(folder + "/sequence.tvms", false)) << log.all();
        int opens = 0;
        // Runs after a file is opened. At the first opening of target the large PNG takes over the
        // name, while the reader's descriptor still refers to the old file. A reader that goes on
        // with it decodes the checked image; one that opens the path again gets the large one.
        QxTest::OpenProbe::setAfterOpen([&](const std::string& path) {
            if (path == target && ++opens == 1)
                fs::rename(replacement, target);
        });
        // Comes after the large PNG was built and written, whose buffers must not count.
        QxTest::AllocationProbe::resetLargest();
        TypedImage<unsigned short> depth(TypeCode::UnsignedShort, 8, 6, 1, 1);
        TypedImage<unsigned char> colorImage(TypeCode::UnsignedByte, 8, 6, 1, 3);
        const bool read = player.getFrame(1, 0, &depth, &colorImage, nullptr);
        // The hook holds references to local variables of this round, so it has to be removed
        // before they go out of scope.
        QxTest::OpenProbe::setAfterOpen(nullptr);
        EXPECT_EQ(opens, 1) << "the frame's file was opened more than once";
        EXPECT_TRUE(read) << log.all();
        // The pixels of the original frame 1, 100 + 1 and 40 * 1, whichever of the two files was
        // exchanged.
        EXPECT_EQ(depth.pixels()[0], 101);
        EXPECT_EQ(colorImage.pixels()[0], 40);
        // 400,000,000 bytes, the replacement at one byte per pixel.
        EXPECT_LT(QxTest::AllocationProbe::largest(), std::size_t(20000) * 20000)
            << "the replacement was decoded";
    }
}
