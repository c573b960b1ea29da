/*
 * Ties an uploader's signals to a dialog's progress bar, abort button and closing, and undoes that
 * link when the dialog is destroyed.
 */
#include "postprocessing/uploaddialogsupport.h"

#include "postprocessing/formuploader.h"

#include <QAbstractButton>
#include <QDialog>
#include <QProgressBar>
#include <QPushButton>

#include <memory>

namespace Quendrix {

void connectUploadToDialog(FormUploader& uploader, QDialog& dialog, QProgressBar& bar,
                           QAbstractButton& abortButton)
{
    // Each report is a value followed by its maximum; the bar moves on the pair.
    QProgressBar* progress = &bar;
    // Both handlers share this count, which lives as long as either connection does. The value
    // signal only stores it; the maximum signal that follows applies both numbers.
    auto sent = std::make_shared<int>(0);
    QObject::connect(&uploader, &FormUploader::uploadProgressChanged, progress,
                     [sent](int bytesSent) { *sent = bytesSent; });
    QObject::connect(&uploader, &FormUploader::uploadProgressMaximumChanged, progress,
                     [progress, sent](int maximum) {
                         if (maximum <= 0)
                             return;
                         progress->setMaximum(maximum);
                         progress->setValue(*sent);
                     });
    QObject::connect(&uploader, &FormUploader::uploadFinished, &dialog, &QDialog::close);
    QObject::connect(&uploader, &FormUploader::uploadCanceled, &dialog, &QDialog::close);
    QObject::connect(&abortButton, &QAbstractButton::clicked, &uploader, &FormUploader::cancelUpload);
}

void fillUploadCaption(QPushButton& uploadButton, qint64 bytes)
{
    // The caption is its own template: once filled, its "%1" is gone, so this works once per
    // button text.
    uploadButton.setText(uploadButton.text().arg(FormUploader::megabytesText(bytes)));
}

void abortUploadOfDyingDialog(FormUploader& uploader, QDialog& dialog)
{
    // The order matters: canceling first could still deliver a closing signal to the dialog.
    uploader.disconnect(&dialog);
    uploader.cancelUpload();
}

} // namespace Quendrix
