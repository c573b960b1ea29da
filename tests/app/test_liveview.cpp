// What the live views receive (depth range, cut-off, camera geometry, point-cloud feeding), the
// distance measured in the depth view and the camera paths of a scan.
#include "app/liveview.h"
#include "app/overlays.h"
#include "reconstruction/framehandover.h"

#include "core/reconstructionparameters.h"
#include "core/typedimage.h"
#include "gl/sharedimage.h"
#include "reconstruction/trackedsequence.h"
#include "sensors/imagerecorder.h"

#include "../reconstruction/looptesting.h"
#include "testing.h"

#include <Eigen/Geometry>
#include <gtest/gtest.h>

#include <functional>
#include <memory>

using namespace Quendrix;
using namespace QxLoopTest;

namespace {

// Builds a pure shift: identity rotation with (x, y, z) in the last column. Its inverse is the
// shift by (−x, −y, −z), which the expected matrices and positions in the tests below rely on.
Eigen::Matrix4d translation(double x, double y, double z)
{
    Eigen::Matrix4d m = Eigen::Matrix4d::Identity();
    m.topRightCorner<3, 1>() = Eigen::Vector3d(x, y, z);
    return m;
}

/// One 640 × 480 sensor (fx = fy = 500, centre 320, 240) and a 1 m volume 1 m ahead.
void setUpParameters(ReconstructionParameters& parameters)
{
    setUpSensors(parameters, 1, 640, 480, 640, 480);
    parameters.setDepthIntrinsics(0, intrinsics(500.0, 320.0, 240.0));
    // 256 voxels over 1000 mm make a voxel edge of 3.90625 mm. The transformation set below places
    // the volume's centre, so the cube spans 500 to 1500 mm in depth.
    parameters.setVolumeResolution(256, 256, 256);
    parameters.setVolumeSize(1000.0, 1000.0, 1000.0);
    parameters.setVolumeTransformation(translation(0.0, 0.0, 1000.0));
}

} // namespace

// Each case changes a few fields of a default state and checks which pose T comes from, whether it
// may be used, the cut-off, and whether the point cloud is fed.
TEST(LiveViewUniforms, FollowTheStateOfTheSensorAndTheReconstruction)
{
    ReconstructionParameters parameters;
    setUpParameters(parameters);
    // Differs from the volume pose in the parameters in both shift and rotation, so a T taken from
    // the wrong source cannot pass the comparison.
    Eigen::Matrix4f enginePose = translation(10.0, -20.0, 900.0).cast<float>();
    enginePose.topLeftCorner<3, 3>() = Eigen::AngleAxisf(0.2f, Eigen::Vector3f::UnitY()).toRotationMatrix();
    // T leads from the camera into the volume, so it is the inverse of the volume's
    // transformation: the centre at +1000 mm becomes a shift of −1000 mm.
    const Eigen::Matrix4f volumeT = translation(0.0, 0.0, -1000.0).cast<float>();

    struct Case
    {
        const char* name;
        std::function<void(LiveViewState&)> state;
        // Expected false in one case only: a running reconstruction that has lost tracking. T is
        // still filled in then, and still follows the engine.
        bool useT;
        float cutOff;
        bool followsEngine;
        bool feedsPointCloud;
    };
    // A 16-bit depth texture reads at most 65535 / 65535 = 1.0, so a limit of 1.1 lies above every
    // possible depth and cuts nothing.
    const float noCut = 1.1f;
    const std::vector<Case> cases = {
        {"idle", [](LiveViewState& s) { s.applicationState = 0; }, true, noCut, false, false},
        {"input running", [](LiveViewState& s) { s.applicationState = 1; }, true, noCut, false, true},
        {"input running, not tracked outside a reconstruction",
         [](LiveViewState& s) {
             s.applicationState = 1;
             // Losing track has a meaning only while reconstructing. With plain input running the
             // flag must change nothing, so the expectations equal those of the case before.
             s.tracked = false;
         },
         true, noCut, false, true},
        {"cut-off 250 cm in texture scale",
         [](LiveViewState& s) {
             s.applicationState = 1;
             s.depthCutOffEnabled = true;
             // 2500 mm are 25000 tenths of a millimetre, and 25000 / 65535 ≈ 0.381 is the value
             // the texture holds at that depth.
             s.depthCutOffMm = 2500;
         },
         true, 25000.0f / 65535.0f, false, true},
        {"cut-off value without the cut-off",
         [](LiveViewState& s) {
             s.applicationState = 1;
             // The distance is set but the switch stays off, so the limit must remain at 1.1.
             s.depthCutOffMm = 2500;
         },
         true, noCut, false, true},
        {"reconstructing, tracked",
         [&](LiveViewState& s) {
             s.applicationState = 2;
             s.reconstructing = true;
             s.hasEnginePose = true;
             s.enginePose = enginePose;
         },
         true, noCut, true, false},
        {"reconstructing, lost",
         [&](LiveViewState& s) {
             s.applicationState = 2;
             s.reconstructing = true;
             s.hasEnginePose = true;
             s.enginePose = enginePose;
             s.tracked = false;
         },
         false, noCut, true, false},
        {"reconstructing without an engine",
         [](LiveViewState& s) {
             // Without an engine pose there is nothing to follow, so T falls back to the volume in
             // the parameters even though a reconstruction runs.
             s.applicationState = 2;
             s.reconstructing = true;
         },
         true, noCut, false, false},
        {"mesh available",
         [&](LiveViewState& s) {
             s.applicationState = 3;
             // An engine pose is still on offer here, but reconstructing is off: T has to return
             // to the volume in the parameters.
             s.hasEnginePose = true;
             s.enginePose = enginePose;
         },
         true, noCut, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LiveViewState state;
        c.state(state);
        const LiveViewUniforms u = liveViewUniforms(parameters, 0, state);
        EXPECT_EQ(u.useT, c.useT);
        EXPECT_FLOAT_EQ(u.depthCutOff, c.cutOff);
        EXPECT_EQ(u.feedPointCloud, c.feedsPointCloud);
        // inverse() yields an expression, not a matrix; the explicit Matrix4f gives both branches
        // of the conditional one common type.
        const Eigen::Matrix4f expectedT = c.followsEngine ? Eigen::Matrix4f(enginePose.inverse()) : volumeT;
        EXPECT_TRUE(u.T.isApprox(expectedT, 1e-5f)) << u.T;
        // The numbers below belong to the volume in the parameters, so the cases that follow the
        // turned engine pose are left out.
        if (!c.followsEngine) {
            // The volume 500 to 1500 mm ahead, in the depth texture's scale.
            EXPECT_FLOAT_EQ(u.zmin, 500.0f);
            EXPECT_FLOAT_EQ(u.zmax, 1500.0f);
            EXPECT_FLOAT_EQ(u.volMinDepth, 5000.0f / 65535.0f);
            EXPECT_FLOAT_EQ(u.volMaxDepth, 15000.0f / 65535.0f);
        }
    }
}

// The range spans the depths of the volume's corners as the camera sees them, with anything behind
// the camera clamped to 0. Around the camera, 200 ± 500 mm gives −300 to 700 and so 0 to 700;
// entirely behind it, −2500 to −1500 collapses to 0 and 0.
TEST(LiveViewUniforms, DepthRangeOfTheVolumeCorners)
{
    ReconstructionParameters parameters;
    setUpParameters(parameters);
    struct Case
    {
        const char* name;
        Eigen::Matrix4d volume;
        float zmin, zmax;
    };
    Eigen::Matrix4d turned = translation(0.0, 0.0, 2000.0);
    turned.topLeftCorner<3, 3>() = Eigen::AngleAxisd(M_PI / 4.0, Eigen::Vector3d::UnitY()).toRotationMatrix();
    // Turned by 45 degrees about y, the cube points an edge at the camera: its corners reach 500 ·
    // √2 ≈ 707.1 mm to either side of the centre, here about 1292.9 to 2707.1 mm.
    const float halfDiagonal = static_cast<float>(500.0 * std::sqrt(2.0));
    const std::vector<Case> cases = {
        {"ahead", translation(0.0, 0.0, 1000.0), 500.0f, 1500.0f},
        {"entirely behind the camera", translation(0.0, 0.0, -2000.0), 0.0f, 0.0f},
        {"around the camera", translation(0.0, 0.0, 200.0), 0.0f, 700.0f},
        {"turned 45 degrees", turned, 2000.0f - halfDiagonal, 2000.0f + halfDiagonal},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        parameters.setVolumeTransformation(c.volume);
        const LiveViewUniforms u = liveViewUniforms(parameters, 0, LiveViewState());
        EXPECT_NEAR(u.zmin, c.zmin, 1e-3);
        EXPECT_NEAR(u.zmax, c.zmax, 1e-3);
        EXPECT_FLOAT_EQ(u.volMinDepth, depthTextureValue(u.zmin));
        EXPECT_FLOAT_EQ(u.volMaxDepth, depthTextureValue(u.zmax));
    }
}

TEST(LiveViewUniforms, VolumeAndCameraGeometry)
{
    ReconstructionParameters parameters;
    setUpParameters(parameters);
    // Unequal resolutions and sizes expose swapped axes: 1000 / 128 = 7.8125, 1000 / 256 = 3.90625
    // and 500 / 64 = 7.8125 mm.
    parameters.setVolumeResolution(128, 256, 64);
    parameters.setVolumeSize(1000.0, 1000.0, 500.0);
    LiveViewUniforms u = liveViewUniforms(parameters, 0, LiveViewState());
    EXPECT_TRUE(u.voxel.isApprox(Eigen::Vector3f(7.8125f, 3.90625f, 7.8125f)));
    EXPECT_TRUE(u.volSize.isApprox(Eigen::Vector3f(1000.0f, 1000.0f, 500.0f)));
    // invK takes normalised image coordinates: the image centre looks straight ahead, the
    // right edge of the image half the width over the focal length to the side.
    EXPECT_TRUE((u.invK * Eigen::Vector3f(0.5f, 0.5f, 1.0f)).isApprox(Eigen::Vector3f(0.0f, 0.0f, 1.0f)));
    // Normalised 1.0 is pixel 640, and (640 − 320) / 500 = 0.64. K itself, checked next, stays in
    // pixels.
    EXPECT_TRUE((u.invK * Eigen::Vector3f(1.0f, 0.5f, 1.0f)).isApprox(Eigen::Vector3f(0.64f, 0.0f, 1.0f)));
    EXPECT_TRUE(u.K.isApprox(intrinsics(500.0, 320.0, 240.0).cast<float>()));
    EXPECT_TRUE(u.sensorT.isIdentity());
    EXPECT_FALSE(u.useMapping);

    // A second sensor's transformation and mapping; unusable intrinsics give no rays.
    parameters.setNumberOfSensors(2);
    const Eigen::Matrix4d moved = translation(100.0, 0.0, 0.0);
    parameters.setSensorTransformation(1, moved);
    parameters.setDepthToColorTransformation(1, translation(25.0, 0.0, 0.0));
    // A zero matrix has no inverse. The expected answer is a zero invK, not infinities or NaNs
    // handed on to the display.
    parameters.setDepthIntrinsics(1, Eigen::Matrix3d::Zero());
    u = liveViewUniforms(parameters, 1, LiveViewState());
    EXPECT_TRUE(u.sensorTransform.isApprox(moved));
    EXPECT_TRUE(u.sensorT.isApprox(moved.cast<float>()));
    EXPECT_TRUE(u.useMapping);
    EXPECT_TRUE(u.invK.isZero());
}

// Both points go from view coordinates to a pixel, take the depth stored there and are projected
// back through the intrinsics; the distance is measured between the two resulting points in
// millimetres.
TEST(DistanceMeasurement, BackProjectsBothEndsThroughTheDepthImage)
{
    ReconstructionParameters parameters;
    setUpParameters(parameters);
    SharedImage depthImage(flatDepth(10000, 640, 480).release(), true);
    // The view's world coordinates put pixel centres at (pixel + 0.5 − size / 2).
    auto world = [](double x, double y) { return Eigen::Vector3d(x + 0.5 - 320.0, y + 0.5 - 240.0, 0.0); };

    // Pixel 320, 240 is the optical centre and gives x = 0. Pixel 370 at 1000 mm gives (370 − 320)
    // · 1000 / 500 = 100 mm.
    auto m = measureDistance(depthImage, {world(320, 240), world(370, 240)}, parameters);
    ASSERT_TRUE(m);
    EXPECT_TRUE(m->first.isApprox(Eigen::Vector3d(0.0, 0.0, 1000.0)));
    EXPECT_TRUE(m->second.isApprox(Eigen::Vector3d(100.0, 0.0, 1000.0)));
    EXPECT_DOUBLE_EQ(m->distance, 100.0);
    EXPECT_EQ(m->label, QStringLiteral("100.0 mm"));

    // Positions round to the nearest pixel.
    m = measureDistance(depthImage, {world(319.6, 240.4), world(369.5, 239.6)}, parameters);
    ASSERT_TRUE(m);
    // 319.6 goes to 320 and the half at 369.5 goes up to 370, while 240.4 and 239.6 both land on
    // row 240: the same two pixels as before.
    EXPECT_DOUBLE_EQ(m->distance, 100.0);

    // A pixel without depth lands on the camera centre.
    dynamic_cast<DepthImage*>(depthImage.memImageRaw())->pixels()[240 * 640 + 370] = 0;
    m = measureDistance(depthImage, {world(320, 240), world(370, 240)}, parameters);
    ASSERT_TRUE(m);
    // Zero depth projects back to (0, 0, 0), so the result is the 1000 mm from there to the other
    // end. Missing depth does not refuse the measurement.
    EXPECT_DOUBLE_EQ(m->distance, 1000.0);
    EXPECT_EQ(m->label, QStringLiteral("1000.0 mm"));

    struct Refused
    {
        const char* name;
        std::vector<Eigen::Vector3d> points;
    };
    // Exactly two points inside the image are required. Rounding comes before the bounds check:
    // 639.6 becomes column 640, one past the last, and −0.6 becomes row −1.
    for (const Refused& r : {Refused{"one point (placing not finished)", {world(320, 240)}},
                             Refused{"three points", {world(1, 1), world(2, 2), world(3, 3)}},
                             Refused{"an end outside the image", {world(320, 240), world(639.6, 240)}},
                             Refused{"an end above the image", {world(320, -0.6), world(320, 240)}}}) {
        SCOPED_TRACE(r.name);
        EXPECT_FALSE(measureDistance(depthImage, r.points, parameters));
    }
    ReconstructionParameters noIntrinsics;
    setUpParameters(noIntrinsics);
    // These points are valid and have depth, so the refusal can only come from the intrinsics; a
    // zero focal length allows no back-projection.
    noIntrinsics.setDepthIntrinsics(0, Eigen::Matrix3d::Zero());
    EXPECT_FALSE(measureDistance(depthImage, {world(1, 1), world(2, 2)}, noIntrinsics));
    ReconstructionParameters noSensor;
    EXPECT_FALSE(measureDistance(depthImage, {world(1, 1), world(2, 2)}, noSensor));
}

TEST(CameraPaths, OnePerSensorInFrameOrderWithMarkedFramesRed)
{
    EXPECT_TRUE(cameraPaths(nullptr, Eigen::Matrix4d::Identity()).empty());

    ReconstructionParameters parameters;
    // Only sensor 0 receives frames. The second must still get a path, an empty one, so that paths
    // stay indexed by sensor.
    setUpSensors(parameters, 2);
    TrackedSequence store(QxTest::makeTempDir() + "/tmp.tvs", &parameters);
    ASSERT_NE(store.recorder(), nullptr);
    store.recorder()->startWriter();
    auto depth = flatDepth(1000);
    auto color = flatColor(20);
    std::vector<Eigen::Matrix4d> cameras;
    for (int i = 0; i < 3; ++i) {
        TrackedFrame record;
        record.camera = translation(10.0 * i, 0.0, 500.0);
        record.marked = i == 1;
        cameras.push_back(record.camera);
        ASSERT_GE(store.addFrame(0, depth.get(), color.get(), record), 0);
    }
    const Eigen::Matrix4d volumeToMesh = translation(300.0, 300.0, 300.0);
    const std::vector<CameraPath> paths = cameraPaths(&store, volumeToMesh);
    ASSERT_EQ(paths.size(), 2u);
    ASSERT_EQ(paths[0].poses.size(), 3u);
    ASSERT_EQ(paths[0].colors.size(), 3u);
    for (size_t i = 0; i < 3; ++i) {
        // The stored camera matrix leads into the camera's frame, so its inverse is the camera's
        // pose in the volume; volumeToMesh then carries that into the mesh's frame.
        EXPECT_TRUE(paths[0].poses[i].isApprox(volumeToMesh * cameras[i].inverse()));
        EXPECT_EQ(paths[0].colors[i],
                  i == 1 ? Eigen::Vector3f(1.0f, 0.0f, 0.0f) : Eigen::Vector3f(0.0f, 1.0f, 0.0f));
    }
    // The camera of frame 2 sits 20 mm left of the volume frame's origin, 500 mm before it.
    const Eigen::Vector3d position = paths[0].poses[2].topRightCorner<3, 1>();
    // For frame 2 the inverse of the shift (20, 0, 500) is (−20, 0, −500), and adding 300 on each
    // axis gives (280, 300, −200).
    EXPECT_TRUE(position.isApprox(Eigen::Vector3d(280.0, 300.0, -200.0)));
    EXPECT_TRUE(paths[1].poses.empty() && paths[1].colors.empty());
}

// --- When a pass repaints ---------------------------------------------------------------------------

TEST(LiveViewRefresh, APassRepaintsOnlyWhatChangedAndDuringAScanOncePerFinishedFrame)
{
    // One refresh object lives through the whole test and compares each pass with what it took
    // before, so the order of the passes matters: moving one changes what the later ones should
    // return.
    ReconstructionParameters parameters;
    setUpParameters(parameters);
    LiveViewRefresh refresh;
    LiveViewState state;
    state.applicationState = 1;
    const LiveViewUniforms shown = liveViewUniforms(parameters, 0, state);

    // One pass of one sensor: whether it took the sensor, and whether it asks for a repaint.
    auto pass = [&](int applicationState, unsigned completed, const LiveViewState& s,
                    const LiveViewUniforms& u) {
        refresh.beginPass(applicationState, 1);
        const bool taken = refresh.refreshSensor(0, s, completed);
        // Uniforms are handed over only for a sensor that was taken. Those of a skipped pass are
        // never recorded and still count as new later.
        if (taken)
            refresh.showUniforms(0, u);
        return std::make_pair(taken, refresh.endPass());
    };
    EXPECT_EQ(pass(1, 0, state, shown), std::make_pair(true, true)) << "the first pass";
    // Outside a scan the sensor is taken on every pass, and equal uniforms alone keep the repaint
    // away.
    EXPECT_EQ(pass(1, 0, state, shown), std::make_pair(true, false)) << "nothing new";
    EXPECT_EQ(refresh.passes(), 2u);

    LiveViewUniforms moved = shown;
    moved.T(0, 3) += 1.0f;
    EXPECT_EQ(pass(1, 0, state, moved), std::make_pair(true, true)) << "other uniforms";
    refresh.beginPass(1, 1);
    // The completed count rises from 0 to 1, which is what marks a new frame; the same count on
    // the next pass no longer does.
    EXPECT_TRUE(refresh.refreshSensor(0, state, 1));
    EXPECT_TRUE(refresh.hasNewFrame(0)) << "a new frame feeds the point cloud";
    refresh.showUniforms(0, moved);
    EXPECT_FALSE(refresh.endPass()) << "the synced images report their own change";
    refresh.beginPass(1, 1);
    EXPECT_TRUE(refresh.refreshSensor(0, state, 1));
    EXPECT_FALSE(refresh.hasNewFrame(0));
    // Asks for a repaint although neither the uniforms nor the frame count changed.
    refresh.markChanged();
    EXPECT_TRUE(refresh.endPass());

    // During a scan the pose moves while a frame is processed: nothing is taken until the loop
    // finished the frame.
    LiveViewState scanning = state;
    scanning.reconstructing = true;
    scanning.applicationState = 2;
    // The count is still 1, so it is the changed state that gets this pass through.
    EXPECT_EQ(pass(2, 1, scanning, moved), std::make_pair(true, true)) << "the new state";
    LiveViewUniforms later = moved;
    later.T(1, 3) += 1.0f;
    EXPECT_EQ(pass(2, 1, scanning, later), std::make_pair(false, false)) << "halfway through a frame";
    // The count of 2 releases the uniforms held back by the pass before, and they differ from
    // those last shown, hence the repaint.
    EXPECT_EQ(pass(2, 2, scanning, later), std::make_pair(true, true)) << "the finished frame";
    EXPECT_EQ(pass(2, 2, scanning, later), std::make_pair(false, false));
    // A changed cut-off must show at once, even though the completed count stays at 2 and the scan
    // may be between frames.
    scanning.depthCutOffEnabled = true;
    scanning.depthCutOffMm = 500;
    LiveViewUniforms cut = later;
    cut.depthCutOff = depthTextureValue(500.0);
    EXPECT_EQ(pass(2, 2, scanning, cut), std::make_pair(true, true)) << "the cut-off, without a frame";

    // A new sensor count takes every sensor again.
    refresh.beginPass(2, 2);
    // Sensor 1 has completed no frame, yet it is taken during the scan, and the pass asks for a
    // repaint without any uniforms being shown.
    EXPECT_TRUE(refresh.refreshSensor(1, scanning, 0));
    EXPECT_TRUE(refresh.endPass());
}
