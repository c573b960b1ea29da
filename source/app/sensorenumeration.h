#pragma once
// Finding the connected cameras and picking sensors from the list found; the main window runs the
// enumeration as a job on the thread pool and owns the sensors.

#include <string>
#include <vector>

namespace Quendrix {

class RGBDListener;
class RGBDSensor;

/// Deletes the sensors of `available` and fills it with the connected cameras: the RealSense
/// cameras, then the OpenNI2 cameras (each told to leave its colour stream alone with noColor),
/// each enumerated into a list of its own so that neither loses the other's. With noSensor the
/// list stays empty. The listener (when given) is registered with every sensor once. False when
/// an enumeration threw ("Exception during sensor creation" is logged); the cameras found by the
/// other one are kept.
bool enumerateSensors(std::vector<RGBDSensor*>& available, bool noSensor, bool noColor,
                      RGBDListener* listener);

/// Deletes every later sensor with the identifier of an earlier one and takes it out of the list.
void removeDuplicateSensors(std::vector<RGBDSensor*>& available);

/// For each identifier in order the first available sensor with exactly that identifier. False,
/// with `selected` empty, when one of them has none.
bool sensorsWithIds(const std::vector<RGBDSensor*>& available, const std::vector<std::string>& ids,
                    std::vector<RGBDSensor*>& selected);

/// The identifiers, in the order given, that no available sensor has.
std::vector<std::string> missingSensorIds(const std::vector<RGBDSensor*>& available,
                                          const std::vector<std::string>& ids);

} // namespace Quendrix
