#pragma once
// The real main window under test: settings in a temporary folder, every message box and file
// dialog answered (and recorded) by hooks, and the OpenCL seams set so that a test chooses the
// device types, the processor test and the engine. Engines made through EngineLog::factory() are
// RecordingEngines, which note where and when they are deleted.

#include "app/mainwindow.h"
#include "app/settingsdialog.h"
#include "app/workspacefile.h"
#include "core/datamodel.h"
#include "core/filedialog.h"
#include "core/messagebox.h"
#include "reconstruction/clcontext.h"
#include "reconstruction/openclsetup.h"
#include "reconstruction/reconstructionloop.h"
#include "reconstruction/surfacereconstruction.h"

#include "testing.h"
#include "views/viewtesting.h"

#include <QApplication>
#include <QColor>
#include <QComboBox>
#include <QDropEvent>
#include <QImage>
#include <QMessageBox>
#include <QMimeData>
#include <QPoint>
#include <QTest>
#include <QThread>
#include <QUrl>

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace QxTest {

struct RecordedBox
{
    QString title;
    QString text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    /// The box's parent was on the screen when the box came up.
    bool parentVisible = false;
};

/// Answers every message box with its default button (a question with questionAnswer when one is
/// set) and keeps what it showed.
class BoxRecorder
{
  public:
    BoxRecorder()
        : m_hook([this](QMessageBox& box) {
              boxes.push_back({box.windowTitle(), box.text(), box.icon(),
                               box.parentWidget() && box.parentWidget()->isVisible()});
              if (box.icon() == QMessageBox::Question && questionAnswer != QMessageBox::NoButton)
                  return int(questionAnswer);
              return box.defaultButton() ? int(box.standardButton(box.defaultButton()))
                                         : int(QMessageBox::Ok);
          })
    {
    }

    std::vector<RecordedBox> boxes;
    QMessageBox::StandardButton questionAnswer = QMessageBox::NoButton;

    /// Number of boxes whose text contains part.
    int count(const QString& part) const
    {
        int n = 0;
        for (const RecordedBox& box : boxes)
            n += box.text.contains(part) ? 1 : 0;
        return n;
    }

  private:
    Quendrix::ScopedMessageBoxHook m_hook;
};

/// Answers every file dialog with `answer` (empty: cancelled) and keeps the requests.
class FileDialogAnswer
{
  public:
    FileDialogAnswer()
        : m_hook([this](const Quendrix::FileDialogRequest& request) {
              requests.push_back(request);
              return answer;
          })
    {
    }

    QString answer;
    std::vector<Quendrix::FileDialogRequest> requests;

  private:
    Quendrix::ScopedFileDialogHook m_hook;
};

/// Where and when a recording engine was deleted.
struct EngineDeletion
{
    bool cpuOnly = false;
    bool onGuiThread = false;
    /// The window's reconstruction thread still ran.
    bool loopThreadRunning = false;
    /// The engine was made on a context and that context was still the data model's.
    bool contextAlive = false;
};

class RecordingEngine;

/// The engines a window made through factory(), and their deletions. The window pointer is set by
/// the test once the window exists.
class EngineLog
{
  public:
    struct Creation
    {
        bool cpuOnly = false;
        Quendrix::ClContext* context = nullptr;
        bool onGuiThread = false;
    };

    Quendrix::MainWindow* window = nullptr;
    /// Runs inside every creation (on the creating thread) before the engine is returned.
    std::function<void()> duringCreation;

    Quendrix::EngineFactory factory();

    std::vector<Creation> creations() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_creations;
    }
    std::vector<EngineDeletion> deletions() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_deletions;
    }

  private:
    friend class RecordingEngine;
    mutable std::mutex m_mutex;
    std::vector<Creation> m_creations;
    std::vector<EngineDeletion> m_deletions;
};

/// Saves a workspace of live cameras: sensor i names the device identifier ids[i].
inline bool saveLiveWorkspace(const std::string& path, const std::vector<std::string>& ids)
{
    Quendrix::Workspace workspace;
    for (std::size_t i = 0; i < ids.size(); ++i) {
        Quendrix::Workspace::Sensor sensor;
        sensor.index = int(i);
        sensor.uuid = ids[i];
        workspace.sensors.push_back(sensor);
    }
    return workspace.save(path);
}

inline bool onGuiThread()
{
    return QThread::currentThread() == qApp->thread();
}

/// An engine that does nothing.
class RecordingEngine : public Quendrix::SurfaceReconstruction
{
  public:
    RecordingEngine(EngineLog& log, bool cpuOnly, Quendrix::ClContext* context)
        : m_log(log), m_cpuOnly(cpuOnly), m_context(context)
    {
    }
    ~RecordingEngine() override
    {
        EngineDeletion deletion;
        deletion.cpuOnly = m_cpuOnly;
        deletion.onGuiThread = onGuiThread();
        Quendrix::MainWindow* window = m_log.window;
        if (window) {
            const Quendrix::ReconstructionLoop* loop = window->reconstructionLoop();
            deletion.loopThreadRunning = loop && loop->isThreadRunning();
            deletion.contextAlive =
                m_context && window->dataModel() && window->dataModel()->clContext == m_context;
        }
        std::lock_guard<std::mutex> lock(m_log.m_mutex);
        m_log.m_deletions.push_back(deletion);
    }

    bool cpuOnly() const { return m_cpuOnly; }
    Quendrix::ClContext* context() const { return m_context; }

    bool init(Quendrix::ReconstructionParameters*) override { return true; }
    void release() override {}
    int processFrame(const Quendrix::TypedImage<unsigned short>*, const Quendrix::TypedImage<unsigned char>*,
                     const Eigen::Matrix3d*, const Quendrix::TypedImage<float>*, const Eigen::Matrix4d*, bool,
                     Quendrix::TypedImage<unsigned char>*, bool, const Eigen::Matrix4d*, bool) override
    {
        return Quendrix::ReconstructionResult::NotTracked;
    }
    Eigen::Matrix4f getPose() const override { return Eigen::Matrix4f::Identity(); }
    void setPose(const Eigen::Matrix4f&) override {}
    void resetVolume() override {}

  private:
    EngineLog& m_log;
    bool m_cpuOnly;
    Quendrix::ClContext* m_context;
};

inline Quendrix::EngineFactory EngineLog::factory()
{
    return [this](bool cpuOnly,
                  Quendrix::ClContext* context) -> std::unique_ptr<Quendrix::SurfaceReconstruction> {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_creations.push_back({cpuOnly, context, onGuiThread()});
        }
        if (duringCreation)
            duringCreation();
        return std::make_unique<RecordingEngine>(*this, cpuOnly, context);
    };
}

/// Seams for a window test: every device type (so PoCL's processor device counts), a processor
/// that passes the Intel test, and the given engine factory (empty: the real engines).
inline Quendrix::OpenClSeams allDeviceSeams(Quendrix::EngineFactory factory)
{
    Quendrix::OpenClSeams seams;
    seams.deviceTypes = CL_DEVICE_TYPE_ALL;
    seams.processorTest = [] { return 1; };
    seams.engineFactory = std::move(factory);
    return seams;
}

/// Adds a second entry for the first OpenCL device to the model, so that the settings dialog offers
/// a choice; the window releases the entries with its own. False when there is no device.
inline bool addSecondDeviceEntry(Quendrix::DataModel& model)
{
    std::vector<Quendrix::ClPlatform*> platforms = Quendrix::ClPlatform::getPlatforms();
    std::vector<Quendrix::ClDevice*> devices;
    if (!platforms.empty())
        devices = Quendrix::ClPlatform::getDevices(platforms[0], CL_DEVICE_TYPE_ALL);
    if (!devices.empty())
        model.clDevices.emplace_back(platforms[0], devices[0]);
    for (std::size_t i = 1; i < devices.size(); ++i)
        delete devices[i];
    for (std::size_t i = 1; i < platforms.size(); ++i)
        delete platforms[i];
    if (devices.empty() && !platforms.empty())
        delete platforms[0];
    return !devices.empty();
}

/// The window's display as it paints it now, read back while the given points of it (GL
/// coordinates, y up from the bottom row) are the window's own. Test processes share one X
/// server, where another test's window may lie over this one for a while: the window is raised
/// and the reading repeated until nothing covers those points. A null image when something
/// always did.
inline QImage grabDisplay(Quendrix::MainWindow* window, const std::vector<QPoint>& glPoints)
{
    QWidget* display = window->form().displayWidget;
    auto uncovered = [&] {
        for (const QPoint& p : glPoints) {
            const QPoint local(p.x(), display->height() - 1 - p.y());
            if (QApplication::widgetAt(display->mapToGlobal(local)) != display)
                return false;
        }
        return true;
    };
    QImage frame;
    const bool read = QTest::qWaitFor(
        [&] {
            window->raise();
            window->activateWindow();
            QApplication::processEvents();
            if (!uncovered())
                return false;
            window->form().displayWidget->updateGL();
            frame = window->form().displayWidget->grabFrameBuffer();
            return uncovered();
        },
        10000);
    return read ? frame : QImage();
}

/// Drags the URLs (and the text) onto the window and drops them there, as a file manager does,
/// then lets the window handle what the drop queued; whether the window took the drag.
inline bool dropOnto(QWidget* window, const QList<QUrl>& urls, const QString& text = QString())
{
    QMimeData data;
    data.setUrls(urls);
    data.setText(text);
    const QPoint at = window->rect().center();
    QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(window, &enter);
    const bool accepted = enter.isAccepted();
    QDropEvent dropped(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(window, &dropped);
    EXPECT_TRUE(dropped.isAccepted());
    QCoreApplication::processEvents();
    return accepted;
}

/// Chooses entry `index` of the language list in File → Settings and applies it, as a user does,
/// then waits until the language change (which the translators' exchange posts) has reached
/// `widget`; false when it never did. The window's translators must be set, and the suite must
/// hold the test catalogues for a language other than English to load.
inline bool chooseLanguage(Quendrix::MainWindow* window, int index, QWidget* widget)
{
    struct Counter : QObject
    {
        bool eventFilter(QObject*, QEvent* event) override
        {
            changes += event->type() == QEvent::LanguageChange ? 1 : 0;
            return false;
        }
        int changes = 0;
    } counter;
    widget->installEventFilter(&counter);
    window->onShowSettingsDialog();
    auto* dialog = window->findChild<Quendrix::SettingsDialog*>();
    auto* languages = dialog ? dialog->findChild<QComboBox*>(QStringLiteral("comboBoxLanguage")) : nullptr;
    EXPECT_TRUE(languages) << "no language list in the settings dialog";
    if (!languages)
        return false;
    languages->setCurrentIndex(index);
    dialog->apply();
    const bool reached = waitUntil([&counter] { return counter.changes > 0; });
    EXPECT_TRUE(reached) << "no language change reached " << widget->objectName().toStdString();
    widget->removeEventFilter(&counter);
    return reached;
}

/// Colour at a GL position (y up from the bottom row) of a read-back frame.
inline QColor glPixel(const QImage& frame, const QPoint& glPoint)
{
    return frame.pixelColor(glPoint.x(), frame.height() - 1 - glPoint.y());
}

/// The application states a data model went through once the log was attached; keep it alive
/// as long as the model (the model has no removal).
struct StateLog : Quendrix::DataModelListener
{
    void attach(Quendrix::DataModel* watched)
    {
        model = watched;
        model->addListener(this);
    }
    void onDataModelEvent(Quendrix::DataModelEvent event) override
    {
        if (event.kind == Quendrix::DataModelEvent::StateChanged && model)
            states.push_back(model->state());
    }
    Quendrix::DataModel* model = nullptr;
    std::vector<int> states;
};

/// Base of window suites: settings folder and hooks for each test, windows deleted at its end.
class WindowTest : public ::testing::Test
{
  protected:
    /// A window as the start-up makes it; not shown.
    Quendrix::MainWindow* makeWindow(const std::string& workspace = {}, bool nosensor = true,
                                     bool nocolor = false)
    {
        m_windows.push_back(std::make_unique<Quendrix::MainWindow>(workspace, nosensor, nocolor, false));
        engines.window = m_windows.back().get();
        return m_windows.back().get();
    }

    /// A shown window with "nosensor" whose engine exists (initCL ran).
    Quendrix::MainWindow* openWindow()
    {
        Quendrix::MainWindow* window = makeWindow();
        window->show();
        EXPECT_TRUE(waitUntil([window] { return window->engine() != nullptr; })) << "initCL made no engine";
        return window;
    }

    /// Closes the window through its close event, as the user would.
    static void closeWindow(Quendrix::MainWindow* window)
    {
        window->close();
        QCoreApplication::processEvents();
    }

    void TearDown() override
    {
        for (auto& window : m_windows)
            if (window && !window->isShutDown())
                window->close();
        m_windows.clear();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    ScopedSettingsFolder settings;
    BoxRecorder boxes;
    FileDialogAnswer fileDialogs;
    /// Outlives the windows, whose engines report to it when deleted.
    EngineLog engines;

  private:
    std::vector<std::unique_ptr<Quendrix::MainWindow>> m_windows;
};

} // namespace QxTest
