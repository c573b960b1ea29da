#include "core/progressdialog.h"

#include <QCoreApplication>
#include <QProgressDialog>

namespace Quendrix {

namespace {
constexpr double kEventInterval = 200.0; // ms between two event passes
}

ProgressDialog::ProgressDialog(QProgressDialog* dialog) : m_dialog(dialog), m_timer(true)
{
    m_hadDialog = m_dialog != nullptr;
    if (!m_dialog)
        return;
    m_maximum = m_dialog->maximum();
    m_dialog->show();
}

bool ProgressDialog::update(int value, int maximum)
{
    // A dialog deleted behind our back (its window closed) counts as cancelled; without a
    // dialog from the start nothing can cancel.
    if (!m_dialog)
        return m_hadDialog;
    // Maximum first: a value above the old maximum would otherwise be dropped.
    if (maximum != m_maximum) {
        m_dialog->setMaximum(maximum);
        m_maximum = maximum;
    }
    m_dialog->setValue(value);

    bool process = processEventsAlways;
    if (!process) {
        const double now = m_clock ? m_clock() : m_timer.elapsed();
        if (now - m_lastEvents >= kEventInterval) {
            m_lastEvents = now;
            process = true;
        }
    }
    if (process) {
        ++m_eventPasses;
        QCoreApplication::processEvents();
        // The events may have closed and deleted the dialog.
        if (!m_dialog)
            return m_hadDialog;
    }
    return m_dialog->wasCanceled();
}

ProgressDialog::~ProgressDialog()
{
    delete m_dialog.data();
}

} // namespace Quendrix
