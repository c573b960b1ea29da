#pragma once
// The frameless "Select Sensors" dialog: the user picks which of several connected cameras to use.

#include <QDialog>

#include <memory>
#include <string>
#include <vector>

namespace Ui {
class SensorSelectionDialog;
}

namespace Quendrix {

class RGBDSensor;

/// One line of the sensor list: the text shown and the position of its sensor in the offered list.
struct SensorListEntry
{
    std::string text;
    int index = -1;
};

/// The list's lines: names sorted byte by byte (a prefix first), and names that occur more than
/// once numbered " #1", " #2", ... within their run.
std::vector<SensorListEntry> sensorListEntries(const std::vector<std::string>& names);

class SensorSelectionDialog : public QDialog
{
    Q_OBJECT

  public:
    /// Item data role of the sensor pointer (an unsigned 64-bit integer).
    static constexpr int SensorRole = Qt::UserRole + 1;

    /// Lists the offered sensors (not owned) by name; nothing is selected.
    SensorSelectionDialog(const std::vector<RGBDSensor*>& sensors, QWidget* parent = nullptr);
    ~SensorSelectionDialog() override;

    /// The sensors chosen by the last accept, in the list widget's selection order.
    std::vector<RGBDSensor*> selectedSensors() const { return m_selected; }

  public:
    void accept() override;

  protected:
    void changeEvent(QEvent* event) override;

  private:
    std::unique_ptr<Ui::SensorSelectionDialog> m_ui;
    std::vector<RGBDSensor*> m_selected;
};

} // namespace Quendrix
