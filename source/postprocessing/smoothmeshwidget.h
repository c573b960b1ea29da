#pragma once
// Parameters of the smoothing tool: the number of iterations and "Smooth".

#include <QWidget>

#include <memory>

class QEvent;

namespace Ui {
class SmoothMeshWidget;
}

namespace Quendrix {

class SmoothMeshWidget : public QWidget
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

  protected:
    void changeEvent(QEvent* event) override;
};

}  // namespace Quendrix
