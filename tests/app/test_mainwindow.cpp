// The real main window under the X server: its start-up timers and look, the OpenCL device set-up
// with its CPU fall-back and device changes, the busy dialog, the orderly shut-down (also while the
// window or its post-processing panel waits), start-up as a whole (in child processes), and loading
// ".tmf" meshes, also ones that do not load, over what is shown.
#include "windowtesting.h"

#include "app/countdowndialog.h"
#include "app/meshframing.h"
#include "app/qtappender.h"
#include "app/startup.h"
#include "childprocess.h"
#include "core/mesh.h"
#include "core/platform.h"
#include "gl/glview.h"
#include "logcapture.h"
#include "mesh/plyfile.h"
#include "meshshapes.h"
#include "postprocessing/postprocessing.h"
#include "reconstruction/clcontext.h"
#include "reconstruction/framehandover.h"
#include "reconstruction/surfacereconstructiongpu.h"
#include "sensors/sequenceplayer.h"
#include "sequencefile.h"
#include "views/displaywidgettrellovan.h"
#include "views/interaction3d.h"
#include "views/interactiveview.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QProgressDialog>
#include <QPushButton>
#include <QScreen>
#include <QSignalSpy>
#include <QTest>
#include <QThreadPool>
#include <QTimer>
#include <QTranslator>

#include <Eigen/Geometry>
#include <Eigen/LU>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>

using namespace Quendrix;
using QxTest::waitUntil;

namespace {

class MainWindowTest : public QxTest::WindowTest
{
  protected:
    // In this style gtest starts the test binary afresh for each EXPECT_EXIT and runs the test
    // from its beginning up to that statement, instead of only forking. A bare fork copies one
    // thread and leaves locks held by the others locked for good, and these windows run several
    // threads. Whatever stands before an EXPECT_EXIT is therefore executed in the parent and in
    // the child.
    void SetUp() override { ::testing::FLAGS_gtest_death_test_style = "threadsafe"; }

    /// A window on PoCL (every device type) with recording engines.
    MainWindow* openRecordingWindow()
    {
        // The seams are kept in the fixture, not in a local, because the window goes on listing
        // devices and making engines long after this function has returned.
        m_seams = std::make_unique<ScopedOpenClSeams>(QxTest::allDeviceSeams(engines.factory()));
        return openWindow();
    }

    // Looks the timer up by its object name among all descendants of the window. The result is
    // null when no timer has exactly that name, so a renamed timer shows up as a null pointer here
    // and not as a build error.
    static QTimer* timer(MainWindow* window, const char* name)
    {
        return window->findChild<QTimer*>(QString::fromLatin1(name));
    }

    // Lists the devices of each platform for GPUs only. The caller owns the listed objects, so the
    // loops run to the end and delete each device and then its platform, even when the answer is
    // known after the first one.
    static bool anyGpuDevice()
    {
        bool found = false;
        for (ClPlatform* platform : ClPlatform::getPlatforms()) {
            for (ClDevice* device : ClPlatform::getDevices(platform, CL_DEVICE_TYPE_GPU)) {
                found = true;
                delete device;
            }
            delete platform;
        }
        return found;
    }

    // Empty until openRecordingWindow() fills it; tests with other needs hold a local
    // ScopedOpenClSeams. gtest calls TearDown() before it destroys the fixture, so the seams are
    // still in place while the windows are taken down.
    std::unique_ptr<ScopedOpenClSeams> m_seams;
};

// Linux keeps one directory per thread of the process under this path, so the number of entries is
// the number of threads, the main thread included. A process with a single thread gives 1.
int threadCount()
{
    return QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size();
}

// Serves only the failure message of the thread count test: a bare number would not say which
// thread stayed.
QString threadNames()
{
    QStringList names;
    for (const QString& task :
         QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile comm(QStringLiteral("/proc/self/task/%1/comm").arg(task));
        // A thread may end between the listing and this line. Its file then no longer opens and
        // the name is left out, so the list can be shorter than threadCount().
        if (comm.open(QIODevice::ReadOnly))
            names << QString::fromLocal8Bit(comm.readAll()).trimmed();
    }
    return names.join(QStringLiteral(", "));
}

// Looks for an appender that writes to this very widget, since the logger may carry others at the
// same time, such as a second window's. The cast gives null for appenders of another kind. The
// view is only compared by address and not dereferenced.
bool hasQtAppenderOn(QTextEdit* view)
{
    for (const log4cxx::AppenderPtr& appender : getLogger()->getAllAppenders()) {
        auto qt = log4cxx::cast<log4cxx::QtAppender>(appender);
        if (qt && qt->textEdit() == view)
            return true;
    }
    return false;
}

// --- Start-up timers ---------------------------------------------------------------------------

TEST_F(MainWindowTest, TheStartSourceDecidesWhetherSensorsAreSelected)
{
    ScopedOpenClSeams seams(QxTest::allDeviceSeams(engines.factory()));
    struct Case
    {
        const char* name;
        std::string workspace;
        bool nosensor;
        // True in the first row alone: a file to open or the nosensor flag is each enough to leave
        // the selection timer stopped, and both together change nothing further.
        bool selectionArmed;
    };
    const Case cases[] = {
        {"no arguments", "", false, true},
        {"nosensor", "", true, false},
        {"a file to open", "/nonexistent/scan.tvw", false, false},
        {"a file and nosensor", "/nonexistent/scan.tvw", true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MainWindow* window = makeWindow(c.workspace, c.nosensor);
        ASSERT_FALSE(window->initFailed());
        ASSERT_NE(timer(window, "sensorSelectionTimer"), nullptr);
        EXPECT_EQ(timer(window, "sensorSelectionTimer")->isActive(), c.selectionArmed);
        // The interval is checked in the rows that leave the timer stopped too, so it has to be
        // set whether or not the timer is started. At 80 ms it is twice initClTimer's 40 ms: with
        // both started at construction, the OpenCL set-up comes due before the sensor selection.
        EXPECT_EQ(timer(window, "sensorSelectionTimer")->interval(), 80);
        EXPECT_TRUE(timer(window, "initClTimer")->isActive());
        EXPECT_EQ(timer(window, "initClTimer")->interval(), 40);
        EXPECT_TRUE(timer(window, "guiTimer")->isActive());
        EXPECT_EQ(timer(window, "guiTimer")->interval(), 20);
        // The reconstruction thread runs from construction on; no engine before initCL.
        EXPECT_TRUE(window->reconstructionLoop()->isThreadRunning());
        EXPECT_EQ(window->engine(), nullptr);
        closeWindow(window);
    }
    // The recorder is shared by all four windows and is still empty, so each of them was closed
    // before its OpenCL set-up had made an engine.
    EXPECT_TRUE(engines.creations().empty());
}

// --- Look ----------------------------------------------------------------------------------------

TEST_F(MainWindowTest, ConstructionHidesDevControlsAndF11TogglesTheLog)
{
    MainWindow* window = openRecordingWindow();
    Ui_MainWindow& ui = window->form();
    // Shortcuts reach the active window; there is no window manager to make it so.
    QApplication::setActiveWindow(window);
    ASSERT_EQ(QApplication::activeWindow(), window);

    EXPECT_EQ(window->windowTitle(), QStringLiteral("Trellovan Dovra"));
    // A widget without the "dev" property gives an invalid QVariant and is passed over. For the
    // rest the value must match exactly: true means hidden, false means not hidden. isHidden() is
    // asked because it reports the widget's own flag, while isVisible() would also be false for a
    // widget whose parent is hidden.
    for (QWidget* widget : window->findChildren<QWidget*>()) {
        const QVariant dev = widget->property("dev");
        if (dev.isValid()) {
            EXPECT_EQ(widget->isHidden(), dev.toBool()) << widget->objectName().toStdString();
        }
    }
    // The casts give the braced list one element type; with the widgets' differing pointer types
    // the loop could not deduce it.
    for (QWidget* hidden :
         {static_cast<QWidget*>(ui.textEditLog), static_cast<QWidget*>(ui.playbackWidget),
          static_cast<QWidget*>(ui.labelRecDroppedFrames), static_cast<QWidget*>(ui.widgetSensor),
          static_cast<QWidget*>(ui.widgetMultiSensor), static_cast<QWidget*>(ui.widgetTimedReconstruction)})
        EXPECT_TRUE(hidden->isHidden()) << hidden->objectName().toStdString();
    EXPECT_FALSE(ui.checkBoxDepthCutoff->isChecked());
    EXPECT_EQ(ui.spinBoxDepthCutoff->value(), 250);

    QTest::keyClick(window, Qt::Key_F11);
    EXPECT_TRUE(ui.textEditLog->isVisible());
    QTest::keyClick(window, Qt::Key_F11);
    EXPECT_FALSE(ui.textEditLog->isVisible());

    // The log window shows the lines logged from now on.
    LOG4CXX_INFO(getLogger(), "line for the log window");
    // The text is polled while events run, so the check does not depend on the line having reached
    // the widget by the time the logging call returns.
    EXPECT_TRUE(waitUntil([&] { return ui.textEditLog->toPlainText().contains("line for the log window"); }));

    // A language change (as installing a translator announces it) puts back the forms' captions,
    // then the window's own.
    QEvent change(QEvent::LanguageChange);
    QCoreApplication::sendEvent(qApp, &change);
    EXPECT_TRUE(
        waitUntil([window] { return window->recordingCountDown()->windowTitle() == "Sequence recording"; }));
    // The title waited for above may already have been right before the language change was
    // handled, in which case that wait ends at once. These 50 ms let the event loop deliver the
    // change, so that the captions below are the ones set again and not the old ones.
    QTest::qWait(50);
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Trellovan Dovra"));
    EXPECT_EQ(window->reconstructionCountDown()->windowTitle(), QStringLiteral("Reconstruction"));
    EXPECT_EQ(window->reconstructionCountDown()->labelText(),
              QStringLiteral("Waiting for reconstruction start ..."));
    EXPECT_EQ(window->recordingCountDown()->windowTitle(), QStringLiteral("Sequence recording"));
    EXPECT_EQ(window->recordingCountDown()->labelText(), QStringLiteral("Waiting for recording start ..."));
    EXPECT_EQ(window->busyDialog()->windowTitle(), QStringLiteral("Initializing"));
}

TEST_F(MainWindowTest, ControlColumnFollowsTheScreenDensity)
{
    // QT_FONT_DPI is read when the application connects to the display, so each density runs in a
    // process of its own, which is told the width to expect.
    if (!QxTest::isChildProcess()) {
        struct Case
        {
            const char* dpi;
            const char* width;
        };
        // The least width scales with the density from 210 pixels at 96 dpi: 210 × 144 / 96 = 315.
        for (const Case& c : {Case{"96", "210"}, Case{"144", "315"}}) {
            SCOPED_TRACE(c.dpi);
            // The name given must stay that of this test. The child runs the same body, finds
            // isChildProcess() true, skips this branch and does the checks below.
            EXPECT_TRUE(
                QxTest::passesInChildProcess("MainWindowTest.ControlColumnFollowsTheScreenDensity",
                                             {{"QT_FONT_DPI", c.dpi}, {"QX_CONTROL_COLUMN", c.width}}));
        }
        return;
    }
    // An unset or non-numeric variable reads as 0, so the assertion below stops a child that was
    // not told its width; otherwise the lower bound would hold for any column.
    const int width = qEnvironmentVariableIntValue("QX_CONTROL_COLUMN");
    ASSERT_GT(width, 0);
    MainWindow* window = makeWindow();
    const Ui_MainWindow& ui = window->form();
    // The scaled width is the least; captions that need more widen the column.
    EXPECT_GE(ui.stackedWidget->minimumWidth(), width);
    // Captions may widen the column by half at most: 210 to 315 pixels at 96 dpi, and 315 to 472
    // at 144 dpi, where 945 / 2 is rounded down.
    EXPECT_LE(ui.stackedWidget->minimumWidth(), width * 3 / 2);
    // Equal minimum and maximum fix the column's width, so a layout cannot stretch or squeeze it.
    // The scroll area around it has to be at least as wide, or part of the column would be cut
    // off.
    EXPECT_EQ(ui.stackedWidget->maximumWidth(), ui.stackedWidget->minimumWidth());
    EXPECT_GE(ui.scrollArea->minimumWidth(), ui.stackedWidget->minimumWidth());
    // QWIDGETSIZE_MAX is Qt's value for no limit: the log may take any height the window gives it.
    EXPECT_EQ(ui.textEditLog->maximumHeight(), QWIDGETSIZE_MAX);
}

// --- Busy dialog ---------------------------------------------------------------------------------

TEST_F(MainWindowTest, BusyDialogShowsOnlyWhenAskedAndCancelHidesIt)
{
    MainWindow* window = openRecordingWindow();
    QProgressDialog* busy = window->busyDialog();
    ASSERT_NE(busy, nullptr);
    EXPECT_FALSE(busy->isVisible());
    // A progress dialog shows itself after a delay unless told otherwise; nothing may be pending.
    for (QTimer* t : busy->findChildren<QTimer*>())
        EXPECT_FALSE(t->isActive());
    EXPECT_EQ(busy->objectName(), QStringLiteral("topWidget"));
    EXPECT_TRUE(busy->windowFlags() & Qt::FramelessWindowHint);

    window->showWaitDialog(QStringLiteral("Initializing sensors ..."), true);
    EXPECT_TRUE(busy->isVisible());
    EXPECT_TRUE(busy->isModal());
    EXPECT_EQ(busy->labelText(), QStringLiteral("Initializing sensors ..."));
    // Exactly one button is expected because the second argument of showWaitDialog() asked for it;
    // the click on it has to hide the dialog without any help from hideWaitDialog().
    QList<QPushButton*> buttons = busy->findChildren<QPushButton*>();
    ASSERT_EQ(buttons.size(), 1);
    EXPECT_EQ(buttons[0]->text(), QStringLiteral("Cancel"));
    QTest::mouseClick(buttons[0], Qt::LeftButton);
    EXPECT_FALSE(busy->isVisible());

    window->showWaitDialog(QStringLiteral("Loading ..."));
    EXPECT_TRUE(busy->isVisible());
    // The same dialog is used again, now without the second argument. findChildren() also returns
    // hidden children, so the earlier Cancel button must have been deleted and not merely hidden.
    EXPECT_TRUE(busy->findChildren<QPushButton*>().isEmpty());
    window->hideWaitDialog();
    EXPECT_FALSE(busy->isVisible());
}

// --- OpenCL device set-up ------------------------------------------------------------------------

TEST_F(MainWindowTest, GpuOnlyListingWithoutAGpuFallsBackToTheCpuEngine)
{
    // The path under test begins with an empty GPU listing, which a machine with a GPU cannot
    // produce, so the test is skipped there and does not fail.
    if (anyGpuDevice())
        GTEST_SKIP() << "this machine has an OpenCL GPU";
    // Only the engine factory is replaced and the device listing keeps its default. With
    // allDeviceSeams(), as in the other tests, PoCL's processor device would be found and the
    // fall-back would not be reached.
    OpenClSeams seams;
    seams.engineFactory = engines.factory();
    ScopedOpenClSeams scoped(seams);
    QxTest::LogCapture log;
    MainWindow* window = openWindow();

    ASSERT_EQ(boxes.boxes.size(), 1u);
    EXPECT_EQ(boxes.boxes[0].title, QStringLiteral("Error"));
    EXPECT_EQ(boxes.boxes[0].icon, QMessageBox::Critical);
    EXPECT_TRUE(
        boxes.boxes[0].text.startsWith("Couldn't find OpenCL capable GPU. Please check that you have an "
                                       "OpenCL-capable GPU and the newest driver installed."));
    EXPECT_TRUE(log.hasError("No GPU OpenCL device"));
    EXPECT_TRUE(window->isCpuOnly());
    EXPECT_TRUE(window->dataModel()->clDevices.empty());
    EXPECT_EQ(window->dataModel()->clContext, nullptr);
    const auto creations = engines.creations();
    // One entry, and that for the CPU: with no device found, the factory was not asked for an
    // OpenCL engine first.
    ASSERT_EQ(creations.size(), 1u);
    EXPECT_TRUE(creations[0].cpuOnly);
}

TEST_F(MainWindowTest, NoOpenClDriverAtAllMeansTheCpuEngineWithoutABox)
{
    // The loader reads its vendor list once per process: a process of its own with none.
    const std::string empty = QxTest::makeTempDir();
    // An empty directory names no driver. The variable is set before EXPECT_EXIT so that the child
    // inherits it and its loader, which has read nothing yet, finds the empty list.
    setenv("OCL_ICD_VENDORS", empty.c_str(), 1);
    // gtest sees only the child's exit status and its stderr, so the results are printed as one
    // line and matched there. _exit() ends the child without unwinding, so no window is closed and
    // no fixture torn down. In contrast to the GPU-only listing above, a missing driver is only
    // logged and brings up no box.
    EXPECT_EXIT(
        {
            ScopedOpenClSeams seams(QxTest::allDeviceSeams(engines.factory()));
            QxTest::LogCapture log;
            MainWindow* window = openWindow();
            const auto creations = engines.creations();
            std::fprintf(stderr, "boxes %d warned %d cpu %d engines %d cpu engine %d devices %d\n",
                         int(boxes.boxes.size()),
                         log.count("No OpenCL driver found on system. Falling back to CPU reconstruction."),
                         int(window->isCpuOnly()), int(creations.size()),
                         int(!creations.empty() && creations[0].cpuOnly),
                         int(window->dataModel()->clDevices.size()));
            std::fflush(stderr);
            _exit(0);
        },
        ::testing::ExitedWithCode(0), "boxes 0 warned 1 cpu 1 engines 1 cpu engine 1 devices 0");
    // Later tests share the parent process, and any child they start would inherit the empty
    // vendor list.
    unsetenv("OCL_ICD_VENDORS");
}

TEST_F(MainWindowTest, AllDeviceTypesRunTheOpenClEngineOnPocl)
{
    // The real engines: the OpenCL engine builds its programs on PoCL's processor device.
    ScopedOpenClSeams seams(QxTest::allDeviceSeams(nullptr));
    QxTest::LogCapture log;
    MainWindow* window = makeWindow();
    window->show();
    ASSERT_TRUE(waitUntil([window] { return window->engine() != nullptr; }));

    DataModel* model = window->dataModel();
    ASSERT_FALSE(model->clDevices.empty());
    ASSERT_NE(model->clContext, nullptr);
    EXPECT_FALSE(window->isCpuOnly());
    // isCpuOnly() reports the window's view of the matter; the dynamic cast checks the engine
    // itself and gives null if a CPU engine was made instead.
    auto* gpu = dynamic_cast<SurfaceReconstructionGPU*>(window->engine());
    ASSERT_NE(gpu, nullptr);
    EXPECT_EQ(gpu->context(), model->clContext);
    EXPECT_TRUE(boxes.boxes.empty());

    const std::string name = model->clDevices[0].second->name();
    EXPECT_TRUE(log.contains("Using OpenCL device " + name)) << log.all();
    const char* const order[] = {"Device 1",
                                 "Device vendor: ",
                                 "Device name: ",
                                 "Global device memory: ",
                                 "Local device memory: ",
                                 "Constant device memory: ",
                                 "Max memory allocation size: ",
                                 "Address bits: ",
                                 "Max constant args: ",
                                 "Max compute units: ",
                                 "Max workgroups: ",
                                 "Image support: ",
                                 "Max work item sizes: ",
                                 "Using OpenCL device "};
    // Starting at -1 allows the first entry to be found at position 0. Each position must be
    // strictly greater than the one before, so two entries of the list cannot be satisfied by the
    // same place in the log.
    int previous = -1;
    for (const char* line : order) {
        const int at = log.indexOf(line);
        EXPECT_GT(at, previous) << line << "\n" << log.all();
        previous = at;
    }
}

TEST_F(MainWindowTest, DeviceChangesReplaceContextAndEngine)
{
    MainWindow* window = openRecordingWindow();
    DataModel* model = window->dataModel();
    // With n devices the valid indices run from 0 to n: 0 to n - 1 are the devices and n is the
    // CPU entry. With one device, 0 is that device and 1 the CPU.
    const int count = static_cast<int>(model->clDevices.size());
    ASSERT_GE(count, 1);
    ASSERT_NE(model->clContext, nullptr);
    ASSERT_EQ(engines.creations().size(), 1u);

    // The CPU entry: no context, the CPU engine; the old engine went first, on the GUI thread.
    model->clDeviceIndex = count;
    model->notifyListeners(DataModelEvent::DeviceChanged);
    EXPECT_EQ(model->clContext, nullptr);
    EXPECT_TRUE(window->isCpuOnly());
    // This is a snapshot by value, so it does not grow with later device changes and has to be
    // fetched again after each of them.
    auto creations = engines.creations();
    ASSERT_EQ(creations.size(), 2u);
    EXPECT_TRUE(creations[1].cpuOnly);
    EXPECT_EQ(creations[1].context, nullptr);
    auto deletions = engines.deletions();
    ASSERT_EQ(deletions.size(), 1u);
    EXPECT_TRUE(deletions[0].onGuiThread);
    // An engine on a device uses the context it was given, so the order is fixed: first the engine
    // goes, then its context. The CPU entry needs no context, which makes this the moment at which
    // the old one is given up.
    EXPECT_TRUE(deletions[0].contextAlive);

    // Entry 0 again: a new context and the OpenCL engine on it.
    model->clDeviceIndex = 0;
    model->notifyListeners(DataModelEvent::DeviceChanged);
    ASSERT_NE(model->clContext, nullptr);
    EXPECT_FALSE(window->isCpuOnly());
    creations = engines.creations();
    ASSERT_EQ(creations.size(), 3u);
    EXPECT_FALSE(creations[2].cpuOnly);
    EXPECT_EQ(creations[2].context, model->clContext);
    // The static_cast is valid because the engines here come from the recording factory alone. The
    // line before checks what the factory was given, this one what the engine now in use holds.
    EXPECT_EQ(static_cast<QxTest::RecordingEngine*>(window->engine())->context(), model->clContext);

    // Indices outside 0..n change nothing.
    SurfaceReconstruction* engine = window->engine();
    ClContext* context = model->clContext;
    // -1 and count + 1 are the nearest values on either side of the valid range, and 1000 lies far
    // outside. With one device, 2 is refused while 1 is still the CPU entry.
    for (int index : {-1, count + 1, 1000}) {
        model->clDeviceIndex = index;
        model->notifyListeners(DataModelEvent::DeviceChanged);
        EXPECT_EQ(window->engine(), engine) << index;
        EXPECT_EQ(model->clContext, context) << index;
    }
    // The totals account for the whole test: engines made at start-up, for the CPU entry and for
    // entry 0 again give three, and the first two of them have been deleted. The third is still in
    // use.
    EXPECT_EQ(engines.creations().size(), 3u);
    EXPECT_EQ(engines.deletions().size(), 2u);
    EXPECT_TRUE(boxes.boxes.empty());
}

TEST_F(MainWindowTest, ADeviceChangeAppliedWhileAnEngineIsBuiltWaitsForTheBuild)
{
    enum class Build {
        First,        ///< initCL's
        AfterTheMesh, ///< the finish's new engine
    };
    const std::string firstBuild = "The OpenCL device changes once the first reconstruction engine is built";
    const std::string scanEnd = "The OpenCL device changes once the reconstruction is finished";
    struct Case
    {
        const char* what;
        Build build;
        const std::string& said; ///< why the change waits
        // The message that belongs to the other build. Checking that it is absent catches a change
        // that was put off correctly but announced with the wrong reason.
        const std::string& notSaid;
    };
    for (const Case& c : {Case{"the first build", Build::First, firstBuild, scanEnd},
                          Case{"the build after a mesh", Build::AfterTheMesh, scanEnd, firstBuild}}) {
        SCOPED_TRACE(c.what);
        const Build build = c.build;
        QxTest::LogCapture said;
        // Each case has its own log instead of the fixture's, so the counts of creations and
        // deletions at its end concern this window alone.
        QxTest::EngineLog log;
        ScopedOpenClSeams seams(QxTest::allDeviceSeams(log.factory()));
        MainWindow* window = makeWindow();
        log.window = window;
        DataModel* model = window->dataModel();
        // Inside the build's job the CPU is applied in the settings dialog; the window handles
        // that while it waits for the job.
        std::atomic<bool> armed{build == Build::First};
        // Atomic, as both flags are touched from the build's thread and from the GUI thread. The
        // lambdas hold them by reference, which is valid because the wait below does not pass
        // before the posted one has run.
        std::atomic<bool> applied{false};
        log.duringCreation = [&] {
            // Lets the hook act once only. The device change leads to a further engine being made,
            // and that creation would otherwise post the change again.
            if (!armed.exchange(false))
                return;
            // The call is queued to the window's thread because the model and its listeners belong
            // to the GUI thread, and this hook runs in the build's job.
            QMetaObject::invokeMethod(
                window,
                [&] {
                    model->clDeviceIndex = int(model->clDevices.size());
                    model->notifyListeners(DataModelEvent::DeviceChanged);
                    applied = true;
                },
                Qt::QueuedConnection);
            // Holding the build here until the change has been applied makes the two overlap for
            // certain, not just by luck of timing. If the window handled no events while it waits,
            // the deadline of 30 s would end the loop, so the test does not hang.
            const QDeadlineTimer handled(30000);
            while (!applied && !handled.hasExpired())
                QThread::yieldCurrentThread();
        };
        window->show();
        ASSERT_TRUE(waitUntil([window] { return window->engine() != nullptr; }));
        // For the second case the first engine is built undisturbed, then a mesh is opened to
        // reach state 3, because it is finishing from there that builds a new engine. The hook is
        // armed directly before the click, so that no earlier creation uses it up.
        if (build == Build::AfterTheMesh) {
            const std::string mesh = QxTest::makeTempDir() + "/box.tmf";
            ASSERT_TRUE(savePLY(
                QxTest::boxMesh(Eigen::Vector3d::Constant(-50), Eigen::Vector3d::Constant(50)), mesh, true));
            fileDialogs.answer = QString::fromStdString(mesh);
            window->form().actionOpenMesh->trigger();
            ASSERT_EQ(model->state(), 3);
            armed = true;
            window->form().pushButtonFinish->click();
        }
        // The applied flag alone is not enough, since it turns true in the middle of the build.
        // The gate must also have ended its wait and have nothing deferred left, or the checks
        // below could still see the engine of the interrupted build.
        ASSERT_TRUE(waitUntil([&] {
            return applied && !window->commandGate().isWaiting() && !window->commandGate().hasDeferred();
        }));

        // The change is what holds: the CPU engine, no context.
        auto* engine = dynamic_cast<QxTest::RecordingEngine*>(window->engine());
        ASSERT_NE(engine, nullptr);
        EXPECT_TRUE(window->isCpuOnly());
        EXPECT_EQ(model->clContext, nullptr);
        EXPECT_TRUE(engine->cpuOnly()) << "the build's engine was kept over the one the change made";
        EXPECT_TRUE(boxes.boxes.empty());
        EXPECT_EQ(said.count(c.said), 1) << said.all();
        EXPECT_EQ(said.count(c.notSaid), 0) << said.all();
        closeWindow(window);
        const auto deletions = log.deletions();
        // After the close as many engines have been deleted as were made, so the build's engine,
        // which the change made superfluous, was not left behind either.
        EXPECT_EQ(deletions.size(), log.creations().size());
        // CPU engines are passed over because they have no context that could go before them.
        for (const QxTest::EngineDeletion& deletion : deletions)
            if (!deletion.cpuOnly) {
                EXPECT_TRUE(deletion.contextAlive) << "an engine outlived its context";
            }
        log.window = nullptr;
    }
}

TEST_F(MainWindowTest, AnEngineThatCannotBeMadeOnTheDeviceLeavesTheCpuEngine)
{
    // The OpenCL engine fails in the pool job and again on the GUI thread: one box, the CPU engine.
    OpenClSeams seams = QxTest::allDeviceSeams(nullptr);
    EngineFactory recording = engines.factory();
    // The throw comes before the recording factory is called, so failed attempts leave no entry.
    // That is why the creations below number one although the factory was asked several times.
    seams.engineFactory = [recording](bool cpuOnly,
                                      ClContext* context) -> std::unique_ptr<SurfaceReconstruction> {
        if (!cpuOnly)
            throw std::runtime_error("SurfaceReconstruction could not be created. OpenCL error");
        return recording(cpuOnly, context);
    };
    ScopedOpenClSeams scoped(seams);
    QxTest::LogCapture log;
    MainWindow* window = openWindow();

    EXPECT_TRUE(window->isCpuOnly());
    const auto creations = engines.creations();
    ASSERT_EQ(creations.size(), 1u);
    EXPECT_TRUE(creations[0].cpuOnly);
    EXPECT_TRUE(creations[0].onGuiThread);
    ASSERT_EQ(boxes.boxes.size(), 1u);
    EXPECT_EQ(boxes.boxes[0].title, QStringLiteral("Error"));
    // The application goes on, so the box does not say it exits.
    EXPECT_EQ(boxes.boxes[0].text,
              QStringLiteral("Couldn't initialize OpenCL components. Please check that you "
                             "have an OpenCL-capable GPU and the newest driver installed."));
    EXPECT_TRUE(log.hasError("Couldn't create OpenCL objects"));
}

// --- Shut-down -----------------------------------------------------------------------------------

TEST_F(MainWindowTest, ClosingReleasesInOrderWhenEverItHappens)
{
    enum class When { RightAfterConstruction, DuringInitClWait, Later };
    struct Case
    {
        const char* name;
        When when;
    };
    for (const Case& c : {Case{"right after construction", When::RightAfterConstruction},
                          Case{"during initCL's wait", When::DuringInitClWait}, Case{"later", When::Later}}) {
        SCOPED_TRACE(c.name);
        // A fresh log for each case, so the equal numbers of creations and deletions checked below
        // refer to one window.
        QxTest::EngineLog log;
        ScopedOpenClSeams seams(QxTest::allDeviceSeams(log.factory()));
        MainWindow* window = makeWindow();
        log.window = window;
        window->show();
        QTextEdit* logView = window->form().textEditLog;
        EXPECT_TRUE(hasQtAppenderOn(logView));

        if (c.when == When::DuringInitClWait) {
            // The request comes while the engine is being made; it is carried out after the wait.
            log.duringCreation = [window] {
                // The request is queued from the thread that makes the engine, and the pause then
                // keeps that engine unfinished for 150 ms, which gives the GUI thread time to
                // receive the request during its wait. A direct call would run the close on the
                // wrong thread.
                QMetaObject::invokeMethod(window, "close", Qt::QueuedConnection);
                QThread::msleep(150);
            };
            ASSERT_TRUE(waitUntil([&] { return window->isShutDown(); }));
            EXPECT_EQ(log.creations().size(), 1u);
        } else {
            if (c.when == When::Later) {
                ASSERT_TRUE(waitUntil([window] { return window->engine() != nullptr; }));
                // Count-downs running at the close are stopped as cancelled.
                for (CountDownDialog* countDown :
                     {window->reconstructionCountDown(), window->recordingCountDown()}) {
                    countDown->setCount(5);
                    countDown->show();
                    countDown->start();
                }
            }
            // The spies are attached after the count-downs have been started, so they count only
            // what the close causes: one cancellation each where they were running, and none where
            // they had not been started.
            QSignalSpy reconstructionCanceled(window->reconstructionCountDown(), &CountDownDialog::canceled);
            QSignalSpy recordingCanceled(window->recordingCountDown(), &CountDownDialog::canceled);
            closeWindow(window);
            EXPECT_TRUE(window->isShutDown());
            const int expected = c.when == When::Later ? 1 : 0;
            EXPECT_EQ(reconstructionCanceled.size(), expected);
            EXPECT_EQ(recordingCanceled.size(), expected);
            EXPECT_FALSE(window->reconstructionCountDown()->isCounting());
            EXPECT_FALSE(window->recordingCountDown()->isCounting());
        }
        EXPECT_FALSE(window->isVisible());
        EXPECT_FALSE(hasQtAppenderOn(logView));
        // The window object outlives its shut-down here, while its loop and data model do not.
        // Both accessors must then give null and not a pointer to something deleted.
        EXPECT_EQ(window->reconstructionLoop(), nullptr);
        EXPECT_EQ(window->dataModel(), nullptr);

        // Timers armed at construction do nothing any more.
        QTest::qWait(150);
        // The 150 ms above are longer than the 20, 40 and 80 ms of the start-up timers, so one
        // still armed would have fired by now and its engine would appear in these lists.
        const auto creations = log.creations();
        const auto deletions = log.deletions();
        ASSERT_EQ(deletions.size(), creations.size());
        if (c.when == When::RightAfterConstruction) {
            EXPECT_TRUE(creations.empty());
        }
        for (const QxTest::EngineDeletion& deletion : deletions) {
            EXPECT_TRUE(deletion.onGuiThread);
            // The reconstruction thread works with the engine, so it has to be stopped before the
            // engine is deleted; the log noted its state at the moment of each deletion.
            EXPECT_FALSE(deletion.loopThreadRunning);
            EXPECT_TRUE(deletion.contextAlive);
        }
        // A second close request finds nothing left to do.
        window->close();
        // The count is compared with the snapshot taken before the second close, so an engine
        // deleted twice would show.
        EXPECT_EQ(log.deletions().size(), deletions.size());
        log.window = nullptr;
    }
}

TEST_F(MainWindowTest, ACloseDuringAPanelJobWaitsForTheJobToEnd)
{
    MainWindow* window = openWindow();
    PostProcessing* panel = window->form().widgetPostProcessing;
    auto* mesh = new Mesh(QxTest::boxMesh(Eigen::Vector3d::Constant(-50), Eigen::Vector3d::Constant(50)));
    window->dataModel()->addMesh(mesh);
    window->dataModel()->selectMesh(mesh);

    // Starts with the value that fails the test, so a job that is not run at all cannot pass for
    // one that held up the shut-down.
    bool shutDownDuringTheJob = true;
    // The blocking connection returns once close() has run on the GUI thread. This can work only
    // because processMesh() runs the job on another thread and goes on handling events while it
    // waits; on the GUI thread itself the call would deadlock. The flag is thus read after the
    // close was requested and before the job has ended.
    const bool committed = panel->processMesh([&]() -> Mesh* {
        // The user closes the window while the job runs: the panel and the display must stay.
        QMetaObject::invokeMethod(window, "close", Qt::BlockingQueuedConnection);
        shutDownDuringTheJob = window->isShutDown();
        return new Mesh(*mesh);
    });
    EXPECT_FALSE(shutDownDuringTheJob);
    EXPECT_TRUE(committed);
    // Then the close is carried out.
    EXPECT_TRUE(waitUntil([window] { return window->isShutDown(); }));
}

TEST_F(MainWindowTest, FinishingOrOpeningAnotherMeshDuringAPanelJobWaitsForTheJob)
{
    MainWindow* window = openWindow();
    DataModel* model = window->dataModel();
    PostProcessing* panel = window->form().widgetPostProcessing;
    const std::string file = QxTest::makeTempDir() + "/box.tmf";
    ASSERT_TRUE(
        savePLY(QxTest::boxMesh(Eigen::Vector3d::Constant(-50), Eigen::Vector3d::Constant(50)), file, true));
    // The same answer serves every opening in this test. Opening the file again still gives a new
    // Mesh object, and that is how the replacement is recognised below.
    fileDialogs.answer = QString::fromStdString(file);
    struct Case
    {
        const char* what;
        std::function<void()> act;
        int stateAfter;
    };
    const Case cases[] = {
        {"Finish", [window] { window->form().pushButtonFinish->click(); }, 0},
        {"File > Open Mesh", [window] { window->form().actionOpenMesh->trigger(); }, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case opens the mesh anew, because finishing in the first one leaves state 0 with
        // nothing for the panel to work on.
        window->form().actionOpenMesh->trigger();
        ASSERT_EQ(model->state(), 3);
        Mesh* shown = model->currentMesh();
        ASSERT_NE(shown, nullptr);
        // The user acts while the job runs on the shown mesh: the mesh must stay until it is done.
        int stateDuring = -1;
        // Null here and -1 for the state are values the checks below do not accept, so they also
        // show that the posted action really ran during the job.
        const Mesh* meshDuring = nullptr;
        const bool committed = panel->processMesh([&]() -> Mesh* {
            QMetaObject::invokeMethod(
                window,
                [&] {
                    c.act();
                    stateDuring = model->state();
                    meshDuring = model->currentMesh();
                },
                Qt::BlockingQueuedConnection);
            return new Mesh(*shown);
        });
        EXPECT_TRUE(committed);
        EXPECT_EQ(stateDuring, 3);
        EXPECT_EQ(meshDuring, shown);
        // Then the command is carried out: the result finished, or the job's mesh replaced.
        const Mesh* committedMesh = model->currentMesh();
        // For Finish, state 0 is sufficient. For Open Mesh the state is 3 before and after, so
        // only a current mesh other than the one the job committed shows that the postponed
        // command was carried out.
        EXPECT_TRUE(waitUntil([&] {
            return model->state() == c.stateAfter &&
                   (c.stateAfter == 0 || model->currentMesh() != committedMesh);
        }));
    }
}

TEST_F(MainWindowTest, FiveWindowsInOneProcessLeaveNoThreadBehind)
{
    ScopedOpenClSeams seams(QxTest::allDeviceSeams(engines.factory()));
    // The window is owned here and not by the fixture, since it must be destroyed within each
    // round for its threads to be counted as gone. The recorder's pointer to it is set for the
    // time it exists and cleared afterwards.
    auto openAndClose = [this] {
        auto window = std::make_unique<MainWindow>(std::string(), true, false, false);
        engines.window = window.get();
        window->show();
        ASSERT_TRUE(waitUntil([&] { return window->engine() != nullptr; }));
        window->close();
        window.reset();
        engines.window = nullptr;
        // Objects given to deleteLater() are not reliably deleted by processEvents() when no event
        // loop is running around it, so their events are sent explicitly before the next round.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents();
    };
    // The first window brings up what lives for the whole process (GL driver, OpenMP, PoCL).
    openAndClose();
    // waitForDone() also makes the pool give up its idle threads. They would otherwise linger
    // until they time out and blur the count before and after.
    QThreadPool::globalInstance()->waitForDone();
    const int before = threadCount();
    const QString namesBefore = threadNames();
    // With five rounds, one thread left behind per window makes the count grow by five, which
    // cannot be taken for a chance fluctuation. A count below the first one is accepted.
    for (int i = 0; i < 5; ++i)
        openAndClose();
    QThreadPool::globalInstance()->waitForDone();
    // A thread that was joined may stay listed for a moment while it exits.
    EXPECT_TRUE(waitUntil([before] { return threadCount() <= before; }))
        << "before: " << namesBefore.toStdString() << "\nafter: " << threadNames().toStdString();
    // One window to warm up and five counted ones: six engines made and six deleted.
    EXPECT_EQ(engines.creations().size(), 6u);
    EXPECT_EQ(engines.deletions().size(), 6u);
}

// --- Start-up as a whole (each in a process of its own: it configures logging and the style) -----

TEST_F(MainWindowTest, StartUpWithAFailingUiSetUpEndsWithCodeOneAndNoWindow)
{
    const QString dataHome = settings.path() + "/data";
    // Set before EXPECT_EXIT so that the child inherits it: what the application stores under the
    // user's data folder then goes into the test's own folder.
    setenv("XDG_DATA_HOME", dataHome.toLocal8Bit().constData(), 1);
    // The child passes the code of startApplication() on as its exit status. The other results are
    // printed in the order of the pattern, which is a regular expression, hence the escaped
    // brackets. The count of top-level windows is taken after the return, so a half-built main
    // window that was not deleted would be seen.
    EXPECT_EXIT(
        {
            ScopedOpenClSeams seams(QxTest::allDeviceSeams(engines.factory()));
            ScopedUiSetUpFailure failure;
            QxTest::LogCapture log;
            const int code = startApplication(*qApp, {QStringLiteral("--nosensor")});
            std::fprintf(stderr, "logged %d\n", int(log.hasError("Couldn't initialize UI")));
            int windows = 0;
            for (QWidget* widget : QApplication::topLevelWidgets())
                windows += qobject_cast<MainWindow*>(widget) ? 1 : 0;
            for (const QxTest::RecordedBox& box : boxes.boxes)
                std::fprintf(stderr, "box [%s] [%s] parent visible %d\n", qPrintable(box.title),
                             qPrintable(box.text), int(box.parentVisible));
            std::fprintf(stderr, "windows left %d, engines %d\n", windows, int(engines.creations().size()));
            std::fflush(stderr);
            _exit(code);
        },
        ::testing::ExitedWithCode(1),
        "logged 1\nbox \\[Error\\] \\[Couldn't initialize user interface components. Exiting application.\\] "
        "parent "
        "visible 0\nwindows left 0, engines 0");
    unsetenv("XDG_DATA_HOME");
}

TEST_F(MainWindowTest, StartUpShowsTheWindowAndEndsWhenItCloses)
{
    const QString dataHome = settings.path() + "/data";
    setenv("XDG_DATA_HOME", dataHome.toLocal8Bit().constData(), 1);
    // startApplication() returns only after the window has closed, so a timer made beforehand
    // looks for the window every 20 ms from inside its event loop. The timer is stopped before
    // close(), so the handler does not come back to a window that is shutting down. The flags it
    // sets by reference live until _exit().
    EXPECT_EXIT(
        {
            ScopedOpenClSeams seams(QxTest::allDeviceSeams(engines.factory()));
            bool translatorsHandedOver = false;
            bool shown = false;
            // Once the engine exists, look at the window and close it as the user would.
            auto* poll = new QTimer(qApp);
            QObject::connect(poll, &QTimer::timeout, [&] {
                for (QWidget* widget : QApplication::topLevelWidgets()) {
                    auto* window = qobject_cast<MainWindow*>(widget);
                    if (!window || !window->engine())
                        continue;
                    shown = window->isVisible();
                    QTranslator* translator = nullptr;
                    QTranslator* translatorQt = nullptr;
                    window->translator(translator, translatorQt);
                    translatorsHandedOver = translator && translatorQt && translator != translatorQt;
                    poll->stop();
                    window->close();
                }
            });
            poll->start(20);
            const int code = startApplication(*qApp, {QStringLiteral("--nosensor")});
            std::fprintf(stderr, "code %d shown %d translators %d style %d\n", code, int(shown),
                         int(translatorsHandedOver), int(qApp->styleSheet().contains("QMainWindow")));
            std::fflush(stderr);
            _exit(code);
        },
        ::testing::ExitedWithCode(0), "code 0 shown 1 translators 1 style 1");
    unsetenv("XDG_DATA_HOME");
}

// --- Meshes --------------------------------------------------------------------------------------

class MainWindowMeshTest : public MainWindowTest
{
  protected:
    /// A ".tmf" file of a box with that centre and extent, as the application writes it.
    std::string writeBox(const std::string& name, const Eigen::Vector3d& center,
                         const Eigen::Vector3d& extent)
    {
        // The corners lie half the extent to either side of the centre. Centre (100, 200, 1500)
        // and extent (1000, 500, 200) give (-400, -50, 1400) and (600, 450, 1600).
        Mesh box = QxTest::boxMesh(center - extent / 2, center + extent / 2);
        const std::string path = m_folder + "/" + name;
        // An EXPECT and not an ASSERT, because the fatal form returns without a value and cannot
        // be used in a function that returns the path.
        EXPECT_TRUE(savePLY(box, path, true));
        return path;
    }

    // Initialised with the fixture, so each test writes into a folder of its own, and the
    // "missing" file of a test cannot have been left there by another.
    std::string m_folder = QxTest::makeTempDir();
};

TEST_F(MainWindowMeshTest, ALoadedMeshIsAddedSelectedAndFramed)
{
    MainWindow* window = openRecordingWindow();
    DataModel* model = window->dataModel();
    const Eigen::Vector3d center(100.0, 200.0, 1500.0);
    const Eigen::Vector3d extent(1000.0, 500.0, 200.0);
    fileDialogs.answer = QString::fromStdString(writeBox("box.tmf", center, extent));

    window->form().actionOpenMesh->trigger();

    ASSERT_EQ(fileDialogs.requests.size(), 1u);
    EXPECT_EQ(fileDialogs.requests[0].kind, FileDialogRequest::OpenFile);
    EXPECT_EQ(fileDialogs.requests[0].caption, QStringLiteral("Load mesh"));
    EXPECT_EQ(fileDialogs.requests[0].filter, QStringLiteral("Trellovan mesh format (*.tmf)"));
    // The folder is remembered, without the file's name.
    EXPECT_EQ(userSettings().value("loadMeshLocation").toString(), QString::fromStdString(m_folder));
    EXPECT_TRUE(boxes.boxes.empty());

    ASSERT_EQ(model->meshes().size(), 1u);
    EXPECT_EQ(model->currentIndex(), 0);
    EXPECT_EQ(model->state(), 3);
    const Mesh* mesh = model->currentMesh();
    ASSERT_NE(mesh, nullptr);
    // Eigen's isApprox() is relative to the length of the vectors: with an extent about 1136 mm
    // long, 1e-4 allows a difference of some 0.11 mm for the way through the file.
    EXPECT_TRUE(mesh->bboxExtent.isApprox(extent, 1e-4));
    EXPECT_TRUE(mesh->center().isApprox(center, 1e-4));
    EXPECT_EQ(mesh->normals.size(), mesh->vertices.size());

    // The view's camera stands d = 0.75 × 200 + 400 / tan 30° ≈ 842.8 mm in front of the centre,
    // which the view shows with y and z negated; the orbit turns about it.
    const MeshFraming framing = meshFraming(*mesh);
    EXPECT_NEAR(framing.distance, 842.82, 0.01);
    DisplayWidgetTrellovan* display = window->form().displayWidget;
    ASSERT_NE(display->meshView(), nullptr);
    const Eigen::Vector3d shown(center.x(), -center.y(), -center.z());
    EXPECT_TRUE(display->meshInteraction()->rotationCenter().isApprox(shown, 1e-9));
    // The inverse takes the mesh's centre, here (100, -200, -1500) as shown, into the camera's
    // coordinates. Zero in x and y puts it on the viewing axis, and a negative z puts it in front,
    // since an OpenGL camera looks along -z.
    const Eigen::Matrix4d cameraToWorld = display->meshView()->glView()->getMatrix();
    const Eigen::Vector4d eye = cameraToWorld.inverse() * shown.homogeneous();
    EXPECT_NEAR(eye.x(), 0.0, 1e-6);
    EXPECT_NEAR(eye.y(), 0.0, 1e-6);
    EXPECT_NEAR(eye.z(), -842.82, 0.01);

    // A second mesh replaces the current one.
    const Mesh* first = model->currentMesh();
    fileDialogs.answer = QString::fromStdString(
        writeBox("small.tmf", Eigen::Vector3d(0, 0, 500), Eigen::Vector3d(100, 100, 100)));
    window->onLoadMesh();
    // Still one mesh: loading replaces and does not append. The extent below tells that the
    // content is the second file's, 100 mm a side instead of 1000 × 500 × 200.
    ASSERT_EQ(model->meshes().size(), 1u);
    EXPECT_NE(model->currentMesh(), first);
    EXPECT_TRUE(model->currentMesh()->bboxExtent.isApprox(Eigen::Vector3d(100, 100, 100), 1e-4));
    EXPECT_EQ(model->state(), 3);
}

TEST_F(MainWindowMeshTest, AFileThatDoesNotLoadOrACancelledDialogChangesNothing)
{
    MainWindow* window = openRecordingWindow();
    DataModel* model = window->dataModel();
    const std::string whole =
        QxTest::readFile(writeBox("whole.tmf", Eigen::Vector3d(0, 0, 800), Eigen::Vector3d(300, 200, 100)));
    // Makes sure that the cut of 20 bytes leaves more than 20 in the file. With fewer than 20
    // bytes the unsigned subtraction would wrap around, and substr() would return the whole file,
    // which loads.
    ASSERT_GT(whole.size(), 40u);
    const std::string cut = m_folder + "/cut.tmf";
    ASSERT_TRUE(QxTest::writeFile(cut, whole.substr(0, whole.size() - 20)));

    struct Case
    {
        const char* name;
        QString answer;
        // Number of boxes expected. A file that cannot be read is reported once, whether it is
        // damaged or absent; giving up the dialog is the user's choice and is not reported.
        int boxes;
    };
    for (const Case& c : {Case{"cut short", QString::fromStdString(cut), 1},
                          Case{"missing", QString::fromStdString(m_folder + "/none.tmf"), 1},
                          Case{"cancelled", QString(), 0}}) {
        SCOPED_TRACE(c.name);
        // The recorder collects over the whole test, so it is emptied to let each case count its
        // own boxes.
        boxes.boxes.clear();
        fileDialogs.answer = c.answer;
        window->onLoadMesh();
        ASSERT_EQ(static_cast<int>(boxes.boxes.size()), c.boxes);
        if (c.boxes) {
            EXPECT_EQ(boxes.boxes[0].title, QStringLiteral("Load mesh"));
            EXPECT_EQ(boxes.boxes[0].text, QStringLiteral("Could not load mesh"));
            EXPECT_EQ(boxes.boxes[0].icon, QMessageBox::Information);
        }
        EXPECT_TRUE(model->meshes().empty());
        EXPECT_EQ(model->currentIndex(), -1);
        EXPECT_EQ(model->state(), 0);
    }
}

TEST_F(MainWindowMeshTest, AMeshWithoutFacesAfterLoadingLeavesWhatIsShown)
{
    // Files the reader takes whose every face uses a vertex twice: the normal computation drops
    // them all.
    auto collapsing = [this](const std::string& name, const std::vector<Eigen::Vector3i>& faces) {
        Mesh mesh;
        mesh.vertices = {Eigen::Vector3d(0, 0, 500), Eigen::Vector3d(100, 0, 500),
                         Eigen::Vector3d(0, 100, 500)};
        mesh.faces = faces;
        const std::string path = m_folder + "/" + name;
        EXPECT_TRUE(savePLY(mesh, path, true));
        return QString::fromStdString(path);
    };
    const QString oneFace = collapsing("one.tmf", {Eigen::Vector3i(0, 0, 1)});
    // Together with (0, 0, 1) these cover a repeat in each position: all three corners, first and
    // last, last two, and first two. Recognising only one of these patterns would leave a face
    // over and the mesh would count as loadable.
    const QString everyFace = collapsing(
        "every.tmf", {Eigen::Vector3i(1, 1, 1), Eigen::Vector3i(0, 2, 0), Eigen::Vector3i(2, 1, 1)});
    const std::string sequence = m_folder + "/desk.tvs";
    ASSERT_TRUE(QxTest::writeSequenceFile(sequence, 3, 64, 48, nullptr, QxTest::numberedFrames()));
    const QString box = QString::fromStdString(
        writeBox("box.tmf", Eigen::Vector3d(0, 0, 800), Eigen::Vector3d(300, 200, 100)));

    struct Start
    {
        const char* what;
        std::function<void(MainWindow*)> open;
        int state;
    };
    // The starts follow one another in the same window, so their order matters: the empty one has
    // to come first, as the other two leave a mesh or a sequence behind. Each is opened over what
    // the one before has left.
    const Start starts[] = {
        {"nothing shown", [](MainWindow*) {}, 0},
        {"a shown mesh",
         [&](MainWindow* window) {
             fileDialogs.answer = box;
             window->form().actionOpenMesh->trigger();
         },
         3},
        {"a running sequence", [&](MainWindow* window) { EXPECT_TRUE(window->openFile(sequence)); }, 1},
    };
    MainWindow* window = openRecordingWindow();
    Ui_MainWindow& ui = window->form();
    DataModel* model = window->dataModel();
    auto* save = window->findChild<QPushButton*>(QStringLiteral("pushButtonSaveMesh"));
    ASSERT_NE(save, nullptr);
    for (const Start& start : starts) {
        SCOPED_TRACE(start.what);
        start.open(window);
        ASSERT_EQ(model->state(), start.state);
        const Mesh* shown = model->currentMesh();
        const size_t meshes = model->meshes().size();
        const int page = ui.stackedWidget->currentIndex();
        // isVisibleTo() tells whether the button would be seen with the window shown, so a page
        // that hides it counts as not offering it. Both parts are noted before the failed load
        // because the expected answer differs between the starts.
        const bool saveOffered = save->isVisibleTo(window) && save->isEnabled();
        const SequencePlayer* player = window->frameHandover()->player();
        for (const QString& file : {oneFace, everyFace}) {
            SCOPED_TRACE(file.toStdString());
            boxes.boxes.clear();
            fileDialogs.answer = file;
            ui.actionOpenMesh->trigger();
            ASSERT_EQ(boxes.boxes.size(), 1u);
            EXPECT_EQ(boxes.boxes[0].title, QStringLiteral("Load mesh"));
            EXPECT_EQ(boxes.boxes[0].text, QStringLiteral("Could not load mesh"));
            EXPECT_EQ(model->state(), start.state);
            EXPECT_EQ(model->currentMesh(), shown);
            EXPECT_EQ(model->meshes().size(), meshes);
            EXPECT_EQ(ui.stackedWidget->currentIndex(), page);
            EXPECT_EQ(save->isVisibleTo(window) && save->isEnabled(), saveOffered);
            // The same player object must still be there. Comparing the pointers also catches a
            // sequence that was closed for the load and opened again afterwards, which would have
            // lost its position.
            EXPECT_EQ(window->frameHandover()->player(), player);
            EXPECT_FALSE(window->busyDialog()->isVisible());
        }
    }
    // The sequence still plays from where it stood.
    ASSERT_NE(window->frameHandover()->player(), nullptr);
    EXPECT_EQ(window->frameHandover()->player()->frameCount(), 3);
}

TEST_F(MainWindowMeshTest, OnlyTwoMeshesCanBeAligned)
{
    MainWindow* window = openRecordingWindow();
    DataModel* model = window->dataModel();
    QxTest::LogCapture log;
    model->addMesh(new Mesh(QxTest::boxMesh(Eigen::Vector3d::Zero(), Eigen::Vector3d::Ones())));
    window->onAlignMeshes();
    EXPECT_TRUE(log.hasError("Only two meshes can be aligned"));

    // Without this the message from the attempt with a single mesh would still be in the capture,
    // and the check for its absence below would fail.
    log.clear();
    model->addMesh(new Mesh(QxTest::boxMesh(Eigen::Vector3d::Zero(), Eigen::Vector3d::Ones())));
    window->onAlignMeshes();
    // Two meshes pass the check on their number. Nothing is claimed here about the alignment
    // itself, only that this message stays away and that both meshes remain in the model.
    EXPECT_FALSE(log.contains("Only two meshes can be aligned"));
    EXPECT_EQ(model->meshes().size(), 2u);
}

} // namespace
