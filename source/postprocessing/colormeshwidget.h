#pragma once
// Parameters of the colour tool: brightness, contrast and gamma sliders (value / 100) and "Apply".

#include <QWidget>

#include <memory>

class QEvent;

namespace Ui {
class ColorMeshWidget;
}

namespace Quendrix {

class ColorMeshWidget : public QWidget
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

  protected:
    void changeEvent(QEvent* event) override;
};

}  // namespace Quendrix
