// The panel's tools on the real display, each run through its widget's button: smooth and
// decimate with their colour transfer, clean by component areas, colour baking against the
// preview read back from the frame, align, crop, the socket with its gizmo, and the export box.
#include "paneltesting.h"

#include "findchild.h"
#include "meshshapes.h"
#include "testing.h"

#include "postprocessing/meshhistory.h"

#include "gl/glboundingbox.h"
#include "gl/gltrimesh.h"
#include "mesh/components.h"
#include "mesh/exportmesh.h"
#include "mesh/meshconversion.h"

#include <QDir>
#include <QDoubleSpinBox>
#include <QFileInfo>
#include <QLabel>
#include <QSlider>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QToolButton>

#include <Eigen/Geometry>
#include <Eigen/LU>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

using namespace Quendrix;
namespace Input = QxTest::Input;
using Eigen::Matrix4d;
using Eigen::Vector3d;

namespace {

/// Flat rectangles of w × h mm side by side in the plane z = 0, two triangles each, facing the
/// camera of the fixture.
Mesh rectangles(const std::vector<std::pair<int, int>>& sizes)
{
    // Each rectangle brings its own four vertices and starts 5 mm after the one before, so nothing
    // is shared and every rectangle is a component of its own. Widths 2 and 5 give x from 0 to 2
    // and from 7 to 12.
    Mesh m;
    int x = 0;
    for (const auto& [w, h] : sizes) {
        const int first = int(m.vertices.size());
        m.vertices.emplace_back(x, 0, 0);
        m.vertices.emplace_back(x + w, 0, 0);
        m.vertices.emplace_back(x + w, h, 0);
        m.vertices.emplace_back(x, h, 0);
        // Corner, top left, opposite corner: this winding turns the normals towards negative z.
        m.faces.emplace_back(first, first + 3, first + 2);
        m.faces.emplace_back(first, first + 2, first + 1);
        x += w + 5;
    }
    // The mesh stores its bounding box, so it is brought up to date once the vertices are in
    // place.
    m.updateBoundingBox();
    return m;
}

/// A square of side mm about the origin facing the camera, in one colour.
Mesh coloredSquare(double side, const Vector3d& color)
{
    const double h = side / 2;
    Mesh m;
    m.vertices = {Vector3d(-h, -h, 0), Vector3d(h, -h, 0), Vector3d(h, h, 0), Vector3d(-h, h, 0)};
    m.faces = {Eigen::Vector3i(0, 3, 2), Eigen::Vector3i(0, 2, 1)};
    m.colors.assign(4, color);
    // There is one colour per vertex, so the corners of the faces index the colours just as they
    // index the vertices.
    m.colorIndices = m.faces;
    m.updateBoundingBox();
    return m;
}

/// A closed sphere whose colours follow the position.
Mesh positionColoredSphere(int subdivisions)
{
    Mesh m = QxTest::icosphere(Vector3d::Zero(), 100.0, subdivisions);
    // With radius 100 a coordinate from -100 to 100 maps to a channel from 0 to 1. A test can
    // therefore compute the right colour of any point near the sphere from its position alone.
    for (const Vector3d& p : m.vertices)
        m.colors.push_back((p / 200.0).array() + 0.5);
    m.colorIndices = m.faces;
    return m;
}

/// The positive distinct component areas of a mesh, ascending (mm²).
std::vector<float> componentAreasOf(const Mesh& mesh)
{
    // The converted mesh is owned here and freed on return. If the conversion gives null, the list
    // of areas stays empty.
    std::unique_ptr<TriMesh> tri(meshToTriMesh(&mesh));
    std::vector<float> areas;
    if (tri)
        computeComponentSizes(tri.get(), areas);
    // Drops zero areas, so that callers can compare with a list of the real component sizes.
    areas.erase(std::remove(areas.begin(), areas.end(), 0.0f), areas.end());
    return areas;
}

Matrix4d turnAbout(const Vector3d& center, const Vector3d& axis, double angle)
{
    // Read from right to left: the centre goes to the origin, the turn happens there, and the
    // centre goes back. The axis is normalized because AngleAxis expects a unit vector.
    Eigen::Affine3d t = Eigen::Translation3d(center) * Eigen::AngleAxisd(angle, axis.normalized()) *
                        Eigen::Translation3d(-center);
    return t.matrix();
}

// Adds to the panel fixture what these tests share: finding a tool's controls by name, reading
// pixels of the frame at world positions, placing the camera and reading the export size.
class Tools : public QxTest::PanelTest
{
  protected:
    // Looks the control up in the panel by its name on each call; the type defaults to QWidget.
    template <class T = QWidget> T* control(const char* name) { return QxTest::child<T>(panel, name); }
    QColor centrePixel()
    {
        const QImage image = frame();
        const QPoint p = widgetPointOf(Vector3d::Zero());
        return image.pixelColor(p);
    }
    QColor pixelAt(const Vector3d& world)
    {
        const QImage image = frame();
        return image.pixelColor(widgetPointOf(world));
    }
    /// The camera dist mm from the origin, raised by angle (radians) above the view of lookFrom.
    void lookFromAbove(double distance, double angle)
    {
        // The rotation is filled in first because the translation is computed from it: the offset
        // along z turns with the axes, which keeps its length. For 800 and 0.6 the translation is
        // about (0, 452, 660).
        Matrix4d camera = Matrix4d::Identity();
        camera.topLeftCorner<3, 3>() = Eigen::AngleAxisd(-angle, Vector3d::UnitX()).toRotationMatrix();
        camera.block<3, 1>(0, 3) = camera.topLeftCorner<3, 3>() * Vector3d(0, 0, distance);
        display->meshGlView()->setMatrix(camera);
    }
    // Width, height and depth as x, y and z, in centimetres, so the result lines up with a mesh's
    // extent in millimetres: an extent of 200 reads as 20.
    Vector3d exportBoxes()
    {
        return Vector3d(form().doubleSpinBoxExportWidth->value(), form().doubleSpinBoxExportHeight->value(),
                        form().doubleSpinBoxExportDepth->value());
    }
};

// Tells the mesh from the empty view by colour alone. A neutral grey between 50 and 100 on the
// mesh would count as background too, so the check suits meshes drawn in another colour.
bool isBackground(const QColor& c)
{
    // The mesh view's grey gradient.
    return c.red() == c.green() && c.green() == c.blue() && c.red() >= 50 && c.red() <= 100;
}

} // namespace

TEST_F(Tools, SmoothAndDecimateKeepTheColoursOfWhereTheVerticesAre)
{
    // Both tools go through the same steps, so they differ here only by their button and the name
    // of their apply button.
    struct Case
    {
        const char* tool;
        QToolButton* button;
        const char* apply;
    };
    for (const Case& c : {Case{"smooth", form().toolButtonMeshSmooth, "pushButtonSmooth"},
                          Case{"decimate", form().toolButtonMeshDecimate, "pushButtonDecimate"}}) {
        SCOPED_TRACE(c.tool);
        Mesh* input = useMesh(positionColoredSphere(4));
        // A copy, so that the comparison below would also notice a tool that moved the vertices of
        // the input in place.
        const std::vector<Vector3d> inputVertices = input->vertices;
        click(c.button);
        control<QSpinBox>("spinBoxIterations")->setValue(5); // the decimation does not read it
        click(control<QPushButton>(c.apply));
        Mesh* result = current();
        // The tool has to produce a new mesh object. The input itself, the same pointer, becomes
        // the undo state.
        ASSERT_NE(result, input);
        EXPECT_EQ(panel->history().undoState(0), input);
        if (std::string(c.tool) == "decimate")
            EXPECT_LT(result->faces.size(), input->faces.size());
        else
            EXPECT_NE(result->vertices, inputVertices);
        // Fatal on a mismatch, because the loop below indexes the colours by vertex.
        ASSERT_EQ(result->colors.size(), result->vertices.size());
        EXPECT_EQ(result->colorIndices, result->faces);
        // The vertices have moved or been merged, so each one must carry the colour belonging to
        // its new position. The limit of 0.06 corresponds to 12 mm along one axis, since 200 mm
        // span the full channel.
        double worst = 0;
        for (size_t i = 0; i < result->vertices.size(); ++i) {
            const Vector3d expected = (result->vertices[i] / 200.0).array() + 0.5;
            worst = std::max(worst, (result->colors[i] - expected).cwiseAbs().maxCoeff());
        }
        EXPECT_LT(worst, 0.06);
        EXPECT_EQ(modelGl()->getMesh(), result);
        // Closes the tool again, as its button toggles and the next round starts by opening one.
        click(c.button);
    }
}

TEST_F(Tools, CleanKeepsTheComponentsBetweenTheChosenAreas)
{
    // Four components but three distinct areas: 2 × 5 and 5 × 2 fall together, so the list has one
    // entry for 10.
    useMesh(rectangles({{2, 5}, {5, 2}, {5, 10}, {10, 20}})); // 10, 10, 50 and 200 mm²
    click(form().toolButtonMeshClean);
    EXPECT_EQ(panel->componentAreas(), (std::vector<float>{10, 50, 200}));
    // The sliders hold indices into the list of areas, not areas. Three entries give the range 0
    // to 2, and opening the tool puts the sliders at both ends.
    auto* sliderMin = control<QSlider>("sliderMin");
    auto* sliderMax = control<QSlider>("sliderMax");
    EXPECT_EQ(sliderMin->maximum(), 2);
    EXPECT_EQ(sliderMax->maximum(), 2);
    EXPECT_EQ(sliderMin->value(), 0);
    EXPECT_EQ(sliderMax->value(), 2);
    EXPECT_EQ(control<QLabel>("labelMinArea")->text(), QString::fromUtf8("10.0 mm²"));
    EXPECT_EQ(control<QLabel>("labelMaxArea")->text(), QString::fromUtf8("2.00 cm²"));
    // The limits are fractions of the largest area: 10 / 200 is 0.05 and 200 / 200 is 1.
    EXPECT_FLOAT_EQ(panel->minConnected(), 0.05f);
    EXPECT_FLOAT_EQ(panel->maxConnected(), 1.0f);

    struct Case
    {
        // The lower limit is exclusive and the upper one inclusive. With the sliders at 0 and 2
        // the limits are 10 and 200: both components of 10 go, 50 and 200 stay. With the lower
        // slider at 1 the limit is 50, and just the 200 is left.
        int min, max;
        std::vector<float> kept;
    };
    for (const Case& c : {Case{0, 2, {50, 200}}, Case{1, 2, {200}}}) {
        SCOPED_TRACE(std::to_string(c.min) + ", " + std::to_string(c.max));
        // Whatever state the previous step left the tool in, it is closed here, so that the next
        // click opens it and sets the sliders up for the current mesh.
        if (form().toolButtonMeshClean->isChecked())
            click(form().toolButtonMeshClean);
        click(form().toolButtonMeshClean);
        sliderMin->setValue(c.min);
        sliderMax->setValue(c.max);
        EXPECT_FLOAT_EQ(panel->minConnected(), panel->componentAreas()[size_t(c.min)] / 200.0f);
        click(control<QPushButton>("pushButtonClean"));
        // Measured on the mesh itself, independently of the list the panel keeps, which is checked
        // separately next.
        EXPECT_EQ(componentAreasOf(*current()), c.kept);
        // Measured again: the remaining areas, sliders at both ends.
        EXPECT_EQ(panel->componentAreas(), c.kept);
        // The sliders' range shrinks with the list: two remaining areas end at index 1, a single
        // one at index 0.
        EXPECT_EQ(sliderMax->maximum(), int(c.kept.size()) - 1);
        EXPECT_EQ(sliderMax->value(), int(c.kept.size()) - 1);
        EXPECT_FLOAT_EQ(panel->maxConnected(), 1.0f);
        EXPECT_TRUE(form().toolButtonMeshClean->isChecked());
        // Brings the four rectangles back for the next case.
        click(form().pushButtonMeshUndo);
        EXPECT_EQ(componentAreasOf(*current()), (std::vector<float>{10, 50, 200}));
    }
}

TEST_F(Tools, CleaningTheOnlyComponentLeavesAnEmptyMeshThatUndoBringsBack)
{
    useMesh(QxTest::boxMesh(Vector3d(-100, -100, -100), Vector3d(100, 100, 100)));
    // Makes sure the cube covers the centre of the view at first; without this the background
    // check after cleaning would prove nothing.
    EXPECT_FALSE(isBackground(centrePixel()));
    click(form().toolButtonMeshClean);
    // With one component both sliders sit at index 0 and both limits are 1. As the lower limit is
    // exclusive, the component falls out although it is the largest.
    EXPECT_EQ(panel->componentAreas().size(), 1u);
    EXPECT_EQ(control<QSlider>("sliderMin")->value(), 0);
    EXPECT_EQ(control<QSlider>("sliderMax")->value(), 0);
    EXPECT_FLOAT_EQ(panel->minConnected(), 1.0f);
    EXPECT_FLOAT_EQ(panel->maxConnected(), 1.0f);
    click(control<QPushButton>("pushButtonClean"));
    EXPECT_TRUE(current()->faces.empty());
    EXPECT_TRUE(form().pushButtonMeshUndo->isEnabled());
    // Closes the tool before the frame is read, so the pixel shows the plain view of the empty
    // mesh.
    click(form().toolButtonMeshClean);
    // Nothing of the cube stays on the screen.
    EXPECT_TRUE(isBackground(centrePixel()));
    click(form().pushButtonMeshUndo);
    // A box has six sides of two triangles each.
    EXPECT_EQ(current()->faces.size(), 12u);
    EXPECT_FALSE(isBackground(centrePixel()));
}

TEST_F(Tools, ColourBakingMatchesItsPreview)
{
    const Vector3d color(0.5, 0.95, 0.2);
    struct Case
    {
        // Slider units are hundredths: brightness is added, contrast is a factor about 0.5 and
        // gamma an exponent. The neutral setting is therefore 0, 100, 100.
        int brightness, contrast, gamma;
        Vector3d baked;
    };
    // The last case fixes the order of contrast and brightness. Contrast 0.5 turns 0.95 into
    // 0.725, then brightness takes off 0.2 and leaves 0.525; the other way round the result would
    // be 0.625.
    const Case cases[] = {
        {10, 100, 100, Vector3d(0.6, 1.0, 0.3)},     // brightness clips at 1
        {0, 100, 200, Vector3d(0.25, 0.9025, 0.04)}, // gamma 2: 0.5 becomes 0.25
        {0, 200, 100, Vector3d(0.5, 1.0, 0.0)},      // contrast about 0.5, clamped at both ends
        {-20, 50, 100, Vector3d(0.3, 0.525, 0.15)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.brightness) + " " + std::to_string(c.contrast) + " " +
                     std::to_string(c.gamma));
        // The square is 300 mm wide about the origin, so the centre pixel lies well inside it and
        // shows one flat colour.
        Mesh* before = useMesh(coloredSquare(300, color));
        click(form().toolButtonMeshColor);
        control<QSlider>("brightnessSlider")->setValue(c.brightness);
        control<QSlider>("contrastSlider")->setValue(c.contrast);
        control<QSlider>("gammaSlider")->setValue(c.gamma);
        // Read before applying, because the click replaces the mesh and puts the sliders back to
        // neutral.
        const QColor preview = centrePixel();

        click(control<QPushButton>("pushButtonApply"));
        ASSERT_NE(current(), before);
        EXPECT_EQ(panel->history().undoState(0), before);
        // The baked colours are floating point and compared closely. The frame has 8 bits per
        // channel, so the preview may be off by one step of 1/255.
        for (const Vector3d& baked : current()->colors)
            EXPECT_LT((baked - c.baked).cwiseAbs().maxCoeff(), 1e-6);
        const Vector3d previewed(preview.redF(), preview.greenF(), preview.blueF());
        EXPECT_LE((previewed - c.baked).cwiseAbs().maxCoeff(), 1.0 / 255 + 1e-9)
            << preview.red() << " " << preview.green() << " " << preview.blue();

        // The sliders are back at neutral and the preview, still on, shows the baked colours.
        EXPECT_EQ(control<QSlider>("brightnessSlider")->value(), 0);
        EXPECT_EQ(control<QSlider>("contrastSlider")->value(), 100);
        EXPECT_EQ(control<QSlider>("gammaSlider")->value(), 100);
        // In the panel's own units neutral is an offset of 0, a factor of 1 and an exponent of 1.
        EXPECT_EQ(std::make_tuple(panel->brightness(), panel->contrast(), panel->gamma()),
                  std::make_tuple(0.0f, 1.0f, 1.0f));
        EXPECT_EQ(modelGl()->getMaterialModeFront(), 3);
        EXPECT_EQ(modelGl()->getProgram(), panel->colorProgram());
        // Guards against applying the correction twice. If gamma stayed at 2 after baking, the
        // 0.25 in the mesh would appear as 0.0625.
        const QColor after = centrePixel();
        EXPECT_LE((Vector3d(after.redF(), after.greenF(), after.blueF()) - c.baked).cwiseAbs().maxCoeff(),
                  1.0 / 255 + 1e-9);
        click(form().toolButtonMeshColor);
    }
}

TEST_F(Tools, TheColourPreviewFollowsEachSliderWithoutAnotherRepaint)
{
    const Vector3d color(0.5, 0.95, 0.2);
    struct Case
    {
        const char* slider;
        int value;
        Vector3d shown;
    };
    const Case cases[] = {
        {"brightnessSlider", 10, Vector3d(0.6, 1.0, 0.3)},
        {"contrastSlider", 200, Vector3d(0.5, 1.0, 0.0)},
        {"gammaSlider", 200, Vector3d(0.25, 0.9025, 0.04)},
    };
    useMesh(coloredSquare(300, color));
    click(form().toolButtonMeshColor);
    ASSERT_TRUE(form().toolButtonMeshColor->isChecked());
    // What the display painted last, without asking it to paint.
    const auto painted = [this] {
        // Runs events that are already queued, such as a repaint requested by the slider, and then
        // reads the frame buffer as it is. If a slider requests no repaint, the old colour stays
        // and the wait below fails.
        QCoreApplication::processEvents();
        const QColor c = display->grabFrameBuffer().pixelColor(widgetPointOf(Vector3d::Zero()));
        return Vector3d(c.redF(), c.greenF(), c.blueF());
    };
    // One 8-bit step of tolerance per channel, with a little room for floating point.
    const auto near = [](const Vector3d& a, const Vector3d& b) {
        return (a - b).cwiseAbs().maxCoeff() <= 1.0 / 255 + 1e-9;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.slider);
        // All three go back to neutral, so each case shows the effect of one slider alone.
        control<QSlider>("brightnessSlider")->setValue(0);
        control<QSlider>("contrastSlider")->setValue(100);
        control<QSlider>("gammaSlider")->setValue(100);
        // The neutral colour must be on the screen before the slider moves. A match afterwards can
        // then come only from the new value and not from a picture left by the previous case.
        const QColor neutral = centrePixel();
        ASSERT_TRUE(near(Vector3d(neutral.redF(), neutral.greenF(), neutral.blueF()), color));
        control<QSlider>(c.slider)->setValue(c.value);
        EXPECT_TRUE(QxTest::waitUntil([&] { return near(painted(), c.shown); }))
            << "the view still shows " << painted().transpose() << " instead of " << c.shown.transpose();
    }
}

TEST_F(Tools, AlignAppliesTheTurnsAndKeepsTheScanPlacement)
{
    // Three different side lengths, so that a turn about a wrong axis cannot go unnoticed.
    Mesh start = QxTest::boxMesh(Vector3d(-100, -50, -25), Vector3d(100, 50, 25));
    // The scan's placement is a turn together with an offset, since an identity matrix would hide
    // a missing or misplaced factor.
    Matrix4d m = Matrix4d::Identity();
    m.topLeftCorner<3, 3>() = Eigen::AngleAxisd(0.3, Vector3d::UnitZ()).toRotationMatrix();
    m.block<3, 1>(0, 3) = Vector3d(10, 20, 1000);
    start.matrix = m;
    useMesh(start);
    click(form().toolButtonMeshAlign);
    EXPECT_TRUE(panel->meshObject()->getManipulator()->isEnabled());

    const Matrix4d g1 = turnAbout(Vector3d::Zero(), Vector3d::UnitY(), 0.5);
    // This turn is about a point off the origin, so the matrix has a translation as well, which
    // must reach the vertices too.
    const Matrix4d g2 = turnAbout(Vector3d(5, 0, 0), Vector3d(1, 1, 0), -0.4);
    Matrix4d expectedMatrix = m;
    Matrix4d turned = Matrix4d::Identity();
    for (const Matrix4d& g : {g1, g2}) {
        // What the gizmo's ring writes.
        modelGl()->setMatrix(g);
        click(panel->alignButton());
        // The vertices become g · v, so the placement takes the inverse on its right: (m · g⁻¹) ·
        // (g · v) = m · v. Each vertex still lands where the scan had it.
        expectedMatrix = expectedMatrix * g.inverse();
        // Multiplied from the left, as the second turn acts on vertices that the first has already
        // moved: g2 · g1.
        turned = g * turned;
        EXPECT_TRUE(current()->matrix.isApprox(expectedMatrix, 1e-12));
        // Once baked into the vertices, the turn must leave the display matrix, or it would be
        // shown twice.
        EXPECT_TRUE(modelGl()->getMatrix().isIdentity());
        for (size_t i = 0; i < start.vertices.size(); ++i)
            EXPECT_LT((current()->vertices[i] - (turned * start.vertices[i].homogeneous()).head<3>()).norm(),
                      1e-9);
    }
    EXPECT_EQ(panel->history().undoCount(), 2u);

    // Turned but not applied: closing the tool drops the turn.
    Mesh* aligned = current();
    // The current mesh stays the same object here, so comparing pointers is not enough. The copy
    // shows that its vertices were left alone as well.
    const std::vector<Vector3d> vertices = aligned->vertices;
    modelGl()->setMatrix(turnAbout(Vector3d::Zero(), Vector3d::UnitX(), 1.0));
    click(form().toolButtonMeshAlign);
    EXPECT_FALSE(panel->meshObject()->getManipulator()->isEnabled());
    EXPECT_TRUE(modelGl()->getMatrix().isIdentity());
    EXPECT_EQ(current(), aligned);
    EXPECT_EQ(current()->vertices, vertices);
    EXPECT_EQ(panel->history().undoCount(), 2u);
}

TEST_F(Tools, CropKeepsWhatTheMovedBoxCoversAndPreviewsTheRest)
{
    const Vector3d color(0.5, 0.95, 0.2);
    useMesh(coloredSquare(300, color));
    click(form().toolButtonMeshCrop);
    ASSERT_NE(panel->cropBox(), nullptr);
    GlBoundingBox* box = panel->cropBox()->getObject();
    // The box starts out fitted to the mesh, and its depth is 0 because the square is flat.
    EXPECT_TRUE(box->getExtent().isApprox(Vector3d(300, 300, 0)));
    EXPECT_EQ(modelGl()->getProgram(), panel->cropProgram());

    // Moved half its width to the right: the left half lies outside and is previewed so.
    Matrix4d moved = Matrix4d::Identity();
    // The square runs from -150 to 150 and the moved box from 0 to 300, so they share x from 0 to
    // 150.
    moved(0, 3) = 150;
    box->setMatrix(moved);
    const QColor inside = pixelAt(Vector3d(75, 0, 0));
    const QColor outside = pixelAt(Vector3d(-75, 0, 0));
    // The colour (0.5, 0.95, 0.2) in 8 bits is about (128, 242, 51). Inside the box it has to
    // appear unchanged, while outside the green must differ clearly.
    EXPECT_LE(std::abs(inside.red() - 128) + std::abs(inside.green() - 242) + std::abs(inside.blue() - 51),
              6);
    EXPECT_GT(std::abs(inside.green() - outside.green()), 60);

    // The crop mode buttons switch the box's gizmo.
    click(control<QPushButton>("rotateButton"));
    EXPECT_EQ(panel->cropBox()->getManipulator()->mode, FancyMeshManipulator::ModeRotate);
    click(control<QPushButton>("translateButton"));
    EXPECT_EQ(panel->cropBox()->getManipulator()->mode, FancyMeshManipulator::ModeTranslate);

    Mesh* before = current();
    click(control<QPushButton>("pushButtonCrop"));
    ASSERT_NE(current(), before);
    ASSERT_FALSE(current()->faces.empty());
    // Both triangles of the square cross x = 0, so an edge at exactly 0 means they were cut there;
    // keeping or dropping whole triangles could not give it.
    EXPECT_NEAR(current()->bboxMin.x(), 0.0, 1e-9);
    EXPECT_NEAR(current()->bboxMin.x() + current()->bboxExtent.x(), 150.0, 1e-9);
    EXPECT_NEAR(current()->bboxExtent.y(), 300.0, 1e-9);
    // The tool stays open with its box.
    EXPECT_EQ(panel->cropBox()->getObject(), box);
    // The export size follows the crop: 150 mm are 15 cm.
    EXPECT_EQ(form().doubleSpinBoxExportWidth->value(), 15.0);

    // Undo brings the whole square back and closes the tool.
    click(form().pushButtonMeshUndo);
    EXPECT_EQ(current(), before);
    EXPECT_EQ(panel->cropBox(), nullptr);
}

TEST_F(Tools, SocketStandsUnderTheModelAndItsGizmoRefreshesTheExportSize)
{
    useMesh(QxTest::boxMesh(Vector3d(-100, -200, -50), Vector3d(100, 200, 50)));
    EXPECT_EQ(exportBoxes(), Vector3d(20, 40, 10));
    click(form().toolButtonMeshAddSocket);
    auto* diameter = control<QDoubleSpinBox>("doubleSpinBoxDiameter");
    auto* height = control<QDoubleSpinBox>("doubleSpinBoxHeight");
    // Sizes in centimetres: the stand is 24 across under a model 20 wide, and 1 high.
    EXPECT_DOUBLE_EQ(diameter->value(), 24.0);
    EXPECT_DOUBLE_EQ(height->value(), 1.0);
    EXPECT_TRUE(panel->ui->socketWidget->parametersInitialized);
    const Mesh* socket = panel->socketMesh();
    ASSERT_NE(socket, nullptr);
    // Down is positive y here. The model ends at 200 and the stand runs from 197 to 207, so the
    // two overlap by 3 mm and the centre lies at 202.
    EXPECT_NEAR(socket->bboxMin.y(), 197.0, 1e-9);
    EXPECT_NEAR(socket->bboxMin.y() + socket->bboxExtent.y(), 207.0, 1e-9);
    EXPECT_TRUE(socket->center().isApprox(Vector3d(0, 202, 0), 1e-12));
    EXPECT_NEAR(socket->bboxExtent.x(), 240.0, 1e-9);
    EXPECT_NEAR(socket->bboxExtent.z(), 240.0, 1e-9);
    EXPECT_TRUE(socket->colors.empty()); // the model has no colours
    // This display object is kept through removal and adding again, so the pointer serves for the
    // rest of the test.
    GlMesh* socketGl = panel->socketObject()->getObject();
    EXPECT_EQ(socketGl->getMesh(), socket);
    EXPECT_TRUE(socketGl->isVisible());
    EXPECT_TRUE(panel->socketObject()->getManipulator()->isEnabled());
    // The export size covers model and stand together: -200 to 207 gives 40.7 in height, and the
    // diameter of 24 exceeds the model in width and depth.
    EXPECT_TRUE(exportBoxes().isApprox(Vector3d(24.0, 40.7, 24.0)));

    // A new height rebuilds it in place.
    height->setValue(2.0);
    EXPECT_NEAR(panel->socketMesh()->bboxExtent.y(), 20.0, 1e-9);
    // Back to the first height, as the 40.7 expected at the end depends on it.
    height->setValue(1.0);

    // The socket outlives its tool; removed, it is not added again by reopening the tool.
    click(form().toolButtonMeshAddSocket);
    EXPECT_FALSE(panel->socketObject()->getManipulator()->isEnabled());
    EXPECT_NE(panel->socketMesh(), nullptr);
    click(form().toolButtonMeshAddSocket);
    click(control<QPushButton>("pushButtonRemove"));
    EXPECT_EQ(panel->socketMesh(), nullptr);
    EXPECT_FALSE(socketGl->isVisible());
    EXPECT_EQ(exportBoxes(), Vector3d(20, 40, 10));
    // The first click closes the tool and the second opens it again; the stand must stay removed
    // until Add is pressed.
    click(form().toolButtonMeshAddSocket);
    click(form().toolButtonMeshAddSocket);
    EXPECT_EQ(panel->socketMesh(), nullptr);
    EXPECT_TRUE(panel->socketObject()->getManipulator()->isEnabled());
    click(control<QPushButton>("pushButtonAdd"));
    ASSERT_NE(panel->socketMesh(), nullptr);

    // An edited size, then the socket dragged along x with its gizmo: the boxes follow.
    form().doubleSpinBoxExportWidth->setValue(30);
    EXPECT_TRUE(panel->exportSizeEdited());
    frame();
    // The drag starts 0.6 · 48 = 28.8 mm from the stand's centre along x, which is where the gizmo
    // is grabbed.
    const double s = 240.0 / 5;
    const Vector3d center = panel->socketMesh()->center();
    const QPoint from = widgetPointOf(center + Vector3d(0.6 * s, 0, 0));
    Input::drag(display, Qt::LeftButton, from, from + QPoint(40, 0));
    const double moved = socketGl->getMatrix()(0, 3);
    // More than a precondition of movement: the stand's left side is at -120 + moved, so beyond 20
    // mm the model's side at -100 is the outermost, as the width below assumes.
    ASSERT_GT(moved, 20.0);
    EXPECT_FALSE(panel->exportSizeEdited());
    // The joint box now runs from the model's left side to the socket's right side.
    EXPECT_NEAR(form().doubleSpinBoxExportWidth->value(), (100.0 + 120.0 + moved) / 10, 0.051);
    // A move along x leaves the height of the joint box alone.
    EXPECT_NEAR(form().doubleSpinBoxExportHeight->value(), 40.7, 1e-9);
}

TEST_F(Tools, SocketTakesItsColourOnlyOnAColouredModel)
{
    useMesh(positionColoredSphere(2));
    click(form().toolButtonMeshAddSocket);
    ASSERT_NE(panel->socketMesh(), nullptr);
    // One colour per vertex; the size is checked first because the loop would pass on an empty
    // list.
    ASSERT_EQ(panel->socketMesh()->colors.size(), panel->socketMesh()->vertices.size());
    for (const Vector3d& c : panel->socketMesh()->colors)
        EXPECT_EQ(c, Vector3d(0.8, 0.8, 0.8));
}

TEST_F(Tools, SocketIsDrawnAsItStaysFromTheMomentItIsBuilt)
{
    // Whichever control builds the stand while its tool is open, it shows unshaded in the chosen
    // mode at once: the picture while the tool is open is the one that stays after it closes.
    struct Model
    {
        const char* name;
        Mesh mesh;
        QPushButton* renderButton;
        QColor expected; // the stand's colour, unshaded
    };
    const Model models[] = {
        {"coloured model in colour mode", positionColoredSphere(2), form().pushButtonMeshTextured,
         QColor(204, 204, 204)}, // the widget's grey 0.8
        {"plain model in surface mode", QxTest::boxMesh(Vector3d(-100, -100, -100), Vector3d(100, 100, 100)),
         form().pushButtonMeshSurface, QColor(255, 255, 0)}, // the preset front material's yellow
    };
    // The largest difference of any channel, in steps of 8 bits.
    const auto differs = [](const QColor& a, const QColor& b) {
        return std::max(
            {std::abs(a.red() - b.red()), std::abs(a.green() - b.green()), std::abs(a.blue() - b.blue())});
    };
    // The two controls that can be the last to build the stand: the Add button after a removal, or
    // the height box.
    enum Route { AddAfterRemove, HeightChanged };
    for (const Model& m : models)
        for (Route route : {AddAfterRemove, HeightChanged}) {
            SCOPED_TRACE(std::string(m.name) + (route == AddAfterRemove ? ", Add" : ", new height"));
            useMesh(m.mesh);
            click(m.renderButton);
            // From above and in front, as a stand is mostly seen: its top face fills the view.
            lookFromAbove(800.0, 0.6);
            click(form().toolButtonMeshAddSocket);
            ASSERT_TRUE(form().toolButtonMeshAddSocket->isChecked());
            // A diameter of 40 cm puts the rim at 200 mm, which leaves a wide ring free around the
            // model for the points below.
            control<QDoubleSpinBox>("doubleSpinBoxDiameter")->setValue(40.0);
            control<QDoubleSpinBox>("doubleSpinBoxHeight")->setValue(route == HeightChanged ? 6.0 : 5.0);
            if (route == AddAfterRemove) {
                click(control<QPushButton>("pushButtonRemove"));
                click(control<QPushButton>("pushButtonAdd"));
            }
            ASSERT_NE(panel->socketMesh(), nullptr);
            // Points of the stand's top face between the model and the rim, on the near half.
            const Vector3d center = panel->socketMesh()->center();
            // With y pointing down, the smallest y is the top face.
            const double top = panel->socketMesh()->bboxMin.y();
            // Six points on the ring. The model reaches at most about 141 mm from the axis, at the
            // corners of the box, so radii 150 and 185 lie outside it and within the rim at 200.
            // The near side is negative z.
            std::vector<Vector3d> points;
            for (double angle : {-0.5, 0.0, 0.5})
                for (double radius : {150.0, 185.0})
                    points.emplace_back(center.x() + radius * std::sin(angle), top,
                                        center.z() - radius * std::cos(angle));
            const auto colours = [&] {
                // A single frame serves all the points, so they show the same state of the view.
                const QImage image = frame();
                std::vector<QColor> seen;
                for (const Vector3d& p : points)
                    seen.push_back(image.pixelColor(widgetPointOf(p)));
                return seen;
            };
            const std::vector<QColor> open = colours();
            click(form().toolButtonMeshAddSocket);
            ASSERT_FALSE(form().toolButtonMeshAddSocket->isChecked());
            const std::vector<QColor> closed = colours();
            for (size_t i = 0; i < points.size(); ++i) {
                SCOPED_TRACE("point " + std::to_string(i));
                EXPECT_LE(differs(open[i], closed[i]), 2) << "open " << open[i].name().toStdString()
                                                          << ", closed " << closed[i].name().toStdString();
                // One colour for all points: any shading left on the stand would move them away
                // from it, even if open and closed agreed.
                EXPECT_LE(differs(closed[i], m.expected), 2) << closed[i].name().toStdString();
            }
        }
}

TEST_F(Tools, ExportBoxKeepsTheProportions)
{
    useMesh(QxTest::boxMesh(Vector3d(0, 0, 0), Vector3d(100, 200, 50)));
    EXPECT_EQ(exportBoxes(), Vector3d(10, 20, 5));
    EXPECT_FALSE(panel->exportSizeEdited());

    QDoubleSpinBox* width = form().doubleSpinBoxExportWidth;
    // With the text selected, the typed digits replace the old value as they would for a user.
    // They arrive one by one, so the other boxes must end up right even if the width passes
    // through 2 on its way to 20.
    width->setFocus();
    width->selectAll();
    QTest::keyClicks(width, "20");
    EXPECT_EQ(exportBoxes(), Vector3d(20, 40, 10));
    EXPECT_TRUE(panel->exportSizeEdited());
    // Centimetres against millimetres: 20 cm are 200 mm, twice the model's 100.
    EXPECT_DOUBLE_EQ(exportScale(exportBoxes(), current()->bboxExtent), 2.0);

    click(form().pushButtonExportReset);
    EXPECT_EQ(exportBoxes(), Vector3d(10, 20, 5));
    EXPECT_FALSE(panel->exportSizeEdited());

    // A flat mesh: its depth takes no part, and nothing becomes infinite or not a number.
    useMesh(rectangles({{100, 40}}));
    // The rectangle is 4 cm high, so 8 doubles it and the width goes from 10 to 20. The extent in
    // depth is 0, and a ratio taken from it would not be finite.
    form().doubleSpinBoxExportHeight->setValue(8);
    const Vector3d boxes = exportBoxes();
    EXPECT_TRUE(boxes.allFinite());
    EXPECT_DOUBLE_EQ(boxes.x(), 20.0);
    EXPECT_DOUBLE_EQ(boxes.y(), 8.0);
    EXPECT_TRUE(std::isfinite(exportScale(boxes, current()->bboxExtent)));
}

TEST_F(Tools, TextureSegmentationWritesTheAtlasAndShowsItsCharts)
{
    useMesh(QxTest::coloredGrid(31));
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    // The segmentation writes its files to the current directory. It is switched to the temporary
    // folder for the call and restored straight after, before any check that could end the test.
    const QString working = QDir::currentPath();
    QDir::setCurrent(folder.path());
    panel->segmentTexture();
    QDir::setCurrent(working);
    for (const char* file : {"lscm.obj", "lscm.mtl", "lscm.png"})
        EXPECT_GT(QFileInfo(folder.filePath(file)).size(), 0) << file;
    // The model's own display holds no mesh now, so the pixel checked last can only come from the
    // charts.
    GlTriMesh* charts = panel->triMeshObject()->getObject();
    EXPECT_TRUE(charts->isVisible());
    ASSERT_NE(charts->getMesh(), nullptr);
    EXPECT_EQ(modelGl()->getMesh(), nullptr);
    EXPECT_FALSE(isBackground(pixelAt(Vector3d(15, 15, 22.5)))); // a point of the curved grid
}
