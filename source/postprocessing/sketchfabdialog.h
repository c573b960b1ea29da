#pragma once
// "Export to SketchFab": the model's title, description, tags and privacy and the user's API key
// (remembered in the desktop's keychain), then the upload with its progress.

#include "postprocessing/sketchfabuploader.h"

#include <QDialog>

#include <memory>

namespace Ui {
class SketchFabDialog;
}

namespace Quendrix {

class Mesh;

class SketchFabDialog : public QDialog
{
    Q_OBJECT

  public:
    /// Entry name of the API key in the credential store.
    static constexpr const char* kApiKeyEntry = "SketchFab_API_Keys";

    /// Writes the mesh (not owned; it must outlive the dialog) as PLY at once and reads the stored key.
    explicit SketchFabDialog(const Mesh* mesh, QWidget* parent = nullptr,
                             Qt::WindowFlags flags = Qt::WindowFlags());
    /// Aborts a running upload first, while the dialog is still whole.
    ~SketchFabDialog() override;

    SketchFabUploader& uploader() { return m_uploader; }

  public slots:
    /// "Upload": checks the key and the title, stores the key and starts the upload.
    void accept() override;
    /// Where the service shows the API key.
    void showApiHelp();
    /// Shows the failure and returns to the form for another try.
    void onUploadFailed(const QString& msg);

  protected:
    void changeEvent(QEvent* event) override;

  private:
    void showForm(bool editing);

    std::unique_ptr<Ui::SketchFabDialog> m_ui;
    SketchFabUploader m_uploader;
    const Mesh* m_mesh;
    bool m_connected = false;
};

} // namespace Quendrix
