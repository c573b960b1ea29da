/*
 * Measures how wide a widget must be for its text and raises width limits that are too small.
 * captionWidth adds the text's pixel width to the space the style takes around it, and fitCaptions
 * applies the result through fit to a whole widget tree. The path functions work the other way
 * round: the width is given and the text is shortened to it. The whole path stays in a dynamic
 * property of the line edit, which ElidedPath reads again whenever the geometry or font changes.
 */
#include "core/captionfit.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QStyle>
#include <QStyleOption>
#include <QTextDocument>
#include <QToolButton>

#include <algorithm>

namespace Quendrix {

namespace {

const char* const kPathProperty = "qxElidedPath";

// Big enough that no style's padding runs out of room.
const QRect kProbe(0, 0, 1000, 100);

// Widest line of the text, in pixels of the widget's current font. The pattern drops an ampersand
// not followed by another, so "&Open" is measured as "Open" and "A && B" as "A & B".
int textWidth(const QWidget* widget, const QString& text)
{
    QString plain = text;
    plain.remove(QRegularExpression(QStringLiteral("&(?!&)")));
    int widest = 0;
    for (const QString& line : plain.split(QLatin1Char('\n')))
        widest = std::max(widest, widget->fontMetrics().horizontalAdvance(line));
    return widest;
}

/// What the style keeps beside a button's contents.
int buttonFrame(const QAbstractButton* button, QStyle::SubElement contents)
{
    // The style is asked where the contents would lie in the probe rectangle, and the rest of the
    // width is frame: contents 980 wide in the 1000 wide probe give 20.
    QStyleOptionButton option;
    option.initFrom(button);
    option.rect = kProbe;
    option.text = button->text();
    return kProbe.width() - button->style()->subElementRect(contents, &option, button).width();
}

int lineEditFrame(const QLineEdit* edit)
{
    QStyleOptionFrame option;
    option.initFrom(edit);
    option.rect = kProbe;
    option.lineWidth =
        edit->hasFrame() ? edit->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &option, edit) : 0;
    const QRect contents = edit->style()->subElementRect(QStyle::SE_LineEditContents, &option, edit);
    const QMargins margins = edit->textMargins();
    // QLineEdit keeps 2 px beside its text on either side.
    return kProbe.width() - contents.width() + margins.left() + margins.right() + 4;
}

// Wrapped and rich text have no single width that can be had by measuring their lines, so such
// labels are left alone.
bool isPlainLine(const QLabel* label)
{
    return !label->wordWrap() && label->textFormat() != Qt::RichText && !Qt::mightBeRichText(label->text());
}

// Limits are only ever raised. With a need of 120, a maximum of 80 and a minimum of 60 both become
// 120, while a minimum of 0 counts as not set and stays 0.
void fit(QWidget* widget, int need)
{
    if (need <= 0)
        return;
    if (widget->maximumWidth() < need)
        widget->setMaximumWidth(need);
    if (widget->minimumWidth() > 0 && widget->minimumWidth() < need)
        widget->setMinimumWidth(need);
}

class ElidedPath : public QObject
{
  public:
    using QObject::QObject;
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Resize || event->type() == QEvent::FontChange ||
            event->type() == QEvent::StyleChange)
            if (auto* edit = qobject_cast<QLineEdit*>(watched))
                elide(edit);
        // The edit must still handle the event itself, so it is never swallowed.
        return false;
    }
    static void elide(QLineEdit* edit)
    {
        // Eliding starts from the stored path, not from the displayed text, so a wider edit gets
        // back what a narrower one had cut.
        const QString path = edit->property(kPathProperty).toString();
        const int room = edit->width() - lineEditFrame(edit);
        const QString shown = edit->fontMetrics().elidedText(path, Qt::ElideMiddle, std::max(room, 0));
        // Setting text resets the cursor and emits a change signal, so equal text is not set
        // again.
        if (edit->text() != shown)
            edit->setText(shown);
    }
};

} // namespace

int captionWidth(const QWidget* widget, const QString& text)
{
    if (text.isEmpty() || !widget)
        return 0;
    if (auto* button = qobject_cast<const QPushButton*>(widget)) {
        const int icon = button->icon().isNull() ? 0 : button->iconSize().width() + 4;
        return textWidth(button, text) + icon + buttonFrame(button, QStyle::SE_PushButtonContents);
    }
    if (auto* box = qobject_cast<const QCheckBox*>(widget))
        return textWidth(box, text) + buttonFrame(box, QStyle::SE_CheckBoxContents);
    if (auto* radio = qobject_cast<const QRadioButton*>(widget))
        return textWidth(radio, text) + buttonFrame(radio, QStyle::SE_RadioButtonContents);
    // A tool button answers through its size hint, which covers its present text only; any other
    // text gives 0, as for an unknown widget.
    if (auto* tool = qobject_cast<const QToolButton*>(widget))
        return tool->text() == text ? tool->sizeHint().width() : 0;
    if (auto* label = qobject_cast<const QLabel*>(widget)) {
        const QMargins margins = label->contentsMargins();
        // A negative indent means that Qt chooses one itself, and it must not reduce the sum.
        return textWidth(label, text) + margins.left() + margins.right() + 2 * label->margin() +
               std::max(label->indent(), 0);
    }
    if (auto* combo = qobject_cast<const QComboBox*>(widget)) {
        QStyleOptionComboBox option;
        option.initFrom(combo);
        option.rect = kProbe;
        option.editable = combo->isEditable();
        option.frame = combo->hasFrame();
        const QRect field =
            combo->style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, combo);
        // What the probe loses to the edit field is the frame plus the drop-down arrow.
        return textWidth(combo, text) + kProbe.width() - field.width();
    }
    if (auto* edit = qobject_cast<const QLineEdit*>(widget))
        return textWidth(edit, text) + lineEditFrame(edit);
    return 0;
}

void fitCaptions(QWidget* root)
{
    if (!root)
        return;
    QList<QWidget*> widgets = root->findChildren<QWidget*>();
    widgets.prepend(root);
    for (QWidget* widget : widgets) {
        // Fonts and style settings may only take effect on polishing, and measuring before that
        // would use the wrong ones.
        widget->ensurePolished();
        if (auto* button = qobject_cast<QAbstractButton*>(widget)) {
            const int need = captionWidth(button, button->text());
            fit(button, need);
            // The style's least width of a text button is wider than many captions need; the
            // caption's own need is the least (a column grows no further for it).
            if (qobject_cast<QPushButton*>(button) && need > 0 && button->minimumWidth() == 0)
                button->setMinimumWidth(need);
        } else if (auto* label = qobject_cast<QLabel*>(widget)) {
            if (isPlainLine(label))
                fit(label, captionWidth(label, label->text()));
        } else if (auto* combo = qobject_cast<QComboBox*>(widget)) {
            int widest = 0;
            for (int i = 0; i < combo->count(); ++i) {
                const int icon = combo->itemIcon(i).isNull() ? 0 : combo->iconSize().width() + 4;
                widest = std::max(widest, captionWidth(combo, combo->itemText(i)) + icon);
            }
            fit(combo, widest);
            // Unlike fit, this also raises a minimum of 0, so the layout cannot squeeze the combo
            // box below its widest entry. The line edit branch does the same for its placeholder.
            if (widest > combo->minimumWidth())
                combo->setMinimumWidth(widest);
        } else if (auto* edit = qobject_cast<QLineEdit*>(widget)) {
            const int need = captionWidth(edit, edit->placeholderText());
            fit(edit, need);
            if (need > edit->minimumWidth())
                edit->setMinimumWidth(need);
        }
    }
}

void showPathElided(QLineEdit* edit, const QString& path)
{
    if (!edit)
        return;
    // The property doubles as the sign that a filter is installed, so this test must come before
    // the property is set; otherwise no filter would ever be added. The edit owns the filter as
    // its parent.
    if (!edit->property(kPathProperty).isValid())
        edit->installEventFilter(new ElidedPath(edit));
    edit->setProperty(kPathProperty, path);
    edit->setToolTip(path);
    ElidedPath::elide(edit);
}

QString shownPath(const QLineEdit* edit)
{
    const QVariant path = edit ? edit->property(kPathProperty) : QVariant();
    // A stored path wins even when it is empty; a null edit gives an empty string.
    return path.isValid() ? path.toString() : (edit ? edit->text() : QString());
}

} // namespace Quendrix
