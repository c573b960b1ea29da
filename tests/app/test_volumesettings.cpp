// The volume settings panel on the real display: buttons clicked and spin boxes typed into with
// QTest, the volume box dragged with the gizmo and the volume dragged in a depth view through the
// display widget; checked by the reconstruction parameters, the controls and their labels.
#include "../views/viewtesting.h"

#include "childprocess.h"
#include "findchild.h"
#include "logcapture.h"
#include "testing.h"

#include "app/glvolumeboundingbox.h"
#include "app/reconstructionsettingsdialog.h"
#include "app/volumesettings.h"
#include "app/workspacefile.h"

#include "views/displaywidgettrellovan.h"
#include "views/fancymeshmanipulator.h"
#include "views/imageview2d.h"
#include "views/interaction3d.h"
#include "views/interactiondepthmap.h"
#include "views/interactiveview.h"

#include "gl/glpointcloudview.h"
#include "gl/gltransformstate.h"
#include "gl/glview.h"

#include "core/datamodel.h"
#include "core/reconstructionparameters.h"
#include "core/typedimage.h"
#include "core/volumelimits.h"

#include <Eigen/Geometry>
#include <Eigen/LU>

#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QSlider>
#include <QSpinBox>
#include <QToolButton>

#include <boost/signals2.hpp>

#include <cmath>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using namespace Quendrix;
using Eigen::Matrix4d;
using Eigen::Vector3d;
using Eigen::Vector3i;
namespace Input = QxTest::Input;

namespace {

// The five fixed sizes. The Custom button, pushButtonVolSizeUserDefined, is left out on purpose:
// it keeps whatever size is set, so a loop over this table could not expect a particular volume
// from it.
const char* const kSizePresets[] = {"pushButtonVolSizeSmall", "pushButtonVolSizeNormal",
                                    "pushButtonVolSizeLarge", "pushButtonVolSizeHead",
                                    "pushButtonVolSizeFullBody"};
// Runs parallel to kPresetVoxels: entry r there is the voxel count that button r here must give.
// Reorder both together.
const char* const kResolutionPresets[] = {"pushButtonVolResLow", "pushButtonVolResNormal",
                                          "pushButtonVolResHigh"};
// Voxels along the longest axis, not on all three. A 700 x 2000 x 700 mm volume at 256 is stored
// as 90 x 256 x 90, so tests compare these numbers with resolution.maxCoeff().
const int kPresetVoxels[] = {128, 256, 512};

/// What the panel may write: everything it mirrors.
struct VolumeState
{
    Vector3i resolution;
    // Millimetres per axis, while the panel's spin boxes count whole centimetres: 700 here is 70
    // there.
    Vector3d size;
    // Volume to sensor, with the translation in millimetres. Its y runs against the panel's
    // vertical spin box: -300 here reads 30 there.
    Matrix4d pose;
    bool color;

    // Copies the four values under one lock, so that they belong to the same moment even if
    // another thread writes. The returned object is built before the lock is released at the end
    // of the scope.
    static VolumeState of(const ReconstructionParameters& p)
    {
        const auto lock = p.lock();
        return {p.volumeResolution, p.volumeSize, p.volumeTransformation(), p.colorVolume};
    }
    // Exact comparison without a tolerance. The tests use it to prove that nothing was written, so
    // even a value stored again with a rounding error has to count as a difference.
    bool operator==(const VolumeState& o) const
    {
        return resolution == o.resolution && size == o.size && pose == o.pose && color == o.color;
    }
};

// Lets a failed expectation print the state in readable form. The rotation is not printed, so two
// states that differ only in it look alike in the message although operator== tells them apart.
std::ostream& operator<<(std::ostream& out, const VolumeState& s)
{
    return out << "resolution " << s.resolution.transpose() << ", size " << s.size.transpose()
               << ", translation " << s.pose.block<3, 1>(0, 3).transpose() << ", colour " << s.color;
}

class VolumePanelTest : public QxTest::DisplayTest
{
  protected:
    void SetUp() override
    {
        DisplayTest::SetUp();
        // A pointer into the fixture's own model, valid as long as the fixture. Tests may
        // therefore change the parameters before build() to see what the panel makes of stored
        // values.
        parameters = model.parameters();
    }

    void TearDown() override
    {
        // The panel was initialised on the display and the model, so it goes first, before the
        // base class cleans up. A test that has already released it loses nothing: resetting an
        // empty pointer does nothing.
        panel.reset();
        DisplayTest::TearDown();
    }

    /// The display with its views for that many sensors in mode 1 (sensors also described in the
    /// parameters), and the panel shown beside it and initialised on both.
    void build(int sensors = 1, int width = 700, int height = 450)
    {
        // Can be called again within a test: display and panel are replaced, but the model stays,
        // and with it the volume that the previous round left in the parameters. The ASSERT lines
        // leave just this helper, not the calling test.
        parameters->setNumberOfSensors(sensors);
        Eigen::Matrix3d K;
        // Principal point in the middle of the 64 x 48 image set below: (64 - 1) / 2 = 31.5 and
        // (48 - 1) / 2 = 23.5. A drag about the centre of a depth view thus works near the optical
        // axis.
        K << 60.0, 0.0, 31.5, 0.0, 60.0, 23.5, 0.0, 0.0, 1.0;
        for (int i = 0; i < sensors; ++i) {
            parameters->setDepthIntrinsics(i, K);
            parameters->setDepthWidth(i, 64);
            parameters->setDepthHeight(i, 48);
        }
        display = createDisplay<DisplayWidgetTrellovan>(width, height);
        display->setSensorCount(sensors);
        // Has to come before the panel's init(), which refuses a display whose views are not
        // built.
        ASSERT_TRUE(display->initViews(&model));
        display->setLayoutMode(1);
        // On a repeated call the new panel is constructed first and the old one destroyed by the
        // assignment, so for a moment both exist.
        panel = std::make_unique<VolumeSettings>();
        // Beside the display, 5 pixels off its frame, so that neither window covers the other
        // while both take mouse input.
        panel->move(display->frameGeometry().right() + 5, display->y());
        panel->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(panel.get()));
        ASSERT_TRUE(panel->init(display, &model));
        raise();
    }

    // Looks a child of the panel up by its object name. The helpers below dereference the result
    // at once, so the name and the requested type have to match a widget of the panel.
    template <class T = QWidget> T* find(const char* name) const
    {
        return QxTest::child<T>(panel.get(), name);
    }
    bool checked(const char* name) const { return find<QAbstractButton>(name)->isChecked(); }
    // Sends a real press and release to the middle of the button, so a checkable button toggles:
    // clicking a lit gizmo button a second time switches it off.
    void click(const char* name) const { QTest::mouseClick(find<QAbstractButton>(name), Qt::LeftButton); }
    /// Replaces the number of the spin box by typing, then Return.
    void type(const char* name, int value) const
    {
        auto* box = find<QSpinBox>(name);
        box->setFocus();
        // Selects the number without prefix or suffix, so that the typed digits replace it instead
        // of being inserted into it. A negative value is typed with its minus sign.
        box->selectAll();
        QTest::keyClicks(box, QString::number(value));
        // Return ends the edit, so that the box has taken the complete number before the caller
        // reads the parameters.
        QTest::keyClick(box, Qt::Key_Return);
    }
    /// Moves the resolution slider to value with the keyboard.
    void slide(int value) const
    {
        auto* slider = find<QSlider>("sliderVolRes");
        // Home goes to the slider's minimum, which the loop takes to be 1, with one step per key
        // press. slide(12) is Home and eleven presses to the right, and at 64 voxels a step gives
        // 768; slide(1) is Home alone.
        QTest::keyClick(slider, Qt::Key_Home);
        for (int i = 1; i < value; ++i)
            QTest::keyClick(slider, Qt::Key_Right);
    }
    int spin(const char* name) const { return find<QSpinBox>(name)->value(); }
    QString text(const char* name) const { return find<QLabel>(name)->text(); }
    VolumeState state() const { return VolumeState::of(*parameters); }

    /// Hands the point-cloud view one flat depth frame, so that it draws (and captures its
    /// transform) from now on, and paints.
    void feedPointCloud()
    {
        TypedImage<unsigned short> depth(TypeCode::UnsignedShort, 64, 48, 1, 1);
        // A constant depth over the whole image is enough: the tests need the view to paint, not
        // any shape in it.
        std::fill(depth.pixels(), depth.pixels() + 64 * 48, (unsigned short)10000);
        Eigen::Matrix3f K;
        // The same intrinsics as in build(), in single precision as setFrame() takes them here.
        K << 60.0f, 0.0f, 31.5f, 0.0f, 60.0f, 23.5f, 0.0f, 0.0f, 1.0f;
        display->pointCloudGlView()->setFrame(&depth, nullptr, nullptr, K, Matrix4d::Identity(), 0);
        grab();
    }
    // The transform as of the last paint. After the camera moved or the gizmo was switched on, a
    // test calls grab() before it computes pixels, or the points would belong to the earlier
    // picture.
    const GlTransformState& cloudState() const { return display->pointCloudGlView()->getTransformState(); }
    /// Widget pixel of a point in the point-cloud view's world (the first sensor's frame).
    QPoint widgetPointOf(const Vector3d& world) const
    {
        Vector3d window;
        // EXPECT and not ASSERT, because a function that returns a value cannot use the ASSERT
        // macros. A point that does not project is reported, and the test goes on with the pixel
        // computed from it.
        EXPECT_TRUE(cloudState().project(world, window));
        // The projection gives fractional pixels and the mouse takes whole ones. The rounding is
        // one reason why a gizmo drag is compared with a tolerance.
        return Input::glPoint(display, int(std::lround(window.x())), int(std::lround(window.y())));
    }

    /// The volume lies within what a workspace keeps: 200 to 5000 mm per axis, its centre within
    /// 100 m of the sensor on every axis.
    ::testing::AssertionResult insideTheRanges() const
    {
        const VolumeState s = state();
        const Vector3d t = s.pose.block<3, 1>(0, 3);
        // The bounds count as inside: a box typed to its end of 10000 cm stands at exactly 100000
        // mm and has to pass.
        if ((s.size.array() >= 200.0).all() && (s.size.array() <= 5000.0).all() &&
            (t.array().abs() <= 100000.0).all())
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << s;
    }

    /// Saved into a workspace, the volume loads back as it is, nothing skipped.
    ::testing::AssertionResult reloads() const
    {
        // A round trip through a file: the panel's volume is stored, loaded into a second
        // workspace and compared. Size and pose are compared by value; a resolution that the
        // loader rejects shows up through the log check.
        Workspace saved;
        saved.takeParameters(*parameters);
        saved.sensors.clear(); // the volume is what is looked at
        const std::string path = QxTest::makeTempDir() + "/volume.tvw";
        if (!saved.save(path))
            return ::testing::AssertionFailure() << "not saved";
        // Created after saving, so that the log holds just what loading has to say.
        QxTest::LogCapture log;
        Workspace loaded;
        // Loading may succeed as a whole and still drop single values with a message, so the
        // return value alone does not prove that the volume came back.
        if (!Workspace::load(path, loaded) || log.contains("skipped"))
            return ::testing::AssertionFailure() << state() << ": " << log.all();
        // Size and transformation are optional in a workspace, so their presence is tested before
        // they are dereferenced. The tolerance is relative: for a translation of 100000 mm it
        // allows about a ten-millionth of a millimetre.
        if (!loaded.volume.size || !loaded.volume.size->isApprox(*saved.volume.size, 1e-12) ||
            !loaded.volume.transformation ||
            !loaded.volume.transformation->isApprox(*saved.volume.transformation, 1e-12))
            return ::testing::AssertionFailure() << state() << ": read back otherwise";
        return ::testing::AssertionSuccess();
    }

    // Declared before the panel, so it is destroyed after it: the panel listens to the parameters
    // in here until its own end.
    DataModel model;
    ReconstructionParameters* parameters = nullptr;
    // Not owned here: the base class creates and deletes it. A test that calls deleteDisplay()
    // itself clears this pointer as well.
    DisplayWidgetTrellovan* display = nullptr;
    std::unique_ptr<VolumeSettings> panel;
};

/// Counts the parameters' change signals while it lives.
struct SignalCounter
{
    // The slot holds this object's address, so a counter has to stay where it was constructed.
    // count is declared before connection and is therefore zero before the first signal can
    // arrive.
    explicit SignalCounter(ReconstructionParameters* p) : connection(p->changed.connect([this] { ++count; }))
    {
    }
    int count = 0;
    // Disconnects on destruction, and as the last member it goes first, so no later change signal
    // reaches a counter that is gone.
    boost::signals2::scoped_connection connection;
};

} // namespace

// Runs a fresh display and panel per row, while the volume carries over from the row before. The
// rows therefore click both a size and a resolution; only the first relies on the 256 voxels that
// the parameters start with.
TEST_F(VolumePanelTest, PresetsGiveTheirResolutionsAndVoxelSizes)
{
    struct Case
    {
        const char* name;
        std::vector<const char*> clicks;
        int slider; ///< slider position after the clicks, 0 for none
        Vector3i resolution;
        const char* voxel;
        // Whether the read-out warns in red, which it does for voxels below 1.5 mm.
        bool red;
        const char* sizeButton;
        const char* resolutionButton;
    };
    // The voxel size is the longest side over its voxels, and the other axes are rounded to the
    // nearest count. Body at 256: 2000 / 256 = 7.8125 mm and 700 / 7.8125 = 89.6, so 90. At 512:
    // 3.90625 mm and 179.2, so 179. Head lies on both sides of the warning: 400 / 256 = 1.56 mm
    // stays white, 400 / 512 = 0.78 mm turns red.
    const std::vector<Case> cases = {
        {"Body with 256",
         {"pushButtonVolSizeFullBody"},
         0,
         {90, 256, 90},
         "7.8 mm",
         false,
         "pushButtonVolSizeFullBody",
         "pushButtonVolResNormal"},
        {"Body with High",
         {"pushButtonVolSizeFullBody", "pushButtonVolResHigh"},
         0,
         {179, 512, 179},
         "3.9 mm",
         false,
         "pushButtonVolSizeFullBody",
         "pushButtonVolResHigh"},
        {"High, then Body",
         {"pushButtonVolResHigh", "pushButtonVolSizeFullBody"},
         0,
         {179, 512, 179},
         "3.9 mm",
         false,
         "pushButtonVolSizeFullBody",
         "pushButtonVolResHigh"},
        {"Small with High",
         {"pushButtonVolSizeSmall", "pushButtonVolResHigh"},
         0,
         {512, 512, 512},
         "2.0 mm",
         false,
         "pushButtonVolSizeSmall",
         "pushButtonVolResHigh"},
        {"Small with custom 768",
         {"pushButtonVolSizeSmall", "pushButtonVolResUserDefined"},
         12,
         {768, 768, 768},
         "1.3 mm",
         true,
         "pushButtonVolSizeSmall",
         "pushButtonVolResUserDefined"},
        {"Head with High",
         {"pushButtonVolSizeHead", "pushButtonVolResHigh"},
         0,
         {512, 512, 512},
         "0.8 mm",
         true,
         "pushButtonVolSizeHead",
         "pushButtonVolResHigh"},
        {"Head with Normal",
         {"pushButtonVolSizeHead", "pushButtonVolResNormal"},
         0,
         {256, 256, 256},
         "1.6 mm",
         false,
         "pushButtonVolSizeHead",
         "pushButtonVolResNormal"},
        {"Large with Normal",
         {"pushButtonVolSizeLarge", "pushButtonVolResNormal"},
         0,
         {256, 256, 256},
         "15.6 mm",
         false,
         "pushButtonVolSizeLarge",
         "pushButtonVolResNormal"},
        {"Normal with custom 384",
         {"pushButtonVolSizeNormal", "pushButtonVolResUserDefined"},
         6,
         {384, 384, 384},
         "5.2 mm",
         false,
         "pushButtonVolSizeNormal",
         "pushButtonVolResUserDefined"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        build();
        for (const char* name : c.clicks)
            click(name);
        if (c.slider > 0)
            slide(c.slider);
        EXPECT_EQ(state().resolution, c.resolution);
        EXPECT_EQ(text("labelVoxelResolution"), QString(c.voxel));
        EXPECT_EQ(find<QLabel>("labelVoxelResolution")->styleSheet(),
                  QString(c.red ? "color: red;\n" : "color: white;\n"));
        EXPECT_EQ(text("labelVolRes"), QString("%1 voxels").arg(c.resolution.maxCoeff()));
        EXPECT_TRUE(checked(c.sizeButton));
        EXPECT_TRUE(checked(c.resolutionButton));
        // The slider counts in steps of 64 voxels and follows the presets too: 512 voxels put it
        // at 8, 768 at 12.
        EXPECT_EQ(find<QSlider>("sliderVolRes")->value(), c.resolution.maxCoeff() / 64);
        // The spin boxes show the size in centimetres, the box has its extent.
        const Vector3d size = state().size;
        // The conversion cuts off fractions, which changes nothing here since the presets are
        // whole centimetres.
        EXPECT_EQ(spin("spinBoxVolSizeX"), int(size.x() / 10));
        EXPECT_EQ(spin("spinBoxVolSizeY"), int(size.y() / 10));
        EXPECT_EQ(spin("spinBoxVolSizeZ"), int(size.z() / 10));
        EXPECT_TRUE(panel->volumeBox()->getObject()->getExtent().isApprox(size, 1e-9));
    }
}

// Guards the way back from the stored volume to the lit button. Rounded voxel counts do not keep
// the proportions exactly: Body at 128 wants 700 / 15.625 = 44.8 voxels in width, yet Body must
// still be recognised.
TEST_F(VolumePanelTest, EverySizePresetReadsBackAsItselfAtEveryResolution)
{
    build();
    for (const char* size : kSizePresets) {
        click(size);
        for (int r = 0; r < 3; ++r) {
            SCOPED_TRACE(std::string(size) + " with " + kResolutionPresets[r]);
            click(kResolutionPresets[r]);
            EXPECT_TRUE(checked(size));
            EXPECT_TRUE(checked(kResolutionPresets[r]));
            EXPECT_EQ(state().resolution.maxCoeff(), kPresetVoxels[r]);
        }
        // Once Custom is chosen it has to stay lit along the whole slider, also at steps 2, 4 and
        // 8, where 128, 256 and 512 voxels equal a preset.
        click("pushButtonVolResUserDefined");
        for (int step = 1; step <= 12; ++step) {
            SCOPED_TRACE(std::string(size) + " with custom " + std::to_string(64 * step));
            slide(step);
            EXPECT_TRUE(checked(size));
            EXPECT_TRUE(checked("pushButtonVolResUserDefined"));
            EXPECT_EQ(state().resolution.maxCoeff(), 64 * step);
            EXPECT_EQ(text("labelVolRes"), QString("%1 voxels").arg(64 * step));
        }
        // Leaves Custom again, so that the next size is clicked with a preset resolution in force.
        click("pushButtonVolResNormal");
    }
}

TEST_F(VolumePanelTest, TypedSizesPickThePresetOrCustomAndCustomStays)
{
    build();
    ASSERT_TRUE(checked("pushButtonVolSizeSmall"));
    struct Step
    {
        const char* box;
        int centimetres;
        Vector3d size;
        const char* checkedButton;
    };
    // The steps build on one another. Typing the 100 cm a box already shows keeps Small. 150 cm
    // switches to Custom, and going back to 100 cm restores the cube but not the Small button,
    // because Custom holds until a preset is clicked.
    const std::vector<Step> steps = {
        {"spinBoxVolSizeX", 100, {1000, 1000, 1000}, "pushButtonVolSizeSmall"},
        {"spinBoxVolSizeY", 100, {1000, 1000, 1000}, "pushButtonVolSizeSmall"},
        {"spinBoxVolSizeZ", 100, {1000, 1000, 1000}, "pushButtonVolSizeSmall"},
        {"spinBoxVolSizeY", 150, {1000, 1500, 1000}, "pushButtonVolSizeUserDefined"},
        {"spinBoxVolSizeY", 100, {1000, 1000, 1000}, "pushButtonVolSizeUserDefined"},
        {"spinBoxVolSizeX", 200, {2000, 1000, 1000}, "pushButtonVolSizeUserDefined"},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(std::string(s.box) + " = " + std::to_string(s.centimetres));
        type(s.box, s.centimetres);
        EXPECT_EQ(state().size, s.size);
        EXPECT_TRUE(checked(s.checkedButton));
    }
    // The longest axis keeps its 256 voxels.
    EXPECT_EQ(state().resolution, Vector3i(256, 128, 128));
    // While Custom is checked the spin boxes define the size; a preset click leaves Custom.
    click("pushButtonVolSizeNormal");
    EXPECT_EQ(state().size, Vector3d(2000, 2000, 2000));
    EXPECT_EQ(spin("spinBoxVolSizeX"), 200);
    EXPECT_TRUE(checked("pushButtonVolSizeNormal"));
}

// Clicking a preset changes size and resolution one after the other, and the panel hears of the
// state in between. The test makes sure that this state is not mistaken for a custom size.
TEST_F(VolumePanelTest, AClickedPresetStaysLitOnceThePanelSettledAndAChosenCustomStays)
{
    build();
    struct Case
    {
        const char* from;
        const char* to;
        Vector3d size;
    };
    // From Body the resolution is not cubic: between storing the cube and fitting the resolution
    // no preset matches the box exactly.
    const Case cases[] = {
        {"pushButtonVolSizeFullBody", "pushButtonVolSizeSmall", {1000, 1000, 1000}},
        {"pushButtonVolSizeFullBody", "pushButtonVolSizeNormal", {2000, 2000, 2000}},
        {"pushButtonVolSizeFullBody", "pushButtonVolSizeLarge", {4000, 4000, 4000}},
        {"pushButtonVolSizeFullBody", "pushButtonVolSizeHead", {400, 400, 400}},
        {"pushButtonVolSizeHead", "pushButtonVolSizeFullBody", {700, 2000, 700}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.from) + " then " + c.to);
        for (const char* resolution : {"pushButtonVolResNormal", "pushButtonVolResHigh"}) {
            // The resolution is set before the starting size, so each change of size is seen from
            // 256 and from 512 voxels.
            click(resolution);
            click(c.from);
            ASSERT_TRUE(checked(c.from));
            click(c.to);
            EXPECT_EQ(state().size, c.size);
            EXPECT_TRUE(checked(c.to)) << resolution;
            // Checked besides the preset itself, since Custom is the button that a size matching
            // no preset would light.
            EXPECT_FALSE(checked("pushButtonVolSizeUserDefined")) << resolution;
            // A resolution chosen afterwards keeps the preset lit as well.
            click("pushButtonVolResLow");
            EXPECT_TRUE(checked(c.to)) << resolution;
        }
    }

    // A Custom the user chose stays, through presets of the resolution and typed sizes.
    click("pushButtonVolSizeFullBody");
    // The size is still exactly that of Body, so only the user's click speaks for Custom. It must
    // outlast new resolutions and even the typed 100 cm cube, which equals Small.
    click("pushButtonVolSizeUserDefined");
    for (const char* resolution : {"pushButtonVolResHigh", "pushButtonVolResNormal"}) {
        click(resolution);
        EXPECT_TRUE(checked("pushButtonVolSizeUserDefined")) << resolution;
    }
    type("spinBoxVolSizeX", 100);
    type("spinBoxVolSizeY", 100);
    type("spinBoxVolSizeZ", 100);
    EXPECT_EQ(state().size, Vector3d(1000, 1000, 1000));
    EXPECT_TRUE(checked("pushButtonVolSizeUserDefined"));
}

TEST_F(VolumePanelTest, WithoutASensorTheControlsShowTheParametersAndTheBoxWaits)
{
    // The parameters as a workspace or an earlier run left them, no sensor described.
    parameters->setVolumeSize(700, 2000, 700);
    parameters->setVolumeResolution(179, 512, 179);
    Matrix4d pose = Matrix4d::Identity();
    pose.block<3, 1>(0, 3) = Vector3d(100, -300, 1500);
    parameters->setVolumeTransformation(pose);
    // The parameters were filled before this call, so init() has to read the controls from them;
    // no change signal for these values comes afterwards.
    build(0);
    ASSERT_EQ(parameters->numberOfSensors(), 0);
    EXPECT_TRUE(checked("pushButtonVolSizeFullBody"));
    EXPECT_FALSE(checked("pushButtonVolSizeSmall"));
    EXPECT_TRUE(checked("pushButtonVolResHigh"));
    EXPECT_FALSE(checked("pushButtonVolResNormal"));
    EXPECT_EQ(text("labelVolRes"), QString("512 voxels"));
    EXPECT_EQ(find<QSlider>("sliderVolRes")->value(), 8);
    EXPECT_EQ(text("labelVoxelResolution"), QString("3.9 mm"));
    EXPECT_EQ(spin("spinBoxVolSizeX"), 70);
    EXPECT_EQ(spin("spinBoxVolSizeY"), 200);
    EXPECT_EQ(spin("spinBoxVolSizeZ"), 70);
    EXPECT_EQ(spin("spinBoxVolPosX"), 10);
    // Height is shown upwards while the sensor's y points down: -300 mm becomes 30 cm.
    EXPECT_EQ(spin("spinBoxVolPosY"), 30);
    EXPECT_EQ(spin("spinBoxVolPosZ"), 150);
    // The box and the view's centre wait for a sensor.
    EXPECT_EQ(panel->volumeBox()->getObject()->getExtent(), Vector3d(1000, 1000, 1000));
    EXPECT_NE(panel->volumeBox()->getObject()->getMatrix(), pose);

    // Later changes reach the controls; the box still waits.
    parameters->setVolumeSize(4000, 4000, 4000);
    pose(0, 3) = 500;
    parameters->setVolumeTransformation(pose);
    EXPECT_EQ(spin("spinBoxVolSizeX"), 400);
    EXPECT_EQ(spin("spinBoxVolSizeY"), 400);
    EXPECT_EQ(spin("spinBoxVolPosX"), 50);
    // The longest axis still has 512 voxels: 4000 / 512 = 7.8125 mm.
    EXPECT_EQ(text("labelVoxelResolution"), QString("7.8 mm"));
    EXPECT_EQ(panel->volumeBox()->getObject()->getExtent(), Vector3d(1000, 1000, 1000));
    EXPECT_NE(panel->volumeBox()->getObject()->getMatrix(), pose);
}

// Covers the read-outs when no sensor is described, fed from three sides: the presets, typed sizes
// and another dialog that writes to the same parameters.
TEST_F(VolumePanelTest, WithNoInputOpenTheReadOutsFollowThePresetsAndTheSettingsDialog)
{
    build(0);
    ASSERT_EQ(parameters->numberOfSensors(), 0);
    // The read-outs of the stored volume: its longest side over the voxels along it, red below
    // 1.5 mm.
    const auto readOutsAgree = [this] {
        const VolumeState s = state();
        const int voxels = s.resolution.maxCoeff();
        const double voxel = s.size.maxCoeff() / voxels;
        EXPECT_EQ(text("labelVolRes"), QString("%1 voxels").arg(voxels)) << s;
        EXPECT_EQ(text("labelVoxelResolution"), QString::number(voxel, 'f', 1) + " mm") << s;
        // The colour goes by the exact quotient, not by the rounded text: 400 / 256 = 1.5625 mm is
        // above the limit and stays white.
        EXPECT_EQ(find<QLabel>("labelVoxelResolution")->styleSheet(),
                  QString(voxel < 1.5 ? "color: red;\n" : "color: white;\n"))
            << s;
    };
    for (const char* size : kSizePresets) {
        click(size);
        for (const char* resolution : kResolutionPresets) {
            SCOPED_TRACE(std::string(size) + " with " + resolution);
            click(resolution);
            readOutsAgree();
            EXPECT_TRUE(checked(size));
            EXPECT_TRUE(checked(resolution));
        }
        SCOPED_TRACE(std::string(size) + " with custom 768");
        click("pushButtonVolResUserDefined");
        slide(12);
        readOutsAgree();
        // Back to a preset, so that Custom does not carry over into the next size.
        click("pushButtonVolResNormal");
    }
    // Custom sizes typed in, with the figures a user reads.
    struct Case
    {
        const char* name;
        const char* sizeButton;
        int centimetres; ///< typed into the width, 0 for none
        const char* resolutionButton;
        const char* voxel;
        bool red;
    };
    // Longest side over voxels again: 4000 / 128 = 31.25 mm is shown as 31.3, and 3000 / 256 =
    // 11.72 mm as 11.7. The short sides of the last row play no part.
    const Case cases[] = {
        {"100 cm at 512", "pushButtonVolSizeSmall", 0, "pushButtonVolResHigh", "2.0 mm", false},
        {"400 cm at 128", "pushButtonVolSizeLarge", 0, "pushButtonVolResLow", "31.3 mm", false},
        {"40 cm at 512", "pushButtonVolSizeHead", 0, "pushButtonVolResHigh", "0.8 mm", true},
        {"40 cm at 256", "pushButtonVolSizeHead", 0, "pushButtonVolResNormal", "1.6 mm", false},
        {"300 x 40 x 40 cm at 256", "pushButtonVolSizeUserDefined", 300, "pushButtonVolResNormal", "11.7 mm",
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Every row starts from the 40 cm cube. Custom keeps the size it finds, so in the last row
        // typing the width alone gives 300 x 40 x 40 cm.
        click("pushButtonVolSizeHead");
        click(c.sizeButton);
        if (c.centimetres > 0)
            type("spinBoxVolSizeX", c.centimetres);
        click(c.resolutionButton);
        EXPECT_EQ(text("labelVoxelResolution"), QString(c.voxel));
        EXPECT_EQ(find<QLabel>("labelVoxelResolution")->styleSheet(),
                  QString(c.red ? "color: red;\n" : "color: white;\n"));
        readOutsAgree();
    }

    // The Reconstruction Settings dialog sets the resolution of the 100 cm cube.
    click("pushButtonVolSizeSmall");
    click("pushButtonVolResNormal");
    ReconstructionSettingsDialog dialog;
    dialog.setParameters(parameters);
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    struct Row
    {
        int voxels;
        const char* voxel;
        const char* resolutionButton;
    };
    // The cube's side is 1000 mm: 1000 / 128 = 7.81 mm, and 1000 / 768 = 1.30 mm in red. 768
    // voxels match no preset button, so the panel has to light Custom by itself.
    const Row rows[] = {{128, "7.8 mm", "pushButtonVolResLow"},
                        {768, "1.3 mm", "pushButtonVolResUserDefined"}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.voxels);
        for (const char* edit :
             {"lineEditVolResolutionX", "lineEditVolResolutionY", "lineEditVolResolutionZ"}) {
            auto* line = QxTest::child<QLineEdit>(&dialog, edit);
            // The old number is removed before typing; otherwise the digits would be added to it.
            line->selectAll();
            QTest::keyClick(line, Qt::Key_Delete);
            QTest::keyClicks(line, QString::number(r.voxels));
        }
        // The dialog writes to the parameters on Apply, so all three fields are filled first and
        // arrive together.
        QTest::mouseClick(
            QxTest::child<QDialogButtonBox>(&dialog, "buttonBox")->button(QDialogButtonBox::Apply),
            Qt::LeftButton);
        // An ASSERT, because the read-outs below say something about the panel only if the dialog
        // really stored the cube.
        ASSERT_EQ(state().resolution, Vector3i(r.voxels, r.voxels, r.voxels));
        EXPECT_EQ(text("labelVoxelResolution"), QString(r.voxel));
        readOutsAgree();
        EXPECT_TRUE(checked(r.resolutionButton));
        EXPECT_EQ(find<QSlider>("sliderVolRes")->value(), r.voxels / 64);
        EXPECT_TRUE(checked("pushButtonVolSizeSmall"));
    }
    // The box waited for a sensor throughout.
    EXPECT_EQ(panel->volumeBox()->getObject()->getExtent(), Vector3d(1000, 1000, 1000));
}

TEST_F(VolumePanelTest, ResetSectionsSwitchesTheGizmoOffWithItsButtons)
{
    build();
    FancyMeshManipulator* gizmo = panel->manipulator();
    ASSERT_NE(gizmo, nullptr);
    // The second round starts with both buttons off, so its click switches the gizmo on again,
    // this time in the other mode.
    for (const char* button : {"pushButtonVolTranslate", "pushButtonVolRotate"}) {
        SCOPED_TRACE(button);
        click(button);
        ASSERT_TRUE(gizmo->isEnabled());
        panel->resetSections();
        EXPECT_FALSE(checked("pushButtonVolTranslate"));
        EXPECT_FALSE(checked("pushButtonVolRotate"));
        EXPECT_FALSE(gizmo->isEnabled()) << "the gizmo stays on while both buttons read off";
    }
}

TEST_F(VolumePanelTest, PositionIsTypedInCentimetresWithTheVerticalAxisUp)
{
    build();
    type("spinBoxVolPosY", 20);
    // 20 cm upwards is -200 mm in the sensor's frame, whose y axis points down.
    EXPECT_DOUBLE_EQ(state().pose(1, 3), -200.0);
    type("spinBoxVolPosX", -35);
    EXPECT_DOUBLE_EQ(state().pose(0, 3), -350.0);
    type("spinBoxVolPosZ", 150);
    EXPECT_DOUBLE_EQ(state().pose(2, 3), 1500.0);
    EXPECT_TRUE((state().pose.topLeftCorner<3, 3>().isIdentity()));

    // A pose written elsewhere shows rounded to whole centimetres; the rotation is kept by typing.
    Matrix4d pose = Matrix4d::Identity();
    pose.topLeftCorner<3, 3>() = Eigen::AngleAxisd(0.3, Vector3d::UnitY()).toRotationMatrix();
    // Chosen around the rounding step: 44.9 mm is 4.49 cm and shows 4, -45.0 mm is 4.5 cm upwards
    // and rounds up to 5, and 1234 mm is 123.4 cm and shows 123.
    pose.block<3, 1>(0, 3) = Vector3d(44.9, -45.0, 1234.0);
    parameters->setVolumeTransformation(pose);
    EXPECT_EQ(spin("spinBoxVolPosX"), 4);
    EXPECT_EQ(spin("spinBoxVolPosY"), 5);
    EXPECT_EQ(spin("spinBoxVolPosZ"), 123);
    type("spinBoxVolPosX", 10);
    // A tolerance of zero asks for an exact match: typing a position must write the rotation back
    // bit for bit, not recompute it.
    EXPECT_TRUE((state().pose.topLeftCorner<3, 3>().isApprox(pose.topLeftCorner<3, 3>(), 0.0)));
    // Typing takes all three boxes: y and z as shown, whole centimetres.
    EXPECT_EQ((state().pose.block<3, 1>(0, 3)), Vector3d(100.0, -50.0, 1230.0));
    // The point-cloud camera orbits about the volume centre (its y and z turned).
    EXPECT_EQ(display->pointCloudInteraction()->rotationCenter(), Vector3d(100.0, 50.0, -1230.0));
}

TEST_F(VolumePanelTest, TypeButtonsSetTheColourVolumeFlag)
{
    build();
    ASSERT_FALSE(find("widgetVolumeType")->isVisible());
    // The type section starts closed, so it has to be opened before its buttons can be clicked.
    click("toolButtonVolumeType");
    ASSERT_TRUE(find("widgetVolumeType")->isVisible());
    click("pushButtonVolTypeShape");
    EXPECT_FALSE(state().color);
    click("pushButtonVolTypeColor");
    EXPECT_TRUE(state().color);
    // Set elsewhere, the buttons follow.
    parameters->setColorVolume(false);
    EXPECT_TRUE(checked("pushButtonVolTypeShape"));
}

// The counter shows whether the panel answers a change with a write of its own: any such write
// would raise a second signal and push the count past the number of outside writes.
TEST_F(VolumePanelTest, OutsideWritesAreMirroredWithoutAWriteBack)
{
    build();
    SignalCounter counter(parameters);

    parameters->setVolumeSize(2000, 2000, 2000);
    EXPECT_EQ(counter.count, 1);
    EXPECT_TRUE(checked("pushButtonVolSizeNormal"));
    EXPECT_EQ(spin("spinBoxVolSizeY"), 200);
    EXPECT_EQ(text("labelVoxelResolution"), QString("7.8 mm"));

    Matrix4d pose = Matrix4d::Identity();
    pose.block<3, 1>(0, 3) = Vector3d(100.0, -250.0, 1500.0);
    parameters->setVolumeTransformation(pose);
    EXPECT_EQ(counter.count, 2);
    EXPECT_EQ(spin("spinBoxVolPosX"), 10);
    EXPECT_EQ(spin("spinBoxVolPosY"), 25);
    EXPECT_EQ(spin("spinBoxVolPosZ"), 150);
    EXPECT_EQ(panel->volumeBox()->getObject()->getMatrix(), pose);

    ReconstructionParameters loaded;
    // One sensor as before, so the assignment does not put the box into its waiting state.
    loaded.setNumberOfSensors(1);
    loaded.setVolumeSize(700, 2000, 700);
    loaded.setVolumeResolution(90, 256, 90);
    loaded.setColorVolume(false);
    *parameters = loaded;
    // Replacing the whole set of parameters raises one signal, not one per field.
    EXPECT_EQ(counter.count, 3);
    EXPECT_TRUE(checked("pushButtonVolSizeFullBody"));
    EXPECT_TRUE(checked("pushButtonVolResNormal"));
    EXPECT_TRUE(checked("pushButtonVolTypeShape"));
    // The loaded set never had a pose assigned, so the panel shows its starting distance of 1000
    // mm.
    EXPECT_EQ(spin("spinBoxVolPosZ"), 100);
    // The panel takes 90 x 256 x 90 over as it is and does not fit the resolution again when the
    // size arrives.
    EXPECT_EQ(state().resolution, Vector3i(90, 256, 90));
    EXPECT_EQ(counter.count, 3);
}

// While the parameters are active they refuse changes. The test goes through the panel's controls
// and the gizmo and expects neither a different value nor a single signal.
TEST_F(VolumePanelTest, NothingChangesTheParametersWhileAReconstructionHoldsThem)
{
    build();
    // Needed for the gizmo drag further down, which turns points of the volume into pixels.
    feedPointCloud();
    parameters->setActive(true);
    const VolumeState before = state();
    SignalCounter counter(parameters);

    click("toolButtonVolumeType");
    click("pushButtonVolTypeShape");
    for (const char* name : kSizePresets)
        click(name);
    for (const char* name : kResolutionPresets)
        click(name);
    click("pushButtonVolResUserDefined");
    slide(7);
    click("pushButtonVolSizeUserDefined");
    type("spinBoxVolSizeX", 300);
    type("spinBoxVolPosX", 50);
    type("spinBoxVolPosZ", 250);
    click("pushButtonVolPosReset");
    // The box dragged with the gizmo moves on screen only.
    click("pushButtonVolTranslate");
    grab();
    const Vector3d c = before.pose.block<3, 1>(0, 3);
    // The grip lies 120 mm from the centre on the x arrow: the gizmo's size is a fifth of the 1000
    // mm box, 200 mm, and 0.6 of that is on the arrow.
    Input::drag(display, Qt::LeftButton, widgetPointOf(c + Vector3d(120, 0, 0)),
                widgetPointOf(c + Vector3d(500, 0, 0)));
    EXPECT_EQ(state(), before);
    EXPECT_EQ(counter.count, 0);

    // Released, the next update shows the stored values again.
    parameters->setActive(false);
    // The box was dragged away on screen, so it has to be put back to the stored pose.
    EXPECT_EQ(panel->volumeBox()->getObject()->getMatrix(), before.pose);
    EXPECT_EQ(spin("spinBoxVolPosX"), 0);
    // The click on Custom is a choice in the panel and not a parameter, so it survives, while the
    // size typed with it was refused and reads 100 cm again.
    EXPECT_TRUE(checked("pushButtonVolSizeUserDefined"));
    EXPECT_EQ(spin("spinBoxVolSizeX"), 100);
}

TEST_F(VolumePanelTest, OnceTheSensorsAreGoneOnlyTheControlsFollow)
{
    build();
    click("pushButtonVolResHigh");
    // Unlike a start without sensors, the box has already taken up a volume here. It has to keep
    // that one instead of following or falling back to a default.
    parameters->setNumberOfSensors(0);
    const Vector3d extent = panel->volumeBox()->getObject()->getExtent();
    const Matrix4d boxPose = panel->volumeBox()->getObject()->getMatrix();
    parameters->setVolumeSize(4000, 4000, 4000);
    parameters->setVolumeResolution(128, 128, 128);
    Matrix4d pose = Matrix4d::Identity();
    pose(2, 3) = 2000.0;
    parameters->setVolumeTransformation(pose);
    EXPECT_EQ(text("labelVolRes"), QString("128 voxels"));
    // 4000 mm over the new 128 voxels is 31.25 mm.
    EXPECT_EQ(text("labelVoxelResolution"), QString("31.3 mm"));
    EXPECT_EQ(spin("spinBoxVolSizeX"), 400);
    EXPECT_EQ(spin("spinBoxVolPosZ"), 200);
    EXPECT_TRUE(checked("pushButtonVolSizeLarge"));
    EXPECT_TRUE(checked("pushButtonVolResLow"));
    // The box and the view wait for a sensor.
    EXPECT_EQ(panel->volumeBox()->getObject()->getExtent(), extent);
    EXPECT_EQ(panel->volumeBox()->getObject()->getMatrix(), boxPose);
}

// Follows the rule that the gizmo is on exactly while one of its two buttons is lit, through the
// ways of switching it off: the lit button, closing the section, resetSections() and the position
// reset.
TEST_F(VolumePanelTest, GizmoButtonsSectionsAndReset)
{
    build();
    FancyMeshManipulator* gizmo = panel->manipulator();
    ASSERT_NE(gizmo, nullptr);
    EXPECT_FALSE(gizmo->isEnabled());
    EXPECT_EQ(gizmo->mode, FancyMeshManipulator::ModeRotate);

    click("pushButtonVolTranslate");
    EXPECT_TRUE(gizmo->isEnabled());
    EXPECT_EQ(gizmo->mode, FancyMeshManipulator::ModeTranslate);
    // Clicking the other button changes the mode without switching the gizmo off in between; the
    // two buttons exclude each other.
    click("pushButtonVolRotate");
    EXPECT_TRUE(gizmo->isEnabled());
    EXPECT_EQ(gizmo->mode, FancyMeshManipulator::ModeRotate);
    EXPECT_FALSE(checked("pushButtonVolTranslate"));
    click("pushButtonVolRotate");
    EXPECT_FALSE(gizmo->isEnabled());

    // Closing the position section with Translate on switches the gizmo off.
    click("pushButtonVolTranslate");
    ASSERT_TRUE(gizmo->isEnabled());
    click("toolButtonVolumePosition");
    EXPECT_FALSE(find("widgetVolumePosition")->isVisible());
    EXPECT_FALSE(gizmo->isEnabled());
    EXPECT_FALSE(checked("pushButtonVolTranslate"));
    // Opening the section again must not bring back the mode that was on when it was closed.
    click("toolButtonVolumePosition");
    EXPECT_TRUE(find("widgetVolumePosition")->isVisible());
    EXPECT_FALSE(gizmo->isEnabled());

    // resetSections: type closed; size, resolution and position open; gizmo buttons off.
    click("toolButtonVolumeType");
    click("toolButtonVolumeSize");
    click("pushButtonVolRotate");
    panel->resetSections();
    EXPECT_FALSE(checked("toolButtonVolumeType"));
    EXPECT_FALSE(find("widgetVolumeType")->isVisible());
    for (const char* body : {"widgetVolumeSize", "widgetVolumeResolution", "widgetVolumePosition"})
        EXPECT_TRUE(find(body)->isVisible()) << body;
    EXPECT_FALSE(checked("pushButtonVolRotate"));

    // Reset: pose (0, 0, 1000), camera centre (0, 0, -1000), gizmo off.
    Matrix4d pose = Matrix4d::Identity();
    // With a rotation as well, so that the reset is shown to clear the whole pose and not just the
    // position.
    pose.topLeftCorner<3, 3>() = Eigen::AngleAxisd(0.4, Vector3d::UnitX()).toRotationMatrix();
    pose.block<3, 1>(0, 3) = Vector3d(300, 200, 2500);
    parameters->setVolumeTransformation(pose);
    click("pushButtonVolTranslate");
    click("pushButtonVolPosReset");
    Matrix4d expected = Matrix4d::Identity();
    expected(2, 3) = 1000.0;
    EXPECT_EQ(state().pose, expected);
    // The camera's frame has y and z turned, so the volume's 1000 mm in front of the sensor are
    // -1000 here.
    EXPECT_EQ(display->pointCloudInteraction()->rotationCenter(), Vector3d(0, 0, -1000));
    EXPECT_FALSE(gizmo->isEnabled());
    EXPECT_FALSE(checked("pushButtonVolTranslate"));
    EXPECT_EQ(spin("spinBoxVolPosZ"), 100);
}

TEST_F(VolumePanelTest, AfterALanguageChangeTheLabelsShowTheVolume)
{
    build();
    click("pushButtonVolSizeFullBody");
    click("pushButtonVolResHigh");
    QEvent change(QEvent::LanguageChange);
    // sendEvent() delivers at once, so the labels can be read right after it. They must show the
    // computed values again and not a fixed text from the translation.
    QCoreApplication::sendEvent(panel.get(), &change);
    EXPECT_EQ(text("labelVolRes"), QString("512 voxels"));
    EXPECT_EQ(text("labelVoxelResolution"), QString("3.9 mm"));
    EXPECT_EQ(find<QToolButton>("toolButtonVolumeSize")->text(), QString(" Volume Size"));
}

TEST_F(VolumePanelTest, TheBoxGizmoMovesAndTurnsTheVolume)
{
    build();
    feedPointCloud();
    FancyMeshManipulator* gizmo = panel->manipulator();
    // Size of the gizmo's handles: a fifth of the 1000 mm box, 200 mm. The arrow is gripped at 0.6
    // of it, and the rings have it as their radius.
    const double s = 1000.0 / 5.0;
    const Vector3d c(0, 0, 1000);

    click("pushButtonVolTranslate");
    // Paints with the gizmo switched on, so that the points below come from the current picture.
    grab();
    const QPoint from = widgetPointOf(c + 0.6 * s * Vector3d::UnitX());
    const QPoint to = widgetPointOf(c + (0.6 * s + 300.0) * Vector3d::UnitX());
    Input::press(display, Qt::LeftButton, from);
    // Handle 1 is the x arrow. Stops the test if the press missed it, since the drag would then
    // reach something else.
    ASSERT_EQ(gizmo->activeHandle(), 1);
    // Moves in five steps as a hand would, the last one ending exactly on the target pixel.
    for (int k = 1; k <= 5; ++k)
        Input::move(display, from + (to - from) * k / 5);
    Input::release(display, Qt::LeftButton, to);
    Matrix4d pose = state().pose;
    // The 15 mm allow for whole pixels at both ends of the drag. y and z are compared exactly,
    // because the x arrow must not touch them.
    EXPECT_NEAR(pose(0, 3), 300.0, 15.0);
    EXPECT_EQ(pose(1, 3), 0.0);
    EXPECT_EQ(pose(2, 3), 1000.0);
    EXPECT_TRUE((pose.topLeftCorner<3, 3>().isIdentity()));
    EXPECT_EQ(spin("spinBoxVolPosX"), int(std::floor(pose(0, 3) / 10.0 + 0.5)));
    EXPECT_EQ(panel->volumeBox()->getObject()->getMatrix(), pose);

    // Turn the camera so that the rings are seen obliquely, then drag the ring about x.
    click("pushButtonVolTranslate");
    ASSERT_FALSE(gizmo->isEnabled());
    const QRect cloud = display->pointCloudView()->rect();
    const QPoint middle = Input::glPoint(display, cloud.center().x(), cloud.center().y());
    Input::drag(display, Qt::LeftButton, middle, middle + QPoint(60, -50));
    click("pushButtonVolRotate");
    grab();
    const Vector3d centre = pose.block<3, 1>(0, 3);
    const Matrix4d cameraToWorld = cloudState().modelview.inverse();
    // The third column of the camera-to-world matrix points from the scene towards the viewer,
    // because an OpenGL camera looks along its negative z axis.
    const Vector3d toViewer = cameraToWorld.block<3, 1>(0, 2).normalized();
    // The part of the viewing direction perpendicular to x, brought to length one. Scaled by the
    // ring's radius it leads to the point of the ring about x that is nearest to the viewer, in
    // front of everything else on that ring.
    const Vector3d u = (toViewer - toViewer.x() * Vector3d::UnitX()).normalized();
    const QPoint ring = widgetPointOf(centre + s * u);
    // A point 0.6 radians further along the same ring, so the drag follows the ring's curve.
    const QPoint beside = widgetPointOf(centre + s * (Eigen::AngleAxisd(0.6, Vector3d::UnitX()) * u));
    Input::press(display, Qt::LeftButton, ring);
    // Handle 4 is the ring about x; the three arrows come before the rings.
    ASSERT_EQ(gizmo->activeHandle(), 4);
    Input::move(display, (ring + beside) / 2);
    Input::move(display, beside);
    Input::release(display, Qt::LeftButton, beside);
    const Matrix4d turned = state().pose;
    EXPECT_FALSE((turned.topLeftCorner<3, 3>().isIdentity(1e-3)));
    // A turn about x leaves the x axis where it is. Together with the unchanged centre below, this
    // shows that the volume turned in place about the right axis.
    EXPECT_TRUE(((turned.topLeftCorner<3, 3>() * Vector3d::UnitX()).isApprox(Vector3d::UnitX(), 1e-9)));
    EXPECT_TRUE((turned.block<3, 1>(0, 3).isApprox(centre, 1e-9)));
    EXPECT_EQ(spin("spinBoxVolPosX"), int(std::floor(centre.x() / 10.0 + 0.5)));
    EXPECT_EQ(spin("spinBoxVolPosZ"), 100);
}

TEST_F(VolumePanelTest, WhatThePanelOffersAWorkspaceReadsBack)
{
    build();
    for (const char* preset : kSizePresets) {
        SCOPED_TRACE(preset);
        click(preset);
        EXPECT_TRUE(insideTheRanges());
        EXPECT_TRUE(reloads());
    }
    // Each spin box at both ends of its range.
    for (const char* box : {"spinBoxVolSizeX", "spinBoxVolSizeY", "spinBoxVolSizeZ", "spinBoxVolPosX",
                            "spinBoxVolPosY", "spinBoxVolPosZ"}) {
        for (const bool top : {false, true}) {
            SCOPED_TRACE(std::string(box) + (top ? " at its maximum" : " at its minimum"));
            const auto* spinBox = find<QSpinBox>(box);
            const int value = top ? spinBox->maximum() : spinBox->minimum();
            type(box, value);
            // Confirms that the box took the number, so that the checks below really look at the
            // end of the range.
            ASSERT_EQ(spin(box), value);
            EXPECT_TRUE(insideTheRanges());
            EXPECT_TRUE(reloads());
        }
    }
    // The resolution slider at its far end.
    click("pushButtonVolResUserDefined");
    // End jumps to the slider's maximum, which has to agree with the limit the rest of the program
    // uses.
    QTest::keyClick(find<QSlider>("sliderVolRes"), Qt::Key_End);
    EXPECT_EQ(state().resolution.maxCoeff(), VolumeLimits::MaxResolution);
    EXPECT_TRUE(reloads());
    click("pushButtonVolPosReset");
    EXPECT_TRUE(insideTheRanges());
    EXPECT_TRUE(reloads());
}

TEST_F(VolumePanelTest, DragsStopAtTheEndsOfThePanelsRanges)
{
    build();
    feedPointCloud();
    // Typed to the far end of the position range, then dragged on past it with the gizmo; the
    // camera moved along, so that the box is seen where it stood at the start.
    type("spinBoxVolPosX", 10000);
    ASSERT_EQ(state().pose(0, 3), 100000.0);
    GlView* cloud = display->pointCloudView()->glView();
    Matrix4d along = Matrix4d::Identity();
    along(0, 3) = 100000.0;
    // Shifts the camera by the same 100000 mm as the volume. Without this the gizmo would be far
    // outside the picture and could not be gripped.
    cloud->setMatrix(along * cloud->getMatrix());
    click("pushButtonVolTranslate");
    grab();
    const double s = 1000.0 / 5.0;
    const Vector3d c(100000, 0, 1000);
    const QPoint from = widgetPointOf(c + 0.6 * s * Vector3d::UnitX());
    const QPoint to = widgetPointOf(c + (0.6 * s + 300.0) * Vector3d::UnitX());
    Input::press(display, Qt::LeftButton, from);
    ASSERT_EQ(panel->manipulator()->activeHandle(), 1);
    for (int k = 1; k <= 5; ++k)
        Input::move(display, from + (to - from) * k / 5);
    Input::release(display, Qt::LeftButton, to);
    // The drag asks for about 300 mm beyond the end; the stored position has to stay exactly on
    // it, and the box must be drawn there too.
    EXPECT_EQ(state().pose(0, 3), 100000.0);
    EXPECT_EQ(panel->volumeBox()->getObject()->getMatrix(), state().pose);
    EXPECT_TRUE(insideTheRanges());
    EXPECT_TRUE(reloads());
    // Switches the gizmo off before the drags in the depth view.
    click("pushButtonVolTranslate");

    // In the depth view, from the far corner of the position range, every way.
    type("spinBoxVolPosY", -10000);
    type("spinBoxVolPosZ", 10000);
    ASSERT_EQ((state().pose.block<3, 1>(0, 3)), Vector3d(100000, 100000, 100000));
    const QRect view = display->depthView(0)->rect();
    const QPoint centre = Input::glPoint(display, view.center().x(), view.center().y());
    struct Drag
    {
        Qt::MouseButton button;
        QPoint by;
    };
    // Pairs of opposite directions: from the corner one of each pair may push against the limit
    // while the other leads back inside.
    const Drag moves[] = {{Qt::LeftButton, {80, 0}},  {Qt::LeftButton, {-80, 0}},
                          {Qt::LeftButton, {0, 60}},  {Qt::LeftButton, {0, -60}},
                          {Qt::RightButton, {0, 60}}, {Qt::RightButton, {0, -60}}};
    // Starts half the distance before the centre of the view and ends half beyond it, so drags in
    // opposite directions cover the same pixels.
    auto drag = [&](const Drag& d) { Input::drag(display, d.button, centre - d.by / 2, centre + d.by / 2); };
    for (const Drag& d : moves) {
        SCOPED_TRACE(std::to_string(int(d.button)) + " by " + std::to_string(d.by.x()) + ", " +
                     std::to_string(d.by.y()));
        drag(d);
        EXPECT_TRUE(insideTheRanges());
        EXPECT_TRUE(reloads());
        // Stopped at the end, it comes back at once when dragged back.
        const Matrix4d there = state().pose;
        drag({d.button, -d.by});
        EXPECT_TRUE(insideTheRanges());
        EXPECT_FALSE(state().pose.isApprox(there)) << state();
    }

    // Scaled up and down in the view until the size stops at each end, keeping its proportions.
    click("pushButtonVolSizeFullBody");
    // One axis at a limit ends the scaling, because the proportions are kept. From 700 x 2000 x
    // 700 the growth stops at y = 5000 with x = 1750, and the shrinking at x = 200 with y about
    // 571.
    auto atAnEnd = [&] {
        const Vector3d size = state().size;
        return size.maxCoeff() > 5000.0 - 1e-6 || size.minCoeff() < 200.0 + 1e-6;
    };
    for (const int direction : {1, -1}) {
        SCOPED_TRACE(direction);
        const Drag scale{Qt::MiddleButton, {0, 60 * direction}};
        int drags = 0;
        // Drags first and asks afterwards: the second direction begins at the end where the first
        // one stopped, and a check before the first drag would finish at once. Thirty drags are
        // the limit, so a size that does not change cannot loop for ever.
        do {
            drag(scale);
            ASSERT_TRUE(insideTheRanges());
        } while (!atAnEnd() && ++drags < 30);
        ASSERT_TRUE(atAnEnd()) << state();
        const Vector3d stopped = state().size;
        // One more drag in the same direction, which must leave all three sides as they are.
        drag(scale);
        EXPECT_TRUE(state().size.isApprox(stopped, 1e-9)) << state();
        EXPECT_TRUE(insideTheRanges());
        EXPECT_TRUE(reloads());
        EXPECT_NEAR(stopped.y() / stopped.x(), 2000.0 / 700.0, 1e-9);
        EXPECT_NEAR(stopped.z(), stopped.x(), 1e-9);
    }
}

TEST_F(VolumePanelTest, ADragInTheSecondDepthViewMovesTheVolumeEverywhere)
{
    // Two sensors, to show that the drag in the view of one of them arrives in the parameters, the
    // box, the spin boxes and the view of the other.
    build(2);
    const QRect view = display->depthView(1)->rect();
    const QPoint from = Input::glPoint(display, view.center().x() - 50, view.center().y());
    Input::drag(display, Qt::LeftButton, from, from + QPoint(100, 0));
    const Matrix4d pose = state().pose;
    EXPECT_GT(pose(0, 3), 50.0);
    // A level drag with the left button moves the volume along x alone, so height and distance are
    // compared exactly.
    EXPECT_EQ(pose(1, 3), 0.0);
    EXPECT_EQ(pose(2, 3), 1000.0);
    EXPECT_EQ(panel->volumeBox()->getObject()->getMatrix(), pose);
    EXPECT_EQ(spin("spinBoxVolPosX"), int(std::floor(pose(0, 3) / 10.0 + 0.5)));
    EXPECT_EQ(display->pointCloudInteraction()->rotationCenter().x(), pose(0, 3));
    // The other sensor's depth interaction followed as well.
    EXPECT_DOUBLE_EQ(display->depthInteraction(0)->volumePosition().x(), pose(0, 3));
}

// The change signal runs on the writing thread, but widgets belong to the GUI thread. The panel
// therefore hands the update over through the event loop, and the test sees it only once events
// are processed.
TEST_F(VolumePanelTest, AChangeFromAnotherThreadReachesThePanelOnTheGuiThread)
{
    build();
    std::thread writer([this] { parameters->setVolumeSize(2000, 2000, 2000); });
    writer.join();
    // Nothing touched the widgets from the writer's thread; the update follows on this one.
    EXPECT_TRUE(checked("pushButtonVolSizeSmall"));
    EXPECT_TRUE(QxTest::waitUntil([this] { return checked("pushButtonVolSizeNormal"); }));
    EXPECT_EQ(spin("spinBoxVolSizeX"), 200);

    // A hand-over still queued when the panel goes is dropped with it.
    std::thread late([this] { parameters->setVolumeSize(4000, 4000, 4000); });
    late.join();
    // The panel goes while the update is still queued. Processing the events afterwards must not
    // call into the destroyed panel.
    panel.reset();
    QCoreApplication::processEvents();
}

TEST_F(VolumePanelTest, InitRefusesWhatItCannotUseAndTouchesNothing)
{
    parameters->setNumberOfSensors(1);
    // A display without initViews(), which init() has to recognise and refuse.
    auto* bare = createDisplay<DisplayWidgetTrellovan>(200, 100);
    // Counted before the SignalCounter connects, hence the one extra slot expected further down; a
    // second one would mean that a refused init() had connected the panel.
    const std::size_t slotCount = parameters->changed.num_slots();
    const VolumeState before = state();
    SignalCounter counter(parameters);
    panel = std::make_unique<VolumeSettings>();
    EXPECT_FALSE(panel->init(nullptr, &model));
    EXPECT_FALSE(panel->init(bare, nullptr));
    EXPECT_FALSE(panel->init(bare, &model)); // views not built
    EXPECT_FALSE(panel->isInitialized());
    EXPECT_EQ(panel->volumeBox(), nullptr);
    EXPECT_EQ(parameters->changed.num_slots(), slotCount + 1);
    // Uninitialised, the controls write nothing.
    panel->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(panel.get()));
    click("pushButtonVolSizeNormal");
    click("pushButtonVolResHigh");
    type("spinBoxVolPosX", 40);
    EXPECT_EQ(state(), before);
    EXPECT_EQ(counter.count, 0);
}

TEST_F(VolumePanelTest, APanelThatIsGoneHearsNothingAndLeavesTheViewClean)
{
    parameters->setNumberOfSensors(1);
    // Counted before the display exists, so that the connections of display and panel both show up
    // against it.
    const std::size_t slotCount = parameters->changed.num_slots();
    build();
    InteractiveView* cloud = display->pointCloudView();
    ASSERT_EQ(cloud->interactiveObjects().size(), 1);
    panel.reset();
    EXPECT_TRUE(cloud->interactiveObjects().isEmpty());
    EXPECT_TRUE(cloud->glView()->objects().empty());
    // Only the display's depth interaction still listens.
    EXPECT_EQ(parameters->changed.num_slots(), slotCount + 1);
    // A change and a paint after the panel's end: a slot or a drawn object left behind would now
    // be used with its owner gone.
    parameters->setVolumeSize(2000, 2000, 2000);
    feedPointCloud();

    // The other order: the display goes first, then the panel.
    build();
    deleteDisplay();
    display = nullptr;
    // The panel still listens although its display is gone. Its buttons have to follow, without
    // reaching for the box or the views of the deleted display.
    parameters->setVolumeSize(1000, 1000, 1000);
    EXPECT_TRUE(checked("pushButtonVolSizeSmall"));
    panel.reset();
}

// At 144 logical dots per inch the fixed pixel sizes grow by 1.5. The screen's resolution is
// read once per process, so a child process runs the measuring test.
TEST(VolumePanelScaling, ButtonsAndWidthFollowTheLogicalDpi)
{
    if (!QxTest::isChildProcess()) {
        // Starts this same test again in a child process with the font resolution set in its
        // environment. The parent passes on the child's result and measures nothing itself.
        EXPECT_TRUE(QxTest::passesInChildProcess("VolumePanelScaling.ButtonsAndWidthFollowTheLogicalDpi",
                                                 {{"QT_FONT_DPI", "144"}}));
        return;
    }
    // Makes sure that the setting took effect, since the sizes below hold for 144 dots per inch
    // alone.
    ASSERT_EQ(QGuiApplication::primaryScreen()->logicalDotsPerInchX(), 144.0);
    VolumeSettings panel;
    panel.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&panel));
    for (const char* name : {"pushButtonVolSizeSmall", "pushButtonVolSizeNormal", "pushButtonVolSizeLarge",
                             "pushButtonVolSizeHead", "pushButtonVolSizeFullBody",
                             "pushButtonVolSizeUserDefined", "pushButtonVolResHigh", "pushButtonVolResNormal",
                             "pushButtonVolResLow", "pushButtonVolResUserDefined"}) {
        auto* button = QxTest::child<QPushButton>(panel, name);
        ASSERT_NE(button, nullptr);
        // The usual 96 dots per inch make the factor 144 / 96 = 1.5, so 75 pixels stand for a
        // fixed size of 50. In the same way the icon's 54 come from 36 and the type button's 60
        // from 40.
        EXPECT_EQ(button->size(), QSize(75, 75)) << name;
    }
    EXPECT_EQ(QxTest::child<QPushButton>(panel, "pushButtonVolResHigh")->iconSize(), QSize(54, 54));
    EXPECT_EQ(QxTest::child<QPushButton>(panel, "pushButtonVolTypeColor")->maximumSize(), QSize(60, 60));
    EXPECT_EQ(panel.maximumWidth(), 391);
    EXPECT_LE(panel.width(), 391);
}
