/*
 * Builds the list of camera objects and answers questions about it. The list holds raw pointers
 * that its holder must delete. enumerateSensors replaces the whole list and removeDuplicateSensors
 * shrinks it, both deleting sensors, so a pointer copied out beforehand, such as a selection, may
 * dangle afterwards. The two lookups leave the list alone and match sensors by getUuid().
 */
#include "app/sensorenumeration.h"

#include "core/logging.h"
#include "sensors/openni2sensor.h"
#include "sensors/realsensesensor.h"

#include <algorithm>

namespace Quendrix {

namespace {

// Runs one camera family's enumeration into a list of its own; an exception loses only that
// family's sensors.
template <class Enumerate> bool enumerateInto(std::vector<RGBDSensor*>& found, Enumerate enumerate)
{
    try {
        enumerate(found);
        return true;
    } catch (...) {
        LOG4CXX_INFO(getLogger(), "Exception during sensor creation");
        // Sensors added before the throw are deleted here, because the caller merges this list
        // whatever the result was.
        for (RGBDSensor* sensor : found)
            delete sensor;
        found.clear();
        return false;
    }
}

} // namespace

bool enumerateSensors(std::vector<RGBDSensor*>& available, bool noSensor, bool noColor,
                      RGBDListener* listener)
{
    for (RGBDSensor* sensor : available)
        delete sensor;
    available.clear();
    if (noSensor)
        return true;

    std::vector<RGBDSensor*> realSense, openNI2;
    bool ok =
        enumerateInto(realSense, [](std::vector<RGBDSensor*>& out) { PCSDKRGBDSensor::enumerate(out); });
    // The call stands left of && so that it runs even when the first enumeration failed; with ok
    // in front, short-circuiting would skip the OpenNI2 cameras.
    ok = enumerateInto(openNI2, [](std::vector<RGBDSensor*>& out) { OpenNI2RGBDSensor::enumerate(out); }) &&
         ok;
    for (RGBDSensor* sensor : openNI2)
        if (auto* device = dynamic_cast<OpenNI2RGBDSensor*>(sensor))
            device->setNoColor(noColor);

    // RealSense entries go first, and removeDuplicateSensors keeps the earlier of two equal
    // identifiers, so a camera found by both families under one identifier stays a RealSense
    // sensor.
    available = std::move(realSense);
    available.insert(available.end(), openNI2.begin(), openNI2.end());
    if (listener)
        for (RGBDSensor* sensor : available)
            sensor->addListener(listener);
    return ok;
}

void removeDuplicateSensors(std::vector<RGBDSensor*>& available)
{
    // Asked once each: an OpenNI2 sensor that is not open opens its device to answer.
    std::vector<std::string> ids;
    ids.reserve(available.size());
    for (RGBDSensor* sensor : available)
        ids.push_back(sensor->getUuid());
    std::vector<RGBDSensor*> kept;
    std::vector<std::string> keptIds;
    for (std::size_t i = 0; i < available.size(); ++i) {
        // Identifiers A, B, A delete the third sensor and keep the first two in their order.
        if (std::find(keptIds.begin(), keptIds.end(), ids[i]) != keptIds.end()) {
            delete available[i];
            continue;
        }
        kept.push_back(available[i]);
        keptIds.push_back(ids[i]);
    }
    available = std::move(kept);
}

bool sensorsWithIds(const std::vector<RGBDSensor*>& available, const std::vector<std::string>& ids,
                    std::vector<RGBDSensor*>& selected)
{
    selected.clear();
    // An identifier given twice selects the same sensor twice, and an empty list of identifiers
    // succeeds with an empty selection.
    for (const std::string& id : ids) {
        RGBDSensor* match = nullptr;
        for (RGBDSensor* sensor : available)
            if (sensor->getUuid() == id) {
                match = sensor;
                break;
            }
        if (!match) {
            selected.clear();
            return false;
        }
        selected.push_back(match);
    }
    return true;
}

std::vector<std::string> missingSensorIds(const std::vector<RGBDSensor*>& available,
                                          const std::vector<std::string>& ids)
{
    std::vector<std::string> found;
    found.reserve(available.size());
    for (RGBDSensor* sensor : available)
        found.push_back(sensor->getUuid());
    std::vector<std::string> missing;
    // An identifier that is missing and listed twice is reported twice.
    for (const std::string& id : ids)
        if (std::find(found.begin(), found.end(), id) == found.end())
            missing.push_back(id);
    return missing;
}

} // namespace Quendrix
