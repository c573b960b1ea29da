/*
 * Keeps the stand's colour and forwards what the user does in the form as signals, without
 * touching the model. A change of either spin box and a newly chosen colour end in the same
 * parametersChanged signal, so a listener needs one handler for both. The swatch is repainted
 * wherever this code sets the colour.
 */
#include "postprocessing/socketwidget.h"

#include "ui_socketwidget.h"

#include <QColor>
#include <QColorDialog>

namespace Quendrix {

namespace {

// 0..1 to 0..255, truncated: the grey 0.8 shows as 204.
QColor toQColor(const Eigen::Vector3d& color)
{
    return QColor(int(color.x() * 255), int(color.y() * 255), int(color.z() * 255), 255);
}

} // namespace

SocketWidget::SocketWidget(QWidget* parent) : MeshToolWidget(parent), ui(std::make_unique<Ui::SocketWidget>())
{
    setUpForm(*ui);
    connect(ui->pushButtonAdd, &QPushButton::clicked, this, &SocketWidget::addSocket);
    connect(ui->pushButtonRemove, &QPushButton::clicked, this, &SocketWidget::removeSocket);
    for (QDoubleSpinBox* box : {ui->doubleSpinBoxDiameter, ui->doubleSpinBoxHeight})
        connect(box, qOverload<double>(&QDoubleSpinBox::valueChanged), this,
                &SocketWidget::parametersChanged);
    connect(ui->pushButtonChooseColor, &QPushButton::clicked, this, &SocketWidget::chooseColor);
    showSwatch(toQColor(color));
}

SocketWidget::~SocketWidget() = default;

void SocketWidget::resetParameters()
{
    parametersInitialized = false;
    color = Eigen::Vector3d(0.8, 0.8, 0.8);
    showSwatch(toQColor(color));
}

void SocketWidget::chooseColor()
{
    const QColor initial = toQColor(color);
    const QColor chosen = QColorDialog::getColor(initial, this, QString());
    // An invalid colour means the dialog was canceled. The comparison uses the 8-bit colours, so
    // confirming the shown 204 grey leaves the stored 0.8 exact and emits nothing.
    if (!chosen.isValid() || chosen.rgba() == initial.rgba())
        return;
    color = Eigen::Vector3d(chosen.redF(), chosen.greenF(), chosen.blueF());
    showSwatch(chosen);
    emit parametersChanged();
}

void SocketWidget::showSwatch(const QColor& swatch)
{
    ui->labelColor->setStyleSheet(
        QStringLiteral("background: rgb(%1,%2,%3)").arg(swatch.red()).arg(swatch.green()).arg(swatch.blue()));
}

} // namespace Quendrix
