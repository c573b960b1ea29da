#pragma once
// "3D Print with i.Materialise": uploads the model to the printing service, whose page for it
// then opens in the web browser.

#include "postprocessing/materialiseuploader.h"

#include <QDialog>

#include <memory>

namespace Ui {
class MaterialiseDialog;
}

namespace Quendrix {

class Mesh;

class MaterialiseDialog : public QDialog
{
    Q_OBJECT

  public:
    /// Writes the mesh (not owned; it must outlive the dialog) as PLY at once. pluginId names
    /// this application at the service, reference is sent as given.
    MaterialiseDialog(const Mesh* mesh, const QString& pluginId, const QString& reference,
                      QWidget* parent = nullptr, Qt::WindowFlags flags = Qt::WindowFlags());
    /// Aborts a running upload first, while the dialog is still whole.
    ~MaterialiseDialog() override;

    MaterialiseUploader& uploader() { return m_uploader; }

  public slots:
    /// "Upload": starts the upload.
    void accept() override;
    /// Shows the failure and returns to the upload button for another try.
    void onUploadFailed(const QString& msg);

  protected:
    void changeEvent(QEvent* event) override;

  private:
    void showUploadBox(bool ready);

    MaterialiseUploader m_uploader;
    std::unique_ptr<Ui::MaterialiseDialog> m_ui;
    const Mesh* m_mesh;
    bool m_connected = false;
};

} // namespace Quendrix
