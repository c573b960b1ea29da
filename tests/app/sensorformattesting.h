#pragma once
// Short names for the depth and colour formats the sensor tests offer and choose.

#include "sensors/rgbdsensor.h"

namespace QxFormats {

inline Quendrix::SensorFormat depth(int w, int h, double fps)
{
    return Quendrix::SensorFormat(Quendrix::SensorFormat::Depth, w, h, fps);
}
inline Quendrix::SensorFormat color(int w, int h, double fps)
{
    return Quendrix::SensorFormat(Quendrix::SensorFormat::Color24, w, h, fps);
}

} // namespace QxFormats
