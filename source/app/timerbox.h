#pragma once
// The "Timer" section of the main window's capture page, on the form's own widgets: the start
// delay of a reconstruction or recording (the count-down) and the duration of a timed one.
// Workspaces keep both. GUI thread.

#include "app/workspacefile.h"

class Ui_MainWindow;

namespace Quendrix {

class TimerBox
{
  public:
    /// Collapses the section.
    explicit TimerBox(Ui_MainWindow& ui);
    TimerBox(const TimerBox&) = delete;
    TimerBox& operator=(const TimerBox&) = delete;

    /// spinBoxStartDelay: seconds of count-down before a start; 0 for none.
    int startDelaySeconds() const;
    /// spinBoxDuration while checkBoxDuration is ticked, else 0 (no timed stop).
    int timedStopSeconds() const;

    /// Collapses the section (the input page's look).
    void collapse();

    /// The delay, and the duration when ticked, into a workspace's view.
    void describe(Workspace::View& view) const;
    /// A workspace's delay and duration (which ticks the duration), where it has them.
    void apply(const Workspace::View& view);

  private:
    Ui_MainWindow& m_ui;
};

} // namespace Quendrix
