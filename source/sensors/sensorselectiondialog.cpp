/*
 * Turns the offered sensors into sorted, numbered list lines and hands back the chosen ones. Each
 * line carries the index its sensor had in the offered list; the constructor uses it to store that
 * sensor's pointer as an integer in the list item, and accept converts the integers of the
 * selected items back into pointers.
 */
#include "sensors/sensorselectiondialog.h"

#include "sensors/rgbdsensor.h"
#include "ui_sensorselectiondialog.h"

#include <QEvent>
#include <QListWidgetItem>

#include <algorithm>
#include <numeric>

namespace Quendrix {

std::vector<SensorListEntry> sensorListEntries(const std::vector<std::string>& names)
{
    // Indices are sorted instead of the names, so each line can still find its sensor. The sort is
    // stable, which makes equal names keep their offered order and get their numbers in it.
    std::vector<int> order(names.size());
    std::iota(order.begin(), order.end(), 0);
    // std::string compares its characters as unsigned bytes.
    std::stable_sort(order.begin(), order.end(), [&](int a, int b) { return names[a] < names[b]; });

    std::vector<SensorListEntry> entries;
    entries.reserve(order.size());
    // Each pass handles one run of equal names: "B", "A", "B" sorts to the indices 1, 0, 2 and
    // gives "A", "B #1", "B #2".
    for (std::size_t first = 0; first < order.size();) {
        std::size_t end = first + 1;
        while (end < order.size() && names[order[end]] == names[order[first]])
            ++end;
        for (std::size_t i = first; i < end; ++i) {
            SensorListEntry entry{names[order[i]], order[i]};
            if (end - first > 1)
                entry.text += " #" + std::to_string(i - first + 1);
            entries.push_back(std::move(entry));
        }
        first = end;
    }
    return entries;
}

SensorSelectionDialog::SensorSelectionDialog(const std::vector<RGBDSensor*>& sensors, QWidget* parent)
    : QDialog(parent, Qt::FramelessWindowHint), m_ui(std::make_unique<Ui::SensorSelectionDialog>())
{
    m_ui->setupUi(this);
    // The style rule below selects by this object name, so the two strings must agree or the
    // border is lost.
    setObjectName(QStringLiteral("topWidget"));
    setStyleSheet(QStringLiteral("QWidget#topWidget { border:2px solid white; }"));
    setSizeGripEnabled(false);

    std::vector<std::string> names;
    names.reserve(sensors.size());
    // A null sensor gets an empty name instead of being skipped, which keeps names and sensors
    // aligned index for index.
    for (RGBDSensor* sensor : sensors)
        names.push_back(sensor ? sensor->getName() : std::string());
    for (const SensorListEntry& entry : sensorListEntries(names)) {
        auto* item = new QListWidgetItem(QString::fromStdString(entry.text), m_ui->listWidgetSensors);
        item->setData(SensorRole, QVariant::fromValue<quint64>(static_cast<quint64>(
                                      reinterpret_cast<quintptr>(sensors[entry.index]))));
    }
}

SensorSelectionDialog::~SensorSelectionDialog() = default;

void SensorSelectionDialog::accept()
{
    for (QListWidgetItem* item : m_ui->listWidgetSensors->selectedItems())
        m_selected.push_back(
            reinterpret_cast<RGBDSensor*>(static_cast<quintptr>(item->data(SensorRole).toULongLong())));
    QDialog::accept();
}

void SensorSelectionDialog::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::LanguageChange)
        setWindowTitle(QCoreApplication::translate("SensorSelectionDialog", "Select Sensors"));
    QDialog::changeEvent(event);
}

} // namespace Quendrix
