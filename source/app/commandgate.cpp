#include "app/commandgate.h"

#include "core/datamodel.h"

#include <algorithm>

namespace Quendrix {

namespace {

using Command = CommandGate::Command;
using Verdict = CommandGate::Verdict;

constexpr Verdict R = Verdict::Run;
constexpr Verdict X = Verdict::Refuse;
constexpr Verdict D = Verdict::Defer;

struct Row
{
    Command command;
    /// By state: idle, input running, reconstructing, mesh available.
    Verdict inState[AppState::Count];
};

// The File menu is off during a scan, and so is every other way to open or save a file. The pages
// offer their buttons in their states only. Nothing but closing ends a running scan. The engine
// is exchanged only while no scan holds its volume (also the mesh's, which Continue adds to).
constexpr Row kTable[] = {
    {Command::InitOpenCl, {R, R, R, R}},
    {Command::ChangeDevice, {R, R, D, D}},
    {Command::OpenSensors, {R, R, X, R}},
    {Command::OpenSequence, {R, R, X, R}},
    {Command::OpenMesh, {R, R, X, R}},
    {Command::OpenWorkspace, {R, R, X, R}},
    {Command::SaveWorkspace, {R, R, X, R}},
    {Command::ShowSettings, {R, R, X, R}},
    {Command::OpenFile, {R, R, X, R}},
    {Command::StartReconstruction, {R, R, X, X}},
    {Command::StopReconstruction, {X, X, R, X}},
    {Command::CancelReconstruction, {X, X, R, X}},
    {Command::Finish, {X, X, X, R}},
    {Command::ContinueReconstruction, {X, X, X, R}},
    {Command::Record, {X, R, X, X}},
    {Command::Calibrate, {R, R, X, X}},
    {Command::ChangeFormat, {R, R, X, X}},
};
static_assert(sizeof(kTable) / sizeof(kTable[0]) == CommandGate::CommandCount, "one row per command");

constexpr int bitIndex(unsigned bit)
{
    return bit == CommandGate::Engine ? 0 : bit == CommandGate::Input ? 1 : 2;
}

} // namespace

Verdict CommandGate::rule(Command command, int state)
{
    if (state < 0 || state >= AppState::Count)
        return Verdict::Refuse;
    for (const Row& row : kTable)
        if (row.command == command)
            return row.inState[state];
    return Verdict::Refuse;
}

unsigned CommandGate::replaces(Command command, int state)
{
    // Opening other input while a mesh is shown finishes the scan's result first.
    const unsigned input = state == AppState::MeshAvailable ? AllResources : Input;
    switch (command) {
    case Command::InitOpenCl:
    case Command::ChangeDevice:
        return Engine;
    case Command::OpenSensors:
    case Command::OpenSequence:
    case Command::OpenWorkspace:
    case Command::OpenFile:
        return input;
    case Command::OpenMesh:
        return Input | Result;
    case Command::SaveWorkspace:
    case Command::ShowSettings:
    // The recording and the calibration guard their own waits: a click during one (a second
    // press, unchecking to abort) is theirs to handle.
    case Command::Record:
    case Command::Calibrate:
        return NoResource;
    case Command::StartReconstruction:
        return Engine | Result;
    case Command::StopReconstruction:
    case Command::ContinueReconstruction:
        return Input | Result;
    case Command::CancelReconstruction:
    case Command::Finish:
        return AllResources;
    case Command::ChangeFormat:
        return Input;
    }
    return AllResources;
}

void CommandGate::close()
{
    m_open = false;
    m_deferred.clear();
}

void CommandGate::beginWait(unsigned uses)
{
    ++m_waits;
    for (unsigned bit : {Engine, Input, Result})
        if (uses & bit)
            ++m_uses[bitIndex(bit)];
}

void CommandGate::endWait(unsigned uses)
{
    if (m_waits > 0)
        --m_waits;
    for (unsigned bit : {Engine, Input, Result})
        if ((uses & bit) && m_uses[bitIndex(bit)] > 0)
            --m_uses[bitIndex(bit)];
}

unsigned CommandGate::inUse() const
{
    unsigned uses = NoResource;
    for (unsigned bit : {Engine, Input, Result})
        if (m_uses[bitIndex(bit)] > 0)
            uses |= bit;
    return uses;
}

Verdict CommandGate::verdict(Command command, int state) const
{
    if (!m_open)
        return Verdict::Refuse;
    const Verdict ruled = rule(command, state);
    if (ruled != Verdict::Run)
        return ruled;
    return (replaces(command, state) & inUse()) != 0 ? Verdict::Defer : Verdict::Run;
}

void CommandGate::defer(Command command, std::function<void()> retry)
{
    if (!m_open || !retry)
        return;
    m_deferred.erase(std::remove_if(m_deferred.begin(), m_deferred.end(),
                                    [command](const Deferred& d) { return d.command == command; }),
                     m_deferred.end());
    m_deferred.push_back({command, std::move(retry)});
}

bool CommandGate::isDeferred(Command command) const
{
    return std::any_of(m_deferred.begin(), m_deferred.end(),
                       [command](const Deferred& d) { return d.command == command; });
}

std::vector<std::function<void()>> CommandGate::takeDue(int state)
{
    std::vector<std::function<void()>> due;
    std::vector<Deferred> kept;
    for (Deferred& d : m_deferred) {
        switch (verdict(d.command, state)) {
        case Verdict::Run:
            due.push_back(std::move(d.retry));
            break;
        case Verdict::Defer:
            kept.push_back(std::move(d));
            break;
        case Verdict::Refuse:
            break;
        }
    }
    m_deferred = std::move(kept);
    return due;
}

} // namespace Quendrix
