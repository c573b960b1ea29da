#include "postprocessing/decimatemeshwidget.h"

#include "ui_decimatemeshwidget.h"

#include <QEvent>

namespace Quendrix {

DecimateMeshWidget::DecimateMeshWidget(QWidget* parent)
    : QWidget(parent), ui(std::make_unique<Ui::DecimateMeshWidget>())
{
    ui->setupUi(this);
    connect(ui->pushButtonDecimate, &QPushButton::clicked, this, &DecimateMeshWidget::apply);
}

DecimateMeshWidget::~DecimateMeshWidget() = default;

void DecimateMeshWidget::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::LanguageChange)
        ui->retranslateUi(this);
    QWidget::changeEvent(event);
}

}  // namespace Quendrix
