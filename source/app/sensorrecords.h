#pragma once
// What the main window keeps per sensor index, from a sensor set-up (and a workspace read before
// it) until the set-up is forgotten: one record per sensor, so that the formats, cut-off,
// orientation and saved configuration of a sensor stay together when sensors come and go.
//
// The sensor panel (SensorPanel) owns the records and shows the one of the sensor chosen in its
// list; workspaces are written from them and read into them. No widgets here.

#include "app/workspacefile.h"
#include "sensors/rgbdsensor.h"

#include <memory>
#include <vector>

namespace Quendrix {

class Properties;

struct SensorRecord
{
    /// Formats the user (or a workspace) chose; width and height below 0 for none. Kept across
    /// set-ups of the same selection, so that reopening the sensors takes them again.
    SensorFormat depthFormat;
    SensorFormat colorFormat;
    /// What the sensor offered at its last set-up; empty when it was not asked (a sequence, or no
    /// colour stream).
    std::vector<SensorFormat> offeredDepthFormats;
    std::vector<SensorFormat> offeredColorFormats;
    bool cutOffEnabled = false;
    /// Tenths of a centimetre (the spin box value x 10), that is millimetres.
    int cutOff = 0;
    /// Entry of the orientation list (SensorOrientation).
    int orientation = 0;
    /// The sensor's own settings from a workspace ("SensorProperties"); applied at its set-up.
    std::shared_ptr<Properties> savedConfiguration;

    bool hasDepthFormat() const { return depthFormat.width >= 0 && depthFormat.height >= 0; }
    bool hasColorFormat() const { return colorFormat.width >= 0 && colorFormat.height >= 0; }
};

class SensorRecords
{
  public:
    enum class Kind { Depth, Color };

    int count() const { return static_cast<int>(m_records.size()); }
    /// The record of the sensor; null outside the records.
    SensorRecord* find(int sensor);
    const SensorRecord* find(int sensor) const;
    /// The record of the sensor, made (with its defaults) when there is none yet; sensor >= 0.
    SensorRecord& at(int sensor);

    /// A new set-up of `count` sensors: each one's cut-off from the panel's boxes, orientation 0
    /// and nothing offered yet; the chosen formats and saved configurations of these indices stay.
    void setUp(int count, bool cutOffEnabled, int cutOff);
    /// Forgets everything, chosen formats and saved configurations included.
    void clear() { m_records.clear(); }

    /// Remembers entry `value` of what the sensor offered of the kind; false (nothing changed)
    /// when either is no valid index.
    bool rememberOffered(Kind kind, int sensor, int value);

    /// The sensor's chosen formats, orientation and cut-off (present only when enabled) into its
    /// workspace group.
    void describe(int sensor, Workspace::Sensor& group) const;
    /// A workspace group's chosen formats and configuration, before its sensors are set up.
    void rememberChoices(const Workspace::Sensor& group);
    /// A workspace group's orientation and cut-off onto a set-up sensor; true when the cut-off
    /// changed (it then goes to the frame hand-over). Nothing for sensors without a record.
    bool takeSettings(int sensor, const Workspace::Sensor& group);

  private:
    std::vector<SensorRecord> m_records;
};

} // namespace Quendrix
