// windowrest: the real main window while nothing changes on its screen, in three states one after
// the other: state 0 without a camera, state 1 with a sequence opened, played a little and paused,
// and state 3 with a mesh shown (an icosphere of 81 920 faces loaded as the Open Mesh menu entry
// loads it). For each it prints the processor time of the whole process (every thread, the
// software renderer's included) over the wall time, in per cent of one core, and the display's
// paints per second. A window at rest should stay under 2 % of one core in each state.
//
//   windowrest [--seconds S]
//
// Every state is measured for S seconds (10 by default) after a settling second. Settings, the
// sequence and the mesh go to a temporary folder; message boxes and the file dialog are answered
// by their hooks. Needs a display: run it under xvfb-run.

#include "windowsources.h"

#include "app/mainwindow.h"
#include "app/sequencecontrol.h"
#include "core/datamodel.h"
#include "core/filedialog.h"
#include "core/messagebox.h"
#include "mesh/plyfile.h"
#include "reconstruction/openclsetup.h"
#include "reconstruction/surfacereconstructioncpu.h"
#include "sensors/playbackwidget.h"
#include "sensors/sequenceplayer.h"
#include "views/displaywidgettrellovan.h"

#include "meshshapes.h"
#include "settingsfolder.h"

#include "figures.h"
#include "options.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QMessageBox>
#include <QTemporaryDir>
#include <QTimer>

#include <time.h>

#include <cstdlib>
#include <fstream>
#include <iostream>
#include <string>

using namespace Quendrix;
using namespace QxWindowTest;
using QxBench::fixed;

namespace {

[[noreturn]] void fail(const std::string& message)
{
    std::cerr << "windowrest: " << message << std::endl;
    std::exit(1);
}

std::string loadAverage()
{
    std::ifstream in("/proc/loadavg");
    std::string oneMinute;
    in >> oneMinute;
    return oneMinute;
}

double processCpuSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

/// Runs the event loop for ms milliseconds.
void runEvents(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

/// One state at rest: settles a second, then measures.
void measure(MainWindow& window, const char* name, double seconds)
{
    runEvents(1000);
    DisplayWidgetTrellovan* display = window.form().displayWidget;
    const quint64 paintsBefore = display->paintCount();
    const double cpuBefore = processCpuSeconds();
    QElapsedTimer wall;
    wall.start();
    runEvents(static_cast<int>(seconds * 1000.0));
    const double wallSeconds = wall.nsecsElapsed() * 1e-9;
    const double cpu = processCpuSeconds() - cpuBefore;
    const double paints = double(display->paintCount() - paintsBefore);
    const double share = 100.0 * cpu / wallSeconds;
    std::cout << name << " (state " << window.dataModel()->state() << "): " << fixed(share, 2)
              << " % of one core (" << fixed(cpu, 3) << " s processor time in " << fixed(wallSeconds, 1)
              << " s), " << fixed(paints / wallSeconds, 1) << " paints/s; load average " << loadAverage()
              << (share < 2.0 ? "" : "  [NOT under 2 %]") << std::endl;
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QApplication::setOrganizationName("Quendrix");
    QApplication::setApplicationName("Trellovan Dovra");
    double seconds = 10.0;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--seconds" && i + 1 < argc) {
            const std::optional<double> value = QxBench::parseNumber(argv[++i]);
            if (!value || *value <= 0.0)
                fail("--seconds expects a positive number");
            seconds = *value;
        } else {
            fail("unknown argument " + arg);
        }
    }

    ScopedMessageBoxHook boxes([](QMessageBox& box) {
        std::cout << "(box answered: " << box.text().toStdString() << ")\n";
        return box.defaultButton() ? int(box.standardButton(box.defaultButton())) : int(QMessageBox::Ok);
    });
    QString dialogAnswer;
    ScopedFileDialogHook dialogs([&dialogAnswer](const FileDialogRequest&) { return dialogAnswer; });
    QxTest::ScopedSettingsFolder settings;
    QTemporaryDir folder;
    if (!folder.isValid())
        fail("no temporary folder");
    QxTest::ScopedSettingsFolder::set("sequenceTempLocation", folder.path() + "/sequences");

    const std::string sequence = folder.path().toStdString() + "/desk.tvs";
    if (!writeFrames(sequence, deskFrames(20, 640, 480, 700.0)))
        fail("the sequence could not be written");
    const std::string meshFile = folder.path().toStdString() + "/sphere.tmf";
    if (!savePLY(QxTest::icosphere(Eigen::Vector3d(0.0, 0.0, 800.0), 200.0, 6), meshFile, true))
        fail("the mesh could not be written");

    OpenClSeams seams;
    seams.engineFactory = [](bool, ClContext*) -> std::unique_ptr<SurfaceReconstruction> {
        return std::make_unique<SurfaceReconstructionCPU>();
    };
    ScopedOpenClSeams cpuEngine(seams);
    MainWindow window("", true, false, false);
    if (window.initFailed())
        fail("the window did not set itself up");
    window.resize(1280, 800);
    window.show();
    if (!waitFor([&window] { return window.engine() != nullptr; }, 60000.0))
        fail("the window made no engine");
    std::cout << "window 1280 x 800, " << fixed(seconds, 0) << " s per state; load average " << loadAverage()
              << std::endl;

    measure(window, "no camera", seconds);

    if (!window.openFile(sequence) || window.dataModel()->state() != 1)
        fail("the sequence did not open");
    PlaybackWidget* bar = window.form().playbackWidget;
    SequencePlayer* player = window.sequenceControl()->player();
    bar->start();
    if (!waitFor([&] { return player->currentFrame() >= 5; }, 60000.0))
        fail("the sequence did not play");
    bar->pause();
    if (!waitFor([&] { return player->state() == SequencePlayer::Paused; }, 60000.0))
        fail("the sequence did not pause");
    measure(window, "paused sequence", seconds);

    dialogAnswer = QString::fromStdString(meshFile);
    window.onLoadMesh();
    if (window.dataModel()->state() != 3)
        fail("the mesh was not shown");
    measure(window, "mesh shown", seconds);

    window.close();
    return 0;
}
