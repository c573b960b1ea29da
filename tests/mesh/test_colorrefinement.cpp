// Colour refinement from tracked frames on a plane seen by three cameras with known intrinsics,
// poses and plain frame colours.
#include "logcapture.h"
#include "testing.h"

#include "core/mesh.h"
#include "core/progress.h"
#include "core/reconstructionparameters.h"
#include "core/typedimage.h"
#include "mesh/colorrefinement.h"
#include "reconstruction/trackedsequence.h"
#include "sensors/imagerecorder.h"
#include "sensors/sequenceplayer.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

using namespace Quendrix;

namespace {

constexpr int Width = 64;
constexpr int Height = 48;
constexpr double PlaneZ = 1000.0;
// Cameras at these x positions (mm), all looking along +z at the plane.
const double CameraX[3] = {-400.0, 0.0, 400.0};
const unsigned char FrameColor[3][3] = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}};

Eigen::Matrix3d intrinsics()
{
    Eigen::Matrix3d k;
    k << 50.0, 0.0, 31.5, 0.0, 50.0, 23.5, 0.0, 0.0, 1.0;
    return k;
}

struct FrameImages
{
    std::unique_ptr<TypedImage<unsigned short>> depth;
    std::unique_ptr<TypedImage<unsigned char>> color;
};

/// Frame f: the plane's depth everywhere, one plain colour; edit may change the depth.
FrameImages frameImages(int f, const std::function<void(TypedImage<unsigned short>&)>& edit = nullptr)
{
    FrameImages images;
    images.depth = std::make_unique<TypedImage<unsigned short>>(TypeCode::UnsignedShort, Width, Height, 1, 1);
    std::fill(images.depth->pixels(), images.depth->pixels() + Width * Height,
              static_cast<unsigned short>(PlaneZ * 10.0));
    if (edit)
        edit(*images.depth);
    images.color = std::make_unique<TypedImage<unsigned char>>(TypeCode::UnsignedByte, Width, Height, 1, 3);
    for (int i = 0; i < Width * Height; ++i)
        for (int c = 0; c < 3; ++c)
            images.color->pixels()[3 * i + c] = FrameColor[f][c];
    return images;
}

TrackedFrame record(double cameraX)
{
    TrackedFrame f;
    f.camera = Eigen::Matrix4d::Identity();
    f.camera(0, 3) = -cameraX;
    f.projection = intrinsics() * f.camera.topRows<3>();
    return f;
}

/// A grid on the plane z = PlaneZ, x from -1200 to 1200 and y from -300 to 300 in 100 mm steps,
/// normals toward the cameras.
Mesh planeMesh()
{
    Mesh mesh;
    const int nx = 25, ny = 7;
    for (int j = 0; j < ny; ++j)
        for (int i = 0; i < nx; ++i) {
            mesh.vertices.emplace_back(-1200.0 + 100.0 * i, -300.0 + 100.0 * j, PlaneZ);
            mesh.normals.emplace_back(0.0, 0.0, -1.0);
        }
    for (int j = 0; j + 1 < ny; ++j)
        for (int i = 0; i + 1 < nx; ++i) {
            const int a = j * nx + i;
            mesh.faces.emplace_back(a, a + 1, a + nx);
            mesh.faces.emplace_back(a + 1, a + nx + 1, a + nx);
        }
    mesh.normalIndices = mesh.faces;
    mesh.colors.assign(mesh.vertices.size(), Eigen::Vector3d(0.5, 0.5, 0.5));
    mesh.colorIndices = mesh.faces;
    return mesh;
}

size_t vertexAt(double x, double y)
{
    return static_cast<size_t>((y + 300.0) / 100.0) * 25 + static_cast<size_t>((x + 1200.0) / 100.0);
}

/// A played sequence of the given frames and a playback store over it with their records.
struct Recording
{
    std::unique_ptr<SequencePlayer> player;
    std::unique_ptr<TrackedSequence> store;

    explicit Recording(const std::vector<FrameImages>& frames)
    {
        const std::string path = QxTest::makeTempDir() + "/played.tvs";
        {
            ImageRecorder recorder(path);
            const Eigen::Matrix3d k = intrinsics();
            EXPECT_TRUE(recorder.open(Width, Height, Width, Height, &k, &k, nullptr));
            recorder.startWriter();
            for (const FrameImages& f : frames)
                recorder.addFrame(f.depth.get(), f.color.get(), 0, 0);
            recorder.stop();
            EXPECT_TRUE(recorder.finish());
        }
        player = std::make_unique<SequencePlayer>();
        EXPECT_TRUE(player->open(path, false));
        store = std::make_unique<TrackedSequence>(player.get());
        for (size_t i = 0; i < frames.size(); ++i)
            store->setFrameInfo(0, static_cast<int>(i), record(CameraX[i]));
    }

    bool marked(int n) const
    {
        TrackedFrame f;
        return store->getFrameInfo(0, n, f) && f.marked;
    }
};

std::vector<FrameImages> threeFrames()
{
    std::vector<FrameImages> frames;
    for (int f = 0; f < 3; ++f)
        frames.push_back(frameImages(f));
    return frames;
}

Eigen::Vector3d frameColor(int f)
{
    return Eigen::Vector3d(FrameColor[f][0], FrameColor[f][1], FrameColor[f][2]) / 255.0;
}

/// The recorded colour frames are compressed lossily, so colours come back within a few levels.
bool nearColor(const Eigen::Vector3d& a, const Eigen::Vector3d& b)
{
    return (a - b).cwiseAbs().maxCoeff() < 0.03;
}

class CancelAt : public Progress
{
  public:
    explicit CancelAt(int value) : m_value(value) {}
    bool update(int value, int) override { return value == m_value; }

  private:
    int m_value;
};

} // namespace

TEST(ColorRefinement, SeenVerticesTakeTheFrameColoursAndUnseenOnesAreFilled)
{
    Recording rec(threeFrames());
    ReconstructionParameters settings;
    Mesh mesh = planeMesh();
    QxTest::LogCapture log;
    ASSERT_TRUE(
        textureMeshFromFrames(&mesh, rec.store.get(), Eigen::Matrix4d::Identity(), &settings, nullptr));
    EXPECT_TRUE(log.contains("Used 3 of 3 frames for texturing")) << log.all();
    for (int n = 0; n < 3; ++n)
        EXPECT_TRUE(rec.marked(n)) << n;

    ASSERT_EQ(mesh.colors.size(), mesh.vertices.size());
    // Seen by one camera only: that frame's colour.
    EXPECT_TRUE(nearColor(mesh.colors[vertexAt(-1000.0, 0.0)], frameColor(0)));
    EXPECT_TRUE(nearColor(mesh.colors[vertexAt(1000.0, 100.0)], frameColor(2)));
    // Seen by all three: a mix, the middle camera (head-on) weighing most.
    const Eigen::Vector3d mixed = mesh.colors[vertexAt(0.0, 0.0)];
    EXPECT_GT(mixed.y(), mixed.x());
    EXPECT_GT(mixed.x(), 0.2);
    EXPECT_NEAR(mixed.x(), mixed.z(), 0.02);
    EXPECT_NEAR(mixed.sum(), 1.0, 0.05);
    // Outside every view (x = +-1200): filled from the neighbours, nothing left unset.
    for (const Eigen::Vector3d& c : mesh.colors)
        EXPECT_GE(c.minCoeff(), 0.0);
    EXPECT_TRUE(nearColor(mesh.colors[vertexAt(-1200.0, 0.0)], frameColor(0)));
    EXPECT_TRUE(mesh.colorIndices == mesh.faces);
}

TEST(ColorRefinement, FrameSkippingAndMarks)
{
    struct Case
    {
        int skip;
        bool similar;
        double translation;
        std::vector<bool> used;
        const char* message;
    };
    // Cameras 400 mm apart: with a 500 mm bound every frame after the first is "similar".
    const Case cases[] = {
        {0, false, 0.0, {true, true, true}, "Used 3 of 3"},
        {2, false, 0.0, {true, false, true}, "Used 2 of 3"},
        {3, false, 0.0, {true, false, false}, "Used 1 of 3"},
        {0, true, 0.0, {true, true, true}, "Used 3 of 3"},
        {0, true, 500.0, {true, false, true}, "Used 2 of 3"},
    };
    for (const Case& c : cases) {
        Recording rec(threeFrames());
        ReconstructionParameters settings;
        settings.edit([&c](ReconstructionParameters& p) {
            p.texturingSkip = c.skip;
            p.texturingSkipSimilarFrames = c.similar;
            p.texturingTranslationThreshold = c.translation;
            return true;
        });
        Mesh mesh = planeMesh();
        QxTest::LogCapture log;
        ASSERT_TRUE(
            textureMeshFromFrames(&mesh, rec.store.get(), Eigen::Matrix4d::Identity(), &settings, nullptr));
        EXPECT_TRUE(log.contains(c.message)) << c.message << "\n" << log.all();
        for (int n = 0; n < 3; ++n)
            EXPECT_EQ(rec.marked(n), c.used[static_cast<size_t>(n)]) << c.message << " frame " << n;
        // The centre vertex holds only the used frames' colours.
        const Eigen::Vector3d centre = mesh.colors[vertexAt(0.0, 0.0)];
        for (int n = 0; n < 3; ++n)
            EXPECT_EQ(centre(n) > 0.1, c.used[static_cast<size_t>(n)]) << c.message << " channel " << n;
    }
}

TEST(ColorRefinement, DepthEdgesAreErodedAndDepthMustMatch)
{
    // Frame 1 (green) is edited; the camera at x = 0 sees the vertex (x, y) at the pixel
    // (32 + x / 20, 24 + y / 20), so the vertices of |x| <= 600 fall on every fifth column from 2.
    using Depth = TypedImage<unsigned short>;
    // Single missing pixels on every third row and column, as depth registered to colour has them.
    auto hole = [](int u, int v) { return u % 3 == 0 && v % 3 == 0; };
    auto holeGrid = [hole](Depth& depth) {
        for (int y = 0; y < Height; ++y)
            for (int x = 0; x < Width; ++x)
                if (hole(x, y))
                    depth.pixels()[y * Width + x] = 0;
    };
    auto fromColumn40 = [](unsigned short value) {
        return [value](Depth& depth) {
            for (int y = 0; y < Height; ++y)
                for (int x = 40; x < Width; ++x)
                    depth.pixels()[y * Width + x] = value;
        };
    };
    // 150 mm behind the plane from column 40 on: a depth step the erosion clears, and depths that
    // match no vertex there.
    auto step = fromColumn40(11500);
    struct Case
    {
        const char* name;
        std::function<void(Depth&)> edit;
        int radius;
        std::function<bool(int u, int v)> green; // the frame's colour reaches the vertex there
    };
    const Case cases[] = {
        // A missing measurement is no depth step: only the vertices on a hole get nothing.
        {"hole grid", holeGrid, 2, [hole](int u, int v) { return !hole(u, v); }},
        {"nothing measured from column 40", fromColumn40(0), 3, [](int u, int) { return u < 40; }},
        // Column 37 lies three columns from the step: radius 3 clears it, radius 2 does not.
        {"step", step, 3, [](int u, int) { return u < 37; }},
        {"step", step, 2, [](int u, int) { return u < 40; }},
        {"step among holes",
         [&](Depth& depth) {
             step(depth);
             holeGrid(depth);
         },
         3, [hole](int u, int v) { return u < 37 && !hole(u, v); }},
    };
    for (const Case& c : cases) {
        std::vector<FrameImages> frames = threeFrames();
        frames[1] = frameImages(1, c.edit);
        Recording rec(frames);
        ReconstructionParameters settings;
        settings.edit([&c](ReconstructionParameters& p) {
            p.texturingErosionRadius = c.radius;
            return true;
        });
        Mesh mesh = planeMesh();
        ASSERT_TRUE(
            textureMeshFromFrames(&mesh, rec.store.get(), Eigen::Matrix4d::Identity(), &settings, nullptr));
        int holesHit = 0;
        std::string wrong; // the vertices whose colour says otherwise
        for (double x = -600.0; x <= 600.0; x += 100.0)
            for (double y = -300.0; y <= 300.0; y += 100.0) {
                const int u = static_cast<int>(32.0 + x / 20.0), v = static_cast<int>(24.0 + y / 20.0);
                holesHit += hole(u, v) ? 1 : 0;
                if ((mesh.colors[vertexAt(x, y)].y() > 0.1) != c.green(u, v))
                    wrong += " (" + std::to_string(u) + ", " + std::to_string(v) + ")";
            }
        EXPECT_TRUE(wrong.empty()) << c.name << ", radius " << c.radius << ": the frame's colour "
                                   << "reaches these pixels' vertices or not against the rule:" << wrong;
        EXPECT_GT(holesHit, 0); // some vertices do fall on holes
    }

    // A depth 20 mm off the plane is refused with the default 10 mm bound, accepted with 25 mm;
    // exactly the bound still counts.
    for (double bound : {10.0, 19.9, 20.0, 25.0}) {
        std::vector<FrameImages> frames = threeFrames();
        frames[1] = frameImages(1, [](TypedImage<unsigned short>& depth) {
            std::fill(depth.pixels(), depth.pixels() + Width * Height, static_cast<unsigned short>(10200));
        });
        Recording rec(frames);
        ReconstructionParameters settings;
        settings.edit([bound](ReconstructionParameters& p) {
            p.texturingDepthMatchThreshold = bound;
            return true;
        });
        Mesh mesh = planeMesh();
        ASSERT_TRUE(
            textureMeshFromFrames(&mesh, rec.store.get(), Eigen::Matrix4d::Identity(), &settings, nullptr));
        EXPECT_EQ(mesh.colors[vertexAt(0.0, 0.0)].y() > 0.1, bound >= 20.0) << "bound " << bound;
    }
}

TEST(ColorRefinement, AFrameThatCannotBeReadGivesNothingAndIsNotCountedAsUsed)
{
    Recording rec(threeFrames());
    // A record numbered past the recorded frames.
    rec.store->setFrameInfo(0, 3, record(CameraX[1]));
    ReconstructionParameters settings;
    Mesh mesh = planeMesh();
    QxTest::LogCapture log;
    ASSERT_TRUE(
        textureMeshFromFrames(&mesh, rec.store.get(), Eigen::Matrix4d::Identity(), &settings, nullptr));
    EXPECT_EQ(log.count("Cannot read frame"), 1) << log.all();
    EXPECT_TRUE(log.contains("Used 3 of 4 frames for texturing")) << log.all();
    EXPECT_TRUE(nearColor(mesh.colors[vertexAt(-1000.0, 0.0)], frameColor(0)));
    EXPECT_TRUE(nearColor(mesh.colors[vertexAt(1000.0, 100.0)], frameColor(2)));
}

TEST(ColorRefinement, CancelledOrWithoutFramesLeavesTheColours)
{
    Recording rec(threeFrames());
    ReconstructionParameters settings;
    Mesh mesh = planeMesh();
    const std::vector<Eigen::Vector3d> before = mesh.colors;
    CancelAt cancel(2);
    EXPECT_FALSE(
        textureMeshFromFrames(&mesh, rec.store.get(), Eigen::Matrix4d::Identity(), &settings, &cancel));
    EXPECT_TRUE(mesh.colors == before);
    EXPECT_TRUE(rec.marked(0)); // reached before the cancel
    EXPECT_FALSE(rec.marked(1));

    EXPECT_FALSE(textureMeshFromFrames(&mesh, nullptr, Eigen::Matrix4d::Identity(), &settings, nullptr));
    SequencePlayer closed;
    TrackedSequence empty(&closed);
    EXPECT_FALSE(textureMeshFromFrames(&mesh, &empty, Eigen::Matrix4d::Identity(), &settings, nullptr));
    Mesh noNormals = planeMesh();
    noNormals.normals.clear();
    EXPECT_FALSE(
        textureMeshFromFrames(&noNormals, rec.store.get(), Eigen::Matrix4d::Identity(), &settings, nullptr));
    EXPECT_TRUE(mesh.colors == before);
}

TEST(ColorRefinement, MeshPlacementMapsIntoTheCameraFrame)
{
    // The mesh lies 500 mm nearer in its own coordinates; T moves it back onto the plane.
    Recording rec(threeFrames());
    ReconstructionParameters settings;
    Mesh mesh = planeMesh();
    for (Eigen::Vector3d& v : mesh.vertices)
        v.z() -= 500.0;
    Eigen::Matrix4d T = Eigen::Matrix4d::Identity();
    T(2, 3) = 500.0;
    ASSERT_TRUE(textureMeshFromFrames(&mesh, rec.store.get(), T, &settings, nullptr));
    EXPECT_TRUE(nearColor(mesh.colors[vertexAt(-1000.0, 0.0)], frameColor(0)));
}
