#pragma once
// Modal message boxes in the application's frameless style.

#include <QString>
#include <Qt>
#include <functional>

class QMessageBox;
class QWidget;

namespace Quendrix {

// Each returns the QMessageBox::StandardButton code of the button that closed the box.
// format: Qt::PlainText for texts that hold words from outside (a server's answer, a file),
// which must show as written and never as markup.
int showCriticalMessage(QWidget* parent, const QString& title, const QString& text,
                        Qt::TextFormat format = Qt::AutoText);
int showWarningMessage(QWidget* parent, const QString& title, const QString& text,
                       Qt::TextFormat format = Qt::AutoText);
int showInformationMessage(QWidget* parent, const QString& title, const QString& text,
                           Qt::TextFormat format = Qt::AutoText);
/// Yes and No; empty texts keep Qt's own button texts.
int showQuestionMessage(QWidget* parent, const QString& title, const QString& text,
                        const QString& yesText = QString(), const QString& noText = QString(),
                        Qt::TextFormat format = Qt::AutoText);

/// Replaces the modal run of every message box: the hook receives the fully prepared box and
/// returns the button code to report. Tests use it so that no box ever waits for a user.
/// An empty hook restores the modal run. GUI thread only.
using MessageBoxHook = std::function<int(QMessageBox& box)>;
void setMessageBoxHook(MessageBoxHook hook);

/// Installs a hook for its lifetime and restores the previous one afterwards.
class ScopedMessageBoxHook
{
  public:
    explicit ScopedMessageBoxHook(MessageBoxHook hook);
    ~ScopedMessageBoxHook();
    ScopedMessageBoxHook(const ScopedMessageBoxHook&) = delete;
    ScopedMessageBoxHook& operator=(const ScopedMessageBoxHook&) = delete;

  private:
    MessageBoxHook m_previous;
};

} // namespace Quendrix
