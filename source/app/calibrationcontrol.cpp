/*
 * Works out how the sensors stand relative to the first one and stores a 4x4 transformation for
 * each in the shared parameters. Both calibration flows settle the target, gather fresh frames,
 * solve on one capture per sensor and write their results only at the end; the refinement tracks
 * the captures against a model in the reconstruction engine and writes sensor by sensor. The waits
 * run the event loop, so clicks can arrive in the middle of a flow. The busy flag turns a second
 * flow away, and panel state has to be read again after a wait.
 */
#include "app/calibrationcontrol.h"

#include "core/filedialog.h"
#include "core/logging.h"
#include "core/messagebox.h"
#include "core/platform.h"
#include "core/reconstructionparameters.h"
#include "core/timer.h"
#include "reconstruction/framehandover.h"
#include "reconstruction/surfacereconstruction.h"
#include "sensors/calibration.h"
#include "sensors/calibrationfile.h"
#include "sensors/markerconfiguration.h"

#include <Eigen/LU>

#include <QCoreApplication>

#include <locale>
#include <sstream>

namespace Quendrix {

namespace {

// The panel belongs to the main window; its texts are translated with the window's.
QString calibrationTitle()
{
    return QCoreApplication::translate("MainWindow", "Calibration");
}

QString sequentialTitle()
{
    return QCoreApplication::translate("MainWindow", "Sequential Calibration");
}

QString noFramesText()
{
    return QCoreApplication::translate("MainWindow",
                                       "Did not receive data from sensor. Aborting calibration.");
}

QString closingText(bool aborted, bool small)
{
    // The abort is tested first because the sequential flow can be aborted after an earlier pair
    // has already set small.
    if (aborted)
        return QCoreApplication::translate("MainWindow", "Calibration was aborted.");
    if (small)
        return QCoreApplication::translate("MainWindow",
                                           "Marker was very small in image. Calibration succeeded "
                                           "but may be inaccurate. Try to move closer to sensor or "
                                           "print bigger marker.");
    return QCoreApplication::translate("MainWindow", "Calibration succeeded.");
}

/// A matrix in Eigen's default text form, as the log shows it.
std::string matrixText(const Eigen::Matrix4d& m)
{
    std::ostringstream out;
    // The classic locale keeps a point as the decimal sign and leaves out digit grouping, whatever
    // the global locale is.
    out.imbue(std::locale::classic());
    out << m;
    return out.str();
}

/// The relative transform found from sensor `number` to sensor `reference` (both 1-based), and the
/// transformation it gave sensor `number`.
void logResult(int number, int reference, const Eigen::Matrix4d& relative,
               const Eigen::Matrix4d& transformation)
{
    LOG4CXX_INFO(getLogger(), "Relative transform from sensor " << number << " to sensor " << reference);
    LOG4CXX_INFO(getLogger(), matrixText(relative));
    LOG4CXX_INFO(getLogger(), "Set sensor " << number << " transform to");
    LOG4CXX_INFO(getLogger(), matrixText(transformation));
}

/// Marks the controller busy for one flow.
class BusyScope
{
  public:
    // The flag is set without a test and cleared on every way out of the flow. A flow must
    // therefore check m_busy before it makes a scope, or the inner scope would clear the flag
    // while the outer flow still runs.
    explicit BusyScope(bool& busy) : m_busy(busy) { m_busy = true; }
    ~BusyScope() { m_busy = false; }

  private:
    bool& m_busy;
};

} // namespace

CalibrationController::CalibrationController(CalibrationPanel& panel, FrameHandover& frames,
                                             ReconstructionParameters& parameters,
                                             MarkerConfiguration& markers)
    : m_panel(panel), m_frames(frames), m_parameters(parameters), m_markers(markers)
{
}

bool CalibrationController::isTargetSmall(double area, int colorWidth, int colorHeight)
{
    // The product is formed in 64 bits before the integer division. For 1920 x 1080 it is 2073600,
    // which gives a bound of 82944: an area of 82943.5 is small, one of exactly 82944 is not.
    const long long bound = static_cast<long long>(colorWidth) * colorHeight / 25;
    return area < static_cast<double>(bound);
}

void CalibrationController::information(const QString& title, const QString& text) const
{
    showInformationMessage(m_panel.dialogParent(), title, text);
}

void CalibrationController::setDefaultMarker()
{
    const CalibrationTargetSettings settings = m_panel.targetSettings();
    // A custom configuration is left as it is even when it is empty; targetReady then finds no
    // marker and stops the flow.
    if (settings.customMarkerConfiguration)
        return;
    bool isNumber = false;
    // Surrounding blanks are allowed: " 12 " gives 12, while "abc" or an empty text falls back to
    // 0.
    int id = settings.markerId.trimmed().toInt(&isNumber, 10);
    if (!isNumber)
        id = 0;
    m_markers.clear();
    m_markers.setMarker(id, settings.markerSideLength, Eigen::Matrix4d::Identity());
}

bool CalibrationController::intrinsics(int sensor, Eigen::Matrix3d& color, Eigen::Matrix3d& depth) const
{
    // When the colour intrinsics are missing, the depth matrix is not touched. A caller that
    // ignores the result must fill both matrices beforehand, as solver does with zeros.
    return m_parameters.colorIntrinsics(sensor, color) && m_parameters.depthIntrinsics(sensor, depth);
}

bool CalibrationController::solve(const Captures& frames, const std::vector<int>& sensors,
                                  std::vector<Eigen::Matrix4d>& relative, std::vector<double>& areas) const
{
    // The image lists follow the order of sensors, so results are indexed by position and not by
    // sensor: for the list {2, 3}, areas[1] belongs to sensor 3. The pointers are borrowed from
    // frames, which must stay alive during the call. Taking front() needs at least one capture for
    // each listed sensor, which waitForFrames ensures when it returns Complete.
    SensorCalibration::ColorImages color;
    SensorCalibration::DepthImages depth;
    for (int s : sensors) {
        const CalibrationCapture& capture = frames[static_cast<size_t>(s)].front();
        color.push_back(capture.color.get());
        depth.push_back(capture.depth.get());
    }
    return solver(sensors).calibrate(color, depth, relative, areas);
}

SensorCalibration CalibrationController::solver(const std::vector<int>& sensors) const
{
    const CalibrationTargetSettings settings = m_panel.targetSettings();
    SensorCalibration solver;
    solver.numberOfSensors = static_cast<int>(sensors.size());
    for (int s : sensors) {
        Eigen::Matrix3d color = Eigen::Matrix3d::Zero(), depth = Eigen::Matrix3d::Zero();
        intrinsics(s, color, depth);
        solver.colorIntrinsics.push_back(color);
        solver.depthIntrinsics.push_back(depth);
    }
    // The solver points at the shared configuration instead of copying it, so the configuration
    // must outlive the solver and not change while it works.
    solver.markerConfiguration = &m_markers;
    solver.useChessboard = !settings.useMarkers;
    if (solver.useChessboard) {
        solver.horizontalCells = settings.horizontalCells;
        solver.verticalCells = settings.verticalCells;
        solver.cellWidth = solver.cellHeight = settings.cellSize;
    }
    return solver;
}

bool CalibrationController::checkTargetSize(int number, double area) const
{
    LOG4CXX_INFO(getLogger(), "Marker area in sensor " << number << ": " << area);
    // Numbers count from 1 for the log and the user, while the parameters are indexed from 0.
    const int sensor = number - 1;
    if (!isTargetSmall(area, m_parameters.colorWidth(sensor), m_parameters.colorHeight(sensor)))
        return false;
    LOG4CXX_WARN(getLogger(),
                 "Marker is very small in image. Calibration may be inaccurate. Try to move closer to "
                 "sensor or print bigger marker.");
    return true;
}

bool CalibrationController::targetReady(const std::function<void()>& uncheck)
{
    // The panel's marker is written again at the start of each flow, so changes made in the boxes
    // since the last run take effect.
    setDefaultMarker();
    if (m_markers.size() > 0)
        return true;
    // The callback releases the button of whichever flow called, which lets both flows share this
    // check.
    uncheck();
    information(calibrationTitle(),
                QCoreApplication::translate("MainWindow", "No marker configuration loaded"));
    return false;
}

CalibrationController::Wait CalibrationController::waitForFrames(Captures& frames,
                                                                 const std::function<bool()>& aborted)
{
    // A negative count is treated as zero. With no sensors the loop below ends on its first pass,
    // as zero delivered equals zero expected.
    const size_t sensors = static_cast<size_t>(std::max(0, m_parameters.numberOfSensors()));
    frames.clear();
    frames.resize(sensors);
    // Each attempt uses frames that arrive after it began.
    m_frames.takeCalibrationCaptures();
    m_frames.setCalibrationCaptureActive(true);

    // New captures go to the end of each list, so front() stays the earliest capture of this
    // attempt however long the other sensors take. Lists beyond the expected number of sensors are
    // dropped.
    auto collect = [&] {
        Captures taken = m_frames.takeCalibrationCaptures();
        for (size_t s = 0; s < taken.size() && s < frames.size(); ++s)
            for (CalibrationCapture& capture : taken[s])
                frames[s].push_back(std::move(capture));
    };
    auto count = [&] {
        size_t with = 0;
        for (const auto& list : frames)
            with += list.empty() ? 0 : 1;
        return with;
    };

    Timer timer;
    bool anyArrived = false;
    Wait result = Wait::Complete;
    for (;;) {
        collect();
        const size_t delivered = count();
        // Completeness is tested before the abort and the time limit, so a set that is completed
        // on this pass still counts.
        if (delivered == sensors)
            break;
        if (!anyArrived && delivered > 0) {
            // Frames come: the missing sensors get their own time.
            anyArrived = true;
            // This restart happens once per wait. With a limit of 5000 ms and a first frame after
            // 4000 ms, the remaining sensors have until about 9000 ms; further arrivals do not
            // extend that.
            timer.elapsed(true);
        }
        // The function may be empty: the sequential flow and the refinement pass nullptr and
        // cannot be aborted inside the wait.
        if (aborted && aborted()) {
            result = Wait::Aborted;
            break;
        }
        if (timer.elapsed() > m_frameWaitLimitMs) {
            result = Wait::TimedOut;
            break;
        }
        // Handling events here is what lets a click change the button state that aborted() reads.
        // It also means that any slot of the window may run before this call returns. The short
        // sleep keeps the loop from using a whole core.
        QCoreApplication::processEvents();
        sleepMs(2);
    }
    m_frames.setCalibrationCaptureActive(false);
    // Leftovers are dropped after capture is switched off; emptying first would let captures that
    // arrive in between stay behind.
    m_frames.takeCalibrationCaptures();
    // Callers get either at least one capture for every sensor or an empty list, never a partial
    // set.
    if (result != Wait::Complete)
        frames.clear();
    return result;
}

void CalibrationController::calibrate()
{
    // An unchecked button starts nothing, so a click that releases it does not begin a new run.
    if (m_busy || !m_panel.sensorsRunning() || !m_panel.isCalibrateChecked())
        return;
    BusyScope busy(m_busy);
    if (!targetReady([this] { m_panel.setCalibrateChecked(false); }))
        return;
    const int n = m_parameters.numberOfSensors();
    if (n < 1)
        return;
    std::vector<int> sensors;
    // The intrinsics of all sensors are checked before the first wait, so a missing set is
    // reported at once and the stored transformations stay as they were.
    for (int s = 0; s < n; ++s) {
        Eigen::Matrix3d color, depth;
        if (!intrinsics(s, color, depth)) {
            information(calibrationTitle(),
                        QCoreApplication::translate("MainWindow", "No sensor calibration"));
            return;
        }
        sensors.push_back(s);
    }

    std::vector<Eigen::Matrix4d> transformations(static_cast<size_t>(n), Eigen::Matrix4d::Identity());
    bool aborted = false;
    bool small = false;
    // Each pass works on newly captured frames. A failed solve has no limit on attempts: the loop
    // ends on success, when the button is released, or when frames stop coming.
    for (;;) {
        if (!m_panel.isCalibrateChecked()) {
            aborted = true;
            break;
        }
        Captures frames;
        const Wait wait = waitForFrames(frames, [this] { return !m_panel.isCalibrateChecked(); });
        if (wait == Wait::Aborted) {
            aborted = true;
            break;
        }
        // A timeout returns before anything is stored, so the earlier calibration survives. An
        // abort leaves the loop instead and goes on to the writing step below.
        if (wait == Wait::TimedOut) {
            m_panel.setCalibrateChecked(false);
            information(calibrationTitle(), noFramesText());
            return;
        }
        std::vector<Eigen::Matrix4d> relative;
        std::vector<double> areas;
        if (!solve(frames, sensors, relative, areas))
            continue;

        // The check stands to the left of the || so that it runs, and logs its area, for each
        // sensor even after small has become true.
        for (int s = 0; s < n; ++s)
            small = checkTargetSize(s + 1, areas[static_cast<size_t>(s)]) || small;
        transformations[0] = Eigen::Matrix4d::Identity();
        for (int j = 1; j < n; ++j) {
            // There is one relative transform fewer than there are sensors, because the first is
            // the reference: sensor index 1 uses relative[0], index 2 uses relative[1]. The
            // inverse is what gets stored.
            const Eigen::Matrix4d& r = relative[static_cast<size_t>(j - 1)];
            transformations[static_cast<size_t>(j)] = r.inverse();
            logResult(j + 1, 1, r, transformations[static_cast<size_t>(j)]);
        }
        break;
    }

    // Also after an abort: every sensor then goes back to the identity.
    for (int s = 0; s < n; ++s)
        m_parameters.setSensorTransformation(s, transformations[static_cast<size_t>(s)]);
    m_panel.setCalibrateChecked(false);
    information(calibrationTitle(), closingText(aborted, small));
}

void CalibrationController::calibrateSequential()
{
    if (m_busy || !m_panel.sensorsRunning() || !m_panel.isCalibrateSequentialChecked())
        return;
    BusyScope busy(m_busy);
    if (!targetReady([this] { m_panel.setCalibrateSequentialChecked(false); }))
        return;
    const int n = m_parameters.numberOfSensors();
    std::vector<Eigen::Matrix4d> transformations(static_cast<size_t>(std::max(0, n)),
                                                 Eigen::Matrix4d::Identity());
    bool aborted = false;
    bool small = false;

    // Three sensors give two passes, shown to the user as pairs 1 and 2, then 2 and 3. With fewer
    // than two sensors no pair is asked for.
    for (int k = 0; k + 1 < n && !aborted; ++k) {
        information(sequentialTitle(), QCoreApplication::translate(
                                           "MainWindow", "Show the calibration marker to sensors %1 and %2, "
                                                         "then press OK")
                                           .arg(k + 1)
                                           .arg(k + 2));
        Eigen::Matrix3d color, depth;
        // Both calls write into the same two matrices because only their success matters here;
        // solver reads the values again.
        if (!intrinsics(k, color, depth) || !intrinsics(k + 1, color, depth)) {
            information(calibrationTitle(),
                        QCoreApplication::translate("MainWindow", "No sensor calibration"));
            return;
        }
        const std::vector<int> pair = {k, k + 1};
        for (;;) {
            if (!m_panel.isCalibrateSequentialChecked()) {
                aborted = true;
                break;
            }
            Captures frames;
            // The wait asks for a frame from every sensor, not just from the pair. Since it gets
            // no abort function, a button released during the wait is noticed only when the loop
            // next tests it.
            if (waitForFrames(frames, nullptr) != Wait::Complete) {
                m_panel.setCalibrateSequentialChecked(false);
                information(sequentialTitle(), noFramesText());
                return;
            }
            std::vector<Eigen::Matrix4d> relative;
            std::vector<double> areas;
            if (!solve(frames, pair, relative, areas))
                continue;

            small = checkTargetSize(k + 1, areas[0]) || small;
            small = checkTargetSize(k + 2, areas[1]) || small;
            const Eigen::Matrix4d& r = relative[0];
            // Each solve knows only its own pair, so the result is chained onto the transformation
            // of the pair's first sensor. Without rotation, if the first r shifts x by -500 and
            // the second by -300, sensor 2 gets +500 and sensor 3 gets 500 + 300 = +800. An error
            // in one pair therefore carries into all later sensors.
            transformations[static_cast<size_t>(k + 1)] =
                transformations[static_cast<size_t>(k)] * r.inverse();
            logResult(k + 2, k + 1, r, transformations[static_cast<size_t>(k + 1)]);
            break;
        }
    }

    m_panel.setCalibrateSequentialChecked(false);
    // After an abort the finished pairs keep their new values and the rest become the identity.
    // With three sensors and a stop during the second pair, sensor 2 is calibrated and sensor 3 is
    // reset.
    for (int s = 0; s < n; ++s)
        m_parameters.setSensorTransformation(s, transformations[static_cast<size_t>(s)]);
    information(sequentialTitle(), closingText(aborted, small));
}

void CalibrationController::refineCalibration()
{
    const int n = m_parameters.numberOfSensors();
    if (n < 2 || m_busy)
        return;
    // The engine belongs to a running reconstruction.
    if (m_panel.isReconstructing()) {
        LOG4CXX_INFO(getLogger(), "Calibration refinement is not available while reconstructing");
        return;
    }
    BusyScope busy(m_busy);
    SurfaceReconstruction* engine = m_panel.engine(true);
    if (!engine || !engine->init(&m_parameters)) {
        LOG4CXX_ERROR(getLogger(), "Couldn't create SurfaceReconstruction object. Check log for details.");
        showCriticalMessage(m_panel.dialogParent(), QCoreApplication::translate("MainWindow", "Error"),
                            QCoreApplication::translate(
                                "MainWindow", "Could not start reconstruction. Please ensure that your GPU "
                                              "meets the minimum requirements and has enough memory "
                                              "available for the selected volume resolution."));
        return;
    }
    // The model is emptied before the wait, so that it later holds nothing but what the steps
    // below put in.
    engine->resetVolume();

    Captures frames;
    const Wait wait = waitForFrames(frames, nullptr);
    // While waiting, a reconstruction may have taken the engine over, or the engine was replaced.
    if (m_panel.isReconstructing() || m_panel.engine(false) != engine) {
        // There is no release here because the engine now serves someone else. If it was replaced,
        // the old pointer may be dangling, which is why it is only compared and not used.
        LOG4CXX_INFO(getLogger(), "Calibration refinement abandoned: the engine is in use");
        return;
    }
    if (wait != Wait::Complete) {
        engine->release();
        information(calibrationTitle(), noFramesText());
        return;
    }

    // Each call takes front() again, so repeated steps for a sensor feed the same captured frame.
    // The pointers handed over refer to local matrices and captures that live through the call,
    // and a negative result counts as failure.
    auto step = [&](int sensor, const Eigen::Matrix3d* depthK, const Eigen::Matrix4d* sensorT, bool force) {
        const CalibrationCapture& capture = frames[static_cast<size_t>(sensor)].front();
        return engine->processFrame(capture.depth.get(), capture.color.get(), depthK, nullptr, nullptr, true,
                                    nullptr, true, sensorT, force);
    };

    // The model starts as the first sensor's view: its first frame after the reset is fused
    // without tracking, the second one by force.
    Eigen::Matrix3d k0;
    const bool haveK0 = m_parameters.depthIntrinsics(0, k0);
    Eigen::Matrix4d t0;
    const bool haveT0 = m_parameters.sensorTransformation(0, t0);
    // If the first step fails, the || skips the second one and the loop below does not run.
    bool failed = step(0, haveK0 ? &k0 : nullptr, haveT0 ? &t0 : nullptr, false) < 0 ||
                  step(0, haveK0 ? &k0 : nullptr, haveT0 ? &t0 : nullptr, true) < 0;

    for (int i = 1; i < n && !failed; ++i) {
        Eigen::Matrix3d ki;
        const bool haveKi = m_parameters.depthIntrinsics(i, ki);
        // The identity is the starting value for the correction when the sensor has no stored
        // transformation; the engine is then given null instead.
        Eigen::Matrix4d ti = Eigen::Matrix4d::Identity();
        const bool haveTi = m_parameters.sensorTransformation(i, ti);
        // The pose carries on from sensor to sensor, so it is read afresh before each one. It is
        // compared only after both repeats, and dT thus covers the movement of the two together.
        const Eigen::Matrix4d p0 = engine->getPose().cast<double>();
        for (int repeat = 0; repeat < 2 && !failed; ++repeat)
            failed = step(i, haveKi ? &ki : nullptr, haveTi ? &ti : nullptr, false) < 0;
        if (failed)
            break;
        const Eigen::Matrix4d p1 = engine->getPose().cast<double>();
        // dT is the movement that leads from p0 to p1, as p1 = dT * p0. With pure shifts, p0 at x
        // = 10 and p1 at x = 14 give +4, and a stored x of 500 is corrected to 496. The order of
        // the factors matters as soon as rotations are involved.
        const Eigen::Matrix4d dT = p1 * p0.inverse();
        LOG4CXX_INFO(getLogger(), "dT: " << matrixText(dT));
        ti = dT.inverse() * ti;
        // The correction is stored at once, so a failure at a later sensor keeps the ones already
        // made. The first sensor is the reference and is not changed.
        m_parameters.setSensorTransformation(i, ti);
    }
    // Success and a failed step both end here, so the engine is released either way.
    engine->release();
}

// The loaded markers last only while the panel's custom configuration box is checked; otherwise
// the next calibration replaces them with the single panel marker through setDefaultMarker.
void CalibrationController::loadMarkerConfiguration()
{
    const QString title = QCoreApplication::translate("MainWindow", "Load marker configuration");
    const QString path =
        openFileDialog(m_panel.dialogParent(), QStringLiteral("loadMarkerConfig"), title,
                       QCoreApplication::translate("MainWindow", "Marker configuration file (*.xml)"),
                       nullptr, documentsFolder());
    // An empty path means that the dialog was cancelled, which changes nothing and shows no
    // message.
    if (path.isEmpty())
        return;
    if (!loadMarkerConfigurationFile(path.toStdString(), m_markers))
        information(title,
                    QCoreApplication::translate("MainWindow", "Not a valid marker configuration file"));
}

void CalibrationController::loadCalibration()
{
    const QString path =
        openFileDialog(m_panel.dialogParent(), QStringLiteral("loadMarkerConfig"),
                       QCoreApplication::translate("MainWindow", "Load calibration"),
                       QCoreApplication::translate("MainWindow", "Trellovan calibration file (*.tcf)"),
                       nullptr, documentsFolder());
    // The path is passed on as UTF-8, the encoding that toStdString gives on every platform.
    if (!path.isEmpty())
        loadSensorCalibration(path.toStdString(), m_parameters);
}

void CalibrationController::saveCalibration()
{
    const QString path =
        saveFileDialog(m_panel.dialogParent(), QStringLiteral("loadMarkerConfig"),
                       QCoreApplication::translate("MainWindow", "Save calibration"),
                       QCoreApplication::translate("MainWindow", "Trellovan calibration file (*.tcf)"),
                       nullptr, documentsFolder());
    // What is written is the current content of the parameters, including corrections from a
    // refinement.
    if (!path.isEmpty())
        saveSensorCalibration(path.toStdString(), m_parameters);
}

} // namespace Quendrix
