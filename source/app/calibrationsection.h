#pragma once
// The multi-sensor calibration section of the main window's capture page, on the form's own
// widgets: the legacy-marker and chessboard pages, the target's boxes and the two checkable
// calibrate buttons. The window's side of CalibrationPanel reads and sets them here; the flows
// themselves are CalibrationController's. GUI thread.

#include "app/calibrationcontrol.h"

class Ui_MainWindow;

namespace Quendrix {

class CalibrationSection
{
  public:
    /// Collapses the section.
    explicit CalibrationSection(Ui_MainWindow& ui);
    CalibrationSection(const CalibrationSection&) = delete;
    CalibrationSection& operator=(const CalibrationSection&) = delete;

    CalibrationTargetSettings targetSettings() const;
    bool isCalibrateChecked() const;
    void setCalibrateChecked(bool checked);
    bool isCalibrateSequentialChecked() const;
    void setCalibrateSequentialChecked(bool checked);

    /// The marker page while "Use legacy calibration" is ticked, the chessboard page otherwise.
    void showTargetPage();
    /// The input page's look for `sensors` sensors: the header only with more than one, the
    /// section collapsed.
    void reset(int sensors);

  private:
    Ui_MainWindow& m_ui;
};

} // namespace Quendrix
