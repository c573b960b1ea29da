#pragma once
// Parameters of the colour tool: brightness, contrast and gamma sliders (value / 100) and "Apply".

#include "postprocessing/meshtoolwidget.h"

#include <memory>

namespace Ui {
class ColorMeshWidget;
}

namespace Quendrix {

class ColorMeshWidget : public MeshToolWidget
{
    Q_OBJECT

  public:
    explicit ColorMeshWidget(QWidget* parent = nullptr);
    ~ColorMeshWidget() override;

    /// The form; the panel reads and resets the three sliders.
    std::unique_ptr<Ui::ColorMeshWidget> ui;

  signals:
    void colorSettingsChanged();
    void applySettings();
};

} // namespace Quendrix
