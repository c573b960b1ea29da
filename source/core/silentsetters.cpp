#include "core/silentsetters.h"

#include <QAbstractButton>
#include <QAbstractSlider>
#include <QLineEdit>
#include <QSignalBlocker>

namespace Quendrix {

// QSignalBlocker restores the previous state, so a caller that blocked the widget itself keeps
// it blocked.

void setValueSilently(QAbstractSlider* slider, int value)
{
    if (!slider)
        return;
    const QSignalBlocker blocker(slider);
    slider->setValue(value);
}

void setCheckedSilently(QAbstractButton* button, bool state)
{
    if (!button)
        return;
    const QSignalBlocker blocker(button);
    button->setChecked(state);
}

void setTextSilently(QLineEdit* edit, const QString& text)
{
    if (!edit)
        return;
    const QSignalBlocker blocker(edit);
    edit->setText(text);
}

} // namespace Quendrix
