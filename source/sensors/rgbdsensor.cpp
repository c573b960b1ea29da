/*
 * Supplies the fallback answers a frame source inherits when it has no such control or
 * calibration, and keeps the listener list through which its frames leave. A derived class
 * overrides what its device offers; its capture code calls the notify methods, which run the
 * listeners one after another on the calling thread.
 */
#include "sensors/rgbdsensor.h"

#include <algorithm>

namespace Quendrix {

RGBDSensor::~RGBDSensor() = default;

void RGBDSensor::configure(const Properties*) {}

void RGBDSensor::configuration(Properties*) const {}

std::string RGBDSensor::getUuid()
{
    return std::string();
}
std::string RGBDSensor::getName()
{
    return std::string();
}

bool RGBDSensor::supportsAutoWhiteBalance()
{
    return false;
}
bool RGBDSensor::setAutoWhiteBalance(bool)
{
    return false;
}
bool RGBDSensor::getAutoWhiteBalance()
{
    return false;
}
bool RGBDSensor::supportsAutoExposure()
{
    return false;
}
bool RGBDSensor::setAutoExposure(bool)
{
    return false;
}
bool RGBDSensor::getAutoExposure()
{
    return false;
}
bool RGBDSensor::supportsGain()
{
    return false;
}
bool RGBDSensor::setGain(int)
{
    return false;
}
int RGBDSensor::getGain()
{
    return 0;
}
bool RGBDSensor::supportsExposure()
{
    return false;
}
bool RGBDSensor::setExposure(int)
{
    return false;
}
int RGBDSensor::getExposure()
{
    return 0;
}

// The parameter is never written, so a caller that ignores the false result goes on with whatever
// its matrix held before.
bool RGBDSensor::getDepthIntrinsics(Eigen::Matrix3d&)
{
    return false;
}
bool RGBDSensor::getColorIntrinsics(Eigen::Matrix3d&)
{
    return false;
}
bool RGBDSensor::getDepthToColorTransform(Eigen::Matrix4d&)
{
    return false;
}

void RGBDSensor::addListener(RGBDListener* listener)
{
    // Null is dropped here because the notify loops dereference each entry unchecked.
    if (!listener)
        return;
    if (std::find(m_listeners.begin(), m_listeners.end(), listener) == m_listeners.end())
        m_listeners.push_back(listener);
}

void RGBDSensor::notifyFrame(const RGBDFrame& frame) const
{
    // The listeners share the caller's record, and a slow one delays those behind it and the
    // sender.
    for (RGBDListener* listener : m_listeners)
        listener->onNewFrame(&frame);
}

void RGBDSensor::notifyFrameError(int attempt) const
{
    for (RGBDListener* listener : m_listeners)
        listener->onFrameError(attempt);
}

} // namespace Quendrix
