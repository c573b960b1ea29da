#pragma once
// The main window's busy dialog: one frameless, modal progress dialog with an endless busy
// indicator, made once with the window and shown for every wait ("Initializing sensors ...",
// "Generating mesh ...", "Loading mesh ..."). makeFramed gives the other wait dialogs of the
// application (the colour refinement's, the recording's "Saving frames ...") the same frame.
// GUI thread.

#include <QString>

class QProgressDialog;
class QWidget;

namespace Quendrix {

class BusyDialog
{
  public:
    /// What the dialog shows; restore() puts it back.
    struct Showing
    {
        QString label;
        /// Empty for the dialog's own title, "Initializing".
        QString title;
        bool cancelButton = false;
        bool visible = false;
    };

    /// A frameless, modal progress dialog with the window's frame (object name "topWidget"), no
    /// size grip; not shown. Range, label, title and cancel button are the caller's.
    static QProgressDialog* makeFramed(QWidget* parent);

    /// Made with a "Cancel" button, titled "Initializing", not shown (a Qt child of parent).
    explicit BusyDialog(QWidget* parent);
    BusyDialog(const BusyDialog&) = delete;
    BusyDialog& operator=(const BusyDialog&) = delete;

    QProgressDialog* dialog() const { return m_dialog; }
    bool isVisible() const;
    /// Shows and raises it with the label, a new "Cancel" button or none, and the title (the
    /// dialog's own when empty).
    void show(const QString& label, bool cancelButton, const QString& title = QString());
    /// Hidden rather than closed: closing a progress dialog reports canceled().
    void hide();
    Showing showing() const;
    void restore(const Showing& showing);
    /// The title and button captions in the current language.
    void retranslate();

  private:
    void setCancelButton(bool shown);
    void applyTitle();

    QProgressDialog* m_dialog;
    QString m_title;
    bool m_cancelButton = true;
};

} // namespace Quendrix
