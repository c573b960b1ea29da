#pragma once
// What the main window may do now. One table says, for every command that reaches the window (menus,
// buttons, keys, drops, Recent Files, the command line, timers, the settings dialog), whether it runs,
// is refused or waits in each application state. While the window waits on work with events going on,
// a command that would delete or replace what that wait uses waits as well, until the wait is over;
// the window runs it again then. Once the shut-down has begun everything is refused.
//
// A new command of the window gets a row here and asks the gate first (MainWindow::admit); the table
// is the only place that knows which state allows what.

#include <functional>
#include <vector>

namespace Quendrix {

class CommandGate
{
  public:
    /// What a command deletes or replaces, and what a wait uses; combined as a bit set.
    enum Resource : unsigned {
        NoResource = 0,
        Engine = 1, ///< the engine and the OpenCL context it was made on
        Input = 2,  ///< the sensors, the sequence and its player, the per-sensor set-up
        Result = 4, ///< the scan's frame store and volumes, the shown mesh
        AllResources = 7,
    };

    enum class Command {
        InitOpenCl,    ///< the first engine, once after construction
        ChangeDevice,  ///< the settings dialog applied another OpenCL device
        OpenSensors,   ///< File > Open Sensors, the capture page's button, the start-up's selection
        OpenSequence,  ///< File > Open Sequence
        OpenMesh,      ///< File > Open Mesh
        OpenWorkspace, ///< File > Open Workspace
        SaveWorkspace, ///< File > Save Workspace
        ShowSettings,  ///< File > Settings
        OpenFile,      ///< a dropped file, a Recent Files entry, the command line's file
        StartReconstruction,
        StopReconstruction,
        CancelReconstruction,
        Finish,
        ContinueReconstruction,
        Record,
        Calibrate,    ///< the multi-sensor calibration panel
        ChangeFormat, ///< a depth or colour format in the sensor panel
    };
    static constexpr int CommandCount = int(Command::ChangeFormat) + 1;

    enum class Verdict { Run, Refuse, Defer };

    /// The table: the command in that application state, waits aside. Another state refuses all.
    static Verdict rule(Command command, int state);
    /// What the command deletes or replaces when it runs in that state.
    static unsigned replaces(Command command, int state);

    /// The window opens the gate once it is built and closes it when its shut-down begins.
    void open() { m_open = true; }
    void close();
    bool isOpen() const { return m_open; }

    /// A stretch of work that processes events begins or ends; `uses`: what must stay meanwhile.
    void beginWait(unsigned uses);
    void endWait(unsigned uses);
    bool isWaiting() const { return m_waits > 0; }
    /// What the waits in progress use.
    unsigned inUse() const;

    /// Refused while closed or where the table refuses; deferred where the table defers or a wait
    /// in progress uses what the command would replace; otherwise run.
    Verdict verdict(Command command, int state) const;

    /// Keeps `retry` for a deferred command: one per command, the latest request.
    void defer(Command command, std::function<void()> retry);
    bool isDeferred(Command command) const;
    bool hasDeferred() const { return !m_deferred.empty(); }
    /// Takes out the deferred commands that are no longer deferred in that state: the ones that
    /// may run now, in the order of their requests (their retries ask the gate again); the ones
    /// now refused are dropped. A closed gate drops all.
    std::vector<std::function<void()>> takeDue(int state);

  private:
    struct Deferred
    {
        Command command;
        std::function<void()> retry;
    };

    bool m_open = false;
    int m_waits = 0;
    /// Waits in progress per resource bit.
    int m_uses[3] = {0, 0, 0};
    std::vector<Deferred> m_deferred;
};

} // namespace Quendrix
