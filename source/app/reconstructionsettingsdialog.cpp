/*
 * Loads a set of shared parameters into form controls and writes the edited controls back. Loading
 * works from one snapshot and is triggered by the parameters' change signal, which may arrive on
 * another thread and is then queued to the dialog's own. Writing goes value by value, each with
 * its own acceptance check, while the dialog's connection to that signal is blocked. The
 * connection reaches the dialog through a small shared relay, which has to be emptied under its
 * mutex before the dialog or the parameters are let go.
 */
#include "app/reconstructionsettingsdialog.h"

#include "core/filedialog.h"
#include "core/reconstructionparameters.h"
#include "core/volumelimits.h"
#include "ui_reconstructionsettingsdialog.h"

#include <QCoreApplication>
#include <QDir>
#include <QEvent>
#include <QPushButton>
#include <QThread>

#include <boost/signals2/shared_connection_block.hpp>

#include <cmath>
#include <limits>

namespace Quendrix {

namespace {

// Texts in the context "ReconstructionSettingsDialog" (a struct, so that lupdate finds them).
struct DialogTr
{
    Q_DECLARE_TR_FUNCTIONS(ReconstructionSettingsDialog)
};

QString realText(double value)
{
    return QString::number(value, 'g', 6);
}

/// Text that is no (finite) number counts as 0.
double realOf(const QLineEdit* edit)
{
    bool ok = false;
    const double value = edit->text().toDouble(&ok);
    return ok && std::isfinite(value) ? value : 0.0;
}

// Text such as "12.5", or a number beyond the int range, fails to convert and counts as 0. The
// checks for the match count and the maximum weight refuse that 0, so the stored value survives a
// typing error.
int integerOf(const QLineEdit* edit)
{
    bool ok = false;
    const int value = edit->text().toInt(&ok, 10);
    return ok ? value : 0;
}

/// A finite number, or nothing.
bool strictReal(const QLineEdit* edit, double& value)
{
    bool ok = false;
    // Unlike realOf(), this tells unreadable text from a typed 0, which matters for ux and uy,
    // where 0 is an allowed value.
    value = edit->text().toDouble(&ok);
    return ok && std::isfinite(value);
}

/// Toward zero, clamped to the int range (a slider clamps further to its own).
int truncated(double value)
{
    // Only NaN differs from itself; it must be caught here because converting it to int is
    // undefined.
    if (!(value == value))
        return 0;
    const double t = std::trunc(value);
    // The limits are compared as doubles before the cast, since casting a value outside the int
    // range is undefined too. Inside the range -3.7 becomes -3.
    if (t <= double(std::numeric_limits<int>::min()))
        return std::numeric_limits<int>::min();
    if (t >= double(std::numeric_limits<int>::max()))
        return std::numeric_limits<int>::max();
    return int(t);
}

/// Stores the value and notifies when it is accepted and differs.
template <class T, class Accept>
void write(ReconstructionParameters& parameters, T ReconstructionFields::*field, T value, Accept accepted)
{
    // A refused value returns before edit() is entered, so the stored value stays and no change is
    // announced for it.
    if (!accepted(value))
        return;
    parameters.edit([&](ReconstructionParameters& p) {
        if (p.*field == value)
            return false;
        p.*field = value;
        return true;
    });
}

// A generic lambda, so the same check serves the bool, int and double fields that have no range of
// their own.
auto any = [](auto) { return true; };
auto nonNegative = [](double v) { return v >= 0.0; };
auto positive = [](double v) { return v > 0.0; };

} // namespace

ReconstructionSettingsDialog::ReconstructionSettingsDialog(QWidget* parent)
    : QDialog(parent), m_ui(std::make_unique<Ui::ReconstructionSettingsDialog>()),
      m_relay(std::make_shared<Relay>())
{
    m_relay->dialog = this;
    m_ui->setupUi(this);
    // QDialogButtonBox has no signal of its own for Apply, apart from the general clicked(), so
    // the button is connected directly.
    connect(m_ui->buttonBox->button(QDialogButtonBox::Apply), &QPushButton::clicked, this,
            &ReconstructionSettingsDialog::apply);
    connect(m_ui->pushButtonLoad, &QPushButton::clicked, this, &ReconstructionSettingsDialog::load);
    connect(m_ui->pushButtonSave, &QPushButton::clicked, this, &ReconstructionSettingsDialog::save);
    connect(m_ui->comboBoxSensor, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
            &ReconstructionSettingsDialog::sensorSelectionChanged);

    m_ui->groupBoxVolumeIntegration->hide();
    m_ui->widgetICPSettings->hide();
    m_ui->pushButtonLoad->hide();
    m_ui->pushButtonSave->hide();
    m_ui->widgetVolumeSettings->hide();
    m_ui->spinBoxBilateralFilterSize->hide();
    m_ui->labelBilateralFilterSize->hide();
    m_ui->groupBoxTexturing->hide();
    // This has to follow the hiding above: layouts leave hidden widgets out of the size hint, so
    // the fixed size fits only what is shown.
    setFixedSize(minimumSizeHint());
}

ReconstructionSettingsDialog::~ReconstructionSettingsDialog()
{
    disconnectParameters();
}

// The order matters. Taking the mutex first waits for a slot that is already running, and one that
// starts later finds a null dialog and returns. Only then is the connection cut, which by itself
// would not wait for a slot in progress on another thread.
void ReconstructionSettingsDialog::disconnectParameters()
{
    {
        // After this no slot running elsewhere posts a reload to this dialog any more.
        std::lock_guard<std::mutex> lock(m_relay->mutex);
        m_relay->dialog = nullptr;
    }
    m_connection.disconnect();
    // A slot still on its way holds the old relay, whose dialog stays null for good. The next
    // setParameters() needs a new one that points here again.
    m_relay = std::make_shared<Relay>();
    m_relay->dialog = this;
}

void ReconstructionSettingsDialog::setParameters(ReconstructionParameters* parameters)
{
    if (parameters == m_parameters)
        return;
    // The old connection goes before the pointer changes, so a signal from the former parameters
    // cannot start a reload of the new ones.
    if (m_parameters)
        disconnectParameters();
    m_parameters = parameters;
    if (!m_parameters)
        return;
    // The slot captures the relay by shared pointer and not the dialog, so the mutex outlives
    // both. It is held for the whole slot, which keeps the destructor from getting past
    // disconnectParameters() while the dialog is in use here.
    m_connection = m_parameters->changed.connect([relay = m_relay] {
        std::lock_guard<std::mutex> lock(relay->mutex);
        ReconstructionSettingsDialog* dialog = relay->dialog;
        if (!dialog)
            return;
        // Widgets may only be touched on their own thread. The dialog is also the context object
        // of the queued call, so Qt drops a call that is still pending when the dialog is
        // destroyed.
        if (QThread::currentThread() == dialog->thread())
            dialog->updateFromParameters();
        else
            QMetaObject::invokeMethod(
                dialog, [dialog] { dialog->updateFromParameters(); }, Qt::QueuedConnection);
    });
    updateFromParameters();
}

void ReconstructionSettingsDialog::updateFromParameters()
{
    if (!m_parameters)
        return;
    // The fields below come from one copy, so an edit on another thread halfway through cannot mix
    // old and new values in them.
    const ReconstructionParameters p = m_parameters->snapshot();
    Ui::ReconstructionSettingsDialog& ui = *m_ui;

    const bool active = p.active;
    // Apply leaves the volume, filter and level values alone under the same condition, so a change
    // to one of these two places needs the other.
    ui.groupBoxVolume->setEnabled(!active);
    ui.groupBoxPreprocessing->setEnabled(!active);
    ui.labelIcpLevels->setEnabled(!active);
    ui.comboBoxIcpLevels->setEnabled(!active);

    ui.lineEditVolResolutionX->setText(QString::number(p.volumeResolution.x()));
    ui.lineEditVolResolutionY->setText(QString::number(p.volumeResolution.y()));
    ui.lineEditVolResolutionZ->setText(QString::number(p.volumeResolution.z()));
    ui.lineEditVolSizeX->setText(realText(p.volumeSize.x()));
    ui.lineEditVolSizeY->setText(realText(p.volumeSize.y()));
    ui.lineEditVolSizeZ->setText(realText(p.volumeSize.z()));

    const Eigen::Matrix4d volume = p.volumeTransformation();
    // The last column of the matrix is the translation. Its y is negated for the slider, so a y of
    // -12.8 sets the slider to 12.
    ui.sliderVolDistance->setValue(truncated(volume(2, 3)));
    ui.sliderVolPosX->setValue(truncated(volume(0, 3)));
    ui.sliderVolPosY->setValue(truncated(-volume(1, 3)));

    ui.checkBoxColorVolume->setChecked(p.colorVolume);
    ui.spinBoxBilateralFilterSize->setValue(p.bilateralFilterSize);
    // The combo box counts from 0 and the levels from 1: three levels select index 2, and apply()
    // adds the 1 again.
    ui.comboBoxIcpLevels->setCurrentIndex(p.icpLevels - 1);
    const std::vector<int> iterations = p.icpIterations();
    QSpinBox* iterationBoxes[] = {ui.spinBoxIcpIterLevel1, ui.spinBoxIcpIterLevel2, ui.spinBoxIcpIterLevel3};
    // Limited by both the list and the three boxes. With two levels the third box keeps what it
    // showed before.
    for (std::size_t level = 0; level < iterations.size() && level < 3; ++level)
        iterationBoxes[level]->setValue(iterations[level]);

    ui.lineEditIcpMinMatches->setText(QString::number(p.icpMinMatches));
    ui.lineEditIcpDistanceThreshold->setText(realText(p.icpDistanceThreshold));
    ui.lineEditIcpAngleThreshold->setText(realText(p.icpAngleThreshold));
    ui.lineEditIcpUpdateThreshold->setText(realText(p.icpUpdateThreshold));
    ui.lineEditIcpSvdThreshold->setText(realText(p.icpSvdThreshold));
    ui.checkBoxIcpUseCurvature->setChecked(p.icpUseCurvature);
    ui.lineEditIcpCurvatureThreshold->setText(realText(p.icpCurvatureThreshold));
    ui.lineEditIcpPointThreshold->setText(realText(p.icpPointThreshold));
    ui.lineEditIcpRotationThreshold->setText(realText(p.icpRotationThreshold));
    ui.lineEditIcpTranslationThreshold->setText(realText(p.icpTranslationThreshold));
    ui.doubleSpinBoxTruncationFactor->setValue(p.truncationFactor);
    ui.lineEditIntMaxWeight->setText(QString::number(p.maxWeight));
    ui.lineEditIntMinTruncation->setText(realText(p.minTruncation));
    ui.lineEditIntMaxTruncation->setText(realText(p.maxTruncation));
    ui.checkBoxMovementBasedUpdate->setChecked(p.movementBasedUpdate);

    ui.groupBoxTexturingSkipSimilarFrames->setChecked(p.texturingSkipSimilarFrames);
    ui.spinBoxTexturingRotationThreshold->setValue(truncated(p.texturingRotationThreshold));
    ui.spinBoxTexturingTranslationThreshold->setValue(truncated(p.texturingTranslationThreshold));
    ui.spinBoxTexturingSkip->setValue(p.texturingSkip);
    ui.spinBoxTexturingErosionRadius->setValue(p.texturingErosionRadius);
    ui.spinBoxTexturingDepthMatchThreshold->setValue(truncated(p.texturingDepthMatchThreshold));

    const int sensors = p.numberOfSensors();
    // The list is rebuilt only when the number of sensors changed, so an ordinary reload keeps the
    // user's selection. Clearing and filling it emits index changes, which
    // sensorSelectionChanged() handles, ignoring the -1 of the empty list.
    if (sensors != ui.comboBoxSensor->count()) {
        ui.comboBoxSensor->clear();
        for (int i = 0; i < sensors; ++i)
            ui.comboBoxSensor->addItem(DialogTr::tr("Sensor %1").arg(i + 1));
        ui.comboBoxSensor->setCurrentIndex(0);
    }
    const int current = ui.comboBoxSensor->currentIndex();
    if (current >= 0)
        ui.comboBoxSensor->setCurrentIndex(current);
    // Called directly because an unchanged selection emits no signal, although the intrinsics of
    // that sensor may have changed. With no sensor the index is -1 and the fields are emptied.
    showIntrinsics(current);
}

void ReconstructionSettingsDialog::showIntrinsics(int sensor)
{
    Eigen::Matrix3d k;
    QLineEdit* fields[] = {m_ui->lineEditFx, m_ui->lineEditFy, m_ui->lineEditUx, m_ui->lineEditUy};
    if (sensor < 0 || !m_parameters || !m_parameters->depthIntrinsics(sensor, k)) {
        // No sensor, or intrinsics not known yet: nothing to show (and nothing to write back).
        for (QLineEdit* field : fields)
            field->clear();
        return;
    }
    m_ui->lineEditFx->setText(realText(k(0, 0)));
    m_ui->lineEditFy->setText(realText(k(1, 1)));
    m_ui->lineEditUx->setText(realText(k(0, 2)));
    m_ui->lineEditUy->setText(realText(k(1, 2)));
}

void ReconstructionSettingsDialog::sensorSelectionChanged(int idx)
{
    // The index is -1 while the list is being rebuilt; updateFromParameters() shows the right
    // intrinsics itself once that is done.
    if (idx >= 0)
        showIntrinsics(idx);
}

// Each value stands alone: one that fails its check is skipped and the others are still written.
// Since the reload is blocked meanwhile, a refused entry stays in its field as typed until the
// next reload replaces it.
void ReconstructionSettingsDialog::apply()
{
    if (!m_parameters)
        return;
    ReconstructionParameters& parameters = *m_parameters;
    const Ui::ReconstructionSettingsDialog& ui = *m_ui;
    // Our own writes must not reload the fields still being read.
    boost::signals2::shared_connection_block block(m_connection);

    bool active;
    {
        // The state is read once under the lock, and both the volume part and the intrinsics at
        // the end go by that one reading.
        auto lock = parameters.lock();
        active = parameters.active;
    }

    if (!active) {
        const int rx = integerOf(ui.lineEditVolResolutionX), ry = integerOf(ui.lineEditVolResolutionY),
                  rz = integerOf(ui.lineEditVolResolutionZ);
        // Up to what a workspace gives back.
        if (VolumeLimits::resolutionInside(Eigen::Vector3i(rx, ry, rz)))
            parameters.setVolumeResolution(rx, ry, rz);
        const double sx = realOf(ui.lineEditVolSizeX), sy = realOf(ui.lineEditVolSizeY),
                     sz = realOf(ui.lineEditVolSizeZ);
        // The three sizes are taken together: a single one that is 0, negative or unreadable
        // leaves all of them as they were.
        if (sx > 0 && sy > 0 && sz > 0)
            parameters.setVolumeSize(sx, sy, sz);
        // The setter is called only for a real difference, in line with what write() does for
        // plain fields.
        if (ui.checkBoxColorVolume->isChecked() != parameters.snapshot().colorVolume)
            parameters.setColorVolume(ui.checkBoxColorVolume->isChecked());
        write(parameters, &ReconstructionFields::bilateralFilterSize, ui.spinBoxBilateralFilterSize->value(),
              [](int v) { return v >= 1 && v <= 10; });
        const int levelIndex = ui.comboBoxIcpLevels->currentIndex();
        // The index is -1 when nothing is selected; that must not become a level count of 0.
        if (levelIndex >= 0 && levelIndex <= 2) {
            // Under the lock across both writes, so the engine never takes a level count without
            // its iterations.
            auto lock = parameters.lock();
            if (parameters.icpLevels != levelIndex + 1) {
                std::vector<int> iterations = parameters.icpIterations();
                // Added levels start with 10 iterations: {5, 4} becomes {5, 4, 10} when going from
                // two levels to three. Going down to one keeps only {5}.
                iterations.resize(std::size_t(levelIndex + 1), 10);
                parameters.setIcpIterations(iterations);
                write(parameters, &ReconstructionFields::icpLevels, levelIndex + 1, any);
            }
        }
    }

    // Written in both states.
    {
        // Read afresh because the level count may just have changed above. The boxes then replace
        // the iterations filled in there, so a new third level ends up with the value of its own
        // box.
        const int levels = parameters.snapshot().icpLevels;
        const QSpinBox* boxes[] = {ui.spinBoxIcpIterLevel1, ui.spinBoxIcpIterLevel2, ui.spinBoxIcpIterLevel3};
        std::vector<int> iterations;
        for (int level = 0; level < levels && level < 3; ++level)
            iterations.push_back(boxes[level]->value());
        if (iterations != parameters.icpIterations())
            parameters.setIcpIterations(iterations);
    }
    // The smallest accepted count is 6, and unreadable text counts as 0 and is refused.
    write(parameters, &ReconstructionFields::icpMinMatches, integerOf(ui.lineEditIcpMinMatches),
          [](int v) { return v > 5; });
    // Unreadable or empty text arrives as 0, which nonNegative accepts; only a negative number
    // leaves the stored threshold unchanged here.
    write(parameters, &ReconstructionFields::icpDistanceThreshold, realOf(ui.lineEditIcpDistanceThreshold),
          nonNegative);
    write(parameters, &ReconstructionFields::icpAngleThreshold, realOf(ui.lineEditIcpAngleThreshold),
          nonNegative);
    write(parameters, &ReconstructionFields::icpUpdateThreshold, realOf(ui.lineEditIcpUpdateThreshold),
          nonNegative);
    write(parameters, &ReconstructionFields::icpSvdThreshold, realOf(ui.lineEditIcpSvdThreshold),
          nonNegative);
    write(parameters, &ReconstructionFields::icpUseCurvature, ui.checkBoxIcpUseCurvature->isChecked(), any);
    // The only threshold that may also be negative.
    write(parameters, &ReconstructionFields::icpCurvatureThreshold, realOf(ui.lineEditIcpCurvatureThreshold),
          any);
    write(parameters, &ReconstructionFields::icpPointThreshold, realOf(ui.lineEditIcpPointThreshold),
          [](double v) { return v >= 0.0 && v <= 1.0; });
    write(parameters, &ReconstructionFields::icpRotationThreshold, realOf(ui.lineEditIcpRotationThreshold),
          nonNegative);
    write(parameters, &ReconstructionFields::icpTranslationThreshold,
          realOf(ui.lineEditIcpTranslationThreshold), nonNegative);
    write(parameters, &ReconstructionFields::maxWeight, integerOf(ui.lineEditIntMaxWeight),
          [](int v) { return v >= 1 && v <= 255; });
    // Here 0 is refused, so unreadable text leaves both truncation limits untouched. The two are
    // not compared with each other.
    write(parameters, &ReconstructionFields::minTruncation, realOf(ui.lineEditIntMinTruncation), positive);
    write(parameters, &ReconstructionFields::maxTruncation, realOf(ui.lineEditIntMaxTruncation), positive);
    write(parameters, &ReconstructionFields::movementBasedUpdate, ui.checkBoxMovementBasedUpdate->isChecked(),
          any);
    write(parameters, &ReconstructionFields::truncationFactor, ui.doubleSpinBoxTruncationFactor->value(),
          [](double v) { return v > 0.0 && v <= 1.0; });
    write(parameters, &ReconstructionFields::texturingSkipSimilarFrames,
          ui.groupBoxTexturingSkipSimilarFrames->isChecked(), any);
    write(parameters, &ReconstructionFields::texturingRotationThreshold,
          double(ui.spinBoxTexturingRotationThreshold->value()), nonNegative);
    write(parameters, &ReconstructionFields::texturingTranslationThreshold,
          double(ui.spinBoxTexturingTranslationThreshold->value()), nonNegative);
    write(parameters, &ReconstructionFields::texturingSkip, ui.spinBoxTexturingSkip->value(),
          [](int v) { return v >= 0; });
    write(parameters, &ReconstructionFields::texturingDepthMatchThreshold,
          double(ui.spinBoxTexturingDepthMatchThreshold->value()), nonNegative);
    write(parameters, &ReconstructionFields::texturingErosionRadius,
          ui.spinBoxTexturingErosionRadius->value(), [](int v) { return v >= 0; });

    // A focal length that is no number or not above 0 (or an empty field of unset intrinsics)
    // would leave the sensor untrackable: the intrinsics stay as they are.
    const int sensor = ui.comboBoxSensor->currentIndex();
    double fx, fy, ux, uy;
    // The tests run from left to right and stop at the first failure, so the comparisons with 0
    // see only values that have been read successfully. While the parameters are active the
    // intrinsics are not written at all.
    if (!active && sensor >= 0 && strictReal(ui.lineEditFx, fx) && strictReal(ui.lineEditFy, fy) &&
        strictReal(ui.lineEditUx, ux) && strictReal(ui.lineEditUy, uy) && fx > 0.0 && fy > 0.0) {
        Eigen::Matrix3d k;
        // Filled row by row: fx, 0, ux, then 0, fy, uy, then 0, 0, 1. These are the cells that
        // showIntrinsics() reads.
        k << fx, 0.0, ux, 0.0, fy, uy, 0.0, 0.0, 1.0;
        parameters.setDepthIntrinsics(sensor, k);
    }
}

void ReconstructionSettingsDialog::accept()
{
    // Values are written before the dialog closes, and it closes even when some of them were
    // refused.
    apply();
    QDialog::accept();
}

void ReconstructionSettingsDialog::reject()
{
    // Nothing is rolled back: what an earlier Apply wrote stays in the parameters, and the
    // unapplied text stays in the fields until the next reload.
    QDialog::reject();
}

void ReconstructionSettingsDialog::load()
{
    // The chooser remembers the folder; the file itself is not read.
    openFileDialog(this, QStringLiteral("config/load"), DialogTr::tr("Open configuration file"),
                   DialogTr::tr("Configuration files") + QStringLiteral(" (*.xml)"), nullptr,
                   QDir::currentPath());
}

void ReconstructionSettingsDialog::save()
{
    const QString file = saveFileDialog(
        this, QStringLiteral("config/save"), DialogTr::tr("Save configuration file"),
        DialogTr::tr("Configuration files") + QStringLiteral(" (*.xml)"), nullptr, QDir::currentPath());
    if (!file.isEmpty())
        apply();
}

void ReconstructionSettingsDialog::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::LanguageChange) {
        m_ui->retranslateUi(this);
        // Retranslating sets the form's texts again, so the values are loaded once more after it.
        // Entries that were not applied yet are replaced by the stored values.
        if (m_parameters)
            updateFromParameters();
    }
    QDialog::changeEvent(event);
}

} // namespace Quendrix
