#pragma once
// The parts the upload dialogs share: how an upload drives the progress box and ends the dialog.

#include <QtGlobal>

class QAbstractButton;
class QDialog;
class QProgressBar;
class QPushButton;

namespace Quendrix {

class FormUploader;

/// Connects the uploader to the dialog (call once per dialog): progress to the bar, the end or an
/// abort of the request closes the dialog, the abort button cancels the request. The bar takes
/// each report's maximum before its value (it refuses a value above its old maximum, and a small
/// file reports its whole size in one step); a report without a size (Qt's closing (0, 0)) would
/// turn it into a busy indicator and leaves it as it is.
void connectUploadToDialog(FormUploader& uploader, QDialog& dialog, QProgressBar& bar,
                           QAbstractButton& abortButton);

/// Fills the "%1" of the upload button's caption with the size of a file of that many bytes in MB.
void fillUploadCaption(QPushButton& uploadButton, qint64 bytes);

/// For the dialog's destructor: aborts a running upload while the dialog is still whole, after
/// cutting the uploader's signals to it (they would close a dialog whose members are gone).
void abortUploadOfDyingDialog(FormUploader& uploader, QDialog& dialog);

} // namespace Quendrix
