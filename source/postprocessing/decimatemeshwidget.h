#pragma once
// Parameters of the decimation tool: the longest edge to aim for, whether colours limit it, and "Decimate".

#include <QWidget>

#include <memory>

class QEvent;

namespace Ui {
class DecimateMeshWidget;
}

namespace Quendrix {

class DecimateMeshWidget : public QWidget
{
    Q_OBJECT

  public:
    explicit DecimateMeshWidget(QWidget* parent = nullptr);
    ~DecimateMeshWidget() override;

    /// The form; the panel reads the edge length and the colour flag.
    std::unique_ptr<Ui::DecimateMeshWidget> ui;

  signals:
    void apply();
    void cancel();

  protected:
    void changeEvent(QEvent* event) override;
};

}  // namespace Quendrix
