// The main window's gate without a window: which command runs, is refused or waits in each
// application state, and how a wait defers only what would replace what it uses.
#include "app/commandgate.h"
#include "core/datamodel.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace Quendrix;
using Command = CommandGate::Command;
using Verdict = CommandGate::Verdict;

namespace {

constexpr Verdict R = Verdict::Run;
constexpr Verdict X = Verdict::Refuse;
constexpr Verdict D = Verdict::Defer;

struct Expected
{
    Command command;
    const char* name;
    Verdict inState[AppState::Count]; ///< idle, input running, reconstructing, mesh available
};

// What the menus, pages and dialogs allow: the File menu (and every other way to open a file) is
// off during a scan; the pages' buttons work in their own states; a device change waits for the
// scan and its mesh to be finished.
const Expected kExpected[] = {
    {Command::InitOpenCl, "first engine", {R, R, R, R}},
    {Command::ChangeDevice, "device change", {R, R, D, D}},
    {Command::OpenSensors, "Open Sensors", {R, R, X, R}},
    {Command::OpenSequence, "Open Sequence", {R, R, X, R}},
    {Command::OpenMesh, "Open Mesh", {R, R, X, R}},
    {Command::OpenWorkspace, "Open Workspace", {R, R, X, R}},
    {Command::SaveWorkspace, "Save Workspace", {R, R, X, R}},
    {Command::ShowSettings, "Settings", {R, R, X, R}},
    {Command::OpenFile, "drop, recent file, command line", {R, R, X, R}},
    {Command::StartReconstruction, "Start", {R, R, X, X}},
    {Command::StopReconstruction, "Stop", {X, X, R, X}},
    {Command::CancelReconstruction, "Cancel", {X, X, R, X}},
    {Command::Finish, "Finish", {X, X, X, R}},
    {Command::ContinueReconstruction, "Continue", {X, X, X, R}},
    {Command::Record, "Record", {X, R, X, X}},
    {Command::Calibrate, "calibration panel", {R, R, X, X}},
    {Command::ChangeFormat, "format change", {R, R, X, X}},
};

TEST(CommandGate, EveryCommandInEveryState)
{
    ASSERT_EQ(int(sizeof(kExpected) / sizeof(kExpected[0])), CommandGate::CommandCount);
    CommandGate gate;
    gate.open();
    for (const Expected& e : kExpected)
        for (int state = 0; state < AppState::Count; ++state) {
            SCOPED_TRACE(std::string(e.name) + " in state " + std::to_string(state));
            EXPECT_EQ(gate.verdict(e.command, state), e.inState[state]);
        }
    // Unknown states and a closed gate refuse everything.
    for (const Expected& e : kExpected) {
        EXPECT_EQ(gate.verdict(e.command, -1), X) << e.name;
        EXPECT_EQ(gate.verdict(e.command, AppState::Count), X) << e.name;
    }
    CommandGate closed;
    for (const Expected& e : kExpected)
        EXPECT_EQ(closed.verdict(e.command, AppState::InputRunning), X) << e.name;
}

TEST(CommandGate, AWaitDefersWhatWouldReplaceWhatItUses)
{
    CommandGate gate;
    gate.open();
    struct Case
    {
        const char* what;
        unsigned uses;
        int state;
        Command command;
        Verdict verdict;
    };
    const Case cases[] = {
        {"device change during an engine build", CommandGate::Engine, AppState::Idle, Command::ChangeDevice,
         D},
        {"first engine during a device change", CommandGate::Engine, AppState::Idle, Command::InitOpenCl, D},
        {"first engine while cameras are found", CommandGate::Input, AppState::Idle, Command::InitOpenCl, R},
        {"device change while cameras are found", CommandGate::Input, AppState::Idle, Command::ChangeDevice,
         R},
        {"a drop while cameras start", CommandGate::Input, AppState::InputRunning, Command::OpenFile, D},
        {"a drop on a mesh during a panel job", CommandGate::Result, AppState::MeshAvailable,
         Command::OpenFile, D},
        {"a drop during a panel job without a mesh", CommandGate::Result, AppState::Idle, Command::OpenFile,
         R},
        {"the end of playback while the start waits on the player", CommandGate::Input,
         AppState::Reconstructing, Command::StopReconstruction, D},
        {"saving during any wait", CommandGate::AllResources, AppState::InputRunning, Command::SaveWorkspace,
         R},
        {"a refused command stays refused", CommandGate::AllResources, AppState::Reconstructing,
         Command::Finish, X},
        {"unchecking the calibration during its wait", CommandGate::Input, AppState::InputRunning,
         Command::Calibrate, R},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        gate.beginWait(c.uses);
        EXPECT_TRUE(gate.isWaiting());
        EXPECT_EQ(gate.verdict(c.command, c.state), c.verdict);
        gate.endWait(c.uses);
        EXPECT_FALSE(gate.isWaiting());
        EXPECT_EQ(gate.inUse(), unsigned(CommandGate::NoResource));
    }
}

TEST(CommandGate, DeferredCommandsComeDueOnceTheWaitsAndTheStateAllow)
{
    CommandGate gate;
    gate.open();
    std::vector<std::string> ran;
    auto run = [&ran](const char* name) { return [&ran, name] { ran.push_back(name); }; };
    auto runDue = [&](int state) {
        for (const auto& retry : gate.takeDue(state))
            retry();
    };

    // Two nested waits on the engine: a device change waits for the outer one; the latest request counts.
    gate.beginWait(CommandGate::Engine);
    gate.beginWait(CommandGate::Engine | CommandGate::Input);
    ASSERT_EQ(gate.verdict(Command::ChangeDevice, AppState::Idle), D);
    gate.defer(Command::ChangeDevice, run("first change"));
    gate.defer(Command::ChangeDevice, run("second change"));
    gate.defer(Command::OpenFile, run("drop"));
    EXPECT_TRUE(gate.isDeferred(Command::ChangeDevice));
    gate.endWait(CommandGate::Engine | CommandGate::Input);
    runDue(AppState::Idle);
    EXPECT_EQ(ran, std::vector<std::string>{"drop"});
    gate.endWait(CommandGate::Engine);
    runDue(AppState::Idle);
    EXPECT_EQ(ran, (std::vector<std::string>{"drop", "second change"}));
    EXPECT_FALSE(gate.hasDeferred());

    // A change applied during a scan waits through the scan and its mesh, until the result is finished.
    ran.clear();
    gate.defer(Command::ChangeDevice, run("change"));
    runDue(AppState::Reconstructing);
    runDue(AppState::MeshAvailable);
    EXPECT_TRUE(ran.empty());
    runDue(AppState::Idle);
    EXPECT_EQ(ran, std::vector<std::string>{"change"});

    // A deferred command that the state now refuses is dropped, and closing drops them all.
    ran.clear();
    gate.beginWait(CommandGate::Input);
    gate.defer(Command::StopReconstruction, run("stop"));
    gate.endWait(CommandGate::Input);
    runDue(AppState::MeshAvailable);
    EXPECT_TRUE(ran.empty());
    EXPECT_FALSE(gate.hasDeferred());
    gate.defer(Command::ChangeDevice, run("change"));
    gate.close();
    EXPECT_FALSE(gate.hasDeferred());
    gate.defer(Command::ChangeDevice, run("change"));
    EXPECT_FALSE(gate.hasDeferred());
}

} // namespace
