/*
 * Keeps the sensor controls of the main window's form in step with one record per sensor, and
 * passes changes on to the devices, the frame hand-over and the views. beginSetUp prepares the
 * records, setUpFormats stores what each device offers and accepts, and showSensor loads one
 * record back into the controls. User changes run the other way: into the shown sensor's record
 * first, then to whatever applies them. One set of widgets serves all sensors, so the combo boxes
 * are refilled with their signals blocked; otherwise a refill could pass for a user's choice.
 */
#include "app/sensorpanel.h"

#include "ui_mainwindow.h"

#include "app/mainwindowtexts.h"
#include "app/sensorformats.h"
#include "core/logging.h"
#include "core/reconstructionparameters.h"
#include "core/silentsetters.h"
#include "gl/glsliceview.h"
#include "reconstruction/framehandover.h"
#include "sensors/openni2sensor.h"
#include "sensors/sensorcontroller.h"
#include "sensors/sequenceplayer.h"
#include "views/displaywidgettrellovan.h"
#include "views/imageview2d.h"

#include <QSignalBlocker>

#include <algorithm>

namespace Quendrix {

namespace {

/// Takes every item out of the layout, deleting nested layouts, widgets and items.
void clearLayout(QLayout* layout)
{
    // takeAt hands the item over to this loop, which must therefore delete it. A nested layout is
    // its own item, so deleting the child also disposes of the item, and a second delete would be
    // an error. A widget does not belong to its item and is deleted separately; for a spacer
    // widget() is null and that delete does nothing.
    while (QLayoutItem* item = layout->takeAt(0)) {
        if (QLayout* child = item->layout()) {
            clearLayout(child);
            delete child;
        } else {
            delete item->widget();
            delete item;
        }
    }
}

void fillFormatCombo(QComboBox* combo, const std::vector<SensorFormat>& formats)
{
    // clear() and the first addItem() both change the current index and would signal it.
    const QSignalBlocker blocker(combo);
    combo->clear();
    for (const SensorFormat& format : formats)
        combo->addItem(formatText(format));
}

/// Offers the formats in the combo box, picks the one the choice gives, sets it on the sensor and
/// remembers it when the sensor takes it (otherwise the sensor keeps its format and the
/// remembered one stays). The offered formats are kept as well.
template <class Choose, class Apply>
void setUpFormat(QComboBox* combo, const std::vector<SensorFormat>& formats, Choose choose, Apply apply,
                 SensorFormat& remembered, std::vector<SensorFormat>& offered)
{
    fillFormatCombo(combo, formats);
    // The choice gives 0 even when nothing fits, so formats must not be empty here; setUpFormats
    // returns early in that case.
    const int index = choose(formats);
    {
        const QSignalBlocker blocker(combo);
        combo->setCurrentIndex(index);
    }
    if (apply(formats[std::size_t(index)]))
        remembered = formats[std::size_t(index)];
    offered = formats;
}

/// Refills the combo box with the offered formats and selects the remembered one (entry 0 when
/// none matches); nothing when either is missing.
void showRemembered(QComboBox* combo, const std::vector<SensorFormat>& offered,
                    const SensorFormat& remembered, bool isRemembered)
{
    if (offered.empty() || !isRemembered)
        return;
    fillFormatCombo(combo, offered);
    // The entry is found by comparing modes, since the record keeps the format itself and not its
    // place in the list.
    const auto match = std::find_if(offered.begin(), offered.end(),
                                    [&](const SensorFormat& f) { return f.sameMode(remembered); });
    const QSignalBlocker blocker(combo);
    combo->setCurrentIndex(match == offered.end() ? 0 : int(match - offered.begin()));
}

/// The sensor whose cut-off the controls edit: the one shown, or entry 0 while an open sequence
/// has no sensors yet; -1 for none.
int cutOffSensor(int shown, int count, bool sequenceOpen)
{
    // With two sensors, shown 1 gives 1 and shown 2 gives -1. With none, shown 0 gives 0 only
    // while a sequence is open, and the -1 of an empty combo box stays -1.
    if (shown >= 0 && shown < count)
        return shown;
    return shown == 0 && sequenceOpen && count == 0 ? 0 : -1;
}

} // namespace

SensorPanel::SensorPanel(Ui_MainWindow& ui, ReconstructionParameters& parameters)
    : m_ui(ui), m_parameters(parameters)
{
    m_ui.toolButtonSensor->setChecked(false);
    m_ui.widgetSensor->hide();
    m_ui.checkBoxDepthCutoff->setChecked(false);
    // The spin box counts centimetres: 250 is stored in a record as 2500 mm.
    m_ui.spinBoxDepthCutoff->setValue(250);
}

// --- Set-up --------------------------------------------------------------------------------------

void SensorPanel::beginSetUp(int count, bool sequence)
{
    // The cut-off now set in the controls goes in as the starting value.
    m_records.setUp(count, m_ui.checkBoxDepthCutoff->isChecked(), m_ui.spinBoxDepthCutoff->value() * 10);
    // Sent to the hand-over at once, so that the cut-off holds before the user touches a control.
    for (int i = 0; i < count; ++i)
        applyCutOff(i);
    // A sequence plays in its recorded formats.
    for (QWidget* widget : std::initializer_list<QWidget*>{m_ui.labelDepthFormat, m_ui.comboBoxDepthFormat,
                                                           m_ui.labelColorFormat, m_ui.comboBoxColorFormat})
        widget->setVisible(!sequence);
}

bool SensorPanel::setUpFormats(int sensor, RGBDSensor& device)
{
    SensorRecord& record = m_records.at(sensor);
    std::vector<SensorFormat> depthFormats;
    // The order matters: formats are asked only of a device that opened, and the check for an
    // empty list keeps the index in setUpFormat valid. On failure the return comes before the
    // combo box or the remembered format is changed.
    if (!device.open() || !device.getDepthFormats(depthFormats) || depthFormats.empty()) {
        LOG4CXX_ERROR(getLogger(), "Sensor " << sensor + 1 << " offers no depth format");
        return false;
    }
    // Wrapping the record's format in a list of one reuses the test for a remembered entry; a
    // format with a negative size falls back to 640 x 480 at 30.
    const SensorFormat preferredDepth = preferredDepthFormat({record.depthFormat}, 0);
    // The combo boxes are shared, so each sensor set up overwrites the entries of the one before.
    // The offered formats kept in the record let showSensor bring them back without asking the
    // device.
    setUpFormat(
        m_ui.comboBoxDepthFormat, depthFormats,
        [&](const std::vector<SensorFormat>& f) { return chooseDepthFormat(f, preferredDepth); },
        [&device](const SensorFormat& f) { return device.setDepthFormat(f); }, record.depthFormat,
        record.offeredDepthFormats);

    // A sensor without colour counts as fully set up.
    if (!device.hasColor())
        return true;
    std::vector<SensorFormat> colorFormats;
    if (!device.getColorFormats(colorFormats) || colorFormats.empty()) {
        LOG4CXX_ERROR(getLogger(), "Sensor " << sensor + 1 << " offers no colour format");
        return false;
    }
    // The camera family matters only while no colour format is remembered, as it decides the
    // default size.
    const bool openNI2 = dynamic_cast<OpenNI2RGBDSensor*>(&device) != nullptr;
    const SensorFormat preferredColor = preferredColorFormat({record.colorFormat}, 0, openNI2);
    setUpFormat(
        m_ui.comboBoxColorFormat, colorFormats,
        [&](const std::vector<SensorFormat>& f) { return chooseColorFormat(f, preferredColor); },
        [&device](const SensorFormat& f) { return device.setColorFormat(f); }, record.colorFormat,
        record.offeredColorFormats);
    return true;
}

// A sensor without a record or without a saved configuration is passed over silently.
void SensorPanel::configure(int sensor, RGBDSensor& device) const
{
    // RealSense cameras get no further device call: our device layer has none.
    if (const SensorRecord* record = m_records.find(sensor); record && record->savedConfiguration)
        device.configure(record->savedConfiguration.get());
}

void SensorPanel::listRecordedSensors(int count)
{
    m_listsRecorded = true;
    m_listed.clear();
    // Recorded sensors have no device name; the empty strings only carry the count, and entryText
    // builds the text from the number.
    for (int i = 0; i < count; ++i)
        m_listed << QString();
    fillList();
}

void SensorPanel::listLiveSensors(const QStringList& deviceNames)
{
    m_listsRecorded = false;
    m_listed = deviceNames;
    fillList();
}

void SensorPanel::fillList()
{
    // As the signals are blocked, selecting entry 0 does not load its record into the controls;
    // that takes a call of showSensor, which applyOrientations makes for the current entry.
    const QSignalBlocker blocker(m_ui.comboBoxSensor);
    m_ui.comboBoxSensor->clear();
    for (int i = 0; i < m_listed.size(); ++i)
        m_ui.comboBoxSensor->addItem(entryText(i));
    m_ui.comboBoxSensor->setCurrentIndex(m_listed.isEmpty() ? -1 : 0);
}

QString SensorPanel::entryText(int i) const
{
    if (m_listsRecorded)
        return MainWindowTr::tr("Sequence (sensor #%1)").arg(i + 1);
    // The name is inserted last, so a percent sign followed by a digit inside it is not taken for
    // a place marker.
    return MainWindowTr::tr("#%1 %2").arg(i + 1).arg(m_listed.value(i));
}

void SensorPanel::retranslate()
{
    // Renamed in place: the selection, and with it the shown sensor, stays as it is.
    const QSignalBlocker blocker(m_ui.comboBoxSensor);
    // Limited by both counts, so that neither the names nor the combo box is indexed past its end.
    const int count = std::min(int(m_listed.size()), m_ui.comboBoxSensor->count());
    for (int i = 0; i < count; ++i)
        m_ui.comboBoxSensor->setItemText(i, entryText(i));
}

void SensorPanel::clear()
{
    for (QComboBox* combo : {m_ui.comboBoxSensor, m_ui.comboBoxDepthFormat, m_ui.comboBoxColorFormat}) {
        const QSignalBlocker blocker(combo);
        combo->clear();
    }
    clearLayout(m_ui.verticalLayoutSensorController);
    // The cut-off controls are not reset here, so the next beginSetUp starts from the values they
    // still show.
    m_records.clear();
    m_listed.clear();
    m_listsRecorded = false;
}

// --- The form's controls -------------------------------------------------------------------------

void SensorPanel::showSensor(int sensor, const std::vector<RGBDSensor*>& selected)
{
    if (sensor < 0 || sensor >= m_parameters.numberOfSensors())
        return;
    const SensorRecord* record = m_records.find(sensor);
    if (record) {
        // Set silently, because a change signal reaching setCutOffEnabled or setCutOff would write
        // the value just read back into the record and on to the hand-over.
        setCheckedSilently(m_ui.checkBoxDepthCutoff, record->cutOffEnabled);
        {
            const QSignalBlocker blocker(m_ui.spinBoxDepthCutoff);
            m_ui.spinBoxDepthCutoff->setValue(record->cutOff / 10);
        }
        const QSignalBlocker blocker(m_ui.comboBoxSensorOrientation);
        m_ui.comboBoxSensorOrientation->setCurrentIndex(record->orientation);
    }

    showOwnPanel(sensor, selected);

    if (record) {
        showRemembered(m_ui.comboBoxColorFormat, record->offeredColorFormats, record->colorFormat,
                       record->hasColorFormat());
        showRemembered(m_ui.comboBoxDepthFormat, record->offeredDepthFormats, record->depthFormat,
                       record->hasDepthFormat());
    }
}

void SensorPanel::showOwnPanel(int sensor, const std::vector<RGBDSensor*>& selected)
{
    // The old panel goes now; a pending write of its own goes with it.
    clearLayout(m_ui.verticalLayoutSensorController);
    // During playback the layout stays empty, as the frames come from the sequence and not from a
    // device with settings.
    if (m_handover && m_handover->player())
        return;
    if (sensor < 0 || std::size_t(sensor) >= selected.size())
        return;
    // Without a controller for this sensor the layout stays empty. Adding the panel gives it a
    // place in the layout, from which the next clearLayout deletes it.
    if (SensorController* panel = createSensorController(selected[std::size_t(sensor)]))
        m_ui.verticalLayoutSensorController->addWidget(panel);
}

bool SensorPanel::chooseFormat(SensorRecords::Kind kind, int value)
{
    // No device call is made here; formats are set on a device in setUpFormats.
    return m_records.rememberOffered(kind, m_ui.comboBoxSensor->currentIndex(), value);
}

void SensorPanel::setCutOffEnabled(bool enabled)
{
    const int s = shownCutOffSensor();
    if (s < 0)
        return;
    m_records.at(s).cutOffEnabled = enabled;
    applyCutOff(s);
}

void SensorPanel::setCutOff(int value)
{
    const int s = shownCutOffSensor();
    if (s < 0)
        return;
    // The inverse of the division in showSensor: 120 in the spin box is stored as 1200 and shown
    // as 120 again.
    m_records.at(s).cutOff = value * 10;
    applyCutOff(s);
}

int SensorPanel::shownCutOffSensor()
{
    // A player in the hand-over stands for an open sequence; without a hand-over only a sensor
    // within the count can be edited.
    const int s = cutOffSensor(m_ui.comboBoxSensor->currentIndex(), m_parameters.numberOfSensors(),
                               m_handover && m_handover->player());
    if (s >= 0)
        m_records.at(s);
    return s;
}

void SensorPanel::applyCutOff(int sensor)
{
    const SensorRecord* record = m_records.find(sensor);
    // Without a hand-over the change stays in the record. Otherwise switch and distance go
    // together, so the distance is passed on even while the cut-off is off.
    if (!m_handover || !record)
        return;
    // Stored in the spin box's unit x 10, which is millimetres.
    m_handover->setDepthCutOff(sensor, record->cutOffEnabled, record->cutOff);
}

void SensorPanel::setOrientation(int value)
{
    // A combo box without a selection reports -1, which must not be stored as an orientation.
    if (m_parameters.numberOfSensors() == 0 || value < 0)
        return;
    const int s = m_ui.comboBoxSensor->currentIndex();
    SensorRecord* record = m_records.find(s);
    if (!record)
        return;
    // Stored before it is applied, so that showSensor and applyOrientations can restore it later.
    record->orientation = value;
    applyOrientation(s, value);
}

void SensorPanel::applyOrientation(int sensor, int orientation)
{
    DisplayWidgetTrellovan* display = m_ui.displayWidget;
    // Either view may be missing, and a view may have no slice yet; the flip is set even then.
    // Entry 2 gives a quarter turn with the flip on, entry 3 the same turn with it off.
    for (ImageView2D* view : {display->colorView(sensor), display->depthView(sensor)}) {
        if (!view)
            continue;
        if (GlSliceView* slice = view->sliceView())
            slice->setMatrix(orientationMatrix(orientation));
        view->setFlip(orientationFlip(orientation));
    }
    // A turn without a new flip changes only the slice's matrix.
    display->update();
}

void SensorPanel::applyOrientations(const std::vector<RGBDSensor*>& selected)
{
    // Each sensor has views of its own, so all records are applied and not just the shown one. The
    // unchecked dereference relies on find giving a record for every index below count().
    for (int i = 0; i < m_records.count(); ++i)
        applyOrientation(i, m_records.find(i)->orientation);
    const int current = m_ui.comboBoxSensor->currentIndex();
    if (current >= 0)
        showSensor(current, selected);
}

} // namespace Quendrix
