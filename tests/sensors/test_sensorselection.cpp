// The "Select Sensors" dialog: the list's order and numbering, and the choice made with clicks.

#include "scriptedsensor.h"

#include "sensors/sensorselectiondialog.h"

#include <QDialogButtonBox>
#include <QListWidget>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

using namespace Quendrix;

namespace {

// Gives a scripted sensor a fixed name, from which the dialog makes the text of its line.
class NamedSensor : public QxTest::ScriptedSensor
{
  public:
    explicit NamedSensor(std::string name) : m_name(std::move(name)) {}
    std::string getName() override { return m_name; }

  private:
    std::string m_name;
};

// Reduces the entries to their texts so that a case can be compared as one vector; the indices are
// checked apart.
std::vector<std::string> texts(const std::vector<SensorListEntry>& entries)
{
    std::vector<std::string> result;
    for (const SensorListEntry& e : entries)
        result.push_back(e.text);
    return result;
}

// Items are painted in the list's viewport, and visualItemRect() gives coordinates of that
// viewport, so the click has to go there and not to the list. The tests show the dialog first, so
// that the items are laid out.
void clickItem(QListWidget* list, int row)
{
    const QRect rect = list->visualItemRect(list->item(row));
    QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::NoModifier, rect.center());
}

} // namespace

TEST(SensorListEntries, SortsByBytesAndNumbersEqualNames)
{
    struct Case
    {
        const char* what;
        std::vector<std::string> names;
        std::vector<std::string> expected;
    };
    // Names are ordered by unsigned byte: 'Z' is 90, 'a' is 97 and the first byte of the accented
    // word is 195, so that word comes last. A name offered once keeps its plain text; one offered
    // several times gets #1, #2 and so on, counted anew for each name.
    const Case cases[] = {
        {"the example",
         {"Kinect", "Intel RealSense", "Kinect"},
         {"Intel RealSense", "Kinect #1", "Kinect #2"}},
        {"a prefix first", {"Cam2", "Cam"}, {"Cam", "Cam2"}},
        {"capitals before small letters, bytes above 127 last",
         {"\xc3\xa9t\xc3\xa9", "abc", "Zed"},
         {"Zed", "abc", "\xc3\xa9t\xc3\xa9"}},
        {"runs numbered apart", {"B", "A", "B", "A", "B"}, {"A #1", "A #2", "B #1", "B #2", "B #3"}},
        {"one sensor", {"Only"}, {"Only"}},
        {"empty names", {"", ""}, {" #1", " #2"}},
        {"none", {}, {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(texts(sensorListEntries(c.names)), c.expected) << c.what;

    // Equal names keep their offered order, so each line names its own sensor.
    const auto entries = sensorListEntries({"K", "A", "K"});
    ASSERT_EQ(entries.size(), 3u);
    // index is the place in the offered list: A was offered second (1), the two K at 0 and 2, in
    // that order.
    EXPECT_EQ(entries[1].index, 0);
    EXPECT_EQ(entries[2].index, 2);
    EXPECT_EQ(entries[0].index, 1);
}

TEST(SensorSelectionDialog, ListsTheSensorsAndReturnsTheClickedOnes)
{
    NamedSensor kinectA("Kinect"), realSense("Intel RealSense"), kinectB("Kinect");
    // The dialog gets plain pointers; the sensors are declared before it and so outlive it.
    SensorSelectionDialog dialog({&kinectA, &realSense, &kinectB});
    EXPECT_EQ(dialog.objectName(), "topWidget");
    EXPECT_TRUE(dialog.windowFlags() & Qt::FramelessWindowHint);
    EXPECT_EQ(dialog.windowTitle(), "Select Sensors");
    EXPECT_EQ(dialog.size(), QSize(400, 300));
    EXPECT_FALSE(dialog.isSizeGripEnabled());
    dialog.show();

    auto* list = dialog.findChild<QListWidget*>("listWidgetSensors");
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(list->count(), 3);
    EXPECT_EQ(list->item(0)->text(), "Intel RealSense");
    EXPECT_EQ(list->item(1)->text(), "Kinect #1");
    EXPECT_EQ(list->item(2)->text(), "Kinect #2");
    // The item carries its sensor's address as a number, which ties a line to one sensor even
    // where names are equal.
    EXPECT_EQ(list->item(0)->data(Qt::UserRole + 1).toULongLong(), quint64(quintptr(&realSense)));
    EXPECT_TRUE(list->selectedItems().isEmpty());

    // Every click toggles its item.
    clickItem(list, 2);
    // Row 0 is clicked twice and ends unselected, which leaves rows 1 and 2, the two sensors of
    // equal name.
    clickItem(list, 0);
    clickItem(list, 1);
    clickItem(list, 0);
    auto* box = dialog.findChild<QDialogButtonBox*>("buttonBox");
    QTest::mouseClick(box->button(QDialogButtonBox::Ok), Qt::LeftButton);
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    std::vector<RGBDSensor*> chosen = dialog.selectedSensors();
    // Sorted on both sides, because the order of the selection is not part of the check.
    std::sort(chosen.begin(), chosen.end());
    std::vector<RGBDSensor*> expected{&kinectA, &kinectB};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(chosen, expected);
}

TEST(SensorSelectionDialog, OkWithoutASelectionAndCancel)
{
    NamedSensor a("A"), b("B");
    {
        SensorSelectionDialog dialog({&a, &b});
        dialog.show();
        QTest::mouseClick(dialog.findChild<QDialogButtonBox*>("buttonBox")->button(QDialogButtonBox::Ok),
                          Qt::LeftButton);
        // An empty choice is no reason to refuse OK; the caller has to cope with an empty list.
        EXPECT_EQ(dialog.result(), QDialog::Accepted);
        EXPECT_TRUE(dialog.selectedSensors().empty());
    }
    {
        SensorSelectionDialog dialog({&a, &b});
        dialog.show();
        clickItem(dialog.findChild<QListWidget*>("listWidgetSensors"), 0);
        QTest::mouseClick(dialog.findChild<QDialogButtonBox*>("buttonBox")->button(QDialogButtonBox::Cancel),
                          Qt::LeftButton);
        EXPECT_EQ(dialog.result(), QDialog::Rejected);
        // An item was selected, yet cancelling hands out nothing.
        EXPECT_TRUE(dialog.selectedSensors().empty());
    }
}
