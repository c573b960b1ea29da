#pragma once
// Modal runs of the application's own dialogs (sensor selection, about box), with a hook so that
// tests answer them instead of a user. Message boxes and file dialogs have their own hooks
// (core/messagebox.h, core/filedialog.h).

#include <functional>

class QDialog;

namespace Quendrix {

/// Runs the prepared dialog modally and returns its result (QDialog::Accepted or Rejected).
/// With a hook installed the hook runs instead and its return value is the result.
int runModalDialog(QDialog& dialog);

/// Receives the prepared dialog and returns the result to report; it may show the dialog and
/// drive it with real input. An empty hook restores the modal run. GUI thread only.
using ModalDialogHook = std::function<int(QDialog& dialog)>;
void setModalDialogHook(ModalDialogHook hook);

/// Installs a hook for its lifetime and restores the previous one afterwards.
class ScopedModalDialogHook
{
  public:
    explicit ScopedModalDialogHook(ModalDialogHook hook);
    ~ScopedModalDialogHook();
    ScopedModalDialogHook(const ScopedModalDialogHook&) = delete;
    ScopedModalDialogHook& operator=(const ScopedModalDialogHook&) = delete;

  private:
    ModalDialogHook m_previous;
};

} // namespace Quendrix
