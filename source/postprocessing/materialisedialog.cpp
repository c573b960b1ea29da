/*
 * Takes one mesh to the printing service through a form with two faces, the upload button and the
 * progress bar. The constructor writes the mesh into the uploader, accept() shows the bar and
 * starts the request, and a failure brings the button back for another try. The uploader keeps the
 * exported data between tries, so a retry does not write the mesh again.
 */
#include "postprocessing/materialisedialog.h"

#include "core/captionfit.h"
#include "core/messagebox.h"
#include "postprocessing/uploaddialogsupport.h"
#include "ui_materialisedialog.h"

#include <QCoreApplication>
#include <QEvent>

namespace Quendrix {

namespace {

// Texts in the context "MaterialiseDialog" (a struct, so that lupdate finds them).
struct DialogTr
{
    Q_DECLARE_TR_FUNCTIONS(MaterialiseDialog)
};

} // namespace

MaterialiseDialog::MaterialiseDialog(const Mesh* mesh, const QString& pluginId, const QString& reference,
                                     QWidget* parent, Qt::WindowFlags flags)
    : QDialog(parent, flags), m_uploader(pluginId, reference),
      m_ui(std::make_unique<Ui::MaterialiseDialog>()), m_mesh(mesh)
{
    m_ui->setupUi(this);
    // Must come before the caption, which shows the size of the data written here.
    m_uploader.exportMesh(m_mesh);
    fillUploadCaption(*m_ui->uploadButton, m_uploader.data().size());
    m_ui->progressBox->hide();
    fitCaptions(this);
    adjustSize();
}

MaterialiseDialog::~MaterialiseDialog()
{
    abortUploadOfDyingDialog(m_uploader, *this);
}

void MaterialiseDialog::showUploadBox(bool ready)
{
    m_ui->progressBox->setVisible(!ready);
    m_ui->uploadBox->setVisible(ready);
    adjustSize();
}

void MaterialiseDialog::accept()
{
    // accept() runs again after a failure. Connecting a second time would deliver each signal
    // twice, so one failure would show two messages.
    if (!m_connected) {
        m_connected = true;
        connectUploadToDialog(m_uploader, *this, *m_ui->progressBar, *m_ui->abortButton);
        connect(&m_uploader, &FormUploader::uploadFailed, this, &MaterialiseDialog::onUploadFailed);
    }
    m_ui->progressBar->setMaximum(100);
    m_ui->progressBar->setValue(0);
    showUploadBox(false);
    m_uploader.upload();
}

void MaterialiseDialog::onUploadFailed(const QString& msg)
{
    // Shown as plain text, because msg comes from outside and could otherwise be read as markup.
    showCriticalMessage(this, DialogTr::tr("Upload failed!"),
                        DialogTr::tr("The upload has failed. Materialise returned error: '") + msg +
                            QLatin1Char('\''),
                        Qt::PlainText);
    showUploadBox(true);
}

void MaterialiseDialog::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::LanguageChange) {
        m_ui->retranslateUi(this);
        // The button box's buttons take their new texts after this handler.
        QMetaObject::invokeMethod(
            this, [this] { fitCaptions(this); }, Qt::QueuedConnection);
        fillUploadCaption(*m_ui->uploadButton, m_uploader.data().size());
    }
    QDialog::changeEvent(event);
}

} // namespace Quendrix
