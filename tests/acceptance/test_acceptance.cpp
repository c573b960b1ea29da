// The whole application as a user meets it: the window made by the program's own start-up (style
// sheet, translators, logging into a temporary data folder) with both settings scopes in a
// temporary folder, message boxes and file dialogs answered by hooks, desktop addresses caught.
// The input is a synthetic desk corner recorded by the test into a ".tvs" file and scanned on the
// CPU engine (the OpenCL platform here offers no GPU). A few end-to-end scenarios: scan, edit,
// save, reopen and restore; the three languages and their captions; closing during a scan; bad
// files.
#include "windowsources.h"
#include "windowtesting.h"

#include "app/aboutdialog.h"
#include "app/mainwindow.h"
#include "app/recentfiles.h"
#include "app/reconstructionsettingsdialog.h"
#include "app/sequencecontrol.h"
#include "app/settingsdialog.h"
#include "app/startup.h"
#include "core/datamodel.h"
#include "core/imagefiles.h"
#include "core/logging.h"
#include "core/memimage.h"
#include "core/mesh.h"
#include "core/platform.h"
#include "mesh/plyfile.h"
#include "mesh/trimeshio.h"
#include "postprocessing/materialisedialog.h"
#include "postprocessing/meshfileformats.h"
#include "postprocessing/postprocessing.h"
#include "postprocessing/sketchfabdialog.h"
#include "reconstruction/framehandover.h"
#include "reconstruction/reconstructionloop.h"
#include "reconstruction/surfacereconstructioncpu.h"
#include "sensors/syntheticscene.h"

#include "childprocess.h"
#include "findchild.h"
#include "meshshapes.h"
#include "settingsfolder.h"
#include "testing.h"
#include "tscatalogue.h"
#include "urlrecorder.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QEvent>
#include <QFileInfo>
#include <QGroupBox>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QScreen>
#include <QSettings>
#include <QSpinBox>
#include <QStackedWidget>
#include <QStyle>
#include <QStyleOption>
#include <QTabWidget>
#include <QTest>
#include <QToolButton>

#include <Eigen/Geometry>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

using namespace Quendrix;
using QxWindowTest::Frames;

namespace {

// --- The input: a desk corner recorded by the test --------------------------------------------------

constexpr int kFrames = 40;
constexpr int kWidth = 160;
constexpr int kHeight = 120;
constexpr int kResolution = 128;
constexpr double kVolumeSize = 600.0; // mm, a cube
constexpr double kDistance = 700.0;   // mm from the first camera to the volume's centre
constexpr double kVoxel = kVolumeSize / kResolution;

/// The desk corner of 500 mm centred on the volume, seen by a camera that starts at the volume's
/// pose and slides and turns a little with every frame; frames and true poses (world -> camera,
/// the world being the volume frame).
struct Recording
{
    Frames frames;
    std::vector<Eigen::Matrix4d> poses;
};

Recording deskRecording()
{
    Recording recording;
    Synthetic::Camera camera;
    camera.width = recording.frames.width = kWidth;
    camera.height = recording.frames.height = kHeight;
    camera.fx = camera.fy = 0.82 * kWidth;
    camera.cx = 0.5 * kWidth - 0.3;
    camera.cy = 0.5 * kHeight + 0.6;
    recording.frames.k = camera.K();
    const Synthetic::Scene scene = Synthetic::deskScene(500.0);
    for (int i = 0; i < kFrames; ++i) {
        const Eigen::Matrix4d pose =
            Synthetic::rigidPose(Eigen::Vector3d(0.0, 0.004 * i, 0.0), Eigen::Vector3d(1.5 * i, 0.0, 0.0)) *
            QxWindowTest::translation(0.0, 0.0, kDistance);
        recording.poses.push_back(pose);
        recording.frames.depth.push_back(scene.renderDepth(camera, pose));
        recording.frames.color.push_back(scene.renderColor(camera, pose));
    }
    return recording;
}

struct Box3
{
    Eigen::Vector3d min = Eigen::Vector3d::Constant(1e300);
    Eigen::Vector3d max = Eigen::Vector3d::Constant(-1e300);
    void add(const Eigen::Vector3d& p)
    {
        min = min.cwiseMin(p);
        max = max.cwiseMax(p);
    }
};

std::ostream& operator<<(std::ostream& out, const Box3& box)
{
    return out << "[" << box.min.transpose() << "] .. [" << box.max.transpose() << "]";
}

/// The box of every measured scene point inside the volume (the surface a scan can hold).
Box3 observedBox(const Recording& recording)
{
    Box3 box;
    const Eigen::Matrix3d k = recording.frames.k;
    const double inside = kVolumeSize / 2 - kVoxel / 2; // marching cubes ends at the outer voxel centres
    for (int i = 0; i < recording.frames.count(); ++i) {
        const Eigen::Matrix4d cameraToWorld = recording.poses[size_t(i)].inverse();
        const QxWindowTest::DepthImage& depth = *recording.frames.depth[size_t(i)];
        for (int y = 0; y < kHeight; ++y)
            for (int x = 0; x < kWidth; ++x) {
                const unsigned short d = depth.pixels()[y * kWidth + x];
                if (d == 0)
                    continue;
                const double z = d / 10.0;
                const Eigen::Vector4d p((x - k(0, 2)) / k(0, 0) * z, (y - k(1, 2)) / k(1, 1) * z, z, 1.0);
                const Eigen::Vector3d world = (cameraToWorld * p).head<3>();
                if (world.cwiseAbs().maxCoeff() <= inside)
                    box.add(world);
            }
    }
    return box;
}

// --- Reading the saved files back -----------------------------------------------------------------

/// The mesh's vertices as the files hold them (y and z negated).
Box3 fileBox(const Mesh& mesh)
{
    Box3 box;
    for (const Eigen::Vector3d& v : mesh.vertices)
        box.add(Eigen::Vector3d(v.x(), -v.y(), -v.z()));
    return box;
}

struct OpenMeshFile
{
    bool read = false;
    size_t faces = 0;
    Box3 box;
};

OpenMeshFile readWithOpenMesh(const std::string& path)
{
    OpenMeshFile result;
    TriMesh mesh;
    OpenMesh::IO::Options options;
    result.read = OpenMesh::IO::read_mesh(mesh, path, options);
    result.faces = mesh.n_faces();
    for (const auto& v : mesh.vertices()) {
        const auto p = mesh.point(v);
        result.box.add(Eigen::Vector3d(p[0], p[1], p[2]));
    }
    return result;
}

bool near(const Box3& a, const Box3& b, double tolerance)
{
    return (a.min - b.min).cwiseAbs().maxCoeff() <= tolerance &&
           (a.max - b.max).cwiseAbs().maxCoeff() <= tolerance;
}

std::map<std::string, std::string> folderFiles(const std::string& dir)
{
    std::map<std::string, std::string> files;
    for (const auto& entry : std::filesystem::directory_iterator(dir))
        if (entry.is_regular_file())
            files[entry.path().filename().string()] = QxTest::readFile(entry.path().string());
    return files;
}

// --- Captions -------------------------------------------------------------------------------------

/// A widget's object names from below top down to it: the same in every window of the class.
QString pathIn(const QWidget* top, const QWidget* widget)
{
    QStringList names;
    for (const QWidget* w = widget; w && w != top; w = w->parentWidget())
        names.prepend(w->objectName());
    names.prepend(top->objectName());
    return names.join(QLatin1Char('/'));
}

/// The captions of the interface by where they are (widget path and kind): widgets' texts and
/// titles, actions' texts, combo box entries.
using Captions = std::map<QString, QString>;

void collectCaptions(QWidget* top, Captions& captions)
{
    QList<QWidget*> widgets = top->findChildren<QWidget*>();
    widgets.prepend(top);
    for (QWidget* widget : widgets) {
        // Dialogs the window owns but does not show set their texts when they next show.
        if (widget->window() != top)
            continue;
        // Rewritten while running: what they show is the scan's, not the language's.
        static const QStringList live = {QStringLiteral("labelRecVideoFPS"), QStringLiteral("labelRecRecFPS"),
                                         QStringLiteral("labelRecDroppedFrames")};
        if (live.contains(widget->objectName()))
            continue;
        const QString path = pathIn(top, widget);
        if (widget->isWindow() && !widget->windowTitle().isEmpty())
            captions[path + QStringLiteral(":title")] = widget->windowTitle();
        if (auto* button = qobject_cast<QAbstractButton*>(widget))
            captions[path] = button->text();
        else if (auto* label = qobject_cast<QLabel*>(widget))
            captions[path] = label->text();
        else if (auto* group = qobject_cast<QGroupBox*>(widget))
            captions[path] = group->title();
        else if (auto* combo = qobject_cast<QComboBox*>(widget))
            for (int i = 0; i < combo->count(); ++i)
                captions[path + QStringLiteral(":%1").arg(i)] = combo->itemText(i);
        for (QAction* action : widget->actions())
            captions[path + QStringLiteral(":") + action->objectName()] = action->text();
    }
}

/// Every caption of the window and of the given dialogs.
Captions captionsOf(MainWindow* window, const std::vector<QWidget*>& dialogs)
{
    Captions captions;
    collectCaptions(window, captions);
    for (QWidget* dialog : dialogs)
        collectCaptions(dialog, captions);
    return captions;
}

/// Every translation each source text has in a committed catalogue, whatever the context.
std::map<QString, std::set<QString>> translationsOf(const char* catalogue)
{
    const QxTest::TsCatalogue ts =
        QxTest::readTsCatalogue(QStringLiteral(QX_SOURCE_DIR "/resources/translations/") +
                                QLatin1String(catalogue) + QStringLiteral(".ts"));
    EXPECT_TRUE(ts.error.isEmpty()) << ts.error.toStdString();
    std::map<QString, std::set<QString>> translations;
    for (const QxTest::TsMessage& message : ts.messages)
        if (message.isLive())
            translations[message.source].insert(message.translation);
    return translations;
}

/// The captions whose English text the catalogue translates but that do not show a translation of
/// it now; counted: how many were checked.
QStringList untranslatedCaptions(const Captions& english, const Captions& now,
                                 const std::map<QString, std::set<QString>>& translations, int& counted)
{
    QStringList faults;
    counted = 0;
    for (const auto& [key, text] : english) {
        const auto known = translations.find(text);
        const auto shown = now.find(key);
        if (known == translations.end() || shown == now.end())
            continue;
        ++counted;
        if (!known->second.count(shown->second))
            faults << QStringLiteral("\"%1\" shows \"%2\"").arg(text, shown->second);
    }
    return faults;
}

/// Captions that do not show whole, by widget path: "text" needs N px, has M. Every shown button,
/// check box, radio button, tool button, label (plain, single-line), group box title, combo box
/// entry and line edit placeholder below top, measured against the room its widget gives the text.
using Clipped = std::map<QString, QString>;

QString withoutMnemonic(QString text)
{
    return text.remove(QRegularExpression(QStringLiteral("&(?!&)")));
}

int textWidth(const QWidget* widget, const QString& text)
{
    int widest = 0;
    for (const QString& line : withoutMnemonic(text).split(QLatin1Char('\n')))
        widest = std::max(widest, widget->fontMetrics().horizontalAdvance(line));
    return widest;
}

void addClipped(QWidget* top, QWidget* widget, Clipped& faults)
{
    struct Need
    {
        QString text;
        int needs;
        int has;
    };
    std::vector<Need> needs;
    const QStyle* style = widget->style();
    if (auto* button = qobject_cast<QPushButton*>(widget)) {
        if (!button->text().isEmpty()) {
            QStyleOptionButton option;
            option.initFrom(button);
            option.text = button->text();
            option.icon = button->icon();
            option.iconSize = button->iconSize();
            const QRect room = style->subElementRect(QStyle::SE_PushButtonContents, &option, button);
            const int icon = button->icon().isNull() ? 0 : button->iconSize().width() + 4;
            needs.push_back({button->text(), textWidth(button, button->text()) + icon, room.width()});
        }
    } else if (auto* box = qobject_cast<QCheckBox*>(widget)) {
        if (!box->text().isEmpty()) {
            QStyleOptionButton option;
            option.initFrom(box);
            option.text = box->text();
            const QRect room = style->subElementRect(QStyle::SE_CheckBoxContents, &option, box);
            needs.push_back({box->text(), textWidth(box, box->text()), room.width()});
        }
    } else if (auto* radio = qobject_cast<QRadioButton*>(widget)) {
        if (!radio->text().isEmpty()) {
            QStyleOptionButton option;
            option.initFrom(radio);
            option.text = radio->text();
            const QRect room = style->subElementRect(QStyle::SE_RadioButtonContents, &option, radio);
            needs.push_back({radio->text(), textWidth(radio, radio->text()), room.width()});
        }
    } else if (auto* tool = qobject_cast<QToolButton*>(widget)) {
        if (!tool->text().isEmpty() && tool->toolButtonStyle() != Qt::ToolButtonIconOnly)
            needs.push_back({tool->text(), tool->sizeHint().width(), tool->width()});
    } else if (auto* label = qobject_cast<QLabel*>(widget)) {
        const bool plain = !label->wordWrap() && label->textFormat() != Qt::RichText &&
                           !Qt::mightBeRichText(label->text()) && !label->text().isEmpty();
        if (plain)
            needs.push_back(
                {label->text(), textWidth(label, label->text()),
                 label->contentsRect().width() - 2 * label->margin() - std::max(label->indent(), 0)});
    } else if (auto* group = qobject_cast<QGroupBox*>(widget)) {
        if (!group->title().isEmpty())
            needs.push_back({group->title(), group->minimumSizeHint().width(), group->width()});
    } else if (auto* combo = qobject_cast<QComboBox*>(widget)) {
        QStyleOptionComboBox option;
        option.initFrom(combo);
        option.editable = combo->isEditable();
        option.frame = combo->hasFrame();
        const QRect room =
            style->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, combo);
        for (int i = 0; i < combo->count(); ++i) {
            const int icon = combo->itemIcon(i).isNull() ? 0 : combo->iconSize().width() + 4;
            needs.push_back({combo->itemText(i), textWidth(combo, combo->itemText(i)) + icon, room.width()});
        }
    } else if (auto* edit = qobject_cast<QLineEdit*>(widget)) {
        // QLineEdit keeps 2 px beside its text on either side of its contents rectangle.
        QStyleOptionFrame option;
        option.initFrom(edit);
        option.lineWidth =
            edit->hasFrame() ? style->pixelMetric(QStyle::PM_DefaultFrameWidth, &option, edit) : 0;
        const QRect contents = style->subElementRect(QStyle::SE_LineEditContents, &option, edit);
        const QMargins margins = edit->textMargins();
        const int room = contents.width() - margins.left() - margins.right() - 4;
        if (!edit->placeholderText().isEmpty())
            needs.push_back({edit->placeholderText(), textWidth(edit, edit->placeholderText()), room});
        if (edit->isReadOnly() && !edit->text().isEmpty())
            needs.push_back({edit->text(), textWidth(edit, edit->text()), room});
    }
    for (const Need& need : needs)
        if (need.needs > need.has)
            faults[pathIn(top, widget) + QLatin1Char(':') + need.text] =
                QStringLiteral("%1 \"%2\" needs %3 px, has %4")
                    .arg(pathIn(top, widget), need.text)
                    .arg(need.needs)
                    .arg(need.has);
}

/// The clipped captions of every widget shown below top (top included).
Clipped clippedIn(QWidget* top)
{
    // Language changes and shown sections lay out through posted events: measure after them.
    for (int i = 0; i < 3; ++i) {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        QCoreApplication::processEvents();
    }
    Clipped faults;
    QList<QWidget*> widgets = top->findChildren<QWidget*>();
    widgets.prepend(top);
    for (QWidget* widget : widgets) {
        if (!widget->isVisible() || widget->window() != top->window())
            continue;
        widget->ensurePolished();
        addClipped(top, widget, faults);
    }
    return faults;
}

/// The control column as it is now (the shown page).
Clipped clippedCaptions(MainWindow* window)
{
    return clippedIn(window->form().stackedWidget);
}

QString joined(const Clipped& clipped)
{
    QStringList lines;
    for (const auto& entry : clipped)
        lines << entry.second;
    return lines.join(QLatin1Char('\n'));
}

// --- The fixture ----------------------------------------------------------------------------------

/// Answers save and open dialogs with a path and, for saves, a filter of "Save mesh".
class FileChoices
{
  public:
    QString path;
    QString filter;

  private:
    ScopedFileDialogHook m_hook{[this](const FileDialogRequest& request) {
        if (request.selectedFilter)
            *request.selectedFilter = filter;
        return path;
    }};
};

class Acceptance : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        m_folder = QxTest::makeTempDir();
        if (const char* previous = std::getenv("XDG_DATA_HOME"))
            m_previousDataHome = previous;
        // The log file and the per-user data go to the temporary folder.
        setenv("XDG_DATA_HOME", (m_folder + "/data").c_str(), 1);
    }

    void TearDown() override
    {
        // A scenario that stopped half-way leaves its window open.
        if (m_started && m_started->window && !m_started->window->isShutDown())
            m_started->window->close();
        m_started.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        if (m_previousDataHome.empty())
            unsetenv("XDG_DATA_HOME");
        else
            setenv("XDG_DATA_HOME", m_previousDataHome.c_str(), 1);
    }

    std::string folder() const { return m_folder; }

    /// The program's start with these arguments; its window once the engine exists (null after a
    /// failed expectation).
    MainWindow* start(const QStringList& arguments)
    {
        m_started = std::make_unique<StartedApplication>(prepareApplication(*qApp, arguments));
        EXPECT_EQ(m_started->exitCode, 0);
        MainWindow* window = m_started->window.get();
        if (!window)
            return nullptr;
        EXPECT_TRUE(QTest::qWaitForWindowExposed(window));
        EXPECT_TRUE(QxWindowTest::waitFor([window] { return window->engine() != nullptr; }, 60000.0))
            << "no engine";
        return window;
    }

    /// Closes the window as its close button does, then ends what the start-up made.
    void quit()
    {
        MainWindow* window = m_started->window.get();
        window->close();
        QCoreApplication::processEvents();
        EXPECT_TRUE(window->isShutDown());
        EXPECT_EQ(window->reconstructionLoop(), nullptr) << "the reconstruction loop outlived the close";
        m_started.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    /// The engine PoCL leaves: the CPU engine, after the "no GPU" box (answered with OK).
    void expectCpuEngine(MainWindow* window)
    {
        EXPECT_TRUE(window->isCpuOnly());
        EXPECT_NE(dynamic_cast<SurfaceReconstructionCPU*>(window->engine()), nullptr);
        EXPECT_EQ(boxes.count(QStringLiteral("Couldn't find OpenCL capable GPU")), 1);
    }

    /// The recording written as the ".tvs" file the scenarios open.
    std::string writeRecording(const Recording& recording, const std::string& name = "desk.tvs")
    {
        const std::string path = folder() + "/" + name;
        EXPECT_TRUE(QxWindowTest::writeFrames(path, recording.frames));
        return path;
    }

    /// The volume placed around the desk, no start delay, Start clicked: the scan runs (state 2).
    void startScan(MainWindow* window)
    {
        QxWindowTest::setVolume(window, kResolution, kVolumeSize, kDistance);
        window->form().spinBoxStartDelay->setValue(0);
        QTest::mouseClick(window->form().pushButtonStartReconstruction, Qt::LeftButton);
        EXPECT_EQ(window->dataModel()->state(), 2);
    }

    QxTest::ScopedSettingsFolder settings;
    QxTest::BoxRecorder boxes;
    FileChoices files;
    QxTest::UrlRecorder urls;

  private:
    std::string m_folder;
    std::string m_previousDataHome;
    std::unique_ptr<StartedApplication> m_started;
};

PostProcessing* panel(MainWindow* window)
{
    return window->form().widgetPostProcessing;
}

void click(QAbstractButton* button)
{
    ASSERT_NE(button, nullptr);
    ASSERT_TRUE(button->isEnabled()) << button->objectName().toStdString();
    QTest::mouseClick(button, Qt::LeftButton);
}

} // namespace

// --- Scan, edit, save, reopen, close and restore ------------------------------------------------------

TEST_F(Acceptance, ASequenceIsScannedEditedSavedReopenedAndRestored)
{
    const Recording recording = deskRecording();
    const std::string sequence = writeRecording(recording);
    const Frames played = QxWindowTest::readFrames(sequence);
    ASSERT_EQ(played.count(), kFrames);

    // The sequence as the command-line file: state 1, its first frame in the views.
    MainWindow* window = start({QString::fromStdString(sequence)});
    ASSERT_NE(window, nullptr);
    expectCpuEngine(window);
    DataModel* model = window->dataModel();
    ASSERT_EQ(model->state(), 1);
    {
        SensorChannel* channel = window->frameHandover()->channel(0);
        ASSERT_NE(channel, nullptr);
        const QxWindowTest::DepthImage& first = *played.depth.front();
        EXPECT_TRUE(QxWindowTest::waitFor(
            [&] {
                const auto lock = window->frameHandover()->lockFrame(0);
                const auto* shown = channel->depth.get();
                return shown && shown->elementCount() == first.elementCount() &&
                       std::equal(first.pixels(), first.pixels() + first.elementCount(), shown->pixels());
            },
            10000.0))
            << "the first frame is not shown";
    }
    // Where the user left it: a distinctive geometry, stored when the window closes.
    window->setGeometry(40, 60, 1180, 860);
    QCoreApplication::processEvents();
    const QRect geometry = window->geometry();

    // Start: the sequence plays through the engine into a mesh of the scene.
    QxTest::StateLog states;
    states.attach(model);
    startScan(window);
    ASSERT_TRUE(QxWindowTest::waitFor([model] { return model->state() != 2; }, 150000.0))
        << "the scan never ended";
    ASSERT_EQ(model->state(), 3);
    EXPECT_EQ(states.states, (std::vector<int>{2, 3}));
    const Mesh* scanned = model->currentMesh();
    ASSERT_NE(scanned, nullptr);
    ASSERT_GT(scanned->faces.size(), 1000u);
    {
        Box3 meshBox;
        const Eigen::Matrix4d toVolume = window->volumeOffset() * scanned->matrix;
        for (const Eigen::Vector3d& v : scanned->vertices)
            meshBox.add((toVolume * v.homogeneous()).head<3>());
        const Box3 sceneBox = observedBox(recording);
        EXPECT_TRUE(near(meshBox, sceneBox, 2 * kVoxel)) << "mesh " << meshBox << "\nscene " << sceneBox;
    }
    const std::vector<Eigen::Vector3d> firstVertices = scanned->vertices;

    // Smooth through the panel's tool; Undo, Redo and Reset.
    PostProcessing* tools = panel(window);
    click(QxTest::child<QToolButton>(tools, "toolButtonMeshSmooth"));
    click(QxTest::child<QPushButton>(tools, "pushButtonSmooth"));
    ASSERT_NE(model->currentMesh(), nullptr);
    const std::vector<Eigen::Vector3d> smoothed = model->currentMesh()->vertices;
    EXPECT_NE(smoothed, firstVertices) << "smoothing changed nothing";
    click(QxTest::child<QPushButton>(tools, "pushButtonMeshUndo"));
    EXPECT_EQ(model->currentMesh()->vertices, firstVertices);
    click(QxTest::child<QPushButton>(tools, "pushButtonMeshRedo"));
    EXPECT_EQ(model->currentMesh()->vertices, smoothed);
    click(QxTest::child<QPushButton>(tools, "pushButtonMeshReset"));
    const Mesh* current = model->currentMesh();
    ASSERT_NE(current, nullptr);
    EXPECT_EQ(current->vertices, firstVertices);
    click(QxTest::child<QToolButton>(tools, "toolButtonMeshSmooth")); // the tool closes again

    // Saved as PLY, both OBJ kinds, STL and ".tmf"; the scan of a desk corner is open: "Save anyway".
    const std::string exports = folder() + "/exports";
    std::filesystem::create_directories(exports);
    boxes.questionAnswer = QMessageBox::Yes;
    const QStringList filters = meshFileFilters();
    struct Save
    {
        MeshFileFormat format;
        const char* name;
    };
    const Save saves[] = {{MeshFileFormat::Ply, "scan.ply"},
                          {MeshFileFormat::ObjVertexColors, "coloured.obj"},
                          {MeshFileFormat::ObjTextured, "textured.obj"},
                          {MeshFileFormat::Stl, "scan.stl"},
                          {MeshFileFormat::Tmf, "scan.tmf"}};
    for (const Save& save : saves) {
        SCOPED_TRACE(save.name);
        const size_t boxesBefore = boxes.boxes.size();
        files.path = QString::fromStdString(exports + "/" + save.name);
        files.filter = filters.value(int(save.format));
        click(QxTest::child<QPushButton>(tools, "pushButtonSaveMesh"));
        ASSERT_EQ(boxes.boxes.size(), boxesBefore + 1);
        EXPECT_EQ(boxes.boxes.back().text,
                  QStringLiteral("Mesh is not closed. If you want to use this mesh for 3D "
                                 "printing you should fill the holes first."));
        EXPECT_TRUE(QFileInfo::exists(files.path));
    }
    const Box3 expectedBox = fileBox(*current);
    {
        std::unique_ptr<Mesh> ply(loadPLY(exports + "/scan.ply"));
        ASSERT_TRUE(ply);
        ASSERT_EQ(ply->vertices.size(), current->vertices.size());
        EXPECT_EQ(ply->faces, current->faces);
        double worst = 0.0;
        for (size_t i = 0; i < ply->vertices.size(); ++i)
            worst = std::max(worst, (ply->vertices[i] - Eigen::Vector3d(current->vertices[i].x(),
                                                                        -current->vertices[i].y(),
                                                                        -current->vertices[i].z()))
                                        .cwiseAbs()
                                        .maxCoeff());
        EXPECT_LT(worst, 1e-4) << "the PLY holds other vertices (single precision, y and z negated)";
    }
    // OBJ numbers carry four significant digits, STL single precision.
    const double largest =
        std::max(expectedBox.min.cwiseAbs().maxCoeff(), expectedBox.max.cwiseAbs().maxCoeff());
    struct Written
    {
        const char* name;
        double precision;
    };
    for (const Written& written :
         {Written{"coloured.obj", 5e-4 * largest}, Written{"textured.obj", 5e-4 * largest},
          Written{"scan.stl", 1e-6 * largest}}) {
        SCOPED_TRACE(written.name);
        const OpenMeshFile read = readWithOpenMesh(exports + "/" + written.name);
        ASSERT_TRUE(read.read);
        EXPECT_EQ(read.faces, current->faces.size());
        EXPECT_TRUE(near(read.box, expectedBox, written.precision)) << read.box << " against " << expectedBox;
    }
    EXPECT_NE(QxTest::readFile(exports + "/textured.mtl").find("map_Kd textured.png"), std::string::npos);
    {
        MemImage* png = nullptr;
        ASSERT_TRUE(loadPNG(exports + "/textured.png", &png));
        std::unique_ptr<MemImage> texture(png);
        EXPECT_GT(texture->width(), 0);
    }

    // The ".tmf" opened with Open Mesh shows in state 3 (the scan's mesh goes).
    const size_t faces = current->faces.size();
    const Box3 currentBox = fileBox(*current);
    current = nullptr;
    files.path = QString::fromStdString(exports + "/scan.tmf");
    window->form().actionOpenMesh->trigger();
    EXPECT_EQ(model->state(), 3);
    const Mesh* reopened = model->currentMesh();
    ASSERT_NE(reopened, nullptr);
    EXPECT_EQ(reopened->faces.size(), faces);
    EXPECT_TRUE(near(fileBox(*reopened), currentBox, 1e-6 * largest))
        << fileBox(*reopened) << " against " << currentBox;

    // Closing in state 3 keeps the files as they were and stores what the next start needs.
    const auto saved = folderFiles(exports);
    const size_t boxesBeforeClose = boxes.boxes.size();
    quit();
    EXPECT_EQ(boxes.boxes.size(), boxesBeforeClose);
    EXPECT_EQ(folderFiles(exports), saved);
    {
        QSettings stored = userSettings();
        EXPECT_FALSE(stored.value(QStringLiteral("geometry")).toByteArray().isEmpty());
        EXPECT_EQ(stored.value(QStringLiteral("saveMesh")).toString(), QString::fromStdString(exports));
        EXPECT_EQ(RecentFiles::list().value(0), QString::fromStdString(sequence));
    }
    const std::string log = QxTest::readFile(defaultLogFilePath());
    EXPECT_EQ(defaultLogFilePath().rfind(folder(), 0), 0u) << defaultLogFilePath();
    EXPECT_NE(log.find("Used "), std::string::npos) << "the log file lacks this run's lines:\n" << log;

    // A new start restores the geometry and reopens the sequence from the recent files.
    boxes.boxes.clear();
    window = start({QStringLiteral("--nosensor")});
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->geometry(), geometry);
    EXPECT_EQ(window->dataModel()->state(), 0);
    QAction* entry = nullptr;
    for (QAction* action : window->form().menuRecentFiles->actions())
        if (action->data().toString() == QString::fromStdString(sequence))
            entry = action;
    ASSERT_NE(entry, nullptr);
    entry->trigger();
    EXPECT_EQ(window->dataModel()->state(), 1);
    ASSERT_NE(window->sequenceControl()->player(), nullptr);
    EXPECT_EQ(window->sequenceControl()->player()->frameCount(), kFrames);
    quit();
    EXPECT_TRUE(urls.urls().isEmpty());
}

// --- Languages ---------------------------------------------------------------------------------------

TEST_F(Acceptance, TheInterfaceSpeaksGermanChineseEnglishAndFrenchAndClosesMidScan)
{
    const std::string sequence = writeRecording(deskRecording());
    MainWindow* window = start({QString::fromStdString(sequence)});
    ASSERT_NE(window, nullptr);
    expectCpuEngine(window);
    ASSERT_EQ(window->dataModel()->state(), 1);
    Ui_MainWindow& ui = window->form();
    ui.comboBoxSensorOrientation->setCurrentIndex(2);
    ui.comboBoxMarkerId->setCurrentIndex(3);
    const QString marker = ui.comboBoxMarkerId->currentText();

    window->onShowSettingsDialog();
    auto* dialog = window->findChild<SettingsDialog*>();
    ASSERT_NE(dialog, nullptr);
    auto* language = QxTest::child<QComboBox>(dialog, "comboBoxLanguage");
    auto* buttons = QxTest::child<QDialogButtonBox>(dialog, "buttonBox");
    const Captions english = captionsOf(window, {dialog});
    EXPECT_EQ(joined(clippedCaptions(window)), QString());

    struct Language
    {
        int entry;
        const char* catalogue;
        const char* code;
        const char* cancel;
    };
    for (const Language& step :
         {Language{1, "German", "de-de", "Abbrechen"}, Language{2, "Chinese", "zh-cn", "取消"},
          Language{0, nullptr, "en-us", "Cancel"}}) {
        SCOPED_TRACE(step.code);
        if (!dialog->isVisible())
            window->onShowSettingsDialog();
        language->setCurrentIndex(step.entry);
        click(buttons->button(QDialogButtonBox::Ok));
        QTest::qWait(50);
        EXPECT_EQ(userSettings().value(QStringLiteral("language")).toString(), QLatin1String(step.code));
        EXPECT_EQ(buttons->button(QDialogButtonBox::Cancel)->text(), QString::fromUtf8(step.cancel));
        const Captions now = captionsOf(window, {dialog});
        if (step.catalogue) {
            int counted = 0;
            const QStringList faults =
                untranslatedCaptions(english, now, translationsOf(step.catalogue), counted);
            EXPECT_GT(counted, 100);
            EXPECT_TRUE(faults.isEmpty()) << faults.join('\n').toStdString();
        } else {
            // Every translatable caption (numbers and names shown are the scene's, not the language's).
            const auto sources = translationsOf("German");
            QStringList changed;
            for (const auto& [key, text] : english)
                if (sources.count(text) && now.count(key) && now.at(key) != text)
                    changed << QStringLiteral("\"%1\" shows \"%2\"").arg(text, now.at(key));
            EXPECT_TRUE(changed.isEmpty()) << changed.join('\n').toStdString();
        }
        EXPECT_EQ(joined(clippedCaptions(window)), QString());
        EXPECT_EQ(joined(clippedIn(dialog)), QString());
        EXPECT_EQ(ui.comboBoxSensorOrientation->currentIndex(), 2);
        EXPECT_EQ(ui.comboBoxMarkerId->currentText(), marker);
        EXPECT_EQ(window->dataModel()->state(), 1);
    }

    // German once more, then closed in the middle of a scan: the loop stops and its thread is
    // joined; the language stays stored.
    window->onShowSettingsDialog();
    language->setCurrentIndex(1);
    click(buttons->button(QDialogButtonBox::Ok));
    startScan(window);
    // At a camera's pace, so that the scan is still running when the window closes.
    ASSERT_NE(window->sequenceControl()->player(), nullptr);
    window->sequenceControl()->player()->setFramesPerSecond(5.0);
    ReconstructionLoop* loop = window->reconstructionLoop();
    ASSERT_NE(loop, nullptr);
    EXPECT_TRUE(QxWindowTest::waitFor([loop] { return loop->counters().processed >= 3; }, 60000.0));
    EXPECT_EQ(window->dataModel()->state(), 2);
    EXPECT_TRUE(loop->isThreadRunning());
    quit();
    EXPECT_EQ(userSettings().value(QStringLiteral("language")).toString(), QLatin1String("de-de"));
    EXPECT_EQ(RecentFiles::list().value(0), QString::fromStdString(sequence));

    // "fr-fr", which only the settings file can hold, starts in French.
    QxTest::ScopedSettingsFolder::set(QStringLiteral("language"), QStringLiteral("fr-fr"));
    window = start({QString::fromStdString(sequence)});
    ASSERT_NE(window, nullptr);
    window->onShowSettingsDialog();
    dialog = window->findChild<SettingsDialog*>();
    ASSERT_NE(dialog, nullptr);
    {
        int counted = 0;
        const QStringList faults =
            untranslatedCaptions(english, captionsOf(window, {dialog}), translationsOf("French"), counted);
        EXPECT_GT(counted, 100);
        EXPECT_TRUE(faults.isEmpty()) << faults.join('\n').toStdString();
        EXPECT_EQ(
            QxTest::child<QDialogButtonBox>(dialog, "buttonBox")->button(QDialogButtonBox::Cancel)->text(),
            QStringLiteral("Annuler"));
    }
    EXPECT_EQ(joined(clippedCaptions(window)), QString());
    quit();
    EXPECT_TRUE(urls.urls().isEmpty());
}

// --- Captions in every language at 96 and 144 dpi --------------------------------------------------

struct CaptionCase
{
    const char* name;
    const char* language; ///< the "language" setting
    const char* dpi;      ///< QT_FONT_DPI: the logical resolution, and with it every font's pixel size
};

std::ostream& operator<<(std::ostream& out, const CaptionCase& c)
{
    return out << c.name;
}

class CaptionTable : public Acceptance, public ::testing::WithParamInterface<CaptionCase>
{
};

/// Shows every section body and every tool panel of the column (the "dev" ones stay hidden).
void openEverySection(QWidget* column)
{
    static const QStringList toolPanels = {
        QStringLiteral("smoothMeshWidget"), QStringLiteral("decimateMeshWidget"),
        QStringLiteral("colorMeshWidget"),  QStringLiteral("cleanMeshWidget"),
        QStringLiteral("alignMeshWidget"),  QStringLiteral("cropMeshWidget"),
        QStringLiteral("socketWidget")};
    for (QWidget* widget : column->findChildren<QWidget*>()) {
        if (widget->property("dev").toBool())
            continue;
        if (widget->property("expandable").toBool() || toolPanels.contains(widget->objectName()))
            widget->show();
    }
}

TEST_P(CaptionTable, NoCaptionIsClippedOnAnyPagePanelOrDialog)
{
    const CaptionCase c = GetParam();
    if (!QxTest::isChildProcess()) {
        const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
        EXPECT_TRUE(QxTest::passesInChildProcess(std::string(test->test_suite_name()) + "." + test->name(),
                                                 {{QStringLiteral("QT_FONT_DPI"), QLatin1String(c.dpi)}},
                                                 240000));
        return;
    }
    ASSERT_EQ(QGuiApplication::primaryScreen()->logicalDotsPerInchX(), QString(c.dpi).toDouble());
    QxTest::ScopedSettingsFolder::set(QStringLiteral("language"), QLatin1String(c.language));
    // A temporary folder deep enough that its path cannot show whole.
    const std::string deep =
        folder() + "/recordings/of/the/workshop/scans/taken/in/december/before/the/holidays";
    std::filesystem::create_directories(deep);
    QxTest::ScopedSettingsFolder::set(QStringLiteral("sequenceTempLocation"), QString::fromStdString(deep));

    MainWindow* window = start({QStringLiteral("--nosensor")});
    ASSERT_NE(window, nullptr);
    window->resize(window->minimumSize());
    Ui_MainWindow& ui = window->form();
    Clipped clipped;
    const auto add = [&clipped](const Clipped& more) { clipped.insert(more.begin(), more.end()); };

    // The three pages of the column with every section and tool panel open.
    for (int page = 0; page < ui.stackedWidget->count(); ++page) {
        // As the window shows a page: the others give up their room.
        for (int i = 0; i < ui.stackedWidget->count(); ++i) {
            const QSizePolicy::Policy policy = i == page ? QSizePolicy::Preferred : QSizePolicy::Ignored;
            ui.stackedWidget->widget(i)->setSizePolicy(policy, policy);
        }
        ui.stackedWidget->setCurrentIndex(page);
        openEverySection(ui.stackedWidget);
        add(clippedCaptions(window));
    }
    ui.stackedWidget->setCurrentIndex(0);

    // The playback bar with all its buttons.
    ui.playbackWidget->resetControls();
    ui.playbackWidget->show();
    add(clippedIn(ui.playbackWidget));
    ui.playbackWidget->hide();

    // The dialogs, every tab.
    const auto measureDialog = [&](QDialog* dialog) {
        ASSERT_NE(dialog, nullptr);
        dialog->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(dialog)) << dialog->objectName().toStdString();
        const QList<QTabWidget*> tabs = dialog->findChildren<QTabWidget*>();
        if (tabs.isEmpty())
            add(clippedIn(dialog));
        for (QTabWidget* tab : tabs)
            for (int i = 0; i < tab->count(); ++i) {
                tab->setCurrentIndex(i);
                add(clippedIn(dialog));
            }
        dialog->hide();
    };
    window->onShowSettingsDialog();
    measureDialog(window->findChild<SettingsDialog*>());
    window->onShowReconstructionSettingsDialog();
    measureDialog(window->findChild<ReconstructionSettingsDialog*>());
    {
        AboutDialog about(window);
        measureDialog(&about);
    }
    const Mesh mesh = QxTest::boxMesh(Eigen::Vector3d(0, 0, 0), Eigen::Vector3d(10, 10, 10));
    {
        SketchFabDialog sketchfab(&mesh, window);
        measureDialog(&sketchfab);
    }
    {
        MaterialiseDialog materialise(&mesh, QStringLiteral("plugin"), QStringLiteral("reference"), window);
        measureDialog(&materialise);
    }
    EXPECT_EQ(joined(clipped), QString());
    quit();
}

INSTANTIATE_TEST_SUITE_P(
    Languages, CaptionTable,
    ::testing::Values(CaptionCase{"English96", "en-us", "96"}, CaptionCase{"German96", "de-de", "96"},
                      CaptionCase{"French96", "fr-fr", "96"}, CaptionCase{"Chinese96", "zh-cn", "96"},
                      CaptionCase{"English144", "en-us", "144"}, CaptionCase{"German144", "de-de", "144"},
                      CaptionCase{"French144", "fr-fr", "144"}, CaptionCase{"Chinese144", "zh-cn", "144"}),
    [](const ::testing::TestParamInfo<CaptionCase>& info) { return info.param.name; });

// --- Bad input -------------------------------------------------------------------------------------

TEST_F(Acceptance, BadFilesOnTheCommandLineSaySoAndLeaveAnIdleWindow)
{
    const std::string good = writeRecording(deskRecording());
    const std::string bytes = QxTest::readFile(good);
    ASSERT_GT(bytes.size(), 4096u);
    const std::string truncated = folder() + "/truncated.tvs";
    ASSERT_TRUE(QxTest::writeFile(truncated, bytes.substr(0, bytes.size() / 3)));
    const std::string notXml = folder() + "/broken.tvw";
    ASSERT_TRUE(QxTest::writeFile(notXml, "this is no workspace\n\x01\x02"));

    struct Case
    {
        std::string path;
        const char* message;
    };
    for (const Case& c :
         {Case{truncated, "Could not load sequence"}, Case{notXml, "Could not load workspace"}}) {
        SCOPED_TRACE(c.path);
        boxes.boxes.clear();
        MainWindow* window = start({QString::fromStdString(c.path)});
        ASSERT_NE(window, nullptr);
        EXPECT_EQ(boxes.count(QString::fromLatin1(c.message)), 1);
        EXPECT_EQ(window->dataModel()->state(), 0);
        EXPECT_EQ(window->sequenceControl()->player(), nullptr);
        EXPECT_FALSE(RecentFiles::list().contains(QString::fromStdString(c.path)));
        quit();
    }
}
