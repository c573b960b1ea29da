#pragma once
// The flows behind the multi-sensor calibration panel: calibrating all sensors at once or pair
// by pair against a printed target, refining the result with the reconstruction engine, the
// marker configuration file and the calibration files (".tcf"). The main window owns one
// CalibrationController and forwards the panel's buttons to it; the controller reads the panel
// through CalibrationPanel, takes frames from the frame hand-over's calibration captures and
// writes the results into the sensor transformations of the reconstruction parameters.
//
// Threads: everything runs on the GUI thread. The waits for frames process events, so the panel
// stays usable: a click that unchecks the calibrate button ends a running calibration. Every wait
// ends after FrameWaitLimitMs without frames.

#include <QString>

#include <Eigen/Core>

#include <functional>
#include <vector>

class QWidget;

namespace Quendrix {

struct CalibrationCapture;
class FrameHandover;
class MarkerConfiguration;
class ReconstructionParameters;
class SensorCalibration;
class SurfaceReconstruction;

/// What the panel's boxes hold.
struct CalibrationTargetSettings
{
    /// checkBoxUseOldCalibration: the configured markers (true) or a chessboard.
    bool useMarkers = true;
    /// comboBoxMarkerId's current text.
    QString markerId;
    /// spinBoxMarkerSideLength, millimetres.
    int markerSideLength = 0;
    /// checkBoxCustomMarkerConfig: the marker configuration is used as it is.
    bool customMarkerConfiguration = false;
    /// spinBoxHorizontalCells, spinBoxVerticalCells: squares per row and per column.
    int horizontalCells = 0;
    int verticalCells = 0;
    /// spinBoxCheckerboardCellSize: side of one square, millimetres.
    int cellSize = 0;
};

/// What the calibration reads and changes on the main window (GUI thread).
class CalibrationPanel
{
  public:
    virtual ~CalibrationPanel() = default;

    /// Parent of the message boxes and file dialogs; may be null.
    virtual QWidget* dialogParent() const = 0;
    /// The window's frame sources were started (live sensors or a sequence).
    virtual bool sensorsRunning() const = 0;
    virtual CalibrationTargetSettings targetSettings() const = 0;
    /// pushButtonCalibrate and pushButtonCalibrateSequential (checkable).
    virtual bool isCalibrateChecked() const = 0;
    virtual void setCalibrateChecked(bool checked) = 0;
    virtual bool isCalibrateSequentialChecked() const = 0;
    virtual void setCalibrateSequentialChecked(bool checked) = 0;
    /// The application state is 2: the engine belongs to the reconstruction.
    virtual bool isReconstructing() const = 0;
    /// The window's engine; with createWhenMissing one is made through the window's factory when
    /// there is none. Null when there is none.
    virtual SurfaceReconstruction* engine(bool createWhenMissing) = 0;
};

class CalibrationController
{
  public:
    /// A wait for frames gives up after this long without frames.
    static constexpr int FrameWaitLimitMs = 5000;

    CalibrationController(CalibrationPanel& panel, FrameHandover& frames,
                          ReconstructionParameters& parameters, MarkerConfiguration& markers);

    /// Unless the panel asks for the custom configuration: the configuration becomes the single
    /// panel marker (id from the marker box, 0 when it is no number; side length; identity).
    void setDefaultMarker();

    /// pushButtonCalibrate: all sensors from one frame each, retried until it succeeds or the
    /// button is unchecked.
    void calibrate();
    /// pushButtonCalibrateSequential: neighbouring sensors pair by pair, chained.
    void calibrateSequential();
    /// Tracks each sensor's depth frame against a model of the first sensor's frame and corrects
    /// the stored transformations. Only outside a reconstruction, with two sensors or more.
    void refineCalibration();
    /// The marker configuration file (an XML property file).
    void loadMarkerConfiguration();
    /// The calibration files ".tcf".
    void loadCalibration();
    void saveCalibration();

    /// A calibration or refinement is running (a click on another one does nothing).
    bool isBusy() const { return m_busy; }

    /// Target size check: a target covering less than colour pixels ÷ 25 (integer division) of
    /// its colour image is small.
    static bool isTargetSmall(double area, int colorWidth, int colorHeight);

    /// Shorter waits for tests; the default is FrameWaitLimitMs.
    void setFrameWaitLimit(int milliseconds) { m_frameWaitLimitMs = milliseconds; }

  private:
    enum class Wait { Complete, TimedOut, Aborted };
    using Captures = std::vector<std::vector<CalibrationCapture>>;

    /// Collects frames from every sensor, processing events, until each sensor delivered one;
    /// gives up after the limit without frames (first without any, then without the missing
    /// ones) or when aborted() says so. The captures gathered are returned in frames.
    Wait waitForFrames(Captures& frames, const std::function<bool()>& aborted);
    /// Sets the panel marker (setDefaultMarker); without any marker to look for, unchecks the
    /// flow's button and shows the no-markers box: false.
    bool targetReady(const std::function<void()>& uncheck);
    /// The sensor's colour and depth intrinsics; false when either is missing.
    bool intrinsics(int sensor, Eigen::Matrix3d& color, Eigen::Matrix3d& depth) const;
    /// The solver for the given sensors with the panel's target settings.
    SensorCalibration solver(const std::vector<int>& sensors) const;
    /// The solver on the first captured frame of each of the sensors: their transforms relative
    /// to the first and the target's areas; false when the target was not found.
    bool solve(const Captures& frames, const std::vector<int>& sensors,
               std::vector<Eigen::Matrix4d>& relative, std::vector<double>& areas) const;
    /// Logs the target's area in sensor `number` (1-based index + 1); true when it was small.
    bool checkTargetSize(int number, double area) const;
    void information(const QString& title, const QString& text) const;

    CalibrationPanel& m_panel;
    FrameHandover& m_frames;
    ReconstructionParameters& m_parameters;
    MarkerConfiguration& m_markers;
    bool m_busy = false;
    int m_frameWaitLimitMs = FrameWaitLimitMs;
};

} // namespace Quendrix
