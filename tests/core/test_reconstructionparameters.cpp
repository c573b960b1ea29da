/*
 * Checks a record of reconstruction settings and per-sensor calibration: its defaults, which calls
 * emit the changed signal, how colour intrinsics are derived, and how copies and threads behave.
 * Counter hooks into that signal, and tests that need setup calls attach it afterwards so those
 * calls are not counted. Getters that fill a matrix also return a bool, and several tests prefill
 * the matrix to show that a failed read leaves it untouched. The last two tests add a second
 * thread, one reading while a slot runs and the other copying snapshots while edits switch between
 * two states.
 */
#include "core/reconstructionparameters.h"

#include <atomic>
#include <boost/signals2/shared_connection_block.hpp>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <gtest/gtest.h>
#include <thread>

using namespace Quendrix;
using Eigen::Matrix3d;
using Eigen::Matrix4d;

namespace {

// Counts emissions of the change signal.
struct Counter
{
    // The slot captures this, so a Counter must stay where it was built; a copy would count
    // nothing, and its destructor would detach the original. Because count is declared before
    // connection, it is already zero when the slot is attached.
    explicit Counter(ReconstructionParameters& p) : connection(p.changed.connect([this] { ++count; })) {}
    // A plain boost connection does not disconnect when it is destroyed. Without this call, a
    // later emission would increment a counter that no longer exists.
    ~Counter() { connection.disconnect(); }
    int count = 0;
    boost::signals2::connection connection;
};

// Uses one focal length f for both axes and puts the principal point in the third column.
Matrix3d intrinsics(double f, double cx, double cy)
{
    Matrix3d k;
    // Eigen's comma initialiser fills row by row whatever the storage order, so the values read
    // here as the matrix is written on paper.
    k << f, 0, cx, 0, f, cy, 0, 0, 1;
    return k;
}

// Starts from the identity and replaces only the top three entries of the last column, so the
// rotation part and the bottom row stay as they were.
Matrix4d translation(double x, double y, double z)
{
    Matrix4d m = Matrix4d::Identity();
    m.col(3).head<3>() = Eigen::Vector3d(x, y, z);
    return m;
}

} // namespace

TEST(ReconstructionParameters, DefaultsMatchTheDocumentedValues)
{
    ReconstructionParameters p;
    EXPECT_EQ(p.volumeResolution, Eigen::Vector3i(256, 256, 256));
    EXPECT_EQ(p.volumeSize, Eigen::Vector3d(1000, 1000, 1000));
    EXPECT_EQ(p.volumeTransformation(), translation(0, 0, 1000));
    EXPECT_TRUE(p.colorVolume);
    EXPECT_EQ(p.bilateralFilterSize, 3);
    EXPECT_EQ(p.icpLevels, 3);
    EXPECT_EQ(p.icpIterations(), (std::vector<int>{8, 4, 3}));
    EXPECT_EQ(p.icpMinMatches, 200);
    EXPECT_EQ(p.icpDistanceThreshold, 100.0);
    EXPECT_EQ(p.icpAngleThreshold, 20.0);
    EXPECT_EQ(p.icpUpdateThreshold, 0.1);
    EXPECT_FALSE(p.icpUseCurvature);
    EXPECT_EQ(p.icpCurvatureThreshold, 0.001);
    EXPECT_EQ(p.icpPointThreshold, 0.8);
    EXPECT_EQ(p.icpSvdThreshold, 1.5);
    EXPECT_EQ(p.icpRotationThreshold, 45.0);
    EXPECT_EQ(p.icpTranslationThreshold, 200.0);
    EXPECT_EQ(p.maxWeight, 128);
    EXPECT_EQ(p.minTruncation, 15.0);
    EXPECT_EQ(p.maxTruncation, 15.0);
    EXPECT_TRUE(p.movementBasedUpdate);
    EXPECT_EQ(p.truncationFactor, 0.5);
    EXPECT_FALSE(p.texturingSkipSimilarFrames);
    EXPECT_EQ(p.texturingRotationThreshold, 5.0);
    EXPECT_EQ(p.texturingTranslationThreshold, 0.0);
    EXPECT_EQ(p.texturingSkip, 0);
    EXPECT_EQ(p.texturingDepthMatchThreshold, 10.0);
    EXPECT_EQ(p.texturingErosionRadius, 2);
    EXPECT_TRUE(p.showColor);
    EXPECT_FALSE(p.active);
    EXPECT_EQ(p.numberOfSensors(), 0);
    // The filler value of 7 makes a write visible: with no sensors, index 0 is out of range, so
    // the getter must return false and leave k alone.
    Matrix3d k = Matrix3d::Constant(7);
    EXPECT_FALSE(p.depthIntrinsics(0, k));
    EXPECT_EQ(k, Matrix3d::Constant(7));
}

// Moves the sensor list, values behind setters and directly assigned fields away from their
// defaults, then expects one call to restore them. However many values differ, listeners hear a
// single emission.
TEST(ReconstructionParameters, SetDefaultsRestoresEverythingAndEmitsOnce)
{
    ReconstructionParameters p;
    p.setNumberOfSensors(2);
    p.setVolumeResolution(128, 64, 32);
    p.setVolumeTransformation(translation(1, 2, 3));
    p.setIcpIterations({1, 2});
    p.maxWeight = 7;
    p.active = true;
    p.showColor = false;

    Counter counter(p);
    p.setDefaults();
    EXPECT_EQ(counter.count, 1);
    EXPECT_EQ(p.numberOfSensors(), 0);
    // Sensor 0 no longer exists here, and a size read with a bad index gives 0.
    EXPECT_EQ(p.depthWidth(0), 0);
    EXPECT_EQ(p.volumeResolution, Eigen::Vector3i(256, 256, 256));
    EXPECT_EQ(p.volumeTransformation(), translation(0, 0, 1000));
    EXPECT_EQ(p.icpIterations(), (std::vector<int>{8, 4, 3}));
    EXPECT_EQ(p.maxWeight, 128);
    EXPECT_FALSE(p.active);
    EXPECT_TRUE(p.showColor);
}

// Runs a table of actions, each on a fresh record with two sensors. Rejected input and unchanged
// sizes, poses or counts stay silent, whereas an accepted per-sensor matrix is announced even if
// it equals the stored one.
TEST(ReconstructionParameters, SettersEmitExactlyWhenTheyChangeSomething)
{
    const Matrix3d k = intrinsics(570, 319.5, 239.5);
    struct Case
    {
        const char* name;
        std::function<void(ReconstructionParameters&)> action;
        int emissions;
        // Rows where the emission count says enough pass nullptr, which makes an empty function.
        // Calling that would throw, so the loop tests it first.
        std::function<bool(const ReconstructionParameters&)> check;
    };
    const Case cases[] = {
        {"resolution changed", [](auto& p) { p.setVolumeResolution(128, 256, 256); }, 1,
         [](auto& p) { return p.volumeResolution == Eigen::Vector3i(128, 256, 256); }},
        {"resolution unchanged", [](auto& p) { p.setVolumeResolution(256, 256, 256); }, 0, nullptr},
        {"resolution with zero", [](auto& p) { p.setVolumeResolution(0, 256, 256); }, 0,
         [](auto& p) { return p.volumeResolution == Eigen::Vector3i(256, 256, 256); }},
        {"resolution negative", [](auto& p) { p.setVolumeResolution(512, 512, -1); }, 0,
         [](auto& p) { return p.volumeResolution == Eigen::Vector3i(256, 256, 256); }},
        {"size changed", [](auto& p) { p.setVolumeSize(1000, 2000, 1000); }, 1,
         [](auto& p) { return p.volumeSize == Eigen::Vector3d(1000, 2000, 1000); }},
        {"size unchanged", [](auto& p) { p.setVolumeSize(1000, 1000, 1000); }, 0, nullptr},
        {"size not positive", [](auto& p) { p.setVolumeSize(1000, 0, 1000); }, 0,
         [](auto& p) { return p.volumeSize == Eigen::Vector3d(1000, 1000, 1000); }},
        {"size NaN", [](auto& p) { p.setVolumeSize(std::nan(""), 10, 10); }, 0,
         [](auto& p) { return p.volumeSize == Eigen::Vector3d(1000, 1000, 1000); }},
        {"pose changed", [](auto& p) { p.setVolumeTransformation(translation(0, 0, 900)); }, 1,
         [](auto& p) { return p.volumeTransformation() == translation(0, 0, 900); }},
        {"pose unchanged", [](auto& p) { p.setVolumeTransformation(translation(0, 0, 1000)); }, 0, nullptr},
        {"colour off", [](auto& p) { p.setColorVolume(false); }, 1, [](auto& p) { return !p.colorVolume; }},
        {"colour unchanged", [](auto& p) { p.setColorVolume(true); }, 0, nullptr},
        {"colour while active",
         [](auto& p) {
             // Assigning active directly emits nothing, so the expected count of 0 covers both
             // statements. While active is set, setColorVolume is refused and the flag stays true.
             p.active = true;
             p.setColorVolume(false);
         },
         0, [](auto& p) { return p.colorVolume; }},
        {"iterations changed",
         [](auto& p) {
             p.setIcpIterations({8, 4});
         },
         1,
         [](auto& p) {
             return p.icpIterations() == std::vector<int>{8, 4};
         }},
        {"iterations unchanged",
         [](auto& p) {
             p.setIcpIterations({8, 4, 3});
         },
         0, nullptr},
        {"sensor count unchanged", [](auto& p) { p.setNumberOfSensors(2); }, 0, nullptr},
        {"sensor count changed", [](auto& p) { p.setNumberOfSensors(3); }, 1,
         [](auto& p) { return p.numberOfSensors() == 3; }},
        {"sensor count negative", [](auto& p) { p.setNumberOfSensors(-1); }, 0,
         [](auto& p) { return p.numberOfSensors() == 2; }},
        {"depth intrinsics", [k](auto& p) { p.setDepthIntrinsics(1, k); }, 1, nullptr},
        {"depth intrinsics same twice",
         [k](auto& p) {
             // The matrix setters for a sensor do not compare with the stored value, so two
             // identical calls give two emissions.
             p.setDepthIntrinsics(1, k);
             p.setDepthIntrinsics(1, k);
         },
         2, nullptr},
        {"depth intrinsics index 5", [k](auto& p) { p.setDepthIntrinsics(5, k); }, 0, nullptr},
        {"depth intrinsics index -1", [k](auto& p) { p.setDepthIntrinsics(-1, k); }, 0, nullptr},
        {"colour intrinsics unchanged value", [](auto& p) { p.setColorIntrinsics(0, Matrix3d::Zero()); }, 1,
         nullptr},
        {"colour intrinsics index 2", [k](auto& p) { p.setColorIntrinsics(2, k); }, 0, nullptr},
        {"depth-to-colour", [](auto& p) { p.setDepthToColorTransformation(0, translation(25, 0, 0)); }, 1,
         nullptr},
        {"depth-to-colour index 2", [](auto& p) { p.setDepthToColorTransformation(2, Matrix4d::Identity()); },
         0, nullptr},
        {"sensor transformation same value",
         [](auto& p) { p.setSensorTransformation(1, Matrix4d::Identity()); }, 1, nullptr},
        {"sensor transformation index 2", [](auto& p) { p.setSensorTransformation(2, Matrix4d::Identity()); },
         0, nullptr},
        {"depth width", [](auto& p) { p.setDepthWidth(0, 640); }, 1,
         [](auto& p) { return p.depthWidth(0) == 640; }},
        {"depth width twice",
         [](auto& p) {
             // Sizes are compared, unlike the sensor matrices: the second call finds 640 already
             // stored and stays silent, leaving one emission.
             p.setDepthWidth(0, 640);
             p.setDepthWidth(0, 640);
         },
         1, nullptr},
        {"depth height zero", [](auto& p) { p.setDepthHeight(0, 0); }, 0, nullptr},
        {"colour width negative", [](auto& p) { p.setColorWidth(1, -640); }, 0,
         [](auto& p) { return p.colorWidth(1) == 0; }},
        {"colour height index 2", [](auto& p) { p.setColorHeight(2, 480); }, 0,
         [](auto& p) { return p.colorHeight(2) == 0; }},
        {"colour height", [](auto& p) { p.setColorHeight(1, 480); }, 1,
         [](auto& p) { return p.colorHeight(1) == 480; }},
        {"edit without change", [](auto& p) { p.edit([](ReconstructionParameters&) { return false; }); }, 0,
         nullptr},
        {"edit with change",
         [](auto& p) {
             // The callback's return value decides whether edit emits. Returning true gives one
             // emission for the whole edit, and returning false gives none.
             p.edit([](ReconstructionParameters& q) {
                 q.showColor = false;
                 return true;
             });
         },
         1, [](auto& p) { return !p.showColor; }},
    };
    for (const Case& c : cases) {
        ReconstructionParameters p;
        // This must precede the Counter, or its own emission would be counted. It also fixes the
        // meaning of the rows: indices 0 and 1 are valid, 2 is the first one out of range, and
        // setting the count to 2 changes nothing.
        p.setNumberOfSensors(2);
        Counter counter(p);
        c.action(p);
        EXPECT_EQ(counter.count, c.emissions) << c.name;
        if (c.check) {
            EXPECT_TRUE(c.check(p)) << c.name;
        }
    }
}

// Raises the sensor count from two to three, then lowers it to one, to show that surviving sensors
// keep their data and added ones start from known values.
TEST(ReconstructionParameters, GrowingKeepsSensorsAndInitialisesNewOnes)
{
    ReconstructionParameters p;
    p.setNumberOfSensors(2);
    // Adding i gives the sensors different values, such as widths 640 and 641 or focal lengths 500
    // and 501, so data moved to the wrong sensor would be noticed.
    for (int i = 0; i < 2; ++i) {
        p.setDepthWidth(i, 640 + i);
        p.setDepthHeight(i, 480 + i);
        p.setColorWidth(i, 1280 + i);
        p.setColorHeight(i, 960 + i);
        p.setDepthIntrinsics(i, intrinsics(500 + i, 320, 240));
        p.setColorIntrinsics(i, intrinsics(1000 + i, 640, 480));
        p.setDepthToColorTransformation(i, translation(25 + i, 0, 0));
        p.setSensorTransformation(i, translation(0, 100 * i, 0));
    }
    p.setNumberOfSensors(3);
    for (int i = 0; i < 2; ++i) {
        Matrix3d k;
        Matrix4d t;
        EXPECT_EQ(p.depthWidth(i), 640 + i);
        EXPECT_EQ(p.depthHeight(i), 480 + i);
        EXPECT_EQ(p.colorWidth(i), 1280 + i);
        EXPECT_EQ(p.colorHeight(i), 960 + i);
        ASSERT_TRUE(p.depthIntrinsics(i, k));
        EXPECT_EQ(k, intrinsics(500 + i, 320, 240));
        ASSERT_TRUE(p.colorIntrinsics(i, k));
        EXPECT_EQ(k, intrinsics(1000 + i, 640, 480));
        ASSERT_TRUE(p.depthToColorTransformation(i, t));
        EXPECT_EQ(t, translation(25 + i, 0, 0));
        ASSERT_TRUE(p.sensorTransformation(i, t));
        EXPECT_EQ(t, translation(0, 100 * i, 0));
    }

    Matrix3d k;
    Matrix4d t = Matrix4d::Constant(3);
    // The new sensor's four sizes start at zero.
    EXPECT_EQ(p.depthWidth(2) + p.depthHeight(2) + p.colorWidth(2) + p.colorHeight(2), 0);
    // Depth intrinsics and the sensor pose of a new sensor start as identity and count as present.
    // The depth-to-colour transformation and colour intrinsics start out missing.
    ASSERT_TRUE(p.depthIntrinsics(2, k));
    EXPECT_EQ(k, Matrix3d::Identity());
    ASSERT_TRUE(p.sensorTransformation(2, t));
    EXPECT_EQ(t, Matrix4d::Identity());
    // The successful read above replaced the filler with the identity, so it is set again before
    // the read that must fail.
    t = Matrix4d::Constant(3);
    EXPECT_FALSE(p.depthToColorTransformation(2, t));
    EXPECT_EQ(t, Matrix4d::Constant(3));
    k = Matrix3d::Constant(3);
    // Colour intrinsics can also be derived from the depth ones, but that needs non-zero image
    // sizes, which this sensor does not have yet.
    EXPECT_FALSE(p.colorIntrinsics(2, k));
    EXPECT_EQ(k, Matrix3d::Constant(3));

    // Shrinking drops the last sensors.
    p.setNumberOfSensors(1);
    // Index 1 is out of range after shrinking, so its width reads 0 instead of the 641 stored
    // before, while sensor 0 keeps its 640.
    EXPECT_EQ(p.depthWidth(1), 0);
    EXPECT_FALSE(p.depthIntrinsics(1, k));
    EXPECT_EQ(p.depthWidth(0), 640);
}

// An all-zero matrix means "not set": the setter takes it, but the getter then returns false. A
// bad index gives the same result, and neither case may touch the output.
TEST(ReconstructionParameters, UnsetMatricesAreReportedMissing)
{
    ReconstructionParameters p;
    p.setNumberOfSensors(1);
    p.setDepthIntrinsics(0, Matrix3d::Zero());
    p.setSensorTransformation(0, Matrix4d::Zero());
    Matrix3d k = Matrix3d::Constant(5);
    Matrix4d t = Matrix4d::Constant(5);
    EXPECT_FALSE(p.depthIntrinsics(0, k));
    EXPECT_FALSE(p.sensorTransformation(0, t));
    // With one sensor, -1 and 1 are the indices just outside the valid range on either side.
    EXPECT_FALSE(p.depthIntrinsics(-1, k));
    EXPECT_FALSE(p.sensorTransformation(1, t));
    EXPECT_EQ(k, Matrix3d::Constant(5));
    EXPECT_EQ(t, Matrix4d::Constant(5));
    EXPECT_EQ(p.depthWidth(-1), 0);
    EXPECT_EQ(p.colorHeight(1), 0);
}

// Without a stored colour matrix, one is derived by scaling the depth intrinsics to the colour
// image. That needs depth intrinsics and four non-zero sizes, and it is refused once a
// depth-to-colour transformation is known.
TEST(ReconstructionParameters, ColorIntrinsicsDerivation)
{
    struct Case
    {
        const char* name;
        int wd, hd, wc, hc;
        bool depthToColor;
        bool depthSet;
        bool expected;
        // Rows that expect failure leave this as {}, which for a fixed-size Eigen matrix means
        // uninitialised coefficients. It may be read only when expected is true.
        Matrix3d result;
    };
    // For the wide image the factors are 1920/640 = 3 and 1080/480 = 2.25. The smaller gives a
    // focal length of 570 * 2.25 = 1282.5. The scaled depth image is 1440 wide, leaving 240 on
    // each side, so the centre is 240 + 319.5 * 2.25 = 958.875, expected as 959. The same-size row
    // likewise expects 320 for 319.5.
    const Case cases[] = {
        {"double size", 640, 480, 1280, 960, false, true, true, intrinsics(1140, 639, 479)},
        {"same size", 640, 480, 640, 480, false, true, true, intrinsics(570, 320, 240)},
        // Wider colour image: the smaller factor (height) wins and the image is centred.
        {"wide colour", 640, 480, 1920, 1080, false, true, true, intrinsics(1282.5, 959, 539)},
        {"only depth-to-colour known", 640, 480, 1280, 960, true, true, false, {}},
        {"depth unset", 640, 480, 1280, 960, false, false, false, {}},
        {"depth width zero", 0, 480, 1280, 960, false, true, false, {}},
        {"depth height zero", 640, 0, 1280, 960, false, true, false, {}},
        {"colour width zero", 640, 480, 0, 960, false, true, false, {}},
        {"colour height zero", 640, 480, 1280, 0, false, true, false, {}},
    };
    for (const Case& c : cases) {
        ReconstructionParameters p;
        p.setNumberOfSensors(1);
        p.setDepthWidth(0, c.wd);
        p.setDepthHeight(0, c.hd);
        p.setColorWidth(0, c.wc);
        p.setColorHeight(0, c.hc);
        // Zero has to be written explicitly for the unset case, because a new sensor starts with
        // identity depth intrinsics and those would count as known.
        p.setDepthIntrinsics(0, c.depthSet ? intrinsics(570, 319.5, 239.5) : Matrix3d::Zero());
        if (c.depthToColor)
            p.setDepthToColorTransformation(0, translation(25, 0, 0));
        Matrix3d k = Matrix3d::Constant(-1);
        EXPECT_EQ(p.colorIntrinsics(0, k), c.expected) << c.name;
        if (c.expected) {
            // The expected values come from scaling, so they are compared with a tiny relative
            // tolerance instead of bit for bit.
            EXPECT_TRUE(k.isApprox(c.result, 1e-12)) << c.name << "\n" << k;
        } else {
            EXPECT_EQ(k, Matrix3d::Constant(-1)) << c.name;
        }
    }

    // A stored colour matrix wins over both the derivation and the transformation.
    ReconstructionParameters p;
    p.setNumberOfSensors(1);
    // On its own this transformation would make the colour read fail, as in the "only
    // depth-to-colour known" row. The stored matrix below must still be returned.
    p.setDepthToColorTransformation(0, translation(25, 0, 0));
    p.setColorIntrinsics(0, intrinsics(1050, 600, 400));
    Matrix3d k;
    ASSERT_TRUE(p.colorIntrinsics(0, k));
    EXPECT_EQ(k, intrinsics(1050, 600, 400));
    EXPECT_FALSE(p.colorIntrinsics(1, k));
}

TEST(ReconstructionParameters, SnapshotIsAnIndependentCopyWithoutConnections)
{
    ReconstructionParameters p;
    p.setNumberOfSensors(2);
    p.setDepthIntrinsics(1, intrinsics(600, 300, 200));
    p.icpMinMatches = 321;
    Counter counter(p);

    // Taking a snapshot only reads the record, so the listener hears nothing.
    ReconstructionParameters snap = p.snapshot();
    EXPECT_EQ(counter.count, 0);
    EXPECT_EQ(snap.numberOfSensors(), 2);
    EXPECT_EQ(snap.icpMinMatches, 321);
    Matrix3d k;
    ASSERT_TRUE(snap.depthIntrinsics(1, k));
    EXPECT_EQ(k, intrinsics(600, 300, 200));

    // Editing the copy neither reaches the original nor its listeners.
    snap.setVolumeResolution(10, 10, 10);
    snap.setNumberOfSensors(0);
    EXPECT_EQ(counter.count, 0);
    EXPECT_EQ(p.volumeResolution, Eigen::Vector3i(256, 256, 256));
    EXPECT_EQ(p.numberOfSensors(), 2);

    // Assigning into the shared record is a change and is announced once.
    p = snap;
    // The listener attached before the assignment still fires, so assigning replaces the values
    // but keeps the target's own connections.
    EXPECT_EQ(counter.count, 1);
    EXPECT_EQ(p.numberOfSensors(), 0);
    EXPECT_EQ(p.volumeResolution, Eigen::Vector3i(10, 10, 10));
}

// An emission that happens while a connection is blocked is dropped for that listener, not
// delivered later: of two changes, the blocked counter sees one and the other counter sees both.
TEST(ReconstructionParameters, BlockedConnectionIsSkipped)
{
    ReconstructionParameters p;
    Counter blocked(p);
    Counter other(p);
    {
        // The block lasts as long as this object, so the inner scope decides which of the two
        // changes is hidden.
        boost::signals2::shared_connection_block block(blocked.connection);
        p.setVolumeSize(10, 10, 10);
    }
    p.setVolumeSize(20, 20, 20);
    EXPECT_EQ(blocked.count, 1);
    EXPECT_EQ(other.count, 2);
}

// Holds a slot open on one thread while another reads the record, which works only if the signal
// is emitted without the record's lock.
TEST(ReconstructionParameters, SlotsMayReadTheRecordFromAnyThread)
{
    ReconstructionParameters p;
    std::mutex m;
    std::condition_variable cv;
    bool slotRunning = false;
    bool readerDone = false;
    int readsInSlot = 0;
    bool readerSeen = false;
    p.changed.connect([&] {
        // Reads back on the emitting thread, then waits for another thread to read too: an
        // emission under the record's lock would stall that reader.
        readsInSlot += p.numberOfSensors() + 1;
        std::unique_lock<std::mutex> l(m);
        slotRunning = true;
        cv.notify_all();
        // The wait releases m so the main thread can set the flag. The time limit turns a blocked
        // reader into a false readerSeen instead of a hang.
        readerSeen = cv.wait_for(l, std::chrono::seconds(20), [&] { return readerDone; });
    });

    // Slots run on the emitting thread, so the setter needs its own thread; otherwise nobody would
    // be left to set readerDone.
    std::thread writer([&] { p.setVolumeSize(5, 5, 5); });
    {
        std::unique_lock<std::mutex> l(m);
        // Makes sure the read below happens while the slot is still running.
        cv.wait(l, [&] { return slotRunning; });
    }
    const Eigen::Matrix4d pose = p.volumeTransformation();
    {
        std::lock_guard<std::mutex> l(m);
        // Set under the mutex so the slot cannot miss the change between testing its condition and
        // going to sleep.
        readerDone = true;
    }
    cv.notify_all();
    // readsInSlot and readerSeen are plain variables written by the writer thread, so they may be
    // read only after the join.
    writer.join();
    EXPECT_EQ(pose, translation(0, 0, 1000));
    // The record has no sensors, so one completed slot call adds 0 + 1.
    EXPECT_EQ(readsInSlot, 1);
    EXPECT_TRUE(readerSeen);
}

TEST(ReconstructionParameters, SnapshotsAreNeverTorn)
{
    // The GUI thread alternates two consistent states; the engine thread copies once per frame.
    ReconstructionParameters p;
    const Matrix4d poseA = translation(0, 0, 1000);
    const Matrix4d poseB = translation(-300, 250, 1700);
    std::atomic<bool> stop{false};
    std::atomic<int> torn{0};
    std::atomic<int> frames{0};
    // Together with the default pose and size this completes state A. It must come before the
    // engine starts, or its first frames would have no sensors and count as torn.
    p.setNumberOfSensors(1);

    std::thread engine([&] {
        // Continues past stop until 1000 frames are done, so the final count holds even if the
        // writer finishes early.
        while (!stop || frames < 1000) {
            const ReconstructionParameters frame = p.snapshot();
            const Matrix4d pose = frame.volumeTransformation();
            // Exact comparison is right here because the values are copied, not computed. A frame
            // that mixes values of A and B matches neither line and is counted.
            const bool a = pose == poseA && frame.numberOfSensors() == 1 && frame.volumeSize(0) == 1000.0;
            const bool b = pose == poseB && frame.numberOfSensors() == 4 && frame.volumeSize(0) == 2000.0;
            if (!a && !b)
                ++torn;
            Matrix3d k;
            // Index 3 exists only in state B, where a new sensor has identity depth intrinsics. A
            // failed read would mean that the count and the sensor data disagree.
            if (frame.numberOfSensors() == 4 && !frame.depthIntrinsics(3, k))
                ++torn;
            ++frames;
        }
    });
    for (int i = 0; i < 20000; ++i) {
        const bool toB = i % 2 == 0;
        // The three setters run inside one edit so that a snapshot sees all of them or none.
        // Called separately on p, they would let a frame catch four sensors with pose A.
        p.edit([&](ReconstructionParameters& q) {
            q.setNumberOfSensors(toB ? 4 : 1);
            q.setVolumeTransformation(toB ? poseB : poseA);
            q.setVolumeSize(toB ? 2000 : 1000, 1000, 1000);
            return true;
        });
    }
    p.edit([&](ReconstructionParameters& q) {
        q.setNumberOfSensors(1);
        q.setVolumeTransformation(poseA);
        q.setVolumeSize(1000, 1000, 1000);
        return true;
    });
    stop = true;
    // The engine uses p and the counters by reference, so it must finish before they are checked
    // or destroyed.
    engine.join();
    EXPECT_EQ(torn, 0);
    EXPECT_GE(frames, 1000);
}
