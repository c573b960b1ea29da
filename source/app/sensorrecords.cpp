/*
 * Keeps one record per sensor in a vector indexed by sensor number, and moves formats, orientation
 * and cut-off between these records and workspace groups. rememberChoices() may run before a
 * set-up and makes the records it lacks, whereas rememberOffered(), describe() and takeSettings()
 * look records up and make none. setUp() resets orientation and cut-off but keeps chosen formats,
 * so takeSettings() has to come after it.
 */
#include "app/sensorrecords.h"

#include "core/properties.h"

#include <algorithm>

namespace Quendrix {

SensorRecord* SensorRecords::find(int sensor)
{
    return sensor >= 0 && sensor < count() ? &m_records[std::size_t(sensor)] : nullptr;
}

const SensorRecord* SensorRecords::find(int sensor) const
{
    return sensor >= 0 && sensor < count() ? &m_records[std::size_t(sensor)] : nullptr;
}

// Growing can move the whole vector, so pointers and references from earlier find() or at() calls
// must not be used afterwards. On an empty vector, at(2) also makes records 0 and 1 with their
// defaults.
SensorRecord& SensorRecords::at(int sensor)
{
    if (sensor >= count())
        m_records.resize(std::size_t(sensor) + 1);
    return m_records[std::size_t(sensor)];
}

void SensorRecords::setUp(int count, bool cutOffEnabled, int cutOff)
{
    // Shrinking drops the records past count, chosen formats included; a negative count leaves
    // none.
    m_records.resize(std::size_t(std::max(count, 0)));
    for (SensorRecord& record : m_records) {
        record.cutOffEnabled = cutOffEnabled;
        record.cutOff = cutOff;
        record.orientation = 0;
        record.offeredDepthFormats.clear();
        record.offeredColorFormats.clear();
    }
}

bool SensorRecords::rememberOffered(Kind kind, int sensor, int value)
{
    SensorRecord* record = find(sensor);
    if (!record)
        return false;
    const std::vector<SensorFormat>& offered =
        kind == Kind::Depth ? record->offeredDepthFormats : record->offeredColorFormats;
    if (value < 0 || std::size_t(value) >= offered.size())
        return false;
    (kind == Kind::Depth ? record->depthFormat : record->colorFormat) = offered[std::size_t(value)];
    return true;
}

void SensorRecords::describe(int sensor, Workspace::Sensor& group) const
{
    const SensorRecord* record = find(sensor);
    if (!record) {
        group.orientation = 0;
        return;
    }
    if (record->hasDepthFormat())
        group.depthFormat = record->depthFormat;
    if (record->hasColorFormat())
        group.colorFormat = record->colorFormat;
    group.orientation = record->orientation;
    if (record->cutOffEnabled)
        group.depthCutOff = record->cutOff;
}

void SensorRecords::rememberChoices(const Workspace::Sensor& group)
{
    if (!group.index || *group.index < 0)
        return;
    SensorRecord& record = at(*group.index);
    if (group.depthFormat)
        record.depthFormat = *group.depthFormat;
    if (group.colorFormat)
        record.colorFormat = *group.colorFormat;
    if (group.config) {
        // A new object each time, so a holder of the previous shared pointer keeps the old
        // settings unchanged.
        auto properties = std::make_shared<Properties>("SensorProperties");
        group.config->copyTo(properties.get(), true);
        record.savedConfiguration = std::move(properties);
    }
}

bool SensorRecords::takeSettings(int sensor, const Workspace::Sensor& group)
{
    SensorRecord* record = find(sensor);
    if (!record)
        return false;
    if (group.orientation)
        record->orientation = *group.orientation;
    // The orientation may already be taken when this gives false; the result speaks for the
    // cut-off alone.
    if (!group.depthCutOff)
        return false;
    record->cutOffEnabled = true;
    record->cutOff = *group.depthCutOff;
    return true;
}

} // namespace Quendrix
