/*
 * Builds the smoothing form and turns a click on its button into the apply signal; it does no
 * smoothing itself.
 */
#include "postprocessing/smoothmeshwidget.h"

#include "ui_smoothmeshwidget.h"

namespace Quendrix {

SmoothMeshWidget::SmoothMeshWidget(QWidget* parent)
    : MeshToolWidget(parent), ui(std::make_unique<Ui::SmoothMeshWidget>())
{
    setUpForm(*ui);
    connect(ui->pushButtonSmooth, &QPushButton::clicked, this, &SmoothMeshWidget::apply);
}

SmoothMeshWidget::~SmoothMeshWidget() = default;

} // namespace Quendrix
