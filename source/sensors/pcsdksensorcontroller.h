#pragma once
// "Advanced Options" of a RealSense sensor: every colour-camera property the device offers, each
// a row of slider and value field, with automatic exposure and white balance.

#include "sensors/realsensesensor.h"
#include "sensors/sensorcontroller.h"

#include <memory>

class QLabel;
class QLineEdit;
class QSlider;

namespace Ui {
class PCSDKRGBDSensorController;
}

namespace Quendrix {

class PCSDKRGBDSensorController : public SensorController
{
    Q_OBJECT

  public:
    /// Reads every row from the device; the device is not reset. The sensor is not owned and
    /// must outlive the panel.
    explicit PCSDKRGBDSensorController(PCSDKRGBDSensor* sensor, QWidget* parent = nullptr);
    ~PCSDKRGBDSensorController() override;

    /// The exposure field's text for a property value: with a logarithmic exposure range
    /// 2^v x 1000 with two decimals (milliseconds), otherwise v.
    static QString exposureText(int value, bool logarithmic);
    /// Whether an exposure range is logarithmic (negative minimum, maximum at most 0).
    static bool isLogarithmicExposure(const ColorPropertyRange& range);

  public slots:
    void onColorContrastValueChanged(int value);
    void onColorBrightnessValueChanged(int value);
    void onColorHueValueChanged(int value);
    void onColorGainValueChanged(int value);
    void onColorGammaValueChanged(int value);
    void onColorSaturationValueChanged(int value);
    void onColorSharpnessValueChanged(int value);
    void onColorExposureValueChanged(int value);
    /// value is the slider position: the white balance is position x step + minimum.
    void onColorWhiteBalanceValueChanged(int value);
    void onColorContrastTextChanged(const QString& text);
    void onColorBrightnessTextChanged(const QString& text);
    void onColorHueTextChanged(const QString& text);
    void onColorGainTextChanged(const QString& text);
    void onColorGammaTextChanged(const QString& text);
    void onColorSaturationTextChanged(const QString& text);
    void onColorSharpnessTextChanged(const QString& text);
    /// Milliseconds with a logarithmic range, otherwise the property value.
    void onColorExposureTextChanged(const QString& text);
    /// Snapped down to the range's step.
    void onColorWhiteBalanceTextChanged(const QString& text);
    void onColorAutoExposureToggled(bool value);
    void onColorAutoWhiteBalanceToggled(bool value);
    void onReset();

  protected:
    void changeEvent(QEvent* event) override;

  private:
    struct Row
    {
        int property;
        QLabel* label;
        QSlider* slider;
        QLineEdit* edit;
    };

    void updateWidgets();
    void showRow(const Row& row, bool supported);
    /// A plain row (neither exposure nor white balance) from the device; value is its current one.
    void loadRow(const Row& row, int value);
    void setFromText(const Row& row, const QString& text);
    void setPropertyFromSlider(const Row& row, int value);
    /// The white-balance step; a device reporting none (or a negative one) counts as 1.
    int whiteBalanceStep() const;
    void showWhiteBalance(int value);

    Row contrastRow() const;
    Row brightnessRow() const;
    Row hueRow() const;
    Row gainRow() const;
    Row gammaRow() const;
    Row saturationRow() const;
    Row sharpnessRow() const;

    std::unique_ptr<Ui::PCSDKRGBDSensorController> m_ui;
    PCSDKRGBDSensor* m_sensor;
    ColorPropertyRange m_whiteBalanceRange;
    bool m_logarithmicExposure = true;
};

} // namespace Quendrix
