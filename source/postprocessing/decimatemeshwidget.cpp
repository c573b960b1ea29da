/*
 * Passes a click on Decimate on as apply, which carries no parameters, so the receiver takes them
 * from the form.
 */
#include "postprocessing/decimatemeshwidget.h"

#include "ui_decimatemeshwidget.h"

namespace Quendrix {

DecimateMeshWidget::DecimateMeshWidget(QWidget* parent)
    : MeshToolWidget(parent), ui(std::make_unique<Ui::DecimateMeshWidget>())
{
    setUpForm(*ui);
    connect(ui->pushButtonDecimate, &QPushButton::clicked, this, &DecimateMeshWidget::apply);
}

DecimateMeshWidget::~DecimateMeshWidget() = default;

} // namespace Quendrix
