// The real main window in each application state, walked as a user walks it (idle, a sequence
// open, scanning it, its mesh shown, finished), with every command tried at every stop through
// the input that reaches it: menu entries, a dropped file, a Recent Files entry, the settings
// dialog's Apply, keys, and the pages' buttons (their slots where their page is not shown). Each
// cell says whether the command ran, was refused or waits.
#include "windowsources.h"
#include "windowtesting.h"

#include "app/reconstructionsettingsdialog.h"
#include "app/sequencecontrol.h"
#include "app/settingsdialog.h"
#include "reconstruction/clcontext.h"
#include "reconstruction/reconstructionloop.h"
#include "reconstruction/surfacereconstructioncpu.h"
#include "sensors/sequenceplayer.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QMenu>
#include <QProgressDialog>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <string>
#include <vector>

using namespace Quendrix;
using namespace QxWindowTest;

namespace {

enum Outcome {
    Ran,
    Refused,
    Waits,
};

const char* name(Outcome outcome)
{
    return outcome == Ran ? "ran" : outcome == Refused ? "refused" : "waits";
}

/// Counts the Show events of the widgets of one class.
template <class Widget> class ShowCounter : public QObject
{
  public:
    ShowCounter() { qApp->installEventFilter(this); }
    ~ShowCounter() override { qApp->removeEventFilter(this); }
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Show && qobject_cast<Widget*>(watched))
            ++shown;
        return false;
    }
    int shown = 0;
};

class WindowStatesTest : public QxTest::WindowTest
{
  protected:
    WindowStatesTest()
        : m_seams(QxTest::allDeviceSeams([this](bool, ClContext*) -> std::unique_ptr<SurfaceReconstruction> {
              ++enginesMade;
              return std::make_unique<SurfaceReconstructionCPU>();
          }))
    {
    }

    std::atomic<int> enginesMade{0};
    std::string folder = QxTest::makeTempDir();

  private:
    ScopedOpenClSeams m_seams;
};

TEST_F(WindowStatesTest, EveryCommandInEveryState)
{
    MainWindow* window = openWindow();
    Ui_MainWindow& ui = window->form();
    DataModel* model = window->dataModel();
    setVolume(window, 64, 600.0, 700.0);
    const std::string scan = folder + "/scan.tvs";
    ASSERT_TRUE(writeFrames(scan, deskFrames(40, 64, 48, 700.0)));
    const QString broken = QString::fromStdString(folder + "/broken.tvw");
    ASSERT_TRUE(QxTest::writeFile(broken.toStdString(), "not a workspace"));
    window->addRecentFile(broken);
    // A second entry for the first device, so that the settings dialog offers a choice.
    ASSERT_TRUE(QxTest::addSecondDeviceEntry(*model)) << "no OpenCL device";
    QApplication::setActiveWindow(window);
    ui.actionSettings->trigger();
    auto* settings = window->findChild<SettingsDialog*>();
    ASSERT_NE(settings, nullptr);
    auto* devices = settings->findChild<QComboBox*>(QStringLiteral("comboBoxGPU"));
    QPushButton* apply =
        settings->findChild<QDialogButtonBox*>(QStringLiteral("buttonBox"))->button(QDialogButtonBox::Apply);
    ShowCounter<QProgressDialog> busy;

    auto dialogAsked = [this](const std::function<void()>& act) {
        const std::size_t before = fileDialogs.requests.size();
        fileDialogs.answer.clear();
        act();
        return fileDialogs.requests.size() > before ? Ran : Refused;
    };
    auto boxSaid = [this](const std::function<void()>& act, const QString& ran, const QString& refused) {
        boxes.boxes.clear();
        act();
        QCoreApplication::processEvents();
        if (boxes.count(ran) == 1)
            return Ran;
        return boxes.boxes.empty() || boxes.count(refused) == 1 ? Refused : Waits;
    };
    // A slot whose page (and so its button) is not shown; what the window did tells.
    auto changed = [window, model](const std::function<void()>& act) {
        const int state = model->state();
        const bool reconstructing = window->reconstructionLoop()->isReconstructing();
        const Mesh* mesh = model->currentMesh();
        act();
        return model->state() != state ||
                       window->reconstructionLoop()->isReconstructing() != reconstructing ||
                       model->currentMesh() != mesh
                   ? Ran
                   : Refused;
    };

    struct Row
    {
        const char* command;
        Outcome inState[4];
        std::function<Outcome()> probe;
    };
    const std::vector<Row> rows = {
        {"File > Open Sequence",
         {Ran, Ran, Refused, Ran},
         [&] { return dialogAsked([&] { ui.actionOpenSequence->trigger(); }); }},
        {"File > Open Mesh",
         {Ran, Ran, Refused, Ran},
         [&] { return dialogAsked([&] { ui.actionOpenMesh->trigger(); }); }},
        {"File > Open Workspace",
         {Ran, Ran, Refused, Ran},
         [&] { return dialogAsked([&] { ui.actionOpenWorkspace->trigger(); }); }},
        {"File > Save Workspace",
         {Ran, Ran, Refused, Ran},
         [&] { return dialogAsked([&] { ui.actionSaveWorkspace->trigger(); }); }},
        {"File > Settings",
         {Ran, Ran, Refused, Ran},
         [&] {
             settings->hide();
             ui.actionSettings->trigger();
             const Outcome outcome = settings->isVisible() ? Ran : Refused;
             settings->show(); // the modeless dialog stays open for Apply
             return outcome;
         }},
        {"a dropped file",
         {Ran, Ran, Refused, Ran},
         [&] {
             return boxSaid([&] { QxTest::dropOnto(window, {QUrl::fromLocalFile(broken)}); },
                            "Could not load workspace", "Files cannot be opened during a reconstruction.");
         }},
        {"a Recent Files entry",
         {Ran, Ran, Refused, Ran},
         [&] {
             return boxSaid(
                 [&] {
                     for (QAction* action : ui.menuRecentFiles->actions())
                         if (action->data().toString() == broken)
                             action->trigger();
                 },
                 "Could not load workspace", QString());
         }},
        {"Apply another device",
         {Ran, Ran, Waits, Waits},
         [&] {
             // Counted, not compared by address: a new engine may take the old one's memory.
             const int made = enginesMade.load();
             devices->setCurrentIndex(model->clDeviceIndex == 0 ? devices->count() - 1 : 0);
             QTest::mouseClick(apply, Qt::LeftButton);
             if (enginesMade.load() != made)
                 return Ran;
             return window->commandGate().isDeferred(CommandGate::Command::ChangeDevice) ? Waits : Refused;
         }},
        {"F8",
         {Ran, Ran, Ran, Ran},
         [&] {
             if (auto* dialog = window->findChild<ReconstructionSettingsDialog*>())
                 dialog->hide();
             QApplication::setActiveWindow(window);
             QTest::keyClick(window, Qt::Key_F8);
             auto* dialog = window->findChild<ReconstructionSettingsDialog*>();
             const Outcome outcome = dialog && dialog->isVisible() ? Ran : Refused;
             if (dialog)
                 dialog->hide();
             return outcome;
         }},
        // The pages' buttons: the walk clicks each on its own page; elsewhere its slot is called.
        {"Start where its page is not shown",
         {Ran, Ran, Refused, Refused},
         [&] { return model->state() >= 2 ? changed([&] { window->onStartReconstruction(); }) : Ran; }},
        {"Finish where its page is not shown",
         {Refused, Refused, Refused, Ran},
         [&] { return model->state() != 3 ? changed([&] { window->onFinish(); }) : Ran; }},
        {"Cancel where its page is not shown",
         {Refused, Refused, Ran, Refused},
         [&] { return model->state() != 2 ? changed([&] { window->onCancelReconstruction(); }) : Ran; }},
        {"Continue where its page is not shown",
         {Refused, Refused, Refused, Ran},
         [&] { return model->state() != 3 ? changed([&] { window->onContinueReconstruction(); }) : Ran; }},
        // Last: with a sequence open it closes the sequence.
        {"File > Open Sensors",
         {Ran, Ran, Refused, Ran},
         [&] {
             const int before = busy.shown;
             ui.actionOpenSensors->trigger();
             return busy.shown > before ? Ran : Refused;
         }},
    };
    auto tryAll = [&](int state) {
        ASSERT_EQ(model->state(), state);
        for (const Row& row : rows) {
            SCOPED_TRACE(std::string(row.command) + " in state " + std::to_string(state));
            const Outcome outcome = row.probe();
            EXPECT_STREQ(name(outcome), name(row.inState[state]));
            if (row.inState[state] != Ran || std::string(row.command) != "File > Open Sensors") {
                EXPECT_EQ(model->state(), state);
            }
        }
    };

    tryAll(0);
    ASSERT_TRUE(window->openFile(scan));
    tryAll(1);

    // Scanning the sequence: Start on its page. The window plays the sequence as fast as the loop
    // takes its frames, so on a busy machine it may have played out, and ended the scan, before
    // the test looks again; played in a loop it never ends the scan by itself. The player is
    // then paused, so that the scan stays as it is while the commands are tried.
    ASSERT_TRUE(window->openFile(scan));
    SequencePlayer* player = window->sequenceControl()->player();
    ASSERT_NE(player, nullptr);
    auto* loopBox = ui.playbackWidget->findChild<QCheckBox*>(QStringLiteral("checkBoxLoop"));
    ASSERT_NE(loopBox, nullptr);
    loopBox->click();
    ASSERT_TRUE(loopBox->isChecked());
    ui.pushButtonStartReconstruction->click();
    ASSERT_EQ(model->state(), 2);
    ReconstructionLoop* loop = window->reconstructionLoop();
    ASSERT_TRUE(waitFor([loop] { return loop->counters().processed >= 8; }, 30000.0))
        << "the loop never took 8 frames of the sequence";
    player->postCommand(SequencePlayer::Paused);
    ASSERT_TRUE(waitFor([player] { return player->state() == SequencePlayer::Paused; }, 10000.0))
        << "the player never took the pause";
    ASSERT_EQ(model->state(), 2) << "the scan ended while the sequence played in a loop";
    tryAll(2);
    EXPECT_TRUE(loop->isReconstructing());

    ui.pushButtonFinishReconstruction->click();
    ASSERT_EQ(model->state(), 3);
    const Mesh* mesh = model->currentMesh();
    ASSERT_NE(mesh, nullptr);
    tryAll(3);
    EXPECT_EQ(model->currentMesh(), mesh);

    // Finishing takes up the device change that waited, once.
    const int made = enginesMade.load();
    ui.pushButtonFinish->click();
    ASSERT_TRUE(waitFor(
        [window] { return !window->commandGate().isWaiting() && !window->commandGate().hasDeferred(); },
        20000.0));
    EXPECT_EQ(model->state(), 1);
    EXPECT_EQ(enginesMade.load(), made + 2);
    EXPECT_EQ(model->clContext != nullptr, !window->isCpuOnly());
}

} // namespace
