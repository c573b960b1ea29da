/*
 * Reports a move of any of the three sliders through one signal without a value, so the receiver
 * reads the form.
 */
#include "postprocessing/colormeshwidget.h"

#include "ui_colormeshwidget.h"

namespace Quendrix {

ColorMeshWidget::ColorMeshWidget(QWidget* parent)
    : MeshToolWidget(parent), ui(std::make_unique<Ui::ColorMeshWidget>())
{
    setUpForm(*ui);
    for (QSlider* slider : {ui->brightnessSlider, ui->contrastSlider, ui->gammaSlider})
        connect(slider, &QSlider::valueChanged, this, &ColorMeshWidget::colorSettingsChanged);
    connect(ui->pushButtonApply, &QPushButton::clicked, this, &ColorMeshWidget::applySettings);
}

// Defaulted here, where the form's type is complete, as unique_ptr needs to delete it.
ColorMeshWidget::~ColorMeshWidget() = default;

} // namespace Quendrix
