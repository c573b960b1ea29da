#pragma once
// Progress over a Qt progress dialog, processing GUI events at most every 200 ms.

#include "core/progress.h"
#include "core/timer.h"

#include <QPointer>
#include <functional>

class QProgressDialog;

namespace Quendrix {

/// GUI thread only.
class ProgressDialog : public Progress
{
  public:
    /// Takes ownership of the dialog (already given its labels, modality and cancel button)
    /// and shows it.
    explicit ProgressDialog(QProgressDialog* dialog);
    /// Sets the maximum when it changed, then the value; processes pending events (always, or
    /// at most once per 200 ms); returns whether the dialog was cancelled (or deleted).
    bool update(int value, int maximum) override;
    virtual ~ProgressDialog();

    ProgressDialog(const ProgressDialog&) = delete;
    ProgressDialog& operator=(const ProgressDialog&) = delete;

    QProgressDialog* dialog() const { return m_dialog; }

    /// When set, every update processes pending events.
    bool processEventsAlways = false;

    /// How many updates processed pending events so far.
    int eventPasses() const { return m_eventPasses; }
    /// Replaces the millisecond clock of the throttle (tests); an empty function restores the
    /// timer started at construction.
    void setClock(std::function<double()> clock) { m_clock = std::move(clock); }

  private:
    int m_maximum = 0;
    QPointer<QProgressDialog> m_dialog; // guarded: a parent widget may delete it first
    Timer m_timer;
    std::function<double()> m_clock;
    double m_lastEvents = 0.0;
    int m_eventPasses = 0;
    bool m_hadDialog = false;
};

} // namespace Quendrix
