#pragma once
// "Advanced Options" of an OpenNI2 sensor: automatic exposure and white balance and the manual
// exposure, through the sensor's generic colour-camera controls.

#include "sensors/sensorcontroller.h"

#include <memory>

namespace Ui {
class OpenNI2RGBDSensorController;
}

namespace Quendrix {

class RGBDSensor;

class OpenNI2RGBDSensorController : public SensorController
{
    Q_OBJECT

  public:
    /// Reads the device into the widgets, then sets the exposure to 30 (whatever the automatic
    /// modes are). The sensor is not owned and must outlive the panel.
    explicit OpenNI2RGBDSensorController(RGBDSensor* sensor, QWidget* parent = nullptr);
    ~OpenNI2RGBDSensorController() override;

  public slots:
    void onColorExposureValueChanged(int value);
    void onColorExposureTextChanged(const QString& text);
    /// Switching automatic exposure off also switches automatic white balance off and writes the
    /// slider's exposure again 100 ms later (the camera takes a manual value only once its
    /// automatic mode has settled).
    void onColorAutoExposureToggled(bool value);
    void onColorAutoWhiteBalanceToggled(bool value);
    void onReset();
    /// Writes the slider's exposure v as v + 1 and then v, so the device sees a change.
    void updateManualExposure();

  protected:
    void changeEvent(QEvent* event) override;

  private:
    void updateWidgets();

    std::unique_ptr<Ui::OpenNI2RGBDSensorController> m_ui;
    RGBDSensor* m_sensor;
};

} // namespace Quendrix
