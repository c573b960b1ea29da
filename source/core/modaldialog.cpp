/*
 * Runs a dialog modally unless a process-wide hook is installed, which then supplies the result
 * instead.
 */
#include "core/modaldialog.h"

#include <QDialog>

namespace Quendrix {

namespace {

ModalDialogHook& modalDialogHook()
{
    static ModalDialogHook hook;
    return hook;
}

} // namespace

int runModalDialog(QDialog& dialog)
{
    // Copy: the hook may replace itself while it runs.
    const ModalDialogHook hook = modalDialogHook();
    if (hook)
        return hook(dialog);
    return dialog.exec();
}

void setModalDialogHook(ModalDialogHook hook)
{
    modalDialogHook() = std::move(hook);
}

// m_previous must be filled before the body replaces the stored hook; scopes therefore have to end
// in reverse order of their start.
ScopedModalDialogHook::ScopedModalDialogHook(ModalDialogHook hook) : m_previous(modalDialogHook())
{
    setModalDialogHook(std::move(hook));
}

ScopedModalDialogHook::~ScopedModalDialogHook()
{
    setModalDialogHook(std::move(m_previous));
}

} // namespace Quendrix
