#pragma once
// The sensor panel's pure parts: which offered video mode a sensor is set to, how modes read in
// the format lists, and what an orientation entry does to a sensor's views.

#include "sensors/rgbdsensor.h"

#include <Eigen/Core>
#include <QString>

#include <vector>

namespace Quendrix {

/// "640 x 480 @ 30 fps": integers in decimal, the rate as a text stream writes it (30, 29.97).
QString formatText(const SensorFormat& format);

/// Index of the offered depth format closest to the preferred one (0 when nothing fits):
/// the preferred size at the preferred rate (the highest rate there for a rate of 0), else the
/// widest format at the preferred rate (the highest rate for 0), else the highest rate at the
/// preferred size.
int chooseDepthFormat(const std::vector<SensorFormat>& formats, const SensorFormat& preferred);
/// The same for colour, except that a preferred width of 0 takes the widest matching format and
/// a preferred height of 0 matches any height.
int chooseColorFormat(const std::vector<SensorFormat>& formats, const SensorFormat& preferred);

/// The remembered format at index, when one was remembered there; otherwise 640 x 480 at 30.
SensorFormat preferredDepthFormat(const std::vector<SensorFormat>& remembered, int index);
/// The remembered format at index, when one was remembered there; otherwise 640 x 480 at 30 for
/// OpenNI2 sensors and any size at 30 for the others.
SensorFormat preferredColorFormat(const std::vector<SensorFormat>& remembered, int index, bool openNI2);

/// Entries of the orientation list, in order.
enum SensorOrientation {
    OrientationHorizontal = 0,
    OrientationHorizontalFlipped = 1,
    OrientationVertical = 2,
    OrientationVerticalFlipped = 3,
};
/// Image matrix of a sensor's colour and depth views: a quarter turn about z for the vertical
/// entries, the identity for the others (and for unknown indices).
Eigen::Matrix4d orientationMatrix(int orientation);
/// Whether the views are flipped: on for the unflipped entries (the cameras' images are
/// mirrored), off for the flipped ones and unknown indices.
bool orientationFlip(int orientation);

} // namespace Quendrix
