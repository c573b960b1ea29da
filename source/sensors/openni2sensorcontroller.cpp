/*
 * Drives a settings panel whose widgets write straight to an RGBDSensor. An edit runs a slot that
 * sends the value to the sensor and then copies it silently into the partner widget, so one edit
 * does not come back as a second write. updateWidgets works in the other direction, from the
 * sensor into the widgets, during construction and after a reset. Without a sensor the slots touch
 * widgets only and the panel hides itself.
 */
#include "sensors/openni2sensorcontroller.h"

#include "core/silentsetters.h"
#include "sensors/rgbdsensor.h"
#include "ui_openni2sensorcontroller.h"

#include <QEvent>
#include <QSignalBlocker>
#include <QTimer>

namespace Quendrix {

namespace {

constexpr int kInitialExposure = 30;
constexpr int kManualExposureDelayMs = 100;

} // namespace

OpenNI2RGBDSensorController::OpenNI2RGBDSensorController(RGBDSensor* sensor, QWidget* parent)
    : SensorController(parent), m_ui(std::make_unique<Ui::OpenNI2RGBDSensorController>()), m_sensor(sensor)
{
    m_ui->setupUi(this);
    connect(m_ui->horizontalSliderColorExposure, &QSlider::valueChanged, this,
            &OpenNI2RGBDSensorController::onColorExposureValueChanged);
    // textEdited fires for typing only, so text set by the code does not start this slot.
    connect(m_ui->lineEditColorExposure, &QLineEdit::textEdited, this,
            &OpenNI2RGBDSensorController::onColorExposureTextChanged);
    connect(m_ui->checkBoxColorAutoExposure, &QCheckBox::toggled, this,
            &OpenNI2RGBDSensorController::onColorAutoExposureToggled);
    connect(m_ui->checkBoxColorAutoWhiteBalance, &QCheckBox::toggled, this,
            &OpenNI2RGBDSensorController::onColorAutoWhiteBalanceToggled);
    connect(m_ui->pushButtonReset, &QPushButton::clicked, this, &OpenNI2RGBDSensorController::onReset);

    updateWidgets();

    if (m_sensor)
        m_sensor->setExposure(kInitialExposure);
    // updateWidgets left the exposure it read in both widgets; they now follow the value just
    // written.
    setValueSilently(m_ui->horizontalSliderColorExposure, kInitialExposure);
    setTextSilently(m_ui->lineEditColorExposure, QString::number(kInitialExposure));
}

// Defaulted here because unique_ptr needs the complete Ui class to delete it, and the header only
// declares that class.
OpenNI2RGBDSensorController::~OpenNI2RGBDSensorController() = default;

void OpenNI2RGBDSensorController::onColorExposureValueChanged(int value)
{
    if (m_sensor)
        m_sensor->setExposure(value);
    setTextSilently(m_ui->lineEditColorExposure, QString::number(value));
}

void OpenNI2RGBDSensorController::onColorExposureTextChanged(const QString& text)
{
    bool ok = false;
    const int value = text.toInt(&ok, 10);
    // Empty or half-typed text such as "-" changes neither sensor nor slider.
    if (!ok)
        return;
    if (m_sensor)
        m_sensor->setExposure(value);
    // The slider clamps to its range; a signal from here would send the clamped number and rewrite
    // the text during typing.
    setValueSilently(m_ui->horizontalSliderColorExposure, value);
}

void OpenNI2RGBDSensorController::onColorAutoExposureToggled(bool value)
{
    if (m_sensor)
        m_sensor->setAutoExposure(value);
    if (!value) {
        // Not silently: its own slot switches the device's automatic white balance off.
        m_ui->checkBoxColorAutoWhiteBalance->setChecked(false);
        // Bound to the panel: deleting it (another sensor selected) cancels the write.
        QTimer::singleShot(kManualExposureDelayMs, this, &OpenNI2RGBDSensorController::updateManualExposure);
    }
}

void OpenNI2RGBDSensorController::onColorAutoWhiteBalanceToggled(bool value)
{
    if (m_sensor)
        m_sensor->setAutoWhiteBalance(value);
}

void OpenNI2RGBDSensorController::onReset()
{
    if (m_sensor) {
        m_sensor->setAutoExposure(true);
        m_sensor->setAutoWhiteBalance(true);
    }
    // The check boxes are set silently from what the sensor reports, so their slots do not run and
    // no delayed exposure write is started.
    updateWidgets();
}

void OpenNI2RGBDSensorController::updateManualExposure()
{
    // Read when the timer fires, so a slider move made during the delay is kept. With 30 the
    // sensor gets 31, then 30.
    const int value = m_ui->horizontalSliderColorExposure->value();
    if (m_sensor) {
        m_sensor->setExposure(value + 1);
        m_sensor->setExposure(value);
    }
    setTextSilently(m_ui->lineEditColorExposure, QString::number(value));
}

void OpenNI2RGBDSensorController::updateWidgets()
{
    // A null sensor makes both flags false and leaves through the early return, so the code below
    // can use m_sensor unchecked.
    const bool autoExposure = m_sensor && m_sensor->supportsAutoExposure();
    const bool autoWhiteBalance = m_sensor && m_sensor->supportsAutoWhiteBalance();
    if (!autoExposure && !autoWhiteBalance) {
        hide();
        return;
    }

    if (autoExposure) {
        {
            // Raising the minimum can move the value, for example from 0 to 1, and that signal
            // would write an exposure to the sensor.
            QSignalBlocker blocker(m_ui->horizontalSliderColorExposure);
            m_ui->horizontalSliderColorExposure->setRange(1, 250);
        }
        const int exposure = m_sensor->getExposure();
        setValueSilently(m_ui->horizontalSliderColorExposure, exposure);
        setTextSilently(m_ui->lineEditColorExposure, QString::number(exposure));
        const bool on = m_sensor->getAutoExposure();
        setCheckedSilently(m_ui->checkBoxColorAutoExposure, on);
        // Manual entry is open only while the automatic mode is off.
        m_ui->horizontalSliderColorExposure->setEnabled(!on);
        m_ui->lineEditColorExposure->setEnabled(!on);
    } else {
        m_ui->lineEditColorExposure->hide();
        m_ui->checkBoxColorAutoExposure->hide();
        m_ui->horizontalSliderColorExposure->hide();
        m_ui->labelColorExposure->hide();
    }

    if (autoWhiteBalance)
        setCheckedSilently(m_ui->checkBoxColorAutoWhiteBalance, m_sensor->getAutoWhiteBalance());
    else
        m_ui->checkBoxColorAutoWhiteBalance->hide();
}

void OpenNI2RGBDSensorController::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::LanguageChange)
        m_ui->retranslateUi(this);
    SensorController::changeEvent(event);
}

} // namespace Quendrix
