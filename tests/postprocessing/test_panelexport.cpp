// Fill holes, the export mesh, "Save mesh" in its six formats and the two uploads, driven through the
// panel on the real display: buttons clicked, the file dialog, message boxes and upload dialogs
// answered by their hooks, real files written in a temporary folder.
#include "../mesh/holefillingfixtures.h"

#include "paneltesting.h"

#include "../mesh/meshchecks.h"
#include "meshshapes.h"

#include "postprocessing/materialisedialog.h"
#include "postprocessing/meshfileformats.h"
#include "postprocessing/meshhistory.h"
#include "postprocessing/sketchfabdialog.h"

#include "core/filedialog.h"
#include "core/imagefiles.h"
#include "core/memimage.h"
#include "core/messagebox.h"
#include "core/modaldialog.h"
#include "core/platform.h"
#include "mesh/exportmesh.h"
#include "mesh/holefilling.h"
#include "mesh/meshnormals.h"
#include "mesh/plyfile.h"
#include "postprocessing/credentialstore.h"

#include "logcapture.h"
#include "settingsfolder.h"
#include "solverstandin.h"
#include "testing.h"
#include "threadcount.h"

#include <QCheckBox>
#include <QDoubleSpinBox>
#include <QMessageBox>
#include <QPushButton>
#include <QToolButton>

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <omp.h>
#include <sched.h>
#include <sys/resource.h>

using namespace Quendrix;
using Eigen::Vector3d;
using Eigen::Vector3i;

namespace {

// 3.90625 mm. The size check of the hollowed export mesh allows four of these, 15.625 mm: one
// voxel at each of the two ends, doubled because that mesh is exported at twice its size.
constexpr double kDefaultVoxel = 1000.0 / 256;

/// A closed coloured sphere with vertex normals, as a finished scan comes.
Mesh coloredSphere(double radius = 50, int subdivisions = 3)
{
    Mesh mesh = QxTest::icosphere(Vector3d::Zero(), radius, subdivisions);
    // Maps each coordinate from -radius..radius to 0..1: with a radius of 50, x = -50 gives 0, x =
    // 0 gives 0.5 and x = 50 gives 1.
    for (const Vector3d& v : mesh.vertices)
        mesh.colors.push_back((v / (2 * radius)).array() + 0.5);
    // One colour per vertex in vertex order, so the faces index the colours as well.
    mesh.colorIndices = mesh.faces;
    computeNormals(mesh);
    return mesh;
}

/// Every entry of the folder with its bytes (hidden temporaries included).
std::map<std::string, std::string> folderContent(const std::string& dir)
{
    // Keyed by name, so two snapshots compare equal whatever the listing order. Subfolders are not
    // entered; the marker "<folder>" still tells them from files.
    std::map<std::string, std::string> content;
    for (const auto& entry : std::filesystem::directory_iterator(dir))
        content[entry.path().filename().string()] =
            entry.is_regular_file() ? QxTest::readFile(entry.path().string()) : std::string("<folder>");
    return content;
}

std::set<std::string> filesIn(const std::string& dir)
{
    std::set<std::string> names;
    // Built on folderContent, so subfolders and hidden temporaries count as names here too.
    for (const auto& item : folderContent(dir))
        names.insert(item.first);
    return names;
}

/// Hole filling gives the solver one thread per processor the calling thread may run on. The
/// suites run side by side: while this lives, the calling thread runs on two.
class ScopedTwoProcessors
{
  public:
    ScopedTwoProcessors()
    {
        CPU_ZERO(&m_previous);
        // Process id 0 means the calling thread. If its processors cannot be read, nothing is
        // changed, and the destructor has nothing to put back.
        m_saved = sched_getaffinity(0, sizeof m_previous, &m_previous) == 0;
        if (!m_saved)
            return;
        cpu_set_t two;
        CPU_ZERO(&two);
        // Takes the first two processors the thread is already allowed: from 4, 5, 6 and 7 it
        // takes 4 and 5. A thread allowed just one keeps that one.
        for (int cpu = 0, taken = 0; cpu < CPU_SETSIZE && taken < 2; ++cpu)
            if (CPU_ISSET(cpu, &m_previous)) {
                CPU_SET(cpu, &two);
                ++taken;
            }
        sched_setaffinity(0, sizeof two, &two);
    }
    // Puts back the calling thread's processors, so the object has to be destroyed on the thread
    // that made it, as a local variable in a test is.
    ~ScopedTwoProcessors()
    {
        if (m_saved)
            sched_setaffinity(0, sizeof m_previous, &m_previous);
    }
    // A copy would restore the old processors when it dies, while the original is still meant to
    // hold the limit.
    ScopedTwoProcessors(const ScopedTwoProcessors&) = delete;
    ScopedTwoProcessors& operator=(const ScopedTwoProcessors&) = delete;

  private:
    // Holds a usable set only when m_saved is true.
    cpu_set_t m_previous;
    bool m_saved = false;
};

/// Records whether the panel's work runs inside the host's wait.
class RecordingHost : public PostProcessingHost
{
  public:
    void waitForPanelJob(const std::function<void()>& wait) override
    {
        // The host has to run the wait itself, since the panel hands it over as a function. The
        // flag is up just for that time, and the dialog hook, the progress probe and the recording
        // key store read it to learn where they were called from.
        ++calls;
        inside = true;
        wait();
        inside = false;
    }
    bool inside = false;
    int calls = 0;
};

// Drives the panel without a user. A test sets the answers (questionAnswer, fileAnswer,
// filterAnswer), clicks, and then reads what the hooks recorded in boxes, requests and dialogs.
// Records pile up over a test, so loops clear them or remember the earlier count.
class Export : public QxTest::PanelTest
{
  protected:
    // A copy of what a message box showed, taken while the box exists, so that the tests can look
    // at it after the click has returned.
    struct Box
    {
        QString title;
        QString text;
        Qt::TextFormat format = Qt::AutoText;
        // Empty when the box has no Yes button, which is how the tests tell a refusal from a
        // question.
        QString yesText;
        QString noText;
        QWidget* parent = nullptr;
    };
    // What the panel asked of the file dialog. The answer is not part of it, as the test chose
    // that itself.
    struct Request
    {
        QString caption;
        QString startDir;
        QString filter;
    };
    // What an upload dialog looked like and what it was about to send. The plugin id, reference
    // and extent are filled for the print dialog and stay empty or zero for SketchFab.
    struct Dialog
    {
        QString className;
        QString objectName;
        QString styleSheet;
        bool frameless = false;
        QWidget* parent = nullptr;
        // Whether the host's wait was running when the dialog opened.
        bool insideHostWait = false;
        QByteArray ply;
        QString pluginId;
        QString reference;
        Vector3d extent = Vector3d::Zero();
    };

    void SetUp() override
    {
        // The base set-up comes first, since the next lines use the panel.
        PanelTest::SetUp();
        // Gives message boxes and upload dialogs a known parent, which the tests compare with.
        panel->dialogParent = panel;
        panel->setHost(&host);
    }

    /// "Save mesh" clicked, the file dialog answered with name in the temporary folder under
    /// the filter of that index.
    void save(const std::string& name, int filter)
    {
        // An empty name stands for a cancelled dialog and must stay empty: with the folder in
        // front it would look like a choice.
        fileAnswer = name.empty() ? QString() : QString::fromStdString(dir + "/" + name);
        // Index 0 is PLY, 1 textured OBJ, 2 vertex-colour OBJ, 3 STL, 4 VRML and 5 TMF. Both
        // answers must be set before the click, because the hook reads them during it.
        filterAnswer = meshFileFilters()[filter];
        click(form().pushButtonSaveMesh);
    }

    // The boxes hold centimetres while meshes are in millimetres, so callers multiply by 10. They
    // also round to one decimal, hence the loose tolerances around them.
    Vector3d exportBoxes() const
    {
        return Vector3d(panel->ui->doubleSpinBoxExportWidth->value(),
                        panel->ui->doubleSpinBoxExportHeight->value(),
                        panel->ui->doubleSpinBoxExportDepth->value());
    }

    void setHollow(bool hollow)
    {
        // A click toggles the box, so it is clicked only when its state differs. Clicking, unlike
        // setting the state directly, takes the path a user takes.
        if (form().checkBoxExportHollow->isChecked() != hollow)
            click(form().checkBoxExportHollow);
    }

    /// An upload dialog of that class, framed and run from the panel inside the host's wait.
    void expectUploadDialog(const Dialog& dialog, const QString& className) const
    {
        // Qt's meta-object gives the class name with its namespace, so the expected names carry
        // "Quendrix::".
        EXPECT_EQ(dialog.className, className);
        EXPECT_EQ(dialog.objectName, "topWidget");
        EXPECT_EQ(dialog.styleSheet, "QWidget#topWidget { border:2px solid white; }");
        EXPECT_TRUE(dialog.frameless);
        EXPECT_EQ(dialog.parent, panel);
        EXPECT_TRUE(dialog.insideHostWait);
    }

    /// The labels of the progress dialogs shown since the probe started.
    static std::vector<QString> labels(const QxTest::BusyDialogProbe& probe)
    {
        std::vector<QString> seen;
        for (const auto& s : probe.seen)
            seen.push_back(s.label);
        return seen;
    }

    // The first save of a test has to start in the documents folder, so the settings it sees must
    // not hold a folder from an earlier save.
    QxTest::ScopedSettingsFolder settings;
    std::string dir = QxTest::makeTempDir();
    RecordingHost host;

    // Records and answers are declared before the hook that uses them. Members are destroyed in
    // reverse order, so each hook goes before the data its lambda refers to.
    std::vector<Box> boxes;
    int questionAnswer = QMessageBox::Yes;
    ScopedMessageBoxHook boxHook{[this](QMessageBox& box) {
        Box seen;
        seen.title = box.windowTitle();
        seen.text = box.text();
        seen.format = box.textFormat();
        // Qt gives null for a button the box does not have; the texts then stay empty.
        QAbstractButton* yes = box.button(QMessageBox::Yes);
        QAbstractButton* no = box.button(QMessageBox::No);
        seen.yesText = yes ? yes->text() : QString();
        seen.noText = no ? no->text() : QString();
        seen.parent = box.parentWidget();
        boxes.push_back(seen);
        // A box with a Yes button is a question and gets the test's answer. Any other box is
        // simply acknowledged.
        return yes ? questionAnswer : int(QMessageBox::Ok);
    }};

    QString fileAnswer;
    QString filterAnswer;
    std::vector<Request> requests;
    ScopedFileDialogHook fileHook{[this](const FileDialogRequest& request) {
        requests.push_back({request.caption, request.startDir, request.filter});
        // The caller may pass no place for the filter. The answer is written before the path is
        // returned, as the panel needs both to pick format and extension.
        if (request.selectedFilter)
            *request.selectedFilter = filterAnswer;
        return fileAnswer;
    }};

    std::vector<Dialog> dialogs;
    ScopedModalDialogHook dialogHook{[this](QDialog& dialog) {
        Dialog seen;
        seen.className = dialog.metaObject()->className();
        seen.objectName = dialog.objectName();
        seen.styleSheet = dialog.styleSheet();
        seen.frameless = dialog.windowFlags().testFlag(Qt::FramelessWindowHint);
        seen.parent = dialog.parentWidget();
        seen.insideHostWait = host.inside;
        // The cast gives null for the other dialog class, so just the matching block fills the
        // record. The bytes are copied now because the uploader belongs to the dialog.
        if (auto* sketchFab = qobject_cast<SketchFabDialog*>(&dialog))
            seen.ply = sketchFab->uploader().data();
        if (auto* print = qobject_cast<MaterialiseDialog*>(&dialog)) {
            seen.ply = print->uploader().data();
            seen.pluginId = print->uploader().pluginId();
            seen.reference = print->uploader().reference();
            seen.extent = print->uploader().extent();
        }
        dialogs.push_back(seen);
        // Each upload dialog is answered as if the user had closed it, so the tests see what it
        // was given and go no further.
        return int(QDialog::Rejected);
    }};

    // Credentials stay in memory during these tests. The store is declared before the guard that
    // installs it, so it outlives the guard.
    MemoryCredentialStore keys;
    ScopedCredentialStore keyStore{keys};
};

/// The mesh of an uploaded PLY file, read back through the project's reader.
std::unique_ptr<Mesh> readPly(const QByteArray& bytes)
{
    // loadPLY reads from a path, so the bytes take a detour through a file in a folder of their
    // own. A failed write gives null, which callers must check.
    const std::string path = QxTest::makeTempDir() + "/upload.ply";
    if (!QxTest::writeFile(path, bytes.toStdString()))
        return nullptr;
    return std::unique_ptr<Mesh>(loadPLY(path));
}

} // namespace

// --- Fill holes ------------------------------------------------------------------------------------

TEST_F(Export, FillHolesClosesTheScanInOneUndoableStep)
{
    QX_REQUIRE_SHARED_DATA("meshes/stanford-bunny.ply");
    std::unique_ptr<Mesh> bunny = QxTest::readBunnyMm();
    ASSERT_TRUE(bunny);
    model.parameters()->volumeResolution = Vector3i(64, 64, 64); // solver depth 6
    const ScopedTwoProcessors processors;
    // The panel works on its own copy and bunny stays as the reference. The returned pointer is
    // the panel's current mesh, so a different current() later means that a new mesh was taken.
    Mesh* scan = useMesh(*bunny);
    ASSERT_FALSE(QxTest::isClosed(*scan));

    // Created before the click, as it lists the progress dialogs shown from now on.
    QxTest::BusyDialogProbe probe;
    click(form().toolButtonMeshFillHoles);
    ASSERT_NE(current(), scan);
    EXPECT_EQ(labels(probe), std::vector<QString>{"Processing mesh ..."});
    EXPECT_TRUE(QxTest::isClosed(*current()));
    EXPECT_EQ(QxTest::pieceCount(*current()), 1);
    // The limit follows the size of the model: the new surface may lie 0.5 % of the diagonal away
    // on average, which is 1.25 mm for a diagonal of 250 mm.
    const double diagonal = bunny->bboxExtent.norm();
    EXPECT_LT(QxTest::SurfaceDistance(*bunny, 0.01 * diagonal).meanDistance(current()->vertices),
              0.005 * diagonal);
    // The view has to follow each change of the current mesh, on filling and on undo, or it would
    // go on showing the other one.
    EXPECT_EQ(modelGl()->getMesh(), current());
    // Millimetres divided by 10 give the centimetres of the size boxes; the 1 % covers their
    // rounding to one decimal.
    EXPECT_TRUE(exportBoxes().isApprox(current()->bboxExtent / 10, 0.01));
    EXPECT_EQ(panel->history().undoCount(), 1u);
    EXPECT_TRUE(form().pushButtonMeshUndo->isEnabled());
    EXPECT_FALSE(form().pushButtonMeshRedo->isEnabled());

    click(form().pushButtonMeshUndo);
    // Exact equality, with no tolerance: undo must bring back the very mesh from before and not a
    // recomputed one.
    EXPECT_EQ(current()->vertices, bunny->vertices);
    EXPECT_EQ(current()->faces, bunny->faces);
    EXPECT_EQ(modelGl()->getMesh(), current());
}

TEST_F(Export, FillHolesTurnsRealScansIntoSolidsThatSaveAndPrintHollow)
{
    // Real scans enclose nothing and pinch where sheets meet: filled, they must come out closed with
    // every face kept, so that hollowing in "Save mesh" and "3D Print" take them.
    QX_REQUIRE_SHARED_DATA("meshes/room-scan-1cm.ply");
    QX_REQUIRE_SHARED_DATA("rgbd/box50");
    struct Case
    {
        const char* name;
        std::function<std::unique_ptr<Mesh>()> scan;
        int resolution;
        double size;    // mm: with the resolution, the voxel the hollowing grid starts from
        bool fillAgain; // closed at the walls of the solver's cube: flat patches meet the scan
    };
    // The voxel is size over resolution: 600 / 128 = 4.6875 mm for the box and 5120 / 256 = 20 mm
    // for the room.
    const Case cases[] = {
        {"box50 fused at 128³", [] { return QxTest::scanBox50(128); }, 128, 600, true},
        {"room-scan-1cm.ply", QxTest::readRoomScanMm, 256, 5120, false},
    };
    settings.set("materialise/pluginId", "0a1b2c3d-4e5f-6071-8293-a4b5c6d7e8f9");
    const ScopedTwoProcessors processors;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::unique_ptr<Mesh> scan = c.scan();
        ASSERT_TRUE(scan);
        model.parameters()->volumeResolution = Vector3i::Constant(c.resolution);
        model.parameters()->volumeSize = Vector3d::Constant(c.size);
        Mesh* scanned = useMesh(*scan);
        ASSERT_FALSE(QxTest::isClosed(*scanned));

        QxTest::LogCapture log;
        click(form().toolButtonMeshFillHoles);
        ASSERT_NE(current(), scanned);
        EXPECT_FALSE(log.contains("Normal computation dropped")) << log.all();
        EXPECT_TRUE(QxTest::isClosed(*current()));
        // Colours come one per vertex or not at all, depending on whether the scan had some.
        EXPECT_EQ(current()->colors.size(), scan->colors.empty() ? 0u : current()->vertices.size());
        // Within the solver's cube around the scan, solid behind the scanned surface (against its
        // normals) and empty in front of it, but for thin places and floaters (closed on the wrong
        // side, almost no sample would be).
        const Vector3d centre = scan->bboxMin + scan->bboxExtent / 2;
        // Half the edge of the cube around the scan's centre, with a hair for rounding. A scan
        // whose longest side is 300 mm leaves 165 mm in each direction.
        const double half = 1.1 * scan->bboxExtent.maxCoeff() / 2 + 1e-6;
        for (const Vector3d& v : current()->vertices)
            ASSERT_LE((v - centre).cwiseAbs().maxCoeff(), half) << v.transpose();
        // Two voxels along the normal, 9.375 mm for the box and 40 mm for the room, so that the
        // two probes clear small shifts of the new surface.
        const double step = 2 * c.size / c.resolution;
        int solidBehind = 0, samples = 0;
        // The stride keeps the work near 40 samples whatever the size of the scan: 1000 vertices
        // give a stride of 25. The scan needs at least 40 vertices, since with fewer the stride
        // would be 0.
        for (size_t i = 0; i < scan->vertices.size(); i += scan->vertices.size() / 40, ++samples) {
            const Vector3d p = scan->vertices[i], n = scan->normals[i].normalized();
            // The winding number is near 1 inside a closed outward-facing mesh and near 0 outside.
            // A sample counts as one when the point behind the surface is inside and the point in
            // front is outside.
            solidBehind += QxTest::windingNumber(*current(), p - step * n) > 0.5 &&
                           QxTest::windingNumber(*current(), p + step * n) < 0.5;
        }
        EXPECT_GE(solidBehind, 0.75 * samples);

        // Saved and printed hollow: no refusal, and both get the closed shell, outside and inside.
        setHollow(true);
        form().doubleSpinBoxExportWall->setValue(10);
        // Cleared so that the checks below see just the boxes and the one dialog of this case.
        boxes.clear();
        dialogs.clear();
        save("solid.ply", 0);
        panel->onPrintModel();
        // No box is expected here, so the text of each one becomes a failure message that names
        // the refusal.
        for (const Box& box : boxes)
            ADD_FAILURE() << box.text.toStdString();
        std::unique_ptr<Mesh> saved(loadPLY(dir + "/solid.ply"));
        ASSERT_TRUE(saved);
        ASSERT_EQ(dialogs.size(), 1u);
        std::unique_ptr<Mesh> printed = readPly(dialogs[0].ply);
        ASSERT_TRUE(printed);
        for (const Mesh* shell : {saved.get(), printed.get()}) {
            EXPECT_TRUE(QxTest::isClosed(*shell));
            // One outer and at least one inner surface. Thin places can split the hollow into
            // several, so the count has no upper limit.
            EXPECT_GE(QxTest::pieceCount(*shell), 2);
        }
        setHollow(false);
        // Removed so that a failed save in the next case cannot hide behind this case's file.
        std::filesystem::remove(dir + "/solid.ply");

        if (!c.fillAgain)
            continue;
        // Filled again, the solid keeps its shape, its flat patches too: volume within 2 %, box
        // within one of the solver's cells.
        const Mesh* solid = current();
        // Box and volume are copied before the click, because filling again replaces the current
        // mesh. After it, the old pointer is compared and no longer read.
        const Vector3d lo = solid->bboxMin, hi = solid->bboxMin + solid->bboxExtent;
        const double volume = QxTest::signedVolume(*solid);
        const Quendrix::PoissonReconstruction::Options options =
            Quendrix::holeFillingOptions(Vector3i::Constant(c.resolution));
        // Edge of one solver cell: the scaled cube divided by 2 to the power of the depth. With a
        // scale of 1.1, a longest side of 300 mm and depth 7 that is 330 / 128, about 2.58 mm.
        const double cell = options.scale * solid->bboxExtent.maxCoeff() / (1 << options.depth);
        click(form().toolButtonMeshFillHoles);
        ASSERT_NE(current(), solid);
        EXPECT_TRUE(QxTest::isClosed(*current()));
        EXPECT_NEAR(QxTest::signedVolume(*current()), volume, 0.02 * volume);
        const Vector3d againLo = current()->bboxMin, againHi = current()->bboxMin + current()->bboxExtent;
        EXPECT_LT((againLo - lo).cwiseAbs().maxCoeff(), cell)
            << againLo.transpose() << " from " << lo.transpose();
        EXPECT_LT((againHi - hi).cwiseAbs().maxCoeff(), cell)
            << againHi.transpose() << " from " << hi.transpose();
    }
}

TEST_F(Export, FillHolesCarriesColoursOnlyFromAColouredScan)
{
    model.parameters()->volumeResolution = Vector3i(64, 64, 64);
    const ScopedTwoProcessors processors;
    // Colour is a plain function of place, so the expected colour of a vertex the solver invents
    // can be worked out: z = 35 gives 0.85 in the third channel.
    auto colourAt = [](const Vector3d& p) -> Vector3d { return (p / 100).array() + 0.5; };
    const Mesh plain = QxTest::cutCapSphere();
    // Both inputs have the same shape and differ in colours alone, so a difference in the result
    // comes from the colours.
    Mesh coloured = plain;
    for (const Vector3d& v : coloured.vertices)
        coloured.colors.push_back(colourAt(v));
    coloured.colorIndices = coloured.faces;

    for (const Mesh* input : std::initializer_list<const Mesh*>{&plain, &coloured}) {
        const bool hasColours = !input->colors.empty();
        SCOPED_TRACE(hasColours ? "coloured" : "plain");
        Mesh* scan = useMesh(*input);
        click(form().toolButtonMeshFillHoles);
        ASSERT_NE(current(), scan);
        ASSERT_EQ(current()->colors.size(), hasColours ? current()->vertices.size() : 0u);
        // Blended from the nearest old vertices: away from the filled cap, the colour of the place.
        double worst = 0;
        // The plain result has no colours, so this loop does not run for it and the worst
        // difference stays 0.
        for (size_t i = 0; i < current()->colors.size(); ++i)
            if (current()->vertices[i].z() < 35)
                worst = std::max(
                    worst, (current()->colors[i] - colourAt(current()->vertices[i])).cwiseAbs().maxCoeff());
        // The colour changes by 0.01 per millimetre, so a channel that is off by 0.05 corresponds
        // to a shift of 5 mm.
        EXPECT_LT(worst, 0.05);
        // One in both rounds: useMesh has to start a new history, or the second round would count
        // two.
        EXPECT_EQ(panel->history().undoCount(), 1u);
    }
    EXPECT_TRUE(boxes.empty());
}

TEST_F(Export, FillHolesTellsWhenItGivesNothingOrAnOpenMesh)
{
    model.parameters()->volumeResolution = Vector3i(64, 64, 64);
    const ScopedTwoProcessors processors;
    // Nothing to reconstruct from: mesh and history stay, and the user is told.
    for (const QxTest::NamedMesh& c : QxTest::meshesOutliningNoSurface()) {
        SCOPED_TRACE(c.what);
        Mesh* kept = useMesh(c.mesh);
        boxes.clear();
        QxTest::LogCapture log;
        click(form().toolButtonMeshFillHoles);
        // The same pointer and not just an equal mesh: a failed fill must not swap the mesh for a
        // copy.
        EXPECT_EQ(current(), kept);
        EXPECT_EQ(current()->faces, c.mesh.faces);
        EXPECT_EQ(panel->history().undoCount(), 0u);
        EXPECT_FALSE(form().pushButtonMeshUndo->isEnabled());
        // The technical reason goes to the log, while the box puts it in the user's terms.
        EXPECT_TRUE(log.hasError("Error in Poisson Reconstruction")) << log.all();
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].title, "Fill holes");
        EXPECT_EQ(boxes[0].text, "The holes could not be filled: no closed surface could be made from this "
                                 "mesh. The mesh is kept as it was.");
    }

    // A solver that crashes on every try leaves the window, the mesh and its history as they were.
    {
        const QxTest::FixedThreads fixed;
        const QxTest::SolverStandIn crashing(-1, QxTest::SolverStandIn::Then::Solve);
        ASSERT_TRUE(crashing.ready());
        Mesh* kept = useMesh(QxTest::cutCapSphere());
        boxes.clear();
        QxTest::LogCapture log;
        click(form().toolButtonMeshFillHoles);
        EXPECT_EQ(current(), kept);
        EXPECT_EQ(panel->history().undoCount(), 0u);
        // With a single processor the first try already runs on one thread, so there is no second
        // try to count.
        EXPECT_EQ(crashing.starts(), std::min(2, omp_get_num_procs())); // on two threads, then on one
        EXPECT_TRUE(log.hasError("killed by signal 11")) << log.all();
        // The solver failed, not the mesh: the box says so, and why.
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].text, "The holes could not be filled: the Poisson solver failed (its program was "
                                 "killed by signal 11 (Segmentation fault)). The mesh is kept as it was.");
    }

    // A result that could not be closed is taken, undoably, with a word on what it means.
    const Mesh open = QxTest::cutCapSphere();
    // Replaces the solver with a job that returns a copy of its input and reports it as open. It
    // comes last in this test, because the panel keeps the job.
    panel->holeFillingJob = [](const Mesh* mesh, const PoissonReconstruction::Options&, bool* closed,
                               std::string*) {
        *closed = false;
        return new Mesh(*mesh);
    };
    Mesh* scan = useMesh(open);
    boxes.clear();
    click(form().toolButtonMeshFillHoles);
    // Unlike in the failures above, the result is taken: there is a new mesh and one undo step,
    // even though the faces are the same.
    ASSERT_NE(current(), scan);
    EXPECT_EQ(current()->faces, open.faces);
    EXPECT_EQ(panel->history().undoCount(), 1u);
    EXPECT_TRUE(form().pushButtonMeshUndo->isEnabled());
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].title, "Fill holes");
    EXPECT_EQ(boxes[0].text, "The holes were filled, but the mesh is still open where the scan runs out: it "
                             "could not be closed there. Hollowing and 3D printing need a closed mesh and "
                             "will refuse this one. Undo returns to the mesh before.");
    EXPECT_EQ(boxes[0].parent, panel);
}

// --- The export mesh -----------------------------------------------------------------------------

TEST_F(Export, ExportMeshHoldsTheSocketWhileOnlyFilesAreHollowedAndScaled)
{
    Mesh* scan = useMesh(coloredSphere(50, 4));
    // Counted before the socket is added, so that the unhollowed export can be checked as the sum
    // of the two parts.
    const size_t scanVertices = scan->vertices.size();
    click(form().toolButtonMeshAddSocket);
    ASSERT_NE(panel->socketMesh(), nullptr);
    const size_t socketVertices = panel->socketMesh()->vertices.size();
    const Vector3d joint = exportBoxes() * 10; // model and socket together, mm
    setHollow(true);
    EXPECT_TRUE(form().doubleSpinBoxExportWall->isEnabled());
    form().doubleSpinBoxExportWall->setValue(4);
    // The boxes take centimetres, hence the division by 10. Only the width is typed, yet the check
    // below expects all three axes to double.
    form().doubleSpinBoxExportWidth->setValue(2 * joint.x() / 10);
    ASSERT_TRUE(panel->exportSizeEdited());

    QxTest::BusyDialogProbe probe;
    // With false the mesh is meant for a file, so hollowing and the typed size are applied; with
    // true both are left out. The caller owns the result either way.
    std::unique_ptr<Mesh> forFile(panel->createExportMesh(false));
    ASSERT_TRUE(forFile);
    ASSERT_EQ(probe.seen.size(), 1u);
    EXPECT_EQ(probe.seen[0].label, "Finalizing mesh ...");
    EXPECT_EQ(probe.seen[0].title, "Mesh");
    EXPECT_TRUE(probe.seen[0].modal && probe.seen[0].frameless);
    EXPECT_EQ(probe.seen[0].objectName, "topWidget");
    EXPECT_TRUE(QxTest::isClosed(*forFile));
    EXPECT_EQ(QxTest::pieceCount(*forFile), 3); // outer and inner surface, socket
    EXPECT_EQ(forFile->colors.size(), forFile->vertices.size());
    // Twice the joint size (the re-meshed model may differ from the scan by a voxel).
    for (int axis = 0; axis < 3; ++axis)
        EXPECT_NEAR(forFile->bboxExtent[axis], 2 * joint[axis], 2 * 2 * kDefaultVoxel) << axis;

    // The ticked hollowing and the typed width are still set, which shows that this variant
    // ignores them.
    std::unique_ptr<Mesh> asIs(panel->createExportMesh(true));
    ASSERT_TRUE(asIs);
    EXPECT_TRUE(QxTest::isClosed(*asIs));
    EXPECT_EQ(QxTest::pieceCount(*asIs), 2); // the scan and the socket
    // Has to hold before the next line, which reads as many vertices from the export as the scan
    // has. The scan's come first and unchanged, and the socket's follow.
    ASSERT_EQ(asIs->vertices.size(), scanVertices + socketVertices);
    EXPECT_TRUE(std::equal(scan->vertices.begin(), scan->vertices.end(), asIs->vertices.begin()));
    EXPECT_TRUE(asIs->bboxExtent.isApprox(joint, 0.01));

    // The current mesh and its history are untouched.
    EXPECT_EQ(current(), scan);
    EXPECT_EQ(scan->vertices.size(), scanVertices);
    // Building an export mesh is no edit, so it leaves no undo step.
    EXPECT_EQ(panel->history().undoCount(), 0u);
}

TEST_F(Export, WhatCannotBeHollowedInTheAvailableMemoryIsNeitherSavedNorPrinted)
{
    // A closed 1 m box: about 170 MB of hollowing volumes, with 100 MB available.
    useMesh(QxTest::boxMesh(Vector3d::Constant(-500), Vector3d::Constant(500)));
    setHollow(true);
    // Stays in force to the end of the test, so the last save shows that it is the hollowing that
    // needs the memory.
    ScopedAvailableMemoryOverride memory(100u * 1024 * 1024);
    QxTest::LogCapture log;
    // Saving and printing share the hollowing but report its failure under their own titles, so
    // both are tried.
    save("box.ply", 0);
    panel->onPrintModel();
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[0].title, "Save mesh");
    EXPECT_EQ(boxes[0].text, "Could not save mesh. Not enough memory");
    EXPECT_EQ(boxes[1].title, "Print 3D Model");
    EXPECT_EQ(boxes[1].text, "Could not export mesh. Not enough memory");
    EXPECT_EQ(boxes[1].parent, panel);
    EXPECT_EQ(log.count("Out-of-memory when adding wall"), 2) << log.all();
    EXPECT_TRUE(dialogs.empty());
    EXPECT_TRUE(filesIn(dir).empty());

    // Not hollowed, it fits.
    setHollow(false);
    save("box.ply", 0);
    // Still the two boxes from before: this save added none.
    EXPECT_EQ(boxes.size(), 2u);
    EXPECT_EQ(filesIn(dir), std::set<std::string>{"box.ply"});
}

// --- Saving --------------------------------------------------------------------------------------

TEST_F(Export, EachFilterWritesItsFiles)
{
    const Mesh sphere = coloredSphere(40, 3);
    useMesh(sphere);
    struct Case
    {
        int filter;
        const char* chosen;
        std::set<std::string> files;
        QString progressLabel; // of the save progress dialog; empty: none shown
    };
    // The cases share a folder but no file name, so no question about replacing a file comes up
    // and the boxes stay empty throughout.
    const Case cases[] = {
        {0, "scan", {"scan.ply"}, ""}, // a bare name takes the filter's extension
        {1, "textured", {"textured.obj", "textured.mtl", "textured.png"}, "Computing texture ..."},
        {2, "coloured.obj", {"coloured.obj"}, "Saving mesh..."},
        {3, "scan", {"scan.stl"}, ""},
        {4, "scan.wrl", {"scan.wrl"}, "Saving mesh..."},
        {5, "scan", {"scan.tmf"}, ""},
    };
    std::set<std::string> written;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.chosen + std::string(" as ") + meshFileFilters()[c.filter].toStdString());
        // Counted before the save, to find this round's request. It is 0 only in the first round,
        // before a folder has been remembered.
        const size_t before = requests.size();
        std::vector<bool> saveDialogInsideHostWait;
        // The probe's callback needs the probe itself, which does not exist until its constructor
        // has finished. The pointer is filled right after that, before the save can show a dialog.
        QxTest::BusyDialogProbe* shown = nullptr;
        QxTest::BusyDialogProbe probe([&] {
            // Picks the writer's own dialog by its title; those for the closed test and the export
            // mesh are not recorded here.
            if (shown->seen.back().title == "Saving")
                saveDialogInsideHostWait.push_back(host.inside);
        });
        shown = &probe;
        save(c.chosen, c.filter);
        EXPECT_TRUE(boxes.empty());
        written.insert(c.files.begin(), c.files.end());
        EXPECT_EQ(filesIn(dir), written);

        ASSERT_EQ(requests.size(), before + 1);
        const Request& request = requests.back();
        EXPECT_EQ(request.caption, "Save mesh");
        EXPECT_EQ(request.filter, meshFileFilterString());
        // First the documents folder, then the folder of the last save.
        EXPECT_EQ(request.startDir, before == 0 ? documentsFolder() : QString::fromStdString(dir));
        // The setting holds the folder and not the file, ready to be the start folder of the next
        // dialog.
        EXPECT_EQ(userSettings().value("saveMesh").toString(), QString::fromStdString(dir));

        // The closed test, the export mesh, and the writer's own dialog for OBJ and VRML.
        std::vector<QString> expected = {"Processing mesh ...", "Finalizing mesh ..."};
        if (!c.progressLabel.isEmpty())
            expected.push_back(c.progressLabel);
        // An exact list, so a missing, extra or misplaced dialog fails. It also makes sure that
        // there is a last entry to look at below.
        ASSERT_EQ(labels(probe), expected);
        if (!c.progressLabel.isEmpty()) {
            const QxTest::BusyDialogProbe::Seen& dialog = probe.seen.back();
            EXPECT_EQ(dialog.title, "Saving");
            EXPECT_TRUE(dialog.frameless);
            EXPECT_EQ(dialog.objectName, "topWidget");
            // This save offers no way to break it off.
            EXPECT_FALSE(dialog.cancelButton);
            // One entry that is true: the dialog came up once, and the host was waiting at that
            // moment.
            EXPECT_EQ(saveDialogInsideHostWait, std::vector<bool>{true});
        }
    }
    EXPECT_FALSE(panel->isJobRunning());

    const std::string ply = QxTest::readFile(dir + "/scan.ply");
    // TMF and PLY differ in their extension alone.
    EXPECT_EQ(ply, QxTest::readFile(dir + "/scan.tmf"));
    std::unique_ptr<Mesh> loaded(loadMeshJob(dir + "/scan.tmf"));
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->vertices.size(), sphere.vertices.size());
    EXPECT_EQ(loaded->colors.size(), sphere.colors.size());

    EXPECT_NE(QxTest::readFile(dir + "/textured.mtl").find("map_Kd textured.png\n"), std::string::npos);
    MemImage* png = nullptr;
    ASSERT_TRUE(loadPNG(dir + "/textured.png", &png));
    std::unique_ptr<MemImage> texture(png);
    EXPECT_GT(texture->width(), 0);

    const std::string stl = QxTest::readFile(dir + "/scan.stl");
    // 84 bytes of header and count, then 50 per face. The size is checked first, as the count is
    // read from offset 80.
    ASSERT_EQ(stl.size(), 84 + 50 * sphere.faces.size());
    std::uint32_t faceCount = 0;
    std::memcpy(&faceCount, stl.data() + 80, 4);
    EXPECT_EQ(faceCount, sphere.faces.size());

    QxTest::expectVrmlParses(QxTest::readFile(dir + "/scan.wrl"), sphere.vertices.size(),
                             sphere.faces.size());
}

TEST_F(Export, SavingRefusesOrAsksWhatTheMeshNeeds)
{
    const QString notClosed =
        "Mesh is not closed. If you want to use this mesh for 3D printing you should fill the holes first.";
    struct Step
    {
        const char* what;
        // The first step relies on a panel that has no mesh yet, so it has to stay ahead of the
        // others.
        const Mesh* mesh; // made current first; null: none
        bool hollow;
        int answer;         // to the question
        const char* chosen; // the file dialog's answer; empty: cancelled
        QString boxText;    // the one box shown; empty: none
        // 0 where the refusal comes before the file dialog: nobody should choose a name for a mesh
        // that cannot be saved.
        int fileDialogs;    // file dialogs opened
        std::set<std::string> files;
        bool exportBuilt;
    };
    const Mesh open = QxTest::cutCapSphere();
    const Mesh closed = coloredSphere();
    const Mesh empty;
    // The steps share one folder and their order counts. The file saved in the fifth step is still
    // there in the last, which is why a cancelled dialog expects "a.ply".
    const Step steps[] = {
        {"no mesh", nullptr, false, QMessageBox::Yes, "a.ply", "Cannot save empty mesh", 0, {}, false},
        {"empty mesh", &empty, false, QMessageBox::Yes, "a.ply", "Cannot save empty mesh", 0, {}, false},
        {"open, hollowing ticked",
         &open,
         true,
         QMessageBox::Yes,
         "a.ply",
         "Cannot hollow out open mesh. Please close the holes first.",
         0,
         {},
         false},
        {"open, cancelled", &open, false, QMessageBox::No, "a.ply", notClosed, 0, {}, false},
        {"open, saved anyway", &open, false, QMessageBox::Yes, "a.ply", notClosed, 1, {"a.ply"}, true},
        {"file dialog cancelled", &closed, false, QMessageBox::Yes, "", "", 1, {"a.ply"}, false},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        if (step.mesh)
            useMesh(*step.mesh);
        setHollow(step.hollow);
        questionAnswer = step.answer;
        boxes.clear();
        requests.clear();
        QxTest::BusyDialogProbe probe;
        save(step.chosen, 0);

        if (step.boxText.isEmpty()) {
            EXPECT_TRUE(boxes.empty());
        } else {
            ASSERT_EQ(boxes.size(), 1u);
            EXPECT_EQ(boxes[0].title, "Save mesh");
            EXPECT_EQ(boxes[0].text, step.boxText);
            EXPECT_EQ(boxes[0].parent, panel);
            // Of these boxes this is the one that asks, so its buttons are named after what they
            // do.
            if (step.boxText == notClosed) {
                EXPECT_EQ(boxes[0].yesText, "Save anyway");
                EXPECT_EQ(boxes[0].noText, "Cancel");
            }
        }
        EXPECT_EQ(int(requests.size()), step.fileDialogs);
        EXPECT_EQ(filesIn(dir), step.files);
        const std::vector<QString> seen = labels(probe);
        // The export mesh is costly, so it is built only once a file has been chosen, and then
        // just once.
        EXPECT_EQ(std::count(seen.begin(), seen.end(), "Finalizing mesh ..."), step.exportBuilt ? 1 : 0);
    }
}

TEST_F(Export, ExistingFilesAreReplacedOnlyWhenAsked)
{
    useMesh(coloredSphere());
    // One file for PLY and three for the textured OBJ; each save below meets the files of its own
    // format.
    const std::vector<std::string> earlier = {"scan.ply", "scan_tex.obj", "scan_tex.mtl", "scan_tex.png"};
    const QString oneFile = "scan.ply already exists.\nDo you want to replace it?";
    const QString threeFiles =
        "These files already exist:\nscan_tex.obj\nscan_tex.mtl\nscan_tex.png\nDo you want to replace them?";
    const QString companions =
        "These files already exist:\nscan_tex.mtl\nscan_tex.png\nDo you want to replace them?";
    struct Step
    {
        const char* chosen;
        int filter;
        int answer;
        QString question;
        std::set<std::string> replaced; // of the earlier files
    };
    // The file dialog asks about the name as typed. The panel has to ask about names it makes
    // itself: "scan" turns into "scan.ply", and a textured OBJ brings its ".mtl" and ".png".
    const Step steps[] = {
        {"scan", 0, QMessageBox::No, oneFile, {}},
        {"scan", 0, QMessageBox::Yes, oneFile, {"scan.ply"}},
        {"scan_tex", 1, QMessageBox::No, threeFiles, {}},
        {"scan_tex.obj", 1, QMessageBox::No, companions, {}}, // the dialog asked about the OBJ itself
        {"scan_tex", 1, QMessageBox::Yes, threeFiles, {"scan_tex.obj", "scan_tex.mtl", "scan_tex.png"}},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.chosen + std::string(" as ") + meshFileFilters()[step.filter].toStdString());
        // Written anew for each step, since a step answered with Yes replaces some of them.
        for (const std::string& name : earlier)
            ASSERT_TRUE(QxTest::writeFile(dir + "/" + name, "the earlier " + name));
        boxes.clear();
        questionAnswer = step.answer;
        QxTest::BusyDialogProbe probe;
        save(step.chosen, step.filter);
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].title, "Save mesh");
        EXPECT_EQ(boxes[0].text, step.question);
        EXPECT_EQ(boxes[0].format, Qt::PlainText);
        EXPECT_EQ(boxes[0].parent, panel);
        // A file has to differ from its earlier content exactly when the step lists it as
        // replaced, so untouched neighbours are checked along with the replaced ones.
        for (const std::string& name : earlier)
            EXPECT_EQ(QxTest::readFile(dir + "/" + name) == "the earlier " + name,
                      step.replaced.count(name) == 0)
                << name;
        const std::vector<QString> seen = labels(probe);
        // After No the export mesh is not built: the question comes before the work.
        EXPECT_EQ(std::count(seen.begin(), seen.end(), "Finalizing mesh ..."), step.replaced.empty() ? 0 : 1);
        // Just the four names, so neither a refused nor a finished save leaves a temporary file.
        EXPECT_EQ(filesIn(dir), std::set<std::string>(earlier.begin(), earlier.end()));
    }
}

TEST_F(Export, ATexturedModelIsNotNamedLikeItsOwnMaterialOrTexture)
{
    useMesh(coloredSphere());
    ASSERT_TRUE(QxTest::writeFile(dir + "/photo.png", "a picture"));
    ASSERT_TRUE(QxTest::writeFile(dir + "/photo.mtl", "a material"));
    // Names and bytes together, so a picture or material overwritten in place would be noticed
    // too.
    const auto before = folderContent(dir);
    // The endings count in upper or mixed case as well. "new.Mtl" does not exist, so the refusal
    // depends on the name and not on a file that is in the way.
    for (const char* chosen : {"photo.png", "photo.mtl", "photo.PNG", "new.Mtl"}) {
        SCOPED_TRACE(chosen);
        boxes.clear();
        QxTest::BusyDialogProbe probe;
        save(chosen, 1);
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].title, "Save mesh");
        EXPECT_EQ(boxes[0].text, "A textured model is saved with its material (\".mtl\") and its texture "
                                 "(\".png\") beside it. Please choose a name that does not end in \".mtl\" "
                                 "or \".png\".");
        EXPECT_TRUE(boxes[0].yesText.isEmpty()); // a refusal, not a question
        EXPECT_EQ(folderContent(dir), before);
        const std::vector<QString> seen = labels(probe);
        EXPECT_EQ(std::count(seen.begin(), seen.end(), "Finalizing mesh ..."), 0);
    }
    // The vertex-colour OBJ has no companions: such a name is the user's choice.
    boxes.clear();
    // The name was typed in full, so asking about the existing picture is the file dialog's part
    // and the panel shows no box.
    save("photo.png", 2);
    EXPECT_TRUE(boxes.empty());
    EXPECT_NE(QxTest::readFile(dir + "/photo.png"), "a picture");
}

TEST_F(Export, FailedSaveSaysWhereAndCreatesNothing)
{
    useMesh(coloredSphere());
    // A plain file where the path needs a folder makes the save fail for every user, root
    // included, which missing write permission would not.
    ASSERT_TRUE(QxTest::writeFile(dir + "/plain", "a file, not a folder"));
    const auto before = folderContent(dir);
    // Filter 0 writes a single file and filter 1 three. In both, the message names the chosen
    // path, and a typed ".obj" is kept even for PLY.
    for (int filter : {0, 1}) {
        SCOPED_TRACE(filter);
        boxes.clear();
        save("plain/scan.obj", filter);
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].title, "Save mesh");
        EXPECT_EQ(boxes[0].text, QString::fromStdString("Could not save mesh to " + dir + "/plain/scan.obj"));
        EXPECT_EQ(boxes[0].format, Qt::PlainText); // a path is shown as written
        EXPECT_EQ(folderContent(dir), before);
    }
}

/// The folder of the save cut short: the parent's choice reaches the test re-run in the child.
std::string cutShortFolder()
{
    // The threadsafe style starts the test program again for the child, which would otherwise make
    // a folder of its own. Environment variables are inherited, so the child finds the parent's
    // folder here.
    static const char* const variable = "QX_TEST_CUT_SHORT_MESH_SAVE";
    if (const char* inherited = std::getenv(variable))
        return inherited;
    const std::string folder = QxTest::makeTempDir();
    setenv(variable, folder.c_str(), 1);
    return folder;
}

TEST_F(Export, SaveCutShortKeepsTheEarlierFiles)
{
    ::testing::FLAGS_gtest_death_test_style = "threadsafe";
    const std::string folder = cutShortFolder();
    const std::vector<std::string> names = {"keep.ply", "keep.obj", "keep.mtl", "keep.png"};
    // The parent writes the earlier files. The child finds them and leaves them alone, so whatever
    // differs afterwards was done by the save itself.
    if (!QFileInfo::exists(QString::fromStdString(folder + "/keep.ply"))) {
        for (const std::string& name : names)
            ASSERT_TRUE(QxTest::writeFile(folder + "/" + name, "the earlier " + name));
    }
    const auto earlier = folderContent(folder);

    // In a child process: writes beyond 4 kB fail (root ignores permissions, not this).
    auto saveUnderLimit = [&] {
        useMesh(coloredSphere(50, 3));
        // Points save() at the shared folder. This happens in the child alone; the parent keeps
        // its own.
        dir = folder;
        // By default this signal ends the process when a file outgrows the limit. Ignored, the
        // write fails with an error instead, which the writers have to notice and report.
        std::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{4096, 4096};
        // Set just before the saves, after the mesh has been made current, and never lifted, as
        // the child ends with this function.
        setrlimit(RLIMIT_FSIZE, &limit);
        save("keep.ply", 0);
        save("keep.obj", 1);
        // The textured OBJ's companions exist: that question comes first and is answered Yes.
        const auto reports =
            std::remove_if(boxes.begin(), boxes.end(), [](const Box& b) { return !b.yesText.isEmpty(); });
        // Without the questions, one failure report per save has to be left.
        boxes.erase(reports, boxes.end());
        // Exactly two reports, in the order of the saves. The loop stops at the first that does
        // not match.
        bool reported = boxes.size() == 2;
        for (size_t i = 0; reported && i < 2; ++i)
            reported = boxes[i].title == "Save mesh" &&
                       boxes[i].text == QString::fromStdString("Could not save mesh to " + folder + "/" +
                                                               (i == 0 ? "keep.ply" : "keep.obj"));
        // Ends the child at once, without destructors or exit handlers. The exit code carries the
        // verdict to the parent, which checks it below.
        std::_Exit(reported ? 0 : 1);
    };
    EXPECT_EXIT(saveUnderLimit(), ::testing::ExitedWithCode(0), "");
    // Byte for byte as before, and no temporary left behind.
    EXPECT_EQ(folderContent(folder), earlier);
    // Cleared so that repeating the test in the same process starts with a new folder.
    unsetenv("QX_TEST_CUT_SHORT_MESH_SAVE");
}

// --- Uploads -------------------------------------------------------------------------------------

TEST_F(Export, PrintNeedsAClosedMeshAndOpensThePrintDialogOnTheExportMesh)
{
    // The print button is hidden, here and at the end of the test, so there is nothing to click
    // and the slot is called directly.
    EXPECT_TRUE(form().pushButtonPrint->isHidden());
    useMesh(QxTest::cutCapSphere());
    // The order decides which message is which: the refusal to hollow comes first, the one for an
    // open mesh second.
    for (bool hollow : {true, false}) {
        setHollow(hollow);
        panel->onPrintModel();
    }
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[0].title, "3D Print");
    EXPECT_EQ(boxes[0].text, "Cannot hollow out open mesh. Please close the holes first.");
    EXPECT_EQ(boxes[1].title, "3D Print");
    EXPECT_EQ(boxes[1].text, "Mesh is not closed. To 3D print the model you need to fill the holes first.");
    EXPECT_TRUE(dialogs.empty());

    // Closed, with a typed size: the dialog gets the scaled export mesh.
    const QString pluginId = "0a1b2c3d-4e5f-6071-8293-a4b5c6d7e8f9";
    settings.set("materialise/pluginId", pluginId);
    useMesh(coloredSphere(50, 3));
    const Vector3d extent = current()->bboxExtent;
    // Twice the width in centimetres: an extent of 100 mm is typed as 20.
    form().doubleSpinBoxExportWidth->setValue(2 * extent.x() / 10);
    panel->onPrintModel();
    // Printed a second time to see whether the reference stays the same.
    panel->onPrintModel();
    ASSERT_EQ(dialogs.size(), 2u);
    EXPECT_EQ(boxes.size(), 2u);
    const Dialog& print = dialogs[0];
    expectUploadDialog(print, "Quendrix::MaterialiseDialog");
    EXPECT_EQ(print.pluginId, pluginId);
    // About twice the size: the boxes hold one decimal.
    const double scale = exportScale(exportBoxes(), extent);
    EXPECT_NEAR(scale, 2.0, 0.01);
    EXPECT_TRUE(print.extent.isApprox(scale * extent, 1e-9));
    // One reference per installation: made at the first print, kept in the settings.
    EXPECT_EQ(print.reference.size(), 36);
    EXPECT_EQ(print.reference, userSettings().value("materialise/reference").toString());
    EXPECT_EQ(dialogs[1].reference, print.reference);
    EXPECT_TRUE(form().pushButtonPrint->isHidden());
}

TEST_F(Export, SketchFabReadsTheStoredKeyInsideTheHostWait)
{
    // The keychain answers in a local event loop, where a request to close the window would
    // otherwise run under the panel's slot.
    struct RecordingStore : MemoryCredentialStore
    {
        const RecordingHost* host = nullptr;
        std::vector<bool> readsInside;
        QString readEntry(const QString& name) override
        {
            // Noted before the read is passed on, so that the flag belongs to the moment of the
            // call.
            readsInside.push_back(host->inside);
            return MemoryCredentialStore::readEntry(name);
        }
    } store;
    // The store reads the host's flag on every access, so this has to be set before the click.
    store.host = &host;
    // Takes the place of the fixture's store until this test ends.
    ScopedCredentialStore useStore(store);
    useMesh(coloredSphere(50, 3));
    click(form().pushButtonSketchFabExport);
    ASSERT_EQ(dialogs.size(), 1u);
    expectUploadDialog(dialogs[0], "Quendrix::SketchFabDialog");
    // One entry that is true: the key was read once, and inside the wait.
    EXPECT_EQ(store.readsInside, std::vector<bool>{true});
}

TEST_F(Export, SketchFabGetsTheSocketButNeitherTheHollowNorTheSize)
{
    Mesh* scan = useMesh(coloredSphere(50, 3));
    click(form().toolButtonMeshAddSocket);
    ASSERT_NE(panel->socketMesh(), nullptr);
    const size_t socketVertices = panel->socketMesh()->vertices.size();
    // Size of scan and socket together in millimetres, read before the width is changed.
    const Vector3d joint = exportBoxes() * 10;
    // Hollowing and a doubled width are both requested, so that the checks below can show that the
    // upload leaves them out.
    setHollow(true);
    form().doubleSpinBoxExportWidth->setValue(2 * joint.x() / 10);

    click(form().pushButtonSketchFabExport);
    ASSERT_EQ(dialogs.size(), 1u);
    const Dialog& upload = dialogs[0];
    expectUploadDialog(upload, "Quendrix::SketchFabDialog");
    EXPECT_TRUE(boxes.empty());

    // The uploaded file holds (x, z, -y) of the scan and the socket, at their own size.
    std::unique_ptr<Mesh> sent = readPly(upload.ply);
    ASSERT_TRUE(sent);
    // The plain sum of both parts. Hollowing re-meshes the model and adds an inner surface, which
    // would change the count.
    EXPECT_EQ(sent->vertices.size(), scan->vertices.size() + socketVertices);
    // Works out the box from the vertices that were read, as bboxExtent is compared next.
    sent->updateBoundingBox();
    // Only the sizes are compared, so the minus sign of y drops out: the file's z extent is the
    // model's y extent.
    const Vector3d turned(joint.x(), joint.z(), joint.y());
    EXPECT_TRUE(sent->bboxExtent.isApprox(turned, 0.01)) << sent->bboxExtent.transpose();
}
