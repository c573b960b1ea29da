/*
 * Drives the mesh editing panel, from tool previews on the GL model to saving and uploading. An
 * editing slot reads its widgets on the GUI thread and hands a job to processMesh(), which runs it
 * on a worker through runJob() and commits the result: the data model gets the new mesh, the
 * history the old one. Closing or opening a tool goes through the m_tools table. m_jobRunning
 * keeps actions out while a job's wait processes events, and init() must have succeeded before the
 * slots do anything.
 */
#include "postprocessing/postprocessing.h"

#include "postprocessing/exportmeshbuild.h"
#include "postprocessing/materialisedialog.h"
#include "postprocessing/meshfileformats.h"
#include "postprocessing/meshhistory.h"
#include "postprocessing/previewdecorators.h"
#include "postprocessing/sketchfabdialog.h"

#include "ui_cleanmeshwidget.h"
#include "ui_colormeshwidget.h"
#include "ui_cropmeshwidget.h"
#include "ui_decimatemeshwidget.h"
#include "ui_postprocessing.h"
#include "ui_smoothmeshwidget.h"
#include "ui_socketwidget.h"

#include "views/displaywidgettrellovan.h"
#include "views/fancymeshmanipulator.h"
#include "views/interactiveview.h"

#include "gl/glboundingbox.h"
#include "gl/glmesh.h"
#include "gl/glmeshgroundplane.h"
#include "gl/glmeshview.h"
#include "gl/glprogram.h"
#include "gl/gltrimesh.h"

#include "mesh/colortransfer.h"
#include "mesh/components.h"
#include "mesh/cropping.h"
#include "mesh/decimation.h"
#include "mesh/exportmesh.h"
#include "mesh/holefilling.h"
#include "mesh/meshconversion.h"
#include "mesh/meshtools.h"
#include "mesh/objfile.h"
#include "mesh/rigidtransform.h"
#include "mesh/smoothing.h"
#include "mesh/textureatlas.h"

#include "core/filedialog.h"
#include "core/logging.h"
#include "core/mesh.h"
#include "core/messagebox.h"
#include "core/modaldialog.h"
#include "core/platform.h"
#include "core/progressdialog.h"
#include "core/reconstructionparameters.h"
#include "core/timer.h"

#include <Eigen/LU>

#include <QCoreApplication>
#include <QDir>
#include <QEvent>
#include <QFuture>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QMessageBox>
#include <QProgressDialog>
#include <QScreen>
#include <QSettings>
#include <QSignalBlocker>
#include <QSpacerItem>
#include <QUuid>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <atomic>
#include <exception>

namespace Quendrix {

namespace {

/// Texts of the panel in its own translation context, like its form's.
struct PanelTr
{
    Q_DECLARE_TR_FUNCTIONS(PostProcessing)
};

// Pause between two looks at a running job. It keeps the wait from spinning on a core while the
// busy dialog still repaints often enough.
constexpr int kJobPollMs = 10;
const char* const kFrameStyle = "QWidget#topWidget { border:2px solid white; }";

/// Keeps the busy dialog up until the job ends: the user cannot close it with Escape.
class BusyDialogGuard : public QObject
{
  public:
    using QObject::QObject;

  protected:
    // Returning true swallows the event. A close event is also ignored, because Qt starts it as
    // accepted and would hide the dialog if it stayed so.
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Close) {
            event->ignore();
            return true;
        }
        if (event->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape)
            return true;
        return QObject::eventFilter(watched, event);
    }
};

/// What each render mode sets on the model's render object.
struct RenderStyle
{
    int renderMode;
    int materialMode;
    bool lighting;
};
// Indexed by render mode. onChangeRenderMode() uses the position of the checked button as that
// mode, so the rows, the mode constants and the buttons of the group have to keep one order.
const RenderStyle kRenderStyles[] = {{0, 1, false}, {0, 0, true}, {1, 0, true}, {2, 0, false}};

bool hasVertexColors(const Mesh& mesh)
{
    // A colour list of another length than the vertices counts as no colours. The first test keeps
    // a mesh without vertices, where both lengths are 0, from counting as coloured.
    return !mesh.colors.empty() && mesh.colors.size() == mesh.vertices.size();
}

// The print service's settings: the plug-in identifier is given by the installation (nothing
// built in); the reference is made once per installation and kept.
const char* const kPrintPluginIdKey = "materialise/pluginId";
const char* const kPrintReferenceKey = "materialise/reference";

QString printPluginId()
{
    return userSettings().value(QLatin1String(kPrintPluginIdKey)).toString();
}

QString printReference()
{
    QSettings settings = userSettings();
    QString reference = settings.value(QLatin1String(kPrintReferenceKey)).toString();
    // Only the first call makes and stores a reference; later calls return the stored one.
    // Removing the setting leads to a new reference at the next print.
    if (reference.isEmpty()) {
        reference = QUuid::createUuid().toString(QUuid::WithoutBraces);
        settings.setValue(QLatin1String(kPrintReferenceKey), reference);
    }
    return reference;
}

/// The frameless look of the panel's dialogs.
void frameDialog(QWidget& dialog)
{
    // The name must be the one in the selector of kFrameStyle, or the white border does not
    // appear.
    dialog.setObjectName(QStringLiteral("topWidget"));
    dialog.setStyleSheet(QString::fromLatin1(kFrameStyle));
}

} // namespace

// --- Construction -------------------------------------------------------------------------------

PostProcessing::PostProcessing(QWidget* parent)
    : QWidget(parent), ui(std::make_unique<Ui::PostProcessing>()), m_history(std::make_unique<MeshHistory>())
{
    ui->setupUi(this);
    ui->pushButtonPrint->hide();

    const QScreen* screen = QGuiApplication::primaryScreen();
    // 96 dpi counts as factor 1: at 144 dpi the factor is 1.5, and a button with a minimum width
    // of 40 becomes 60 by 60. Without a screen the sizes stay as designed.
    const double dpiFactor = screen ? screen->logicalDotsPerInchX() / 96.0 : 1.0;
    setMaximumWidth(int(width() * dpiFactor));
    for (QPushButton* button : {ui->pushButtonMeshTextured, ui->pushButtonMeshSurface,
                                ui->pushButtonMeshSurfaceWireframe, ui->pushButtonMeshWireframe}) {
        const int side = int(button->minimumWidth() * dpiFactor);
        button->setMinimumSize(side, side);
        button->setMaximumSize(side, side);
    }

    // Tools start closed; the colour tool's widget is shown and hidden by the panel alone.
    defineTools();
    for (const Tool& tool : m_tools)
        if (tool.widget)
            tool.widget->hide();
    for (QPushButton* button : {ui->pushButtonMeshUndo, ui->pushButtonMeshRedo, ui->pushButtonMeshReset})
        button->setEnabled(false);
    resetState();
}

// Tears the GL side down in dependency order with the context current. The model lets go of its
// program before the programs are deleted, the pairs leave the views before they are freed, and
// the meshes go after the GL objects that point at them. Changing this order would leave a view or
// GL object with a pointer to freed memory.
PostProcessing::~PostProcessing()
{
    InteractiveView* view = m_display ? m_display->meshView() : nullptr;
    GlView* glView = view ? view->glView() : nullptr;
    if (m_display)
        m_display->makeCurrent();
    if (m_meshObject)
        m_meshObject->getObject()->setProgram(nullptr);
    m_cropDecorator.reset();
    m_cleanDecorator.reset();
    m_colorDecorator.reset();
    m_cropProgram.reset();
    m_cleanProgram.reset();
    m_colorProgram.reset();

    // Takes a pair with a gizmo out of both views, which were given plain pointers, and then frees
    // it. An empty pair is skipped, as the crop box exists only while its tool is open.
    auto removeGizmoPair = [&](auto& pair) {
        if (!pair)
            return;
        if (view)
            view->removeInteractiveObject(pair.get());
        if (glView)
            glView->removeObject(pair->getManipulator());
        pair.reset();
    };
    removeGizmoPair(m_cropBox);
    removeGizmoPair(m_meshObject);
    removeGizmoPair(m_socketObject);
    // These two were made without a manipulator, so there is no gizmo to take out of the GL view.
    for (InteractiveObject* pair :
         std::initializer_list<InteractiveObject*>{m_triMeshObject.get(), m_groundPlane.get()})
        if (pair && view)
            view->removeInteractiveObject(pair);
    m_triMeshObject.reset();
    m_chartMesh.reset();
    m_groundPlane.reset();
    m_socketMesh.reset();
    m_cleanPreviewMesh.reset();
    m_history->clear();
}

bool PostProcessing::init(DisplayWidgetTrellovan* displayWidget, DataModel* dataModel)
{
    // A repeated call changes nothing and only tells whether the panel already works with this
    // display and this model. This also keeps the controls from being connected twice.
    if (m_initialized)
        return displayWidget == m_display && dataModel == m_dataModel;
    if (!displayWidget || !dataModel || !displayWidget->meshView())
        return false;
    m_display = displayWidget;
    m_dataModel = dataModel;
    m_parameters = dataModel->parameters();

    m_display->makeCurrent();
    // The three programs stand or fall together. After a failure none is kept and m_initialized
    // stays false, so the slots remain idle and a later call can try again.
    try {
        m_cropProgram = std::make_unique<GlProgram>("CropMeshFragment", "CropMeshVertex", nullptr, nullptr,
                                                    kEmbeddedShaderPath);
        m_cleanProgram = std::make_unique<GlProgram>("CleanMeshFragment", "CleanMeshVertex", nullptr, nullptr,
                                                     kEmbeddedShaderPath);
        m_colorProgram = std::make_unique<GlProgram>("ColorMeshFragment", "ColorMeshVertex", nullptr, nullptr,
                                                     kEmbeddedShaderPath);
    } catch (const std::exception& e) {
        LOG4CXX_ERROR(getLogger(), "Error compiling shaders");
        LOG4CXX_DEBUG(getLogger(), e.what());
        m_cropProgram.reset();
        m_cleanProgram.reset();
        m_colorProgram.reset();
        return false;
    }

    m_meshObject.reset(m_display->addInteractiveMesh());
    m_socketObject.reset(m_display->addInteractiveMesh());
    // Moving the socket changes the size of the export; onManipulatorEvent() follows these events
    // for that reason.
    m_socketObject->getManipulator()->addListener(this);
    InteractiveView* view = m_display->meshView();
    // Needs the model's GL object, so the model has to be added first.
    m_groundPlane = std::make_unique<Interactive<GlMeshGroundPlane, Manipulator>>(
        new GlMeshGroundPlane(m_meshObject->getObject()), nullptr, true);
    view->addInteractiveObject(m_groundPlane.get());
    m_triMeshObject = std::make_unique<Interactive<GlTriMesh, Manipulator>>(new GlTriMesh(), nullptr, true);
    // Shown only by the texture segmentation.
    m_triMeshObject->getObject()->setVisible(false);
    view->addInteractiveObject(m_triMeshObject.get());

    // The controls are connected only now that the GL objects exist, because the slots use them.
    // Data model events are ignored until m_initialized is set below.
    connectControls();
    m_dataModel->addListener(this);
    m_initialized = true;
    return true;
}

void PostProcessing::createAlignControls()
{
    // These controls are built in code instead of the form. It must happen once, through the
    // tool's setUp, since a widget takes only one layout.
    ui->alignMeshWidget->setProperty("expandable", false);
    auto* outer = new QHBoxLayout(ui->alignMeshWidget);
    outer->setSpacing(0);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* inner = new QWidget(ui->alignMeshWidget);
    inner->setProperty("expandable", true);
    outer->addWidget(inner);
    auto* layout = new QHBoxLayout(inner);
    const QMargins margins = layout->contentsMargins();
    layout->setContentsMargins(margins.left(), 9, margins.right(), margins.bottom());
    layout->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    m_alignButton = new QPushButton(PanelTr::tr("Align"), inner);
    m_alignButton->setObjectName(QStringLiteral("pushButtonAlign"));
    m_alignButton->setMinimumSize(75, 40);
    layout->addWidget(m_alignButton);
    layout->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
}

// Fills the table that the rest of the panel loops over, so a new tool is added here and nowhere
// else in the switching code. setUp runs once in connectControls(), open and close run on
// switching, and run is a one-time action on each click of the button. A callback left empty is
// skipped. The close callbacks also run for tools that are not open and must cope with that.
void PostProcessing::defineTools()
{
    Tool socket{ui->toolButtonMeshAddSocket, ui->socketWidget};
    socket.setUp = [this] {
        connect(ui->socketWidget, &SocketWidget::parametersChanged, this,
                &PostProcessing::onSocketParametersChanged);
        connect(ui->socketWidget, &SocketWidget::addSocket, this, &PostProcessing::addSocket);
        connect(ui->socketWidget, &SocketWidget::removeSocket, this, &PostProcessing::removeSocket);
    };
    socket.open = [this] { openSocketTool(); };
    // The socket itself stays; only its gizmo goes.
    socket.close = [this] { socketGizmo()->setVisible(false); };

    Tool decimate{ui->toolButtonMeshDecimate, ui->decimateMeshWidget};
    decimate.setUp = [this] {
        connect(ui->decimateMeshWidget, &DecimateMeshWidget::apply, this, &PostProcessing::decimateMesh);
        connect(ui->decimateMeshWidget, &DecimateMeshWidget::cancel, this,
                &PostProcessing::onMeshProcessingChange);
    };

    Tool clean{ui->toolButtonMeshClean, ui->cleanMeshWidget};
    clean.setUp = [this] {
        connect(ui->cleanMeshWidget, &CleanMeshWidget::apply, this, &PostProcessing::cleanMesh);
        connect(ui->cleanMeshWidget, &CleanMeshWidget::cancel, this, &PostProcessing::onMeshProcessingChange);
        connect(ui->cleanMeshWidget, &CleanMeshWidget::minChanged, this,
                &PostProcessing::onCleanMeshMinChanged);
        connect(ui->cleanMeshWidget, &CleanMeshWidget::maxChanged, this,
                &PostProcessing::onCleanMeshMaxChanged);
    };
    clean.open = [this] { openCleanTool(); };
    clean.close = [this] { closeCleanTool(); };

    Tool crop{ui->toolButtonMeshCrop, ui->cropMeshWidget};
    crop.setUp = [this] {
        connect(ui->cropMeshWidget, &CropMeshWidget::apply, this, &PostProcessing::cropMesh);
        connect(ui->cropMeshWidget, &CropMeshWidget::cancel, this, &PostProcessing::onMeshProcessingChange);
        connect(ui->cropMeshWidget, &CropMeshWidget::modeChanged, this,
                &PostProcessing::onCropMeshTransformationChange);
    };
    crop.open = [this] { openCropTool(); };
    crop.close = [this] { closeCropTool(); };

    Tool align{ui->toolButtonMeshAlign, ui->alignMeshWidget};
    align.setUp = [this] {
        createAlignControls();
        connect(m_alignButton, &QPushButton::clicked, this, &PostProcessing::alignMesh);
    };
    // The gizmo turns only the model's matrix; the vertices stay as they are until alignMesh()
    // bakes the turn into a new mesh.
    align.open = [this] {
        modelGizmo()->mode = FancyMeshManipulator::ModeRotate;
        modelGizmo()->setVisible(true);
    };
    align.close = [this] {
        modelGizmo()->setVisible(false);
        // A turn not applied with "Align" is dropped.
        modelGl()->setMatrix(Eigen::Matrix4d::Identity());
    };
    align.retranslate = [this] {
        if (m_alignButton)
            m_alignButton->setText(QCoreApplication::translate("Quendrix::MainWindow", "Align"));
    };

    Tool color{ui->toolButtonMeshColor, ui->colorMeshWidget};
    color.setUp = [this] {
        connect(ui->colorMeshWidget, &ColorMeshWidget::colorSettingsChanged, this,
                &PostProcessing::onColorSettingsChanged);
        connect(ui->colorMeshWidget, &ColorMeshWidget::applySettings, this,
                &PostProcessing::applyColorSettings);
    };
    color.open = [this] { openColorTool(); };
    color.close = [this] { closeColorTool(); };

    Tool smooth{ui->toolButtonMeshSmooth, ui->smoothMeshWidget};
    smooth.setUp = [this] {
        connect(ui->smoothMeshWidget, &SmoothMeshWidget::apply, this, &PostProcessing::smoothMesh);
        connect(ui->smoothMeshWidget, &SmoothMeshWidget::cancel, this,
                &PostProcessing::onMeshProcessingChange);
    };

    // Has no widget, so closeTools() passes over it, and no open state. switchTool() closes the
    // other tools before it calls run, so the job starts without a preview on the model.
    Tool fillHoles{ui->toolButtonMeshFillHoles};
    fillHoles.run = [this] {
        fillHolesMesh();
        onChangeRenderMode();
    };

    // Closed in this order when another tool opens.
    m_tools = {socket, decimate, clean, crop, align, color, smooth, fillHoles};
}

void PostProcessing::connectControls()
{
    connect(ui->listWidgetMeshes, &QListWidget::itemSelectionChanged, this,
            &PostProcessing::onMeshSelectionChanged);
    // Each tool button leads to the same slot, which finds the tool by its sender. The setUp
    // callbacks connect the signals that belong to one tool's widget.
    for (const Tool& tool : m_tools) {
        connect(tool.button, &QAbstractButton::clicked, this, &PostProcessing::onMeshProcessingChange);
        if (tool.setUp)
            tool.setUp();
    }
    connect(ui->pushButtonMeshUndo, &QPushButton::clicked, this, &PostProcessing::onMeshUndo);
    connect(ui->pushButtonMeshRedo, &QPushButton::clicked, this, &PostProcessing::onMeshRedo);
    connect(ui->pushButtonMeshReset, &QPushButton::clicked, this, &PostProcessing::onMeshReset);
    connect(ui->pushButtonSaveMesh, &QPushButton::clicked, this, &PostProcessing::onSaveMesh);
    connect(ui->pushButtonSketchFabExport, &QPushButton::clicked, this, &PostProcessing::onExportToSketchFab);
    for (QDoubleSpinBox* box :
         {ui->doubleSpinBoxExportWidth, ui->doubleSpinBoxExportHeight, ui->doubleSpinBoxExportDepth})
        connect(box, qOverload<double>(&QDoubleSpinBox::valueChanged), this,
                &PostProcessing::onExportDimChanged);
    connect(ui->pushButtonExportReset, &QPushButton::clicked, this, &PostProcessing::onExportReset);
    connect(ui->pushButtonPrint, &QPushButton::clicked, this, &PostProcessing::onPrintModel);
    connect(ui->buttonGroupRenderMode, qOverload<QAbstractButton*>(&QButtonGroup::buttonClicked), this,
            &PostProcessing::onChangeRenderMode);
}

void PostProcessing::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::LanguageChange) {
        ui->retranslateUi(this);
        // The form's own retranslation does not know controls made in code, such as the "Align"
        // button; their tools renew the texts here.
        for (const Tool& tool : m_tools)
            if (tool.retranslate)
                tool.retranslate();
    }
    QWidget::changeEvent(event);
}

// --- Helpers ------------------------------------------------------------------------------------

Mesh* PostProcessing::currentMesh() const
{
    return m_dataModel ? m_dataModel->currentMesh() : nullptr;
}

// This and the three accessors below give null until init() has made the objects. The tool
// callbacks use them without a test, which holds because switchTool() and closeTools() return
// early before that.
GlMesh* PostProcessing::modelGl() const
{
    return m_meshObject ? m_meshObject->getObject() : nullptr;
}

GlMesh* PostProcessing::socketGl() const
{
    return m_socketObject ? m_socketObject->getObject() : nullptr;
}

FancyMeshManipulator* PostProcessing::modelGizmo() const
{
    return m_meshObject ? m_meshObject->getManipulator() : nullptr;
}

FancyMeshManipulator* PostProcessing::socketGizmo() const
{
    return m_socketObject ? m_socketObject->getManipulator() : nullptr;
}

void PostProcessing::makeContextCurrent()
{
    if (m_display)
        m_display->makeCurrent();
}

void PostProcessing::repaintDisplay()
{
    if (m_display)
        m_display->update();
}

void PostProcessing::showOnModel(Mesh* mesh)
{
    // The GL mesh keeps its last geometry for a mesh it cannot upload: an emptied mesh is shown
    // as none, so that nothing of the mesh before stays on screen.
    makeContextCurrent();
    // A mesh that has vertices but no faces is also shown as none. The GL object is given a plain
    // pointer, so the mesh must be taken off the model before it is deleted.
    modelGl()->setMesh(mesh && !mesh->faces.empty() ? mesh : nullptr);
}

// --- Data model and manipulator events -----------------------------------------------------------

void PostProcessing::onDataModelEvent(DataModelEvent event)
{
    if (!m_initialized)
        return;
    const std::vector<Mesh*> meshes = m_dataModel->meshes();
    Mesh* current = currentMesh();
    // When the current mesh is not in the list, or is null, this is the number of meshes, one past
    // the last row.
    const int currentRow = int(std::find(meshes.begin(), meshes.end(), current) - meshes.begin());
    if (event.kind == DataModelEvent::MeshAdded) {
        // Clearing and refilling the list changes its selection. Unblocked, that would call
        // onMeshSelectionChanged() and select another mesh in the model in the middle of its own
        // event.
        const QSignalBlocker blocker(ui->listWidgetMeshes);
        ui->listWidgetMeshes->clear();
        for (size_t i = 0; i < meshes.size(); ++i)
            ui->listWidgetMeshes->addItem(PanelTr::tr("Mesh %1").arg(i + 1));
        if (current)
            ui->listWidgetMeshes->setCurrentRow(currentRow);
    } else if (event.kind == DataModelEvent::CurrentMeshChanged) {
        if (!current) {
            // The model no longer refers to a mesh that may be gone.
            showOnModel(nullptr);
            repaintDisplay();
            return;
        }
        {
            const QSignalBlocker blocker(ui->listWidgetMeshes);
            ui->listWidgetMeshes->setCurrentRow(currentRow);
        }
        // The mesh comes first: setting it changes lighting and colours on the GL object, and the
        // render mode applied afterwards puts the chosen look back. The export size is read anew
        // as well, which drops a size typed for the mesh before.
        showOnModel(current);
        onExportReset();
        onChangeRenderMode();
        repaintDisplay();
    }
}

void PostProcessing::onMeshSelectionChanged()
{
    if (m_dataModel)
        m_dataModel->selectMeshIndex(ui->listWidgetMeshes->currentRow());
}

void PostProcessing::onManipulatorEvent(Manipulator* source, void*)
{
    // Only the socket's gizmo matters here. Its new position enters the extent in
    // exportExtentMm(), so the size boxes are refilled, and a typed size is given up.
    if (m_socketObject && source == socketGizmo())
        onExportReset();
}

// --- Render modes -------------------------------------------------------------------------------

void PostProcessing::onChangeRenderMode()
{
    // With no button checked the index is -1, and the mode stays as it is.
    const int mode = ui->buttonGroupRenderMode->buttons().indexOf(ui->buttonGroupRenderMode->checkedButton());
    if (mode >= 0)
        setRenderMode(mode);
}

// Gives the socket the drawing style of a mode without its lighting. setRenderMode() calls it when
// the mode changes, and buildSocket() calls it for a new mesh with the mode set last.
void PostProcessing::styleSocket(int mode)
{
    GlMesh* socket = socketGl();
    if (!socket || mode < RenderColor || mode > RenderWireframe)
        return;
    const RenderStyle& style = kRenderStyles[mode];
    socket->setRenderMode(style.renderMode);
    socket->setMaterialModeFront(style.materialMode);
    // Unshaded: the stand is a plain colour whatever side faces the light.
    socket->setLightingEnabled(false);
}

void PostProcessing::setRenderMode(int mode)
{
    GlMesh* model = modelGl();
    // Material mode 3 marks a preview program on the model, as set by attachPreview(). A mode
    // chosen meanwhile is not applied or stored in m_renderMode, but its button stays checked, and
    // detachPreview() applies it when the preview ends.
    if (!model || !currentMesh() || model->getMaterialModeFront() == 3 || mode < RenderColor ||
        mode > RenderWireframe)
        return;
    const RenderStyle& style = kRenderStyles[mode];
    makeContextCurrent();
    model->setRenderMode(style.renderMode);
    model->setMaterialModeFront(style.materialMode);
    model->setLightingEnabled(style.lighting);
    model->setMaterialFront(Eigen::Vector3f(1, 1, 0), Eigen::Vector3f(1, 1, 0),
                            Eigen::Vector3f(0.2f, 0.2f, 0), 50.0f);
    model->setMaterialBack(Eigen::Vector3f(0, 0, 1), Eigen::Vector3f(0, 0, 1), Eigen::Vector3f(0, 0, 0.2f),
                           50.0f);
    model->setMaterialModeBack(0);
    styleSocket(mode);
    // The texture charts do not follow the mode: they are drawn the same way, lit, in all four.
    GlTriMesh* charts = m_triMeshObject->getObject();
    charts->setRenderMode(0);
    charts->setMaterialModeFront(0);
    charts->setLightingEnabled(true);
    m_renderMode = mode;
    repaintDisplay();
}

// --- Jobs and history ---------------------------------------------------------------------------

Mesh* PostProcessing::runJob(const QString& label, const std::function<Mesh*()>& job, bool makeContext)
{
    // Only one job runs at a time. The wait below processes events, so a slot could ask for a
    // second one; it gets null, the same answer as for a job that failed.
    if (m_jobRunning || !job)
        return nullptr;
    m_jobRunning = true;
    if (makeContext)
        makeContextCurrent();

    // On the heap: it is the display's child, and the display may go during the wait.
    QPointer<QProgressDialog> dialog = new QProgressDialog(
        m_display ? static_cast<QWidget*>(m_display.data()) : this, Qt::FramelessWindowHint);
    BusyDialogGuard guard;
    dialog->installEventFilter(&guard);
    dialog->setLabelText(label);
    dialog->setWindowTitle(PanelTr::tr("Mesh"));
    // An empty range makes the bar a busy indicator, as the job reports no progress. There is no
    // cancel button because nothing here can stop a job once it runs.
    dialog->setRange(0, 0);
    dialog->setCancelButton(nullptr);
    dialog->setSizeGripEnabled(false);
    dialog->setObjectName(QStringLiteral("topWidget"));
    dialog->setStyleSheet(QString::fromLatin1(kFrameStyle));
    dialog->setModal(true);
    dialog->show();

    // Runs on a worker thread, so the job must not touch widgets or GL objects. Exceptions end in
    // the lambda and become null; otherwise they would come out of future.result() on the GUI
    // thread.
    QFuture<Mesh*> future = QtConcurrent::run([job]() -> Mesh* {
        try {
            return job();
        } catch (const std::exception& e) {
            LOG4CXX_ERROR(getLogger(), "Mesh processing failed: " << e.what());
        } catch (...) {
            LOG4CXX_ERROR(getLogger(), "Mesh processing failed");
        }
        return nullptr;
    });
    // Events are processed between the looks so that the window repaints. This also lets other
    // slots run in the middle of the caller, which is why they test m_jobRunning and why
    // processMesh() compares the current mesh afterwards.
    const std::function<void()> wait = [&future] {
        while (!future.isFinished()) {
            sleepMs(kJobPollMs);
            QCoreApplication::processEvents(QEventLoop::AllEvents);
        }
    };
    // The host may wrap the wait but has to carry it out before it returns; if it did not,
    // future.result() would block without processing events.
    if (m_host)
        m_host->waitForPanelJob(wait);
    wait();

    // Null when the display was destroyed during the wait and took the dialog with it. The filter
    // comes off before hiding because the guard would keep swallowing events.
    if (dialog) {
        dialog->removeEventFilter(&guard);
        dialog->hide();
        delete dialog;
    }
    // Cleared only after the dialog is gone, so no action can start while the busy dialog is still
    // there.
    m_jobRunning = false;
    return future.result();
}

// Runs a job that builds a new mesh from the current one, and commits it. The answer is true only
// when the result became the current mesh, so callers do their follow-up work on true alone. The
// job has to leave its input unchanged, since that very mesh becomes the undo state.
bool PostProcessing::processMesh(const std::function<Mesh*()>& job)
{
    Mesh* input = currentMesh();
    if (!input)
        return false;
    // The box is computed on the worker as part of the job, which spares the GUI thread a pass
    // over the vertices.
    Mesh* result = runJob(PanelTr::tr("Processing mesh ..."), [job]() -> Mesh* {
        Mesh* mesh = job();
        if (mesh)
            mesh->updateBoundingBox();
        return mesh;
    });
    // A job that returns its input made no change. That mesh belongs to the data model, so it is
    // neither committed nor deleted.
    if (!result || result == input)
        return false;
    if (currentMesh() != input) {
        // Something replaced the mesh while the job ran: its result no longer applies.
        LOG4CXX_WARN(getLogger(), "The mesh changed during processing; the result was dropped");
        delete result;
        return false;
    }
    return commit(result);
}

// Takes ownership of result in every case: it ends up in the data model or is deleted. The same
// guard covers a null result and a panel without a current mesh.
bool PostProcessing::commit(Mesh* result)
{
    std::unique_ptr<Mesh> owned(result);
    if (!owned || !currentMesh())
        return false;
    // The GL model must stop pointing at the old mesh before that mesh leaves the data model for
    // the history.
    showOnModel(nullptr);
    // The old mesh itself becomes the undo state: no copy is made.
    Mesh* next = owned.release();
    std::unique_ptr<Mesh> previous(m_dataModel->exchangeCurrentMesh(next));
    // Getting no mesh back means that the exchange did not take place. The new mesh is then still
    // owned here, and the unchanged current mesh goes back on display.
    if (!previous) {
        delete next;
        showOnModel(currentMesh());
        return false;
    }
    m_history->commit(std::move(previous));
    updateHistoryButtons();
    return true;
}

// Exchanges the current mesh for a state and keeps the replaced one on the opposite side. With
// undo states B, A and current mesh C, an undo makes B current and leaves A to undo and C to redo.
// The state must not be null; the callers test canUndo() or canRedo() first.
void PostProcessing::restoreState(std::unique_ptr<Mesh> state, bool toRedo)
{
    makeContextCurrent();
    showOnModel(nullptr);
    state->updateBoundingBox();
    // The pointer is lent for the exchange and ownership is given up only once a mesh has come
    // back. If none does, state still owns its mesh and can return to its list.
    std::unique_ptr<Mesh> replaced(m_dataModel->exchangeCurrentMesh(state.get()));
    if (replaced) {
        state.release();
        state = std::move(replaced);
    } else {
        // No current mesh to give way: the state goes back where it came from.
        toRedo = !toRedo;
        showOnModel(currentMesh());
    }
    // Pushed directly, not through commit() of the history, because that would clear the redo
    // states on each undo or redo.
    if (toRedo)
        m_history->pushRedo(std::move(state));
    else
        m_history->pushUndo(std::move(state));
    updateHistoryButtons();
}

void PostProcessing::updateHistoryButtons()
{
    // Undo and reset share a condition, since both need at least one earlier state.
    ui->pushButtonMeshUndo->setEnabled(m_history->canUndo());
    ui->pushButtonMeshReset->setEnabled(m_history->canUndo());
    ui->pushButtonMeshRedo->setEnabled(m_history->canRedo());
}

void PostProcessing::onMeshUndo()
{
    // A running job reads the current mesh on another thread, so the mesh must not be exchanged
    // until it ends.
    if (!m_initialized || m_jobRunning || !m_history->canUndo())
        return;
    // Tools are closed first, because their previews and measured areas belong to the mesh that is
    // about to be replaced.
    closeTools(nullptr);
    restoreState(m_history->takeUndo(), true);
}

void PostProcessing::onMeshRedo()
{
    if (!m_initialized || m_jobRunning || !m_history->canRedo())
        return;
    closeTools(nullptr);
    restoreState(m_history->takeRedo(), false);
}

// Goes back to the state before the first operation. With undo states C, B, A and current mesh D,
// A becomes current, and B, C and D are deleted along with the redo states.
void PostProcessing::onMeshReset()
{
    if (!m_initialized || m_jobRunning || !m_history->canUndo())
        return;
    closeTools(nullptr);
    // The socket was sized and placed for the mesh being left, so it goes as well.
    removeSocket();
    std::unique_ptr<Mesh> oldest = m_history->takeOldest();
    makeContextCurrent();
    showOnModel(nullptr);
    // The box is renewed while the mesh is still owned here, before the exchange makes it the
    // current one.
    oldest->updateBoundingBox();
    Mesh* next = oldest.release();
    // A reset is not undoable: the mesh it replaces goes with the other states.
    std::unique_ptr<Mesh> replaced(m_dataModel->exchangeCurrentMesh(next));
    if (!replaced) {
        delete next;
        showOnModel(currentMesh());
    }
    m_history->clear();
    updateHistoryButtons();
}

// Puts tools, history, socket and render mode back to their starting values; the data model's
// current mesh is left alone. Before init() it returns at once, which the constructor's call
// relies on, as there are no GL objects yet.
void PostProcessing::resetState()
{
    if (!m_initialized)
        return;
    removeSocket();
    closeTools(nullptr);
    for (QPushButton* button : {ui->pushButtonMeshUndo, ui->pushButtonMeshRedo, ui->pushButtonMeshReset})
        button->setEnabled(false);
    ui->socketWidget->resetParameters();
    ui->checkBoxExportHollow->setChecked(false);
    // The textured mode is offered only for a scan volume with colour. Without parameters it
    // counts as colourless, and the surface mode is chosen.
    const bool colorVolume = m_parameters && m_parameters->colorVolume;
    ui->pushButtonMeshTextured->setEnabled(colorVolume);
    if (colorVolume) {
        // Checking a button in code does not send buttonClicked, so the mode has to be set
        // explicitly after it.
        ui->pushButtonMeshTextured->setChecked(true);
        setRenderMode(RenderColor);
    } else {
        ui->pushButtonMeshSurface->setChecked(true);
        setRenderMode(RenderSurface);
    }
    m_history->clear();
}

// --- Tool switching -----------------------------------------------------------------------------

void PostProcessing::onMeshProcessingChange()
{
    // The sender is a tool button or a tool's widget whose cancel signal arrived. The cast gives
    // null for a widget, and switchTool() then closes all tools and opens none.
    switchTool(qobject_cast<QAbstractButton*>(sender()));
}

void PostProcessing::closeToolButton(QAbstractButton* button, QWidget* widget)
{
    // Blocked so that unchecking the button from code is not reported as a change made by the
    // user.
    const QSignalBlocker blocker(button);
    button->setChecked(false);
    widget->hide();
}

// Puts a tool's shader program on the model. Material mode 3 has a second role: setRenderMode()
// reads it as the sign of a running preview and leaves the model alone.
void PostProcessing::attachPreview(GlProgram* program)
{
    GlMesh* model = modelGl();
    model->setProgram(program);
    model->setRenderMode(0);
    model->setMaterialModeFront(3);
}

void PostProcessing::detachPreview()
{
    GlMesh* model = modelGl();
    model->setProgram(nullptr);
    // Mode 3 has to go before the call below, since setRenderMode() would otherwise return without
    // restoring the look that the user chose.
    model->setMaterialModeFront(1);
    onChangeRenderMode();
}

void PostProcessing::closeCleanTool()
{
    // The model goes back to the current mesh before the preview mesh it was showing is freed.
    if (m_cleanPreviewMesh) {
        showOnModel(currentMesh());
        m_cleanPreviewMesh.reset();
    }
    // Runs even when the clean tool was not open, so this close also ends the colour tool's
    // preview. Only after it is the decorator removed, when the program no longer draws the model.
    detachPreview();
    if (m_cleanDecorator) {
        m_cleanProgram->removeDecorator(m_cleanDecorator.get());
        m_cleanDecorator.reset();
    }
}

void PostProcessing::closeCropTool()
{
    // The box exists exactly while the tool is open, so it serves as the open flag.
    if (!m_cropBox)
        return;
    detachPreview();
    // The decorator was given a pointer to the box, so it is removed and freed before the box is.
    m_cropProgram->removeDecorator(m_cropDecorator.get());
    m_cropDecorator.reset();
    if (m_display) {
        // Both views hold plain pointers, one to the pair and one to its gizmo, and have to drop
        // them before the reset below frees the pair.
        m_display->meshView()->removeInteractiveObject(m_cropBox.get());
        m_display->meshGlView()->removeObject(m_cropBox->getManipulator());
    }
    m_cropBox.reset();
}

void PostProcessing::closeColorTool()
{
    if (!m_colorDecorator)
        return;
    // The preview itself goes with the clean tool's closing, which detaches in every case.
    m_colorProgram->removeDecorator(m_colorDecorator.get());
    m_colorDecorator.reset();
}

// Closes the tools that have a widget, except the one of the button keep; null closes them all.
// Each close callback is called whether or not its tool was open. One effect reaches beyond
// previews: closing the align tool drops a turn that was not applied.
void PostProcessing::closeTools(QAbstractButton* keep)
{
    if (!m_initialized)
        return;
    makeContextCurrent();
    for (const Tool& tool : m_tools) {
        if (!tool.widget || tool.button == keep)
            continue;
        closeToolButton(tool.button, tool.widget);
        if (tool.close)
            tool.close();
    }
}

// Handles a click on a tool button, and a cancel as a null sender. Clicking a checked tool's
// button unchecks it, so open is null, all tools close and none opens. Clicking another tool's
// button closes the rest and then opens that one.
void PostProcessing::switchTool(QAbstractButton* sender)
{
    if (!m_initialized || m_jobRunning)
        return;
    // A direct call, a cancel(), an action's button or the click that unchecked the open tool's
    // button opens nothing.
    QAbstractButton* open = sender && sender->isCheckable() && sender->isChecked() ? sender : nullptr;
    // Closing has to come before opening, because closing the clean tool detaches whatever preview
    // the model has, including one that was just attached.
    closeTools(open);
    for (const Tool& tool : m_tools) {
        if (tool.button != sender)
            continue;
        // open needs a button that is now checked, while run follows each click, as its button
        // need not stay down.
        if (open && tool.open)
            tool.open();
        if (tool.run)
            tool.run();
    }
    repaintDisplay();
}

void PostProcessing::openColorTool()
{
    ui->toolButtonMeshColor->setChecked(true);
    ui->colorMeshWidget->show();
    // Reads the sliders before the preview starts, so that its first picture already has their
    // values.
    onColorSettingsChanged();
    if (m_colorDecorator)
        return;
    // Holds pointers to the three members, so a moved slider changes the preview by changing the
    // member, with no new decorator.
    m_colorDecorator = std::make_unique<ColorDecorator>(&m_brightness, &m_contrast, &m_gamma);
    m_colorProgram->addDecorator(m_colorDecorator.get());
    attachPreview(m_colorProgram.get());
}

void PostProcessing::openSocketTool()
{
    SocketWidget* widget = ui->socketWidget;
    const Mesh* shown = modelGl()->getMesh();
    // Without a model there is nothing to derive the defaults from: they wait for one.
    if (!widget->parametersInitialized && shown) {
        const Eigen::Vector2d size = socketDefaultSize(shown->bboxExtent);
        widget->ui->doubleSpinBoxDiameter->setValue(size.x());
        widget->parametersInitialized = true;
        widget->ui->doubleSpinBoxHeight->setValue(size.y());
        widget->parametersInitialized = true;
        addSocket();
        onChangeRenderMode();
    }
    socketGizmo()->setVisible(true);
}

// Starts the preview with the full range of component areas selected.
void PostProcessing::openCleanTool()
{
    initCleanTool();
    onCleanMeshMinChanged(0);
    // Without measured components the index is -1, which showCleanThreshold() ignores.
    onCleanMeshMaxChanged(int(m_componentAreas.size()) - 1);
    if (!m_cleanDecorator) {
        m_cleanDecorator = std::make_unique<CleanDecorator>(&m_minConnected, &m_maxConnected);
        m_cleanProgram->addDecorator(m_cleanDecorator.get());
    }
    attachPreview(m_cleanProgram.get());
}

void PostProcessing::openCropTool()
{
    // A second box would replace the first while the views still hold pointers to it.
    if (m_cropBox || !m_display)
        return;
    Mesh* shown = modelGl()->getMesh();
    if (!shown)
        return;
    // The box has to be up to date, as the crop frame starts with exactly the mesh's extent and
    // centre.
    shown->updateBoundingBox();
    auto* box = new GlBoundingBox(shown->bboxExtent, shown->center());
    box->setColor(Eigen::Vector3d(1, 1, 1));
    auto* gizmo = new FancyMeshManipulator(box);
    gizmo->mode = FancyMeshManipulator::ModeTranslate;
    m_cropBox = std::make_unique<Interactive<GlBoundingBox, FancyMeshManipulator>>(box, gizmo, true);
    // Reads the box that the gizmo moves, so the preview follows the frame without being told of
    // each change.
    m_cropDecorator = std::make_unique<CropDecorator>(box);
    m_cropProgram->addDecorator(m_cropDecorator.get());
    attachPreview(m_cropProgram.get());
    m_display->meshView()->addInteractiveObject(m_cropBox.get());
    m_display->meshGlView()->addObject(gizmo);
    ui->cropMeshWidget->ui->translateButton->setChecked(true);
}

// --- Clean --------------------------------------------------------------------------------------

void PostProcessing::initCleanTool()
{
    // Measures the connected components and puts a preview mesh on the model. Leaving early,
    // without a mesh or when the job gives none, keeps the former areas and slider ranges.
    Mesh* current = currentMesh();
    if (!current)
        return;
    std::vector<float> areas;
    // areas is captured by reference. That works because runJob() does not return before the job
    // has ended, and the list is not read here until then.
    Mesh* preview = runJob(PanelTr::tr("Initializing ..."), [current, &areas]() -> Mesh* {
        // The measurement works on the half-edge form, and the preview is converted back from that
        // same form after it.
        std::unique_ptr<TriMesh> triMesh(meshToTriMesh(current));
        if (!triMesh)
            return nullptr;
        computeComponentSizes(triMesh.get(), areas);
        return triMeshToMesh(triMesh.get());
    });
    if (!preview)
        return;
    m_cleanPreviewMesh.reset(preview);
    // The measurement lists 0 for labels that were merged away: no component has that area.
    areas.erase(std::remove_if(areas.begin(), areas.end(), [](float a) { return !(a > 0.0f); }), areas.end());
    m_componentAreas = areas;
    showOnModel(m_cleanPreviewMesh.get());
    // The last entry is taken as the largest area, so the list has to come in ascending order.
    if (!m_componentAreas.empty())
        m_largestArea = m_componentAreas.back();
    // Kept at 0 for an empty list, so that the sliders still get a valid range.
    const int last = std::max(int(m_componentAreas.size()) - 1, 0);
    CleanMeshWidget* widget = ui->cleanMeshWidget;
    // The ranges are set before the values, because a slider limits a value to the range it has at
    // that moment.
    widget->ui->sliderMin->setMaximum(last);
    widget->ui->sliderMax->setMaximum(last);
    widget->ui->sliderMin->setValue(0);
    widget->ui->sliderMax->setValue(last);
}

void PostProcessing::onCleanMeshMinChanged(int index)
{
    showCleanThreshold(index, true);
}

void PostProcessing::onCleanMeshMaxChanged(int index)
{
    showCleanThreshold(index, false);
}

void PostProcessing::showCleanThreshold(int index, bool minimum)
{
    // Rejects an index outside the list, which also covers the empty list, so there is no division
    // when no largest area was measured.
    if (index < 0 || index >= int(m_componentAreas.size()))
        return;
    // Turns a slider position into an area for the label and a share of the largest area for the
    // shader. With areas 2, 5 and 20, index 1 shows 5 and passes on 5 / 20 = 0.25; the last index
    // gives 1.
    const float area = m_componentAreas[size_t(index)];
    if (minimum)
        ui->cleanMeshWidget->setMinAreaLabel(area);
    else
        ui->cleanMeshWidget->setMaxAreaLabel(area);
    (minimum ? m_minConnected : m_maxConnected) = area / m_largestArea;
    repaintDisplay();
}

// Cleans the mesh with the areas at the two slider positions as limits, then measures the result
// again, because the old areas no longer describe its components.
void PostProcessing::cleanMesh()
{
    const int n = int(m_componentAreas.size());
    const int minIndex = ui->cleanMeshWidget->ui->sliderMin->value();
    const int maxIndex = ui->cleanMeshWidget->ui->sliderMax->value();
    if (minIndex < 0 || minIndex >= n || maxIndex < 0 || maxIndex >= n)
        return;
    // The job gets the areas themselves, not the slider positions, so nothing on the worker
    // depends on the widgets or on the member list.
    const float minArea = m_componentAreas[size_t(minIndex)];
    const float maxArea = m_componentAreas[size_t(maxIndex)];
    Mesh* current = currentMesh();
    if (!processMesh([current, minArea, maxArea] { return cleanMeshTask(current, minArea, maxArea); }))
        return;
    initCleanTool();
    // Set explicitly, since a slider that already stood at its new value sends no signal, and the
    // thresholds would stay relative to the old largest area.
    showCleanThreshold(0, true);
    showCleanThreshold(int(m_componentAreas.size()) - 1, false);
    onChangeRenderMode();
}

// --- Smooth, decimate, align, crop ----------------------------------------------------------------

void PostProcessing::smoothMesh()
{
    // May be null: processMesh() returns before running the job when there is no current mesh. The
    // other slots that leave out the test rely on the same check.
    Mesh* current = currentMesh();
    const int iterations = ui->smoothMeshWidget->ui->spinBoxIterations->value();
    processMesh([current, iterations]() -> Mesh* {
        // The task builds a new mesh, and the colours are then carried over from the old one,
        // which stays unchanged as the later undo state.
        Mesh* result = smoothMeshTask(current, iterations);
        if (result)
            transferColors(current, result);
        return result;
    });
}

void PostProcessing::decimateMesh()
{
    Mesh* current = currentMesh();
    // The panel has one length; the remesher takes a lower and an upper edge length derived from
    // it. All three settings are read here because the worker must not touch the widgets.
    const DecimationEdges edges = decimationEdges(ui->decimateMeshWidget->ui->spinBoxMaxEdgeLength->value());
    const bool preserveColors = ui->decimateMeshWidget->ui->checkBoxPreserveColors->isChecked();
    processMesh([current, edges, preserveColors]() -> Mesh* {
        Mesh* result = decimateMeshTask(current, edges.minEdge, edges.maxEdge, preserveColors);
        if (result)
            transferColors(current, result);
        return result;
    });
}

// Bakes the turn made with the gizmo into the vertices of a new mesh. With v' = turn * v, the new
// matrix gives matrix * turn.inverse() * v' = matrix * v, the same place as before. If the job
// fails, the turn stays on the display and can be applied again.
void PostProcessing::alignMesh()
{
    const Mesh* current = currentMesh();
    if (!current || !m_meshObject)
        return;
    const Eigen::Matrix4d turn = modelGl()->getMatrix();
    if (!processMesh([current, turn]() -> Mesh* {
            // A copy is turned, since the current mesh has to go to the history with its old
            // vertices and its old matrix.
            auto copy = std::make_unique<Mesh>(*current);
            // The stored matrix keeps mapping the turned vertices to where the scan was.
            copy->matrix = copy->matrix * turn.inverse();
            return transformMesh(copy.release(), turn);
        }))
        return;
    // The vertices are turned now: the display shows them without a further turn.
    modelGl()->setMatrix(Eigen::Matrix4d::Identity());
    repaintDisplay();
}

void PostProcessing::onCropMeshTransformationChange(int mode)
{
    if (!m_cropBox)
        return;
    // A value outside the range from translate to scale switches the gizmo to no mode at all, so
    // an unexpected button id cannot select something else.
    m_cropBox->getManipulator()->mode =
        mode >= FancyMeshManipulator::ModeTranslate && mode <= FancyMeshManipulator::ModeScale
            ? mode
            : FancyMeshManipulator::ModeNone;
    repaintDisplay();
}

void PostProcessing::cropMesh()
{
    const Mesh* current = currentMesh();
    if (!m_cropBox || !current)
        return;
    const GlBoundingBox* box = m_cropBox->getObject();
    // Centre, extent and matrix together describe the frame as moved, turned and scaled by the
    // gizmo. They are copied before the job starts, because the box is a GL object of the GUI
    // thread.
    const Eigen::Vector3d center = box->getCenter();
    const Eigen::Vector3d extent = box->getExtent();
    const Eigen::Matrix4d matrix = box->getMatrix();
    processMesh([current, center, extent, matrix]() -> Mesh* {
        // The crop works on a copy that is handed over to the task, so the uncropped mesh is
        // intact for the history.
        auto copy = std::make_unique<Mesh>(*current);
        return cropMeshTask(copy.release(), center, extent, matrix);
    });
}

// --- Colour -------------------------------------------------------------------------------------

void PostProcessing::onColorSettingsChanged()
{
    // The sliders count in hundredths: 100 becomes 1.0 and 50 becomes 0.5.
    m_brightness = float(ui->colorMeshWidget->ui->brightnessSlider->value()) / 100.0f;
    m_contrast = float(ui->colorMeshWidget->ui->contrastSlider->value()) / 100.0f;
    m_gamma = float(ui->colorMeshWidget->ui->gammaSlider->value()) / 100.0f;
    // The preview reads the values when it draws; the display paints only on request.
    repaintDisplay();
}

void PostProcessing::applyColorSettings()
{
    const Mesh* current = currentMesh();
    if (!current || !m_initialized)
        return;
    // Reads the sliders once more, so the baked values are the ones on screen at this moment. The
    // job then gets copies, as the members may change while it runs.
    onColorSettingsChanged();
    const double brightness = m_brightness, contrast = m_contrast, gamma = m_gamma;
    if (!processMesh([current, brightness, contrast, gamma]() -> Mesh* {
            auto copy = std::make_unique<Mesh>(*current);
            bakeColorAdjustment(*copy, brightness, contrast, gamma);
            return copy.release();
        }))
        return;
    // These positions stand for no change: brightness 0, contrast 1 and gamma 1. Left where they
    // were, the sliders would make the preview adjust the baked colours a second time.
    ui->colorMeshWidget->ui->brightnessSlider->setValue(0);
    ui->colorMeshWidget->ui->contrastSlider->setValue(100);
    ui->colorMeshWidget->ui->gammaSlider->setValue(100);
    // The preview goes on, now from the baked colours.
    if (m_colorDecorator) {
        makeContextCurrent();
        // The new mesh may have brought another material mode to the model. Mode 3 is what the
        // preview draws with and what keeps setRenderMode() from ending it.
        modelGl()->setMaterialMode(3);
        repaintDisplay();
    }
}

// --- Socket -------------------------------------------------------------------------------------

bool PostProcessing::buildSocket()
{
    // Builds the socket mesh from the model on display and the tool's settings; false when there
    // is nothing to build it for. Visibility, gizmo and export size are left to the callers.
    GlMesh* socket = socketGl();
    const Mesh* shown = modelGl() ? modelGl()->getMesh() : nullptr;
    if (!socket || !shown)
        return false;
    makeContextCurrent();
    // The GL object has to let go of the old socket mesh before the next line frees it.
    socket->setMesh(nullptr);
    m_socketMesh.reset();
    const Mesh* current = currentMesh();
    const bool colored = current && hasVertexColors(*current);
    // The model's centre and its extent in y place the socket, and the two boxes give its size. A
    // colour is passed only for a coloured mesh, so that the stand and the model match when they
    // are joined.
    m_socketMesh.reset(createSocketMesh(
        shown->center(), shown->bboxExtent.y(), ui->socketWidget->ui->doubleSpinBoxDiameter->value(),
        ui->socketWidget->ui->doubleSpinBoxHeight->value(), colored ? &ui->socketWidget->color : nullptr));
    socket->setMesh(m_socketMesh.get());
    // Setting the mesh turns lighting on for its normals and takes its colours; the stand is
    // drawn as the render mode has it from its first picture on.
    styleSocket(m_renderMode);
    return true;
}

void PostProcessing::addSocket()
{
    if (!buildSocket())
        return;
    socketGl()->setVisible(true);
    socketGizmo()->setVisible(true);
    onExportReset();
    repaintDisplay();
}

void PostProcessing::onSocketParametersChanged()
{
    // A changed size rebuilds the socket but does not alter its visibility, unlike addSocket(),
    // which shows both the socket and its gizmo.
    if (!buildSocket())
        return;
    onExportReset();
    repaintDisplay();
}

void PostProcessing::removeSocket()
{
    // Nothing to do before init(). Without a socket the steps below are harmless repeats, so the
    // callers that reset the panel need not ask whether there is one.
    if (!m_socketObject)
        return;
    makeContextCurrent();
    GlMesh* socket = socketGl();
    socket->setMesh(nullptr);
    m_socketMesh.reset();
    socket->setVisible(false);
    socketGizmo()->setVisible(false);
    // Where the user moved it is forgotten.
    socket->setMatrix(Eigen::Matrix4d::Identity());
    // Without the socket the exported model is smaller, so the size boxes are filled again.
    onExportReset();
    repaintDisplay();
}

// --- Export size --------------------------------------------------------------------------------

Eigen::Vector3d PostProcessing::exportExtentMm() const
{
    // A current mesh is required, as it is dereferenced below; both callers test for it. The
    // socket counts only while its mesh exists.
    const bool socket = m_socketMesh && m_socketObject;
    // The first three rows of the last column hold the shift. A turn or scaling in the socket's
    // matrix does not enter this extent.
    const Eigen::Vector3d translation =
        socket ? Eigen::Vector3d(socketGl()->getMatrix().block<3, 1>(0, 3)) : Eigen::Vector3d::Zero();
    return exportExtent(*currentMesh(), socket ? m_socketMesh.get() : nullptr, translation);
}

// Fills the size boxes with the natural size of mesh and socket and forgets a typed size. It runs
// after each change of either one, so a size typed before such a change does not survive it.
void PostProcessing::onExportReset()
{
    Mesh* current = currentMesh();
    if (!current)
        return;
    // The extent is computed from the stored boxes, so they are renewed before it is asked for.
    current->updateBoundingBox();
    if (m_socketMesh)
        m_socketMesh->updateBoundingBox();
    const Eigen::Vector3d extent = exportExtentMm();
    QDoubleSpinBox* boxes[] = {ui->doubleSpinBoxExportWidth, ui->doubleSpinBoxExportHeight,
                               ui->doubleSpinBoxExportDepth};
    for (int axis = 0; axis < 3; ++axis) {
        // Blocked because setValue() would call onExportDimChanged(), which would mark the size as
        // typed by the user. The boxes show centimetres: an extent of 125 mm appears as 12.5.
        const QSignalBlocker blocker(boxes[axis]);
        boxes[axis]->setValue(extent[axis] / 10.0);
    }
    m_exportSizeEdited = false;
}

void PostProcessing::onExportDimChanged()
{
    QDoubleSpinBox* boxes[] = {ui->doubleSpinBoxExportWidth, ui->doubleSpinBoxExportHeight,
                               ui->doubleSpinBoxExportDepth};
    // The sender tells which of the three sizes was typed. A call from anywhere else finds no box,
    // gives 3 and is ignored.
    const int axis = int(std::find(std::begin(boxes), std::end(boxes), sender()) - std::begin(boxes));
    if (axis > 2 || !currentMesh())
        return;
    const Eigen::Vector3d size(boxes[0]->value(), boxes[1]->value(), boxes[2]->value());
    // Starts from the natural extent each time, not from the sizes shown before, so rounding in
    // the boxes does not add up over several entries.
    const Eigen::Vector3d fitted = proportionalExportSize(exportExtentMm(), size, axis, size[axis]);
    for (int other = 0; other < 3; ++other) {
        if (other == axis)
            continue;
        // Without the block each corrected box would call this slot again and start a correction
        // of its own.
        const QSignalBlocker blocker(boxes[other]);
        boxes[other]->setValue(fitted[other]);
    }
    // From here on createExportMesh() passes the boxes on as a wanted size, until onExportReset()
    // clears the flag.
    m_exportSizeEdited = true;
}

// --- Texture segmentation -----------------------------------------------------------------------

void PostProcessing::segmentTexture()
{
    const Mesh* current = currentMesh();
    if (!current || !m_initialized)
        return;
    TriMesh* charts = nullptr;
    // charts is filled by the conversion and owned here afterwards. It stays null when nothing was
    // made, and the chart view then shows no mesh.
    std::unique_ptr<Mesh> textured(convertToTexturedMesh(*current, nullptr, &charts));
    if (textured)
        saveOBJ(*textured, "lscm.obj", true, nullptr, true);
    textured.reset();
    makeContextCurrent();
    GlTriMesh* chartObject = m_triMeshObject->getObject();
    // The old charts are taken off the GL object before the reset below frees them.
    chartObject->setMesh(nullptr);
    m_chartMesh.reset(charts);
    chartObject->setMesh(m_chartMesh.get());
    chartObject->setVisible(true);
    // Takes the model off the screen so that it does not cover the charts. The data model keeps
    // its current mesh; this changes only what is drawn.
    showOnModel(nullptr);
    repaintDisplay();
}

// --- Fill holes, saving and uploads -------------------------------------------------------------

void PostProcessing::fillHolesMesh()
{
    const Mesh* current = currentMesh();
    if (!current || !m_initialized)
        return;
    // The solver's depth follows the scan volume, read here: the job gets the options by value.
    const PoissonReconstruction::Options options =
        holeFillingOptions(m_parameters ? m_parameters->volumeResolution : Eigen::Vector3i(256, 256, 256));
    // Written by the job, read after it has finished: -1 not run, 0 no result, 1 closed, 2 open;
    // with no result, why the solver failed if it did.
    auto outcome = std::make_shared<std::atomic<int>>(-1);
    // Both results are shared pointers because the job's copies live on the worker. They are read
    // only after processMesh() has returned, when the job has ended.
    auto solverFailure = std::make_shared<std::string>();
    // A job set from outside takes the place of the usual hole filling; both get the same
    // arguments and fill the same two results.
    const HoleFillingJob job = holeFillingJob ? holeFillingJob : HoleFillingJob(fillHoles);
    const bool committed = processMesh([current, options, outcome, solverFailure, job] {
        bool closed = false;
        Mesh* result = job(current, options, &closed, solverFailure.get());
        *outcome = result ? (closed ? 1 : 2) : 0;
        return result;
    });
    const QString title = PanelTr::tr("Fill holes");
    // Not every refusal has a message: with outcome 1 or 2 a mesh was made but not committed, for
    // instance because the current mesh had changed, and with -1 the job gave no outcome. Only 0
    // is reported, split by whether the solver left a reason.
    if (!committed) {
        // A solver that failed says nothing about the mesh: another try may well succeed.
        if (*outcome == 0 && !solverFailure->empty())
            showWarningMessage(dialogParent, title,
                               PanelTr::tr("The holes could not be filled: the Poisson solver failed (%1). "
                                           "The mesh is kept as it was.")
                                   .arg(QString::fromStdString(*solverFailure)));
        else if (*outcome == 0)
            showInformationMessage(
                dialogParent, title,
                PanelTr::tr("The holes could not be filled: no closed surface could be made "
                            "from this mesh. The mesh is kept as it was."));
        return;
    }
    onExportReset();
    repaintDisplay();
    // The mesh has been committed even though it is still open, so this is a warning and undo
    // leads back.
    if (*outcome == 2)
        showWarningMessage(
            dialogParent, title,
            PanelTr::tr("The holes were filled, but the mesh is still open where the scan runs "
                        "out: it could not be closed there. Hollowing and 3D printing need a "
                        "closed mesh and will refuse this one. Undo returns to the mesh before."));
}

// Builds the mesh that is saved or uploaded: the current mesh with the socket, hollowing and typed
// size applied as the settings ask. The current mesh and the history are not touched. The caller
// owns the result; null means that there was nothing to build from, that a job was running or that
// the build failed.
Mesh* PostProcessing::createExportMesh(bool asIs)
{
    const Mesh* current = currentMesh();
    if (!current || !m_initialized || m_jobRunning)
        return nullptr;

    // Everything the job needs is read here, on the GUI thread.
    ExportMeshSettings settings;
    settings.hollow = ui->checkBoxExportHollow->isChecked();
    settings.wall = ui->doubleSpinBoxExportWall->value();
    // One voxel along x, size by resolution: 512 mm over 256 voxels gives 2 mm. A resolution of 0
    // keeps the default and avoids a division by zero.
    if (m_parameters && m_parameters->volumeResolution.x() > 0)
        settings.reconstructionVoxel = m_parameters->volumeSize.x() / m_parameters->volumeResolution.x();
    std::shared_ptr<const Mesh> socket;
    if (m_socketMesh && m_socketObject) {
        // The job works on its own copy: the socket tool stays usable meanwhile in principle.
        socket = std::make_shared<Mesh>(*m_socketMesh);
        settings.socketMatrix = socketGl()->getMatrix();
        settings.socketColor = ui->socketWidget->color;
    }
    settings.sizeEdited = m_exportSizeEdited;
    // The sizes are passed along even when they were not typed; sizeEdited tells the build whether
    // they count.
    settings.sizeCm =
        Eigen::Vector3d(ui->doubleSpinBoxExportWidth->value(), ui->doubleSpinBoxExportHeight->value(),
                        ui->doubleSpinBoxExportDepth->value());

    Mesh* result = runJob(
        PanelTr::tr("Finalizing mesh ..."),
        [current, settings, socket, asIs]() mutable -> Mesh* {
            // Set inside the job: the settings hold a plain pointer, while the captured shared
            // pointer keeps the socket's copy alive for as long as the job needs it. The lambda is
            // mutable for this assignment to its own copy of the settings.
            settings.socket = socket.get();
            return buildExportMesh(*current, settings, asIs);
        },
        false);
    if (result)
        result->updateBoundingBox();
    return result;
}

// Tells whether the current mesh is closed: 1 closed, 0 open, -1 unknown because there is no mesh,
// the conversion failed or the job did not run. The callers act on 0 alone, so an unknown state
// does not stop a save or a print.
int PostProcessing::closedState()
{
    const Mesh* current = currentMesh();
    if (!current)
        return -1;
    // Written by the job, read after it has finished.
    auto state = std::make_shared<std::atomic<int>>(-1);
    // The job returns null on purpose, since no mesh is made; the answer travels in state.
    runJob(
        PanelTr::tr("Processing mesh ..."),
        [current, state]() -> Mesh* {
            std::vector<int> triangleOfFace;
            std::unique_ptr<TriMesh> tri(meshToTriMesh(current, &triangleOfFace));
            if (!tri)
                return nullptr;
            // A face the half-edge form cannot take (a non-manifold place) leaves the mesh open
            // for printing even when the rest closes up.
            const bool dropped =
                std::find(triangleOfFace.begin(), triangleOfFace.end(), -1) != triangleOfFace.end();
            *state = !dropped && isClosedMesh(tri.get()) ? 1 : 0;
            return nullptr;
        },
        false);
    return *state;
}

// Carries out work inside the host's wait, or directly when there is no host. The callers pass
// lambdas that refer to their local variables, so the host has to finish the work before it
// returns.
void PostProcessing::runInHostWait(const std::function<void()>& work)
{
    if (m_host)
        m_host->waitForPanelJob(work);
    else
        work();
}

void PostProcessing::onSaveMesh()
{
    if (!m_initialized || m_jobRunning)
        return;
    const QString title = PanelTr::tr("Save mesh");
    const Mesh* current = currentMesh();
    if (!current || current->faces.empty()) {
        showInformationMessage(dialogParent, title, PanelTr::tr("Cannot save empty mesh"));
        return;
    }

    // Asked before the file dialog, so nobody picks a name for a save that is then refused. An
    // open mesh rules out hollowing, while a plain save only needs the user's consent.
    if (closedState() == 0) {
        if (ui->checkBoxExportHollow->isChecked()) {
            showInformationMessage(dialogParent, title,
                                   PanelTr::tr("Cannot hollow out open mesh. Please close the holes first."));
            return;
        }
        const int answer = showQuestionMessage(
            dialogParent, title,
            PanelTr::tr(
                "Mesh is not closed. If you want to use this mesh for 3D printing you should fill the "
                "holes first."),
            PanelTr::tr("Save anyway"), PanelTr::tr("Cancel"));
        if (answer != QMessageBox::Yes)
            return;
    }

    QString filter;
    SaveFileOptions options;
    // Lets the dialog know of files that are written beside the chosen one. For "model.obj" as a
    // textured OBJ these are the material and the texture. The format is worked out the same way
    // as for the save below, so both agree.
    options.companions = [](const QString& file, const QString& selected) {
        return meshCompanionFiles(file, meshFileFormatFor(selected, file));
    };
    const QString path = saveFileDialog(dialogParent, QStringLiteral("saveMesh"), title,
                                        meshFileFilterString(), &filter, documentsFolder(), options);
    if (path.isEmpty())
        return;
    // The filter text that the dialog returned decides; the suffix of path is used only when the
    // filter names no format.
    const MeshFileFormat format = meshFileFormatFor(filter, path);
    if (meshFileNameRefused(path, format)) {
        showInformationMessage(dialogParent, title,
                               PanelTr::tr("A textured model is saved with its material (\".mtl\") and its "
                                           "texture (\".png\") beside it. Please choose a name that does not "
                                           "end in \".mtl\" or \".png\"."));
        return;
    }

    // Built only after the name is accepted, since hollowing and joining the socket can take long.
    std::unique_ptr<Mesh> mesh(createExportMesh(false));
    if (!mesh) {
        showInformationMessage(dialogParent, title, PanelTr::tr("Could not save mesh. Not enough memory"));
        return;
    }

    // The writers and the atlas run here with a progress dialog that processes events as they
    // report; the busy flag keeps the panel's other actions out meanwhile.
    bool saved = false;
    // Raised only now: createExportMesh() and runJob() both refuse to work while the flag is set.
    m_jobRunning = true;
    runInHostWait([&] {
        std::unique_ptr<ProgressDialog> progress;
        // The other formats report no progress; progress then stays null, and the writers are
        // called without it.
        if (showsSaveProgress(format)) {
            auto* dialog = new QProgressDialog(m_display ? static_cast<QWidget*>(m_display.data()) : this,
                                               Qt::FramelessWindowHint);
            // The textured OBJ builds its atlas first.
            dialog->setLabelText(format == MeshFileFormat::ObjTextured ? PanelTr::tr("Computing texture ...")
                                                                       : PanelTr::tr("Saving mesh..."));
            dialog->setWindowTitle(PanelTr::tr("Saving"));
            dialog->setSizeGripEnabled(false);
            frameDialog(*dialog);
            dialog->setCancelButton(nullptr);
            dialog->setModal(true);
            progress = std::make_unique<ProgressDialog>(dialog);
            QCoreApplication::processEvents();
        }
        try {
            // The stage callback changes the label only when writing starts. The text for the
            // atlas is in place from the beginning, because that stage comes first.
            saved = writeExportMesh(mesh, path, format, progress.get(), [&progress](SaveStage stage) {
                if (progress && progress->dialog() && stage == SaveStage::Writing)
                    progress->dialog()->setLabelText(PanelTr::tr("Saving mesh..."));
            });
        } catch (const std::exception& e) {
            // The atlas of a large mesh may not fit: reported like any failed save.
            LOG4CXX_ERROR(getLogger(), "Saving the mesh failed: " << e.what());
            saved = false;
        }
    });
    // Reached after a failed save as well, because standard exceptions are caught inside the wait;
    // with the flag still set, the panel would refuse further actions.
    m_jobRunning = false;
    // Frees the export mesh before the message, which would otherwise hold it in memory until the
    // user answers.
    mesh.reset();
    if (!saved)
        showInformationMessage(dialogParent, title,
                               PanelTr::tr("Could not save mesh to %1").arg(QDir::toNativeSeparators(path)),
                               Qt::PlainText);
}

void PostProcessing::onExportToSketchFab()
{
    if (!m_initialized || m_jobRunning || !currentMesh())
        return;
    // Shared as it is: the socket joins, hollowing and the typed size do not apply.
    std::unique_ptr<Mesh> mesh(createExportMesh(true));
    if (!mesh) {
        showInformationMessage(dialogParent, PanelTr::tr("Export to SketchFab"),
                               PanelTr::tr("Could not export mesh. Not enough memory"));
        return;
    }
    // Made inside the host's wait as well: the dialog reads the stored key in a wait of the
    // keychain's, in which a request to close the window must be held back too.
    runInHostWait([this, &mesh] {
        SketchFabDialog dialog(mesh.get(), dialogParent, Qt::FramelessWindowHint);
        frameDialog(dialog);
        runModalDialog(dialog);
    });
}

void PostProcessing::runUploadDialog(QDialog& dialog)
{
    frameDialog(dialog);
    // Until it is closed: the export mesh it shows goes with this slot.
    runInHostWait([&dialog] { runModalDialog(dialog); });
}

void PostProcessing::onPrintModel()
{
    if (!m_initialized || m_jobRunning || !currentMesh())
        return;
    // The same test as for saving, but without a choice to go on: a print needs a closed surface.
    // The message depends on hollowing only to name what cannot be done.
    if (closedState() == 0) {
        showInformationMessage(
            dialogParent, PanelTr::tr("3D Print"),
            ui->checkBoxExportHollow->isChecked()
                ? PanelTr::tr("Cannot hollow out open mesh. Please close the holes first.")
                : PanelTr::tr("Mesh is not closed. To 3D print the model you need to fill the "
                              "holes first."));
        return;
    }
    // Must outlive the dialog, which keeps a plain pointer to it. Declared first, it is destroyed
    // last when the slot returns.
    std::unique_ptr<Mesh> mesh(createExportMesh(false));
    if (!mesh) {
        showInformationMessage(dialogParent, PanelTr::tr("Print 3D Model"),
                               PanelTr::tr("Could not export mesh. Not enough memory"));
        return;
    }
    // The constructor already writes the mesh into the upload data, so the size on the button is
    // known when the dialog appears; runUploadDialog() then blocks until it is closed.
    MaterialiseDialog dialog(mesh.get(), printPluginId(), printReference(), dialogParent,
                             Qt::FramelessWindowHint);
    runUploadDialog(dialog);
}

} // namespace Quendrix
