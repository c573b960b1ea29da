#pragma once
// Parameters of the smoothing tool: the number of iterations and "Smooth".

#include "postprocessing/meshtoolwidget.h"

#include <memory>

namespace Ui {
class SmoothMeshWidget;
}

namespace Quendrix {

class SmoothMeshWidget : public MeshToolWidget
{
    Q_OBJECT

  public:
    explicit SmoothMeshWidget(QWidget* parent = nullptr);
    ~SmoothMeshWidget() override;

    /// The form; the panel reads the iteration count.
    std::unique_ptr<Ui::SmoothMeshWidget> ui;

  signals:
    void apply();
    void cancel();
};

} // namespace Quendrix
