/*
 * Wraps a single QProgressDialog that is filled anew for each message. A caller can take a
 * snapshot with showing, put up another message and go back with restore. The title is kept beside
 * the dialog because an empty one stands for a translated default, which has to be looked up again
 * when the language changes.
 */
#include "app/busydialog.h"

#include "app/mainwindowtexts.h"

#include <QProgressDialog>
#include <QPushButton>

namespace Quendrix {

QProgressDialog* BusyDialog::makeFramed(QWidget* parent)
{
    auto* dialog = new QProgressDialog(parent, Qt::FramelessWindowHint);
    dialog->setSizeGripEnabled(false);
    dialog->setObjectName(QStringLiteral("topWidget"));
    dialog->setStyleSheet(QString::fromLatin1(kFrameStyle));
    dialog->setModal(true);
    return dialog;
}

BusyDialog::BusyDialog(QWidget* parent) : m_dialog(makeFramed(parent))
{
    // An equal minimum and maximum make Qt draw a moving busy bar instead of a percentage.
    m_dialog->setRange(0, 0);
    setCancelButton(true);
    // A progress dialog shows itself four seconds after its construction unless reset.
    m_dialog->reset();
    applyTitle();
}

bool BusyDialog::isVisible() const
{
    return m_dialog->isVisible();
}

void BusyDialog::show(const QString& label, bool cancelButton, const QString& title)
{
    m_dialog->setLabelText(label);
    m_title = title;
    applyTitle();
    setCancelButton(cancelButton);
    m_dialog->setModal(true);
    m_dialog->show();
    m_dialog->raise();
}

void BusyDialog::hide()
{
    m_dialog->hide();
}

BusyDialog::Showing BusyDialog::showing() const
{
    return {m_dialog->labelText(), m_title, m_cancelButton, m_dialog->isVisible()};
}

void BusyDialog::restore(const Showing& showing)
{
    if (showing.visible) {
        show(showing.label, showing.cancelButton, showing.title);
        return;
    }
    // The button is left alone here, because the next show sets it anyway.
    hide();
    m_dialog->setLabelText(showing.label);
    m_title = showing.title;
    applyTitle();
}

void BusyDialog::retranslate()
{
    applyTitle();
    for (QPushButton* button : m_dialog->findChildren<QPushButton*>())
        button->setText(MainWindowTr::tr("Cancel"));
}

void BusyDialog::setCancelButton(bool shown)
{
    m_cancelButton = shown;
    if (!shown) {
        m_dialog->setCancelButton(nullptr);
        return;
    }
    // The progress dialog takes ownership of the button and deletes the one it replaces, so no
    // pointer to an earlier button may be kept.
    auto* cancel = new QPushButton(MainWindowTr::tr("Cancel"));
    cancel->setMinimumWidth(70);
    cancel->setStyleSheet(QStringLiteral("QPushButton { margin-right: 15px; }"));
    m_dialog->setCancelButton(cancel);
}

void BusyDialog::applyTitle()
{
    m_dialog->setWindowTitle(m_title.isEmpty() ? MainWindowTr::tr("Initializing") : m_title);
}

} // namespace Quendrix
