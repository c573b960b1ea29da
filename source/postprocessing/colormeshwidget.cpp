#include "postprocessing/colormeshwidget.h"

#include "ui_colormeshwidget.h"

#include <QEvent>

namespace Quendrix {

ColorMeshWidget::ColorMeshWidget(QWidget* parent)
    : QWidget(parent), ui(std::make_unique<Ui::ColorMeshWidget>())
{
    ui->setupUi(this);
    for (QSlider* slider : {ui->brightnessSlider, ui->contrastSlider, ui->gammaSlider})
        connect(slider, &QSlider::valueChanged, this, &ColorMeshWidget::colorSettingsChanged);
    connect(ui->pushButtonApply, &QPushButton::clicked, this, &ColorMeshWidget::applySettings);
}

ColorMeshWidget::~ColorMeshWidget() = default;

void ColorMeshWidget::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::LanguageChange)
        ui->retranslateUi(this);
    QWidget::changeEvent(event);
}

}  // namespace Quendrix
