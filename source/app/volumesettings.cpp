/*
 * Keeps a panel of volume controls, a box in the 3D view and its gizmo in step with the shared
 * ReconstructionParameters. A slot reads the widgets, checks that no reconstruction is active and
 * calls the parameter setters. The parameters' changed signal leads back to updateFromParameters
 * on the GUI thread, which refills the controls with signals blocked, so that showing a value does
 * not write it again. Settling holds this refresh back while a slot stores size and resolution in
 * two steps. The control slots do nothing until init has succeeded.
 */
#include "app/volumesettings.h"

#include "ui_volumesettings.h"

#include "app/glvolumeboundingbox.h"

#include "views/displaywidgettrellovan.h"
#include "views/fancymeshmanipulator.h"
#include "views/interaction3d.h"
#include "views/interactiveview.h"

#include "gl/glview.h"

#include "core/datamodel.h"
#include "core/reconstructionparameters.h"
#include "core/volumelimits.h"

#include <QEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QSignalBlocker>
#include <QThread>

#include <algorithm>
#include <cmath>

namespace Quendrix {

namespace {

// The presets' sides are multiples of 10 mm, so the centimetre spin boxes show them without loss:
// kBody gives 70, 200 and 70.
struct SizePreset
{
    int x, y, z; ///< mm: width, height, depth
};

// In the order in which the display update looks for a match.
constexpr SizePreset kSmall{1000, 1000, 1000};
constexpr SizePreset kNormal{2000, 2000, 2000};
constexpr SizePreset kLarge{4000, 4000, 4000};
constexpr SizePreset kHead{400, 400, 400};
constexpr SizePreset kBody{700, 2000, 700};

// Voxels per slider step: the presets 128, 256 and 512 are the positions 2, 4 and 8.
constexpr int kVoxelStep = 64;
static_assert(VolumeLimits::MaxResolution % kVoxelStep == 0, "the slider's last step is the limit");

// Halves go up, below zero too: 2.5 gives 3 and -2.5 gives -2.
int roundHalfUp(double value)
{
    return int(std::floor(value + 0.5));
}

/// Per-axis counts that keep the voxel of the longest axis: voxel = max(size) / max(resolution).
Eigen::Vector3i fitResolution(const Eigen::Vector3d& size, const Eigen::Vector3i& resolution)
{
    // A 700 x 2000 x 700 mm volume with 256 as its largest count has voxels of 7.8125 mm; 700 /
    // 7.8125 is 89.6, so the result is 90 x 256 x 90. Sizes and the largest count must be
    // positive.
    const double voxel = size.maxCoeff() / double(resolution.maxCoeff());
    return Eigen::Vector3i(roundHalfUp(size.x() / voxel), roundHalfUp(size.y() / voxel),
                           roundHalfUp(size.z() / voxel));
}

} // namespace

VolumeSettings::VolumeSettings(QWidget* parent) : QWidget(parent), m_ui(new Ui_VolumeSettings)
{
    m_ui->setupUi(this);
    m_ui->sliderVolRes->setMaximum(VolumeLimits::MaxResolution / kVoxelStep);

    // idClicked comes only from a click, not from setChecked, while the spin boxes and the slider
    // emit valueChanged for every new value. Code that sets those must therefore block their
    // signals, or it runs the slots below.
    connect(m_ui->buttonGroupVolType, &QButtonGroup::idClicked, this, &VolumeSettings::onTypeChanged);
    connect(m_ui->buttonGroupVolSize, &QButtonGroup::idClicked, this, &VolumeSettings::onSizeChanged);
    for (QSpinBox* box : {m_ui->spinBoxVolSizeX, m_ui->spinBoxVolSizeY, m_ui->spinBoxVolSizeZ})
        connect(box, QOverload<int>::of(&QSpinBox::valueChanged), this, &VolumeSettings::onSizeChanged);
    connect(m_ui->buttonGroupVolRes, &QButtonGroup::idClicked, this, &VolumeSettings::onResolutionChanged);
    connect(m_ui->sliderVolRes, &QSlider::valueChanged, this, &VolumeSettings::onResolutionChanged);
    connect(m_ui->toolButtonVolumePosition, &QToolButton::toggled, this, &VolumeSettings::onShowPositionTab);
    for (QSpinBox* box : {m_ui->spinBoxVolPosX, m_ui->spinBoxVolPosY, m_ui->spinBoxVolPosZ})
        connect(box, QOverload<int>::of(&QSpinBox::valueChanged), this, &VolumeSettings::onPositionChanged);
    connect(m_ui->pushButtonVolTranslate, &QPushButton::clicked, this, &VolumeSettings::onTranslate);
    connect(m_ui->pushButtonVolRotate, &QPushButton::clicked, this, &VolumeSettings::onRotate);
    connect(m_ui->pushButtonVolPosReset, &QPushButton::clicked, this, &VolumeSettings::onResetPosition);

    scaleToScreen();
    resetSections();
}

VolumeSettings::~VolumeSettings()
{
    // The callback captures this, so it is cut off before anything of the panel goes.
    m_connection.disconnect();
    releaseVolumeBox();
}

void VolumeSettings::scaleToScreen()
{
    // 96 dpi is scale 1, also assumed when there is no screen. At 144 dpi the factor is 1.5: the
    // panel is at most 391 pixels wide, and the buttons are 75 pixels with 54-pixel icons.
    const QScreen* screen = QGuiApplication::primaryScreen();
    const double f = screen ? screen->logicalDotsPerInchX() / 96.0 : 1.0;
    setMaximumWidth(int(261.0 * f));
    const int b = int(50.0 * f);
    const int c = int(36.0 * f);
    for (QPushButton* button :
         {m_ui->pushButtonVolSizeSmall, m_ui->pushButtonVolSizeNormal, m_ui->pushButtonVolSizeLarge,
          m_ui->pushButtonVolSizeHead, m_ui->pushButtonVolSizeFullBody, m_ui->pushButtonVolSizeUserDefined,
          m_ui->pushButtonVolResHigh, m_ui->pushButtonVolResNormal, m_ui->pushButtonVolResLow,
          m_ui->pushButtonVolResUserDefined}) {
        button->setMinimumSize(b, b);
        button->setMaximumSize(b, b);
    }
    for (QPushButton* button :
         {m_ui->pushButtonVolSizeSmall, m_ui->pushButtonVolSizeNormal, m_ui->pushButtonVolSizeLarge,
          m_ui->pushButtonVolResHigh, m_ui->pushButtonVolResNormal, m_ui->pushButtonVolResLow})
        button->setIconSize(QSize(c, c));
}

// Takes the box and its gizmo out of the view before deleting, so that the view keeps no pointer
// to them. It relies on m_view still being the view they were added to. A second call finds a null
// pointer and does nothing.
void VolumeSettings::releaseVolumeBox()
{
    if (!m_volumeBox)
        return;
    if (m_view) {
        m_view->removeInteractiveObject(m_volumeBox);
        if (m_view->glView())
            m_view->glView()->removeObject(m_volumeBox->getManipulator());
    }
    delete m_volumeBox;
    m_volumeBox = nullptr;
}

bool VolumeSettings::init(DisplayWidgetTrellovan* display, DataModel* model)
{
    // Cleared first, so that the controls have no effect after a failed call; it is set again only
    // once the box and the connection exist.
    m_initialized = false;
    if (!display || !model)
        return false;
    m_display = display;
    m_dataModel = model;
    ReconstructionParameters* parameters = model->parameters();
    if (!parameters)
        return false;
    InteractiveView* view = display->pointCloudView();
    if (!view || !view->glView())
        return false;

    // A repeated init drops the old connection and box while m_view still names their view; only
    // then are the new pointers stored.
    m_connection.disconnect();
    releaseVolumeBox();
    m_parameters = parameters;
    m_view = view;

    display->makeCurrent();
    auto* box = new GlVolumeBoundingBox(Eigen::Vector3d(1000.0, 1000.0, 1000.0), Eigen::Vector3d::Zero(),
                                        m_parameters);
    box->setColor(Eigen::Vector3d(0.8, 0.8, 1.0));
    auto* gizmo = new FancyMeshManipulator(box);
    // Hidden until onTranslate or onRotate shows it and sets its mode.
    gizmo->setVisible(false);
    gizmo->mode = FancyMeshManipulator::ModeRotate;
    m_volumeBox = new Interactive<GlVolumeBoundingBox, FancyMeshManipulator>(box, gizmo, true);
    view->addInteractiveObject(m_volumeBox);
    view->glView()->addObject(gizmo);

    m_connection = m_parameters->changed.connect([this] { onParametersChanged(); });

    // Must precede the first refresh, which returns at once while this is false.
    m_initialized = true;
    updateFromParameters();
    return true;
}

// Null before init has made the box and after releaseVolumeBox, so callers test the result.
FancyMeshManipulator* VolumeSettings::manipulator() const
{
    return m_volumeBox ? m_volumeBox->getManipulator() : nullptr;
}

// A change may be signalled from another thread. On the GUI thread the refresh runs at once;
// otherwise it is queued and reads the parameters when it runs, not when the change was made. Qt
// drops the queued call if the panel has been destroyed by then.
void VolumeSettings::onParametersChanged()
{
    if (QThread::currentThread() == thread()) {
        updateFromParameters();
        return;
    }
    // The update touches widgets and the GL context: only the GUI thread may run it.
    QMetaObject::invokeMethod(
        this, [this] { updateFromParameters(); }, Qt::QueuedConnection);
}

// False without parameters and while a reconstruction is active. The slots ask before writing to
// the parameters, since the volume must not change under a running reconstruction.
bool VolumeSettings::unlocked() const
{
    return m_parameters && !reconstructionActive(*m_parameters);
}

void VolumeSettings::switchGizmoOff()
{
    if (FancyMeshManipulator* gizmo = manipulator())
        gizmo->setVisible(false);
}

void VolumeSettings::repaintDisplay()
{
    if (m_display)
        m_display->update();
}

void VolumeSettings::resetSections()
{
    m_ui->toolButtonVolumeType->setChecked(false);
    m_ui->widgetVolumeType->setVisible(false);
    for (QToolButton* header :
         {m_ui->toolButtonVolumeSize, m_ui->toolButtonVolumeResolution, m_ui->toolButtonVolumePosition})
        header->setChecked(true);
    for (QWidget* body : {m_ui->widgetVolumeSize, m_ui->widgetVolumeResolution, m_ui->widgetVolumePosition})
        body->setVisible(true);
    // Opening the position section switches nothing off, as onShowPositionTab acts only on
    // closing, so the gizmo and its two buttons are reset here.
    switchGizmoOff();
    m_ui->pushButtonVolTranslate->setChecked(false);
    m_ui->pushButtonVolRotate->setChecked(false);
    if (m_initialized)
        updateFromParameters();
}

void VolumeSettings::onTypeChanged()
{
    if (!m_initialized)
        return;
    const bool color = m_ui->buttonGroupVolType->checkedButton() == m_ui->pushButtonVolTypeColor;
    if (!unlocked())
        return;
    bool current;
    {
        // The lock covers only the read. It is released before setColorVolume, whose change leads
        // back into updateFromParameters, which locks again.
        const auto lock = m_parameters->lock();
        current = m_parameters->colorVolume;
    }
    if (color != current)
        m_parameters->setColorVolume(color);
}

// Serves the preset buttons and the spin boxes. It stores the size, then refits the resolution so
// that the longest side keeps the largest count: going from a 2000 mm cube with 256 voxels a side
// to kBody stores 700 x 2000 x 700 mm, then 90 x 256 x 90 voxels.
void VolumeSettings::onSizeChanged()
{
    if (!m_initialized)
        return;
    const QObject* source = sender();
    const bool fromSpinBox =
        source == m_ui->spinBoxVolSizeX || source == m_ui->spinBoxVolSizeY || source == m_ui->spinBoxVolSizeZ;
    Eigen::Vector3i size;
    // An edited spin box counts as a custom size even while a preset button is checked; the
    // refresh then moves the check to the button that fits.
    if (fromSpinBox || m_ui->pushButtonVolSizeUserDefined->isChecked()) {
        size = Eigen::Vector3i(m_ui->spinBoxVolSizeX->value(), m_ui->spinBoxVolSizeY->value(),
                               m_ui->spinBoxVolSizeZ->value()) *
               10;
    } else {
        SizePreset preset;
        const QAbstractButton* checked = m_ui->buttonGroupVolSize->checkedButton();
        if (checked == m_ui->pushButtonVolSizeSmall)
            preset = kSmall;
        else if (checked == m_ui->pushButtonVolSizeNormal)
            preset = kNormal;
        else if (checked == m_ui->pushButtonVolSizeLarge)
            preset = kLarge;
        else if (checked == m_ui->pushButtonVolSizeHead)
            preset = kHead;
        else if (checked == m_ui->pushButtonVolSizeFullBody)
            preset = kBody;
        else
            return;
        size = Eigen::Vector3i(preset.x, preset.y, preset.z);
        // Unblocked, each setValue would call this slot with a mix of old and new sides: from
        // kSmall to kBody, the boxes would read 70, 100, 100 after the first.
        const QSignalBlocker blockX(m_ui->spinBoxVolSizeX), blockY(m_ui->spinBoxVolSizeY),
            blockZ(m_ui->spinBoxVolSizeZ);
        m_ui->spinBoxVolSizeX->setValue(size.x() / 10);
        m_ui->spinBoxVolSizeY->setValue(size.y() / 10);
        m_ui->spinBoxVolSizeZ->setValue(size.z() / 10);
    }
    // Sides of zero or less reach neither the parameters nor the divisions in fitResolution.
    if (!unlocked() || (size.array() <= 0).any())
        return;
    // Size and resolution are stored one after the other; the controls follow once both are.
    const Settling settling(*this);
    // The setter ignores an unchanged size; the change comes back through updateFromParameters.
    m_parameters->setVolumeSize(size.x(), size.y(), size.z());

    Eigen::Vector3i resolution;
    {
        const auto lock = m_parameters->lock();
        resolution = m_parameters->volumeResolution;
    }
    // Only the largest old count matters: 90 x 256 x 90 voxels refitted to a cube become 256 x 256
    // x 256 again.
    const Eigen::Vector3i fitted = fitResolution(size.cast<double>(), resolution);
    if (unlocked())
        m_parameters->setVolumeResolution(fitted.x(), fitted.y(), fitted.z());
}

void VolumeSettings::onResolutionChanged()
{
    if (!m_initialized)
        return;
    int n;
    if (sender() == m_ui->sliderVolRes || m_ui->pushButtonVolResUserDefined->isChecked()) {
        // Slider position 5 means 320 voxels along the longest side.
        n = m_ui->sliderVolRes->value() * kVoxelStep;
    } else {
        const QAbstractButton* checked = m_ui->buttonGroupVolRes->checkedButton();
        if (checked == m_ui->pushButtonVolResLow)
            n = 128;
        else if (checked == m_ui->pushButtonVolResNormal)
            n = 256;
        else if (checked == m_ui->pushButtonVolResHigh)
            n = 512;
        else
            return;
        // Otherwise setting the slider would re-enter this slot as if the user had moved it.
        const QSignalBlocker block(m_ui->sliderVolRes);
        m_ui->sliderVolRes->setValue(n / kVoxelStep);
    }
    showVoxelCount(n);

    const Settling settling(*this);
    // Cubic first, then fitted to the size's proportions.
    if (unlocked() && n > 0)
        m_parameters->setVolumeResolution(n, n, n);
    // Read back instead of taken from n, because the write above is skipped during a
    // reconstruction or for a count of zero.
    Eigen::Vector3i resolution;
    Eigen::Vector3d size;
    {
        const auto lock = m_parameters->lock();
        resolution = m_parameters->volumeResolution;
        size = m_parameters->volumeSize;
    }
    const Eigen::Vector3i fitted = fitResolution(size, resolution);
    // A thin side can round to no voxels at all: 10 mm beside 4000 mm at 128 voxels is 0.32 of a
    // 31.25 mm voxel. Such a fit is not stored, and the cubic resolution stays.
    if (unlocked() && (fitted.array() > 0).all())
        m_parameters->setVolumeResolution(fitted.x(), fitted.y(), fitted.z());
}

void VolumeSettings::onPositionChanged()
{
    if (!m_initialized)
        return;
    // Starts from the current pose to keep its rotation; only the translation is replaced, in
    // millimetres. A panel height of 50 is stored as y = -500.
    Eigen::Matrix4d pose = m_parameters->volumeTransformation();
    // The panel's vertical axis points up, the sensor's y axis down.
    pose(0, 3) = m_ui->spinBoxVolPosX->value() * 10.0;
    pose(1, 3) = -(m_ui->spinBoxVolPosY->value() * 10.0);
    pose(2, 3) = m_ui->spinBoxVolPosZ->value() * 10.0;
    if (unlocked())
        m_parameters->setVolumeTransformation(pose);
}

void VolumeSettings::onTranslate()
{
    useGizmo(FancyMeshManipulator::ModeTranslate, m_ui->pushButtonVolTranslate, m_ui->pushButtonVolRotate);
}

void VolumeSettings::onRotate()
{
    useGizmo(FancyMeshManipulator::ModeRotate, m_ui->pushButtonVolRotate, m_ui->pushButtonVolTranslate);
}

// Moving and rotating exclude each other, so the other button is released; setChecked emits no
// click, so that does not come back here. The gizmo follows the clicked button's state, and a
// second click on the same button hides it.
void VolumeSettings::useGizmo(int mode, QAbstractButton* button, QAbstractButton* other)
{
    if (!m_initialized)
        return;
    other->setChecked(false);
    if (FancyMeshManipulator* gizmo = manipulator()) {
        gizmo->mode = mode;
        gizmo->setVisible(button->isChecked());
    }
    repaintDisplay();
}

// Only closing matters: the gizmo must not stay in the view once the buttons that control it are
// hidden.
void VolumeSettings::onShowPositionTab(bool show)
{
    if (!m_initialized || show)
        return;
    switchGizmoOff();
    m_ui->pushButtonVolRotate->setChecked(false);
    m_ui->pushButtonVolTranslate->setChecked(false);
    repaintDisplay();
}

void VolumeSettings::onResetPosition()
{
    if (!m_initialized)
        return;
    switchGizmoOff();
    m_ui->pushButtonVolTranslate->setChecked(false);
    m_ui->pushButtonVolRotate->setChecked(false);
    Interaction* interaction = m_view ? m_view->interaction() : nullptr;
    if (interaction)
        interaction->reset();
    if (unlocked()) {
        // No rotation, one metre from the origin along z. Only this write waits for the
        // reconstruction to end; the camera is reset in any case.
        Eigen::Matrix4d pose = Eigen::Matrix4d::Identity();
        pose(2, 3) = 1000.0;
        m_parameters->setVolumeTransformation(pose);
    }
    // The same point as the pose above in the view's axes, where y and z are reversed. It is set
    // here because updateFromParameters moves the centre only when there is a sensor. A null
    // interaction gives a null camera.
    if (auto* camera = dynamic_cast<Interaction3D*>(interaction))
        camera->setRotationCenter(Eigen::Vector3d(0.0, 0.0, -1000.0));
    repaintDisplay();
}

// The one place that fills the controls from the parameters; it does not write to them. A pass
// that finds a size or resolution of zero or less leaves the controls as they are.
void VolumeSettings::updateFromParameters()
{
    if (!m_initialized || !m_parameters)
        return;
    if (m_settling > 0) {
        // A write of the panel's own is half done: show where it ends, not a step on the way.
        m_updatePending = true;
        return;
    }
    // Without a sensor the box and the view wait for one; the controls follow the parameters
    // whether or not an input is open, so that they never contradict them.
    const bool sensors = m_parameters->numberOfSensors() >= 1;
    if (sensors && m_display)
        m_display->makeCurrent();

    Eigen::Vector3i resolution;
    Eigen::Vector3d size;
    bool color;
    {
        // One lock for all three, so that size and resolution belong together; it is released
        // before any widget is touched.
        const auto lock = m_parameters->lock();
        resolution = m_parameters->volumeResolution;
        size = m_parameters->volumeSize;
        color = m_parameters->colorVolume;
    }
    const Eigen::Matrix4d pose = m_parameters->volumeTransformation();
    // Values written past the setters could be anything; nothing sensible shows for them.
    if ((resolution.array() <= 0).any() || (size.array() <= 0.0).any())
        return;

    // Single precision, as the engines size the volume: the extents of the presets come back
    // exact, so a preset reads back as itself at every resolution.
    Eigen::Vector3d extent;
    for (int a = 0; a < 3; ++a) {
        const float voxel = float(size[a]) / float(resolution[a]);
        extent[a] = double(float(resolution[a]) * voxel);
    }
    if (sensors) {
        if (m_volumeBox) {
            GlVolumeBoundingBox* box = m_volumeBox->getObject();
            box->setExtent(extent);
            box->setMatrix(pose);
        }
        // The view's y and z run against those of the parameters: a volume at (0, 500, 1000) puts
        // the rotation centre at (0, -500, -1000), so the camera turns about the volume's
        // position.
        if (auto* camera = m_view ? dynamic_cast<Interaction3D*>(m_view->interaction()) : nullptr)
            camera->setRotationCenter(Eigen::Vector3d(pose(0, 3), -pose(1, 3), -pose(2, 3)));
    }

    {
        const QSignalBlocker block(m_ui->buttonGroupVolType);
        (color ? m_ui->pushButtonVolTypeColor : m_ui->pushButtonVolTypeShape)->setChecked(true);
    }

    const int m = resolution.maxCoeff();
    // A checked user-defined button stays checked, or the panel would jump to a preset as the
    // slider passes 256. Otherwise the largest count decides: 90 x 256 x 90 selects the normal
    // preset.
    if (!m_ui->pushButtonVolResUserDefined->isChecked()) {
        const QSignalBlocker block(m_ui->buttonGroupVolRes);
        QPushButton* preset = m == 128   ? m_ui->pushButtonVolResLow
                              : m == 256 ? m_ui->pushButtonVolResNormal
                              : m == 512 ? m_ui->pushButtonVolResHigh
                                         : m_ui->pushButtonVolResUserDefined;
        preset->setChecked(true);
    }
    {
        // The division rounds down: 300 voxels put the slider at 4 while the label says 300. With
        // signals on, that position would be stored as 256.
        const QSignalBlocker block(m_ui->sliderVolRes);
        m_ui->sliderVolRes->setValue(
            std::clamp(m / kVoxelStep, m_ui->sliderVolRes->minimum(), m_ui->sliderVolRes->maximum()));
    }
    showVoxelCount(m);

    if (!m_ui->pushButtonVolSizeUserDefined->isChecked()) {
        // Compared exactly on all three axes, so 1000 x 1000 x 1010 mm is already user-defined.
        const auto is = [&extent](const SizePreset& p) {
            return extent.x() == p.x && extent.y() == p.y && extent.z() == p.z;
        };
        QPushButton* preset = is(kSmall)    ? m_ui->pushButtonVolSizeSmall
                              : is(kNormal) ? m_ui->pushButtonVolSizeNormal
                              : is(kLarge)  ? m_ui->pushButtonVolSizeLarge
                              : is(kHead)   ? m_ui->pushButtonVolSizeHead
                              : is(kBody)   ? m_ui->pushButtonVolSizeFullBody
                                            : m_ui->pushButtonVolSizeUserDefined;
        const QSignalBlocker block(m_ui->buttonGroupVolSize);
        preset->setChecked(true);
    }

    // The boxes hold whole centimetres, so an unblocked setValue would write the rounded value
    // back: 1234 mm shows as 123 and would become 1230 mm.
    const auto setBlocked = [](QSpinBox* box, int value) {
        const QSignalBlocker block(box);
        box->setValue(value);
    };
    setBlocked(m_ui->spinBoxVolSizeX, roundHalfUp(extent.x() / 10.0));
    setBlocked(m_ui->spinBoxVolSizeY, roundHalfUp(extent.y() / 10.0));
    setBlocked(m_ui->spinBoxVolSizeZ, roundHalfUp(extent.z() / 10.0));
    setBlocked(m_ui->spinBoxVolPosX, roundHalfUp(pose(0, 3) / 10.0));
    setBlocked(m_ui->spinBoxVolPosY, roundHalfUp(-pose(1, 3) / 10.0));
    setBlocked(m_ui->spinBoxVolPosZ, roundHalfUp(pose(2, 3) / 10.0));

    // Longest side over largest count: 2000 mm at 256 voxels reads "7.8 mm".
    showVoxelSize(extent.maxCoeff() / double(m));
    if (sensors)
        repaintDisplay();
}

void VolumeSettings::showVoxelCount(int voxels)
{
    // Kept so that changeEvent can write the label again after a language change.
    m_shownVoxels = voxels;
    m_ui->labelVolRes->setText(tr("%1 voxels").arg(voxels));
}

void VolumeSettings::showVoxelSize(double millimetres)
{
    m_shownVoxelSize = millimetres;
    m_ui->labelVoxelResolution->setText(QStringLiteral("%1 mm").arg(millimetres, 0, 'f', 1));
    // The colour depends on the unrounded value: 1.46 mm reads "1.5 mm" and is still red, while
    // 1.5 mm itself is white.
    m_ui->labelVoxelResolution->setStyleSheet(millimetres < 1.5 ? QStringLiteral("color: red;\n")
                                                                : QStringLiteral("color: white;\n"));
}

// Scope guard around several writes to the parameters. While the counter is above zero,
// updateFromParameters only notes that a refresh is due, so two setter calls lead to one refresh.
// As a counter it also allows nested guards.
VolumeSettings::Settling::Settling(VolumeSettings& panel) : m_panel(panel)
{
    ++m_panel.m_settling;
}

VolumeSettings::Settling::~Settling()
{
    // Only the last guard to go refreshes, and only if a change came in meanwhile. The counter is
    // zero by then, so the call does not defer itself again.
    if (--m_panel.m_settling == 0 && m_panel.m_updatePending) {
        m_panel.m_updatePending = false;
        m_panel.updateFromParameters();
    }
}

void VolumeSettings::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::LanguageChange) {
        m_ui->retranslateUi(this);
        // The form's texts put back "256 voxels" and "1.0 mm" whatever the volume is; what the
        // read-outs showed comes back in the new language.
        if (m_shownVoxels > 0)
            showVoxelCount(m_shownVoxels);
        if (m_shownVoxelSize > 0.0)
            showVoxelSize(m_shownVoxelSize);
    }
    QWidget::changeEvent(event);
}

} // namespace Quendrix
