/*
 * Reads and writes the timer widgets directly and keeps no copy of the values, so the widgets are
 * the one state that its methods share.
 */
#include "app/timerbox.h"

#include "ui_mainwindow.h"

namespace Quendrix {

TimerBox::TimerBox(Ui_MainWindow& ui) : m_ui(ui)
{
    collapse();
}

int TimerBox::startDelaySeconds() const
{
    return m_ui.spinBoxStartDelay->value();
}

int TimerBox::timedStopSeconds() const
{
    return m_ui.checkBoxDuration->isChecked() ? m_ui.spinBoxDuration->value() : 0;
}

void TimerBox::collapse()
{
    m_ui.toolButtonTimedReconstruction->setChecked(false);
    m_ui.widgetTimedReconstruction->hide();
}

void TimerBox::describe(Workspace::View& view) const
{
    view.startDelay = m_ui.spinBoxStartDelay->value();
    // Left unset when unticked, so apply can tell "no duration" from a value; apply then leaves
    // tick and number as they are.
    if (m_ui.checkBoxDuration->isChecked())
        view.duration = m_ui.spinBoxDuration->value();
}

void TimerBox::apply(const Workspace::View& view)
{
    if (view.startDelay)
        m_ui.spinBoxStartDelay->setValue(*view.startDelay);
    if (view.duration) {
        m_ui.checkBoxDuration->setChecked(true);
        m_ui.spinBoxDuration->setValue(*view.duration);
    }
}

} // namespace Quendrix
