// The main window's form on a test window that declares the window's slots and records every call:
// objects, fixed properties, pages, "dev" and "expandable" markers, tab order and buddy, the form's
// connections, section headers, retranslation in place, and the look the style sheet gives it.
#include "ui_mainwindow.h"

#include "qtmessagecapture.h"

#include <QApplication>
#include <QCloseEvent>
#include <QFile>
#include <QLineEdit>
#include <QScreen>
#include <QSignalSpy>
#include <QTest>
#include <QTranslator>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <set>
#include <vector>

namespace {

// A main window with the slots the form connects to; each call is recorded with its arguments.
class FormWindow : public QMainWindow
{
    Q_OBJECT

  public:
    // setupUi creates the widgets as children of this window and connects them to the slots below.
    // Inside this constructor body the object already reports FormWindow as its class, so slots
    // declared here can be found by name.
    FormWindow() { ui.setupUi(this); }

    // Public so that the tests can reach the widgets directly. It holds plain pointers; the
    // widgets belong to the window and go away with it.
    Ui_MainWindow ui;
    // The record shared by the slots below and closeEvent. A test clears it, drives the form and
    // compares the whole list, so a missing call, an extra call and a wrong argument all show up.
    QStringList calls;

  public slots:
    void onStartReconstruction() { calls << QStringLiteral("onStartReconstruction()"); }
    void onStopReconstruction() { calls << QStringLiteral("onStopReconstruction()"); }
    void onFinish() { calls << QStringLiteral("onFinish()"); }
    // The argument is part of the recorded text, so a click that unchecks the button reads
    // "onShowSceneColor(false)" and can be compared as one string.
    void onShowSceneColor(bool show) { calls << QStringLiteral("onShowSceneColor(%1)").arg(text(show)); }
    void onCancelReconstruction() { calls << QStringLiteral("onCancelReconstruction()"); }
    void onRecordSequence() { calls << QStringLiteral("onRecordSequence()"); }
    void onDepthCutoffToggled(bool on) { calls << QStringLiteral("onDepthCutoffToggled(%1)").arg(text(on)); }
    // The number is the value after the change: one step up from 320 with a step of 10 is recorded
    // as "onDepthCutoffChanged(330)".
    void onDepthCutoffChanged(int value) { calls << QStringLiteral("onDepthCutoffChanged(%1)").arg(value); }
    void onSelectSensor() { calls << QStringLiteral("onSelectSensor()"); }
    void onContinueReconstruction() { calls << QStringLiteral("onContinueReconstruction()"); }
    // The index is recorded as it arrives, counted from 0, so moving from the first entry to the
    // second gives "onSensorOrientationChanged(1)".
    void onSensorOrientationChanged(int i)
    {
        calls << QStringLiteral("onSensorOrientationChanged(%1)").arg(i);
    }
    void onSensorSelectionChanged(int i) { calls << QStringLiteral("onSensorSelectionChanged(%1)").arg(i); }
    void onDepthFormatChanged(int i) { calls << QStringLiteral("onDepthFormatChanged(%1)").arg(i); }
    void onColorFormatChanged(int i) { calls << QStringLiteral("onColorFormatChanged(%1)").arg(i); }
    void onClearRecentFiles() { calls << QStringLiteral("onClearRecentFiles()"); }
    void onTurntableOptimization() { calls << QStringLiteral("onTurntableOptimization()"); }
    void onOptimizeGraph() { calls << QStringLiteral("onOptimizeGraph()"); }
    void onLoadCalibration() { calls << QStringLiteral("onLoadCalibration()"); }
    void onSaveCalibration() { calls << QStringLiteral("onSaveCalibration()"); }
    void onCalibrateSequential() { calls << QStringLiteral("onCalibrateSequential()"); }
    void onCalibrate() { calls << QStringLiteral("onCalibrate()"); }
    void onRefineCalibration() { calls << QStringLiteral("onRefineCalibration()"); }

  protected:
    // Installing or removing a translator ends up here as a LanguageChange event. That is the path
    // LanguageChangeRetranslatesInPlace relies on: without this override the captions would stay
    // as setupUi left them.
    void changeEvent(QEvent* event) override
    {
        if (event->type() == QEvent::LanguageChange)
            ui.retranslateUi(this);
        // The base class gets the event in every case, LanguageChange included, so its own
        // handling of font, style and enabled changes goes on working.
        QMainWindow::changeEvent(event);
    }
    // The window stays open so that the test can go on; the call is what counts.
    void closeEvent(QCloseEvent* event) override
    {
        // QWidget::close() is not virtual and cannot be replaced by a recording slot, so the call
        // is noticed through the close event it sends.
        calls << QStringLiteral("close()");
        // An ignored close event makes close() leave the window visible. The rows that follow
        // actionQuit in the connection test need it on screen.
        event->ignore();
    }

  private:
    // Spelled as in the expected strings of the connection table; QString::arg has no such form
    // for a bool.
    static QString text(bool value) { return value ? QStringLiteral("true") : QStringLiteral("false"); }
};

// Lists compared as one readable line.
std::string joined(const QStringList& list)
{
    // An empty list gives "", and a slot called twice gives its name twice with a space between,
    // so equality with one call also proves that it came once.
    return list.join(QLatin1Char(' ')).toStdString();
}

using Properties = std::vector<std::pair<const char*, QVariant>>;

// One row of the expected form. EveryObjectHasItsClassAndFixedProperties checks class and
// properties, and LanguageChangeRetranslatesInPlace reuses the caption properties as the
// untranslated source texts.
struct FormObject
{
    const char* name;
    // Compared with the class name from the meta object, so it is the exact class with its
    // namespace. A plain QWidget in place of a promoted panel fails.
    const char* className;
    // Read through QObject::property, which finds declared properties as well as dynamic ones such
    // as "dev". An empty list means that just the existence and the class are checked.
    Properties properties;
};

// Ready-made variants for the table below. The table is built on the first call of formObjects(),
// inside a running test, when these constants already exist.
const QVariant kTrue(true), kFalse(false);

// The form's objects in declaration order (spacers have no object), with their fixed properties.
const std::vector<FormObject>& formObjects()
{
    // Built once and shared by the tests that walk it. A new object in the form needs a row here
    // to be covered, and a caption changed in the form must be changed here too. Texts given as
    // string literals become QString variants, so they compare equal to what the widgets return.
    static const std::vector<FormObject> objects = {
        {"actionOpenWorkspace", "QAction", {{"text", "Open Workspace ..."}, {"checkable", kFalse}}},
        {"actionSaveWorkspace", "QAction", {{"text", "Save Workspace ..."}}},
        {"actionQuit", "QAction", {{"text", "Quit"}}},
        {"actionAbout", "QAction", {{"text", "About"}}},
        {"actionSettings", "QAction", {{"text", "Settings"}}},
        {"actionOpenSensors", "QAction", {{"text", "Open Sensors ..."}}},
        {"actionOpenSequence", "QAction", {{"text", "Open Sequence ..."}}},
        {"actionClearRecentFiles", "QAction", {{"text", "Clear recent file list"}}},
        {"actionViewHelp", "QAction", {{"text", "View Help"}}},
        {"actionOpenMesh", "QAction", {{"text", "Open Mesh ..."}}},
        {"centralwidget", "QWidget", {}},
        {"horizontalLayout_2", "QHBoxLayout", {{"spacing", 0}}},
        {"verticalLayout_4", "QVBoxLayout", {}},
        {"scrollArea", "QScrollArea", {{"widgetResizable", kTrue}, {"minimumWidth", 210}}},
        {"scrollAreaWidgetContents", "QWidget", {}},
        {"verticalLayout_6", "QVBoxLayout", {{"spacing", 0}}},
        {"stackedWidget", "QStackedWidget", {{"minimumWidth", 210}, {"maximumWidth", 210}, {"count", 3}}},
        {"pageCapture", "QWidget", {}},
        {"verticalLayout", "QVBoxLayout", {{"spacing", 0}}},
        {"widgetVolumeSettings", "Quendrix::VolumeSettings", {}},
        {"toolButtonSensor", "QToolButton", {{"text", " Sensor"}, {"checkable", kTrue}, {"checked", kFalse}}},
        {"widgetSensor", "QWidget", {{"expandable", kTrue}}},
        {"verticalLayout_7", "QVBoxLayout", {}},
        {"pushButtonSelectSensor", "QPushButton", {{"text", "Select sensors"}}},
        {"label_4", "QLabel", {{"text", "Sensor"}}},
        {"comboBoxSensor", "QComboBox", {{"count", 0}}},
        {"labelDepthFormat", "QLabel", {{"text", "Depth format"}}},
        {"comboBoxDepthFormat", "QComboBox", {{"count", 0}}},
        {"labelColorFormat", "QLabel", {{"text", "Color format"}}},
        {"comboBoxColorFormat", "QComboBox", {{"count", 0}}},
        {"horizontalLayout_3", "QHBoxLayout", {}},
        {"label", "QLabel", {{"text", "Orientation"}}},
        {"comboBoxSensorOrientation", "QComboBox", {{"count", 4}, {"currentIndex", 0}}},
        {"verticalLayoutSensorController", "QVBoxLayout", {}},
        {"horizontalLayout_5", "QHBoxLayout", {}},
        {"checkBoxDepthCutoff", "QCheckBox", {{"text", "Depth Cutoff"}, {"checked", kFalse}}},
        {"spinBoxDepthCutoff",
         "QSpinBox",
         {{"suffix", " cm"}, {"minimum", 0}, {"maximum", 1000}, {"singleStep", 10}, {"value", 320}}},
        {"toolButtonMultiSensor",
         "QToolButton",
         {{"text", " Multi-Sensor Calibration"}, {"checkable", kTrue}, {"checked", kFalse}}},
        {"widgetMultiSensor", "QWidget", {{"expandable", kTrue}}},
        {"verticalLayout_9", "QVBoxLayout", {}},
        {"checkBoxUseOldCalibration", "QCheckBox", {{"text", "Use legacy calibration"}, {"checked", kTrue}}},
        {"stackedWidget_2", "QStackedWidget", {{"count", 2}}},
        {"pageOldMultiSensor", "QWidget", {}},
        {"verticalLayout_5", "QVBoxLayout", {}},
        {"horizontalLayout_10", "QHBoxLayout", {}},
        {"label_2", "QLabel", {{"text", "Marker Id"}}},
        {"comboBoxMarkerId", "QComboBox", {{"count", 6}, {"currentIndex", 0}}},
        {"horizontalLayout_11", "QHBoxLayout", {}},
        {"label_3", "QLabel", {{"text", "Marker side length"}}},
        {"spinBoxMarkerSideLength",
         "QSpinBox",
         {{"suffix", ""}, {"minimum", 10}, {"maximum", 2000}, {"singleStep", 10}, {"value", 190}}},
        {"label_5", "QLabel", {{"text", "mm"}}},
        {"horizontalLayout", "QHBoxLayout", {}},
        {"checkBoxCustomMarkerConfig", "QCheckBox", {{"text", "Custom"}, {"dev", kFalse}}},
        {"pushButtonLoadMarkerConfig", "QPushButton", {{"text", "Load ..."}, {"dev", kFalse}}},
        {"page_2", "QWidget", {}},
        {"formLayout", "QFormLayout", {}},
        {"cellSizeLabel", "QLabel", {{"text", "Size of cells in mm:"}}},
        {"spinBoxCheckerboardCellSize", "QSpinBox", {{"minimum", 0}, {"maximum", 999}, {"value", 30}}},
        {"label_6", "QLabel", {{"text", "Horizontal cells:"}}},
        {"label_7", "QLabel", {{"text", "Vertical cells:"}}},
        {"spinBoxHorizontalCells", "QSpinBox", {{"minimum", 3}, {"maximum", 99}, {"value", 3}}},
        {"spinBoxVerticalCells", "QSpinBox", {{"minimum", 3}, {"maximum", 99}, {"value", 3}}},
        {"horizontalLayout_7", "QHBoxLayout", {}},
        {"pushButtonCalibrate",
         "QPushButton",
         {{"text", "Calibrate"}, {"checkable", kTrue}, {"checked", kFalse}}},
        {"pushButtonCalibrateSequential", "QPushButton", {{"text", "Calibrate seq."}, {"checkable", kTrue}}},
        {"pushButtonRefine", "QPushButton", {{"text", "Refine"}, {"dev", kTrue}}},
        {"horizontalLayout_8", "QHBoxLayout", {}},
        {"pushButtonLoadCalibration", "QPushButton", {{"text", "Load ..."}, {"dev", kTrue}}},
        {"pushButtonSaveCalibration", "QPushButton", {{"text", "Save ..."}, {"dev", kTrue}}},
        {"horizontalLayout_9", "QHBoxLayout", {}},
        {"checkBoxOneShotAcquisition",
         "QCheckBox",
         {{"text", "One-Shot"}, {"dev", kTrue}, {"enabled", kTrue}}},
        {"checkBoxSequentialAcquisition",
         "QCheckBox",
         {{"text", "Sequential"}, {"dev", kTrue}, {"enabled", kFalse}, {"checked", kFalse}}},
        {"toolButtonTimedReconstruction",
         "QToolButton",
         {{"text", "Timer"}, {"checkable", kTrue}, {"checked", kFalse}}},
        {"widgetTimedReconstruction", "QWidget", {{"expandable", kTrue}}},
        {"horizontalLayout_4", "QHBoxLayout", {}},
        {"gridLayout_5", "QGridLayout", {}},
        {"label_10", "QLabel", {{"text", "Start delay"}}},
        {"spinBoxStartDelay", "QSpinBox", {{"suffix", " s"}, {"minimum", 0}, {"maximum", 120}, {"value", 0}}},
        {"spinBoxDuration", "QSpinBox", {{"suffix", " s"}, {"minimum", 1}, {"maximum", 3600}, {"value", 15}}},
        {"checkBoxDuration", "QCheckBox", {{"text", "Duration"}}},
        {"pushButtonStartReconstruction",
         "QPushButton",
         {{"text", "Start reconstruction"},
          {"minimumHeight", 40},
          {"accessibleName", "pushButtonStartReconstruction"}}},
        {"pushButtonRecord",
         "QPushButton",
         {{"text", "Record sequence"},
          {"minimumHeight", 40},
          {"checkable", kFalse},
          {"accessibleName", "pushButtonRecord"}}},
        {"pageReconstruction", "QWidget", {}},
        {"verticalLayout_2", "QVBoxLayout", {}},
        {"groupBox_4", "QGroupBox", {{"title", "Reconstruction"}}},
        {"gridLayout_4", "QGridLayout", {}},
        {"label_8", "QLabel", {{"text", "Video FPS"}}},
        {"labelRecVideoFPS", "QLabel", {{"text", "30 fps"}}},
        {"labelRecDroppedFramesLabel", "QLabel", {{"text", "Dropped Frames"}}},
        {"label_9", "QLabel", {{"text", "Rec FPS"}}},
        {"labelRecDroppedFrames", "QLabel", {{"text", "0"}}},
        {"labelRecRecFPS", "QLabel", {{"text", "30 fps"}}},
        {"label_12", "QLabel", {{"text", "Status"}}},
        {"labelRecStatus",
         "QLabel",
         {{"text", ""},
          {"minimumSize", QSize(20, 20)},
          {"maximumSize", QSize(20, 20)},
          {"styleSheet",
           "background-color: qlineargradient(x1:0, y1:0, x2:1, y2:1,stop:0 rgb(0,255,0), stop: 1 "
           "rgb(0,100,0));\nborder-radius: 10px;\n"}}},
        {"pushButtonShowColor",
         "QPushButton",
         {{"text", "Show color"}, {"checkable", kTrue}, {"checked", kTrue}}},
        {"pushButtonCancelReconstruction", "QPushButton", {{"text", "Cancel reconstruction"}}},
        {"pushButtonFinishReconstruction",
         "QPushButton",
         {{"text", "Finish reconstruction"},
          {"minimumHeight", 40},
          {"accessibleName", "pushButtonFinishReconstruction"}}},
        {"pageVisualization", "QWidget", {}},
        {"verticalLayout_3", "QVBoxLayout", {{"spacing", 0}}},
        {"widgetPostProcessing", "Quendrix::PostProcessing", {}},
        {"pushButtonTurntableOptimization",
         "QPushButton",
         {{"text", "Turntable Optimization"}, {"dev", kTrue}}},
        {"pushButtonOptimizeGraph", "QPushButton", {{"text", "Optimize graph"}, {"dev", kTrue}}},
        {"pushButtonContinueReconstruction",
         "QPushButton",
         {{"text", "Continue reconstruction"}, {"minimumHeight", 40}}},
        {"pushButtonFinish", "QPushButton", {{"text", "Done"}, {"minimumHeight", 25}}},
        {"verticalLayout_8", "QVBoxLayout", {}},
        {"displayWidget",
         "Quendrix::DisplayWidgetTrellovan",
         {{"minimumSize", QSize(700, 700)}, {"styleSheet", ""}}},
        {"playbackWidget", "Quendrix::PlaybackWidget", {{"maximumHeight", 50}}},
        {"textEditLog", "QTextEdit", {{"readOnly", kTrue}, {"accessibleName", "textEditLog"}}},
        {"menuBar", "QMenuBar", {{"geometry", QRect(0, 0, 1514, 21)}}},
        {"menuFile", "QMenu", {{"title", "File"}}},
        {"menuRecentFiles", "QMenu", {{"title", "Recent Files"}}},
        {"menuHelp", "QMenu", {{"title", "Help"}}},
    };
    return objects;
}

// Properties that hold captions (translated by retranslateUi).
bool isCaption(const char* property)
{
    // Wrapped in a QByteArray so that == compares the characters; two const char pointers would be
    // compared by address.
    const QByteArray p(property);
    // A suffix counts as a caption, leading space included: " cm" is expected as "< cm>" after
    // translation. The accessible names are translated as well, although they look like object
    // names.
    return p == "text" || p == "title" || p == "suffix" || p == "accessibleName";
}

// Used for failure messages. A number or a bool prints as its value, while a type with no
// conversion to text, such as QSize, prints its type name.
QString describe(const QVariant& v)
{
    return v.canConvert<QString>() ? v.toString() : QString::fromLatin1(v.typeName());
}

// Marks every text a translation passed through.
class BracketTranslator : public QTranslator
{
  public:
    // Wraps a source text in angle brackets, "Quit" giving "<Quit>", so a caption that
    // retranslateUi missed stands out by lacking them. The disambiguation and the plural number
    // are ignored.
    QString translate(const char* context, const char* source, const char*, int) const override
    {
        // A null string means "no translation here", so Qt falls back to the source text. That
        // leaves texts from other contexts alone and keeps an empty caption empty instead of
        // turning it into "<>".
        if (qstrcmp(context, "MainWindow") != 0 || !source || !*source)
            return QString();
        return QLatin1Char('<') + QString::fromUtf8(source) + QLatin1Char('>');
    }
    // No translation file is loaded, so the base class would report an empty translator.
    // installTranslator would then return false and send no LanguageChange event.
    bool isEmpty() const override { return false; }
};

// Builds the expected text and has to use the same brackets as BracketTranslator::translate.
QString bracketed(const QString& text)
{
    return QLatin1Char('<') + text + QLatin1Char('>');
}

// Each test gets a fresh fixture and with it a fresh window, so ticks, pages and combo entries
// changed by one test do not reach the next. Tests look objects up through find() or
// formChildren(), which skip the insides of the panels, or use the pointers in window->ui.
class MainWindowForm : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        // The message capture is a member and already exists at this point, so what Qt reports
        // while the constructor runs setupUi is caught.
        window = std::make_unique<FormWindow>();
        // Copied right after construction, so warnings that come later, for instance while the
        // window is shown, are not mistaken for connection errors.
        setupWarnings = messages.warnings();
    }

    // The panels the form holds (promoted classes) bring children of their own whose names repeat the
    // form's (label, label_2 ...): lookups search only what the form itself creates.
    std::vector<const QWidget*> panels() const
    {
        // A further promoted class whose children repeat names of the form has to be added here,
        // or find() will report several matches for those names.
        return {window->ui.widgetVolumeSettings, window->ui.widgetPostProcessing, window->ui.displayWidget,
                window->ui.playbackWidget};
    }
    // The walk starts at the parent, so a panel itself does not count as inside:
    // "widgetVolumeSettings" can still be found by name, while a "label" somewhere below it is
    // left out.
    bool insidePanel(const QObject* object) const
    {
        const std::vector<const QWidget*> held = panels();
        // Goes up through all ancestors, since a panel's child may sit several levels down, and
        // ends at the window, which has no parent.
        for (const QObject* p = object->parent(); p; p = p->parent())
            if (std::find(held.begin(), held.end(), p) != held.end())
                return true;
        return false;
    }
    // The search is recursive and covers layouts and actions as well as widgets, depending on T.
    // The default null name matches objects of any name.
    template <class T = QObject> std::vector<T*> formChildren(const QString& name = QString()) const
    {
        std::vector<T*> found;
        for (T* object : window->findChildren<T*>(name))
            if (!insidePanel(object))
                found.push_back(object);
        return found;
    }

    // The one object of the form with that name.
    template <class T = QObject> T* find(const char* name) const
    {
        const std::vector<T*> found = formChildren<T>(QLatin1String(name));
        // EXPECT rather than ASSERT, because a gtest ASSERT returns without a value and this
        // function has to return a pointer.
        EXPECT_EQ(found.size(), 1u) << name;
        // Null for no match and also for several, so no test goes on with an arbitrary one of
        // them. Callers assert on the pointer before using it.
        return found.size() == 1 ? found.front() : nullptr;
    }

    // Returns void because ASSERT_TRUE leaves the function with a bare return. Tests that click,
    // check visibility or read pixels call this first.
    void showWindow()
    {
        window->show();
        // show() only asks for the window. Waiting up to 5 seconds until it is exposed makes sure
        // that layouts and visibility have taken effect.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get(), 5000));
    }

    // Declared before the window, so it is constructed earlier and destroyed later and covers the
    // window's whole life.
    QxTest::QtMessageCapture messages;
    std::unique_ptr<FormWindow> window;
    QStringList setupWarnings;
};

// ---------------------------------------------------------------------------------------------------------------

TEST_F(MainWindowForm, SetupConnectsEverythingWithoutWarnings)
{
    // A misspelt slot or signal in the form is only reported as a warning while setupUi connects.
    EXPECT_TRUE(setupWarnings.isEmpty()) << setupWarnings.join(QLatin1Char('\n')).toStdString();
    // Setup gives widgets their start values, such as 320 in spinBoxDepthCutoff and the tick of
    // pushButtonShowColor. None of that may reach a slot, or the program would react to changes
    // the user never made.
    EXPECT_EQ(joined(window->calls), "");
}

// Walks the table with find<QObject>, so actions, layouts and widgets go through the same check. A
// missing object ends the test, whereas wrong properties are all collected for the object at hand.
TEST_F(MainWindowForm, EveryObjectHasItsClassAndFixedProperties)
{
    for (const FormObject& expected : formObjects()) {
        SCOPED_TRACE(expected.name);
        QObject* object = find(expected.name);
        ASSERT_NE(object, nullptr);
        EXPECT_STREQ(object->metaObject()->className(), expected.className);
        for (const auto& [property, value] : expected.properties) {
            // property() returns an invalid variant for an unknown name. Checking that first
            // separates "no such property" from "wrong value", which matters for the dynamic "dev"
            // and "expandable".
            const QVariant actual = object->property(property);
            EXPECT_TRUE(actual.isValid()) << property;
            EXPECT_EQ(actual, value) << property << ": " << describe(actual).toStdString() << " instead of "
                                     << describe(value).toStdString();
        }
    }
}

TEST_F(MainWindowForm, WindowAndFixedCombosAndLayouts)
{
    EXPECT_EQ(window->objectName(), QStringLiteral("MainWindow"));
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Trellovan"));
    EXPECT_EQ(window->size(), QSize(1514, 967));
    EXPECT_EQ(window->minimumSize(), QSize(1024, 768));
    // Comes from the resources linked into the test program.
    const QImage logo(QStringLiteral(":/Logo.png"));
    // Without this check a missing resource would give a null image and an empty size, and the
    // comparison below would say nothing about the icon.
    ASSERT_FALSE(logo.isNull());
    // The pixmap is requested at the image's own size, so no scaling blurs it. Both sides are
    // brought to one format because QImages of different formats do not compare equal.
    EXPECT_EQ(window->windowIcon().pixmap(logo.size()).toImage().convertToFormat(QImage::Format_ARGB32),
              logo.convertToFormat(QImage::Format_ARGB32));
    EXPECT_EQ(window->centralWidget(), window->ui.centralwidget);
    EXPECT_EQ(window->menuBar(), window->ui.menuBar);

    // Lists the texts in index order, so one string comparison covers number, order and wording of
    // the entries.
    auto items = [](QComboBox* combo) {
        QStringList texts;
        for (int i = 0; i < combo->count(); ++i)
            texts << combo->itemText(i);
        return texts;
    };
    // The orientation index is stored per sensor and in workspaces: the order is data.
    EXPECT_EQ(items(window->ui.comboBoxSensorOrientation).join(QLatin1Char('|')).toStdString(),
              "Horizontal|Horizontal flipped|Vertical|Vertical flipped");
    // Position and text differ here: index 3 is the marker "400". The language test below relies
    // on this order.
    EXPECT_EQ(joined(items(window->ui.comboBoxMarkerId)), "100 200 300 400 500 600");

    // The two columns, the right one stretched 1, 1, 0.
    QHBoxLayout* columns = window->ui.horizontalLayout_2;
    EXPECT_EQ(columns->contentsMargins(), QMargins(0, 0, 0, 0));
    // An assertion, since itemAt() returns null past the last item and the next lines dereference
    // it.
    ASSERT_EQ(columns->count(), 2);
    // itemAt() returns a layout item; its layout() is set for a nested layout and its widget() for
    // a widget, hence the different calls for the columns and for the right column's contents.
    EXPECT_EQ(columns->itemAt(0)->layout(), window->ui.verticalLayout_4);
    EXPECT_EQ(columns->itemAt(1)->layout(), window->ui.verticalLayout_8);
    EXPECT_EQ(window->ui.verticalLayout_6->contentsMargins(), QMargins(0, 0, 0, 0));
    QVBoxLayout* right = window->ui.verticalLayout_8;
    ASSERT_EQ(right->count(), 3);
    EXPECT_EQ(right->itemAt(0)->widget(), window->ui.displayWidget);
    EXPECT_EQ(right->itemAt(1)->widget(), window->ui.playbackWidget);
    EXPECT_EQ(right->itemAt(2)->widget(), window->ui.textEditLog);
    // These are the stretch factors of the layout. A factor of 0, as for the log, leaves the
    // matter to the widget's own size policy.
    EXPECT_EQ(right->stretch(0), 1);
    EXPECT_EQ(right->stretch(1), 1);
    EXPECT_EQ(right->stretch(2), 0);
    EXPECT_EQ(window->ui.scrollArea->widget(), window->ui.scrollAreaWidgetContents);
    EXPECT_EQ(window->ui.formLayout->rowCount(), 3);
    // Grid positions are given as row, column: the check box for the duration starts the second
    // row.
    EXPECT_EQ(window->ui.gridLayout_5->itemAtPosition(1, 0)->widget(), window->ui.checkBoxDuration);
    EXPECT_EQ(window->ui.gridLayout_4->itemAtPosition(0, 1)->widget(), window->ui.labelRecStatus);
    EXPECT_EQ(window->ui.labelRecStatus->alignment(), Qt::AlignCenter);

    // The sensor controller's placeholder sits between the orientation row and the cut-off row.
    QVBoxLayout* sensor = window->ui.verticalLayout_7;
    // indexOf() gives -1 when the layout is not an item of this one.
    const int placeholder = sensor->indexOf(window->ui.verticalLayoutSensorController);
    // Rules out -1 as well as 0, so placeholder - 1 below is a valid index.
    ASSERT_GT(placeholder, 0);
    EXPECT_EQ(sensor->itemAt(placeholder - 1)->layout(), window->ui.horizontalLayout_3);
    EXPECT_EQ(sensor->itemAt(placeholder + 1)->layout(), window->ui.horizontalLayout_5);
    // The form leaves the placeholder empty, so its position is what has to stay fixed for whoever
    // fills it at run time.
    EXPECT_EQ(window->ui.verticalLayoutSensorController->count(), 0);
}

TEST_F(MainWindowForm, SizePolicies)
{
    // One expected size policy, with the values in the order horizontal, vertical for both the
    // policy and the stretch.
    struct Policy
    {
        const char* name;
        QSizePolicy::Policy horizontal, vertical;
        int horizontalStretch, verticalStretch;
    };
    // The stretch here belongs to the widget, not to the layout around it. displayWidget, for
    // example, has 2 across and 1 down in its policy, while its layout gives it a factor of 1.
    const Policy policies[] = {
        {"scrollArea", QSizePolicy::Preferred, QSizePolicy::Expanding, 0, 0},
        {"toolButtonSensor", QSizePolicy::Expanding, QSizePolicy::Fixed, 0, 0},
        {"toolButtonMultiSensor", QSizePolicy::Expanding, QSizePolicy::Fixed, 0, 0},
        {"toolButtonTimedReconstruction", QSizePolicy::Expanding, QSizePolicy::Fixed, 0, 0},
        {"comboBoxSensorOrientation", QSizePolicy::Preferred, QSizePolicy::Fixed, 1, 0},
        {"spinBoxMarkerSideLength", QSizePolicy::Minimum, QSizePolicy::Fixed, 1, 0},
        {"displayWidget", QSizePolicy::Expanding, QSizePolicy::Expanding, 2, 1},
        {"playbackWidget", QSizePolicy::Preferred, QSizePolicy::Preferred, 1, 0},
    };
    for (const Policy& p : policies) {
        SCOPED_TRACE(p.name);
        QWidget* w = find<QWidget>(p.name);
        ASSERT_NE(w, nullptr);
        EXPECT_EQ(w->sizePolicy().horizontalPolicy(), p.horizontal);
        EXPECT_EQ(w->sizePolicy().verticalPolicy(), p.vertical);
        EXPECT_EQ(w->sizePolicy().horizontalStretch(), p.horizontalStretch);
        EXPECT_EQ(w->sizePolicy().verticalStretch(), p.verticalStretch);
    }
}

// The page numbers are part of the contract: the connection table below selects pages by the same
// indexes, 0 for capture, 1 for reconstruction and 2 for visualization.
TEST_F(MainWindowForm, PagesInOrderWithTheFirstCurrent)
{
    const Ui_MainWindow& ui = window->ui;
    ASSERT_EQ(ui.stackedWidget->count(), 3);
    EXPECT_EQ(ui.stackedWidget->widget(0), ui.pageCapture);
    EXPECT_EQ(ui.stackedWidget->widget(1), ui.pageReconstruction);
    EXPECT_EQ(ui.stackedWidget->widget(2), ui.pageVisualization);
    // A form file stores whichever page was open when it was last saved, so a stray edit could
    // make the program start on another page.
    EXPECT_EQ(ui.stackedWidget->currentIndex(), 0);
    ASSERT_EQ(ui.stackedWidget_2->count(), 2);
    EXPECT_EQ(ui.stackedWidget_2->widget(0), ui.pageOldMultiSensor);
    EXPECT_EQ(ui.stackedWidget_2->widget(1), ui.page_2);
    EXPECT_EQ(ui.stackedWidget_2->currentIndex(), 0);
    // Each panel the form holds sits on its page.
    EXPECT_TRUE(ui.pageCapture->isAncestorOf(ui.widgetVolumeSettings));
    EXPECT_TRUE(ui.pageVisualization->isAncestorOf(ui.widgetPostProcessing));
    EXPECT_TRUE(ui.pageReconstruction->isAncestorOf(ui.pushButtonFinishReconstruction));
}

// Collects the markers from all widgets of the form and compares whole sets, so a marker too many
// fails just as a missing one does. The table test alone would not notice a marker on a widget
// whose row does not mention it.
TEST_F(MainWindowForm, ExactlyTheListedDevAndExpandableMarkers)
{
    std::set<QString> devTrue, devFalse, expandable;
    for (QWidget* w : formChildren<QWidget>()) {
        // Three states have to be told apart: true, false and never set. The last one gives an
        // invalid variant, and the widget then goes into neither set.
        const QVariant dev = w->property("dev");
        if (dev.isValid())
            (dev.toBool() ? devTrue : devFalse).insert(w->objectName());
        if (w->property("expandable").isValid()) {
            // "expandable" has no false case in this form, so a marker with that value is an error
            // in itself.
            EXPECT_TRUE(w->property("expandable").toBool()) << w->objectName().toStdString();
            expandable.insert(w->objectName());
        }
    }
    EXPECT_EQ(devTrue,
              (std::set<QString>{"pushButtonRefine", "pushButtonLoadCalibration", "pushButtonSaveCalibration",
                                 "checkBoxOneShotAcquisition", "checkBoxSequentialAcquisition",
                                 "pushButtonTurntableOptimization", "pushButtonOptimizeGraph"}));
    // A marker set to false is listed separately, because toBool() alone cannot tell it from a
    // widget without a marker.
    EXPECT_EQ(devFalse, (std::set<QString>{"checkBoxCustomMarkerConfig", "pushButtonLoadMarkerConfig"}));
    EXPECT_EQ(expandable,
              (std::set<QString>{"widgetSensor", "widgetMultiSensor", "widgetTimedReconstruction"}));
    // Dynamic, not designable properties: nothing of the widget's class is called so.
    for (const char* name : {"dev", "expandable"})
        EXPECT_EQ(window->ui.pushButtonRefine->metaObject()->indexOfProperty(name), -1);
}

TEST_F(MainWindowForm, MenusInTheirOrder)
{
    // Turns a menu into one line: "|" for a separator, the menu's name for a submenu and the
    // action's own name otherwise. The submenu is asked for its name because its entry in the
    // parent menu is an action of its own.
    auto entries = [](const QWidget* menu) {
        QStringList names;
        for (QAction* a : menu->actions())
            names << (a->isSeparator() ? QStringLiteral("|")
                      : a->menu()      ? a->menu()->objectName()
                                       : a->objectName());
        return names;
    };
    EXPECT_EQ(joined(entries(window->ui.menuBar)), "menuFile menuHelp");
    EXPECT_EQ(
        joined(entries(window->ui.menuFile)),
        "actionOpenSensors actionOpenSequence actionOpenMesh | actionOpenWorkspace actionSaveWorkspace | "
        "actionSettings | menuRecentFiles | actionQuit");
    // The separator comes first here, ahead of the action that clears the list.
    EXPECT_EQ(joined(entries(window->ui.menuRecentFiles)), "| actionClearRecentFiles");
    EXPECT_EQ(joined(entries(window->ui.menuHelp)), "actionViewHelp | actionAbout");
    for (QAction* action : formChildren<QAction>()) {
        // Separators and the entries that open submenus are QActions too and turn up in the
        // search, but they are not among the actions the form declares.
        if (action->isSeparator() || action->menu())
            continue;
        SCOPED_TRACE(action->objectName().toStdString());
        EXPECT_FALSE(action->isCheckable());
        EXPECT_TRUE(action->icon().isNull());
        EXPECT_TRUE(action->shortcut().isEmpty());
    }
}

// Follows Qt's focus chain, a ring through all widgets of the window, and checks that the listed
// stops come one after another in it.
TEST_F(MainWindowForm, TabOrderAndBuddy)
{
    EXPECT_EQ(window->ui.label_10->buddy(), window->ui.spinBoxStartDelay);
    const char* order[] = {"scrollArea",
                           "toolButtonSensor",
                           "checkBoxDepthCutoff",
                           "spinBoxDepthCutoff",
                           "spinBoxStartDelay",
                           "checkBoxDuration",
                           "spinBoxDuration",
                           "pushButtonStartReconstruction",
                           "pushButtonRecord",
                           "textEditLog",
                           "pushButtonShowColor",
                           "pushButtonCancelReconstruction",
                           "pushButtonFinishReconstruction",
                           "pushButtonContinueReconstruction",
                           "pushButtonFinish"};
    // Compares neighbours, so 15 names give 14 pairs, and i + 1 stays within the array.
    for (size_t i = 0; i + 1 < std::size(order); ++i) {
        QWidget* from = find<QWidget>(order[i]);
        QWidget* to = find<QWidget>(order[i + 1]);
        ASSERT_TRUE(from && to);
        // The next stop after a widget's own focus children (a spin box's editor, a scroll area's
        // viewport and the panels inside it) that are not stops of the list themselves.
        const std::set<QString> listed(std::begin(order), std::end(order));
        QWidget* next = from->nextInFocusChain();
        // toolButtonSensor lies inside scrollArea, so skipping descendants alone would run past
        // it; being listed stops the walk there. The test against `from` ends the loop if the ring
        // is walked all the way round.
        while (next != from && from->isAncestorOf(next) && !listed.count(next->objectName()))
            next = next->nextInFocusChain();
        EXPECT_EQ(next, to) << order[i] << " is followed by " << next->objectName().toStdString()
                            << " instead of " << order[i + 1];
    }
}

// ---------------------------------------------------------------------------------------------------------------
// The form's connections, each driven by a real event.

enum class Drive { Click, KeyDown, KeyUp, Trigger };

// One connection of the form: what to operate, how, on which page, and the complete record
// expected afterwards.
struct Wire
{
    const char* sender;
    // Click and the two keys need a visible widget. Trigger is for actions, which work without
    // their menu being open, so their page does not matter.
    Drive drive;
    int page; // page of stackedWidget the sender is on
    const char* call;
};

TEST_F(MainWindowForm, EveryConnectionReachesItsSlot)
{
    // The arguments follow from the start values. pushButtonShowColor starts checked, so its click
    // reports false; the spin box goes from 320 to 330 with Key_Up; a combo box goes from index 0
    // to 1 with Key_Down. A row that repeats a sender would have to count on from there, as
    // nothing is reset between rows.
    const Wire wires[] = {
        {"pushButtonStartReconstruction", Drive::Click, 0, "onStartReconstruction()"},
        {"pushButtonFinishReconstruction", Drive::Click, 1, "onStopReconstruction()"},
        {"pushButtonFinish", Drive::Click, 2, "onFinish()"},
        {"pushButtonShowColor", Drive::Click, 1, "onShowSceneColor(false)"},
        {"pushButtonCancelReconstruction", Drive::Click, 1, "onCancelReconstruction()"},
        {"pushButtonRecord", Drive::Click, 0, "onRecordSequence()"},
        {"checkBoxDepthCutoff", Drive::Click, 0, "onDepthCutoffToggled(true)"},
        {"spinBoxDepthCutoff", Drive::KeyUp, 0, "onDepthCutoffChanged(330)"},
        {"pushButtonSelectSensor", Drive::Click, 0, "onSelectSensor()"},
        {"pushButtonContinueReconstruction", Drive::Click, 2, "onContinueReconstruction()"},
        {"comboBoxSensorOrientation", Drive::KeyDown, 0, "onSensorOrientationChanged(1)"},
        {"comboBoxSensor", Drive::KeyDown, 0, "onSensorSelectionChanged(1)"},
        {"comboBoxDepthFormat", Drive::KeyDown, 0, "onDepthFormatChanged(1)"},
        {"comboBoxColorFormat", Drive::KeyDown, 0, "onColorFormatChanged(1)"},
        {"actionQuit", Drive::Trigger, 0, "close()"},
        {"actionClearRecentFiles", Drive::Trigger, 0, "onClearRecentFiles()"},
        {"pushButtonTurntableOptimization", Drive::Click, 2, "onTurntableOptimization()"},
        {"pushButtonOptimizeGraph", Drive::Click, 2, "onOptimizeGraph()"},
        {"pushButtonLoadCalibration", Drive::Click, 0, "onLoadCalibration()"},
        {"pushButtonSaveCalibration", Drive::Click, 0, "onSaveCalibration()"},
        {"pushButtonCalibrateSequential", Drive::Click, 0, "onCalibrateSequential()"},
        {"pushButtonCalibrate", Drive::Click, 0, "onCalibrate()"},
        {"pushButtonRefine", Drive::Click, 0, "onRefineCalibration()"},
    };
    // The main window fills these; two entries each, so that one key press moves to the second.
    for (QComboBox* combo :
         {window->ui.comboBoxSensor, window->ui.comboBoxDepthFormat, window->ui.comboBoxColorFormat})
        combo->addItems({QStringLiteral("first"), QStringLiteral("second")});
    showWindow();

    for (const Wire& wire : wires) {
        SCOPED_TRACE(wire.sender);
        // A widget on a hidden page cannot take the focus and may not have its final size yet, so
        // the page comes before the event.
        window->ui.stackedWidget->setCurrentIndex(wire.page);
        // Cleared after the page change, so the record holds nothing from filling the combo boxes,
        // from earlier rows or from the change itself.
        window->calls.clear();
        switch (wire.drive) {
        case Drive::Click: {
            QWidget* w = find<QWidget>(wire.sender);
            ASSERT_NE(w, nullptr);
            QTest::mouseClick(w, Qt::LeftButton, Qt::NoModifier, w->rect().center());
            break;
        }
        case Drive::KeyDown:
        case Drive::KeyUp: {
            QWidget* w = find<QWidget>(wire.sender);
            ASSERT_NE(w, nullptr);
            // Gives the widget the keyboard focus first, as it would have when a user presses the
            // key.
            w->setFocus();
            QTest::keyClick(w, wire.drive == Drive::KeyDown ? Qt::Key_Down : Qt::Key_Up);
            break;
        }
        case Drive::Trigger: {
            // Looked up as a QAction, since an action is not a widget and has no place to click.
            QAction* action = find<QAction>(wire.sender);
            ASSERT_NE(action, nullptr);
            action->trigger();
            break;
        }
        }
        // Compares the whole record, so a connection made twice or a second slot on the same
        // signal fails too.
        EXPECT_EQ(joined(window->calls), wire.call);
    }
}

// The body of a section is visible exactly while its header is checked, once the header has been
// used. Before the first click the form shows an open body under an unchecked header.
TEST_F(MainWindowForm, AHeaderTogglesOnlyItsBody)
{
    showWindow();
    const std::pair<QToolButton*, QWidget*> sections[] = {
        {window->ui.toolButtonSensor, window->ui.widgetSensor},
        {window->ui.toolButtonMultiSensor, window->ui.widgetMultiSensor},
        {window->ui.toolButtonTimedReconstruction, window->ui.widgetTimedReconstruction},
    };
    for (const auto& [header, body] : sections) {
        // The start state that explains the sequence below: the first click checks the header and
        // leaves the body open, and the second one hides it.
        EXPECT_TRUE(body->isVisible());
        EXPECT_FALSE(header->isChecked());
    }
    for (const auto& [header, body] : sections) {
        SCOPED_TRACE(header->objectName().toStdString());
        // Three clicks give checked, unchecked, checked. Ending on true leaves this section open,
        // which the check on the other bodies needs when the next header has its turn.
        for (bool open : {true, false, true}) {
            QTest::mouseClick(header, Qt::LeftButton, Qt::NoModifier, header->rect().center());
            EXPECT_EQ(header->isChecked(), open);
            for (const auto& [otherHeader, otherBody] : sections) {
                EXPECT_TRUE(otherHeader->isVisible());
                // The clicked section's body must follow `open`; the other two have to stay
                // visible throughout.
                EXPECT_EQ(otherBody->isVisible(), otherBody == body ? open : true)
                    << otherBody->objectName().toStdString();
            }
        }
    }
    // The headers act inside the form, so no slot of the window may have been called.
    EXPECT_TRUE(window->calls.isEmpty());
}

TEST_F(MainWindowForm, HeadersShowTheirArrows)
{
    // Closed sections point down, open ones up.
    const QImage down = QImage(QStringLiteral(":/DropDown.png")).convertToFormat(QImage::Format_ARGB32);
    const QImage up = QImage(QStringLiteral(":/DropUp.png")).convertToFormat(QImage::Format_ARGB32);
    // Two images that failed to load would both be null and prove nothing.
    ASSERT_FALSE(down.isNull() || up.isNull());
    // If the two arrows were the same picture, the test could not tell an open section from a
    // closed one.
    ASSERT_NE(down, up);
    for (QToolButton* header : {window->ui.toolButtonSensor, window->ui.toolButtonMultiSensor,
                                window->ui.toolButtonTimedReconstruction}) {
        SCOPED_TRACE(header->objectName().toStdString());
        EXPECT_EQ(header->toolButtonStyle(), Qt::ToolButtonTextBesideIcon);
        // Right to left places the icon at the right end of the header, after the text.
        EXPECT_EQ(header->layoutDirection(), Qt::RightToLeft);
        // Takes the pixmap for one check state at the arrow's own size and in the format of the
        // reference images, so the comparison is exact. QIcon::Off belongs to the unchecked
        // header, QIcon::On to the checked one.
        auto icon = [&](QIcon::State state) {
            return header->icon()
                .pixmap(down.size(), QIcon::Normal, state)
                .toImage()
                .convertToFormat(QImage::Format_ARGB32);
        };
        EXPECT_EQ(icon(QIcon::Off), down);
        EXPECT_EQ(icon(QIcon::On), up);
    }
}

// The form connects the two check boxes directly: the first one controls whether the second is
// enabled but never changes its tick.
TEST_F(MainWindowForm, OneShotEnablesSequentialWhichKeepsItsTick)
{
    showWindow();
    QCheckBox* oneShot = window->ui.checkBoxOneShotAcquisition;
    QCheckBox* sequential = window->ui.checkBoxSequentialAcquisition;
    auto click = [](QWidget* w) {
        // Aims at the box on the left. A check box may react just to its box and caption, which
        // can be narrower than the widget, so the centre would be less certain.
        QTest::mouseClick(w, Qt::LeftButton, Qt::NoModifier, QPoint(6, w->height() / 2));
    };
    ASSERT_FALSE(sequential->isEnabled());
    click(sequential); // disabled: no effect
    EXPECT_FALSE(sequential->isChecked());
    click(oneShot);
    ASSERT_TRUE(oneShot->isChecked());
    EXPECT_TRUE(sequential->isEnabled());
    click(sequential);
    EXPECT_TRUE(sequential->isChecked());
    click(oneShot);
    EXPECT_FALSE(oneShot->isChecked());
    EXPECT_FALSE(sequential->isEnabled());
    // The tick outlives the disabling, so a checked box here does not mean an enabled one, and the
    // choice is back when one-shot is ticked again.
    EXPECT_TRUE(sequential->isChecked());
}

// ---------------------------------------------------------------------------------------------------------------

TEST_F(MainWindowForm, LanguageChangeRetranslatesInPlace)
{
    QComboBox* orientation = window->ui.comboBoxSensorOrientation;
    QComboBox* marker = window->ui.comboBoxMarkerId;
    // Neither index is the default 0, so a retranslation that cleared and refilled the combo boxes
    // would lose the selection and be noticed.
    orientation->setCurrentIndex(2);
    // With the entries 100 to 600 in order, "400" is at index 3. It has to be looked up now,
    // because under the translator the text becomes "<400>".
    marker->setCurrentIndex(marker->findText(QStringLiteral("400")));
    ASSERT_EQ(marker->currentIndex(), 3);
    // The record is cleared and the spies are created after the selections above, so whatever they
    // hold later comes from the change of language.
    window->calls.clear();
    // Names the signal with the int argument, which matters where QComboBox also has an overload
    // with a text.
    QSignalSpy orientationSpy(orientation, qOverload<int>(&QComboBox::currentIndexChanged));
    QSignalSpy markerSpy(marker, qOverload<int>(&QComboBox::currentIndexChanged));

    // Declared inside the test: a QTranslator takes itself out of the application when destroyed,
    // so a failed assertion further down leaves none behind for other tests.
    BracketTranslator translator;
    ASSERT_TRUE(qApp->installTranslator(&translator));
    // The application passes the change to its windows through the event loop, so the title is
    // polled instead of being read at once. A bracketed title shows that retranslateUi has run.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return window->windowTitle() == bracketed(QStringLiteral("Trellovan")); }, 5000));

    // The expected captions are the table's own values in brackets, so a caption that is new in
    // the table is covered here without further work.
    for (const FormObject& expected : formObjects()) {
        QObject* object = find(expected.name);
        ASSERT_NE(object, nullptr);
        for (const auto& [property, value] : expected.properties) {
            // Empty captions stay empty under the translator, as with labelRecStatus and the
            // suffix of spinBoxMarkerSideLength, so there are no brackets to look for.
            if (!isCaption(property) || value.toString().isEmpty())
                continue;
            EXPECT_EQ(object->property(property).toString().toStdString(),
                      bracketed(value.toString()).toStdString())
                << expected.name << "." << property;
        }
    }
    EXPECT_EQ(orientation->currentIndex(), 2);
    // The entry's text has changed while the index stayed at 2: entries are renamed where they
    // are.
    EXPECT_EQ(orientation->itemText(2), bracketed(QStringLiteral("Vertical")));
    EXPECT_EQ(orientation->itemText(3), bracketed(QStringLiteral("Vertical flipped")));
    EXPECT_EQ(marker->currentIndex(), 3);
    // The marker numbers are captions as well. Under a translation currentText() need not be a
    // plain number, while the index keeps its meaning.
    EXPECT_EQ(marker->currentText(), bracketed(QStringLiteral("400")));
    // A signal here would make the program treat a change of language as a new choice by the user.
    EXPECT_EQ(orientationSpy.count(), 0);
    EXPECT_EQ(markerSpy.count(), 0);
    EXPECT_EQ(joined(window->calls), "");

    // Removing the translator sends the same event again, and with no translation found the source
    // texts come back.
    qApp->removeTranslator(&translator);
    ASSERT_TRUE(QTest::qWaitFor([&] { return window->windowTitle() == QStringLiteral("Trellovan"); }, 5000));
    EXPECT_EQ(window->ui.menuRecentFiles->title(), QStringLiteral("Recent Files"));
    EXPECT_EQ(orientation->currentIndex(), 2);
}

// ---------------------------------------------------------------------------------------------------------------
// The look the application's style sheet gives the form, read back from rendered pixels.

class StyledMainWindowForm : public MainWindowForm
{
  protected:
    // The sheet is set before the window is built, so the widgets have it from the start. If the
    // file cannot be opened, the fatal failure in SetUp keeps gtest from running the test body.
    void SetUp() override
    {
        QFile file(QStringLiteral(":/Design.qss"));
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        qApp->setStyleSheet(QString::fromUtf8(file.readAll()));
        MainWindowForm::SetUp();
    }
    // The window goes first, so it is not restyled on its way out. The sheet belongs to the
    // application object shared by the tests of this process and has to be cleared, or the plain
    // tests would run with it. This also runs after a failed SetUp, where reset() on an empty
    // pointer does nothing.
    void TearDown() override
    {
        window.reset();
        qApp->setStyleSheet(QString());
    }

    static QColor pixel(QWidget* w, QPoint at)
    {
        // Lets pending layout and style changes take effect, for example after setEnabled(false),
        // before the widget is rendered.
        QApplication::processEvents();
        // grab() renders the widget itself, so other windows on the screen do not matter. The
        // point counts in image pixels, which match widget coordinates at a device pixel ratio of
        // 1.
        return w->grab().toImage().pixelColor(at);
    }
    // Compares channel by channel. With the default tolerance a nominal 50 accepts 47 to 53; flat
    // fills are checked with 1 and the white frame with 10.
    static bool near(const QColor& c, int r, int g, int b, int tolerance = 3)
    {
        return std::abs(c.red() - r) <= tolerance && std::abs(c.green() - g) <= tolerance &&
               std::abs(c.blue() - b) <= tolerance;
    }
    static std::string text(const QColor& c)
    {
        return QStringLiteral("rgb(%1,%2,%3)").arg(c.red()).arg(c.green()).arg(c.blue()).toStdString();
    }
};

TEST_F(StyledMainWindowForm, StartButtonIsGreenWhileEnabledAndGreyWhenDisabled)
{
    showWindow();
    for (QPushButton* button :
         {window->ui.pushButtonStartReconstruction, window->ui.pushButtonFinishReconstruction}) {
        SCOPED_TRACE(button->objectName().toStdString());
        // The two buttons sit on different pages, and each has to be on the current one to be laid
        // out and drawn at its real size.
        window->ui.stackedWidget->setCurrentWidget(button == window->ui.pushButtonStartReconstruction
                                                       ? window->ui.pageCapture
                                                       : window->ui.pageReconstruction);
        // Left of the caption, halfway down: the face of the button.
        const QPoint face(6, button->height() / 2);
        const QColor enabled = pixel(button, face);
        // Bounds instead of one exact colour, so any shade that is clearly green passes, whatever
        // the shading at this height.
        EXPECT_TRUE(enabled.green() > 120 && enabled.red() < 40 && enabled.blue() < 40) << text(enabled);
        button->setEnabled(false);
        const QColor disabled = pixel(button, face);
        EXPECT_TRUE(near(disabled, 50, 50, 50)) << text(disabled);
        button->setEnabled(true);
    }
    // An ordinary button keeps the grey gradient.
    const QColor plain =
        pixel(window->ui.pushButtonRecord, QPoint(6, window->ui.pushButtonRecord->height() / 2));
    // Equal channels mean a grey without tint; the limits accept 81 to 129, which excludes the
    // disabled grey of 50.
    EXPECT_TRUE(plain.red() == plain.green() && plain.green() == plain.blue() && plain.red() > 80 &&
                plain.red() < 130)
        << text(plain);
}

TEST_F(StyledMainWindowForm, CheckedButtonHasAWhiteFrame)
{
    showWindow();
    window->ui.stackedWidget->setCurrentWidget(window->ui.pageReconstruction);
    QPushButton* button = window->ui.pushButtonShowColor;
    // The button is checked from the start, so no click is needed, and the checked look is what
    // the first probes see.
    ASSERT_TRUE(button->isChecked());
    // The middle of the left side and of the top side, both on the outermost pixel line and away
    // from the corners, where a frame may be rounded.
    const QPoint leftEdge(0, button->height() / 2), topEdge(button->width() / 2, 0);
    EXPECT_TRUE(near(pixel(button, leftEdge), 255, 255, 255, 10)) << text(pixel(button, leftEdge));
    EXPECT_TRUE(near(pixel(button, topEdge), 255, 255, 255, 10)) << text(pixel(button, topEdge));
    // Its face is the light checked grey with black text.
    EXPECT_TRUE(near(pixel(button, QPoint(6, button->height() / 2)), 150, 150, 150));
    button->setChecked(false);
    const QColor frame = pixel(button, leftEdge);
    // Lightness runs from 0 to 255 and white is 255, so a value below 100 shows that the white
    // frame went away with the check.
    EXPECT_LT(frame.lightness(), 100) << text(frame);
}

TEST_F(StyledMainWindowForm, LogViewAndLineEditsHaveTheirGreys)
{
    showWindow();
    // A text edit is a scroll area: its background is painted by the viewport, while the outer
    // widget carries the frame.
    QWidget* log = window->ui.textEditLog->viewport();
    const QColor logColour = pixel(log, log->rect().center());
    EXPECT_TRUE(near(logColour, 95, 95, 95, 1)) << text(logColour);

    // Line edits end up gray; other input widgets keep their dark field.
    QLineEdit lineEdit;
    // With 120 by 24 pixels the point (60, 12) probed below is the middle of the field. The sheet
    // is set on the application, so it also applies to this widget outside the form.
    lineEdit.resize(120, 24);
    lineEdit.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&lineEdit, 5000));
    const QColor lineColour = pixel(&lineEdit, QPoint(60, 12));
    EXPECT_TRUE(near(lineColour, 128, 128, 128, 1)) << text(lineColour);
    // A plain text edit as a counterpart: it has 50 where the log has 95, so the lighter grey
    // belongs to the log and not to text edits in general.
    QTextEdit textEdit;
    textEdit.resize(120, 60);
    textEdit.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&textEdit, 5000));
    const QColor textColour = pixel(textEdit.viewport(), QPoint(30, 30));
    EXPECT_TRUE(near(textColour, 50, 50, 50, 1)) << text(textColour);
}

TEST_F(StyledMainWindowForm, WindowBackgroundIsDarkGreyOnScreen)
{
    showWindow();
    // The space under the capture page's last button shows the window's own background, however tall
    // the panels above make the page: scrolled into view, a point of that space that nothing covers is
    // probed on screen. Found again until the layouts of the panels have settled.
    QWidget* page = window->ui.pageCapture;
    QPushButton* record = window->ui.pushButtonRecord;
    // Filled in by the lambda below, in window coordinates, and used afterwards for the screen
    // position and for both grabs.
    QPoint probe;
    // Returns false while the layout is not ready. qWaitFor calls it again, so all positions are
    // worked out anew each time.
    auto uncoveredPointBelow = [&] {
        QApplication::processEvents();
        // Both corners are in page coordinates. bottomLeft() is still the button's last row, so
        // one more pixel down is the first row beneath it; the rectangle ends at the page's last
        // row.
        const QRect below(record->geometry().bottomLeft() + QPoint(0, 1),
                          QPoint(record->geometry().right(), page->height() - 1));
        // 40 is the button's minimum height, so a smaller one has not been laid out yet. Fewer
        // than 10 free rows would leave little around the point 5 pixels down.
        if (!record->isVisible() || record->height() < 40 || below.height() < 10)
            return false;
        // The vertical margin equals the height of the free space, so the area scrolls far enough
        // to show the space beneath the button and not just the button.
        window->ui.scrollArea->ensureWidgetVisible(record, 0, below.height());
        const QPoint inPage(below.center().x(), below.top() + 5);
        probe = page->mapTo(window.get(), inPage);
        // Two conditions: no child of the page lies at the point, and the window finds the page
        // itself there. The second fails when the point is scrolled out of view or covered by
        // another widget.
        return page->childAt(inPage) == nullptr && window->childAt(probe) == page;
    };
    ASSERT_TRUE(QTest::qWaitFor(uncoveredPointBelow, 5000)) << "no uncovered space under the last button";
    // Other test processes share the X server and may show windows over it, which this process
    // cannot see: the window is raised, and the screen's pixel counts once it is the one the window
    // paints there itself (a window of another process over it shows another).
    QScreen* screen = window->screen();
    ASSERT_NE(screen, nullptr);
    const QPoint global = window->mapToGlobal(probe);
    // Set inside the lambda on each attempt and checked after it has succeeded.
    QColor background;
    const bool onTop = QTest::qWaitFor(
        [&] {
            // Repeated on each attempt, since another window may have come to the front in the
            // meantime.
            window->raise();
            window->activateWindow();
            QApplication::processEvents();
            // widgetAt() knows the windows of this process, so it catches a cover from here. One
            // from another process is caught by the comparison of pixels below.
            if (QApplication::widgetAt(global) != page)
                return false;
            QTest::qWait(100); // the raised, scrolled page reaches the screen
            // Reads one pixel of what the screen really shows at this place, relative to the
            // window.
            const QImage shot = screen->grabWindow(window->winId(), probe.x(), probe.y(), 1, 1).toImage();
            // The same point as the window paints it, without going through the screen.
            const QImage own = window->grab(QRect(probe, QSize(1, 1))).toImage();
            // A failed grab is not a failure of the test; the next attempt takes new pictures.
            if (shot.isNull() || own.isNull())
                return false;
            background = shot.pixelColor(0, 0);
            // Asks once more for the widget at the point, because the stacking may have changed
            // during the 100 ms wait. The two colours have to match exactly.
            return QApplication::widgetAt(global) == page && background == own.pixelColor(0, 0);
        },
        10000);
    // Without a successful attempt `background` may hold no colour or that of another window, so
    // the test stops before judging it.
    ASSERT_TRUE(onTop) << "the window never showed that point on top";
    EXPECT_TRUE(near(background, 55, 55, 55, 1)) << text(background);
}

} // namespace

#include "test_mainwindowform.moc"
