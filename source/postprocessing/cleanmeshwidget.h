#pragma once
// Parameters of the clean tool: two sliders that pick the smallest and the largest component
// area to keep, as indices into the panel's ascending list of component areas.

#include "postprocessing/meshtoolwidget.h"

#include <memory>

class QString;

namespace Ui {
class CleanMeshWidget;
}

namespace Quendrix {

class CleanMeshWidget : public MeshToolWidget
{
    Q_OBJECT

  public:
    explicit CleanMeshWidget(QWidget* parent = nullptr);
    ~CleanMeshWidget() override;

    /// Shows an area (mm²) beside the minimum or the maximum slider.
    void setMinAreaLabel(double area);
    void setMaxAreaLabel(double area);

    /// The area as the labels show it: "5.00 mm²", "1.50 cm²", "0.25 m²".
    static QString formatArea(double area);

    /// The form; the panel sets the slider ranges and reads the chosen indices.
    std::unique_ptr<Ui::CleanMeshWidget> ui;

  signals:
    void apply();
    void cancel();
    void minChanged(int min);
    void maxChanged(int max);

  public slots:
    void onMinValueChanged(int val);
    void onMaxValueChanged(int val);
    void onSelectLargestComponent();

  protected:
    /// The area labels show numbers the panel set: the form's placeholder must not replace them.
    void retranslate() override;
};

} // namespace Quendrix
