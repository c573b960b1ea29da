#pragma once
// The "Advanced Options" panel of a live sensor: colour-camera settings that go straight to the
// device. The main window asks the factory for the selected sensor's panel, places it in its
// sensor-options area and deletes it when another sensor is selected.

#include <QWidget>

/// Common base of the sensor panels.
class SensorController : public QWidget
{
    Q_OBJECT

  public:
    explicit SensorController(QWidget* parent = nullptr) : QWidget(parent) {}
};

namespace Quendrix {

class RGBDSensor;

/// The panel for the sensor's kind: RealSense or OpenNI2; null for a null sensor and for sensors
/// without one (image folders). Made without a parent; the caller owns it.
SensorController* createSensorController(RGBDSensor* sensor);

} // namespace Quendrix
