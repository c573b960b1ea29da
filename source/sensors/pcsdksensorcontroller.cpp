/*
 * Connects the colour properties of a RealSense camera to rows of label, slider and text field.
 * For plain properties the slider position is the property value, so small slots pass a Row to
 * shared helpers; exposure and white balance have their own slots because their text or slider
 * uses another unit. Slots write to the sensor first and then update the partner widget silently,
 * which prevents a second write. updateWidgets reloads everything from the sensor and caches the
 * white-balance range and the exposure scale, which the slots need for their conversions, so it
 * has to run before they do.
 */
#include "sensors/pcsdksensorcontroller.h"

#include "core/silentsetters.h"
#include "sensors/realsensebackend.h"
#include "ui_pcsdksensorcontroller.h"

#include <QEvent>
#include <QSignalBlocker>

#include <cmath>
#include <cstdint>
#include <limits>

namespace Quendrix {

namespace rs = RealSense;

namespace {

// A property read that returns this value means the camera lacks the property; updateWidgets then
// hides its row.
constexpr int kUnsupported = 32767;

// White-balance arithmetic runs in 64 bits and is checked here before narrowing. A range from the
// lowest to the highest int, for example, spans 4294967295, which no int holds.
bool fitsInt(std::int64_t v)
{
    return v >= std::numeric_limits<int>::min() && v <= std::numeric_limits<int>::max();
}

void setRangeSilently(QSlider* slider, int minimum, int maximum)
{
    // A new range can clamp the current value and emit valueChanged, which would write the clamped
    // number to the camera during a mere refresh.
    QSignalBlocker blocker(slider);
    slider->setRange(minimum, maximum);
}

} // namespace

PCSDKRGBDSensorController::PCSDKRGBDSensorController(PCSDKRGBDSensor* sensor, QWidget* parent)
    : SensorController(parent), m_ui(std::make_unique<Ui::PCSDKRGBDSensorController>()), m_sensor(sensor)
{
    m_ui->setupUi(this);
    using C = PCSDKRGBDSensorController;
    // The explicit slot type makes each connection below take a member function with exactly this
    // signature.
    auto sliderTo = [this](QSlider* slider, void (C::*slot)(int)) {
        connect(slider, &QSlider::valueChanged, this, slot);
    };
    auto textTo = [this](QLineEdit* edit, void (C::*slot)(const QString&)) {
        connect(edit, &QLineEdit::textEdited, this, slot);
    };
    sliderTo(m_ui->horizontalSliderColorContrast, &C::onColorContrastValueChanged);
    sliderTo(m_ui->horizontalSliderColorBrightness, &C::onColorBrightnessValueChanged);
    sliderTo(m_ui->horizontalSliderColorHue, &C::onColorHueValueChanged);
    sliderTo(m_ui->horizontalSliderColorGain, &C::onColorGainValueChanged);
    sliderTo(m_ui->horizontalSliderColorGamma, &C::onColorGammaValueChanged);
    sliderTo(m_ui->horizontalSliderColorSaturation, &C::onColorSaturationValueChanged);
    sliderTo(m_ui->horizontalSliderColorSharpness, &C::onColorSharpnessValueChanged);
    sliderTo(m_ui->horizontalSliderColorExposure, &C::onColorExposureValueChanged);
    sliderTo(m_ui->horizontalSliderColorWhiteBalance, &C::onColorWhiteBalanceValueChanged);
    textTo(m_ui->lineEditColorContrast, &C::onColorContrastTextChanged);
    textTo(m_ui->lineEditColorBrightness, &C::onColorBrightnessTextChanged);
    textTo(m_ui->lineEditColorHue, &C::onColorHueTextChanged);
    textTo(m_ui->lineEditColorGain, &C::onColorGainTextChanged);
    textTo(m_ui->lineEditColorGamma, &C::onColorGammaTextChanged);
    textTo(m_ui->lineEditColorSaturation, &C::onColorSaturationTextChanged);
    textTo(m_ui->lineEditColorSharpness, &C::onColorSharpnessTextChanged);
    textTo(m_ui->lineEditColorExposure, &C::onColorExposureTextChanged);
    textTo(m_ui->lineEditColorWhiteBalance, &C::onColorWhiteBalanceTextChanged);
    connect(m_ui->checkBoxColorAutoExposure, &QCheckBox::toggled, this, &C::onColorAutoExposureToggled);
    connect(m_ui->checkBoxColorAutoWhiteBalance, &QCheckBox::toggled, this,
            &C::onColorAutoWhiteBalanceToggled);
    connect(m_ui->pushButtonReset, &QPushButton::clicked, this, &C::onReset);

    // Runs with the connections already in place; this writes nothing to the camera because the
    // refresh sets its widgets silently.
    updateWidgets();
}

// The Ui class is complete only in this file, and the unique_ptr needs that to delete it.
PCSDKRGBDSensorController::~PCSDKRGBDSensorController() = default;

QString PCSDKRGBDSensorController::exposureText(int value, bool logarithmic)
{
    // For example, -5 gives 2^-5 x 1000 = "31.25" and 0 gives "1000.00".
    if (logarithmic)
        return QString::number(std::pow(2.0, value) * 1000.0, 'f', 2);
    return QString::number(value);
}

bool PCSDKRGBDSensorController::isLogarithmicExposure(const ColorPropertyRange& range)
{
    // A range of -13 to 0 is logarithmic; 1 to 10000 and -5 to 5 are not, and neither is 0 to 0.
    return range.minimum < 0 && range.maximum <= 0;
}

// Rows -------------------------------------------------------------------------------------------

PCSDKRGBDSensorController::Row PCSDKRGBDSensorController::contrastRow() const
{
    // A Row is a cheap bundle built on each call. Its pointers belong to the form, so it must not
    // be kept beyond the panel's life.
    return {rs::ColorContrast, m_ui->labelColorContrast, m_ui->horizontalSliderColorContrast,
            m_ui->lineEditColorContrast};
}
PCSDKRGBDSensorController::Row PCSDKRGBDSensorController::brightnessRow() const
{
    return {rs::ColorBrightness, m_ui->labelColorBrightness, m_ui->horizontalSliderColorBrightness,
            m_ui->lineEditColorBrightness};
}
PCSDKRGBDSensorController::Row PCSDKRGBDSensorController::hueRow() const
{
    return {rs::ColorHue, m_ui->labelColorHue, m_ui->horizontalSliderColorHue, m_ui->lineEditColorHue};
}
PCSDKRGBDSensorController::Row PCSDKRGBDSensorController::gainRow() const
{
    return {rs::ColorGain, m_ui->labelColorGain, m_ui->horizontalSliderColorGain, m_ui->lineEditColorGain};
}
PCSDKRGBDSensorController::Row PCSDKRGBDSensorController::gammaRow() const
{
    return {rs::ColorGamma, m_ui->labelColorGamma, m_ui->horizontalSliderColorGamma,
            m_ui->lineEditColorGamma};
}
PCSDKRGBDSensorController::Row PCSDKRGBDSensorController::saturationRow() const
{
    return {rs::ColorSaturation, m_ui->labelColorSaturation, m_ui->horizontalSliderColorSaturation,
            m_ui->lineEditColorSaturation};
}
PCSDKRGBDSensorController::Row PCSDKRGBDSensorController::sharpnessRow() const
{
    return {rs::ColorSharpness, m_ui->labelColorSharpness, m_ui->horizontalSliderColorSharpness,
            m_ui->lineEditColorSharpness};
}

// Serves the properties whose slider position is the value itself; the number goes to the camera
// and into the field unchanged.
void PCSDKRGBDSensorController::setPropertyFromSlider(const Row& row, int value)
{
    if (m_sensor)
        m_sensor->setColorProperty(row.property, value);
    setTextSilently(row.edit, QString::number(value));
}

void PCSDKRGBDSensorController::setFromText(const Row& row, const QString& text)
{
    bool ok = false;
    const int value = text.toInt(&ok, 10);
    // An empty field or a lone minus sign is common while typing, so camera and slider simply keep
    // their last value.
    if (!ok)
        return;
    if (m_sensor)
        m_sensor->setColorProperty(row.property, value);
    // Silent because the slider limits the number to its range and would otherwise send that
    // limited number and overwrite the text being typed.
    setValueSilently(row.slider, value);
}

// The signal carries only a number, so each property has its own slot and the Row tells the helper
// which property and widgets are meant.
void PCSDKRGBDSensorController::onColorContrastValueChanged(int value)
{
    setPropertyFromSlider(contrastRow(), value);
}
void PCSDKRGBDSensorController::onColorBrightnessValueChanged(int value)
{
    setPropertyFromSlider(brightnessRow(), value);
}
void PCSDKRGBDSensorController::onColorHueValueChanged(int value)
{
    setPropertyFromSlider(hueRow(), value);
}
void PCSDKRGBDSensorController::onColorGainValueChanged(int value)
{
    setPropertyFromSlider(gainRow(), value);
}
void PCSDKRGBDSensorController::onColorGammaValueChanged(int value)
{
    setPropertyFromSlider(gammaRow(), value);
}
void PCSDKRGBDSensorController::onColorSaturationValueChanged(int value)
{
    setPropertyFromSlider(saturationRow(), value);
}
void PCSDKRGBDSensorController::onColorSharpnessValueChanged(int value)
{
    setPropertyFromSlider(sharpnessRow(), value);
}

void PCSDKRGBDSensorController::onColorExposureValueChanged(int value)
{
    if (m_sensor)
        m_sensor->setColorProperty(rs::ColorExposure, value);
    // The camera gets the raw value while the field shows the converted one: position -5 sends -5
    // and displays 31.25 on a logarithmic range.
    setTextSilently(m_ui->lineEditColorExposure, exposureText(value, m_logarithmicExposure));
}

void PCSDKRGBDSensorController::onColorWhiteBalanceValueChanged(int value)
{
    // With a minimum of 2800 and a step of 10, position 120 becomes 120 x 10 + 2800 = 4000. The
    // product is formed in 64 bits because it may exceed an int.
    const std::int64_t w = std::int64_t(value) * whiteBalanceStep() + m_whiteBalanceRange.minimum;
    // A result outside int leaves both the camera and the field as they were.
    if (!fitsInt(w))
        return;
    if (m_sensor)
        m_sensor->setColorProperty(rs::ColorWhiteBalance, int(w));
    setTextSilently(m_ui->lineEditColorWhiteBalance, QString::number(w));
}

void PCSDKRGBDSensorController::onColorContrastTextChanged(const QString& text)
{
    setFromText(contrastRow(), text);
}
void PCSDKRGBDSensorController::onColorBrightnessTextChanged(const QString& text)
{
    setFromText(brightnessRow(), text);
}
void PCSDKRGBDSensorController::onColorHueTextChanged(const QString& text)
{
    setFromText(hueRow(), text);
}
void PCSDKRGBDSensorController::onColorGainTextChanged(const QString& text)
{
    setFromText(gainRow(), text);
}
void PCSDKRGBDSensorController::onColorGammaTextChanged(const QString& text)
{
    setFromText(gammaRow(), text);
}
void PCSDKRGBDSensorController::onColorSaturationTextChanged(const QString& text)
{
    setFromText(saturationRow(), text);
}
void PCSDKRGBDSensorController::onColorSharpnessTextChanged(const QString& text)
{
    setFromText(sharpnessRow(), text);
}

void PCSDKRGBDSensorController::onColorExposureTextChanged(const QString& text)
{
    bool ok = false;
    // Read as a double because the logarithmic field holds milliseconds with decimals.
    double number = text.toDouble(&ok);
    if (!ok)
        return;
    // The inverse of exposureText: 31.25 gives log2(0.03125) = -5. A typed 30 gives about -5.06,
    // which rounds to -5 as well.
    if (m_logarithmicExposure)
        number = std::log2(number / 1000.0);
    // Zero or negative milliseconds, or numbers beyond an int, are no exposure.
    const double rounded = std::round(number);
    // Tested while still a double, since converting an out-of-range double to int is undefined.
    // Zero gives minus infinity and a negative number gives NaN, so isfinite stops both.
    if (!std::isfinite(rounded) || rounded < std::numeric_limits<int>::min() ||
        rounded > std::numeric_limits<int>::max())
        return;
    const int value = int(rounded);
    if (m_sensor)
        m_sensor->setColorProperty(rs::ColorExposure, value);
    // Only the slider moves; the field keeps the typed text, so 30 stays 30 although the camera
    // got -5.
    setValueSilently(m_ui->horizontalSliderColorExposure, value);
}

void PCSDKRGBDSensorController::onColorWhiteBalanceTextChanged(const QString& text)
{
    bool ok = false;
    const int typed = text.toInt(&ok, 10);
    if (!ok)
        return;
    const std::int64_t step = whiteBalanceStep();
    // k is the slider position and w the value at it. With minimum 2800 and step 10, typing 4007
    // gives k = 1207 / 10 = 120 and w = 4000.
    const std::int64_t k = (std::int64_t(typed) - m_whiteBalanceRange.minimum) / step;
    const std::int64_t w = m_whiteBalanceRange.minimum + k * step;
    if (!fitsInt(k) || !fitsInt(w))
        return;
    if (m_sensor)
        m_sensor->setColorProperty(rs::ColorWhiteBalance, int(w));
    // The slider takes the position, not the white balance itself. The field is left alone so that
    // typing can go on.
    setValueSilently(m_ui->horizontalSliderColorWhiteBalance, int(k));
}

void PCSDKRGBDSensorController::onColorAutoExposureToggled(bool value)
{
    if (!m_sensor)
        return;
    m_sensor->setColorPropertyAuto(rs::ColorExposure, value);
    // Read after the mode change so that the widgets start from the exposure the camera now
    // reports.
    const int exposure = m_sensor->getColorProperty(rs::ColorExposure);
    setValueSilently(m_ui->horizontalSliderColorExposure, exposure);
    setTextSilently(m_ui->lineEditColorExposure, exposureText(exposure, m_logarithmicExposure));
    // The silent setters emitted nothing, so the slots are called directly to make the shown
    // exposure the manual one. Gain is written along with it, from its slider's current position.
    if (!value) {
        onColorExposureValueChanged(m_ui->horizontalSliderColorExposure->value());
        onColorGainValueChanged(m_ui->horizontalSliderColorGain->value());
    }
}

void PCSDKRGBDSensorController::onColorAutoWhiteBalanceToggled(bool value)
{
    if (!m_sensor)
        return;
    m_sensor->setColorPropertyAuto(rs::ColorWhiteBalance, value);
    // Has to come before the write below, which takes its value from the slider position set here.
    showWhiteBalance(m_sensor->getColorProperty(rs::ColorWhiteBalance));
    // The write goes through the slider, so the value lands on a step: a reading of 4003 with
    // minimum 2800 and step 10 is written and shown as 4000.
    if (!value)
        onColorWhiteBalanceValueChanged(m_ui->horizontalSliderColorWhiteBalance->value());
}

void PCSDKRGBDSensorController::onReset()
{
    if (m_sensor)
        m_sensor->resetColorProperties();
    // The values after a reset are the camera's own, so they are read back, along with ranges and
    // automatic modes.
    updateWidgets();
}

// Refresh ----------------------------------------------------------------------------------------

int PCSDKRGBDSensorController::whiteBalanceStep() const
{
    // This result is used as a divisor in several places, so it must not be 0.
    return m_whiteBalanceRange.step > 0 ? m_whiteBalanceRange.step : 1;
}

void PCSDKRGBDSensorController::showWhiteBalance(int value)
{
    // Rounds to a slider position while the field below shows the exact number: 4003 with minimum
    // 2800 and step 10 puts the slider at 120 and the text at 4003.
    const std::int64_t position = (std::int64_t(value) - m_whiteBalanceRange.minimum) / whiteBalanceStep();
    setValueSilently(m_ui->horizontalSliderColorWhiteBalance, fitsInt(position) ? int(position) : 0);
    setTextSilently(m_ui->lineEditColorWhiteBalance, QString::number(value));
}

void PCSDKRGBDSensorController::showRow(const Row& row, bool supported)
{
    // Visibility is set both ways, so a row hidden by one refresh can come back in a later one.
    row.label->setVisible(supported);
    row.slider->setVisible(supported);
    row.edit->setVisible(supported);
}

// Uses m_sensor without a check; updateWidgets calls it only after ruling out null.
void PCSDKRGBDSensorController::loadRow(const Row& row, int value)
{
    const ColorPropertyRange range = m_sensor->getColorPropertyInfo(row.property);
    // The range goes first, because a value set earlier would be clamped to the old range.
    setRangeSilently(row.slider, range.minimum, range.maximum);
    setValueSilently(row.slider, value);
    setTextSilently(row.edit, QString::number(value));
}

void PCSDKRGBDSensorController::updateWidgets()
{
    // Without a sensor the panel stays as it is, neither hidden nor filled.
    if (!m_sensor)
        return;

    // These two ask the sensor whether the property is supported before reading it; the next group
    // learns it from the value read.
    for (const Row& row : {contrastRow(), brightnessRow()}) {
        const bool supported = m_sensor->isColorPropertySupported(row.property);
        showRow(row, supported);
        if (supported)
            loadRow(row, m_sensor->getColorProperty(row.property));
    }

    for (const Row& row : {hueRow(), gainRow(), gammaRow(), saturationRow(), sharpnessRow()}) {
        // Gain has its own getter, while its range still comes from getColorPropertyInfo through
        // loadRow.
        const int value =
            row.property == rs::ColorGain ? m_sensor->getGain() : m_sensor->getColorProperty(row.property);
        const bool supported = value != kUnsupported;
        showRow(row, supported);
        if (supported)
            loadRow(row, value);
    }

    // The check boxes stay visible when their value rows are hidden.
    const Row exposureRow{rs::ColorExposure, m_ui->labelColorExposure, m_ui->horizontalSliderColorExposure,
                          m_ui->lineEditColorExposure};
    const int exposure = m_sensor->getColorProperty(rs::ColorExposure);
    showRow(exposureRow, exposure != kUnsupported);
    if (exposure != kUnsupported) {
        const ColorPropertyRange range = m_sensor->getColorPropertyInfo(rs::ColorExposure);
        // Stored before the text is made, and kept for the slots, which convert typed and slider
        // exposures by the same scale.
        m_logarithmicExposure = isLogarithmicExposure(range);
        setRangeSilently(m_ui->horizontalSliderColorExposure, range.minimum, range.maximum);
        setValueSilently(m_ui->horizontalSliderColorExposure, exposure);
        setTextSilently(m_ui->lineEditColorExposure, exposureText(exposure, m_logarithmicExposure));
        // Any nonzero answer counts as on.
        const bool on = m_sensor->getColorPropertyAuto(rs::ColorExposure) != 0;
        setCheckedSilently(m_ui->checkBoxColorAutoExposure, on);
        // While the camera controls exposure itself, manual entry is blocked.
        m_ui->horizontalSliderColorExposure->setEnabled(!on);
        m_ui->lineEditColorExposure->setEnabled(!on);
    }

    const Row whiteBalanceRow{rs::ColorWhiteBalance, m_ui->labelColorWhiteBalance,
                              m_ui->horizontalSliderColorWhiteBalance, m_ui->lineEditColorWhiteBalance};
    const int whiteBalance = m_sensor->getColorProperty(rs::ColorWhiteBalance);
    showRow(whiteBalanceRow, whiteBalance != kUnsupported);
    if (whiteBalance != kUnsupported) {
        // Must be stored first: whiteBalanceStep and showWhiteBalance below both calculate from
        // this member.
        m_whiteBalanceRange = m_sensor->getColorPropertyInfo(rs::ColorWhiteBalance);
        // The slider counts steps from 0, so it can stop only on values the step allows. A range
        // of 2800 to 6500 with step 10 gives 3700 / 10 = 370 as the last position.
        const std::int64_t positions =
            (std::int64_t(m_whiteBalanceRange.maximum) - m_whiteBalanceRange.minimum) / whiteBalanceStep();
        // Set before showWhiteBalance so that the position is not clamped to the previous range. A
        // count too large for an int leaves the single position 0.
        setRangeSilently(m_ui->horizontalSliderColorWhiteBalance, 0, fitsInt(positions) ? int(positions) : 0);
        showWhiteBalance(whiteBalance);
        // Only an answer of exactly 1 counts as on here.
        const bool on = m_sensor->getColorPropertyAuto(rs::ColorWhiteBalance) == 1;
        setCheckedSilently(m_ui->checkBoxColorAutoWhiteBalance, on);
        m_ui->horizontalSliderColorWhiteBalance->setEnabled(!on);
        m_ui->lineEditColorWhiteBalance->setEnabled(!on);
    }
}

void PCSDKRGBDSensorController::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::LanguageChange)
        m_ui->retranslateUi(this);
    // The base class gets every event, including a language change already handled above.
    SensorController::changeEvent(event);
}

} // namespace Quendrix
