#pragma once
// Parameters of the crop tool: the mode of the crop box's gizmo and "Crop".

#include "postprocessing/meshtoolwidget.h"

#include <memory>

namespace Ui {
class CropMeshWidget;
}

namespace Quendrix {

class CropMeshWidget : public MeshToolWidget
{
    Q_OBJECT

  public:
    explicit CropMeshWidget(QWidget* parent = nullptr);
    ~CropMeshWidget() override;

    /// The form; the panel checks the translate button when it makes a new box.
    std::unique_ptr<Ui::CropMeshWidget> ui;

  signals:
    void apply();
    void cancel();
    /// The gizmo mode: 1 translate, 2 rotate, 3 scale.
    void modeChanged(int mode);

  public slots:
    void onTranslateClicked();
    void onRotateClicked();
    void onScaleClicked();
};

} // namespace Quendrix
