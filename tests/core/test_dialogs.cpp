/*
 * Tests message boxes, file dialogs, silent setters and the progress wrapper without anyone at the
 * screen. A scoped hook takes the place of the user: it receives the message box or the dialog
 * request, records it and returns the answer, and it works only while it is in scope. The file
 * dialog tests share a fixture that sends QSettings to a temporary directory, so a remembered
 * folder can be stored by one call and read back by the next. The progress tests replace the clock
 * by a variable, which makes the timing exact.
 */
#include "core/filedialog.h"
#include "core/messagebox.h"
#include "core/paths.h"
#include "core/progressdialog.h"
#include "core/silentsetters.h"
#include "testing.h"

#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QProgressDialog>
#include <QPushButton>
#include <QSettings>
#include <QSlider>
#include <QStandardPaths>
#include <QTimer>
#include <deque>
#include <functional>
#include <gtest/gtest.h>

using namespace Quendrix;

namespace {

// Values copied out of a box while the hook runs, so the checks that follow do not depend on the
// box still existing.
struct SeenBox
{
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QString title, text, objectName, styleSheet;
    Qt::WindowFlags flags;
    QMessageBox::StandardButtons buttons;
    QString yesText, noText;
    int smallestButtonWidth = 0;
    bool modal = false;
};

SeenBox describe(const QMessageBox& box)
{
    SeenBox seen;
    seen.icon = box.icon();
    seen.title = box.windowTitle();
    seen.text = box.text();
    seen.objectName = box.objectName();
    seen.styleSheet = box.styleSheet();
    seen.flags = box.windowFlags();
    seen.buttons = box.standardButtons();
    // A box without a Yes button returns null here, and yesText then stays empty, as for a box
    // with only Ok.
    if (box.button(QMessageBox::Yes))
        seen.yesText = box.button(QMessageBox::Yes)->text();
    if (box.button(QMessageBox::No))
        seen.noText = box.button(QMessageBox::No)->text();
    // Starts far above a real button width, so the first button always replaces it. Taking the
    // minimum makes a single button that is too narrow show up.
    seen.smallestButtonWidth = 100000;
    for (QAbstractButton* b : box.buttons())
        seen.smallestButtonWidth = std::min(seen.smallestButtonWidth, b->minimumWidth());
    return seen;
}

// Fetches Qt's own label from a fresh box, so the comparison holds whatever language or platform
// theme supplies the text.
QString qtButtonText(QMessageBox::StandardButton which)
{
    QMessageBox plain;
    plain.setStandardButtons(which);
    return plain.button(which)->text();
}

} // namespace

TEST(MessageBoxes, EachBoxIsStyledAndAnsweredThroughTheHook)
{
    using Show = std::function<int()>;
    struct Case
    {
        const char* name;
        Show show;
        QMessageBox::Icon icon;
        QMessageBox::StandardButtons buttons;
        int answer;
    };
    // The question is asked once with empty button texts and once with none given; both have to
    // end as a plain Yes and No box. The two rows differ in their answers, so a fixed return value
    // would fail one of them.
    const Case cases[] = {
        {"critical", [] { return showCriticalMessage(nullptr, "Fatal Error", "Broken"); },
         QMessageBox::Critical, QMessageBox::Ok, QMessageBox::Ok},
        {"warning", [] { return showWarningMessage(nullptr, "Fatal Error", "Broken"); }, QMessageBox::Warning,
         QMessageBox::Ok, QMessageBox::Ok},
        {"information", [] { return showInformationMessage(nullptr, "Fatal Error", "Broken"); },
         QMessageBox::Information, QMessageBox::Ok, QMessageBox::Ok},
        {"question yes", [] { return showQuestionMessage(nullptr, "Fatal Error", "Broken", "", ""); },
         QMessageBox::Question, QMessageBox::Yes | QMessageBox::No, QMessageBox::Yes},
        {"question no", [] { return showQuestionMessage(nullptr, "Fatal Error", "Broken"); },
         QMessageBox::Question, QMessageBox::Yes | QMessageBox::No, QMessageBox::No},
    };
    for (const Case& c : cases) {
        SeenBox seen;
        int calls = 0;
        // Counts the calls as well, because a box shown twice would still return the right answer.
        ScopedMessageBoxHook hook([&](QMessageBox& box) {
            ++calls;
            seen = describe(box);
            return c.answer;
        });
        EXPECT_EQ(c.show(), c.answer) << c.name;
        EXPECT_EQ(calls, 1) << c.name;
        EXPECT_EQ(seen.icon, c.icon) << c.name;
        EXPECT_EQ(seen.buttons, c.buttons) << c.name;
        EXPECT_EQ(seen.title, "Fatal Error") << c.name;
        EXPECT_EQ(seen.text, "Broken") << c.name;
        EXPECT_EQ(seen.objectName, "topWidget") << c.name;
        EXPECT_EQ(seen.styleSheet, "QWidget#topWidget { border:2px solid white; }") << c.name;
        EXPECT_EQ(int(seen.flags), 0x903) << c.name;
        EXPECT_EQ(seen.smallestButtonWidth, 70) << c.name;
    }
}

TEST(MessageBoxes, QuestionButtonTexts)
{
    SeenBox seen;
    ScopedMessageBoxHook hook([&](QMessageBox& box) {
        seen = describe(box);
        return int(QMessageBox::No);
    });

    // An empty text leaves Qt's label in place instead of blanking the button.
    showQuestionMessage(nullptr, "Recording", "Start?", "", "");
    EXPECT_EQ(seen.yesText, qtButtonText(QMessageBox::Yes));
    EXPECT_EQ(seen.noText, qtButtonText(QMessageBox::No));

    showQuestionMessage(nullptr, "Recording", "Start?", "Record now", "Cancel");
    EXPECT_EQ(seen.yesText, "Record now");
    EXPECT_EQ(seen.noText, "Cancel");

    // Each button is decided separately: a custom Yes text does not need a custom No text.
    showQuestionMessage(nullptr, "Recording", "Start?", "Record now", "");
    EXPECT_EQ(seen.yesText, "Record now");
    EXPECT_EQ(seen.noText, qtButtonText(QMessageBox::No));
}

TEST(MessageBoxes, ScriptedAnswersAndHookRestore)
{
    std::deque<int> script = {QMessageBox::Yes, QMessageBox::No};
    int outerCalls = 0;
    ScopedMessageBoxHook outer([&](QMessageBox&) {
        ++outerCalls;
        return int(QMessageBox::Ok);
    });
    {
        // While inner exists it takes each box, and outer sees none of them.
        ScopedMessageBoxHook inner([&](QMessageBox&) {
            const int answer = script.front();
            script.pop_front();
            return answer;
        });
        EXPECT_EQ(showQuestionMessage(nullptr, "t", "first"), QMessageBox::Yes);
        EXPECT_EQ(showQuestionMessage(nullptr, "t", "second"), QMessageBox::No);
    }
    EXPECT_TRUE(script.empty());
    // With inner gone the earlier hook is back in force, so this call is the single one outer
    // counts.
    EXPECT_EQ(showWarningMessage(nullptr, "t", "after"), QMessageBox::Ok);
    EXPECT_EQ(outerCalls, 1);
}

// Keeps the remembered folders of each test in a temporary directory and away from the user's real
// settings.
class RememberedFolders : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        QStandardPaths::setTestModeEnabled(true);
        m_dir = QString::fromStdString(QxTest::makeTempDir());
        // Has to run before a QSettings object is created, since a changed path does not affect
        // existing objects. Both formats are redirected, so it does not matter which one the
        // dialogs use.
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, m_dir);
        QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, m_dir);
    }

    // Opens the settings anew for each read. A key that was never written gives an invalid
    // QVariant, which differs from a stored empty string.
    QVariant stored(const QString& key) const
    {
        QSettings settings(kOrganizationName, kApplicationName);
        return settings.value(key);
    }

    void store(const QString& key, const QString& value) const
    {
        QSettings settings(kOrganizationName, kApplicationName);
        settings.setValue(key, value);
    }

    QString m_dir;
};

TEST_F(RememberedFolders, ChoiceStoresItsFolderAndIsTheNextStart)
{
    struct Case
    {
        FileDialogRequest::Kind kind;
        QString choice;
        QString folder;
    };
    const QString base = m_dir + "/scans";
    // A choice through a link followed by "..": the folder is where the system takes it, the
    // link's target's, not the link's own folder.
    const QString real = QFileInfo(m_dir).canonicalFilePath();
    // The link points at far/deep, so link/.. is far and link/../room is far/room. Shortening the
    // text alone would give room next to the link, a folder that does not exist. The base is made
    // canonical first, so a link inside the temporary path cannot upset the comparison.
    ASSERT_TRUE(QDir().mkpath(real + "/far/deep"));
    ASSERT_TRUE(QDir().mkpath(real + "/far/room"));
    ASSERT_TRUE(QFile::link(real + "/far/deep", real + "/link"));
    // For a file the folder that holds it is stored, for a directory the choice itself. Some of
    // these folders, such as far/new, do not exist, so resolving must also cope with a missing
    // last part.
    const Case cases[] = {
        {FileDialogRequest::OpenFile, base + "/room/scan.ply", base + "/room"},
        {FileDialogRequest::SaveFile, base + "/out/mesh.obj", base + "/out"},
        {FileDialogRequest::Directory, base + "/sequences", base + "/sequences"},
        {FileDialogRequest::OpenFile, real + "/link/../room/scan.ply", real + "/far/room"},
        {FileDialogRequest::SaveFile, real + "/link/../new/mesh.obj", real + "/far/new"},
        {FileDialogRequest::Directory, real + "/link/../room", real + "/far/room"},
    };
    int row = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.choice.toStdString());
        std::vector<FileDialogRequest> requests;
        ScopedFileDialogHook hook([&](const FileDialogRequest& r) {
            requests.push_back(r);
            return c.choice;
        });
        // A key of its own for each row, so the first run finds nothing stored and falls back to
        // /start.
        const QString key = QString("purpose%1").arg(++row);
        auto run = [&] {
            switch (c.kind) {
            case FileDialogRequest::OpenFile:
                return openFileDialog(nullptr, key, "Open", "Meshes (*.ply)", nullptr, "/start");
            case FileDialogRequest::SaveFile:
                return saveFileDialog(nullptr, key, "Save", "Meshes (*.obj)", nullptr, "/start");
            case FileDialogRequest::Directory:
                return openDirectoryDialog(nullptr, key, "Folder", "/start");
            }
            // Gives the path after the switch a value too. The return type is deduced, so it must
            // be a QString like the others.
            return QString();
        };
        EXPECT_EQ(run(), c.choice);
        EXPECT_EQ(stored(key).toString(), c.folder);
        // The second run differs only in what the first one stored: the request now starts at that
        // folder instead of /start.
        EXPECT_EQ(run(), c.choice);
        ASSERT_EQ(requests.size(), 2u);
        EXPECT_EQ(requests[0].kind, c.kind);
        EXPECT_EQ(requests[0].startDir, "/start");
        EXPECT_EQ(requests[1].startDir, c.folder);
    }
    // The values live in the temporary settings location.
    EXPECT_TRUE(QFileInfo(m_dir + "/" + kOrganizationName + "/" + kApplicationName + ".conf").exists());
}

TEST_F(RememberedFolders, RelativeChoiceStoresAbsoluteFolderInQtNotation)
{
    ScopedFileDialogHook hook([](const FileDialogRequest&) { return QString("rel/dir/scan.tvs"); });
    // The caller gets the relative path exactly as chosen; only the stored folder is made
    // absolute. From a working directory /w, /w/rel/dir would be stored, which stays valid after
    // the directory changes.
    EXPECT_EQ(openFileDialog(nullptr, "openSequence", "Open", "*.tvs"), "rel/dir/scan.tvs");
    const QString folder = stored("openSequence").toString();
    EXPECT_EQ(folder, QDir::current().absoluteFilePath("rel/dir"));
    EXPECT_FALSE(folder.endsWith('/'));
    EXPECT_FALSE(folder.contains('\\'));
}

TEST_F(RememberedFolders, CancelLeavesTheSettingAlone)
{
    // An empty answer is how a cancelled dialog reports itself.
    ScopedFileDialogHook hook([](const FileDialogRequest&) { return QString(); });
    store("openWorkspace", "/kept/folder");
    EXPECT_TRUE(openFileDialog(nullptr, "openWorkspace", "Open", "*.xml", nullptr, "/d").isEmpty());
    EXPECT_TRUE(saveFileDialog(nullptr, "openWorkspace", "Save", "*.xml", nullptr, "/d").isEmpty());
    EXPECT_TRUE(openDirectoryDialog(nullptr, "openWorkspace", "Folder", "/d").isEmpty());
    EXPECT_EQ(stored("openWorkspace").toString(), "/kept/folder");

    EXPECT_TRUE(openFileDialog(nullptr, "neverChosen", "Open", "*.xml", nullptr, "/d").isEmpty());
    // Cancelling must not even create the key, or a later call would find an empty folder instead
    // of using its default.
    EXPECT_FALSE(stored("neverChosen").isValid());
}

TEST_F(RememberedFolders, CaptionFilterAndSelectedFilterPassThrough)
{
    FileDialogRequest seen;
    ScopedFileDialogHook hook([&](const FileDialogRequest& r) {
        seen = r;
        // The request is const, but the pointer in it leads to the caller's string, so the choice
        // travels back through it.
        if (r.selectedFilter)
            *r.selectedFilter = "OBJ (*.obj)";
        return QString("/tmp/mesh.obj");
    });
    QString selected = "PLY (*.ply)";
    QWidget parent;
    saveFileDialog(&parent, "saveMesh", "Save mesh", "PLY (*.ply);;OBJ (*.obj)", &selected, "/d");
    EXPECT_EQ(seen.kind, FileDialogRequest::SaveFile);
    EXPECT_EQ(seen.parent, &parent);
    EXPECT_EQ(seen.caption, "Save mesh");
    EXPECT_EQ(seen.filter, "PLY (*.ply);;OBJ (*.obj)");
    EXPECT_EQ(seen.selectedFilter, &selected);
    EXPECT_EQ(selected, "OBJ (*.obj)");
}

TEST_F(RememberedFolders, SaveCompletesTheNameAndAsksBeforeReplacingWhatTheDialogDidNotConfirm)
{
    const QString dir = m_dir + "/out";
    ASSERT_TRUE(QDir().mkpath(dir));
    // Each file holds its own name, so a file overwritten by mistake shows in its content.
    for (const char* name :
         {"scan.ply", "scan_tex.obj", "scan_tex.mtl", "scan_tex.png", "desk.tvs", "desk.v2"})
        ASSERT_TRUE(QxTest::writeFile((dir + "/" + name).toStdString(), name));
    // out/link leads to far/deep: out/link/../far_tex.obj is far/far_tex.obj, where the system
    // takes "..", and out/far_tex.obj does not exist.
    ASSERT_TRUE(QDir().mkpath(m_dir + "/far/deep"));
    ASSERT_TRUE(QFile::link(m_dir + "/far/deep", dir + "/link"));
    for (const char* name : {"far_tex.obj", "far_tex.mtl", "far_tex.png"})
        ASSERT_TRUE(QxTest::writeFile((m_dir + "/far/" + name).toStdString(), name));
    const QString meshes = "PLY (*.ply);;Textured OBJ (*.obj)";
    const QString sequences = "Sequences (*.tvs)";
    const QString one = "%1 already exists.\nDo you want to replace it?";
    struct Case
    {
        const char* what;
        QString filter;
        QString selected; // the filter the dialog reports; empty: none
        // When set, a name with another extension is completed as well: desk.v2 becomes
        // desk.v2.tvs, but without it stays desk.v2. Case is ignored, so desk.TVS counts as
        // complete.
        bool requireFilterSuffix;
        QString chosen; // the dialog's answer, in dir
        int answer;     // to a question
        QString result; // in dir; empty: nothing
        // The expected text names the files without their folder. Empty means that no box may
        // appear.
        QString question;
    };
    // The dialog asks about the name it was given, so a second question is due only for files it
    // did not know of. For scan it never saw scan.ply, so that has to be asked; for scan.ply it
    // has already asked. In the same way scan_tex lists three files, but scan_tex.obj only the
    // .mtl and .png.
    const Case cases[] = {
        {"bare name of an existing file, replaced", meshes, "PLY (*.ply)", false, "scan", QMessageBox::Yes,
         "scan.ply", one.arg("scan.ply")},
        {"bare name of an existing file, kept", meshes, "PLY (*.ply)", false, "scan", QMessageBox::No, "",
         one.arg("scan.ply")},
        {"no filter reported: the first", meshes, "", false, "scan", QMessageBox::No, "",
         one.arg("scan.ply")},
        {"bare name of a new file", meshes, "PLY (*.ply)", false, "fresh", QMessageBox::No, "fresh.ply", ""},
        {"the dialog confirmed the name itself", meshes, "PLY (*.ply)", false, "scan.ply", QMessageBox::No,
         "scan.ply", ""},
        {"companions of a bare name", meshes, "Textured OBJ (*.obj)", false, "scan_tex", QMessageBox::No, "",
         "These files already exist:\nscan_tex.obj\nscan_tex.mtl\nscan_tex.png\nDo you want to replace "
         "them?"},
        {"companions of a full name", meshes, "Textured OBJ (*.obj)", false, "scan_tex.obj", QMessageBox::Yes,
         "scan_tex.obj",
         "These files already exist:\nscan_tex.mtl\nscan_tex.png\nDo you want to replace them?"},
        {"other extension kept", sequences, "", false, "desk.v2", QMessageBox::No, "desk.v2", ""},
        {"other extension completed", sequences, "", true, "desk.v2", QMessageBox::No, "desk.v2.tvs", ""},
        {"extension in capitals", sequences, "", true, "desk.TVS", QMessageBox::No, "desk.TVS", ""},
        {"bare name, required extension", sequences, "", true, "desk", QMessageBox::No, "",
         one.arg("desk.tvs")},
        {"companions through a link and '..'", meshes, "Textured OBJ (*.obj)", false, "link/../far_tex",
         QMessageBox::No, "",
         "These files already exist:\nfar_tex.obj\nfar_tex.mtl\nfar_tex.png\nDo you want to replace them?"},
    };
    SaveFileOptions options;
    // Names the files written beside the chosen one, for the textured filter alone.
    options.companions = [](const QString& path, const QString& filter) {
        if (filter != "Textured OBJ (*.obj)")
            return QStringList();
        // Cuts the four characters of .obj, so the name must be completed before this is called.
        // scan_tex.obj gives scan_tex, but a bare scan_tex would lose _tex and lead to scan.mtl.
        const QString base = path.left(path.size() - 4);
        return QStringList{base + ".mtl", base + ".png"};
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScopedFileDialogHook dialog([&](const FileDialogRequest& r) {
            // The call below passes no filter string, so the request has to bring one of its own
            // for the row's filter to count. Rows without a filter leave it as it is.
            if (r.selectedFilter && !c.selected.isEmpty())
                *r.selectedFilter = c.selected;
            return dir + "/" + c.chosen;
        });
        std::vector<SeenBox> questions;
        std::vector<Qt::TextFormat> formats;
        ScopedMessageBoxHook box([&](QMessageBox& b) {
            questions.push_back(describe(b));
            formats.push_back(b.textFormat());
            return c.answer;
        });
        // The options are shared by the rows, so the flag is set anew each time and does not carry
        // over.
        options.requireFilterSuffix = c.requireFilterSuffix;
        const QString result =
            saveFileDialog(nullptr, "saveMesh", "Save mesh", c.filter, nullptr, "/d", options);
        // Answering No gives an empty result, the same as a cancelled dialog.
        EXPECT_EQ(result, c.result.isEmpty() ? QString() : dir + "/" + c.result);
        if (c.question.isEmpty()) {
            EXPECT_TRUE(questions.empty());
            continue;
        }
        ASSERT_EQ(questions.size(), 1u);
        EXPECT_EQ(questions[0].icon, QMessageBox::Question);
        EXPECT_EQ(questions[0].title, "Save mesh");
        EXPECT_EQ(questions[0].text, c.question);
        EXPECT_EQ(formats[0], Qt::PlainText); // file names shown as written
    }
    // Nothing was written by asking.
    EXPECT_EQ(QxTest::readFile((dir + "/scan.ply").toStdString()), "scan.ply");
}

TEST(SilentSetters, NoSignalsAndPreviousBlockingKept)
{
    QCheckBox box;
    QSlider slider;
    slider.setRange(0, 100);
    QLineEdit edit;
    int emitted = 0;
    // One counter serves all three widgets, so a signal from any of them breaks the check for
    // zero.
    QObject::connect(&box, &QCheckBox::toggled, [&] { ++emitted; });
    QObject::connect(&slider, &QSlider::valueChanged, [&] { ++emitted; });
    QObject::connect(&edit, &QLineEdit::textChanged, [&] { ++emitted; });

    setCheckedSilently(&box, true);
    setValueSilently(&slider, 42);
    setTextSilently(&edit, "hello");
    EXPECT_EQ(emitted, 0);
    EXPECT_TRUE(box.isChecked());
    EXPECT_EQ(slider.value(), 42);
    EXPECT_EQ(edit.text(), "hello");
    // Blocking must end with the call, or the widget would stay mute for the user's own changes.
    EXPECT_FALSE(box.signalsBlocked());
    EXPECT_FALSE(slider.signalsBlocked());
    EXPECT_FALSE(edit.signalsBlocked());

    // Later changes signal again.
    box.setChecked(false);
    // The box was checked silently before, so unchecking it is a real change and emits exactly one
    // signal.
    EXPECT_EQ(emitted, 1);

    // A caller's own blocking survives the call.
    box.blockSignals(true);
    // The setter has to put back the earlier blocking state. Simply unblocking at the end would
    // switch signals on behind the caller's back.
    setCheckedSilently(&box, true);
    EXPECT_TRUE(box.signalsBlocked());

    // A null widget is ignored; reaching the end of the test is the check.
    setCheckedSilently(nullptr, true);
    setValueSilently(nullptr, 1);
    setTextSilently(nullptr, "x");
}

namespace {

QProgressDialog* makeDialog(int maximum = 100)
{
    auto* dialog = new QProgressDialog("Working ...", "Cancel", 0, maximum);
    // With these left on, reaching the maximum would reset and hide the dialog, and its value
    // could no longer be checked.
    dialog->setAutoReset(false);
    dialog->setAutoClose(false);
    return dialog;
}

} // namespace

TEST(ProgressDialog, OwnsAndShowsTheDialog)
{
    // The QPointer turns null when the dialog is deleted, so it can still be asked after the
    // wrapper is gone.
    QPointer<QProgressDialog> dialog = makeDialog();
    {
        ProgressDialog progress(dialog);
        EXPECT_TRUE(dialog->isVisible());
        EXPECT_EQ(progress.dialog(), dialog.data());
    }
    EXPECT_TRUE(dialog.isNull());
}

TEST(ProgressDialog, MaximumIsSetBeforeTheValue)
{
    ProgressDialog progress(makeDialog(100));
    // 150 lies above the old maximum of 100, so setting the value first would put it out of range.
    // The return value is false as long as nobody has cancelled.
    EXPECT_FALSE(progress.update(150, 200));
    EXPECT_EQ(progress.dialog()->maximum(), 200);
    EXPECT_EQ(progress.dialog()->value(), 150);
    EXPECT_FALSE(progress.update(10, 200));
    EXPECT_EQ(progress.dialog()->value(), 10);
}

TEST(ProgressDialog, EventsAreProcessedAtMostEvery200Ms)
{
    ProgressDialog progress(makeDialog(1000));
    double now = 0.0;
    progress.setClock([&] { return now; });
    bool delivered = false;
    QObject context; // drops the queued call if the test ends early
    // A zero timer fires only when events are processed, so delivered shows that a counted pass
    // really ran the event loop.
    QTimer::singleShot(0, &context, [&] { delivered = true; });

    // 1000 updates within 100 ms: no pass yet, so the queued call waits.
    for (int i = 0; i < 1000; ++i) {
        // A thousand steps of 0.1 end at about 100 ms, half of the waiting time.
        now += 0.1;
        progress.update(i, 1000);
    }
    EXPECT_LE(progress.eventPasses(), 1);
    EXPECT_EQ(progress.eventPasses(), 0);
    EXPECT_FALSE(delivered);

    // Exactly 200 ms after the start is already enough; the limit is inclusive.
    now = 200.0;
    progress.update(5, 1000);
    EXPECT_EQ(progress.eventPasses(), 1);
    EXPECT_TRUE(delivered);

    // One second more of updates, 1 ms apart: five more passes.
    for (int i = 0; i < 1000; ++i) {
        // Time runs from 200 to 1200, so passes fall at 400, 600, 800, 1000 and 1200, the last on
        // the final update. With the one before, that makes 6.
        now += 1.0;
        progress.update(i, 1000);
    }
    EXPECT_EQ(progress.eventPasses(), 6);

    // The clock stands still from here, so the ten further passes, 6 to 16, come from this flag
    // alone.
    progress.processEventsAlways = true;
    for (int i = 0; i < 10; ++i)
        progress.update(i, 1000);
    EXPECT_EQ(progress.eventPasses(), 16);
}

TEST(ProgressDialog, ReportsCancelAndASilentlyDeletedDialog)
{
    ProgressDialog progress(makeDialog());
    EXPECT_FALSE(progress.update(1, 100));
    progress.dialog()->cancel();
    EXPECT_TRUE(progress.update(2, 100));

    auto* parent = new QWidget;
    auto* dialog = makeDialog();
    // Passing the flags along keeps the dialog a window of its own, since setParent without them
    // would turn it into a plain child widget.
    dialog->setParent(parent, dialog->windowFlags());
    ProgressDialog orphan(dialog);
    // Qt deletes children with their parent, so the dialog disappears without the wrapper being
    // asked. It must neither use the pointer again nor delete it a second time.
    delete parent;
    // A dialog that has vanished counts as cancelled, so the running work stops.
    EXPECT_TRUE(orphan.update(3, 100));
    EXPECT_EQ(orphan.dialog(), nullptr);

    ProgressDialog none(nullptr);
    // A wrapper that never had a dialog reports no cancel, so work without a progress display runs
    // to its end.
    EXPECT_FALSE(none.update(1, 10));
}
