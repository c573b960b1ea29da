/*
 * Renders the analytic desk scene from an orbiting camera and stores the frames either as an image
 * folder with poses or as one recorded sequence file. Both writers take their scene and orbit from
 * the same helpers and differ in camera distance and in what they store. Each frame is rendered
 * into a depth and a colour image that are reused for the next one, so a frame must be stored or
 * queued before the following render. Both give up at the first failure with a message in error
 * and leave behind what was already written.
 */
#include "synthetic.h"

#include "core/imagefiles.h"
#include "core/timer.h"
#include "core/typedimage.h"
#include "sensors/imagerecorder.h"
#include "sensors/syntheticscene.h"

#include <QDir>
#include <QFileInfo>

#include <cstdio>
#include <fstream>
#include <iomanip>
#include <locale>

namespace ScanBench {

namespace {

// The kind names both the subfolder and the file prefix: folder "desk", kind "depth" and k = 7
// give "desk/depth/depth_0007.png". Four digits are a minimum, so names stop sorting in frame
// order from frame 10000 on.
std::string numbered(const std::string& folder, const char* kind, int k, const char* extension)
{
    char name[64];
    std::snprintf(name, sizeof name, "/%s/%s_%04d.%s", kind, kind, k, extension);
    return folder + name;
}

// Frame f of an orbit around the scene centre that starts with the identity rotation.
Eigen::Matrix4d orbitPose(int f, double distance)
{
    // Frame 0 puts the eye at distance on the negative z axis. At distance 900, frame 100 has
    // turned 30 degrees and the eye is at about (450, -150, -779).
    const double angle = 0.3 * f * 3.14159265358979323846 / 180.0;
    const Eigen::Vector3d eye(distance * std::sin(angle), -1.5 * f, -distance * std::cos(angle));
    return Quendrix::Synthetic::lookAt(eye, Eigen::Vector3d::Zero());
}

Quendrix::Synthetic::Scene syntheticDesk()
{
    Quendrix::Synthetic::Scene scene = Quendrix::Synthetic::deskScene(1000.0);
    scene.maxDepth = 4000.0;
    scene.depthNoise = 0.5;
    return scene;
}

// Writes one matrix row per text line, with its values separated by spaces. The pointer must give
// rows * columns values in row order.
bool writeMatrix(const std::string& path, const double* rowMajor, int rows, int columns)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    // The classic locale keeps the decimal point a "." even when the program's global locale uses
    // a comma.
    out.imbue(std::locale::classic());
    // 17 significant digits are enough for a double to read back unchanged.
    out << std::setprecision(17);
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < columns; ++c)
            out << rowMajor[r * columns + c] << (c + 1 < columns ? " " : "\n");
    // Closing flushes the buffer, so the test below also catches a write that fails only then,
    // such as on a full disk. A failed open ends up there too.
    out.close();
    return !out.fail();
}

} // namespace

bool writeSyntheticSequence(const std::string& folder, int frames, std::string& error)
{
    QDir dir;
    for (const char* sub : {"color", "depth", "pose"}) {
        // mkpath also makes missing parents and accepts a folder that already exists. A second run
        // therefore overwrites frames of the same number, while higher-numbered ones of a longer
        // run stay.
        if (!dir.mkpath(QString::fromStdString(folder + "/" + sub))) {
            error = "cannot create " + folder + "/" + sub;
            return false;
        }
    }
    Quendrix::Synthetic::Camera camera; // 640 x 480, f = 525
    const Quendrix::Synthetic::Scene scene = syntheticDesk();

    const Eigen::Matrix3d k = camera.K();
    // Eigen stores matrices by column unless told otherwise. Without this row-major copy the file
    // would hold the transpose, with the principal point in the last row.
    const Eigen::Matrix<double, 3, 3, Eigen::RowMajor> kRows = k;
    if (!writeMatrix(folder + "/intrinsics.K.txt", kRows.data(), 3, 3)) {
        error = "cannot write " + folder + "/intrinsics.K.txt";
        return false;
    }
    Quendrix::TypedImage<unsigned short> depth(Quendrix::TypeCode::UnsignedShort, camera.width, camera.height,
                                               1, 1);
    Quendrix::TypedImage<unsigned char> color(Quendrix::TypeCode::UnsignedByte, camera.width, camera.height,
                                              1, 3);
    for (int f = 0; f < frames; ++f) {
        const Eigen::Matrix4d worldToCamera = orbitPose(f, kSyntheticDistance);
        scene.render(camera, worldToCamera, &depth, &color, static_cast<std::uint32_t>(f + 1));
        // The renderer takes world-to-camera while the pose files hold the opposite direction,
        // hence the inverse, again stored by row for writeMatrix.
        const Eigen::Matrix<double, 4, 4, Eigen::RowMajor> cameraToWorld = worldToCamera.inverse();
        if (!Quendrix::savePNG(numbered(folder, "depth", f, "png"), &depth, 1) ||
            !Quendrix::savePNG(numbered(folder, "color", f, "png"), &color, 1) ||
            !writeMatrix(numbered(folder, "pose", f, "txt"), cameraToWorld.data(), 4, 4)) {
            error = "cannot write frame " + std::to_string(f) + " into " + folder;
            return false;
        }
    }
    return true;
}

bool writeSyntheticRecording(const std::string& path, int frames, std::string& error)
{
    // The absolute path gives a folder to create even for a bare file name, which then lies in the
    // current directory.
    const QFileInfo file(QString::fromStdString(path));
    if (!QDir().mkpath(file.absolutePath())) {
        error = "cannot create " + file.absolutePath().toStdString();
        return false;
    }
    Quendrix::Synthetic::Camera camera; // 640 x 480, f = 525
    const Quendrix::Synthetic::Scene scene = syntheticDesk();
    const Eigen::Matrix3d k = camera.K();
    Quendrix::ImageRecorder recorder(path);
    // Depth and colour come from one rendered camera, so both get the same size and intrinsics.
    if (!recorder.open(camera.width, camera.height, camera.width, camera.height, &k, &k, nullptr)) {
        error = "cannot write " + path;
        return false;
    }
    recorder.startWriter();
    Quendrix::TypedImage<unsigned short> depth(Quendrix::TypeCode::UnsignedShort, camera.width, camera.height,
                                               1, 1);
    Quendrix::TypedImage<unsigned char> color(Quendrix::TypeCode::UnsignedByte, camera.width, camera.height,
                                              1, 3);
    // A failed recorder ends this loop as well as the waiting one inside it, which otherwise might
    // never see space in the queue. The error itself is reported after the loop.
    for (int f = 0; f < frames && !recorder.hasFailed(); ++f) {
        scene.render(camera, orbitPose(f, kRecordingDistance), &depth, &color,
                     static_cast<std::uint32_t>(f + 1));
        // A full queue waits for the writer.
        while (recorder.addFrame(&depth, &color, 0, 0) < 0 && !recorder.hasFailed())
            Quendrix::sleepMs(2);
    }
    recorder.stop();
    // The number written is compared with the number asked for, so a recording that lacks frames
    // counts as a failure.
    if (!recorder.finish() || recorder.hasFailed() || recorder.framesWritten() != frames) {
        error = "cannot write the frames into " + path;
        return false;
    }
    return true;
}

} // namespace ScanBench
