// Keys and right-clicks in the real main window, as a user gives them: the colour views, which must
// not react, leave Escape and menu requests to the views after them in the display's list. Escape
// cancels a drag of the volume gizmo; a right-click on a point of the measuring line opens the depth
// view's menu; the 3-D views open theirs; the colour view opens none.
#include "windowtesting.h"

#include "app/volumesettings.h"
#include "core/mesh.h"
#include "core/reconstructionparameters.h"
#include "gl/glpointbasedannotation.h"
#include "gl/glpointcloudview.h"
#include "mesh/plyfile.h"
#include "views/displaywidgettrellovan.h"
#include "views/fancymeshmanipulator.h"
#include "views/imageview2d.h"
#include "views/interactiveview.h"
#include "views/pointbasedannotationmanipulator.h"

#include "meshshapes.h"
#include "sequencefile.h"

#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

using namespace Quendrix;
using Eigen::Matrix4d;
using Eigen::Vector3d;
namespace Input = QxTest::Input;

namespace {

/// The entries of a depth view's menu: its switch is off, so the image entries alone.
const QStringList kImageEntries = {
    "", "Flip",     "Use Shader", "Color Blending", "Original Size", "",          "Auto Windowing",
    "", "Overlays", "",           "Interpolation",  "Colormapping",  "Move Image"};

class WindowInputTest : public QxTest::WindowTest
{
  protected:
    WindowInputTest() : m_seams(QxTest::allDeviceSeams(engines.factory())) {}

    void SetUp() override { Input::resetButtons(); }

    /// A shown window with a short sequence open: one sensor, whose colour view the display lists
    /// before its depth view.
    MainWindow* sequenceWindow()
    {
        const std::string path = m_folder + "/wall.tvs";
        Eigen::Matrix3d k;
        k << 30, 0, 16, 0, 30, 12, 0, 0, 1;
        EXPECT_TRUE(QxTest::writeSequenceFile(
            path, 3, 32, 24, &k,
            [](int, TypedImage<unsigned short>& depth, TypedImage<unsigned char>& color) {
                std::fill_n(depth.pixels(), depth.elementCount(), static_cast<unsigned short>(10000));
                std::fill_n(color.pixels(), color.elementCount(), static_cast<unsigned char>(120));
            }));
        MainWindow* window = openWindow();
        EXPECT_TRUE(window->openFile(path)) << "the sequence did not open";
        EXPECT_EQ(window->dataModel()->state(), 1);
        DisplayWidgetTrellovan* display = window->form().displayWidget;
        EXPECT_TRUE(display->colorView(0) && display->colorView(0)->isShown());
        EXPECT_LT(display->views().indexOf(display->colorView(0)),
                  display->views().indexOf(display->depthView(0)));
        return window;
    }

    /// Raises the window until its display is the widget under that display pixel: a menu is asked
    /// for through the widget under the cursor, and other test processes share the X server.
    static bool onTop(MainWindow* window, const QPoint& pixel)
    {
        QWidget* display = window->form().displayWidget;
        const QPoint global = display->mapToGlobal(pixel);
        return QxTest::waitUntil([&] {
            window->raise();
            window->activateWindow();
            QApplication::processEvents();
            return QApplication::widgetAt(global) == display;
        });
    }

    /// The entries of the menu that a right-click at that display pixel opens (and the probe
    /// closes); empty when none opens. Repeated a few times while another window may cover it.
    static QStringList menuOfRightClick(MainWindow* window, const QPoint& pixel, bool expectMenu)
    {
        QWidget* display = window->form().displayWidget;
        for (int attempt = 0; attempt < (expectMenu ? 5 : 1); ++attempt) {
            EXPECT_TRUE(onTop(window, pixel)) << "the display never came on top";
            QxTest::MenuProbe probe(QString(), expectMenu ? 1000 : 500);
            Input::click(display, Qt::RightButton, pixel);
            if (probe.wait())
                return probe.entries();
        }
        return {};
    }

    /// Display pixel of a GL position (y up from the bottom row).
    static QPoint pixelOf(MainWindow* window, const QPoint& gl)
    {
        return Input::glPoint(window->form().displayWidget, gl.x(), gl.y());
    }

    std::string m_folder = QxTest::makeTempDir();

  private:
    ScopedOpenClSeams m_seams;
};

} // namespace

TEST_F(WindowInputTest, EscapeCancelsADragOfTheVolumeGizmo)
{
    MainWindow* window = sequenceWindow();
    DisplayWidgetTrellovan* display = window->form().displayWidget;
    VolumeSettings* panel = window->form().widgetVolumeSettings;
    FancyMeshManipulator* gizmo = panel->manipulator();
    ASSERT_NE(gizmo, nullptr);
    QTest::mouseClick(panel->findChild<QPushButton*>(QStringLiteral("pushButtonVolTranslate")),
                      Qt::LeftButton);
    ASSERT_TRUE(gizmo->isEnabled());
    ASSERT_EQ(gizmo->mode, FancyMeshManipulator::ModeTranslate);

    // The point-cloud view knows where the handles are once it has drawn a frame: before the
    // sequence's first frame reaches it, it draws nothing and keeps no projection.
    const QRect cloud = display->pointCloudView()->rect();
    ASSERT_TRUE(QxTest::waitUntil([&] {
        return !QxTest::grabDisplay(window, {cloud.center()}).isNull() &&
               display->pointCloudGlView()->getTransformState().viewport[2] > 1;
    })) << "the window never came on top, or its point-cloud view never drew the sequence's first frame";
    const auto pixelOfWorld = [&](const Vector3d& world) {
        Vector3d w;
        EXPECT_TRUE(display->pointCloudGlView()->getTransformState().project(world, w));
        return pixelOf(window, QPoint(int(std::lround(w.x())), int(std::lround(w.y()))));
    };
    const FancyMeshManipulator::Frame frame = gizmo->frame();
    const QPoint from = pixelOfWorld(frame.center + 0.6 * frame.size * frame.axes[0]);
    const QPoint to = pixelOfWorld(frame.center + (0.6 * frame.size + 300.0) * frame.axes[0]);
    ASSERT_NE(from, to);
    const Matrix4d volume = window->dataModel()->parameters()->volumeTransformation();
    const Matrix4d box = gizmo->target()->getMatrix();

    // A drag along the x handle moves the box; Escape puts it back and ends the drag.
    Input::press(display, Qt::LeftButton, from);
    ASSERT_EQ(gizmo->activeHandle(), 1) << "the press missed the x handle";
    Input::move(display, (from + to) / 2);
    Input::move(display, to);
    ASSERT_NE(gizmo->target()->getMatrix(), box) << "the drag moved nothing";
    Input::keyClick(display, Qt::Key_Escape);
    EXPECT_EQ(gizmo->activeHandle(), 0) << "Escape did not reach the point-cloud view";
    EXPECT_EQ(gizmo->target()->getMatrix(), box);

    // The release after the cancel moves nothing: the volume stays where it was.
    Input::release(display, Qt::LeftButton, to);
    EXPECT_EQ(window->dataModel()->parameters()->volumeTransformation(), volume);
    EXPECT_EQ(gizmo->target()->getMatrix(), box);
}

TEST_F(WindowInputTest, RightClicksOpenTheMenusOfTheViewsThatReact)
{
    MainWindow* window = sequenceWindow();
    DisplayWidgetTrellovan* display = window->form().displayWidget;
    ImageView2D* depthView = display->depthView(0);
    ASSERT_NE(depthView, nullptr);
    EXPECT_FALSE(depthView->isContextMenuEnabled());

    // The measuring line: two left clicks place its ends in the depth view.
    window->onMeasureDistance();
    ASSERT_NE(window->measureLine(), nullptr);
    const QRect depth = depthView->rect();
    ASSERT_FALSE(QxTest::grabDisplay(window, {depth.center()}).isNull()) << "the window never came on top";
    const QPoint lineEnd =
        pixelOf(window, QPoint(depth.center().x() + depth.width() / 4, depth.center().y()));
    Input::click(display, Qt::LeftButton,
                 pixelOf(window, QPoint(depth.center().x() - depth.width() / 4, depth.center().y())));
    Input::click(display, Qt::LeftButton, lineEnd);
    ASSERT_EQ(window->measureLine()->getObject()->getPoints().size(), 2u);

    // The 3-D views are built with their menu switched off, which leaves nothing to show; switched on
    // here, their "Reset" and "Hide" show that the request reached them.
    display->pointCloudView()->setContextMenuEnabled(true);

    struct Case
    {
        const char* name;
        QPoint pixel;
        QStringList entries; ///< empty: no menu opens
    };
    const QRect color = display->colorView(0)->rect();
    const QRect cloud = display->pointCloudView()->rect();
    const QPoint belowLine(depth.center().x(), depth.center().y() - depth.height() / 4);
    const Case cases[] = {
        {"a point of the measuring line: the depth view's image entries", lineEnd, kImageEntries},
        {"the depth view off the line: the volume placement takes it", pixelOf(window, belowLine), {}},
        {"the colour view reacts to nothing", pixelOf(window, color.center()), {}},
        {"the point-cloud view", pixelOf(window, cloud.center()), {"Reset", "Hide"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(menuOfRightClick(window, c.pixel, !c.entries.isEmpty()), c.entries);
    }
    EXPECT_EQ(window->measureLine()->getObject()->getPoints().size(), 2u) << "the clicks moved no point away";
}

TEST_F(WindowInputTest, AfterAMeshIsLoadedTheMeshViewOpensItsMenu)
{
    MainWindow* window = openWindow();
    const std::string path = m_folder + "/box.tmf";
    ASSERT_TRUE(savePLY(QxTest::boxMesh(Vector3d(-100, -100, 900), Vector3d(100, 100, 1100)), path, true));
    fileDialogs.answer = QString::fromStdString(path);
    window->form().actionOpenMesh->trigger();
    ASSERT_EQ(window->dataModel()->state(), 3);
    DisplayWidgetTrellovan* display = window->form().displayWidget;
    InteractiveView* meshView = display->meshView();
    ASSERT_TRUE(meshView->isShown());

    meshView->setContextMenuEnabled(true);
    EXPECT_EQ(menuOfRightClick(window, pixelOf(window, meshView->rect().center()), true),
              (QStringList{"Reset", "Hide"}));
}
