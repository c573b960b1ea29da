// Synthetic scenes: a printed target on a flat wall, rendered into virtual RGB-D cameras at
// known poses (colour and depth share the optical axis through the image centres).
#include "core/image.h"
#include "core/typedimage.h"
#include "sensors/calibration.h"
#include "sensors/markerconfiguration.h"

#include "calibrationscene.h"

#include <Eigen/Geometry>
#include <Eigen/LU>
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>

using namespace Quendrix;
using namespace QxCalibration;

namespace {

// Colour four times the depth resolution, and colour and depth of one size.
const CameraModel kScaled{1280, 960, 1050.0, 320, 240, 262.5};
// In kScaled the depth values are the colour values divided by 4: 1280, 960 and 1050 become 320,
// 240 and 262.5. Here both halves are the same, so no scaling between the two images is involved.
const CameraModel kEqual{640, 480, 540.0, 640, 480, 540.0};

// Markers 100 and 200 side by side, their centres on the x axis at ∓spacing / 2.
Target twoMarkerTarget(double side, double& spacing)
{
    const auto dictionary = cv::aruco::getPredefinedDictionary(cv::aruco::DICT_ARUCO_ORIGINAL);
    // The white canvas leaves a light border around the black marker edges, which the detector
    // needs to find them: 100 pixels at the left and right, 125 above and below, and 200 between
    // the markers.
    cv::Mat texture(600, 1100, CV_8UC1, cv::Scalar(255));
    cv::Mat marker;
    cv::aruco::drawMarker(dictionary, 100, 350, marker, 1);
    // The rectangle is a view of the texture's own pixels and has the marker's size, so the copy
    // writes straight into the texture.
    marker.copyTo(texture(cv::Rect(100, 125, 350, 350)));
    cv::aruco::drawMarker(dictionary, 200, 350, marker, 1);
    marker.copyTo(texture(cv::Rect(650, 125, 350, 350)));
    // The marker centres are at columns 275 and 825, 550 pixels apart and symmetric about the
    // canvas centre at 550. A marker is 350 pixels wide, so a side of 150 gives a spacing of 550 *
    // 150 / 350, about 235.7.
    spacing = 550.0 * side / 350.0;
    return planeTarget(texture, side / 350.0);
}

// The common frame is the wall's frame; a marker frame has x along the wall's y (down the
// printed pattern), y along the wall's x, and z towards the viewer.
Eigen::Matrix4d wallToMarker(double centreX, double centreY)
{
    // Filled row by row, this maps a wall point (x, y, z) to (y - centreY, x - centreX, -z), so
    // the marker's centre becomes the origin. Swapping x and y alone would mirror the frame;
    // negating z as well keeps it a proper rotation.
    Eigen::Matrix4d m;
    m << 0, 1, 0, -centreY, 1, 0, 0, -centreX, 0, 0, -1, 0, 0, 0, 0, 1;
    return m;
}

// Both poses take wall coordinates to camera coordinates. The transform from the first camera to
// the second is therefore kPose1 * kPose0.inverse(): back to the wall, then into the other camera.
const Eigen::Matrix4d kPose0 = cameraPose(15, -8, 0, {30, -20, 850});
const Eigen::Matrix4d kPose1 = cameraPose(-20, 10, 6, {-40, 25, 950});

SensorCalibration markerSolver(const MarkerConfiguration& markers, const CameraModel& model, int sensors = 2)
{
    SensorCalibration solver;
    solver.numberOfSensors = sensors;
    solver.colorIntrinsics.assign(sensors, model.colorK());
    solver.depthIntrinsics.assign(sensors, model.depthK());
    // Only the address is kept, so the configuration must outlive every use of the solver.
    solver.markerConfiguration = &markers;
    return solver;
}

// The counts are squares, not inner corners, and together with the cell size they must match the
// board drawn by chessboardTarget(9, 6, 30.0).
SensorCalibration chessboardSolver(const CameraModel& model)
{
    SensorCalibration solver;
    solver.numberOfSensors = 2;
    solver.colorIntrinsics.assign(2, model.colorK());
    solver.depthIntrinsics.assign(2, model.depthK());
    solver.useChessboard = true;
    solver.horizontalCells = 9;
    solver.verticalCells = 6;
    solver.cellWidth = solver.cellHeight = 30.0;
    return solver;
}

// With the default identity placement the common frame is the marker's own frame.
MarkerConfiguration singleMarker(int id, double size = 190.0,
                                 const Eigen::Matrix4d& T = Eigen::Matrix4d::Identity())
{
    MarkerConfiguration markers;
    markers.setMarker(id, size, T);
    return markers;
}

} // namespace

TEST(SensorCalibration, RecoversTheRelativeTransformOfTwoCameras)
{
    // Known exactly from the poses used for rendering, so the result is checked against the truth
    // rather than against another estimate.
    const Eigen::Matrix4d expected = kPose1 * kPose0.inverse();
    const MarkerConfiguration markers = singleMarker(300);
    struct Case
    {
        const char* what;
        bool chessboard;
        const CameraModel* model;
        int channels;
    } cases[] = {
        {"marker, colour 4x depth", false, &kScaled, 3},
        {"marker, equal sizes", false, &kEqual, 3},
        {"chessboard, colour 4x depth", true, &kScaled, 3},
        {"chessboard, one-channel colour", true, &kScaled, 1},
    };
    for (const Case& t : cases) {
        const Target target = t.chessboard ? chessboardTarget(9, 6, 30.0) : markerTarget(300, 190.0);
        const Frame a = render(target, *t.model, kPose0, t.channels);
        const Frame b = render(target, *t.model, kPose1, t.channels);
        // The solver points to the configuration declared before the loop, which stays alive for
        // all cases.
        const SensorCalibration solver =
            t.chessboard ? chessboardSolver(*t.model) : markerSolver(markers, *t.model);

        std::vector<Eigen::Matrix4d> relative;
        std::vector<double> areas;
        // A failed calibration ends the test here, because the checks below index into the
        // results.
        ASSERT_TRUE(
            solver.calibrate({a.color.get(), b.color.get()}, {a.depth.get(), b.depth.get()}, relative, areas))
            << t.what;
        // Two sensors give one relative transform but two areas, one for each sensor.
        ASSERT_EQ(relative.size(), 1u) << t.what;
        EXPECT_LT(translationError(relative[0], expected), 2.0) << t.what;
        EXPECT_LT(rotationErrorDegrees(relative[0], expected), 0.5) << t.what;
        ASSERT_EQ(areas.size(), 2u);
        // The target's area in colour pixels for either kind of target.
        const double pixels = t.model->colorWidth * t.model->colorHeight;
        // The bounds scale with the image. For 1280 x 960 the area must lie between 20480 and
        // 307200 pixels, for 640 x 480 between 5120 and 76800, so an area counted in depth pixels
        // would not pass for long unnoticed in the scaled model.
        for (double area : areas) {
            EXPECT_GT(area, pixels / 60) << t.what;
            EXPECT_LT(area, pixels / 4) << t.what;
        }
    }
}

TEST(SensorCalibration, SameViewGivesIdentityAndOneSensorNoTransforms)
{
    const MarkerConfiguration markers = singleMarker(300);
    const Frame a = render(markerTarget(300, 190.0), kScaled, kPose1);

    std::vector<Eigen::Matrix4d> relative;
    std::vector<double> areas;
    // Both sensors get the very same images, so their poses are equal and any error in them
    // cancels out. That is why the tolerance can be 1e-9 although the pose itself is only an
    // estimate.
    ASSERT_TRUE(
        markerSolver(markers, kScaled)
            .calibrate({a.color.get(), a.color.get()}, {a.depth.get(), a.depth.get()}, relative, areas));
    ASSERT_EQ(relative.size(), 1u);
    EXPECT_TRUE(relative[0].isApprox(Eigen::Matrix4d::Identity(), 1e-9)) << relative[0];

    // Three stale entries are put in first, so the empty result shows that a successful call
    // replaces the output instead of adding to it.
    relative.assign(3, Eigen::Matrix4d::Zero());
    ASSERT_TRUE(
        markerSolver(markers, kScaled, 1).calibrate({a.color.get()}, {a.depth.get()}, relative, areas));
    EXPECT_TRUE(relative.empty());
    ASSERT_EQ(areas.size(), 1u);
    EXPECT_GT(areas[0], 0.0);
}

TEST(SensorCalibration, MarkerOutsideTheConfigurationIsNotUsed)
{
    const Frame a = render(markerTarget(300, 190.0), kScaled, kPose0);
    const Frame b = render(markerTarget(300, 190.0), kScaled, kPose1);
    // The images show only marker 300, while 400 and 500 are configured. The configuration is
    // valid and not empty, so the failure comes from the lack of a match.
    MarkerConfiguration other = singleMarker(400);
    other.setMarker(500, 190.0, Eigen::Matrix4d::Identity());

    // The value 7 is a sentinel: finding it unchanged afterwards shows that a failed call leaves
    // the caller's transforms alone.
    std::vector<Eigen::Matrix4d> relative = {Eigen::Matrix4d::Constant(7.0)};
    std::vector<double> areas;
    EXPECT_FALSE(
        markerSolver(other, kScaled)
            .calibrate({a.color.get(), b.color.get()}, {a.depth.get(), b.depth.get()}, relative, areas));
    ASSERT_EQ(relative.size(), 1u);
    EXPECT_EQ(relative[0], Eigen::Matrix4d::Constant(7.0));

    // An empty configuration finds nothing either.
    MarkerConfiguration none;
    EXPECT_FALSE(
        markerSolver(none, kScaled)
            .calibrate({a.color.get(), b.color.get()}, {a.depth.get(), b.depth.get()}, relative, areas));
}

TEST(SensorCalibration, DepthCorrectsThePoseAndWithoutDepthTheColourPoseIsKept)
{
    const MarkerConfiguration markers = singleMarker(300);
    const Target target = markerTarget(300, 190.0);
    // The depth camera sees the wall 12 mm further away than the colour image suggests.
    const Frame a = render(target, kScaled, kPose0, 3, 12.0);
    const Frame b = render(target, kScaled, kPose1, 3, 12.0);
    const SensorCalibration solver = markerSolver(markers, kScaled);

    std::vector<Eigen::Matrix4d> colorOnly, corrected, mixed;
    std::vector<double> areas;
    // An empty depth list is valid input and means colour only. The areas are then 0, one for each
    // sensor.
    ASSERT_TRUE(solver.estimateTransforms({a.color.get(), b.color.get()}, {}, colorOnly, areas));
    EXPECT_EQ(areas, std::vector<double>(2, 0.0));
    ASSERT_TRUE(solver.estimateTransforms({a.color.get(), b.color.get()}, {a.depth.get(), b.depth.get()},
                                          corrected, areas));
    EXPECT_GT(areas[0], 0.0);
    // Depth can also be missing for a single sensor, marked by a null entry in the list.
    ASSERT_TRUE(
        solver.estimateTransforms({a.color.get(), b.color.get()}, {a.depth.get(), nullptr}, mixed, areas));
    EXPECT_GT(areas[0], 0.0);
    EXPECT_EQ(areas[1], 0.0);

    // A sensor without depth keeps exactly its colour-only pose; one with depth is corrected.
    EXPECT_EQ(mixed[1], colorOnly[1]);
    EXPECT_EQ(mixed[0], corrected[0]);

    // The marker centre lies on the wall the colour image shows, or on the measured one.
    const Eigen::Matrix4d* truth[] = {&kPose0, &kPose1};
    for (int s = 0; s < 2; ++s) {
        // The third column of the pose is the wall's normal in camera coordinates. Its dot product
        // with the translation, a point on the wall, is the wall's signed distance from the camera
        // along that normal.
        const Eigen::Vector3d n = truth[s]->block<3, 1>(0, 2);
        const double wall = n.dot(truth[s]->block<3, 1>(0, 3));
        // The sign depends on which way the normal points. If it points away from the camera, a
        // wall 12 mm further away raises the signed distance by 12; if it points towards the
        // camera, the distance falls by 12.
        const double shift = n.z() > 0 ? 12.0 : -12.0;
        // The tolerances of 3 and 0.5 are together well below the 12 mm shift, so no pose could
        // pass both this check and the next.
        EXPECT_NEAR(n.dot(colorOnly[s].block<3, 1>(0, 3)), wall, 3.0) << s;
        EXPECT_NEAR(n.dot(corrected[s].block<3, 1>(0, 3)), wall + shift, 0.5) << s;
        // Both agree on the wall's orientation up to the colour pose's own accuracy.
        EXPECT_LT(rotationErrorDegrees(corrected[s], colorOnly[s]), 2.0) << s;
    }

    // Colour-only calibration of the true scene is still close.
    const Frame c = render(target, kScaled, kPose0);
    const Frame d = render(target, kScaled, kPose1);
    std::vector<Eigen::Matrix4d> relative;
    // A list of null entries is accepted just like the empty list above. The translation limit is
    // 5 here instead of the 2 used with depth.
    ASSERT_TRUE(solver.calibrate({c.color.get(), d.color.get()}, {nullptr, nullptr}, relative, areas));
    const Eigen::Matrix4d expected = kPose1 * kPose0.inverse();
    EXPECT_LT(translationError(relative[0], expected), 5.0);
    EXPECT_LT(rotationErrorDegrees(relative[0], expected), 0.5);
}

TEST(SensorCalibration, MarkerPlacementExpressesPosesInTheCommonFrame)
{
    // The placement maps common coordinates to marker coordinates: a quarter turn about z, then
    // the offset. The common point (1, 0, 0) turns into (0, 1, 0) and ends up at (100, -49, 0) in
    // the marker's frame.
    Eigen::Matrix4d placement = Eigen::Matrix4d::Identity();
    placement.topLeftCorner<3, 3>() = Eigen::AngleAxisd(kPi / 2, Eigen::Vector3d::UnitZ()).toRotationMatrix();
    placement.topRightCorner<3, 1>() << 100.0, -50.0, 0.0;
    const MarkerConfiguration plain = singleMarker(300);
    const MarkerConfiguration placed = singleMarker(300, 190.0, placement);
    const Frame a = render(markerTarget(300, 190.0), kScaled, kPose0);
    const Frame b = render(markerTarget(300, 190.0), kScaled, kPose1);

    // Run with and without depth, because the placement must have the same effect on a corrected
    // pose as on a colour-only one.
    for (bool withDepth : {true, false}) {
        SensorCalibration::DepthImages depth;
        if (withDepth)
            depth = {a.depth.get(), b.depth.get()};
        std::vector<Eigen::Matrix4d> markerPoses, commonPoses;
        std::vector<double> areas;
        ASSERT_TRUE(markerSolver(plain, kScaled)
                        .estimateTransforms({a.color.get(), b.color.get()}, depth, markerPoses, areas));
        ASSERT_TRUE(markerSolver(placed, kScaled)
                        .estimateTransforms({a.color.get(), b.color.get()}, depth, commonPoses, areas));
        // A common point goes through the placement first and the marker pose second, hence the
        // order of the product. Both runs see the same images, so the match can be checked to
        // 1e-9.
        for (int s = 0; s < 2; ++s)
            EXPECT_TRUE(commonPoses[s].isApprox(markerPoses[s] * placement, 1e-9)) << "depth " << withDepth;
    }
}

TEST(SensorCalibration, PlacedMarkersGiveTheCameraPosesInTheCommonFrame)
{
    double spacing = 0.0;
    const Target target = twoMarkerTarget(150.0, spacing);
    const Frame a = render(target, kScaled, kPose0);
    const Frame b = render(target, kScaled, kPose1);
    MarkerConfiguration both;
    // With a side of 150 the centres lie at x = -117.9 and x = 117.9 on the wall. Each placement
    // leads to the same wall frame, so the two markers support one common pose.
    both.setMarker(100, 150.0, wallToMarker(-spacing / 2, 0.0));
    both.setMarker(200, 150.0, wallToMarker(spacing / 2, 0.0));
    // Marker 100 is still visible in the images but not configured here. The pose must
    // nevertheless come out in the wall's frame, not in that of marker 200.
    MarkerConfiguration right;
    right.setMarker(200, 150.0, wallToMarker(spacing / 2, 0.0));
    MarkerConfiguration centred = singleMarker(300, 190.0, wallToMarker(0.0, 0.0));
    const Frame c = render(markerTarget(300, 190.0), kScaled, kPose0);
    const Frame d = render(markerTarget(300, 190.0), kScaled, kPose1);

    struct Case
    {
        const char* what;
        const MarkerConfiguration* markers;
        const Frame* first;
        const Frame* second;
        bool depth;
    } cases[] = {
        {"two markers", &both, &a, &b, true},
        {"two markers, colour only", &both, &a, &b, false},
        {"one of two markers configured", &right, &a, &b, true},
        {"single centred marker", &centred, &c, &d, true},
    };
    for (const Case& t : cases) {
        SensorCalibration::DepthImages depth;
        if (t.depth)
            depth = {t.first->depth.get(), t.second->depth.get()};
        std::vector<Eigen::Matrix4d> poses;
        std::vector<double> areas;
        ASSERT_TRUE(
            markerSolver(*t.markers, kScaled)
                .estimateTransforms({t.first->color.get(), t.second->color.get()}, depth, poses, areas))
            << t.what;
        // Without depth the distance rests on the marker's apparent size alone, so the translation
        // gets more room. The rotation limit stays the same.
        const double tolerance = t.depth ? 2.0 : 5.0;
        // These are the absolute poses, unlike the relative transforms checked in the first test,
        // so a wrong placement cannot cancel out between the two cameras.
        EXPECT_LT(translationError(poses[0], kPose0), tolerance) << t.what;
        EXPECT_LT(translationError(poses[1], kPose1), tolerance) << t.what;
        EXPECT_LT(rotationErrorDegrees(poses[0], kPose0), 0.5) << t.what;
        EXPECT_LT(rotationErrorDegrees(poses[1], kPose1), 0.5) << t.what;
    }
}

TEST(SensorCalibration, UnusableSettingsAreRefusedWithoutThrowing)
{
    const Frame a = render(chessboardTarget(9, 6, 30.0), kScaled, kPose0);
    const Frame m = render(markerTarget(300, 190.0), kScaled, kPose0);
    TypedImage<unsigned char> twoChannels(TypeCode::UnsignedByte, 64, 48, 1, 2);

    // Each change gets both the solver and the image list, since some settings are only wrong in
    // relation to each other. The case without sensors also empties the list, so the counts agree
    // at 0 and it is still refused. Three squares leave two inner corners in that direction, fewer
    // than OpenCV's chessboard finder accepts.
    struct Case
    {
        const char* what;
        std::function<void(SensorCalibration&, SensorCalibration::ColorImages&)> change;
    } cases[] = {
        {"three squares per row", [](SensorCalibration& s, auto&) { s.horizontalCells = 3; }},
        {"three squares per column", [](SensorCalibration& s, auto&) { s.verticalCells = 3; }},
        {"square of size 0", [](SensorCalibration& s, auto&) { s.cellWidth = 0.0; }},
        {"negative square height", [](SensorCalibration& s, auto&) { s.cellHeight = -30.0; }},
        {"more sensors than images", [](SensorCalibration& s, auto&) { s.numberOfSensors = 3; }},
        {"no sensors", [](SensorCalibration& s, auto& c) { s.numberOfSensors = 0, c.clear(); }},
        {"missing colour intrinsics", [](SensorCalibration& s, auto&) { s.colorIntrinsics.resize(1); }},
        {"unset colour intrinsics", [](SensorCalibration& s, auto&) { s.colorIntrinsics[1].setZero(); }},
        {"no colour image", [](SensorCalibration&, auto& c) { c[1] = nullptr; }},
        {"two-channel image", [&](SensorCalibration&, auto& c) { c[1] = &twoChannels; }},
    };
    for (const Case& t : cases) {
        // Every case starts again from settings that work for this board, so a refusal can only
        // come from the one change made.
        SensorCalibration solver = chessboardSolver(kScaled);
        SensorCalibration::ColorImages color = {a.color.get(), a.color.get()};
        t.change(solver, color);
        std::vector<Eigen::Matrix4d> poses;
        std::vector<double> areas;
        EXPECT_FALSE(solver.estimateTransforms(color, {a.depth.get(), a.depth.get()}, poses, areas))
            << t.what;
    }

    // A marker whose side length is not positive is refused, as is a missing configuration.
    for (double size : {0.0, -190.0, std::nan("")}) {
        MarkerConfiguration markers = singleMarker(300, 190.0);
        // The image shows only marker 300, whose entry is fine. The bad entry for marker 100 must
        // be enough to refuse the whole configuration, even though that marker is not in view.
        markers.setMarker(100, size, Eigen::Matrix4d::Identity());
        std::vector<Eigen::Matrix4d> poses;
        std::vector<double> areas;
        EXPECT_FALSE(markerSolver(markers, kScaled)
                         .estimateTransforms({m.color.get(), m.color.get()}, {}, poses, areas))
            << size;
    }
    // The helper stores the address of a temporary that is gone after this statement, so the
    // pointer must be replaced before the solver is used.
    SensorCalibration solver = markerSolver(MarkerConfiguration(), kScaled);
    solver.markerConfiguration = nullptr;
    std::vector<Eigen::Matrix4d> poses;
    std::vector<double> areas;
    EXPECT_FALSE(solver.estimateTransforms({m.color.get(), m.color.get()}, {}, poses, areas));
}

TEST(SensorCalibration, ImagesWithoutTheTargetFail)
{
    TypedImage<unsigned char> blank(TypeCode::UnsignedByte, 320, 240, 1, 3);
    blank.fill(200);
    const Frame a = render(chessboardTarget(9, 6, 30.0), kScaled, kPose0);
    std::vector<Eigen::Matrix4d> poses;
    std::vector<double> areas;
    // A board of other dimensions than the printed one is not found.
    SensorCalibration wrongBoard = chessboardSolver(kScaled);
    // The printed board has 9 squares in this direction, and everything else still matches it.
    wrongBoard.horizontalCells = 7;
    EXPECT_FALSE(wrongBoard.estimateTransforms({a.color.get(), a.color.get()}, {}, poses, areas));
    // One sensor that sees the board is not enough; a single image without the target fails the
    // whole call.
    EXPECT_FALSE(chessboardSolver(kScaled).estimateTransforms({a.color.get(), &blank}, {}, poses, areas));
    const MarkerConfiguration markers = singleMarker(300);
    EXPECT_FALSE(markerSolver(markers, kScaled).estimateTransforms({&blank, &blank}, {}, poses, areas));

    // Images too small for the detectors (the marker detector raises an error on them) fail like
    // any image without a target, and nothing escapes.
    for (int size : {1, 2, 7}) {
        // One-channel images are a supported format, as the first test shows, so the size and the
        // missing target are what make these fail.
        TypedImage<unsigned char> tiny(TypeCode::UnsignedByte, size, size, 1, 1);
        tiny.fill(0);
        EXPECT_FALSE(markerSolver(markers, kScaled).estimateTransforms({&tiny, &tiny}, {}, poses, areas))
            << size;
        EXPECT_FALSE(chessboardSolver(kScaled).estimateTransforms({&tiny, &tiny}, {}, poses, areas)) << size;
    }
}
