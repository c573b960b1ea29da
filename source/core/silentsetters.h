#pragma once
// Change a widget's value without emitting its change signals.

#include <QString>

class QAbstractButton;
class QAbstractSlider;
class QLineEdit;

namespace Quendrix {

// Each blocks the widget's signals while it sets the value and then restores the blocking
// state the widget had before. A null widget is ignored.
void setValueSilently(QAbstractSlider* slider, int value);
void setCheckedSilently(QAbstractButton* button, bool state);
void setTextSilently(QLineEdit* edit, const QString& text);

} // namespace Quendrix
