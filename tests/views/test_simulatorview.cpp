// The simulator view as a virtual depth camera: depth in tenths of a millimetre, rows top-down,
// poses that map its depth pixels back onto the mesh, the batch of image folders the image-folder
// sensor plays, spinning, the frame rate and a failing frame.
#include "viewtesting.h"

#include "views/interaction3d.h"
#include "views/simulatorview.h"

#include "gl/glmesh.h"

#include "sensors/imagefoldersensor.h"

#include "core/mesh.h"

#include "logcapture.h"
#include "meshshapes.h"
#include "testing.h"

#include <Eigen/Geometry>
#include <Eigen/LU>

#include <QDir>
#include <QFileInfo>
#include <QSignalSpy>

#include <map>
#include <memory>

using namespace Quendrix;
using Eigen::Matrix3d;
using Eigen::Matrix4d;
using Eigen::Vector3d;

namespace {

constexpr int kWidth = 33; // odd: rows of colour pixels are not a multiple of four bytes
constexpr int kHeight = 25;

// A pinhole camera with a focal length of 30 pixels, whose centre (16, 12) is the middle pixel of
// the 33 by 25 frame counted from 0. At 1000 mm, column 0 looks at x = (0 - 16) * 1000 / 30 = -533
// mm.
Matrix3d intrinsics()
{
    Matrix3d k;
    k << 30.0, 0.0, 16.0, 0.0, 30.0, 12.0, 0.0, 0.0, 1.0;
    return k;
}

/// A quad of four corners (two triangles, both windings), all vertices coloured.
Mesh quad(const Vector3d& a, const Vector3d& b, const Vector3d& c, const Vector3d& d, const Vector3d& colour)
{
    Mesh mesh;
    mesh.vertices = {a, b, c, d};
    // With both windings the quad shows from either side, whichever way round the corners are
    // given and whether or not back faces are culled.
    mesh.faces = {Eigen::Vector3i(0, 1, 2), Eigen::Vector3i(0, 2, 3), Eigen::Vector3i(0, 2, 1),
                  Eigen::Vector3i(0, 3, 2)};
    mesh.colors = {colour, colour, colour, colour};
    mesh.colorIndices = mesh.faces;
    mesh.updateBoundingBox();
    return mesh;
}

/// A camera whose frame pose is the identity: the world is in depth-camera axes.
Matrix4d identityPoseCamera()
{
    // Negating y and z takes depth-camera axes (y down, z forward) to GL eye axes (y up, looking
    // along -z): the point (0, 0, 1000) lands at eye z = -1000, in front of the camera.
    Matrix4d m = Matrix4d::Identity();
    m(1, 1) = -1.0;
    m(2, 2) = -1.0;
    return m;
}

} // namespace

// A test calls build first and then show, which needs the objects build makes; frames then come
// from renderFrame or update.
class SimulatorTest : public QxTest::DisplayTest
{
  protected:
    void build()
    {
        // The display comes first and its context is made current before the GL objects are set
        // up. Its size differs from the frame size on purpose-independent grounds: the checks
        // expect 33 by 25, not the widget's 120 by 90.
        createDisplay(120, 90);
        display()->makeCurrent();
        simulator = std::make_unique<SimulatorView>();
        simulator->setDisplayWidget(display());
        simulator->setFrameSize(kWidth, kHeight);
        // The back-projection test uses the same intrinsics, so projection and expected geometry
        // have to be changed together.
        simulator->setProjection(SimulatorView::projectionFromIntrinsics(
            intrinsics(), kWidth, kHeight, simulator->nearPlane(), simulator->farPlane()));
        glMesh = std::make_unique<GlMesh>();
        simulator->glView()->addObject(glMesh.get());
    }

    void show(Mesh shape)
    {
        // The fixture owns the mesh and hands out plain pointers, so it stays alive while the test
        // renders.
        mesh = std::make_unique<Mesh>(std::move(shape));
        display()->makeCurrent();
        glMesh->setMesh(mesh.get());
        simulator->setMesh(mesh.get());
    }

    void TearDown() override
    {
        // The display is null when a test ends without having made one.
        if (display())
            display()->makeCurrent();
        // The simulator's view was given a plain pointer to the GL mesh, so the simulator goes
        // first. Both go while the context is current, before the base class deletes the display.
        simulator.reset();
        glMesh.reset();
        DisplayTest::TearDown();
    }

    std::unique_ptr<SimulatorView> simulator;
    std::unique_ptr<GlMesh> glMesh;
    std::unique_ptr<Mesh> mesh;
};

TEST(SimulatorDepth, WindowDepthsBecomeTenthsOfAMillimetreOrNoMeasurement)
{
    const double n = 100.0, f = 10000.0;
    // The window depth of an eye distance d.
    const auto window = [&](double d) {
        // Perspective depth from -1..1 scaled to 0..1: d = n gives 0 and d = f gives 1. For d =
        // 1000 the bracket is 1.0202 - 0.2020 = 0.8182, so the window depth is 0.9091.
        return float(0.5 * ((f + n) / (f - n) - 2.0 * f * n / ((f - n) * d)) + 0.5);
    };
    EXPECT_NEAR(SimulatorView::depthToTenths(window(1000.0), n, f), 10000, 1);
    // The tolerance is wider here because the distance error from rounding to float grows with the
    // square of the distance.
    EXPECT_NEAR(SimulatorView::depthToTenths(window(6000.0), n, f), 60000, 2);
    // 7000 mm would be 70000 tenths, above the 65535 an unsigned short holds; 0 is returned rather
    // than a wrapped number.
    EXPECT_EQ(SimulatorView::depthToTenths(window(7000.0), n, f), 0) << "beyond what 16 bits hold";
    // This depth stands for about 9999 mm and 1.0 for the far plane at 10000 mm, where the cleared
    // background lies.
    EXPECT_EQ(SimulatorView::depthToTenths(0.999999f, n, f), 0);
    EXPECT_EQ(SimulatorView::depthToTenths(1.0f, n, f), 0);
}

TEST_F(SimulatorTest, APlaneAtAKnownDistanceGivesItsDepthAndRowsComeOutTopDown)
{
    build();
    simulator->glView()->setMatrix(identityPoseCamera());
    const Vector3d red(1, 0, 0);
    struct Case
    {
        double distance;
        int expected; ///< tenths of a millimetre in every pixel
    };
    for (const Case& c : {Case{1000.0, 10000}, Case{4321.0, 43210}, Case{7000.0, 0}}) {
        SCOPED_TRACE(c.distance);
        // Large enough to fill the view at each distance: at 7000 mm the frame reaches about 16.5
        // * 7000 / 30 = 3850 mm to either side.
        const double e = 20000.0;
        show(quad({-e, -e, c.distance}, {e, -e, c.distance}, {e, e, c.distance}, {-e, e, c.distance}, red));
        simulator->renderFrame(false);
        EXPECT_TRUE(simulator->pose().isApprox(Matrix4d::Identity(), 1e-12));
        std::unique_ptr<TypedImage<unsigned short>> depth = simulator->depthImage();
        ASSERT_TRUE(depth);
        ASSERT_EQ(depth->width(), kWidth);
        // The assertion ends the test at the first wrong pixel instead of reporting up to 825 of
        // them.
        for (int i = 0; i < kWidth * kHeight; ++i)
            ASSERT_NEAR(depth->pixels()[i], c.expected, 1) << "pixel " << i;
    }

    // Only the upper half (negative y in depth-camera axes) is covered.
    show(quad({-5000, -5000, 1000}, {5000, -5000, 1000}, {5000, 0, 1000}, {-5000, 0, 1000}, red));
    // At 1000 mm, row 0 looks at y = -400 and is covered, while row 24 looks at y = 400 and sees
    // background. An upside-down read-back would swap the two.
    simulator->renderFrame(false);
    std::unique_ptr<TypedImage<unsigned char>> color = simulator->colorImage();
    std::unique_ptr<TypedImage<unsigned short>> depth = simulator->depthImage();
    const unsigned char* top = color->pixels();
    // Rows are packed without padding, 33 * 3 = 99 bytes each, so the last one starts at byte 24 *
    // 99 = 2376.
    const unsigned char* bottom = color->pixels() + size_t(kHeight - 1) * kWidth * 3;
    EXPECT_GT(top[0], 100);
    EXPECT_LT(top[1], 60) << "the mesh's red";
    EXPECT_EQ(bottom[0], 255);
    EXPECT_EQ(bottom[1], 255) << "the white background";
    EXPECT_NEAR(depth->pixels()[0], 10000, 1);
    EXPECT_EQ(depth->pixels()[size_t(kHeight - 1) * kWidth], 0);
}

// The plane is tilted so that sideways errors count too: on a plane facing the camera, a shift of
// half a pixel would leave the points on the plane and go unnoticed.
TEST_F(SimulatorTest, DepthPixelsBackProjectedThroughThePoseLandOnTheMesh)
{
    build();
    // A tilted plane through the origin: n · x = 0.
    const Vector3d normal = Vector3d(0.3, -0.2, 1.0).normalized();
    // Two perpendicular directions within the plane, each 1500 mm long, make a square of 3000 mm a
    // side centred on the origin.
    const Vector3d u = normal.cross(Vector3d::UnitX()).normalized() * 1500.0;
    const Vector3d v = normal.cross(u).normalized() * 1500.0;
    show(quad(-u - v, u - v, u + v, -u + v, Vector3d(0.2, 0.6, 0.9)));
    simulator->resetCamera();
    simulator->cameraInteraction()->rotate(8.0, -12.0, 5.0);
    simulator->renderFrame(false);

    // The pose takes world points to depth-camera axes, so its inverse brings the measured points
    // back.
    const Matrix4d toWorld = simulator->pose().inverse();
    std::unique_ptr<TypedImage<unsigned short>> depth = simulator->depthImage();
    const Matrix3d k = intrinsics();
    int measured = 0;
    double worst = 0.0;
    for (int row = 0; row < kHeight; ++row)
        for (int column = 0; column < kWidth; ++column) {
            const unsigned short d = depth->pixels()[size_t(row) * kWidth + size_t(column)];
            if (d == 0)
                continue;
            ++measured;
            const double z = d / 10.0;
            // Inverts the pinhole projection: column 31 at z = 2000 gives x = (31 - 16) * 2000 /
            // 30 = 1000 mm.
            const Eigen::Vector4d camera((column - k(0, 2)) * z / k(0, 0), (row - k(1, 2)) * z / k(1, 1), z,
                                         1.0);
            const Vector3d world = (toWorld * camera).head<3>();
            worst = std::max(worst, std::abs(normal.dot(world)));
        }
    // Without this check an empty depth image would pass, as worst would stay 0.
    EXPECT_GT(measured, kWidth * kHeight / 2);
    EXPECT_LT(worst, 1.0) << "millimetres off the plane";
}

TEST_F(SimulatorTest, TheBatchWritesFoldersThatTheImageFolderSensorPlaysWithTheirPoses)
{
    build();
    show(QxTest::boxMesh(Vector3d(-300, -300, -300), Vector3d(300, 300, 300)));
    const QString folder = QString::fromStdString(QxTest::makeTempDir());
    simulator->setOutputFolder(folder);
    QSignalSpy started(simulator.get(), SIGNAL(simulationStarted()));
    QSignalSpy finished(simulator.get(), SIGNAL(simulationFinished()));
    std::map<int, Matrix4d> poses;
    {
        // The pose files read the same under a decimal-comma locale.
        QxTest::DecimalCommaLocale comma;
        simulator->startBatch();
        // Two passes of 90 frames for four cameras make 720 ticks. The frame number is read before
        // update, which advances it, so poses[n] belongs to the frame just written.
        for (int tick = 0; tick < 720; ++tick) {
            const int n = simulator->batchFrame();
            simulator->update();
            ASSERT_EQ(simulator->batchFrame(), n + 1);
            poses[n] = simulator->pose();
        }
        EXPECT_TRUE(finished.isEmpty());
        // The last frame does not end the batch; the update after it does.
        simulator->update();
    }
    EXPECT_EQ(started.count(), 1);
    EXPECT_EQ(finished.count(), 1);
    EXPECT_FALSE(simulator->isBatchRendering());
    EXPECT_EQ(simulator->frameRate(), 20);
    EXPECT_TRUE(simulator->isTimerActive());
    simulator->setFrameRate(0);

    for (const char* name : {"0/0/color/color_0000.png", "0/0/depth/depth_0000.png", "0/0/pose/pose_0000.txt",
                             "3/0/color/color_0089.png", "3/0/depth/depth_0089.png",
                             "0/1/color/color_0000.png", "0/1/pose/pose_0000.txt"})
        EXPECT_TRUE(QFileInfo::exists(folder + "/" + name)) << name;
    EXPECT_FALSE(QFileInfo::exists(folder + "/0/0/color/color_0090.png"));

    for (int pass = 0; pass < 2; ++pass)
        for (int camera = 0; camera < 4; ++camera) {
            SCOPED_TRACE(testing::Message() << "camera " << camera << " pass " << pass);
            const std::string path = (folder + QString("/%1/%2").arg(camera).arg(pass)).toStdString();
            FileSensor sensor(path, Matrix3d::Identity(), Matrix3d::Identity(), Matrix4d::Identity(), 100);
            ASSERT_TRUE(sensor.open());
            EXPECT_EQ(sensor.getDepthWidth(), kWidth);
            EXPECT_EQ(sensor.getColorHeight(), kHeight);
            ASSERT_EQ(sensor.frameCount(), 90);
            for (int frame = 0; frame < 90; ++frame) {
                Matrix4d pose;
                ASSERT_TRUE(sensor.grab(nullptr, nullptr, nullptr, nullptr, nullptr, &pose));
                // Cameras take turns within a frame: camera 3, pass 1, frame 10 is tick 360 + 40 +
                // 3 = 403. The comparison is exact, so the pose files must keep enough digits to
                // restore each double unchanged.
                ASSERT_EQ(pose, poses.at(pass * 360 + frame * 4 + camera)) << "frame " << frame;
            }
        }
}

TEST_F(SimulatorTest, SpinningEndsWithTheSignalAndTheCameraReset)
{
    build();
    show(QxTest::boxMesh(Vector3d(-100, -50, 400), Vector3d(100, 50, 600)));
    simulator->resetCamera();
    const Matrix4d framed = simulator->glView()->getMatrix();
    QSignalSpy started(simulator.get(), SIGNAL(simulationStarted()));
    QSignalSpy finished(simulator.get(), SIGNAL(simulationFinished()));
    // With 2, two updates turn the camera and the third ends the spin and restores the view.
    simulator->startSpinning(2);
    EXPECT_EQ(started.count(), 1);
    simulator->update();
    simulator->update();
    EXPECT_TRUE(simulator->isSpinning());
    EXPECT_GT((simulator->glView()->getMatrix() - framed).cwiseAbs().maxCoeff(), 1.0) << "turned";
    simulator->update();
    EXPECT_FALSE(simulator->isSpinning());
    EXPECT_EQ(finished.count(), 1);
    EXPECT_LT((simulator->glView()->getMatrix() - framed).cwiseAbs().maxCoeff(), 1e-9);
}

TEST_F(SimulatorTest, TheFrameRateDrivesTheTimerUnlessItWasSetNegative)
{
    build();
    simulator->setFrameRate(25);
    EXPECT_TRUE(simulator->isTimerActive());
    simulator->setFrameRate(-1);
    EXPECT_FALSE(simulator->isTimerActive());
    // A negative rate is kept: a later positive one neither replaces it nor restarts the timer.
    simulator->setFrameRate(20);
    EXPECT_EQ(simulator->frameRate(), -1);
    EXPECT_FALSE(simulator->isTimerActive());
}

TEST_F(SimulatorTest, AFrameThatCannotBeRenderedIsLoggedAndStopsTheTimer)
{
    build();
    show(QxTest::boxMesh(Vector3d(-100, -50, 400), Vector3d(100, 50, 600)));
    simulator->setFrameRate(50);
    // Larger than any texture the driver makes.
    simulator->setFrameSize(1 << 17, 4);
    QxTest::LogCapture log;
    // The timer was started above so that its stopping can be seen. The update is called directly,
    // and its failure has to end in the log, not as an exception reaching the test.
    simulator->update();
    EXPECT_FALSE(simulator->isTimerActive());
    bool logged = false;
    // Searching backwards from position 0 can match just at the start, so this tests for the
    // prefix.
    for (const QxTest::LoggedLine& line : log.lines())
        logged = logged || line.text.rfind("Simulator stopped: ", 0) == 0;
    EXPECT_TRUE(logged);
}
