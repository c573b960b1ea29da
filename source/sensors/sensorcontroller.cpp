/*
 * Picks the settings panel by the sensor's dynamic type; the RealSense panel receives the derived
 * pointer, while for OpenNI2 the cast is only a test and the base pointer is passed on.
 */
#include "sensors/sensorcontroller.h"

#include "sensors/openni2sensor.h"
#include "sensors/openni2sensorcontroller.h"
#include "sensors/pcsdksensorcontroller.h"
#include "sensors/realsensesensor.h"

namespace Quendrix {

SensorController* createSensorController(RGBDSensor* sensor)
{
    if (!sensor)
        return nullptr;
    if (auto* realSense = dynamic_cast<PCSDKRGBDSensor*>(sensor))
        return new PCSDKRGBDSensorController(realSense);
    if (dynamic_cast<OpenNI2RGBDSensor*>(sensor))
        return new OpenNI2RGBDSensorController(sensor);
    return nullptr;
}

} // namespace Quendrix
