// The "Advanced Options" panels on real devices: OpenNI2 cameras of the scripted driver and
// RealSense cameras of the scripted device layer, driven with real clicks; and the factory.

#include "fakerealsense.h"
#include "findchild.h"
#include "openni2testing.h"
#include "scriptedsensor.h"
#include "testing.h"

#include "sensors/imagefoldersensor.h"
#include "sensors/openni2sensorcontroller.h"
#include "sensors/pcsdksensorcontroller.h"
#include "sensors/realsensesensor.h"
#include "sensors/sensorcontroller.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QSlider>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

using namespace Quendrix;
using QxTest::child;
using QxTestDriver::DeviceScript;
namespace rs = Quendrix::RealSense;

namespace {

// Property ids that key DeviceScript::colorProperties and come back as the first half of each
// entry in colorWrites. The tests read them with at(), which throws for an id the scripted device
// was not given.
constexpr int AutoWhiteBalance = 100, AutoExposure = 101, Exposure = 102, Gain = 103;

// Sends a real press and release 4 pixels from the left edge at half height. A check box reacts
// only over its indicator and label, so the default point, the centre of a widget stretched by its
// layout, could miss it.
void click(QAbstractButton* button)
{
    QTest::mouseClick(button, Qt::LeftButton, Qt::NoModifier, QPoint(4, button->height() / 2));
}

/// An opened OpenNI2 sensor on a fresh scripted device with the given colour properties.
struct OpenNI2Device
{
    // The default exposure of 40 differs from the 30 the panel sets, so a test can tell the
    // panel's write from the starting value. Both automatic modes are present, without which the
    // panel would hide itself.
    explicit OpenNI2Device(std::map<int, int> properties = {
                               {AutoWhiteBalance, 1}, {AutoExposure, 1}, {Exposure, 40}, {Gain, 100}})
    {
        // The uri is the key under which status() and removeDevice() find this device again.
        script.uri = QxTest::uniqueUri("1d27/0601");
        script.colorProperties = std::move(properties);
        sensor = QxTest::makeSensor(script);
        // Kept in a member instead of asserted, because a fatal Google Test assertion cannot be
        // used in a constructor. The tests check it before they go on.
        opened = sensor->open();
    }
    ~OpenNI2Device()
    {
        // The sensor goes first, while its device still exists. Left to the implicit destruction
        // of members, it would be closed only after removeDevice() had run.
        sensor.reset();
        QxTestDriver::removeDevice(script.uri);
    }
    QxTestDriver::DeviceStatus status() const { return QxTestDriver::status(script.uri); }
    // Filters the driver's log of writes down to one property and keeps the order, so a test can
    // take the count before a step and index the new entries from there.
    std::vector<std::pair<int, int>> writesOf(int property) const
    {
        std::vector<std::pair<int, int>> result;
        // status() returns a new snapshot by value; the loop keeps that temporary alive because it
        // binds directly to one of its members.
        for (const auto& w : status().colorWrites)
            if (w.first == property)
                result.push_back(w);
        return result;
    }

    DeviceScript script;
    std::unique_ptr<OpenNI2RGBDSensor> sensor;
    bool opened = false;
};

} // namespace

// Factory ----------------------------------------------------------------------------------------

TEST(SensorPanelFactory, PicksThePanelByTheSensorsKind)
{
    EXPECT_EQ(createSensorController(nullptr), nullptr);

    // The folder is not opened here: the sensor's type alone decides, and a folder of images has
    // no panel, so the result is null.
    FileSensor folder("/nonexistent", Eigen::Matrix3d::Identity(), Eigen::Matrix3d::Identity(),
                      Eigen::Matrix4d::Identity(), 100);
    EXPECT_EQ(createSensorController(&folder), nullptr);

    OpenNI2Device device;
    QX_REQUIRE_TEST_DRIVER();
    ASSERT_TRUE(device.opened);
    // The panel comes without a parent, so no Qt parent deletes it and the caller must. Declared
    // after device, it is destroyed before the sensor it works on.
    std::unique_ptr<SensorController> openni(createSensorController(device.sensor.get()));
    EXPECT_NE(dynamic_cast<OpenNI2RGBDSensorController*>(openni.get()), nullptr);
    EXPECT_EQ(openni->parent(), nullptr);
    EXPECT_EQ(openni->windowTitle(), "Advanced Options");

    // Has to exist before the sensor opens, since it supplies the camera, and is declared first so
    // that it outlives the sensor and the panel.
    QxTest::ScopedFakeRealSense fake;
    PCSDKRGBDSensor realSense("0 0", "");
    ASSERT_TRUE(realSense.open());
    std::unique_ptr<SensorController> panel(createSensorController(&realSense));
    EXPECT_NE(dynamic_cast<PCSDKRGBDSensorController*>(panel.get()), nullptr);
}

// OpenNI2 panel ----------------------------------------------------------------------------------

TEST(OpenNI2Panel, ShowsTheDeviceAndSetsExposure30)
{
    OpenNI2Device device;
    QX_REQUIRE_TEST_DRIVER();
    ASSERT_TRUE(device.opened);
    OpenNI2RGBDSensorController panel(device.sensor.get());
    panel.show();

    // Constructing the panel has already replaced the scripted 40 by 30, although automatic
    // exposure is on.
    EXPECT_EQ(device.status().colorProperties.at(Exposure), 30);
    EXPECT_FALSE(panel.isHidden());
    auto* slider = child<QSlider>(&panel, "horizontalSliderColorExposure");
    auto* edit = child<QLineEdit>(&panel, "lineEditColorExposure");
    EXPECT_EQ(slider->minimum(), 1);
    EXPECT_EQ(slider->maximum(), 250);
    EXPECT_EQ(slider->value(), 30);
    EXPECT_EQ(edit->text(), "30");
    EXPECT_TRUE(child<QCheckBox>(&panel, "checkBoxColorAutoExposure")->isChecked());
    EXPECT_TRUE(child<QCheckBox>(&panel, "checkBoxColorAutoWhiteBalance")->isChecked());
    EXPECT_FALSE(slider->isEnabled()); // automatic exposure on
    EXPECT_FALSE(edit->isEnabled());

    // Moving the slider writes the device and the field.
    slider->setEnabled(true);
    // setValue() emits valueChanged() and the panel's slot runs inside the call, so the device can
    // be checked at once without running the event loop.
    slider->setValue(77);
    EXPECT_EQ(device.status().colorProperties.at(Exposure), 77);
    EXPECT_EQ(edit->text(), "77");

    // A number in the field moves the slider; other text changes nothing.
    panel.onColorExposureTextChanged("55");
    // The slot was called directly in place of typing; slider and device have to agree once it
    // returns.
    EXPECT_EQ(slider->value(), 55);
    EXPECT_EQ(device.status().colorProperties.at(Exposure), 55);
    // The text has to be a number as a whole: taking the leading 5 would move slider and device
    // from 55 to 5.
    panel.onColorExposureTextChanged("5x");
    EXPECT_EQ(slider->value(), 55);
    EXPECT_EQ(device.status().colorProperties.at(Exposure), 55);
}

// Follows one uncheck, recheck and reset through to the device. Switching automatic exposure off
// acts at two times: both modes go off and the slider is enabled within the click, while the
// exposure is written again only later, once the event loop runs.
TEST(OpenNI2Panel, UncheckingAutoExposureAlsoEndsAutoWhiteBalanceAndRewritesTheExposureLater)
{
    OpenNI2Device device;
    QX_REQUIRE_TEST_DRIVER();
    ASSERT_TRUE(device.opened);
    OpenNI2RGBDSensorController panel(device.sensor.get());
    panel.show();
    auto* autoExposure = child<QCheckBox>(&panel, "checkBoxColorAutoExposure");
    auto* autoWhiteBalance = child<QCheckBox>(&panel, "checkBoxColorAutoWhiteBalance");
    auto* slider = child<QSlider>(&panel, "horizontalSliderColorExposure");

    // Building the panel has already written an exposure, so the click is judged by the entries
    // from this index on and not by the total.
    const std::size_t before = device.writesOf(Exposure).size();
    click(autoExposure);
    EXPECT_FALSE(autoExposure->isChecked());
    EXPECT_FALSE(autoWhiteBalance->isChecked());
    EXPECT_EQ(device.status().colorProperties.at(AutoExposure), 0);
    EXPECT_EQ(device.status().colorProperties.at(AutoWhiteBalance), 0);
    EXPECT_TRUE(slider->isEnabled());
    EXPECT_EQ(device.writesOf(Exposure).size(), before); // nothing yet

    // Runs the event loop until the delayed writes arrive. The condition accepts more than two, so
    // the exact count below is what catches a third.
    ASSERT_TRUE(QxTest::waitUntil([&] { return device.writesOf(Exposure).size() >= before + 2; }));
    const auto writes = device.writesOf(Exposure);
    EXPECT_EQ(writes.size(), before + 2);
    // The slider stands at 30: the device first gets 30 + 1 and then 30, so it sees a changed
    // value and still ends where the slider is.
    EXPECT_EQ(writes[before].second, 31);
    EXPECT_EQ(writes[before + 1].second, 30);
    // The 31 goes to the device alone and does not show in the field.
    EXPECT_EQ(child<QLineEdit>(&panel, "lineEditColorExposure")->text(), "30");

    // Checking it again switches only automatic exposure back on.
    click(autoExposure);
    // The coupling works in one direction: switching off takes white balance along, switching on
    // leaves it at 0.
    EXPECT_EQ(device.status().colorProperties.at(AutoExposure), 1);
    EXPECT_EQ(device.status().colorProperties.at(AutoWhiteBalance), 0);
    EXPECT_FALSE(slider->isEnabled());

    // "Reset to defaults" switches both automatic modes on and reads them back.
    click(child<QPushButton>(&panel, "pushButtonReset"));
    // White balance was 0 on the device until this click, so the 1 and the checked box can only
    // come from the reset.
    EXPECT_EQ(device.status().colorProperties.at(AutoWhiteBalance), 1);
    EXPECT_TRUE(autoWhiteBalance->isChecked());
}

// The delayed write has to end with the panel: nothing may reach the device on behalf of a panel
// that is gone.
TEST(OpenNI2Panel, DeletingThePanelCancelsThePendingExposureWrite)
{
    OpenNI2Device device;
    QX_REQUIRE_TEST_DRIVER();
    ASSERT_TRUE(device.opened);
    auto* panel = new OpenNI2RGBDSensorController(device.sensor.get());
    panel->show();
    click(child<QCheckBox>(panel, "checkBoxColorAutoExposure"));
    // Taken after the click, so whatever it wrote at once is already counted and only the pending
    // exposure writes could add to it.
    const std::size_t writes = device.status().colorWrites.size();
    delete panel; // another sensor selected within 100 ms

    // Longer than the 100 ms delay and with the event loop running, so a timer that survived the
    // deletion would fire in here. A plain sleep would not show it.
    QTest::qWait(250);
    EXPECT_EQ(device.status().colorWrites.size(), writes);
}

TEST(OpenNI2Panel, IsHiddenForACameraWithoutAutomaticModes)
{
    // OpenNI2 offers the colour-camera settings only with both automatic modes.
    OpenNI2Device device({{Exposure, 40}, {Gain, 100}});
    QX_REQUIRE_TEST_DRIVER();
    ASSERT_TRUE(device.opened);
    // The parent matters: show() on it shows each child that was not hidden explicitly, so the
    // panel stays hidden only if it hid itself. It also owns the panel and, declared after device,
    // deletes it while the sensor still exists.
    QWidget area;
    auto* panel = new OpenNI2RGBDSensorController(device.sensor.get(), &area);
    area.show();
    EXPECT_TRUE(panel->isHidden());
    EXPECT_FALSE(panel->isVisible());
}

namespace {

/// A sensor offering either automatic mode alone (no OpenNI2 camera does: the runtime offers the
/// colour settings only with both).
class PartialCamera : public QxTest::ScriptedSensor
{
  public:
    PartialCamera(bool autoExposure, bool autoWhiteBalance)
        : m_autoExposure(autoExposure), m_autoWhiteBalance(autoWhiteBalance)
    {
    }
    bool supportsAutoExposure() override { return m_autoExposure; }
    bool supportsAutoWhiteBalance() override { return m_autoWhiteBalance; }
    // Manual exposure, so the panel must enable the exposure slider.
    bool getAutoExposure() override { return false; }
    // On, so the white balance box must come up checked.
    bool getAutoWhiteBalance() override { return true; }
    // Records the value and reports success; getExposure() does not follow it.
    bool setExposure(int value) override
    {
        exposures.push_back(value);
        return true;
    }
    // Unlike the 30 the panel writes: a slider showing 30 therefore did not take its value from
    // here.
    int getExposure() override { return 12; }

    std::vector<int> exposures;

  private:
    bool m_autoExposure, m_autoWhiteBalance;
};

} // namespace

TEST(OpenNI2Panel, HidesTheRowsOfAMissingAutomaticMode)
{
    struct Case
    {
        bool autoExposure, autoWhiteBalance;
    };
    // The fourth combination, both modes present, is what the scripted OpenNI2 devices above
    // cover.
    for (const Case c : {Case{true, false}, Case{false, true}, Case{false, false}}) {
        SCOPED_TRACE(testing::Message()
                     << "exposure " << c.autoExposure << ", white balance " << c.autoWhiteBalance);
        PartialCamera camera(c.autoExposure, c.autoWhiteBalance);
        QWidget area;
        auto* panel = new OpenNI2RGBDSensorController(&camera, &area);
        area.show();
        // Comparing the whole vector makes a second write fail as well as a wrong value.
        EXPECT_EQ(camera.exposures, std::vector<int>{30}); // whatever the automatic modes are
        // One mode is enough to keep the panel; it hides only when both are missing.
        EXPECT_EQ(panel->isHidden(), !c.autoExposure && !c.autoWhiteBalance);
        if (panel->isHidden())
            continue;
        // isHidden() reports the widget's own flag and not that of its parents. The four widgets
        // of the exposure row have to change together.
        for (const char* name : {"horizontalSliderColorExposure", "lineEditColorExposure",
                                 "labelColorExposure", "checkBoxColorAutoExposure"})
            EXPECT_EQ(child<QWidget>(panel, name)->isHidden(), !c.autoExposure) << name;
        EXPECT_EQ(child<QCheckBox>(panel, "checkBoxColorAutoWhiteBalance")->isHidden(), !c.autoWhiteBalance);
        if (c.autoExposure) {
            EXPECT_TRUE(
                child<QSlider>(panel, "horizontalSliderColorExposure")->isEnabled()); // manual exposure
            EXPECT_EQ(child<QSlider>(panel, "horizontalSliderColorExposure")->value(), 30);
        }
        if (c.autoWhiteBalance) {
            EXPECT_TRUE(child<QCheckBox>(panel, "checkBoxColorAutoWhiteBalance")->isChecked());
        }
    }
}

// RealSense panel --------------------------------------------------------------------------------

namespace {

// Holds a scripted camera with nine colour properties and opens the panel on request. Tests change
// camera before openPanel() to shape what the panel reads at construction, or after it to play the
// part of a device that changes by itself.
class RealSensePanelTest : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        camera->properties = {
            {rs::ColorExposure, -5},  {rs::ColorWhiteBalance, 4000}, {rs::ColorContrast, 50},
            {rs::ColorBrightness, 0}, {rs::ColorGain, 64},           {rs::ColorGamma, 300},
            {rs::ColorHue, 0},        {rs::ColorSaturation, 64},     {rs::ColorSharpness, 50}};
        // A range below zero is the logarithmic kind: a value v stands for 2^v seconds, so -8 to
        // -1 covers 3.91 ms to 500 ms.
        range(rs::ColorExposure, -8, -1, 1);
        // Step 10 gives the white balance slider (6500 - 2800) / 10 = 370 steps instead of 3700.
        range(rs::ColorWhiteBalance, 2800, 6500, 10);
        range(rs::ColorContrast, 0, 100, 1);
        range(rs::ColorBrightness, -64, 64, 1);
        range(rs::ColorGain, 0, 128, 1);
        range(rs::ColorGamma, 100, 500, 1);
        range(rs::ColorHue, -180, 180, 1);
        range(rs::ColorSaturation, 0, 100, 1);
        range(rs::ColorSharpness, 0, 100, 1);
        // 0 is manual. An entry here gives the property an automatic mode even if its value is
        // missing.
        camera->autoModes = {{rs::ColorExposure, 0}, {rs::ColorWhiteBalance, 0}};
    }

    // Replaces the whole entry, so a test may call it again while the panel is open; the panel
    // takes up the new range at its next reset.
    void range(int id, float minimum, float maximum, float step)
    {
        rs::PropertyInfo info;
        info.minimum = minimum;
        info.maximum = maximum;
        info.step = step;
        info.defaultValue = minimum;
        camera->infos[id] = info;
    }

    // The test must have finished setting up the camera. The caller holds the panel as a local, so
    // it is destroyed before the fixture's sensor.
    std::unique_ptr<PCSDKRGBDSensorController> openPanel()
    {
        sensor = std::make_unique<PCSDKRGBDSensor>("0 0", "");
        // EXPECT, because ASSERT needs a function that returns void.
        EXPECT_TRUE(sensor->open());
        // Drops what opening the sensor wrote, so later checks see only the panel's writes.
        camera->propertyWrites.clear();
        auto panel = std::make_unique<PCSDKRGBDSensorController>(sensor.get());
        panel->show();
        return panel;
    }

    // Values written to one property, oldest first. Comparing the vector therefore checks the
    // number of writes as well as their values.
    std::vector<float> writesOf(int id) const
    {
        std::vector<float> values;
        for (const auto& [property, value] : camera->propertyWrites)
            if (property == id)
                values.push_back(value);
        return values;
    }

    // The order of these members counts: camera is initialised from fake, and sensor, declared
    // last, is destroyed first.
    QxTest::ScopedFakeRealSense fake;
    std::shared_ptr<QxTest::FakeCamera> camera = fake.camera;
    std::unique_ptr<PCSDKRGBDSensor> sensor;
};

} // namespace

TEST(RealSenseExposureText, LogarithmicRangesShowMilliseconds)
{
    struct Case
    {
        int minimum, maximum, value;
        bool logarithmic;
        const char* text;
    };
    // Logarithmic means a minimum below 0 and a maximum of at most 0; -1..1 and 0..0 are not. The
    // text is then 1000 * 2^value with two decimals: 1000 / 32 = 31.25 for -5, and 1000 / 256 =
    // 3.90625, shown as 3.91, for -8. Otherwise the value is printed as it is.
    const Case cases[] = {
        {-8, -1, -5, true, "31.25"},   {-8, 0, 0, true, "1000.00"}, {-8, -1, -8, true, "3.91"},
        {1, 10000, 300, false, "300"}, {-1, 1, -1, false, "-1"},    {0, 0, 0, false, "0"},
    };
    for (const Case& c : cases) {
        ColorPropertyRange range;
        range.minimum = c.minimum;
        range.maximum = c.maximum;
        EXPECT_EQ(PCSDKRGBDSensorController::isLogarithmicExposure(range), c.logarithmic)
            << c.minimum << ".." << c.maximum;
        EXPECT_EQ(PCSDKRGBDSensorController::exposureText(c.value, c.logarithmic), c.text) << c.value;
    }
}

TEST_F(RealSensePanelTest, ReadsEveryRowWithoutResettingTheDevice)
{
    auto panel = openPanel();
    // Building the panel may only read. A reset or a write here would change the picture of a
    // camera in use just by opening its options.
    EXPECT_TRUE(camera->resets.empty());
    EXPECT_TRUE(camera->propertyWrites.empty());

    auto* exposure = child<QSlider>(panel.get(), "horizontalSliderColorExposure");
    EXPECT_EQ(exposure->minimum(), -8);
    EXPECT_EQ(exposure->maximum(), -1);
    EXPECT_EQ(exposure->value(), -5);
    EXPECT_EQ(child<QLineEdit>(panel.get(), "lineEditColorExposure")->text(), "31.25");
    EXPECT_TRUE(exposure->isEnabled());

    // The slider counts steps from the minimum: (6500 - 2800) / 10 = 370 at the top and (4000 -
    // 2800) / 10 = 120 now. The field shows the device's own 4000.
    auto* whiteBalance = child<QSlider>(panel.get(), "horizontalSliderColorWhiteBalance");
    EXPECT_EQ(whiteBalance->minimum(), 0);
    EXPECT_EQ(whiteBalance->maximum(), 370);
    EXPECT_EQ(whiteBalance->value(), 120);
    EXPECT_EQ(child<QLineEdit>(panel.get(), "lineEditColorWhiteBalance")->text(), "4000");

    // Gamma, in contrast, has device values on the slider, so its minimum is 100 and not 0.
    auto* gamma = child<QSlider>(panel.get(), "horizontalSliderColorGamma");
    EXPECT_EQ(gamma->minimum(), 100);
    EXPECT_EQ(gamma->maximum(), 500);
    EXPECT_EQ(gamma->value(), 300);
    EXPECT_EQ(child<QLineEdit>(panel.get(), "lineEditColorGamma")->text(), "300");
}

TEST_F(RealSensePanelTest, WhiteBalanceFollowsTheRangesStep)
{
    auto panel = openPanel();
    auto* slider = child<QSlider>(panel.get(), "horizontalSliderColorWhiteBalance");
    auto* edit = child<QLineEdit>(panel.get(), "lineEditColorWhiteBalance");

    panel->onColorWhiteBalanceTextChanged("4005");
    // (4005 - 2800) / 10 = 120.5 falls to position 120, that is 2800 + 120 * 10 = 4000.
    EXPECT_EQ(camera->properties[rs::ColorWhiteBalance], 4000);
    EXPECT_EQ(slider->value(), 120);
    panel->onColorWhiteBalanceTextChanged("warm");
    // One entry only: the 4000 from the typed 4005, and nothing for the word. The slider already
    // stood at 120 and emitted no signal, so the text slot itself has to write.
    EXPECT_EQ(writesOf(rs::ColorWhiteBalance), std::vector<float>{4000});

    // Position 7 is 2800 + 7 * 10 on the device.
    slider->setValue(7);
    EXPECT_EQ(camera->properties[rs::ColorWhiteBalance], 2870);
    EXPECT_EQ(edit->text(), "2870");

    // A device reporting no step: one unit per slider position.
    range(rs::ColorWhiteBalance, 2800, 6500, 0);
    // The new range reaches the panel through the reset, which reads the rows again.
    click(child<QPushButton>(panel.get(), "pushButtonReset"));
    EXPECT_EQ(slider->maximum(), 3700);
    // The device still holds 2870 and the step now counts as 1: 2870 - 2800 = 70.
    EXPECT_EQ(slider->value(), 70);
    panel->onColorWhiteBalanceTextChanged("4005");
    EXPECT_EQ(camera->properties[rs::ColorWhiteBalance], 4005);
}

TEST_F(RealSensePanelTest, ExposureTypedInMillisecondsOnALogarithmicRange)
{
    auto panel = openPanel();
    auto* slider = child<QSlider>(panel.get(), "horizontalSliderColorExposure");
    struct Case
    {
        const char* text;
        // 0 can serve as the mark because the exposure range ends at -1.
        int expected; // 0: ignored
    };
    // The exponent is log2 of the time in seconds: 0.125 s is 2^-3 and 0.0625 s is 2^-4, while
    // log2(0.045) is about -4.47 and becomes -4. Zero and negative times have no logarithm, and
    // the last text is no number.
    const Case cases[] = {{"125", -3}, {"62.5", -4}, {"45", -4}, {"0", 0}, {"-3", 0}, {"abc", 0}};
    for (const Case& c : cases) {
        camera->propertyWrites.clear();
        // Puts the slider on a value that no case expects, without the signal that would write it
        // to the camera.
        slider->blockSignals(true);
        slider->setValue(-1);
        slider->blockSignals(false);
        panel->onColorExposureTextChanged(c.text);
        if (c.expected == 0) {
            EXPECT_TRUE(writesOf(rs::ColorExposure).empty()) << c.text;
            EXPECT_EQ(slider->value(), -1) << c.text;
        } else {
            // One write per text: moving the slider to match must not send the value a second
            // time.
            EXPECT_EQ(writesOf(rs::ColorExposure), std::vector<float>{float(c.expected)}) << c.text;
            EXPECT_EQ(slider->value(), c.expected) << c.text;
        }
    }
}

TEST_F(RealSensePanelTest, AutomaticModesReapplyTheSlidersWhenSwitchedOff)
{
    // Set before the panel is built, since it reads the modes then.
    camera->autoModes = {{rs::ColorExposure, 1}, {rs::ColorWhiteBalance, 1}};
    auto panel = openPanel();
    auto* autoExposure = child<QCheckBox>(panel.get(), "checkBoxColorAutoExposure");
    auto* autoWhiteBalance = child<QCheckBox>(panel.get(), "checkBoxColorAutoWhiteBalance");
    ASSERT_TRUE(autoExposure->isChecked());
    ASSERT_TRUE(autoWhiteBalance->isChecked());
    EXPECT_FALSE(child<QSlider>(panel.get(), "horizontalSliderColorExposure")->isEnabled());
    EXPECT_FALSE(child<QSlider>(panel.get(), "horizontalSliderColorWhiteBalance")->isEnabled());

    // The camera's automatic mode moved the exposure meanwhile.
    camera->properties[rs::ColorExposure] = -6;
    // Unchecking reads the camera's exposure back into the row and writes it as the manual value:
    // -6 in, -6 out, shown as 1000 / 64 = 15.625, rounded to 15.63. The -5 the slider held before
    // must not be sent.
    click(autoExposure);
    EXPECT_EQ(camera->autoModes[rs::ColorExposure], 0);
    EXPECT_EQ(child<QSlider>(panel.get(), "horizontalSliderColorExposure")->value(), -6);
    EXPECT_EQ(child<QLineEdit>(panel.get(), "lineEditColorExposure")->text(), "15.63");
    EXPECT_EQ(writesOf(rs::ColorExposure), std::vector<float>{-6});
    // The gain goes out again together with the exposure, at its unchanged value.
    EXPECT_EQ(writesOf(rs::ColorGain), std::vector<float>{64});

    // A value between two steps: (5004 - 2800) / 10 = 220.4 gives position 220, so 2800 + 2200 =
    // 5000 is written back and not 5004.
    camera->properties[rs::ColorWhiteBalance] = 5004;
    click(autoWhiteBalance);
    EXPECT_EQ(camera->autoModes[rs::ColorWhiteBalance], 0);
    EXPECT_EQ(child<QSlider>(panel.get(), "horizontalSliderColorWhiteBalance")->value(), 220);
    EXPECT_EQ(writesOf(rs::ColorWhiteBalance), std::vector<float>{5000});
    EXPECT_TRUE(child<QSlider>(panel.get(), "horizontalSliderColorWhiteBalance")->isEnabled());

    // Switching on writes no value.
    camera->propertyWrites.clear();
    click(autoExposure);
    EXPECT_EQ(camera->autoModes[rs::ColorExposure], 1);
    EXPECT_TRUE(camera->propertyWrites.empty());
}

TEST_F(RealSensePanelTest, UnsupportedPropertiesHideTheirRows)
{
    // A row needs both a range and a value, so each of the two is taken away once. This has to
    // happen before openPanel(), which decides what to show.
    camera->infos.erase(rs::ColorContrast); // no range: unsupported
    camera->properties.erase(rs::ColorHue); // no value: unsupported
    // Only the values go. The entries in autoModes stay, which is why the two check boxes remain
    // visible below.
    camera->properties.erase(rs::ColorExposure);
    camera->properties.erase(rs::ColorWhiteBalance);
    auto panel = openPanel();
    for (const char* hidden : {"horizontalSliderColorContrast", "horizontalSliderColorHue",
                               "horizontalSliderColorExposure", "horizontalSliderColorWhiteBalance"})
        EXPECT_TRUE(child<QSlider>(panel.get(), hidden)->isHidden()) << hidden;
    for (const char* hidden :
         {"labelColorContrast", "labelColorHue", "labelColorExposure", "labelColorWhiteBalance"})
        EXPECT_TRUE(child<QLabel>(panel.get(), hidden)->isHidden()) << hidden;
    EXPECT_TRUE(child<QLineEdit>(panel.get(), "lineEditColorHue")->isHidden());
    // The counterpart: a supported row is not affected by its hidden neighbours.
    EXPECT_FALSE(child<QSlider>(panel.get(), "horizontalSliderColorGain")->isHidden());
    EXPECT_FALSE(child<QCheckBox>(panel.get(), "checkBoxColorAutoExposure")->isHidden());
    EXPECT_FALSE(child<QCheckBox>(panel.get(), "checkBoxColorAutoWhiteBalance")->isHidden());
}

TEST_F(RealSensePanelTest, ResetRestoresTheDeviceAndRereadsEveryRow)
{
    auto panel = openPanel();
    auto* contrast = child<QSlider>(panel.get(), "horizontalSliderColorContrast");
    // Slider and text are two ways to the same property, and each writes it at once.
    contrast->setValue(80);
    EXPECT_EQ(camera->properties[rs::ColorContrast], 80);
    panel->onColorContrastTextChanged("90");
    EXPECT_EQ(camera->properties[rs::ColorContrast], 90);
    EXPECT_EQ(contrast->value(), 90);

    camera->properties[rs::ColorContrast] = 50; // what the device's reset restores
    click(child<QPushButton>(panel.get(), "pushButtonReset"));
    // A single reset, and for the colour stream alone.
    EXPECT_EQ(camera->resets, std::vector<int>{rs::ColorStream});
    EXPECT_EQ(contrast->value(), 50);
    EXPECT_EQ(child<QLineEdit>(panel.get(), "lineEditColorContrast")->text(), "50");
}
