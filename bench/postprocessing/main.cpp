// The post-processing panel's tools, each run through the panel's job routine as a click would run
// it, on a real scan and on a generated closed, coloured 1.3 M-face sphere: per job the time and
// the longest pause between two passes of the event loop, the commit, undo and redo times, and
// the resident memory after 20 align commits against the size of one mesh copy. Then fill holes
// (on the bunny with one solver thread and with all, on the scan and on the sphere), hollowing
// with a 10 mm wall on 10 mm voxels (on the scan's fill-holes result and on the sphere), and
// "Save mesh" in each of the six formats on the scan and on the sphere (the writers and the atlas
// run on the GUI thread, so their pauses are reported without a target), with the textured OBJ's
// two stages apart.
// The display is built but not shown, so the pauses are the panel's own work, not painting
// (bench/display times the frames). Needs a display for the GL context: run under xvfb-run.
// Usage: postprocessing [scan.ply] [sphere subdivisions] [bunny.ply]

#include "scanmesh.h"

#include "coloredsphere.h"

#include "postprocessing/meshfileformats.h"
#include "postprocessing/meshhistory.h"
#include "postprocessing/postprocessing.h"
#include "ui_postprocessing.h"

#include "views/displaywidgettrellovan.h"

#include "gl/glboundingbox.h"
#include "gl/glmesh.h"

#include "core/datamodel.h"
#include "core/filedialog.h"
#include "core/mesh.h"
#include "core/messagebox.h"
#include "core/reconstructionparameters.h"
#include "core/timer.h"
#include "mesh/colortransfer.h"
#include "mesh/components.h"
#include "mesh/decimation.h"
#include "mesh/holefilling.h"
#include "mesh/meshconversion.h"
#include "mesh/meshnormals.h"

#include <Eigen/Geometry>

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QDoubleSpinBox>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QMessageBox>
#include <QSlider>
#include <QTemporaryDir>
#include <QTimer>

#include <malloc.h>
#include <omp.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <string>

using namespace Quendrix;

namespace {

/// The longest time between two passes of the event loop while it runs: a zero-interval timer
/// fires once per pass.
class PauseMonitor
{
  public:
    PauseMonitor()
    {
        m_timer.setInterval(0);
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            const double now = double(m_clock.nsecsElapsed()) * 1e-6;
            m_longest = std::max(m_longest, now - m_last);
            m_last = now;
        });
        m_clock.start();
    }
    void begin()
    {
        m_timer.start();
        QCoreApplication::processEvents();
        m_longest = 0.0;
        m_last = double(m_clock.nsecsElapsed()) * 1e-6;
    }
    double end()
    {
        QCoreApplication::processEvents();
        m_timer.stop();
        return m_longest;
    }

  private:
    QTimer m_timer;
    QElapsedTimer m_clock;
    double m_last = 0.0;
    double m_longest = 0.0;
};

long residentMiB()
{
    long pages = 0, resident = 0;
    std::ifstream statm("/proc/self/statm");
    statm >> pages >> resident;
    return resident * sysconf(_SC_PAGESIZE) / (1024 * 1024);
}

/// Bytes of one copy of the mesh's arrays.
double meshBytes(const Mesh& m)
{
    const double perVector = sizeof(Eigen::Vector3d);
    const double perTriple = sizeof(Eigen::Vector3i);
    return perVector * double(m.vertices.size() + m.normals.size() + m.colors.size() + m.texCoords.size()) +
           perTriple * double(m.faces.size() + m.normalIndices.size() + m.colorIndices.size() +
                              m.texCoordIndices.size());
}

class Bench
{
  public:
    Bench()
    {
        m_display.resize(1280, 720);
        m_display.initViews(&m_model);
        m_display.setLayoutMode(DisplayWidgetTrellovan::LayoutMesh);
        m_ok = m_panel.init(&m_display, &m_model);
    }
    ~Bench()
    {
        for (Mesh* mesh : m_model.meshes())
            delete mesh;
    }
    bool ok() const { return m_ok; }

    /// Makes mesh the current mesh in place of the last one, as a new scan arrives.
    void use(Mesh* mesh)
    {
        if (m_model.currentMesh()) {
            m_model.setCurrentMesh(mesh);
        } else {
            m_model.addMesh(mesh);
            m_model.selectMesh(mesh);
        }
        m_panel.resetState();
    }
    Mesh* current() const { return m_model.currentMesh(); }

    void report(const char* name, const char* what, const std::function<void()>& action)
    {
        m_monitor.begin();
        Timer timer;
        action();
        const double ms = timer.elapsed();
        const double pause = m_monitor.end();
        std::printf("%-6s %-34s %9.0f ms   longest pause %5.0f ms   (%zu faces after)\n", name, what, ms,
                    pause, current() ? current()->faces.size() : size_t(0));
        std::fflush(stdout);
    }

    /// Every tool once on a fresh copy of original.
    void runTools(const char* name, const Mesh& original)
    {
        auto fresh = [&] { use(new Mesh(original)); };
        ::Ui::PostProcessing& ui = *m_panel.ui;

        fresh();
        report(name, "smooth (30 iterations)", [&] { m_panel.smoothMesh(); });
        fresh();
        report(name, "decimate (15 mm)", [&] { m_panel.decimateMesh(); });
        {
            // The decimation's two stages apart, to tell which one dominates.
            Timer stage;
            std::unique_ptr<Mesh> decimated(decimateMeshTask(&original, 1.0, 15.0, true));
            const double decimation = stage.elapsed(true);
            if (decimated)
                transferColors(&original, decimated.get());
            std::printf("%-6s   stages: decimation %.0f ms, colour transfer %.0f ms\n", name, decimation,
                        stage.elapsed());
        }
        fresh();
        report(name, "clean: measure components", [&] { ui.toolButtonMeshClean->click(); });
        std::printf("%-6s   %zu distinct component areas\n", name, m_panel.componentAreas().size());
        report(name, "clean (sliders at both ends)", [&] { m_panel.cleanMesh(); });
        fresh();
        ui.toolButtonMeshColor->click();
        ui.colorMeshWidget->findChild<QSlider*>("brightnessSlider")->setValue(10);
        report(name, "colour baking", [&] { m_panel.applyColorSettings(); });
        fresh();
        ui.toolButtonMeshCrop->click();
        if (m_panel.cropBox()) {
            Eigen::Matrix4d moved = Eigen::Matrix4d::Identity();
            moved(0, 3) = current()->bboxExtent.x() / 4;
            m_panel.cropBox()->getObject()->setMatrix(moved);
        }
        report(name, "crop (three quarters kept)", [&] { m_panel.cropMesh(); });
        fresh();
        ui.toolButtonMeshAlign->click();
        report(name, "align (30 degrees)", [&] {
            m_panel.meshObject()->getObject()->setMatrix(turn());
            m_panel.alignMesh();
        });

        // Commit alone: a job whose result is ready at once.
        fresh();
        Timer sinceJobEnd;
        const Mesh* input = current();
        m_panel.processMesh([&]() -> Mesh* {
            auto* copy = new Mesh(*input);
            sinceJobEnd.elapsed(true);
            return copy;
        });
        const double commit = sinceJobEnd.elapsed();
        Timer undo;
        m_panel.onMeshUndo();
        const double undoMs = undo.elapsed();
        Timer redo;
        m_panel.onMeshRedo();
        const double redoMs = redo.elapsed();
        std::printf(
            "%-6s commit %.0f ms (from the job's end, poll step included), undo %.0f ms, redo %.0f ms\n",
            name, commit, undoMs, redoMs);

        std::fflush(stdout);
    }

    /// 20 align commits on a copy of original: the history then holds 20 states beside the
    /// current mesh, each the mesh it replaced (no further copy).
    void alignMemory(const char* name, const Mesh& original)
    {
        use(new Mesh(original));
        const double copyMiB = meshBytes(original) / (1024.0 * 1024.0);
        m_panel.ui->toolButtonMeshAlign->click();
        malloc_trim(0);
        const long before = residentMiB();
        Timer timer;
        for (int i = 0; i < 20; ++i) {
            m_panel.meshObject()->getObject()->setMatrix(turn());
            m_panel.alignMesh();
        }
        const double seconds = timer.elapsed() / 1000.0;
        malloc_trim(0);
        // The current mesh's own copy was resident before the commits already.
        const double meshes = double(residentMiB() - before) + copyMiB;
        std::printf(
            "%-6s 20 align commits in %.1f s, %zu states kept: meshes resident %.0f MiB; one copy %.0f MiB, "
            "21 copies + 10 %% = %.0f MiB\n",
            name, seconds, m_panel.history().undoCount(), meshes, copyMiB, 21 * copyMiB * 1.1);
        m_panel.resetState();
        std::fflush(stdout);
    }

    /// Fill holes on a copy of original through the panel: its own run (one solver thread per
    /// processor) for threads 0, else the same job with that many solver threads. Keeps the result
    /// as the current mesh.
    void fillHoles(const char* name, const Mesh& original, int threads)
    {
        use(new Mesh(original));
        const int used = threads > 0 ? threads : omp_get_num_procs();
        const std::string what = "fill holes (" + std::to_string(used) + " solver threads, depth " +
                                 std::to_string(holeFillingDepth(m_model.parameters()->volumeResolution)) +
                                 ")";
        report(name, what.c_str(), [&] {
            if (threads <= 0) {
                m_panel.fillHolesMesh();
                return;
            }
            PoissonReconstruction::Options options =
                holeFillingOptions(m_model.parameters()->volumeResolution);
            options.threads = threads;
            const Mesh* input = current();
            m_panel.processMesh([input, options] { return Quendrix::fillHoles(input, options); });
        });
        std::unique_ptr<TriMesh> tri(meshToTriMesh(current()));
        std::printf("%-6s   result %s\n", name, tri && isClosedMesh(tri.get()) ? "closed" : "not closed");
        std::fflush(stdout);
    }

    /// The export mesh of the current mesh hollowed with a 10 mm wall on 10 mm voxels.
    void hollow(const char* name)
    {
        ReconstructionParameters& parameters = *m_model.parameters();
        const Eigen::Vector3d size = parameters.volumeSize;
        const Eigen::Vector3i resolution = parameters.volumeResolution;
        parameters.volumeSize = Eigen::Vector3d::Constant(1000.0);
        parameters.volumeResolution = Eigen::Vector3i::Constant(100);
        m_panel.ui->checkBoxExportHollow->setChecked(true);
        m_panel.ui->doubleSpinBoxExportWall->setValue(10.0);
        std::unique_ptr<Mesh> shell;
        report(name, "hollowing (wall 10 mm, 10 mm voxels)",
               [&] { shell.reset(m_panel.createExportMesh(false)); });
        std::printf("%-6s   shell: %zu faces\n", name, shell ? shell->faces.size() : size_t(0));
        m_panel.ui->checkBoxExportHollow->setChecked(false);
        parameters.volumeSize = size;
        parameters.volumeResolution = resolution;
        std::fflush(stdout);
    }

    /// "Save mesh" on a copy of original in each format, the dialogs answered ("Save anyway" for
    /// an open mesh); each file is removed after it was measured. Then the textured OBJ's atlas
    /// and writing apart.
    void writers(const char* name, const Mesh& original)
    {
        use(new Mesh(original));
        QTemporaryDir dir;
        QString filter;
        QString path;
        ScopedMessageBoxHook boxes([](QMessageBox& box) {
            if (box.button(QMessageBox::Yes))
                return int(QMessageBox::Yes);
            std::printf("       box: %s\n", box.text().toUtf8().constData());
            return int(QMessageBox::Ok);
        });
        ScopedFileDialogHook files([&](const FileDialogRequest& request) {
            if (request.selectedFilter)
                *request.selectedFilter = filter;
            return path;
        });
        const QStringList filters = meshFileFilters();
        const char* const labels[] = {
            "PLY", "OBJ with texture atlas", "OBJ with vertex colours", "STL", "VRML", "TMF"};
        for (int i = 0; i < filters.size(); ++i) {
            filter = filters[i];
            path = dir.filePath(QStringLiteral("scan"));
            const std::string what = std::string("save ") + labels[i];
            report(name, what.c_str(), [&] { m_panel.onSaveMesh(); });
            qint64 bytes = 0;
            for (const QFileInfo& file : QDir(dir.path()).entryInfoList(QDir::Files)) {
                bytes += file.size();
                QFile::remove(file.filePath());
            }
            std::printf("%-6s   %.1f MB written\n", name, double(bytes) / 1e6);
        }

        // The checks and the export mesh before every writer, then the atlas and the OBJ writer apart.
        Timer stage;
        std::unique_ptr<TriMesh> tri(meshToTriMesh(current()));
        const bool closed = tri && isClosedMesh(tri.get());
        tri.reset();
        const double closedTest = stage.elapsed(true);
        std::unique_ptr<Mesh> mesh(m_panel.createExportMesh(false));
        const double exportMesh = stage.elapsed(true);
        double atlas = 0.0;
        writeExportMesh(mesh, dir.filePath(QStringLiteral("stages.obj")), MeshFileFormat::ObjTextured,
                        nullptr, [&](SaveStage s) {
                            if (s == SaveStage::Writing)
                                atlas = stage.elapsed(true);
                        });
        const double write = stage.elapsed();
        std::printf("%-6s   stages: closed test %.0f ms (%s), export mesh %.0f ms, texture atlas %.0f ms, "
                    "OBJ + MTL + PNG %.0f ms\n",
                    name, closedTest, closed ? "closed" : "open", exportMesh, atlas, write);
        std::fflush(stdout);
    }

  private:
    Eigen::Matrix4d turn() const
    {
        const Eigen::Vector3d c = current()->center();
        return (Eigen::Translation3d(c) * Eigen::AngleAxisd(M_PI / 6, Eigen::Vector3d::UnitY()) *
                Eigen::Translation3d(-c))
            .matrix();
    }

    DataModel m_model;
    DisplayWidgetTrellovan m_display;
    PostProcessing m_panel;
    PauseMonitor m_monitor;
    bool m_ok = false;
};

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    const std::string scanPath =
        argc > 1 ? argv[1] : std::string(QX_SHARED_DATA_DIR) + "/meshes/room-scan-1cm.ply";
    const int subdivisions = argc > 2 ? std::atoi(argv[2]) : 8;

    Bench bench;
    if (!bench.ok()) {
        std::fprintf(stderr, "The panel could not be initialised\n");
        return 1;
    }
    std::printf("%d OpenMP threads\n", omp_get_max_threads());

    if (std::unique_ptr<Mesh> scan = QxBench::readScanMesh(scanPath)) {
        std::printf("scan: %zu vertices, %zu faces, colours %s\n", scan->vertices.size(), scan->faces.size(),
                    scan->colors.empty() ? "no" : "yes");
        bench.runTools("scan", *scan);
        bench.alignMemory("scan", *scan);
    } else {
        std::printf("scan: %s not readable, skipped\n", scanPath.c_str());
    }

    Timer built;
    std::unique_ptr<Mesh> sphere = QxBench::coloredSphere(subdivisions);
    std::printf("sphere: %zu vertices, %zu faces, built in %.1f s\n", sphere->vertices.size(),
                sphere->faces.size(), built.elapsed() / 1000.0);
    bench.alignMemory("sphere", *sphere);
    bench.runTools("sphere", *sphere);

    // Fill holes, hollowing and saving (default scan volume: 256 voxels, solver depth 8).
    const std::string bunnyPath =
        argc > 3 ? argv[3] : std::string(QX_SHARED_DATA_DIR) + "/meshes/stanford-bunny.ply";
    if (std::unique_ptr<Mesh> bunny = QxBench::readScanMesh(bunnyPath)) {
        std::printf("bunny: %zu vertices, %zu faces\n", bunny->vertices.size(), bunny->faces.size());
        bench.fillHoles("bunny", *bunny, 1);
        bench.fillHoles("bunny", *bunny, 0);
    } else {
        std::printf("bunny: %s not readable, skipped\n", bunnyPath.c_str());
    }
    if (std::unique_ptr<Mesh> scan = QxBench::readScanMesh(scanPath)) {
        bench.fillHoles("scan", *scan, 0);
        bench.hollow("scan");
        bench.writers("scan", *scan);
    }
    bench.fillHoles("sphere", *sphere, 0);
    bench.use(new Mesh(*sphere));
    bench.hollow("sphere");
    bench.writers("sphere", *sphere);
    return 0;
}
