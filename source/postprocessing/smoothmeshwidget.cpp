#include "postprocessing/smoothmeshwidget.h"

#include "ui_smoothmeshwidget.h"

#include <QEvent>

namespace Quendrix {

SmoothMeshWidget::SmoothMeshWidget(QWidget* parent)
    : QWidget(parent), ui(std::make_unique<Ui::SmoothMeshWidget>())
{
    ui->setupUi(this);
    connect(ui->pushButtonSmooth, &QPushButton::clicked, this, &SmoothMeshWidget::apply);
}

SmoothMeshWidget::~SmoothMeshWidget() = default;

void SmoothMeshWidget::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::LanguageChange)
        ui->retranslateUi(this);
    QWidget::changeEvent(event);
}

}  // namespace Quendrix
