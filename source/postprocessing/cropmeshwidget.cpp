#include "postprocessing/cropmeshwidget.h"

#include "ui_cropmeshwidget.h"

#include <QEvent>

namespace Quendrix {

CropMeshWidget::CropMeshWidget(QWidget* parent) : QWidget(parent), ui(std::make_unique<Ui::CropMeshWidget>())
{
    ui->setupUi(this);
    connect(ui->pushButtonCrop, &QPushButton::clicked, this, &CropMeshWidget::apply);
    connect(ui->translateButton, &QPushButton::clicked, this, &CropMeshWidget::onTranslateClicked);
    connect(ui->rotateButton, &QPushButton::clicked, this, &CropMeshWidget::onRotateClicked);
    connect(ui->scaleButton, &QPushButton::clicked, this, &CropMeshWidget::onScaleClicked);
}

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

void CropMeshWidget::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::LanguageChange)
        ui->retranslateUi(this);
    QWidget::changeEvent(event);
}

}  // namespace Quendrix
