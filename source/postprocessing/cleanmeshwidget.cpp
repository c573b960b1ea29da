/*
 * Keeps two sliders in order as a minimum and maximum pair and shows an area beside each. Slider
 * moves pass through the two value handlers, which clamp the moved slider against the other and
 * then emit the value actually kept. The area texts come from outside through the label setters.
 */
#include "postprocessing/cleanmeshwidget.h"

#include "core/captionfit.h"
#include "ui_cleanmeshwidget.h"

#include <QSignalBlocker>

namespace Quendrix {

CleanMeshWidget::CleanMeshWidget(QWidget* parent)
    : MeshToolWidget(parent), ui(std::make_unique<Ui::CleanMeshWidget>())
{
    setUpForm(*ui);
    // Signal to signal: a click is passed on as apply, with no work done here.
    connect(ui->pushButtonClean, &QPushButton::clicked, this, &CleanMeshWidget::apply);
    connect(ui->pushButtonSelectLargestComponent, &QPushButton::clicked, this,
            &CleanMeshWidget::onSelectLargestComponent);
    connect(ui->sliderMin, &QSlider::valueChanged, this, &CleanMeshWidget::onMinValueChanged);
    connect(ui->sliderMax, &QSlider::valueChanged, this, &CleanMeshWidget::onMaxValueChanged);
}

// Defined here, where the form class is complete, because the unique_ptr must be able to delete
// it.
CleanMeshWidget::~CleanMeshWidget() = default;

QString CleanMeshWidget::formatArea(double area)
{
    QString unit = QStringLiteral("mm²");
    double divisor = 1.0;
    // Both limits are exclusive: 100 stays "100 mm²", while 12345 becomes 123.45 and shows as "123
    // cm²".
    if (area > 100000.0) {
        unit = QStringLiteral("m²");
        divisor = 1000000.0;
    } else if (area > 100.0) {
        unit = QStringLiteral("cm²");
        divisor = 100.0;
    }
    const double v = area / divisor;
    const int decimals = v < 10.0 ? 2 : (v < 100.0 ? 1 : 0);
    // QString::number always uses the C locale, so the label reads the same in every language.
    return QStringLiteral("%1 %2").arg(QString::number(v, 'f', decimals), unit);
}

void CleanMeshWidget::setMinAreaLabel(double area)
{
    ui->labelMinArea->setText(formatArea(area));
    fitCaptions(ui->labelMinArea);
}

void CleanMeshWidget::setMaxAreaLabel(double area)
{
    ui->labelMaxArea->setText(formatArea(area));
    fitCaptions(ui->labelMaxArea);
}

void CleanMeshWidget::onMinValueChanged(int val)
{
    // The minimum never passes the maximum. The clamp is silent so that one move reports once.
    if (val > ui->sliderMax->value()) {
        const QSignalBlocker blocker(ui->sliderMin);
        ui->sliderMin->setValue(ui->sliderMax->value());
    }
    // Reads the slider instead of val, which may have been clamped: with the maximum at 5, a move
    // to 8 reports 5.
    emit minChanged(ui->sliderMin->value());
}

void CleanMeshWidget::onMaxValueChanged(int val)
{
    if (val < ui->sliderMin->value()) {
        const QSignalBlocker blocker(ui->sliderMax);
        ui->sliderMax->setValue(ui->sliderMin->value());
    }
    emit maxChanged(ui->sliderMax->value());
}

void CleanMeshWidget::onSelectLargestComponent()
{
    // Maximum first: the minimum would otherwise be clamped by the old maximum.
    ui->sliderMax->setValue(ui->sliderMax->maximum());
    // Signals are not blocked here, so a slider whose value changes reports through its handler as
    // if moved by hand.
    ui->sliderMin->setValue(ui->sliderMin->maximum() - 1);
}

void CleanMeshWidget::retranslate()
{
    // Both texts must be read before the base call, which replaces them.
    const QString minArea = ui->labelMinArea->text();
    const QString maxArea = ui->labelMaxArea->text();
    MeshToolWidget::retranslate();
    ui->labelMinArea->setText(minArea);
    ui->labelMaxArea->setText(maxArea);
}

} // namespace Quendrix
