#pragma once
// Video modes as short texts, so that a suite compares a sensor's whole mode list at once.

#include "sensors/rgbdsensor.h"

#include <string>
#include <vector>

namespace QxTest {

/// One "kind:WIDTHxHEIGHT@FPS" per format (the rate as a whole number), in order.
inline std::vector<std::string> modes(const std::vector<Quendrix::SensorFormat>& formats)
{
    std::vector<std::string> text;
    for (const Quendrix::SensorFormat& f : formats)
        text.push_back(std::to_string(f.kind) + ":" + std::to_string(f.width) + "x" +
                       std::to_string(f.height) + "@" + std::to_string(int(f.fps)));
    return text;
}

} // namespace QxTest
