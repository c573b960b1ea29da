// The real main window with live cameras: OpenNI2 devices of the scripted test driver and a
// scripted RealSense layer. Finding, choosing, opening and starting them, the sensor panel
// (formats, orientation, cut-off, the device's own panel), a format change while they run, a
// workspace of two live sensors carried into a fresh window, the command line, and a language
// change that must leave the set-up alone.

#include "camerawindowtesting.h"

#include "app/liveviewpresenter.h"
#include "app/mainwindowtexts.h"
#include "app/recentfiles.h"
#include "app/settingsdialog.h"
#include "app/startup.h"
#include "app/workspacefile.h"
#include "core/modaldialog.h"
#include "core/platform.h"
#include "core/properties.h"
#include "core/reconstructionparameters.h"
#include "fakerealsense.h"
#include "gl/glsliceview.h"
#include "gl/glview.h"
#include "gl/sharedimage.h"
#include "logcapture.h"
#include "mesh/plyfile.h"
#include "meshshapes.h"
#include "reconstruction/framehandover.h"
#include "sensors/openni2sensor.h"
#include "sensors/openni2sensorcontroller.h"
#include "sensors/realsensesensor.h"
#include "sensors/sensorselectiondialog.h"
#include "testcatalogues.h"
#include "views/displaywidgettrellovan.h"
#include "views/imageview2d.h"
#include "views/interactiveview.h"

#include <QApplication>
#include <QCheckBox>
#include <QDialogButtonBox>
#include <QListWidget>
#include <QMessageBox>
#include <QSettings>
#include <QSlider>
#include <QTest>
#include <QTranslator>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <set>
#include <thread>

using namespace Quendrix;
using QxTest::waitUntil;

namespace {

// Colour-camera properties of the scripted driver.
constexpr int AutoWhiteBalance = 100;
constexpr int AutoExposure = 101;
constexpr int Exposure = 102;

// A rotation by +90 degrees about z: the x axis (1, 0) lands on (0, 1) and the y axis (0, 1) on
// (-1, 0). The tests compare it with the slice views' matrices after orientation index 2 was
// chosen.
Eigen::Matrix4d quarterTurn()
{
    Eigen::Matrix4d m = Eigen::Matrix4d::Identity();
    m.topLeftCorner<2, 2>() << 0, -1, 1, 0;
    return m;
}

// Not a plain translation: the -0.25 in row 0, column 1 adds a shear, so a matrix that was
// transposed or reduced to its offset on the way through a workspace no longer matches. For
// example pose(100, 5, -3) takes the point (0, 4, 0) to (99, 9, -3), since 0 - 0.25 * 4 + 100 =
// 99.
Eigen::Matrix4d pose(double x, double y, double z)
{
    Eigen::Matrix4d m = Eigen::Matrix4d::Identity();
    m(0, 1) = -0.25;
    m(0, 3) = x;
    m(1, 3) = y;
    m(2, 3) = z;
    return m;
}

// Filters the driver's record of colour property writes down to one property and keeps their order
// and repeats. So back() is the latest value written and size() tells whether a further write
// came, even one with the same value. The result is empty if the property was never written.
std::vector<int> writesOf(const std::string& uri, int property)
{
    std::vector<int> values;
    for (const auto& write : QxTestDriver::status(uri).colorWrites)
        if (write.first == property)
            values.push_back(write.second);
    return values;
}

QStringList itemTexts(const QComboBox* combo)
{
    QStringList texts;
    for (int i = 0; i < combo->count(); ++i)
        texts << combo->itemText(i);
    return texts;
}

/// The window's sensors by their device identifiers, in sensor-index order.
std::vector<std::string> selectedIds(const MainWindow* window)
{
    std::vector<std::string> ids;
    for (RGBDSensor* sensor : window->selectedSensors())
        ids.push_back(sensor->getUuid());
    return ids;
}

/// A RealSense layer whose enumeration takes a while and finds nothing.
class SlowRealSense : public RealSense::Backend
{
  public:
    std::unique_ptr<RealSense::Session> createSession() override
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        return nullptr;
    }
};

// Answers the sensor selection by hook, so a selection never waits for a user. A test sets pick
// and pressOk before the step that may open the dialog, and afterwards reads shownLists: empty
// means that no selection was offered, and its size is the number of selections shown.
class SensorWindowTest : public QxTest::CameraWindowTest
{
  protected:
    /// Lists an OpenNI2 device ("Quendrix <name>") and returns its identifier.
    std::string plugNamed(const std::string& name, const std::string& uri = std::string())
    {
        // An empty uri leaves the choice of an identifier to plug(), so tests go by the returned
        // value. Equal names are allowed; two devices called "Test camera" still get different
        // identifiers.
        QxTestDriver::DeviceScript script;
        script.uri = uri;
        script.name = name;
        return plug(script);
    }

    /// Answers the sensor selection: clicks the listed entries in order, then OK (or Cancel).
    QStringList pick;
    // Read at the moment the dialog is answered, like pick, so both can be changed between two
    // selections in the same test.
    bool pressOk = true;
    /// The entries of every selection dialog shown.
    std::vector<QStringList> shownLists;

  private:
    // Runs in place of the dialog's own modal loop. Dialogs other than the sensor selection are
    // rejected at once and leave no entry in shownLists; the selection is recorded first and then
    // worked with real mouse clicks, so its own signal handling decides the outcome.
    int answer(QDialog& dialog)
    {
        auto* selection = qobject_cast<SensorSelectionDialog*>(&dialog);
        if (!selection)
            return QDialog::Rejected;
        auto* list = selection->findChild<QListWidget*>("listWidgetSensors");
        QStringList texts;
        for (int i = 0; i < list->count(); ++i)
            texts << list->item(i)->text();
        // Recorded before anything is clicked, so the list is there to check even if a later click
        // fails.
        shownLists.push_back(texts);
        // The clicks below need a laid-out, exposed window, because each item's position is taken
        // from the list's current geometry.
        selection->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(selection));
        for (const QString& text : pick) {
            // Exact matching matters because names can be the beginning of others: "Quendrix Test
            // camera" must not stand for "Quendrix Test camera #2". A missing or ambiguous entry
            // fails the test and is not clicked.
            const QList<QListWidgetItem*> items = list->findItems(text, Qt::MatchExactly);
            EXPECT_EQ(items.size(), 1) << text.toStdString();
            // visualItemRect() is given in viewport coordinates, so the click goes to the viewport
            // and not to the list widget, whose frame would shift it.
            if (items.size() == 1)
                QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::NoModifier,
                                  list->visualItemRect(items[0]).center());
        }
        auto* buttons = selection->findChild<QDialogButtonBox*>("buttonBox");
        // The button closes the dialog through its button box, which sets the result returned
        // below: accepted for OK, rejected for Cancel.
        QTest::mouseClick(buttons->button(pressOk ? QDialogButtonBox::Ok : QDialogButtonBox::Cancel),
                          Qt::LeftButton);
        return selection->result();
    }

    // Declared after pick, pressOk and shownLists, which its lambda reaches through this. Members
    // are built in order and destroyed in reverse, so the hook is gone before the data it uses.
    ScopedModalDialogHook m_dialogs{[this](QDialog& dialog) { return answer(dialog); }};
};

// --- Finding, choosing, opening and starting --------------------------------------------------------

TEST_F(SensorWindowTest, OneCameraIsOpenedAndStartedWithoutAsking)
{
    const std::string uri = plugNamed("Test camera");
    MainWindow* window = liveWindow();
    ASSERT_TRUE(reaches(window, 1));
    QX_REQUIRE_TEST_DRIVER();
    Ui_MainWindow& ui = window->form();

    EXPECT_TRUE(shownLists.empty());
    EXPECT_TRUE(window->sensorsStarted());
    // A single snapshot for the checks that follow, including the exposure further down; it does
    // not follow later changes of the device.
    const QxTestDriver::DeviceStatus status = QxTestDriver::status(uri);
    EXPECT_TRUE(status.depthStarted);
    EXPECT_TRUE(status.colorStarted);
    EXPECT_EQ(std::make_tuple(status.depthMode.width, status.depthMode.height, status.depthMode.fps),
              std::make_tuple(640, 480, 30));
    EXPECT_EQ(std::make_tuple(status.colorMode.width, status.colorMode.height, status.colorMode.fps),
              std::make_tuple(640, 480, 30));

    // The "#1" in front is the sensor's index plus one in this window. It is unrelated to the "#1"
    // behind a name in the selection dialog, which tells devices of the same name apart.
    EXPECT_EQ(itemTexts(ui.comboBoxSensor), QStringList{"#1 Quendrix Test camera"});
    EXPECT_EQ(ui.comboBoxDepthFormat->currentText(), "640 x 480 @ 30 fps");
    EXPECT_EQ(ui.comboBoxColorFormat->currentText(), "640 x 480 @ 30 fps");
    EXPECT_EQ(itemTexts(ui.comboBoxColorFormat), (QStringList{"640 x 480 @ 30 fps", "320 x 240 @ 30 fps"}));
    EXPECT_FALSE(ui.comboBoxDepthFormat->isHidden());
    const ReconstructionParameters& parameters = *window->dataModel()->parameters();
    EXPECT_EQ(parameters.numberOfSensors(), 1);
    EXPECT_EQ(parameters.depthWidth(0), 640);
    EXPECT_EQ(parameters.colorHeight(0), 480);
    Eigen::Matrix3d intrinsics;
    EXPECT_TRUE(parameters.depthIntrinsics(0, intrinsics)); // the camera's own

    // The camera's panel, which sets the exposure to 30 when it is made.
    ASSERT_EQ(ui.verticalLayoutSensorController->count(), 1);
    EXPECT_NE(
        qobject_cast<OpenNI2RGBDSensorController*>(ui.verticalLayoutSensorController->itemAt(0)->widget()),
        nullptr);
    EXPECT_EQ(status.colorProperties.at(Exposure), 30);

    // The capture page, the sensor layout, the controls that need an open camera.
    EXPECT_EQ(ui.stackedWidget->currentIndex(), 0);
    EXPECT_EQ(ui.displayWidget->layoutMode(), 1);
    EXPECT_TRUE(ui.pushButtonStartReconstruction->isEnabled());
    EXPECT_TRUE(ui.pushButtonRecord->isEnabled());
    EXPECT_TRUE(ui.toolButtonMultiSensor->isHidden());

    // Its frames reach the window's images (the depth image is empty until then).
    ASSERT_TRUE(QxTestDriver::pushDepth(uri, 1, {1234}));
    ASSERT_TRUE(QxTestDriver::pushColor(uri, 1, {9, 9, 9}));
    SensorChannel* channel = window->frameHandover()->channel(0);
    ASSERT_NE(channel, nullptr);
    // The frame is locked while the pixel is read, since the channel's images are filled while the
    // cameras run. Any nonzero first pixel ends the wait; the pushed 1234 itself is not compared.
    EXPECT_TRUE(waitUntil([&] {
        const auto lock = window->frameHandover()->lockFrame(0);
        const TypedImage<unsigned short>* depth = channel->depth.get();
        return depth && depth->pixels()[0] != 0;
    }));
}

TEST_F(SensorWindowTest, SeveralCamerasAreOfferedSortedAndNumbered)
{
    QxTest::ScopedFakeRealSense realSense;
    realSense.camera->name = u"Depth camera";
    const std::string first = plugNamed("Test camera");
    const std::string second = plugNamed("Test camera");
    const std::string zoom = plugNamed("Zoom camera");
    // The same identifier as the RealSense camera: dropped before the list is offered.
    const std::string duplicate = plugNamed("Echo camera", "0 0");

    // The selection that the window opens by itself is cancelled, so that the cases below start
    // from a window with nothing open.
    pressOk = false;
    MainWindow* window = liveWindow();
    // The dialog has to be awaited first. State 0 is also the state before any selection, so
    // waiting for it alone could succeed before the cameras were even listed.
    ASSERT_TRUE(waitUntil([&] { return !shownLists.empty(); }));
    ASSERT_TRUE(reaches(window, 0));
    QX_REQUIRE_TEST_DRIVER();
    // The names are in alphabetical order. The two devices named "Test camera" get " #1" and " #2"
    // behind their names, while the names that occur once stay as they are. Five cameras are set
    // up, but one shares its identifier with another, which leaves four entries.
    const QStringList offered{"Depth camera", "Quendrix Test camera #1", "Quendrix Test camera #2",
                              "Quendrix Zoom camera"};
    EXPECT_EQ(shownLists[0], offered);
    // RealSense cameras are found before OpenNI2 cameras.
    ASSERT_EQ(window->availableSensors().size(), 4u);
    EXPECT_NE(dynamic_cast<PCSDKRGBDSensor*>(window->availableSensors()[0]), nullptr);

    // Looks at all four scripted OpenNI2 devices, the dropped duplicate included, because a camera
    // left open by a cancelled selection would not show in the window's own sensor list.
    auto nothingOpen = [&] {
        for (const std::string& uri : {first, second, zoom, duplicate})
            if (QxTestDriver::status(uri).openCount != 0)
                return false;
        return true;
    };
    struct Case
    {
        const char* what;
        QStringList pick;
        bool ok;
        int sensors;
    };
    // The order counts: the first two cases must leave everything closed, which nothingOpen()
    // could not confirm once the last case has opened two cameras. The cancelled case clicks an
    // entry first, so it also shows that a choice is dropped on Cancel.
    const Case cases[] = {
        {"cancelled", {"Quendrix Zoom camera"}, false, 0},
        {"OK without a choice", {}, true, 0},
        {"two chosen", {"Quendrix Zoom camera", "Quendrix Test camera #2"}, true, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        pick = c.pick;
        pressOk = c.ok;
        shownLists.clear();
        // Returns after the dialog has been answered and the chosen cameras have been opened or
        // not, so the results can be checked at once without waiting.
        window->onSelectSensor();
        ASSERT_EQ(shownLists.size(), 1u);
        EXPECT_EQ(shownLists[0], offered);
        EXPECT_FALSE(window->busyDialog()->isVisible());
        EXPECT_EQ(window->dataModel()->state(), c.sensors > 0 ? 1 : 0);
        EXPECT_EQ(int(window->selectedSensors().size()), c.sensors);
        if (c.sensors == 0) {
            EXPECT_TRUE(nothingOpen());
            EXPECT_EQ(window->form().comboBoxSensor->count(), 0);
        }
    }
    // The two chosen cameras run, numbered in the order of the choice.
    const std::vector<std::string> ids = selectedIds(window);
    // Compared as a set, because the order in which the window keeps the two is left open here.
    // The label check below takes whichever identifier came first and expects the name that
    // belongs to it.
    EXPECT_EQ(std::set<std::string>(ids.begin(), ids.end()), (std::set<std::string>{zoom, second}));
    const QStringList sensorList = itemTexts(window->form().comboBoxSensor);
    ASSERT_EQ(sensorList.size(), 2);
    EXPECT_EQ(sensorList[0], ids[0] == zoom ? "#1 Quendrix Zoom camera" : "#1 Quendrix Test camera");
    EXPECT_TRUE(QxTestDriver::status(zoom).depthStarted);
    EXPECT_TRUE(QxTestDriver::status(second).depthStarted);
    // This device has the same name as a chosen one. That it stays closed shows that the entry
    // ending in "#2" led to the second device and was not looked up by name alone.
    EXPECT_EQ(QxTestDriver::status(first).openCount, 0);
    EXPECT_FALSE(window->form().toolButtonMultiSensor->isHidden());
}

TEST_F(SensorWindowTest, ACameraWithoutDepthFormatsIsNotStarted)
{
    QxTestDriver::DeviceScript script;
    // The device is listed and can be found, but offers no depth mode to open, so the failure
    // comes after the selection and not during the search.
    script.depthModes.clear();
    const std::string uri = plug(script);
    MainWindow* window = liveWindow();
    // Checked between events, so the selection has run to its end.
    ASSERT_TRUE(waitUntil([&] { return window->availableSensors().size() == 1; }));
    QX_REQUIRE_TEST_DRIVER();
    // The set-up is forgotten and the window stays idle rather than "running" nothing.
    EXPECT_EQ(window->dataModel()->state(), 0);
    EXPECT_FALSE(window->sensorsStarted());
    EXPECT_TRUE(window->selectedSensors().empty());
    EXPECT_FALSE(window->busyDialog()->isVisible());
    EXPECT_FALSE(QxTestDriver::status(uri).depthStarted);
    EXPECT_EQ(window->form().comboBoxSensor->count(), 0);
    EXPECT_EQ(window->dataModel()->parameters()->numberOfSensors(), 0);
}

TEST_F(SensorWindowTest, NoColorOpensOnlyTheDepthStream)
{
    const std::string uri = plugNamed("Test camera");
    // The argument asks for a window without colour. The colour stream must then not exist at all,
    // which is more than not being started, and the list of colour formats stays empty.
    MainWindow* window = liveWindow(true);
    ASSERT_TRUE(reaches(window, 1));
    QX_REQUIRE_TEST_DRIVER();
    EXPECT_TRUE(QxTestDriver::status(uri).depthStarted);
    EXPECT_FALSE(QxTestDriver::status(uri).colorStream);
    EXPECT_EQ(window->form().comboBoxColorFormat->count(), 0);
}

TEST_F(SensorWindowTest, AFormatChangeWhileRunningReopensInTheNewMode)
{
    const std::string uri = plugNamed("Test camera");
    MainWindow* window = liveWindow();
    ASSERT_TRUE(reaches(window, 1));
    QX_REQUIRE_TEST_DRIVER();
    Ui_MainWindow& ui = window->form();

    const int small = ui.comboBoxDepthFormat->findText("320 x 240 @ 30 fps");
    // findText() gives -1 for a missing text, and setCurrentIndex(-1) would merely clear the combo
    // box. Without this check the test would go on with no format chosen.
    ASSERT_GE(small, 0);
    ui.comboBoxDepthFormat->setCurrentIndex(small);
    ASSERT_TRUE(reaches(window, 1));
    QxTestDriver::DeviceStatus status = QxTestDriver::status(uri);
    EXPECT_TRUE(status.depthStarted);
    EXPECT_EQ(std::make_pair(status.depthMode.width, status.depthMode.height), std::make_pair(320, 240));
    EXPECT_EQ(ui.comboBoxDepthFormat->currentText(), "320 x 240 @ 30 fps");
    EXPECT_EQ(window->dataModel()->parameters()->depthWidth(0), 320);
    // Reopening goes back to the sensors already chosen, so even after two openings no selection
    // dialog has appeared.
    EXPECT_TRUE(shownLists.empty());

    // The colour format likewise; the depth format stays as chosen.
    ui.comboBoxColorFormat->setCurrentIndex(ui.comboBoxColorFormat->findText("320 x 240 @ 30 fps"));
    ASSERT_TRUE(reaches(window, 1));
    status = QxTestDriver::status(uri);
    // The pair deliberately mixes both streams: the colour width just chosen and the depth width
    // from the step before. If reopening for the colour format had put the depth format back to
    // its default, the second number would be 640 and not 320.
    EXPECT_EQ(std::make_pair(status.colorMode.width, status.depthMode.width), std::make_pair(320, 320));
    EXPECT_EQ(window->dataModel()->parameters()->colorWidth(0), 320);
}

TEST_F(SensorWindowTest, LoadingAMeshStopsTheCameras)
{
    const std::string uri = plugNamed("Test camera");
    MainWindow* window = liveWindow();
    ASSERT_TRUE(reaches(window, 1));
    QX_REQUIRE_TEST_DRIVER();
    const std::string mesh = QxTest::makeTempDir() + "/box.tmf";
    ASSERT_TRUE(
        savePLY(QxTest::boxMesh(Eigen::Vector3d(0, 0, 400), Eigen::Vector3d(100, 100, 500)), mesh, true));
    // Has to be set before onLoadMesh(), which asks for a file name and gets this answer.
    fileDialogs.answer = QString::fromStdString(mesh);

    window->onLoadMesh();
    // Checked without waiting: by the time onLoadMesh() returns, the window has moved from state 1
    // to 3 and has let go of the camera. An open count of 0 means that the device was closed and
    // not just stopped.
    EXPECT_EQ(window->dataModel()->state(), 3);
    EXPECT_FALSE(window->sensorsStarted());
    EXPECT_FALSE(QxTestDriver::status(uri).depthStarted);
    EXPECT_EQ(QxTestDriver::status(uri).openCount, 0);
    EXPECT_EQ(window->form().stackedWidget->currentIndex(), 2);
    EXPECT_EQ(window->form().displayWidget->layoutMode(), 3);

    // Finishing with the mesh goes back to state 0, which starts the same camera again.
    window->onFinish();
    ASSERT_TRUE(reaches(window, 1));
    EXPECT_TRUE(QxTestDriver::status(uri).depthStarted);
    EXPECT_TRUE(shownLists.empty());
}

// --- The sensor panel ----------------------------------------------------------------------------

class TwoCameraWindowTest : public SensorWindowTest
{
  protected:
    /// Two cameras, both chosen; sensor i is the camera uris[i].
    MainWindow* start()
    {
        plugNamed("Test camera");
        plugNamed("Zoom camera");
        pick = QStringList{"Quendrix Test camera", "Quendrix Zoom camera"};
        MainWindow* window = liveWindow();
        // Failure is reported by a null pointer, since the fatal ASSERT macros cannot be used in a
        // function that returns a value. The caller turns it into a fatal failure.
        if (!reaches(window, 1) || window->selectedSensors().size() != 2)
            return nullptr;
        // Taken from the window and not from plugNamed(), so that uris[i] is the window's sensor i
        // whatever order the window gave the cameras.
        uris = selectedIds(window);
        return window;
    }

    std::vector<std::string> uris;
};

TEST_F(TwoCameraWindowTest, NothingIsSyncedWhileTheSetUpShowsItsAllocationFailure)
{
    // The second camera's images cannot be made; the first one's are made and not yet shown.
    plugNamed("Test camera");
    QxTestDriver::DeviceScript huge;
    huge.name = "Zoom camera";
    huge.uri = QxTest::uniqueUri("1d27/0601"); // a model whose modes are not cut to 640 wide
    // 70000 x 70000 is 4.9 billion pixels, more than a 32-bit int can count and about 9.8 GB at
    // the two bytes of an unsigned short. The other camera keeps its normal modes, so its images
    // can be made before this one fails.
    huge.depthModes = {{101, 70000, 70000, 30}};
    plug(huge);
    pick = QStringList{"Quendrix Test camera", "Quendrix Zoom camera"};
    // While the message box is the last visible window, closing it could make Qt quit the
    // application and end the wait below. The old setting is put back as soon as the wait is over.
    const bool quitOnLastWindow = QApplication::quitOnLastWindowClosed();
    QApplication::setQuitOnLastWindowClosed(false);
    // Declared before the hook, which captures it by reference. The box may come up while
    // liveWindow() is still running; the pointer is then null and the hook just answers OK.
    MainWindow* window = nullptr;
    bool boxShown = false;
    bool pendingBefore = false;
    bool syncedDuringBox = false;
    bool threw = false;
    ScopedMessageBoxHook hook([&](QMessageBox& box) {
        if (box.text().startsWith("Couldn't allocate memory") && window) {
            boxShown = true;
            LiveViewPresenter* views = window->liveViewPresenter();
            // Taken before updateGUI(), because the check below means something only if an image
            // was waiting to be shown. The later EXPECT on this flag keeps the test from passing
            // when there was nothing to sync.
            pendingBefore = views->uploadPending(0, ShownImage::Depth);
            try {
                // Does by hand what a GUI update arriving during the message box would do.
                // Exceptions are caught here and noted, so that they do not travel through the
                // box's caller and the test can report them.
                window->updateGUI();
            } catch (const std::exception&) {
                threw = true;
            }
            syncedDuringBox = pendingBefore && !views->uploadPending(0, ShownImage::Depth);
        }
        return int(QMessageBox::Ok);
    });
    window = liveWindow();
    const bool shown = waitUntil([&] { return boxShown; });
    // Restored before the ASSERT, which leaves the function when it fails and would otherwise
    // carry the changed setting into later tests.
    QApplication::setQuitOnLastWindowClosed(quitOnLastWindow);
    ASSERT_TRUE(shown) << "the allocation failure was not shown";
    QX_REQUIRE_TEST_DRIVER();
    EXPECT_TRUE(pendingBefore) << "the first camera's images were not made before the failure";
    EXPECT_FALSE(threw);
    EXPECT_FALSE(syncedDuringBox) << "the views were synced from a set-up still under way";
}

TEST_F(TwoCameraWindowTest, OrientationAndCutOffBelongToTheShownSensor)
{
    MainWindow* window = start();
    ASSERT_NE(window, nullptr);
    QX_REQUIRE_TEST_DRIVER();
    Ui_MainWindow& ui = window->form();
    DisplayWidgetTrellovan* display = ui.displayWidget;
    FrameHandover* handover = window->frameHandover();

    // Edits in the panel go to the sensor shown in this combo box, so it has to be switched before
    // orientation or cut-off are touched.
    ui.comboBoxSensor->setCurrentIndex(1);
    ui.comboBoxSensorOrientation->setCurrentIndex(2); // "Vertical"
    for (ImageView2D* view : {display->colorView(1), display->depthView(1)}) {
        ASSERT_NE(view, nullptr);
        EXPECT_TRUE(view->sliceView()->getMatrix().isApprox(quarterTurn()));
        EXPECT_TRUE(view->flip());
    }
    // Sensor 0 must be untouched. Its views are flipped as well, since that is the state at
    // orientation index 0; only the missing turn tells them apart from sensor 1 here.
    for (ImageView2D* view : {display->colorView(0), display->depthView(0)}) {
        EXPECT_TRUE(view->sliceView()->getMatrix().isApprox(Eigen::Matrix4d::Identity()));
        EXPECT_TRUE(view->flip());
    }
    ui.comboBoxSensorOrientation->setCurrentIndex(3); // "Vertical flipped"
    EXPECT_FALSE(display->colorView(1)->flip());
    ui.comboBoxSensorOrientation->setCurrentIndex(2);

    ui.checkBoxDepthCutoff->setChecked(true);
    ui.spinBoxDepthCutoff->setValue(250);
    EXPECT_TRUE(handover->channel(1)->depthCutOffEnabled);
    // The channel holds ten times the number in the spin box: 250 becomes 2500, and 100 becomes
    // 1000 for sensor 0 below.
    EXPECT_EQ(handover->channel(1)->depthCutOff, 2500);
    EXPECT_FALSE(handover->channel(0)->depthCutOffEnabled);

    // Showing sensor 0 shows its own values, and back.
    ui.comboBoxSensor->setCurrentIndex(0);
    EXPECT_FALSE(ui.checkBoxDepthCutoff->isChecked());
    EXPECT_EQ(ui.comboBoxSensorOrientation->currentIndex(), 0);
    // Changes the value while the check box is off: the number is stored for sensor 0 although its
    // cut-off is not in use. It also leaves 100 in the spin box, so the 250 expected after
    // switching back must come from sensor 1's own values.
    ui.spinBoxDepthCutoff->setValue(100);
    EXPECT_EQ(handover->channel(0)->depthCutOff, 1000);
    ui.comboBoxSensor->setCurrentIndex(1);
    EXPECT_TRUE(ui.checkBoxDepthCutoff->isChecked());
    EXPECT_EQ(ui.spinBoxDepthCutoff->value(), 250);
    EXPECT_EQ(ui.comboBoxSensorOrientation->currentIndex(), 2);
    EXPECT_TRUE(display->colorView(1)->sliceView()->getMatrix().isApprox(quarterTurn()));
}

TEST_F(TwoCameraWindowTest, ChoosingAnotherSensorRightAfterAutoExposureWasSwitchedOff)
{
    MainWindow* window = start();
    ASSERT_NE(window, nullptr);
    QX_REQUIRE_TEST_DRIVER();
    Ui_MainWindow& ui = window->form();
    // Opens the sensor panel, because the check box on it is clicked with the mouse and has to be
    // visible for that.
    QTest::mouseClick(ui.toolButtonSensor, Qt::LeftButton);
    ASSERT_TRUE(ui.widgetSensor->isVisible());

    auto* panel = ui.verticalLayoutSensorController->itemAt(0)->widget();
    auto* autoExposure = panel->findChild<QCheckBox*>("checkBoxColorAutoExposure");
    ASSERT_NE(autoExposure, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    // A check box reacts to clicks on its indicator and label, not over its whole width. The point
    // 4 pixels from the left at half height lies on the indicator however wide the layout makes
    // the widget.
    QTest::mouseClick(autoExposure, Qt::LeftButton, Qt::NoModifier, QPoint(4, autoExposure->height() / 2));
    EXPECT_EQ(QxTestDriver::status(uris[0]).colorProperties.at(AutoExposure), 0);
    EXPECT_EQ(QxTestDriver::status(uris[0]).colorProperties.at(AutoWhiteBalance), 0);
    // Counted after the click, so that writes made up to here do not matter. Comparing the number
    // of writes also catches a late one that repeats the same value.
    const std::size_t exposureWrites = writesOf(uris[0], Exposure).size();

    // Within the 100 ms: the panel goes, and its pending write with it.
    ui.comboBoxSensor->setCurrentIndex(1);
    // Three times the 100 ms delay, so a pending write that had outlived its panel would have
    // arrived by now.
    QTest::qWait(300);
    EXPECT_EQ(writesOf(uris[0], Exposure).size(), exposureWrites);
    EXPECT_EQ(writesOf(uris[1], Exposure).back(), 30); // the new panel's
    ASSERT_EQ(ui.verticalLayoutSensorController->count(), 1);
    EXPECT_NE(ui.verticalLayoutSensorController->itemAt(0)->widget(), panel);
}

// --- Workspaces of live sensors --------------------------------------------------------------------

TEST_F(TwoCameraWindowTest, AWorkspaceCarriesTheSetUpIntoAFreshWindow)
{
    MainWindow* window = start();
    ASSERT_NE(window, nullptr);
    QX_REQUIRE_TEST_DRIVER();
    Ui_MainWindow& ui = window->form();
    ReconstructionParameters* parameters = window->dataModel()->parameters();

    // Sensor 1 at 320 x 240 (the cameras reopen), cut off at 250; sensor 0 vertical.
    ui.comboBoxSensor->setCurrentIndex(1);
    ui.comboBoxDepthFormat->setCurrentIndex(ui.comboBoxDepthFormat->findText("320 x 240 @ 30 fps"));
    ASSERT_TRUE(reaches(window, 1));
    // The cameras were reopened for the new format, so sensor 1 is chosen once more before its
    // cut-off and exposure are set.
    ui.comboBoxSensor->setCurrentIndex(1);
    ui.checkBoxDepthCutoff->setChecked(true);
    ui.spinBoxDepthCutoff->setValue(250);
    // Sensor 1's exposure by hand on its panel.
    auto* slider = ui.verticalLayoutSensorController->itemAt(0)->widget()->findChild<QSlider*>(
        "horizontalSliderColorExposure");
    ASSERT_NE(slider, nullptr);
    // Set after the reopening, because a newly made panel writes 30. The slider passes its value
    // to the device at once, as the next line relies on.
    slider->setValue(77);
    ASSERT_EQ(QxTestDriver::status(uris[1]).colorProperties.at(Exposure), 77);
    // Replaces the panel by one for sensor 0, which writes 30 to that device. Sensor 1 keeps its
    // 77, and that is the value to be saved.
    ui.comboBoxSensor->setCurrentIndex(0);
    ui.comboBoxSensorOrientation->setCurrentIndex(2);

    // Calibration, volume and view.
    Eigen::Matrix3d k;
    // Focal lengths and centre are all different (500, 501, 300, 200), so values that were swapped
    // or transposed when saved or loaded would be noticed. The volume sizes below differ from each
    // other for the same reason.
    k << 500, 0, 300, 0, 501, 200, 0, 0, 1;
    parameters->setDepthIntrinsics(0, k);
    parameters->setSensorTransformation(1, pose(100, 5, -3));
    parameters->setVolumeSize(800, 600, 700);
    parameters->setVolumeResolution(128, 64, 128);
    parameters->setVolumeTransformation(pose(0, 0, 900));
    const Eigen::Matrix4d cloud = pose(10, 20, -5000);
    ui.displayWidget->pointCloudView()->glView()->setMatrix(cloud);
    ui.spinBoxStartDelay->setValue(3);
    ui.checkBoxDuration->setChecked(true);
    ui.spinBoxDuration->setValue(20);

    const std::string path = QxTest::makeTempDir() + "/two cameras.tvw";
    fileDialogs.answer = QString::fromStdString(path);
    window->onSaveWorkspace();
    EXPECT_TRUE(boxes.boxes.empty());
    EXPECT_EQ(RecentFiles::list().value(0), QString::fromStdString(path));
    closeWindow(window);

    // Meanwhile someone else turned sensor 1's exposure.
    {
        // Writes 12 to the device itself. The driver remembers properties after a window closes,
        // so without this step the 77 found later could simply be left over and would not prove
        // that the workspace restored it.
        OpenNI2RGBDSensor other(uris[1]);
        ASSERT_TRUE(other.open());
        other.setExposure(12);
        other.close();
    }
    const std::size_t firstWrites = QxTestDriver::status(uris[0]).colorWrites.size();

    // Opened from the command line: inside the constructor, no selection dialog.
    shownLists.clear();
    MainWindow* fresh = makeWindow(path, false);
    // Checked before the window is shown and before events are processed, which proves that the
    // workspace was opened within makeWindow().
    EXPECT_EQ(fresh->dataModel()->state(), 1);
    fresh->show();
    ASSERT_TRUE(reaches(fresh, 1));
    EXPECT_TRUE(shownLists.empty());
    EXPECT_EQ(selectedIds(fresh), uris);
    EXPECT_EQ(QxTestDriver::status(uris[1]).depthMode.width, 320);
    EXPECT_EQ(QxTestDriver::status(uris[0]).depthMode.width, 640);
    EXPECT_TRUE(QxTestDriver::status(uris[1]).depthStarted);

    // The saved device settings; then sensor 0's panel sets 30 as every new panel does.
    EXPECT_EQ(QxTestDriver::status(uris[1]).colorProperties.at(Exposure), 77);
    const std::vector<int> exposures = writesOf(uris[0], Exposure);
    ASSERT_GE(exposures.size(), 2u);
    EXPECT_EQ(exposures.back(), 30);
    // Sensor 0's final exposure is 30 either way, so the count of its writes is what shows that
    // the device was written to again after the workspace was opened.
    EXPECT_GT(QxTestDriver::status(uris[0]).colorWrites.size(), firstWrites);

    const ReconstructionParameters* loaded = fresh->dataModel()->parameters();
    Eigen::Matrix3d k0;
    ASSERT_TRUE(loaded->depthIntrinsics(0, k0));
    EXPECT_TRUE(k0.isApprox(k));
    Eigen::Matrix4d t1;
    ASSERT_TRUE(loaded->sensorTransformation(1, t1));
    EXPECT_TRUE(t1.isApprox(pose(100, 5, -3)));
    EXPECT_TRUE(loaded->volumeTransformation().isApprox(pose(0, 0, 900)));
    {
        // These two members are read directly and not through an accessor, so the lock is taken
        // here; the braces release it before the views are checked.
        const auto lock = loaded->lock();
        EXPECT_EQ(loaded->volumeSize, Eigen::Vector3d(800, 600, 700));
        EXPECT_EQ(loaded->volumeResolution, Eigen::Vector3i(128, 64, 128));
    }

    Ui_MainWindow& freshUi = fresh->form();
    DisplayWidgetTrellovan* display = freshUi.displayWidget;
    EXPECT_TRUE(display->pointCloudView()->glView()->getMatrix().isApprox(cloud));
    EXPECT_TRUE(display->colorView(0)->sliceView()->getMatrix().isApprox(quarterTurn()));
    EXPECT_TRUE(display->depthView(0)->flip());
    EXPECT_TRUE(display->colorView(1)->sliceView()->getMatrix().isApprox(Eigen::Matrix4d::Identity()));
    EXPECT_EQ(freshUi.comboBoxSensorOrientation->currentIndex(), 2);
    EXPECT_TRUE(fresh->frameHandover()->channel(1)->depthCutOffEnabled);
    EXPECT_EQ(fresh->frameHandover()->channel(1)->depthCutOff, 2500);
    EXPECT_FALSE(fresh->frameHandover()->channel(0)->depthCutOffEnabled);
    freshUi.comboBoxSensor->setCurrentIndex(1);
    EXPECT_TRUE(freshUi.checkBoxDepthCutoff->isChecked());
    EXPECT_EQ(freshUi.spinBoxDepthCutoff->value(), 250);
    EXPECT_EQ(freshUi.comboBoxDepthFormat->currentText(), "320 x 240 @ 30 fps");
    EXPECT_EQ(freshUi.spinBoxStartDelay->value(), 3);
    EXPECT_TRUE(freshUi.checkBoxDuration->isChecked());
    EXPECT_EQ(freshUi.spinBoxDuration->value(), 20);
    EXPECT_EQ(RecentFiles::list().value(0), QString::fromStdString(path));
}

TEST_F(SensorWindowTest, AWorkspaceNamingAMissingCameraOpensNothing)
{
    const std::string present = plugNamed("Test camera");
    const std::string path = QxTest::makeTempDir() + "/missing.tvw";
    // The second identifier belongs to no plugged device. The first one does, so the workspace is
    // only partly available and must not be opened in part.
    ASSERT_TRUE(QxTest::saveLiveWorkspace(path, {present, "2bc5/0401@9/99"}));

    // While the one camera runs the workspace is refused, and the camera goes on.
    MainWindow* window = makeWindow(std::string(), false);
    // Called directly instead of waiting for the window's timer. With a single camera it opens
    // without a dialog, so state 1 is reached on return.
    window->onSelectSensor();
    ASSERT_EQ(window->dataModel()->state(), 1);
    QX_REQUIRE_TEST_DRIVER();
    // A refused file must not enter the list of recent files, so the list is compared before and
    // after.
    const QStringList recentFiles = RecentFiles::list();
    {
        QxTest::LogCapture log;
        EXPECT_FALSE(window->openFile(path));
        EXPECT_TRUE(log.contains("2bc5/0401@9/99")) << log.all();
    }
    ASSERT_EQ(boxes.boxes.size(), 1u);
    EXPECT_EQ(boxes.boxes[0].text, "Could not load workspace");
    EXPECT_EQ(window->dataModel()->state(), 1);
    EXPECT_TRUE(window->sensorsStarted());
    EXPECT_EQ(selectedIds(window), std::vector<std::string>{present});
    EXPECT_TRUE(QxTestDriver::status(present).depthStarted);
    EXPECT_EQ(RecentFiles::list(), recentFiles);
    EXPECT_FALSE(window->busyDialog()->isVisible());
    closeWindow(window);

    // Without input it loads on without the cameras, and the log says which one is missing.
    boxes.boxes.clear();
    MainWindow* idle = makeWindow(std::string(), false);
    // Stops the automatic selection, which would open the present camera and turn this into the
    // refused case above.
    idle->findChild<QTimer*>("sensorSelectionTimer")->stop();
    QxTest::LogCapture log;
    // True although no camera was opened: the file counts as loaded, and unlike the refused one it
    // goes to the top of the recent files.
    EXPECT_TRUE(idle->openFile(path));
    EXPECT_TRUE(log.contains("2bc5/0401@9/99")) << log.all();
    EXPECT_TRUE(boxes.boxes.empty());
    EXPECT_EQ(idle->dataModel()->state(), 0);
    EXPECT_TRUE(idle->selectedSensors().empty());
    EXPECT_EQ(QxTestDriver::status(present).openCount, 0);
    EXPECT_FALSE(idle->busyDialog()->isVisible());
    EXPECT_EQ(RecentFiles::list().value(0), QString::fromStdString(path));
}

TEST_F(SensorWindowTest, OneCameraNamedTwiceIsRefusedAndAFailedStartLeavesNoCameraRunning)
{
    const std::string good = plugNamed("Test camera");
    QxTestDriver::DeviceScript stubborn;
    stubborn.name = "Zoom camera";
    // The device can be found and opened but fails when its streams are started, so the failure
    // comes at the last step of the set-up.
    stubborn.startable = false;
    const std::string bad = plug(stubborn);
    auto liveWorkspace = [](const std::string& name, const std::vector<std::string>& uris) {
        const std::string path = QxTest::makeTempDir() + "/" + name;
        // EXPECT and not ASSERT, because the lambda returns a value.
        EXPECT_TRUE(QxTest::saveLiveWorkspace(path, uris));
        return path;
    };
    MainWindow* window = makeWindow(std::string(), false);
    window->findChild<QTimer*>("sensorSelectionTimer")->stop();
    // Asks both the driver and the window: a camera could still run after the window has forgotten
    // it, and the window could still list sensors whose devices are closed.
    auto nothingRuns = [&] {
        for (const std::string& uri : {good, bad}) {
            const QxTestDriver::DeviceStatus status = QxTestDriver::status(uri);
            EXPECT_FALSE(status.depthStarted) << uri;
            EXPECT_EQ(status.openCount, 0) << uri;
        }
        EXPECT_EQ(window->dataModel()->state(), 0);
        EXPECT_FALSE(window->sensorsStarted());
        EXPECT_TRUE(window->selectedSensors().empty());
        EXPECT_FALSE(window->busyDialog()->isVisible());
    };

    // The same camera as two sensors is refused like the same index twice.
    EXPECT_FALSE(window->openFile(liveWorkspace("twice.tvw", {good, good})));
    ASSERT_EQ(boxes.boxes.size(), 1u);
    EXPECT_EQ(boxes.boxes[0].text, "Could not load workspace");
    nothingRuns();

    // A camera that does not start: the one started before it stops, and the set-up is forgotten.
    boxes.boxes.clear();
    // The order in the file matters. The good camera comes first and is started before the other
    // one fails, so nothingRuns() shows that it was stopped again. openFile() still returns true,
    // as the file itself was read.
    EXPECT_TRUE(window->openFile(liveWorkspace("stubborn.tvw", {good, bad})));
    QX_REQUIRE_TEST_DRIVER();
    EXPECT_TRUE(boxes.boxes.empty());
    nothingRuns();

    // So Open Sensors offers the cameras again rather than the set-up that failed.
    pick = QStringList{"Quendrix Test camera"};
    window->onSelectSensor();
    // One dialog means that the cameras were offered anew. Had the failed set-up been kept, the
    // window would have tried it again without asking and the count would be 0.
    EXPECT_EQ(shownLists.size(), 1u);
    EXPECT_EQ(window->dataModel()->state(), 1);
    EXPECT_EQ(selectedIds(window), std::vector<std::string>{good});
    EXPECT_TRUE(QxTestDriver::status(good).depthStarted);
}

// --- Command line ----------------------------------------------------------------------------------

TEST_F(SensorWindowTest, TheCommandLineFileOpensInsideTheConstructorWhileTheOpenClSetUpRuns)
{
    const std::string uri = plugNamed("Test camera");
    const std::string path = QxTest::makeTempDir() + "/live.tvw";
    ASSERT_TRUE(QxTest::saveLiveWorkspace(path, {uri}));

    // The cameras take longer to find than the OpenCL set-up waits.
    RealSense::setBackend(std::make_shared<SlowRealSense>());
    // Atomic, so that the creation callback may run on another thread than the one that builds the
    // window.
    std::atomic<bool> constructed{false};
    std::atomic<int> madeDuringConstruction{0};
    engines.duringCreation = [&] {
        if (!constructed)
            ++madeDuringConstruction;
    };
    // The same file once as a bare argument and once behind --workspace; both must end up in
    // options.workspace and behave alike.
    for (const std::vector<std::string>& arguments :
         {std::vector<std::string>{path}, std::vector<std::string>{"--workspace", path}}) {
        SCOPED_TRACE(arguments.front());
        const CommandLine line = parseCommandLine(arguments);
        ASSERT_TRUE(line.ok);
        // Both are reset before each window is built, because the callback reads the flag during
        // construction. Engines made after the flag is set again are not counted, so a count of
        // exactly 1 below means one creation inside the constructor.
        constructed = false;
        madeDuringConstruction = 0;
        MainWindow* window = makeWindow(line.options.workspace, line.options.nosensor);
        constructed = true;
        EXPECT_EQ(window->dataModel()->state(), 1);
        EXPECT_EQ(selectedIds(window), std::vector<std::string>{uri});
        EXPECT_EQ(madeDuringConstruction, 1);
        EXPECT_NE(window->engine(), nullptr);
        // With the sensors already chosen by the file, the automatic selection must not be due any
        // more, or it would run on top of the opened set-up.
        EXPECT_FALSE(window->findChild<QTimer*>("sensorSelectionTimer")->isActive());
        // Releases the camera, which the window of the next round opens again.
        closeWindow(window);
    }
    RealSense::setBackend(nullptr);

    // A mesh file is not opened.
    const std::string mesh = QxTest::makeTempDir() + "/scan.ply";
    ASSERT_TRUE(QxTest::writeFile(mesh, "ply\n"));
    MainWindow* window = makeWindow(mesh, false);
    EXPECT_EQ(window->dataModel()->state(), 0);
    EXPECT_TRUE(window->availableSensors().empty());
    EXPECT_TRUE(boxes.boxes.empty());
    // The list holds the workspace once although it was opened twice, and the mesh file was not
    // added.
    EXPECT_EQ(RecentFiles::list(), QStringList{QString::fromStdString(path)});
}

// --- A language change -----------------------------------------------------------------------------

TEST_F(SensorWindowTest, ALanguageChangeKeepsTheSetUpAndRenamesTheSensorList)
{
    plugNamed("Test camera");
    QxTest::ScopedTestCatalogues catalogues;
    // The window is given the addresses of these two, and the language change loads the catalogues
    // into them. They are taken out of the application at the end of the test, so later tests see
    // untranslated texts.
    QTranslator translator, translatorQt;
    MainWindow* window = liveWindow();
    window->setTranslator(&translator, &translatorQt);
    ASSERT_TRUE(reaches(window, 1));
    QX_REQUIRE_TEST_DRIVER();
    Ui_MainWindow& ui = window->form();
    ui.comboBoxSensorOrientation->setCurrentIndex(2);
    // An entry other than the default, so that a combo box refilled during the language change
    // would show up as a changed selection. The ASSERT below makes sure that "300" was found.
    ui.comboBoxMarkerId->setCurrentIndex(ui.comboBoxMarkerId->findText("300"));
    ASSERT_EQ(ui.comboBoxMarkerId->currentText(), "300");
    ASSERT_EQ(itemTexts(ui.comboBoxSensor), QStringList{"#1 Quendrix Test camera"});

    // German through the settings dialog, which installs the test catalogues; the language change
    // reaches the window.
    ASSERT_TRUE(QxTest::chooseLanguage(window, 1, window));
    EXPECT_EQ(userSettings().value("language").toString(), "de-de");
    EXPECT_FALSE(translator.isEmpty());

    // The sensor list is named in German, the camera still chosen and running.
    EXPECT_EQ(itemTexts(ui.comboBoxSensor), QStringList{"Nr. 1 Quendrix Test camera"});
    EXPECT_EQ(ui.comboBoxSensor->currentIndex(), 0);
    EXPECT_TRUE(window->sensorsStarted());
    EXPECT_EQ(ui.comboBoxSensorOrientation->currentIndex(), 2);
    // The view is checked as well as the combo box, since the index could be kept or restored
    // while the image's turn was lost.
    EXPECT_TRUE(ui.displayWidget->colorView(0)->sliceView()->getMatrix().isApprox(quarterTurn()));
    EXPECT_TRUE(ui.displayWidget->depthView(0)->flip());
    EXPECT_EQ(ui.comboBoxMarkerId->currentText(), "300");
    EXPECT_EQ(window->dataModel()->state(), 1);
    QCoreApplication::removeTranslator(&translator);
    QCoreApplication::removeTranslator(&translatorQt);
}

} // namespace
