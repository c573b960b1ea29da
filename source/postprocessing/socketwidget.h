#pragma once
// Parameters of the stand under the model: diameter and height (cm), its colour, "Add" and "Remove".

#include "postprocessing/meshtoolwidget.h"

#include <Eigen/Core>

#include <memory>

class QColor;

namespace Ui {
class SocketWidget;
}

namespace Quendrix {

class SocketWidget : public MeshToolWidget
{
    Q_OBJECT

  public:
    explicit SocketWidget(QWidget* parent = nullptr);
    ~SocketWidget() override;

    /// Forgets the panel's defaults and returns to the grey colour.
    void resetParameters();

    /// The form; the panel fills and reads the two spin boxes.
    std::unique_ptr<Ui::SocketWidget> ui;

    /// Colour of the socket (0..1) when the model has vertex colours.
    Eigen::Vector3d color{0.8, 0.8, 0.8};
    /// The panel has filled the spin boxes from the current model.
    bool parametersInitialized = false;

  signals:
    void addSocket();
    void removeSocket();
    void parametersChanged();

  public slots:
    /// Opens the colour dialog on the current colour; a new choice becomes `color`.
    void chooseColor();

  private:
    void showSwatch(const QColor& swatch);
};

} // namespace Quendrix
