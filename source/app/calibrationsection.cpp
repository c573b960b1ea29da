/*
 * Reads and writes the calibration controls directly on the form and keeps no copy of their
 * values, so a getter reports what the widgets hold at that moment.
 */
#include "app/calibrationsection.h"

#include "ui_mainwindow.h"

namespace Quendrix {

CalibrationSection::CalibrationSection(Ui_MainWindow& ui) : m_ui(ui)
{
    // The button and the widget are set separately, so both lines are needed for the button to
    // agree with what is shown.
    m_ui.toolButtonMultiSensor->setChecked(false);
    m_ui.widgetMultiSensor->hide();
}

CalibrationTargetSettings CalibrationSection::targetSettings() const
{
    CalibrationTargetSettings settings;
    // Marker and chessboard values are both filled in whichever is ticked; this flag tells them
    // apart.
    settings.useMarkers = m_ui.checkBoxUseOldCalibration->isChecked();
    settings.markerId = m_ui.comboBoxMarkerId->currentText();
    settings.markerSideLength = m_ui.spinBoxMarkerSideLength->value();
    settings.customMarkerConfiguration = m_ui.checkBoxCustomMarkerConfig->isChecked();
    settings.horizontalCells = m_ui.spinBoxHorizontalCells->value();
    settings.verticalCells = m_ui.spinBoxVerticalCells->value();
    settings.cellSize = m_ui.spinBoxCheckerboardCellSize->value();
    return settings;
}

bool CalibrationSection::isCalibrateChecked() const
{
    return m_ui.pushButtonCalibrate->isChecked();
}

void CalibrationSection::setCalibrateChecked(bool checked)
{
    m_ui.pushButtonCalibrate->setChecked(checked);
}

bool CalibrationSection::isCalibrateSequentialChecked() const
{
    return m_ui.pushButtonCalibrateSequential->isChecked();
}

void CalibrationSection::setCalibrateSequentialChecked(bool checked)
{
    m_ui.pushButtonCalibrateSequential->setChecked(checked);
}

void CalibrationSection::showTargetPage()
{
    // The indices depend on the page order in the form: 0 is the marker page, 1 the chessboard.
    m_ui.stackedWidget_2->setCurrentIndex(m_ui.checkBoxUseOldCalibration->isChecked() ? 0 : 1);
}

void CalibrationSection::reset(int sensors)
{
    // Two sensors show the button; one or none hides it.
    m_ui.toolButtonMultiSensor->setVisible(sensors > 1);
    m_ui.toolButtonMultiSensor->setChecked(false);
    m_ui.widgetMultiSensor->hide();
}

} // namespace Quendrix
