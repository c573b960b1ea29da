/*
 * Builds a styled message box and returns the code of the button that closed it. The four show
 * functions differ in icon and buttons and all go through runMessageBox, which prepares the box
 * completely before it either runs it modally or passes it to the installed hook. That hook is one
 * process-wide value without a lock, swapped by setMessageBoxHook and, for a scope, by
 * ScopedMessageBoxHook.
 */
#include "core/messagebox.h"

#include <QAbstractButton>
#include <QMessageBox>

namespace Quendrix {

namespace {

MessageBoxHook& messageBoxHook()
{
    static MessageBoxHook hook;
    return hook;
}

int runMessageBox(QWidget* parent, QMessageBox::Icon icon, const QString& title, const QString& text,
                  QMessageBox::StandardButtons buttons, Qt::TextFormat format,
                  const QString& yesText = QString(), const QString& noText = QString())
{
    QMessageBox box(parent);
    box.setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint | Qt::MSWindowsFixedSizeDialogHint);
    box.setTextFormat(format);
    box.setText(text);
    box.setWindowTitle(title);
    box.setIcon(icon);
    box.setStandardButtons(buttons);
    QAbstractButton* yes = box.button(QMessageBox::Yes);
    // button() gives null for a button the box lacks, as with Yes in the boxes that only have Ok.
    if (yes && !yesText.isEmpty())
        yes->setText(yesText);
    QAbstractButton* no = box.button(QMessageBox::No);
    if (no && !noText.isEmpty())
        no->setText(noText);
    for (QAbstractButton* button : box.buttons())
        button->setMinimumWidth(70);
    // The name limits the border rule to the box itself; a bare QWidget selector would also frame
    // its labels and buttons.
    box.setObjectName("topWidget");
    box.setStyleSheet("QWidget#topWidget { border:2px solid white; }");

    // Copy: the hook may replace itself while it runs.
    const MessageBoxHook hook = messageBoxHook();
    if (hook)
        return hook(box);
    return box.exec();
}

} // namespace

int showCriticalMessage(QWidget* parent, const QString& title, const QString& text, Qt::TextFormat format)
{
    return runMessageBox(parent, QMessageBox::Critical, title, text, QMessageBox::Ok, format);
}

int showWarningMessage(QWidget* parent, const QString& title, const QString& text, Qt::TextFormat format)
{
    return runMessageBox(parent, QMessageBox::Warning, title, text, QMessageBox::Ok, format);
}

int showInformationMessage(QWidget* parent, const QString& title, const QString& text, Qt::TextFormat format)
{
    return runMessageBox(parent, QMessageBox::Information, title, text, QMessageBox::Ok, format);
}

int showQuestionMessage(QWidget* parent, const QString& title, const QString& text, const QString& yesText,
                        const QString& noText, Qt::TextFormat format)
{
    return runMessageBox(parent, QMessageBox::Question, title, text, QMessageBox::Yes | QMessageBox::No,
                         format, yesText, noText);
}

void setMessageBoxHook(MessageBoxHook hook)
{
    messageBoxHook() = std::move(hook);
}

// The current hook is saved in the initialiser list, before the body overwrites it.
ScopedMessageBoxHook::ScopedMessageBoxHook(MessageBoxHook hook) : m_previous(messageBoxHook())
{
    setMessageBoxHook(std::move(hook));
}

// Nested scopes must end in reverse order, or an inner one brings back a hook whose scope is over.
ScopedMessageBoxHook::~ScopedMessageBoxHook()
{
    setMessageBoxHook(std::move(m_previous));
}

} // namespace Quendrix
