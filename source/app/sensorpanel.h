#pragma once
// The sensor section of the main window's capture page, on the form's own widgets: the sensor
// list, the depth and colour format boxes, the orientation box, the sensor's own settings panel
// and the depth cut-off. It owns the per-sensor records (SensorRecords) and shows the one of the
// sensor chosen in the list; the window's slots forward to it, and the window's sensor set-up
// (setupSensors) builds it sensor by sensor.
//
// What a change means for running sensors (a new format reopens them) stays with the window.
// GUI thread.

#include "app/sensorrecords.h"

#include <QStringList>

#include <vector>

class Ui_MainWindow;

namespace Quendrix {

class FrameHandover;
class ReconstructionParameters;
class RGBDSensor;

class SensorPanel
{
  public:
    /// Collapses the section; the cut-off starts off at 250 (cm).
    SensorPanel(Ui_MainWindow& ui, ReconstructionParameters& parameters);
    SensorPanel(const SensorPanel&) = delete;
    SensorPanel& operator=(const SensorPanel&) = delete;

    /// The hand-over the cut-offs go to and whose player marks a sequence; null for none.
    void setHandover(FrameHandover* handover) { m_handover = handover; }

    SensorRecords& records() { return m_records; }
    const SensorRecords& records() const { return m_records; }

    // --- The window's sensor set-up, in this order ----------------------------------------------

    /// A set-up of `count` sensors: every record from the cut-off boxes (which go to the
    /// hand-over), orientation 0; the format boxes are shown for live sensors only.
    void beginSetUp(int count, bool sequence);
    /// Opens the live sensor, offers its depth formats (and colour formats when it has colour),
    /// sets it to the ones chosen from what it remembers and remembers what it took. False,
    /// logged, when it does not open or offers none of a kind.
    bool setUpFormats(int sensor, RGBDSensor& device);
    /// The sensor's saved configuration (from a workspace) onto the device, when there is one.
    void configure(int sensor, RGBDSensor& device) const;
    /// The sensor list: a sequence's `count` recorded sensors, numbered from 1, the first one
    /// current (signals blocked).
    void listRecordedSensors(int count);
    /// The sensor list: the live sensors by their device names, numbered from 1, the first one
    /// current (signals blocked).
    void listLiveSensors(const QStringList& deviceNames);
    /// Empties the list, the format boxes and the sensor's own panel; forgets every record.
    void clear();
    /// The list's entries again in the current language; the selection stays.
    void retranslate();

    // --- The form's controls (forwarded by the window's slots) ----------------------------------

    /// Shows the sensor's cut-off, orientation, own panel (live sensors only) and remembered
    /// formats; nothing for an index outside the parameters' sensors.
    void showSensor(int sensor, const std::vector<RGBDSensor*>& selected);
    /// Remembers entry `value` of the shown sensor's offered formats of the kind; false when it
    /// names none.
    bool chooseFormat(SensorRecords::Kind kind, int value);
    /// The cut-off boxes changed (value in the spin box's centimetres).
    void setCutOffEnabled(bool enabled);
    void setCutOff(int value);
    /// The orientation box changed; -1 (a box being emptied) is no choice.
    void setOrientation(int value);
    /// Every record's orientation onto its views, then the shown sensor again.
    void applyOrientations(const std::vector<RGBDSensor*>& selected);
    /// The sensor's cut-off into the hand-over.
    void applyCutOff(int sensor);

  private:
    /// The sensor the cut-off boxes edit, with a record made for it; -1 for none.
    int shownCutOffSensor();
    void applyOrientation(int sensor, int orientation);
    void showOwnPanel(int sensor, const std::vector<RGBDSensor*>& selected);
    /// Fills the list with the entries of m_listed, the first one current.
    void fillList();
    /// Entry i of the list in the current language.
    QString entryText(int i) const;

    Ui_MainWindow& m_ui;
    ReconstructionParameters& m_parameters;
    FrameHandover* m_handover = nullptr;
    SensorRecords m_records;
    /// What the list names, so that a language change can name it again: the device names of
    /// live sensors, or as many empty names as a sequence has recorded sensors.
    QStringList m_listed;
    bool m_listsRecorded = false;
};

} // namespace Quendrix
