/*
 * Runs the upload form for one mesh: the constructor exports the mesh into the uploader, accept()
 * checks the entries, stores the key and starts the upload, and a failure brings the form back for
 * another try. The form has two states, editing and uploading, and showForm() switches between
 * them. The exported data stays in the uploader, so a second try sends it without exporting again.
 */
#include "postprocessing/sketchfabdialog.h"

#include "core/captionfit.h"
#include "core/messagebox.h"
#include "postprocessing/credentialstore.h"
#include "postprocessing/uploaddialogsupport.h"
#include "ui_sketchfabdialog.h"

#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QEvent>
#include <QLabel>
#include <QPixmap>
#include <QVBoxLayout>

namespace Quendrix {

namespace {

// Texts in the context "SketchFabDialog" (a struct, so that lupdate finds them).
struct DialogTr
{
    Q_DECLARE_TR_FUNCTIONS(SketchFabDialog)
};

const char* const kFramedStyle = "QWidget#topWidget { border:2px solid white; }";

} // namespace

// The export comes before the caption, which is given the byte count of the exported data.
// Captions are fitted and the size adjusted last, once the texts are set and the progress box is
// hidden.
SketchFabDialog::SketchFabDialog(const Mesh* mesh, QWidget* parent, Qt::WindowFlags flags)
    : QDialog(parent, flags), m_ui(std::make_unique<Ui::SketchFabDialog>()), m_mesh(mesh)
{
    m_ui->setupUi(this);
    m_ui->apiKey->setText(credentialStore().readEntry(QLatin1String(kApiKeyEntry)));
    m_uploader.exportMesh(m_mesh);
    fillUploadCaption(*m_ui->uploadButton, m_uploader.data().size());
    m_ui->progressBox->hide();
    fitCaptions(this);
    adjustSize();
}

// Runs in the body because the uploader and the form's widgets are members or children and still
// exist here; they are destroyed only after it.
SketchFabDialog::~SketchFabDialog()
{
    abortUploadOfDyingDialog(m_uploader, *this);
}

// While uploading, the entries are disabled but stay visible. The two boxes swap places, so the
// dialog's size is computed anew.
void SketchFabDialog::showForm(bool editing)
{
    m_ui->progressBox->setVisible(!editing);
    m_ui->uploadBox->setVisible(editing);
    m_ui->infoBox->setEnabled(editing);
    adjustSize();
}

// Does not close the dialog: it stays open to show the progress. It can run several times, once
// for each try after a failure.
void SketchFabDialog::accept()
{
    const QString key = m_ui->apiKey->text().trimmed();
    if (key.isEmpty() || m_ui->title->text().trimmed().isEmpty()) {
        showInformationMessage(this, DialogTr::tr("Enter API key and a title"),
                               DialogTr::tr("Please enter a valid API key and a title first"));
        return;
    }
    // The keychain answers in a local event loop: the entries and "Upload" are locked meanwhile,
    // and a dialog closed meanwhile (Cancel, Escape, its window's close) sends nothing.
    bool closed = false;
    // The lambda refers to a local variable, so this connection must be cut before the function
    // returns; otherwise a later finished signal would write to a dead stack slot.
    const QMetaObject::Connection watch =
        connect(this, &QDialog::finished, this, [&closed] { closed = true; });
    m_ui->infoBox->setEnabled(false);
    m_ui->uploadButton->setEnabled(false);
    credentialStore().writeEntry(QLatin1String(kApiKeyEntry), key);
    disconnect(watch);
    m_ui->uploadButton->setEnabled(true);
    if (closed) {
        // Unlocks the entries again, so the form is usable if the same dialog is shown once more.
        m_ui->infoBox->setEnabled(true);
        return;
    }
    m_uploader.setToken(key);

    // Connects on the first try only. Connecting again on a retry would call the failure handler
    // twice for one failure.
    if (!m_connected) {
        m_connected = true;
        connectUploadToDialog(m_uploader, *this, *m_ui->progressBar, *m_ui->abortButton);
        connect(&m_uploader, &FormUploader::uploadFailed, this, &SketchFabDialog::onUploadFailed);
    }
    m_ui->progressBar->setMaximum(100);
    m_ui->progressBar->setValue(0);
    showForm(false);

    // The trim removes the leading blank when no tags were typed: an empty field gives "trellovan
    // 3Dscan", while "cat" gives "cat trellovan 3Dscan".
    const QString tags = (m_ui->tags->text() + QLatin1String(" trellovan 3Dscan")).trimmed();
    m_uploader.upload(m_ui->title->text(), m_ui->description->text(), tags, m_ui->private_2->isChecked(),
                      m_ui->password->text());
}

// The form returns only after the message is dismissed, with the entries as they were typed.
void SketchFabDialog::onUploadFailed(const QString& msg)
{
    // The service's words are shown as written, never as markup.
    showCriticalMessage(this, DialogTr::tr("Upload failed!"),
                        DialogTr::tr("The upload has failed. SketchFab returned error: '") + msg +
                            QLatin1Char('\''),
                        Qt::PlainText);
    showForm(true);
}

void SketchFabDialog::showApiHelp()
{
    auto* help = new QDialog(this, Qt::Dialog | Qt::FramelessWindowHint);
    help->setAttribute(Qt::WA_DeleteOnClose);
    // This name matches the selector in kFramedStyle, which limits the white border to the dialog
    // itself and keeps it off the labels inside.
    help->setObjectName(QStringLiteral("topWidget"));
    help->setStyleSheet(QLatin1String(kFramedStyle));
    auto* layout = new QVBoxLayout(help);

    auto* picture = new QLabel(help);
    picture->setObjectName(QStringLiteral("apiHelpPicture"));
    picture->setPixmap(QPixmap(QStringLiteral(":/SketchFabApi.png")));
    layout->addWidget(picture);

    auto* text = new QLabel(help);
    text->setObjectName(QStringLiteral("apiHelpText"));
    text->setTextFormat(Qt::RichText);
    text->setWordWrap(true);
    text->setOpenExternalLinks(true);
    text->setTextInteractionFlags(Qt::TextBrowserInteraction);
    // Escaped because the address is put into rich text, both as the link's target and as its
    // visible text; the single arg() call replaces both %1 marks.
    const QString site = SketchFabUploader::website().toHtmlEscaped();
    text->setText(
        DialogTr::tr("Goto <a href=\"%1\"><span style=\"text-decoration: underline; color:#00a1d4;\">"
                     "%1</span></a>"
                     " and log in to your account. After clicking on dashboard in the top navigation, you "
                     "can find your private API key on the right hand side")
            .arg(site));
    layout->addWidget(text);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, help);
    connect(buttons, &QDialogButtonBox::rejected, help, &QDialog::close);
    layout->addWidget(buttons);

    // Modal without a nested event loop: the form stays blocked until the help is closed.
    help->open();
}

void SketchFabDialog::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::LanguageChange) {
        // The form's default title is translated; what the user typed stays.
        const QString title = m_ui->title->text();
        m_ui->retranslateUi(this);
        // The button box's buttons take their new texts after this handler.
        QMetaObject::invokeMethod(
            this, [this] { fitCaptions(this); }, Qt::QueuedConnection);
        m_ui->title->setText(title);
        // retranslateUi() has just reset the button's text, so the caption is filled in again from
        // the data size.
        fillUploadCaption(*m_ui->uploadButton, m_uploader.data().size());
    }
    QDialog::changeEvent(event);
}

} // namespace Quendrix
