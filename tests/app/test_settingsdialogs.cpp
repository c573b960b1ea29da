// The Settings and Reconstruction Settings dialogs, driven with real clicks and typing on the
// offscreen platform: what they read, what Apply and OK write, and what they leave alone.

#include "app/reconstructionsettingsdialog.h"
#include "app/settingsdialog.h"

#include "core/datamodel.h"
#include "core/filedialog.h"
#include "core/logging.h"
#include "core/platform.h"
#include "core/reconstructionparameters.h"
#include "core/volumelimits.h"
#include "reconstruction/clcontext.h"

#include "findchild.h"
#include "settingsfolder.h"
#include "testcatalogues.h"
#include "testing.h"
#include "urlrecorder.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QDoubleSpinBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QSpinBox>
#include <QTest>
#include <QTranslator>

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <thread>

using namespace Quendrix;

namespace {

// 64 bits wide, because the sizes made with it exceed 32 bits: 6144 * MiB is 6,442,450,944.
constexpr std::uint64_t MiB = 1024 * 1024;

using QxTest::child;

// Clicks near the left edge and not in the middle, since Qt's check boxes and radio buttons react
// on their indicator and text; in a stretched one the middle may be empty space.
void click(QWidget* widget)
{
    QTest::mouseClick(widget, Qt::LeftButton, Qt::NoModifier, QPoint(6, widget->height() / 2));
}

void clickButton(QDialog& dialog, QDialogButtonBox::StandardButton which)
{
    // The button is found by its role and not by its text, which changes with the language in
    // these tests.
    click(child<QDialogButtonBox>(&dialog, "buttonBox")->button(which));
}

// Sends real key presses, so the field reacts as it does to a user. An empty text leaves the field
// empty.
void typeInto(QLineEdit* edit, const QString& text)
{
    // The keys insert at the cursor, so the old text has to go first; otherwise "12" would mix
    // with a "45" already there.
    edit->selectAll();
    QTest::keyClick(edit, Qt::Key_Delete);
    QTest::keyClicks(edit, text);
}

/// Settings of the user and of the machine in temporary folders of their own, and the per-user
/// data folder below a temporary home; the test catalogues under the application's names.
class SettingsDialogTest : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        // Moves the machine-wide settings below the temporary folder too, so that values of the
        // real machine cannot show through where the user has none.
        QSettings::setPath(QSettings::NativeFormat, QSettings::SystemScope, m_settings.path() + "/system");
        const char* previous = std::getenv("XDG_DATA_HOME");
        // Copied at once, because the setenv below may invalidate the pointer that getenv
        // returned. The optional stays empty when the variable was not set, which TearDown needs
        // to tell from an empty value.
        if (previous)
            m_previousDataHome = previous;
        m_dataHome = QString::fromStdString(QxTest::makeTempDir());
        setenv("XDG_DATA_HOME", m_dataHome.toUtf8().constData(), 1);
    }
    void TearDown() override
    {
        // A test or the dialog may have installed these. Taking them out keeps the language of one
        // test out of the next; for a translator that is not installed the call does nothing.
        QCoreApplication::removeTranslator(&translator);
        QCoreApplication::removeTranslator(&translatorQt);
        if (m_previousDataHome)
            setenv("XDG_DATA_HOME", m_previousDataHome->c_str(), 1);
        else
            unsetenv("XDG_DATA_HOME");
    }

    // A key that was not written gives an invalid QVariant, which lets a test tell "not stored"
    // from a stored false.
    static QVariant stored(const QString& key) { return userSettings().value(key); }
    static void store(const QString& key, const QVariant& value) { userSettings().setValue(key, value); }
    void storeMachine(const QString& key, const QVariant& value)
    {
        // A local object on purpose: its destructor writes the value out, so a dialog made
        // afterwards reads it.
        QSettings machine(QSettings::NativeFormat, QSettings::SystemScope, "Quendrix", "Trellovan Dovra");
        machine.setValue(key, value);
    }
    // The data folder is the temporary data home followed by the names of the organisation and the
    // application.
    QString defaultFolder() const { return m_dataHome + "/Quendrix/Trellovan Dovra"; }

    // The dialog gets pointers to the fixture's translators and changes them in place, so a test
    // can look at the translations after an Apply. It is shown at once because the tests click in
    // it.
    std::unique_ptr<SettingsDialog> makeDialog(DataModel* model = nullptr)
    {
        auto dialog = std::make_unique<SettingsDialog>(model, &translator, &translatorQt);
        dialog->show();
        return dialog;
    }

    QTranslator translator, translatorQt;

  private:
    QxTest::ScopedTestCatalogues m_catalogues;
    QxTest::ScopedSettingsFolder m_settings;
    QString m_dataHome;
    std::optional<std::string> m_previousDataHome;
};

} // namespace

// The list holds English, German and Chinese at 0, 1 and 2. The user's value counts first; when it
// is missing or "none", the machine's takes over, and a code outside the list shows as English.
TEST_F(SettingsDialogTest, ShowsTheStoredLanguage)
{
    struct Case
    {
        const char* what;
        std::optional<QString> user, machine;
        int index;
    };
    const Case cases[] = {
        {"nothing stored", std::nullopt, std::nullopt, 0},
        {"German", QString("de-de"), std::nullopt, 1},
        {"Chinese", QString("zh-cn"), std::nullopt, 2},
        {"a language the list lacks", QString("fr-fr"), std::nullopt, 0},
        {"none: the machine's German", QString("none"), QString("de-de"), 1},
        {"no user value: the machine's Chinese", std::nullopt, QString("zh-cn"), 2},
        {"the user's English before the machine's", QString("en-us"), QString("de-de"), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The rows share one settings folder. Without clearing both places, a value of an earlier
        // row, such as the machine's German, could show through in a later one.
        userSettings().remove("language");
        QSettings(QSettings::NativeFormat, QSettings::SystemScope, "Quendrix", "Trellovan Dovra")
            .remove("language");
        if (c.user)
            store("language", *c.user);
        if (c.machine)
            storeMachine("language", *c.machine);
        auto dialog = makeDialog();
        EXPECT_EQ(child<QComboBox>(dialog.get(), "comboBoxLanguage")->currentIndex(), c.index);
    }
}

TEST_F(SettingsDialogTest, OkThatLeavesTheLanguageAloneKeepsItAndItsTranslations)
{
    store("language", "fr-fr");
    // French has a catalogue here but no entry in the list, which stands for a language set up by
    // other means.
    ASSERT_TRUE(translator.load(":/French.qm"));
    ASSERT_TRUE(translatorQt.load(":/qt_fr.qm"));
    QCoreApplication::installTranslator(&translatorQt);
    QCoreApplication::installTranslator(&translator);
    auto dialog = makeDialog();
    ASSERT_EQ(child<QComboBox>(dialog.get(), "comboBoxLanguage")->currentIndex(), 0); // shown as English

    // The list shows entry 0, which would be stored as "en-us". OK must go by whether the user
    // changed the entry, not by what is shown, or it would overwrite "fr-fr" and drop both
    // catalogues.
    clickButton(*dialog, QDialogButtonBox::Ok);
    EXPECT_FALSE(dialog->isVisible());
    EXPECT_EQ(stored("language").toString(), "fr-fr");
    EXPECT_EQ(QCoreApplication::translate("MainWindow", "Test string"), QString::fromUtf8("Texte d'essai"));
    EXPECT_EQ(QCoreApplication::translate("QtTest", "Qt text"), "Texte de Qt");
}

TEST_F(SettingsDialogTest, PickingGermanStoresItAndInstallsBothCatalogues)
{
    store("language", "fr-fr");
    // The dialog works on this same object, so the German catalogue has to take the place of the
    // French one in it.
    ASSERT_TRUE(translator.load(":/French.qm"));
    QCoreApplication::installTranslator(&translator);
    auto dialog = makeDialog();
    auto* language = child<QComboBox>(dialog.get(), "comboBoxLanguage");
    language->setCurrentIndex(1);
    clickButton(*dialog, QDialogButtonBox::Apply);

    EXPECT_EQ(stored("language").toString(), "de-de");
    // The two texts come from two catalogues, the application's and Qt's, so both lines are needed
    // to see that both were loaded.
    EXPECT_EQ(QCoreApplication::translate("MainWindow", "Test string"), "Testtext");
    EXPECT_EQ(QCoreApplication::translate("QtTest", "Qt text"), "Qt-Text");
    // The language change re-translated the dialog and kept the entry just taken.
    EXPECT_EQ(language->currentIndex(), 1);

    // English removes both catalogues.
    language->setCurrentIndex(0);
    // English is the language of the source texts and needs no catalogue: with none installed,
    // translate returns the text it was given.
    clickButton(*dialog, QDialogButtonBox::Apply);
    EXPECT_EQ(stored("language").toString(), "en-us");
    EXPECT_EQ(QCoreApplication::translate("MainWindow", "Test string"), "Test string");
    EXPECT_EQ(QCoreApplication::translate("QtTest", "Qt text"), "Qt text");

    // Chinese has no catalogue here: skipped without a word, the code stored.
    language->setCurrentIndex(2);
    // The missing catalogue stops neither the storing nor the Apply. The texts stay as in the
    // source, because English removed the German ones before.
    clickButton(*dialog, QDialogButtonBox::Apply);
    EXPECT_EQ(stored("language").toString(), "zh-cn");
    EXPECT_EQ(QCoreApplication::translate("MainWindow", "Test string"), "Test string");
}

TEST_F(SettingsDialogTest, RecordingMemory)
{
    {
        ScopedAvailableMemoryOverride memory(6144 * MiB);
        auto dialog = makeDialog();
        // 5529 is nine tenths of 6144, which is 5529.6, without the fraction.
        EXPECT_EQ(child<QSpinBox>(dialog.get(), "spinBoxRecordingMemSize")->value(), 5529);
        EXPECT_TRUE(child<QRadioButton>(dialog.get(), "radioButtonAutomaticMemory")->isChecked());
        EXPECT_FALSE(child<QSpinBox>(dialog.get(), "spinBoxRecordingMemSize")->isEnabled());
        clickButton(*dialog, QDialogButtonBox::Apply);
        // Automatic is stored as -1 and not as the size shown, so the size can follow the free
        // memory the next time.
        EXPECT_EQ(stored("recordingMemSize").toInt(), -1);
    }
    {
        // 50 is below the smallest size the field takes. It shows 100 instead, and OK writes this
        // corrected value back although the user changed nothing.
        store("recordingMemSize", 50);
        auto dialog = makeDialog();
        auto* size = child<QSpinBox>(dialog.get(), "spinBoxRecordingMemSize");
        EXPECT_EQ(size->value(), 100);
        EXPECT_TRUE(child<QRadioButton>(dialog.get(), "radioButtonFixedMemory")->isChecked());
        EXPECT_TRUE(size->isEnabled());
        clickButton(*dialog, QDialogButtonBox::Ok);
        EXPECT_EQ(stored("recordingMemSize").toInt(), 100);
    }
    {
        // Unknown free memory: the smallest buffer.
        ScopedAvailableMemoryOverride memory(0);
        // The block before left 100 in the shared settings, so the automatic mode has to be stored
        // again.
        store("recordingMemSize", -1);
        auto dialog = makeDialog();
        EXPECT_EQ(child<QSpinBox>(dialog.get(), "spinBoxRecordingMemSize")->value(), 100);
    }
}

TEST_F(SettingsDialogTest, ApplyStoresTheCheckBoxesAndCancelStoresNothing)
{
    auto dialog = makeDialog();
    // With nothing stored, recording in memory and the sequence's timestamps are on and the beep
    // is off.
    EXPECT_TRUE(child<QGroupBox>(dialog.get(), "groupBoxInMemoryRecording")->isChecked());
    EXPECT_TRUE(child<QCheckBox>(dialog.get(), "checkBoxUseSequenceTimestamps")->isChecked());
    EXPECT_FALSE(child<QCheckBox>(dialog.get(), "checkBoxEnableBeep")->isChecked());

    child<QCheckBox>(dialog.get(), "checkBoxEnableBeep")->setChecked(true);
    // Cancel hides the dialog and neither stores nor reloads. The edit stays in the widgets, so
    // showing the same dialog again brings it back.
    clickButton(*dialog, QDialogButtonBox::Cancel);
    EXPECT_FALSE(stored("enableBeep").isValid());
    EXPECT_TRUE(child<QCheckBox>(dialog.get(), "checkBoxEnableBeep")->isChecked()); // the edit stays

    dialog->show();
    child<QGroupBox>(dialog.get(), "groupBoxInMemoryRecording")->setChecked(false);
    child<QCheckBox>(dialog.get(), "checkBoxUseSequenceTimestamps")->setChecked(false);
    clickButton(*dialog, QDialogButtonBox::Apply);
    // This true comes from the tick made before the Cancel: the later Apply stores what the
    // widgets hold.
    EXPECT_EQ(stored("enableBeep").toBool(), true);
    EXPECT_EQ(stored("inMemoryRecording").toBool(), false);
    EXPECT_EQ(stored("useSequenceTimestamps").toBool(), false);
    EXPECT_FALSE(stored("language").isValid()); // the language was not touched

    // A new dialog reads the settings afresh. Its group box is on by default, so finding it off
    // proves that the false was really stored.
    auto reopened = makeDialog();
    EXPECT_TRUE(child<QCheckBox>(reopened.get(), "checkBoxEnableBeep")->isChecked());
    EXPECT_FALSE(child<QGroupBox>(reopened.get(), "groupBoxInMemoryRecording")->isChecked());
}

TEST_F(SettingsDialogTest, TemporaryFolderLogFileAndFolderChooser)
{
    const QString kept = QString::fromStdString(QxTest::makeTempDir());
    store("sequenceTempLocation", kept);
    {
        auto dialog = makeDialog();
        // The field itself may show a shortened path, so the tests read the whole path from the
        // tool tip.
        EXPECT_EQ(child<QLineEdit>(dialog.get(), "lineEditTempSeqFolder")->toolTip(), kept);
    }

    // A stored folder that was deleted is reset at once.
    store("sequenceTempLocation", kept + "/deleted");
    // Building the dialog is enough for the reset; no button is pressed before the next check.
    auto dialog = makeDialog();
    EXPECT_EQ(stored("sequenceTempLocation").toString(), defaultFolder());
    EXPECT_EQ(child<QLineEdit>(dialog.get(), "lineEditTempSeqFolder")->toolTip(), defaultFolder());

    // The chooser starts in the stored folder and stores the pick at once; cancel changes nothing.
    std::vector<FileDialogRequest> requests;
    // The hook reads this variable at each call: it first answers with a folder, and emptied below
    // it acts as a cancelled chooser.
    QString answer = kept;
    ScopedFileDialogHook hook([&](const FileDialogRequest& r) {
        requests.push_back(r);
        return answer;
    });
    click(child<QPushButton>(dialog.get(), "pushButtonBrowseForSeqFolder"));
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].kind, FileDialogRequest::Directory);
    EXPECT_EQ(requests[0].caption, "Select folder");
    EXPECT_EQ(requests[0].startDir, defaultFolder());
    // No Apply came in between: the pick goes into the settings directly, so a later Cancel of the
    // dialog would not take it back.
    EXPECT_EQ(stored("sequenceTempLocation").toString(), kept);
    EXPECT_EQ(child<QLineEdit>(dialog.get(), "lineEditTempSeqFolder")->toolTip(), kept);
    answer.clear();
    click(child<QPushButton>(dialog.get(), "pushButtonBrowseForSeqFolder"));
    // The second chooser starts in the folder just picked, which shows that the start is taken
    // anew for each click.
    EXPECT_EQ(requests.back().startDir, kept);
    EXPECT_EQ(child<QLineEdit>(dialog.get(), "lineEditTempSeqFolder")->toolTip(), kept);

    // A path longer than the field shows elided in the middle; the tool tip holds all of it.
    {
        const QString deep = kept + "/recordings/of/the/workshop/scans/taken/in/december/before/the/holidays";
        // The folder must exist, or the dialog would replace it with the default one as above.
        ASSERT_TRUE(QDir().mkpath(deep));
        store("sequenceTempLocation", deep);
        auto shown = makeDialog();
        shown->show();
        // How much of the path fits depends on the width of the field, which is settled once the
        // window is on the screen.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(shown.get()));
        auto* field = child<QLineEdit>(shown.get(), "lineEditTempSeqFolder");
        EXPECT_EQ(field->toolTip(), deep);
        const QString text = field->text();
        ASSERT_TRUE(text.contains(QChar(0x2026))) << text.toStdString();
        // The part before the ellipsis must begin the path and the part after it must end it, so
        // the cut lies in the middle and no character was altered.
        EXPECT_TRUE(deep.startsWith(text.section(QChar(0x2026), 0, 0))) << text.toStdString();
        EXPECT_TRUE(deep.endsWith(text.section(QChar(0x2026), 1))) << text.toStdString();
        // The shortened text must fit into the field, or it would be clipped a second time at the
        // edge.
        EXPECT_LT(field->fontMetrics().horizontalAdvance(text), field->width());
        store("sequenceTempLocation", kept);
    }

    // Has to exist before the click, so that it catches the address the button opens.
    QxTest::UrlRecorder urls;
    click(child<QPushButton>(dialog.get(), "pushButtonOpenLogFile"));
    ASSERT_EQ(urls.urls().size(), 1);
    EXPECT_EQ(urls.urls()[0], QUrl::fromLocalFile(defaultFolder() + "/Trellovan Dovra.log"));
    // The button and the logging work out the path separately; this line holds them to the same
    // file.
    EXPECT_EQ(QString::fromStdString(defaultLogFilePath()), defaultFolder() + "/Trellovan Dovra.log");
}

namespace {

class EventCounter : public DataModelListener
{
  public:
    void onDataModelEvent(DataModelEvent event) override
    {
        kinds.push_back(event.kind);
        models.push_back(event.model);
    }
    std::vector<int> kinds;
    std::vector<DataModel*> models;
};

} // namespace

TEST_F(SettingsDialogTest, AnotherDeviceNotifiesTheModelOnce)
{
    DataModel model;
    // Plain objects without a real OpenCL device behind them: the test needs their addresses and
    // their number.
    ClPlatform platform;
    ClDevice first, second;
    model.clDevices = {{&platform, &first}, {&platform, &second}};
    model.clDeviceIndex = 1;
    EventCounter listener;
    model.addListener(&listener);

    auto dialog = makeDialog(&model);
    auto* gpu = child<QComboBox>(dialog.get(), "comboBoxGPU");
    ASSERT_EQ(gpu->count(), 2);
    EXPECT_EQ(gpu->currentIndex(), 1);

    clickButton(*dialog, QDialogButtonBox::Apply); // the same device: no event
    EXPECT_TRUE(listener.kinds.empty());

    gpu->setCurrentIndex(0);
    clickButton(*dialog, QDialogButtonBox::Apply);
    EXPECT_EQ(model.clDeviceIndex, 0);
    // One change of device gives one event, however many settings the same Apply writes.
    EXPECT_EQ(listener.kinds, std::vector<int>{DataModelEvent::DeviceChanged});
    EXPECT_EQ(listener.models, std::vector<DataModel*>{&model});
    // The list now shows the device the model already uses, so OK finds no difference and the
    // count stays at one.
    clickButton(*dialog, QDialogButtonBox::Ok);
    EXPECT_EQ(listener.kinds.size(), 1u);

    // The CPU engine (index = device count) shows no entry; the list stays as read.
    model.clDeviceIndex = 2;
    // Index 2 equals the number of devices and so lies one past the end of the list, which
    // therefore selects nothing (-1).
    auto cpu = makeDialog(&model);
    EXPECT_EQ(child<QComboBox>(cpu.get(), "comboBoxGPU")->currentIndex(), -1);
    // Apply must take -1 as "no choice". Writing it to the model would silently lose the CPU
    // engine.
    clickButton(*cpu, QDialogButtonBox::Apply);
    EXPECT_EQ(model.clDeviceIndex, 2);
    // The model holds pointers to the local devices, which were declared after it and are
    // destroyed first. Emptying the list keeps it from ending up with dangling pointers.
    model.clDevices.clear();
}

// Reconstruction settings ----------------------------------------------------------------------------

namespace {

// Filled row by row: the focal lengths sit on the diagonal and the image centre in the third
// column.
Eigen::Matrix3d intrinsics(double fx, double fy, double ux, double uy)
{
    Eigen::Matrix3d k;
    k << fx, 0, ux, 0, fy, uy, 0, 0, 1;
    return k;
}

class ReconstructionSettingsTest : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        parameters.setNumberOfSensors(2);
        parameters.setDepthIntrinsics(0, intrinsics(570, 571, 320, 240));
        // Sensor 2 as a sequence without intrinsics leaves it: unset.
        parameters.setDepthIntrinsics(1, Eigen::Matrix3d::Zero());
        // Counts the notifications of the parameters, whoever causes them, so a test can tell how
        // many writes one Apply announces.
        parameters.changed.connect([this] { ++changes; });
        dialog.setParameters(&parameters);
        dialog.show();
        // Reset as the last step, so that a test counts what it causes itself and not the set-up.
        changes = 0;
    }

    QLineEdit* edit(const char* name) { return child<QLineEdit>(&dialog, name); }
    void apply() { clickButton(dialog, QDialogButtonBox::Apply); }

    QxTest::ScopedSettingsFolder settings;
    ReconstructionParameters parameters;
    // Declared after the parameters, so it is destroyed before them and does not outlive what it
    // points to.
    ReconstructionSettingsDialog dialog;
    int changes = 0;
};

} // namespace

TEST(ReconstructionSettingsDialog, ShowsOnlyTheEverydayControlsAndTouchesNothingWhenBuilt)
{
    ReconstructionSettingsDialog dialog;
    dialog.show();
    // isVisible is also false for a child of a window that is not shown, hence the show() above;
    // the second list proves that the dialog really is visible.
    for (const char* hidden : {"groupBoxVolumeIntegration", "widgetICPSettings", "pushButtonLoad",
                               "pushButtonSave", "widgetVolumeSettings", "spinBoxBilateralFilterSize",
                               "labelBilateralFilterSize", "groupBoxTexturing"})
        EXPECT_FALSE(child<QWidget>(&dialog, hidden)->isVisible()) << hidden;
    for (const char* shown : {"lineEditFx", "lineEditVolResolutionX", "lineEditIcpRotationThreshold",
                              "lineEditIcpTranslationThreshold", "comboBoxSensor"})
        EXPECT_TRUE(child<QWidget>(&dialog, shown)->isVisible()) << shown;
    EXPECT_EQ(dialog.windowTitle(), "Reconstruction Settings");
    // Equal limits mean that the dialog has a fixed size.
    EXPECT_EQ(dialog.minimumSize(), dialog.maximumSize());
    EXPECT_EQ(dialog.parameters(), nullptr);
    // Apply has to check for missing parameters first, as the dialog can be shown before
    // setParameters is called.
    clickButton(dialog, QDialogButtonBox::Apply); // without parameters: nothing
}

TEST_F(ReconstructionSettingsTest, LoadsTheParameters)
{
    EXPECT_EQ(edit("lineEditVolResolutionX")->text(), "256");
    EXPECT_EQ(edit("lineEditIcpRotationThreshold")->text(), "45");
    EXPECT_EQ(edit("lineEditIcpTranslationThreshold")->text(), "200");
    EXPECT_EQ(edit("lineEditIcpUpdateThreshold")->text(), "0.1");
    EXPECT_EQ(edit("lineEditIcpCurvatureThreshold")->text(), "0.001");
    // The entries begin with one level, so the index is one less than the number: 2 stands for
    // three levels.
    EXPECT_EQ(child<QComboBox>(&dialog, "comboBoxIcpLevels")->currentIndex(), 2);
    EXPECT_EQ(child<QSpinBox>(&dialog, "spinBoxIcpIterLevel2")->value(), 4);
    // The slider holds the volume's shift along z, cut to a whole number because a slider has no
    // fractions.
    EXPECT_EQ(child<QSlider>(&dialog, "sliderVolDistance")->value(),
              int(parameters.volumeTransformation()(2, 3)));
    auto* sensors = child<QComboBox>(&dialog, "comboBoxSensor");
    ASSERT_EQ(sensors->count(), 2);
    // The texts count from 1 while the parameters count from 0: entry 1 is sensor 1 and reads
    // "Sensor 2".
    EXPECT_EQ(sensors->itemText(1), "Sensor 2");
    EXPECT_EQ(edit("lineEditFx")->text(), "570");
    EXPECT_EQ(edit("lineEditFy")->text(), "571");
    EXPECT_EQ(edit("lineEditUy")->text(), "240");

    // Sensor 2's intrinsics are unset: empty fields.
    ASSERT_FALSE(parameters.depthIntrinsics(1, *std::make_unique<Eigen::Matrix3d>()));
    // Changing the sensor reloads the four fields. Unset intrinsics must give empty fields and not
    // zeros, which would look like real values.
    sensors->setCurrentIndex(1);
    EXPECT_TRUE(edit("lineEditFx")->text().isEmpty());
    EXPECT_TRUE(edit("lineEditUy")->text().isEmpty());

    // A fourth sensor added elsewhere rebuilds the list and selects the first.
    parameters.setNumberOfSensors(4);
    // The list is right without handling events first: a change made on the dialog's own thread
    // reaches it directly, unlike one from another thread, tested further down.
    ASSERT_EQ(sensors->count(), 4);
    EXPECT_EQ(sensors->currentIndex(), 0);
    EXPECT_EQ(sensors->itemText(3), "Sensor 4");
    EXPECT_EQ(edit("lineEditFx")->text(), "570");
}

TEST_F(ReconstructionSettingsTest, ApplyWritesOnlyAcceptedValues)
{
    struct Case
    {
        const char* field;
        std::string text;
        std::function<double(const ReconstructionParameters&)> value;
        double expected;
    };
    // The getters return double, so that whole-number and fractional parameters share one column
    // of expected values.
    auto minMatches = [](const ReconstructionParameters& p) { return double(p.icpMinMatches); };
    auto maxWeight = [](const ReconstructionParameters& p) { return double(p.maxWeight); };
    auto distance = [](const ReconstructionParameters& p) { return p.icpDistanceThreshold; };
    auto point = [](const ReconstructionParameters& p) { return p.icpPointThreshold; };
    auto minTruncation = [](const ReconstructionParameters& p) { return p.minTruncation; };
    auto rotation = [](const ReconstructionParameters& p) { return p.icpRotationThreshold; };
    auto curvature = [](const ReconstructionParameters& p) { return p.icpCurvatureThreshold; };
    auto resolutionZ = [](const ReconstructionParameters& p) { return double(p.volumeResolution.z()); };
    // A refused text expects the default. The pairs mark the limits: 5 is refused and 6 accepted
    // for the matches, and 255 is accepted and 256 refused for the weight. The curvature takes a
    // negative number, the distance does not.
    const Case cases[] = {
        {"lineEditIcpMinMatches", "5", minMatches, 200},
        {"lineEditIcpMinMatches", "6", minMatches, 6},
        {"lineEditIntMaxWeight", "0", maxWeight, 128},
        {"lineEditIntMaxWeight", "256", maxWeight, 128},
        {"lineEditIntMaxWeight", "255", maxWeight, 255},
        {"lineEditIcpDistanceThreshold", "-1", distance, 100},
        {"lineEditIcpDistanceThreshold", "abc", distance, 0}, // no number counts as 0, accepted here
        {"lineEditIcpPointThreshold", "1.5", point, 0.8},
        {"lineEditIcpPointThreshold", "0.5", point, 0.5},
        {"lineEditIntMinTruncation", "0", minTruncation, 15},
        {"lineEditIntMinTruncation", "nan", minTruncation, 15},
        {"lineEditIcpRotationThreshold", "30.5", rotation, 30.5},
        {"lineEditIcpCurvatureThreshold", "-2", curvature, -2},
        {"lineEditVolResolutionZ", "0", resolutionZ, 256},
        {"lineEditVolResolutionZ", "512", resolutionZ, 512},
        // Beyond what a workspace gives back.
        {"lineEditVolResolutionZ", std::to_string(VolumeLimits::MaxResolution + 1), resolutionZ, 256},
        {"lineEditVolResolutionZ", std::to_string(VolumeLimits::MaxResolution), resolutionZ,
         VolumeLimits::MaxResolution},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.field) + " = " + c.text);
        parameters.setDefaults();
        parameters.setNumberOfSensors(2);
        // Puts the defaults into the fields. Otherwise the text of the row before would still
        // stand in its field and be applied together with the new one.
        dialog.updateFromParameters();
        typeInto(edit(c.field), QString::fromStdString(c.text));
        apply();
        EXPECT_EQ(c.value(parameters.snapshot()), c.expected);
        // When the value is already wrong, a second failure about the text would add nothing.
        if (c.value(parameters.snapshot()) != c.expected)
            continue;
        // The field keeps what was typed until the next reload.
        EXPECT_EQ(edit(c.field)->text().toStdString(), c.text);
    }
}

TEST_F(ReconstructionSettingsTest, ResolutionAndSizeAllOrNothing)
{
    typeInto(edit("lineEditVolResolutionX"), "512");
    typeInto(edit("lineEditVolResolutionY"), "512");
    typeInto(edit("lineEditVolResolutionZ"), "0");
    apply();
    // The zero in z also holds back the two valid 512s; a mixed size of 512 x 512 x 256 must not
    // arise.
    EXPECT_EQ(parameters.snapshot().volumeResolution, Eigen::Vector3i(256, 256, 256));
    // The 512s still stand in their fields after the refusal, so correcting z is enough for the
    // next Apply to write all three.
    typeInto(edit("lineEditVolResolutionZ"), "128");
    apply();
    EXPECT_EQ(parameters.snapshot().volumeResolution, Eigen::Vector3i(512, 512, 128));
}

TEST_F(ReconstructionSettingsTest, IntrinsicsAreWrittenOnlyWhenTheyMakeSense)
{
    struct Case
    {
        const char* fx;
        const char* fy;
        const char* ux;
        const char* uy;
        bool written;
    };
    // Both focal lengths must be finite and above zero, while the image centre merely has to be a
    // number and may be negative. One bad field keeps all four from being written.
    const Case cases[] = {
        {"580", "581", "321", "241", true}, {"abc", "571", "320", "240", false},
        {"0", "571", "320", "240", false},  {"-5", "571", "320", "240", false},
        {"570", "", "320", "240", false},   {"570", "571", "x", "240", false},
        {"570", "571", "-3", "-4", true},   {"inf", "571", "320", "240", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.fx << " " << c.fy << " " << c.ux << " " << c.uy);
        // Gives each row the same start. It has to come before the typing, because a change made
        // outside the dialog reloads the fields.
        parameters.setDepthIntrinsics(0, intrinsics(570, 571, 320, 240));
        typeInto(edit("lineEditFx"), c.fx);
        typeInto(edit("lineEditFy"), c.fy);
        typeInto(edit("lineEditUx"), c.ux);
        typeInto(edit("lineEditUy"), c.uy);
        apply();
        Eigen::Matrix3d k;
        ASSERT_TRUE(parameters.depthIntrinsics(0, k));
        // The expected matrix is parsed from the same texts, so the exact comparison holds.
        if (c.written)
            EXPECT_EQ(k, intrinsics(std::atof(c.fx), std::atof(c.fy), std::atof(c.ux), std::atof(c.uy)));
        else
            EXPECT_EQ(k, intrinsics(570, 571, 320, 240));
    }

    // Unset intrinsics show empty fields, which write nothing.
    child<QComboBox>(&dialog, "comboBoxSensor")->setCurrentIndex(1);
    // The four empty fields must not be read as zeros and stored, which would turn unset
    // intrinsics into set but useless ones.
    apply();
    Eigen::Matrix3d k;
    EXPECT_FALSE(parameters.depthIntrinsics(1, k));
}

TEST_F(ReconstructionSettingsTest, AnApplyWithoutChangesNotifiesOnceForTheIntrinsics)
{
    apply();
    // Apply writes the intrinsics even when they are unchanged, and that is the one notification.
    // The other fields, being equal to the stored values, add none.
    EXPECT_EQ(changes, 1);
    // Its own writes do not reload the dialog: a typed value elsewhere survives.
    typeInto(edit("lineEditIcpRotationThreshold"), "45.0");
    // "45.0" is the same number as the stored 45. A reload caused by the dialog's own write would
    // turn the text into "45", so the unchanged text proves that there was none.
    apply();
    EXPECT_EQ(edit("lineEditIcpRotationThreshold")->text(), "45.0");
}

TEST_F(ReconstructionSettingsTest, LockedWhileAReconstructionRuns)
{
    parameters.setActive(true);
    EXPECT_FALSE(child<QGroupBox>(&dialog, "groupBoxVolume")->isEnabled());
    EXPECT_FALSE(child<QGroupBox>(&dialog, "groupBoxPreprocessing")->isEnabled());
    EXPECT_FALSE(child<QComboBox>(&dialog, "comboBoxIcpLevels")->isEnabled());

    // Typed in before the lock (the widgets refuse input now).
    edit("lineEditVolResolutionX")->setText("64");
    // setText and setCurrentIndex work on disabled widgets too, which leaves the fields as if they
    // had been edited just before the lock.
    edit("lineEditFx")->setText("600");
    child<QComboBox>(&dialog, "comboBoxIcpLevels")->setCurrentIndex(0);
    // This threshold stays open during a reconstruction, so it can be typed with real keys.
    typeInto(edit("lineEditIcpRotationThreshold"), "10");
    changes = 0;
    // Apply has to look at the lock itself. Disabled widgets alone would not help, since they
    // still hold the edited values.
    apply();
    const ReconstructionParameters p = parameters.snapshot();
    EXPECT_EQ(p.icpRotationThreshold, 10);
    EXPECT_EQ(p.volumeResolution.x(), 256);
    // The list was set to entry 0, which would mean one level; the stored three remain.
    EXPECT_EQ(p.icpLevels, 3);
    Eigen::Matrix3d k;
    ASSERT_TRUE(parameters.depthIntrinsics(0, k));
    EXPECT_EQ(k(0, 0), 570);
    // The intrinsics are not written here, so the one notification belongs to the threshold.
    EXPECT_EQ(changes, 1);

    parameters.setActive(false);
    EXPECT_TRUE(child<QGroupBox>(&dialog, "groupBoxVolume")->isEnabled());
}

TEST_F(ReconstructionSettingsTest, FewerLevelsShrinkTheIterationList)
{
    child<QSpinBox>(&dialog, "spinBoxIcpIterLevel1")->setValue(9);
    child<QSpinBox>(&dialog, "spinBoxIcpIterLevel2")->setValue(5);
    // Entry 1 stands for two levels.
    child<QComboBox>(&dialog, "comboBoxIcpLevels")->setCurrentIndex(1);
    apply();
    EXPECT_EQ(parameters.snapshot().icpLevels, 2);
    // The list is as long as the number of levels: the first two fields give 9 and 5, and the
    // third level's entry is dropped.
    EXPECT_EQ(parameters.icpIterations(), (std::vector<int>{9, 5}));

    // A language change shows the stored values again, so the next apply changes nothing.
    child<QComboBox>(&dialog, "comboBoxIcpLevels")->setCurrentIndex(2);
    QEvent change(QEvent::LanguageChange);
    // sendEvent delivers before it returns, so the next line can check the result at once.
    QCoreApplication::sendEvent(&dialog, &change);
    // The unsaved choice of three levels is gone and the stored two are shown again. If the list
    // kept entry 2, the Apply below would store three.
    EXPECT_EQ(child<QComboBox>(&dialog, "comboBoxIcpLevels")->currentIndex(), 1);
    apply();
    EXPECT_EQ(parameters.snapshot().icpLevels, 2);
    EXPECT_EQ(parameters.icpIterations(), (std::vector<int>{9, 5}));
}

TEST_F(ReconstructionSettingsTest, AChangeOnAnotherThreadArrivesQueued)
{
    // The change is made and announced on the worker, but widgets may be touched on their own
    // thread only, so the reload has to travel through the event queue.
    std::thread worker([this] {
        parameters.edit([](ReconstructionParameters& p) {
            p.icpTranslationThreshold = 123;
            return true;
        });
    });
    // The change is complete after the join. The old text on the next line thus shows that the
    // reload is still queued, not that the worker is slow.
    worker.join();
    EXPECT_EQ(edit("lineEditIcpTranslationThreshold")->text(), "200"); // not from the worker itself
    EXPECT_TRUE(QxTest::waitUntil([&] { return edit("lineEditIcpTranslationThreshold")->text() == "123"; }));

    // Detached: no reloads any more, also not from queued ones still on their way.
    std::thread late([this] { parameters.setVolumeResolution(64, 64, 64); });
    // Again a reload is queued, and no events are handled before the dialog is detached.
    late.join();
    dialog.setParameters(nullptr);
    parameters.setVolumeResolution(32, 32, 32);
    // Gives a reload left in the queue its chance to arrive. The field must keep 256: 64 would
    // come from the queued reload and 32 from a connection still in place.
    QCoreApplication::processEvents();
    EXPECT_EQ(edit("lineEditVolResolutionX")->text(), "256");
}

TEST_F(ReconstructionSettingsTest, HiddenLoadAndSaveOnlyRememberTheFolder)
{
    std::vector<FileDialogRequest> requests;
    // Load and save get the same answer. The file does not exist, which does no harm as neither
    // test step needs its content.
    ScopedFileDialogHook hook([&](const FileDialogRequest& r) {
        requests.push_back(r);
        return QStringLiteral("/configs/a.xml");
    });
    // Typed but not applied, so the steps below can tell which of the two calls applies the
    // fields.
    typeInto(edit("lineEditIcpRotationThreshold"), "12");
    dialog.load();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].kind, FileDialogRequest::OpenFile);
    EXPECT_EQ(requests[0].caption, "Open configuration file");
    EXPECT_EQ(requests[0].filter, "Configuration files (*.xml)");
    // No folder is remembered yet, so the dialog starts in the current one.
    EXPECT_EQ(requests[0].startDir, QDir::currentPath());
    EXPECT_EQ(parameters.snapshot().icpRotationThreshold, 45); // load applies nothing
    dialog.save();
    EXPECT_EQ(requests[1].kind, FileDialogRequest::SaveFile);
    EXPECT_EQ(requests[1].caption, "Save configuration file");
    // The 12 also shows that load left the typed text in its field.
    EXPECT_EQ(parameters.snapshot().icpRotationThreshold, 12); // save applies
    // The folder is stored without the file name: "/configs/a.xml" leaves "/configs".
    EXPECT_EQ(QSettings("Quendrix", "Trellovan Dovra").value("config/save").toString(), "/configs");
}
