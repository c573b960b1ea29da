#pragma once
// Parameters of the decimation tool: the longest edge to aim for, whether colours limit it, and "Decimate".

#include "postprocessing/meshtoolwidget.h"

#include <memory>

namespace Ui {
class DecimateMeshWidget;
}

namespace Quendrix {

class DecimateMeshWidget : public MeshToolWidget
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
};

} // namespace Quendrix
