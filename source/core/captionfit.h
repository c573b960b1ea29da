#pragma once
// Captions that show whole in every language and font: fixed and maximum widths laid down for
// one language become the least a widget takes, and grow as far as its caption needs.

#include <QString>

class QLineEdit;
class QWidget;

namespace Quendrix {

/// The width the widget needs to show text whole in its current font and style: push buttons,
/// check boxes, radio buttons, tool buttons, labels, combo boxes (text as an entry) and line
/// edits. 0 for other widgets.
int captionWidth(const QWidget* widget, const QString& text);

/// For every captioned widget below root (root included): a maximum width below what its caption
/// needs rises to that need, and so does a minimum width set below it. Combo boxes count their
/// widest entry, line edits their placeholder. Run again after a language change.
void fitCaptions(QWidget* root);

/// Shows path in the read-only line edit, elided in the middle when it does not fit its width,
/// with the whole path in the tool tip. Elides again when the edit's width changes.
void showPathElided(QLineEdit* edit, const QString& path);

/// The path last given to showPathElided (the text when none was given).
QString shownPath(const QLineEdit* edit);

} // namespace Quendrix
