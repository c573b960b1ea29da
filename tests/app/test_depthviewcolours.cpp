// The depth view of the real display with the uniforms the live-view update computes: a flat
// plane 1000 mm away (10000 in the depth image, tenths of a millimetre) read back in the jet
// colour of its place in the volume's depth range, grey when the volume does not hold it, and in
// the colours for no depth and beyond the cut-off.
#include "../views/viewtesting.h"

#include "app/liveview.h"

#include "views/displaywidgettrellovan.h"
#include "views/imageview2d.h"

#include "gl/glprogram.h"
#include "gl/glslice.h"
#include "gl/sharedimage.h"

#include "core/datamodel.h"
#include "core/reconstructionparameters.h"
#include "core/typedimage.h"

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

using namespace Quendrix;

namespace {

constexpr int kWidth = 64;
constexpr int kHeight = 48;

bool near(const QColor& a, const QColor& b, int tolerance)
{
    return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance &&
           std::abs(a.blue() - b.blue()) <= tolerance;
}

std::string text(const QColor& c)
{
    return "(" + std::to_string(c.red()) + ", " + std::to_string(c.green()) + ", " +
           std::to_string(c.blue()) + ")";
}

class DepthViewColours : public QxTest::DisplayTest
{
  protected:
    void TearDown() override
    {
        if (display())
            display()->makeCurrent();
        image.reset();
        DisplayTest::TearDown();
    }

    /// One sensor whose intrinsics see ±53 mm across at 1 m, a display showing its depth view, and
    /// a depth frame of value everywhere.
    DisplayWidgetTrellovan* build(unsigned short value)
    {
        ReconstructionParameters* p = model.parameters();
        p->setNumberOfSensors(1);
        Eigen::Matrix3d K;
        K << 600.0, 0.0, 31.5, 0.0, 600.0, 23.5, 0.0, 0.0, 1.0;
        p->setDepthIntrinsics(0, K);
        p->setDepthWidth(0, kWidth);
        p->setDepthHeight(0, kHeight);
        auto* display = createDisplay<DisplayWidgetTrellovan>(400, 200);
        display->setSensorCount(1);
        EXPECT_TRUE(display->initViews(&model));
        display->setLayoutMode(1);

        auto* depth = new TypedImage<unsigned short>(TypeCode::UnsignedShort, kWidth, kHeight, 1, 1);
        std::fill(depth->pixels(), depth->pixels() + kWidth * kHeight, value);
        image = std::make_unique<SharedImage>(depth, true);
        display->depthView(0)->slice()->setImage(image.get(), true);
        return display;
    }

    DataModel model;
    std::unique_ptr<SharedImage> image;
};

} // namespace

TEST_F(DepthViewColours, APlaneShowsItsPlaceInTheVolumeRange)
{
    struct Case
    {
        const char* name;
        unsigned short depth; ///< tenths of a millimetre
        double volumeZ;       ///< mm
        double volumeSize;    ///< mm, a cube
        LiveViewState state;
        QColor expected;
    };
    LiveViewState idle;
    LiveViewState lost;
    lost.reconstructing = true;
    lost.tracked = false;
    LiveViewState cutAt900;
    cutAt900.depthCutOffEnabled = true;
    cutAt900.depthCutOffMm = 900;
    LiveViewState cutAt1100 = cutAt900;
    cutAt1100.depthCutOffMm = 1100;

    const QColor middle(128, 255, 128);  // jet(0.5)
    const QColor nearEnd(0, 0, 255);     // jet(0.125)
    const QColor outside(204, 204, 204); // grey of a point the volume does not hold
    const std::vector<Case> cases = {
        {"a 400 mm volume around it", 10000, 1000.0, 400.0, idle, middle},
        {"a 1 m volume around it", 10000, 1000.0, 1000.0, idle, middle},
        {"near the front of the range", 10000, 1150.0, 400.0, idle, nearEnd},
        {"the volume moved 500 mm away", 10000, 1500.0, 400.0, idle, outside},
        {"the volume moved away, tracking lost", 10000, 1500.0, 400.0, lost, QColor(0, 0, 128)},
        {"beyond the cut-off", 10000, 1000.0, 400.0, cutAt900, QColor(0, 0, 64)},
        {"before the cut-off", 10000, 1000.0, 400.0, cutAt1100, middle},
        {"no depth", 0, 1000.0, 400.0, idle, QColor(0, 0, 0)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DisplayWidgetTrellovan* display = build(c.depth);
        ReconstructionParameters* p = model.parameters();
        p->setVolumeSize(c.volumeSize, c.volumeSize, c.volumeSize);
        Eigen::Matrix4d pose = Eigen::Matrix4d::Identity();
        pose(2, 3) = c.volumeZ;
        p->setVolumeTransformation(pose);

        display->makeCurrent();
        applyDepthMapUniforms(*display->depthMapProgram(0), liveViewUniforms(*p, 0, c.state));
        const QImage frame = grab();
        const QRect view = display->depthView(0)->rect();
        for (const QPoint& at :
             {view.center(), view.center() + QPoint(-10, 8), view.center() + QPoint(12, -6)}) {
            const QColor seen = glPixel(frame, at.x(), at.y());
            EXPECT_TRUE(near(seen, c.expected, 2)) << text(seen) << " instead of " << text(c.expected);
        }
    }
}
