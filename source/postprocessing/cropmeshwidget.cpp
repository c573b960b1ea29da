/*
 * Turns button clicks into signals. Crop is passed on directly, while the three gizmo buttons go
 * through slots that add the mode number, as a click carries none.
 */
#include "postprocessing/cropmeshwidget.h"

#include "ui_cropmeshwidget.h"

namespace Quendrix {

CropMeshWidget::CropMeshWidget(QWidget* parent)
    : MeshToolWidget(parent), ui(std::make_unique<Ui::CropMeshWidget>())
{
    setUpForm(*ui);
    connect(ui->pushButtonCrop, &QPushButton::clicked, this, &CropMeshWidget::apply);
    connect(ui->translateButton, &QPushButton::clicked, this, &CropMeshWidget::onTranslateClicked);
    connect(ui->rotateButton, &QPushButton::clicked, this, &CropMeshWidget::onRotateClicked);
    connect(ui->scaleButton, &QPushButton::clicked, this, &CropMeshWidget::onScaleClicked);
}

// The form's type is complete only here, and unique_ptr needs that to delete it.
CropMeshWidget::~CropMeshWidget() = default;

void CropMeshWidget::onTranslateClicked()
{
    emit modeChanged(1);
}

void CropMeshWidget::onRotateClicked()
{
    emit modeChanged(2);
}

void CropMeshWidget::onScaleClicked()
{
    emit modeChanged(3);
}

} // namespace Quendrix
