// The scan tool: trajectory error, and whole runs on a short synthetic sequence.
#include "scanrun.h"
#include "synthetic.h"
#include "trajectory.h"

#include "testing.h"

#include <Eigen/Geometry>
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

using namespace ScanBench;

namespace {

/// Camera-to-world poses along a curve, and the engine poses (volume -> camera) of the same
/// cameras seen from a volume frame that differs from the world by a rigid transform.
struct Trajectory
{
    GroundTruth truth;
    std::vector<Eigen::Matrix4d> engine;
    std::vector<char> tracked;
};

Trajectory makeTrajectory(int n, const Eigen::Matrix4d& worldToVolume, double noise)
{
    Trajectory t;
    for (int k = 0; k < n; ++k) {
        Eigen::Matrix4d cameraToWorld = Eigen::Matrix4d::Identity();
        cameraToWorld.topLeftCorner<3, 3>() =
            Eigen::AngleAxisd(0.02 * k, Eigen::Vector3d::UnitY()).toRotationMatrix();
        cameraToWorld.topRightCorner<3, 1>() =
            Eigen::Vector3d(300.0 * std::sin(0.05 * k), 2.0 * k, 150.0 * std::cos(0.07 * k));
        t.truth.cameraToWorld.push_back(cameraToWorld);
        t.truth.valid.push_back(1);
        Eigen::Matrix4d cameraToVolume = worldToVolume * cameraToWorld;
        // Deterministic noise of the given size on the estimated camera centre.
        const Eigen::Vector3d offset(std::sin(12.9898 * k), std::cos(78.233 * k), std::sin(37.719 * k + 1.0));
        cameraToVolume.topRightCorner<3, 1>() += noise * offset.normalized();
        t.engine.push_back(cameraToVolume.inverse());
        t.tracked.push_back(1);
    }
    return t;
}

Eigen::Matrix4d someRigidTransform()
{
    Eigen::Matrix4d m = Eigen::Matrix4d::Identity();
    m.topLeftCorner<3, 3>() =
        Eigen::AngleAxisd(0.7, Eigen::Vector3d(1, 2, 3).normalized()).toRotationMatrix();
    m.topRightCorner<3, 1>() = Eigen::Vector3d(-40.0, 900.0, 12.5);
    return m;
}

} // namespace

TEST(ScanTrajectory, RigidAlignmentRecoversAKnownTransformAndMeasuresNoise)
{
    int count = 0;
    const Trajectory exact = makeTrajectory(60, someRigidTransform(), 0.0);
    EXPECT_NEAR(absoluteTrajectoryError(exact.engine, exact.tracked, exact.truth, count), 0.0, 1e-6);
    EXPECT_EQ(count, 60);

    // Every estimated centre 2 mm off: the error is close to 2 mm (the fit absorbs a little).
    const Trajectory noisy = makeTrajectory(400, someRigidTransform(), 2.0);
    const double ate = absoluteTrajectoryError(noisy.engine, noisy.tracked, noisy.truth, count);
    EXPECT_GT(ate, 1.8);
    EXPECT_LE(ate, 2.0 + 1e-9);
}

TEST(ScanTrajectory, LostFramesAndFramesWithoutTruthAreLeftOut)
{
    Trajectory t = makeTrajectory(20, someRigidTransform(), 0.0);
    // A lost frame's pose is whatever the engine held; it must not count.
    t.engine[5] = Eigen::Matrix4d::Identity();
    t.tracked[5] = 0;
    t.truth.valid[7] = 0;
    int count = 0;
    EXPECT_NEAR(absoluteTrajectoryError(t.engine, t.tracked, t.truth, count), 0.0, 1e-6);
    EXPECT_EQ(count, 18);
    // Fewer than three pairs give no error.
    std::vector<char> two(20, 0);
    two[0] = two[1] = 1;
    EXPECT_LT(absoluteTrajectoryError(t.engine, two, t.truth, count), 0.0);
    EXPECT_EQ(count, 2);
}

TEST(ScanTrajectory, GroundTruthIsAssociatedByNearestTimestampWithin20ms)
{
    const std::string folder = QxTest::makeTempDir();
    ASSERT_TRUE(QxTest::writeFile(folder + "/groundtruth.txt", "# timestamp tx ty tz qx qy qz qw\n"
                                                               "10.000 1 0 0 0 0 0 1\n"
                                                               "10.030 2 0 0 0 0 0 1\n"
                                                               "10.050 3 0 0 0 0 0 1\n"
                                                               "10.200 4 0 0 0.7071068 0 0 0.7071068\n"));
    // Frame times in microseconds: nearest within 20 ms, none beyond.
    const std::vector<std::int64_t> times = {10'004'000, 10'041'000, 10'160'000, 10'219'000, 9'950'000};
    GroundTruth truth;
    std::string error;
    ASSERT_TRUE(readTumGroundTruth(folder + "/groundtruth.txt", times, truth, error)) << error;
    ASSERT_EQ(truth.valid, (std::vector<char>{1, 1, 0, 1, 0}));
    EXPECT_DOUBLE_EQ(truth.cameraToWorld[0](0, 3), 1000.0); // metres become millimetres
    EXPECT_DOUBLE_EQ(truth.cameraToWorld[1](0, 3), 3000.0); // 9 ms to 10.050, 11 ms to 10.030
    EXPECT_DOUBLE_EQ(truth.cameraToWorld[3](0, 3), 4000.0);
    EXPECT_NEAR(truth.cameraToWorld[3](2, 1), 1.0, 1e-6); // 90 degrees about x

    ASSERT_TRUE(QxTest::writeFile(folder + "/bad.txt", "10.0 1 2 3\n"));
    EXPECT_FALSE(readTumGroundTruth(folder + "/bad.txt", times, truth, error));
    EXPECT_NE(error.find("line 1"), std::string::npos);
}

TEST(ScanRun, ScansAShortSyntheticSequenceAndTracksEveryFrame)
{
    const std::string folder = QxTest::makeTempDir();
    std::string error;
    ASSERT_TRUE(writeSyntheticSequence(folder + "/desk", 12, error)) << error;
    ScanOptions options;
    options.input = folder + "/desk";
    options.volumeSize = 1200.0;
    options.volumeDistance = kSyntheticDistance;
    options.resolution = 128;
    options.output = folder + "/desk.ply";
    options.json = folder + "/desk.json";
    std::ostringstream out;
    const ScanReport report = runScan(options, out);
    EXPECT_EQ(report.frames, 12);
    EXPECT_EQ(report.tracked, 12);
    EXPECT_EQ(report.lost, 0);
    EXPECT_EQ(report.ateFrames, 12);
    EXPECT_GE(report.ate, 0.0);
    EXPECT_LT(report.ate, 1.0) << out.str();
    EXPECT_GT(report.faces, 1000u);
    EXPECT_FALSE(QxTest::readFile(options.output).empty());
    const std::string json = QxTest::readFile(options.json);
    EXPECT_NE(json.find("\"tracked\": 12"), std::string::npos) << json;
    EXPECT_NE(json.find("\"lost\": 0"), std::string::npos);
}

TEST(ScanRun, AnEmptyVolumeStillWritesItsSummary)
{
    const std::string folder = QxTest::makeTempDir();
    std::string error;
    ASSERT_TRUE(writeSyntheticSequence(folder + "/desk", 2, error)) << error;
    ScanOptions options;
    options.input = folder + "/desk";
    options.volumeSize = 100.0;
    options.volumeDistance = -5000.0; // behind the camera: nothing is fused
    options.resolution = 32;
    options.output = folder + "/empty.ply";
    options.json = folder + "/empty.json";
    std::ostringstream out;
    EXPECT_THROW(runScan(options, out), ScanError);
    const std::string json = QxTest::readFile(options.json);
    EXPECT_NE(json.find("\"faces\": 0"), std::string::npos) << json;
    EXPECT_NE(json.find("\"frames\": 2"), std::string::npos) << json;
}

TEST(ScanRun, RecordedSampleLiesInTheDefaultVolumeAndScans)
{
    // The application's sample: a sequence file in a folder that does not exist yet, scanned
    // with the default volume (1 m, 1 m ahead) from the intrinsics in its header.
    const std::string folder = QxTest::makeTempDir();
    std::string error;
    ASSERT_TRUE(writeSyntheticRecording(folder + "/samples/desk.tvs", 10, error)) << error;
    ScanOptions options;
    options.input = folder + "/samples/desk.tvs";
    options.resolution = 128;
    options.output = folder + "/desk.ply";
    std::ostringstream out;
    const ScanReport report = runScan(options, out);
    EXPECT_EQ(report.frames, 10);
    EXPECT_EQ(report.tracked, 10) << out.str();
    EXPECT_GT(report.faces, 1000u);

    EXPECT_FALSE(writeSyntheticRecording(folder + "/desk.ply/x.tvs", 1, error))
        << "a file where a folder is needed";
    EXPECT_FALSE(error.empty());
}

TEST(ScanRun, ResolutionsWhoseColourVolumeCannotExistAreRefusedFirst)
{
    ScanOptions options;
    options.input = "/nonexistent";
    options.resolution = 894;
    EXPECT_NO_THROW(checkVolume(options));
    options.resolution = 895;
    std::ostringstream out;
    try {
        runScan(options, out);
        ADD_FAILURE() << "no error";
    } catch (const ScanError& e) {
        // Refused for the volume, before the missing input is even looked at.
        EXPECT_NE(std::string(e.what()).find("colour volume"), std::string::npos) << e.what();
    }
}
