// The six tool widgets of the post-processing panel, driven with real clicks and key presses.
#include "postprocessing/cleanmeshwidget.h"
#include "postprocessing/colormeshwidget.h"
#include "postprocessing/cropmeshwidget.h"
#include "postprocessing/decimatemeshwidget.h"
#include "postprocessing/smoothmeshwidget.h"
#include "postprocessing/socketwidget.h"

#include "findchild.h"

#include <QAbstractButton>
#include <QAbstractSlider>
#include <QApplication>
#include <QCheckBox>
#include <QColorDialog>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QMetaMethod>
#include <QPushButton>
#include <QSignalSpy>
#include <QSlider>
#include <QSpinBox>
#include <QTest>
#include <QTimer>
#include <QTranslator>

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <vector>

using namespace Quendrix;
using QxTest::child;

namespace {

/// One of each, shown, as the panel holds them.
struct ToolWidgets
{
    CleanMeshWidget clean;
    ColorMeshWidget color;
    CropMeshWidget crop;
    DecimateMeshWidget decimate;
    SmoothMeshWidget smooth;
    SocketWidget socket;

    // Runs after the six members are built, so the pointers from all() are usable here. The
    // widgets are shown because the tests send them real mouse and key events.
    ToolWidgets()
    {
        for (QWidget* w : all())
            w->show();
    }
    // The pointers refer to members of this object, which keeps ownership, so they must not
    // outlive it.
    std::vector<QWidget*> all() { return {&clean, &color, &crop, &decimate, &smooth, &socket}; }
};

QSlider* slider(QWidget& widget, const char* name)
{
    return child<QSlider>(widget, name);
}

void click(QWidget& widget, const char* buttonName)
{
    // The lookup uses the common button base class, so push buttons, check boxes and the crop mode
    // buttons all work. If it yields null, nothing is clicked and the expectations that follow
    // have to catch it.
    if (auto* button = child<QAbstractButton>(widget, buttonName))
        QTest::mouseClick(button, Qt::LeftButton);
}

/// Records every signal the widget's own class declares.
class SignalRecorder
{
  public:
    // Recording starts at construction. Create the recorder after the set-up calls and before the
    // action under test, or signals caused by the set-up are counted too.
    explicit SignalRecorder(QObject& object)
    {
        const QMetaObject* meta = object.metaObject();
        // methodOffset() is the index of the first method the class itself declares, so signals
        // inherited from QWidget and QObject are left out.
        for (int i = meta->methodOffset(); i < meta->methodCount(); ++i) {
            const QMetaMethod method = meta->method(i);
            // The full signature is the key, which keeps overloads of one signal apart. QSignalSpy
            // cannot be copied, so the map holds it through a pointer.
            if (method.methodType() == QMetaMethod::Signal)
                m_spies[method.methodSignature()] = std::make_unique<QSignalSpy>(&object, method);
        }
    }
    /// Each emission as "name(arguments)", grouped by signal.
    std::vector<std::string> emitted() const
    {
        // The result follows the map's order of signatures, then the order of emission within one
        // signal. It therefore cannot show which of two different signals came first.
        std::vector<std::string> result;
        for (const auto& [signature, spy] : m_spies)
            for (const QList<QVariant>& args : *spy) {
                // Cuts the signature at its parenthesis and puts the recorded values in place of
                // the types: minChanged(int) emitted with 40 becomes "minChanged(40)". A signal
                // without arguments ends in "()".
                QString text = QString::fromLatin1(signature.left(signature.indexOf('(')));
                QStringList values;
                // An argument type that QVariant cannot turn into a string shows as an empty
                // value.
                for (const QVariant& v : args)
                    values << v.toString();
                result.push_back((text + "(" + values.join(",") + ")").toStdString());
            }
        return result;
    }

  private:
    std::map<QByteArray, std::unique_ptr<QSignalSpy>> m_spies;
};

} // namespace

TEST(ToolWidgets, ControlsStartWithTheirRangesAndDefaults)
{
    ToolWidgets tools;
    struct Range
    {
        QWidget* widget;
        const char* name;
        // Doubles hold the integer limits of the sliders and spin boxes exactly, so one row type
        // also serves the two double spin boxes.
        double minimum, maximum, value;
    };
    const Range ranges[] = {
        {&tools.clean, "sliderMin", 0, 99, 0},
        {&tools.clean, "sliderMax", 0, 99, 99},
        {&tools.color, "brightnessSlider", -70, 70, 0},
        {&tools.color, "contrastSlider", 0, 200, 100},
        {&tools.color, "gammaSlider", 0, 400, 100},
        {&tools.decimate, "spinBoxMaxEdgeLength", 1, 100, 15},
        {&tools.smooth, "spinBoxIterations", 1, 100, 30},
        {&tools.socket, "doubleSpinBoxDiameter", 0.1, 1e9, 0.1},
        {&tools.socket, "doubleSpinBoxHeight", 0.1, 1e9, 0.1},
    };
    for (const Range& r : ranges) {
        SCOPED_TRACE(r.name);
        // Reading minimum, maximum and value as Qt properties lets one loop cover QSlider,
        // QSpinBox and QDoubleSpinBox, which share no class that declares all three.
        QObject* c = child<QWidget>(*r.widget, r.name);
        // A missing control ends the test here, since the next lines dereference the pointer.
        ASSERT_TRUE(c);
        EXPECT_DOUBLE_EQ(r.minimum, c->property("minimum").toDouble());
        EXPECT_DOUBLE_EQ(r.maximum, c->property("maximum").toDouble());
        EXPECT_DOUBLE_EQ(r.value, c->property("value").toDouble());
    }
    // QSlider's own default page step is 10. With 1, a page key moves by a single entry.
    EXPECT_EQ(1, slider(tools.clean, "sliderMin")->pageStep());
    EXPECT_EQ(1, slider(tools.clean, "sliderMax")->pageStep());
    EXPECT_EQ(" mm", child<QSpinBox>(tools.decimate, "spinBoxMaxEdgeLength")->suffix());
    auto* preserve = child<QCheckBox>(tools.decimate, "checkBoxPreserveColors");
    EXPECT_TRUE(preserve->isChecked());
    EXPECT_EQ("Preserve colors", preserve->text());
    EXPECT_EQ(1, child<QDoubleSpinBox>(tools.socket, "doubleSpinBoxDiameter")->decimals());
    EXPECT_EQ(1, child<QDoubleSpinBox>(tools.socket, "doubleSpinBoxHeight")->decimals());
    // These are the texts before any area has been set on the widget.
    EXPECT_EQ("100 mm²", child<QLabel>(tools.clean, "labelMinArea")->text());
    EXPECT_EQ("100 mm²", child<QLabel>(tools.clean, "labelMaxArea")->text());

    EXPECT_TRUE(child<QAbstractButton>(tools.crop, "translateButton")->isChecked());
    EXPECT_FALSE(child<QAbstractButton>(tools.crop, "rotateButton")->isChecked());
    EXPECT_FALSE(child<QAbstractButton>(tools.crop, "scaleButton")->isChecked());

    // The swatch and the colour field describe the same grey in two scales: 0.8 * 255 = 204.
    EXPECT_EQ("background: rgb(204,204,204)", child<QLabel>(tools.socket, "labelColor")->styleSheet());
    EXPECT_EQ(Eigen::Vector3d(0.8, 0.8, 0.8), tools.socket.color);
    EXPECT_FALSE(tools.socket.parametersInitialized);

    // The style sheet draws the open drawer from these flags; the colour widget has none.
    for (QWidget* w : {static_cast<QWidget*>(&tools.clean), static_cast<QWidget*>(&tools.crop),
                       static_cast<QWidget*>(&tools.decimate), static_cast<QWidget*>(&tools.smooth),
                       static_cast<QWidget*>(&tools.socket)})
        EXPECT_TRUE(child<QWidget>(*w, "widget")->property("expandable").toBool())
            << w->metaObject()->className();
    // An unset property gives an invalid QVariant, which toBool() would also turn into false.
    // Checking isValid() tells a missing flag from one that is false, as on the clean widget
    // itself, whose inner "widget" child carries the true one.
    EXPECT_FALSE(tools.color.property("expandable").isValid());
    EXPECT_FALSE(tools.color.findChild<QWidget*>("widget"));
    ASSERT_TRUE(tools.clean.property("expandable").isValid());
    EXPECT_FALSE(tools.clean.property("expandable").toBool());
}

// The slider being moved stops at the other one, which stays where it is. End would take the
// minimum from 10 to 99, but with the maximum at 40 it must rest at 40. The two may be equal.
TEST(ToolWidgets, CleanSlidersNeverCross)
{
    struct Case
    {
        const char* what;
        int min, max;      // set before the move
        const char* moved; // slider that gets the key
        Qt::Key key;
        int expectedMin, expectedMax;
        // One signal with the final value is expected: a stray minChanged(99) before the clamp, or
        // a maxChanged from the slider that stayed, would fail the case.
        std::vector<std::string> emitted;
    };
    const Case cases[] = {
        {"minimum pushed above the maximum", 10, 40, "sliderMin", Qt::Key_End, 40, 40, {"minChanged(40)"}},
        {"maximum pulled below the minimum", 30, 60, "sliderMax", Qt::Key_Home, 30, 30, {"maxChanged(30)"}},
        {"minimum onto the maximum", 39, 40, "sliderMin", Qt::Key_Right, 40, 40, {"minChanged(40)"}},
        {"maximum within range", 10, 40, "sliderMax", Qt::Key_Left, 10, 39, {"maxChanged(39)"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CleanMeshWidget clean;
        clean.show();
        slider(clean, "sliderMax")->setValue(c.max);
        slider(clean, "sliderMin")->setValue(c.min);
        // Created after both setValue calls, so only the key press is recorded.
        SignalRecorder recorder(clean);
        QTest::keyClick(slider(clean, c.moved), c.key);
        EXPECT_EQ(c.expectedMin, slider(clean, "sliderMin")->value());
        EXPECT_EQ(c.expectedMax, slider(clean, "sliderMax")->value());
        EXPECT_EQ(c.emitted, recorder.emitted());
    }
}

// The click is expected to put the maximum on the last entry and the minimum one below it, but not
// below 0: a slider maximum of 5 gives 4/5, 1 gives 0/1 and 0 gives 0/0.
TEST(ToolWidgets, SelectLargestComponentKeepsTheLastEntry)
{
    struct Case
    {
        int maximum;  // entries − 1, as the panel sets it
        int min, max; // before the click
        int expectedMin, expectedMax;
    };
    // In the last row the sliders stand at 1/2. Moving the minimum to 4 while the maximum is still
    // 2 would stop it at 2, so the maximum has to move first.
    const Case cases[] = {
        {0, 0, 0, 0, 0},                                   // one component: nothing to choose
        {1, 0, 1, 0, 1}, {5, 0, 5, 4, 5}, {5, 5, 5, 4, 5}, // both on the last entry
        {5, 1, 2, 4, 5},                                   // the old maximum must not clamp the new minimum
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "maximum " << c.maximum << ", sliders " << c.min << "/" << c.max);
        CleanMeshWidget clean;
        clean.show();
        // Lowering a slider's maximum also pulls its value down, so sliderMax drops from its
        // initial 99 to c.maximum before the starting values are set.
        for (const char* name : {"sliderMin", "sliderMax"})
            slider(clean, name)->setMaximum(c.maximum);
        slider(clean, "sliderMax")->setValue(c.max);
        slider(clean, "sliderMin")->setValue(c.min);
        click(clean, "pushButtonSelectLargestComponent");
        EXPECT_EQ(c.expectedMin, slider(clean, "sliderMin")->value());
        EXPECT_EQ(c.expectedMax, slider(clean, "sliderMax")->value());
    }
}

TEST(ToolWidgets, AreaLabelsPickUnitAndDecimals)
{
    struct Case
    {
        double area;
        const char* text;
    };
    // The input is in mm². 150 / 100 gives 1.50 cm² and 250000 / 1000000 gives 0.25 m², while 100
    // stays in mm² and 100000 in cm². Below 100 mm² the decimals shrink as the number grows: 5.00,
    // then 50.0, then 100.
    const Case cases[] = {
        {5, "5.00 mm²"},   {50, "50.0 mm²"},     {100, "100 mm²"},
        {150, "1.50 cm²"}, {100000, "1000 cm²"}, {250000, "0.25 m²"},
    };
    CleanMeshWidget clean;
    for (const Case& c : cases) {
        clean.setMinAreaLabel(c.area);
        // Twice the area makes the two labels differ, so a setter that wrote to the wrong label
        // would show. The expected text comes from formatArea, which ties the label to that
        // function; the literals above check the format itself.
        clean.setMaxAreaLabel(c.area * 2);
        EXPECT_EQ(QString::fromUtf8(c.text), child<QLabel>(clean, "labelMinArea")->text()) << c.area;
        EXPECT_EQ(CleanMeshWidget::formatArea(c.area * 2), child<QLabel>(clean, "labelMaxArea")->text());
    }
}

TEST(ToolWidgets, AreaLabelsGrowToTheirTextInTheShownWidget)
{
    CleanMeshWidget clean;
    clean.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&clean));
    // The areas alternate between shorter and longer texts, so the labels must also grow again
    // after having held a short one.
    for (const double area : {40000.0, 100000.0, 5.0, 99000000.0}) {
        clean.setMinAreaLabel(area);
        clean.setMaxAreaLabel(area);
        // The smallest size the layout allows is the hardest case for the labels, as no spare
        // width hides a text that does not fit.
        clean.resize(clean.minimumSizeHint());
        // Changing a label's text only posts a layout request. Delivering the pending requests
        // now, for all receivers, makes the widths measured below belong to the new text.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        for (const char* name : {"labelMinArea", "labelMaxArea"}) {
            const QLabel* label = child<QLabel>(clean, name);
            EXPECT_LE(label->fontMetrics().horizontalAdvance(label->text()), label->contentsRect().width())
                << name << " \"" << label->text().toStdString() << "\"";
        }
    }
}

TEST(ToolWidgets, ControlsEmitTheirSignalsAndNothingElse)
{
    // One set of widgets serves all rows, so state carries over from row to row and their order
    // matters.
    ToolWidgets tools;
    struct Case
    {
        QWidget* widget;
        const char* control;
        std::function<void(QWidget*)> act;
        std::vector<std::string> emitted;
    };
    auto clickIt = [](QWidget* w) { QTest::mouseClick(w, Qt::LeftButton); };
    auto stepUp = [](QWidget* w) { QTest::keyClick(w, Qt::Key_Up); };
    // sliderMax starts at its top value of 99, where a step up would change nothing, so it is
    // stepped down to 98. translateButton starts checked, so its row follows rotate and scale,
    // when clicking it is a real change of mode. An empty list means the control must stay silent.
    const Case cases[] = {
        {&tools.clean, "pushButtonClean", clickIt, {"apply()"}},
        {&tools.clean, "sliderMin", stepUp, {"minChanged(1)"}},
        {&tools.clean, "sliderMax", [](QWidget* w) { QTest::keyClick(w, Qt::Key_Down); }, {"maxChanged(98)"}},
        {&tools.color, "brightnessSlider", stepUp, {"colorSettingsChanged()"}},
        {&tools.color, "contrastSlider", stepUp, {"colorSettingsChanged()"}},
        {&tools.color, "gammaSlider", stepUp, {"colorSettingsChanged()"}},
        {&tools.color, "pushButtonApply", clickIt, {"applySettings()"}},
        {&tools.crop, "pushButtonCrop", clickIt, {"apply()"}},
        {&tools.crop, "rotateButton", clickIt, {"modeChanged(2)"}},
        {&tools.crop, "scaleButton", clickIt, {"modeChanged(3)"}},
        {&tools.crop, "translateButton", clickIt, {"modeChanged(1)"}},
        {&tools.decimate, "pushButtonDecimate", clickIt, {"apply()"}},
        {&tools.decimate, "spinBoxMaxEdgeLength", stepUp, {}},
        {&tools.decimate, "checkBoxPreserveColors", clickIt, {}},
        {&tools.smooth, "pushButtonSmooth", clickIt, {"apply()"}},
        {&tools.smooth, "spinBoxIterations", stepUp, {}},
        {&tools.socket, "pushButtonAdd", clickIt, {"addSocket()"}},
        {&tools.socket, "pushButtonRemove", clickIt, {"removeSocket()"}},
        {&tools.socket, "doubleSpinBoxDiameter", stepUp, {"parametersChanged()"}},
        {&tools.socket, "doubleSpinBoxHeight", stepUp, {"parametersChanged()"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.widget->metaObject()->className() << "::" << c.control);
        QWidget* target = child<QWidget>(*c.widget, c.control);
        ASSERT_TRUE(target);
        // A fresh recorder for each row keeps the signals of earlier rows out of the comparison.
        SignalRecorder recorder(*c.widget);
        c.act(target);
        EXPECT_EQ(c.emitted, recorder.emitted());
    }
    // The crop modes exclude each other; the last click left translate on.
    EXPECT_TRUE(child<QAbstractButton>(tools.crop, "translateButton")->isChecked());
    EXPECT_FALSE(child<QAbstractButton>(tools.crop, "rotateButton")->isChecked());
    EXPECT_FALSE(child<QAbstractButton>(tools.crop, "scaleButton")->isChecked());
}

namespace {

/// Answers the next modal colour dialog from inside its own event loop. answer must close it.
/// A dialog that is not a colour dialog, or none within about five seconds, fails the test; any
/// modal widget is then closed so that nothing waits for a person.
void answerColorDialog(std::function<void(QColorDialog&)> answer)
{
    // The timer has to outlive this function, because the dialog opens only after it returns. It
    // has no parent and deletes itself once it has answered or given up.
    auto* timer = new QTimer;
    // The count is shared through a pointer because the lambda's own captures are const. Ticks
    // come every 10 ms, so more than 500 of them is about five seconds.
    auto tries = std::make_shared<int>(0);
    QObject::connect(timer, &QTimer::timeout, [timer, tries, answer] {
        QWidget* modal = QApplication::activeModalWidget();
        // With no modal widget open yet, the cast gives null and the tick only counts. A modal
        // widget of another kind fails at once, without waiting for the limit.
        if (auto* dialog = qobject_cast<QColorDialog*>(modal)) {
            // Stopped before answering, so that events handled while the dialog closes cannot
            // trigger a second answer. deleteLater is needed because the timer is still emitting
            // the signal that runs this code.
            timer->stop();
            timer->deleteLater();
            answer(*dialog);
        } else if (modal || ++*tries > 500) {
            timer->stop();
            timer->deleteLater();
            ADD_FAILURE() << "no colour dialog opened";
            if (modal)
                modal->close();
        }
    });
    timer->start(10);
}

} // namespace

TEST(ToolWidgets, SocketColourChoice)
{
    struct Case
    {
        const char* what;
        bool accept;
        QColor pick;
        std::vector<std::string> emitted;
        Eigen::Vector3d color;
        const char* swatch;
    };
    const Eigen::Vector3d grey(0.8, 0.8, 0.8);
    // The cancelled row picks a different colour to show that the pick is dropped. Accepting the
    // colour already in use must emit nothing. For the new colour, 51 / 255 gives the 0.2 in the
    // expected vector.
    const Case cases[] = {
        {"cancelled", false, QColor(255, 0, 51), {}, grey, "background: rgb(204,204,204)"},
        {"the same colour again", true, QColor(204, 204, 204), {}, grey, "background: rgb(204,204,204)"},
        {"a new colour",
         true,
         QColor(255, 0, 51),
         {"parametersChanged()"},
         Eigen::Vector3d(1, 0, 0.2),
         "background: rgb(255,0,51)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SocketWidget socket;
        socket.show();
        SignalRecorder recorder(socket);
        QColor initial;
        QWidget* parent = nullptr;
        // Must be armed before the click, which does not return until the dialog is closed. That
        // is also why the lambda may capture locals by reference and why initial and parent are
        // filled in afterwards.
        answerColorDialog([&](QColorDialog& dialog) {
            initial = dialog.currentColor();
            parent = dialog.parentWidget();
            dialog.setCurrentColor(c.pick);
            if (c.accept)
                dialog.accept();
            else
                dialog.reject();
        });
        click(socket, "pushButtonChooseColor");
        EXPECT_EQ(QColor(204, 204, 204), initial);
        EXPECT_EQ(&socket, parent);
        EXPECT_EQ(c.emitted, recorder.emitted());
        // Compared with a tolerance, since a colour converted from 8-bit channels need not match
        // the decimal constants to the last bit.
        EXPECT_TRUE(socket.color.isApprox(c.color, 1e-12)) << socket.color.transpose();
        EXPECT_EQ(c.swatch, child<QLabel>(socket, "labelColor")->styleSheet());
    }

    // A reset forgets both the colour and the panel's defaults.
    SocketWidget socket;
    socket.color = Eigen::Vector3d(1, 0, 0);
    // Both fields are moved away from their defaults first, so the checks show that the reset
    // changed them.
    socket.parametersInitialized = true;
    socket.resetParameters();
    EXPECT_EQ(grey, socket.color);
    EXPECT_FALSE(socket.parametersInitialized);
    EXPECT_EQ("background: rgb(204,204,204)", child<QLabel>(socket, "labelColor")->styleSheet());
}

namespace {

/// Marks every text it translates, so a re-translated caption shows.
class MarkingTranslator : public QTranslator
{
  public:
    // A translator without loaded data counts as empty, and installTranslator then returns false
    // and sends no language change. This override makes the installation take effect.
    bool isEmpty() const override { return false; }
    // Context, disambiguation and plural count are ignored, so "Clean" becomes "[Clean]" whichever
    // class asks for it.
    QString translate(const char*, const char* source, const char*, int) const override
    {
        return QStringLiteral("[%1]").arg(QString::fromUtf8(source));
    }
};

} // namespace

TEST(ToolWidgets, CaptionsFollowTheLanguageAndValuesStay)
{
    ToolWidgets tools;
    // The values set here differ from the initial ones, such as the "100 mm²" labels, so a
    // language change that rebuilt the controls with their defaults would be noticed.
    tools.clean.setMinAreaLabel(150);
    tools.clean.setMaxAreaLabel(250000);
    child<QSpinBox>(tools.decimate, "spinBoxMaxEdgeLength")->setValue(40);
    tools.socket.color = Eigen::Vector3d(1, 0, 0);
    child<QLabel>(tools.socket, "labelColor")->setStyleSheet("background: rgb(255,0,0)");

    struct Caption
    {
        QWidget* widget;
        const char* control;
        const char* text;
    };
    const Caption captions[] = {
        {&tools.clean, "pushButtonClean", "Clean"},    {&tools.color, "pushButtonApply", "Apply"},
        {&tools.crop, "pushButtonCrop", "Crop"},       {&tools.decimate, "pushButtonDecimate", "Decimate"},
        {&tools.smooth, "pushButtonSmooth", "Smooth"}, {&tools.socket, "pushButtonChooseColor", "Choose ..."},
    };
    auto captionOf = [](const Caption& c) {
        QObject* o = child<QWidget>(*c.widget, c.control);
        // A missing control gives an empty string, which matches none of the captions and so fails
        // the comparison.
        return o ? o->property("text").toString() : QString();
    };
    auto expectUnchangedValues = [&] {
        EXPECT_EQ("1.50 cm²", child<QLabel>(tools.clean, "labelMinArea")->text());
        EXPECT_EQ("0.25 m²", child<QLabel>(tools.clean, "labelMaxArea")->text());
        EXPECT_EQ(40, child<QSpinBox>(tools.decimate, "spinBoxMaxEdgeLength")->value());
        EXPECT_EQ("background: rgb(255,0,0)", child<QLabel>(tools.socket, "labelColor")->styleSheet());
    };

    {
        MarkingTranslator translator;
        ASSERT_TRUE(QCoreApplication::installTranslator(&translator));
        // The application posts the language change to its top-level widgets, so the captions are
        // updated only once events have been processed. The same holds after the translator is
        // removed.
        QCoreApplication::processEvents();
        for (const Caption& c : captions)
            EXPECT_EQ(QStringLiteral("[%1]").arg(c.text), captionOf(c)) << c.control;
        expectUnchangedValues();
        QCoreApplication::removeTranslator(&translator);
        QCoreApplication::processEvents();
    }
    // Without the translator the source texts must come back, which shows that captions are
    // translated anew from the source and not from what was displayed.
    for (const Caption& c : captions)
        EXPECT_EQ(QString::fromLatin1(c.text), captionOf(c)) << c.control;
    expectUnchangedValues();
}
