/*
 * Puts recorded sequences of three layouts behind one interface, so that a caller reads frames
 * without knowing where they come from. openFrameSource looks at the path, picks a wrapper class
 * and calls its open, which also fills the inherited m_truth when poses are found. A source is
 * handed out only after open has succeeded, so its other methods can rely on an opened sensor or
 * player. read takes the frame index on each call and does not depend on an earlier one.
 */
#include "framesources.h"

#include "core/typedimage.h"
#include "sensors/imagefoldersensor.h"
#include "sensors/sequenceplayer.h"
#include "sensors/tumfolder.h"

#include <QDir>
#include <QFileInfo>

#include <cmath>
#include <fstream>
#include <locale>

namespace ScanBench {

namespace {

using Quendrix::TypedImage;

bool isFile(const std::string& path)
{
    return QFileInfo(QString::fromStdString(path)).isFile();
}

bool isDir(const std::string& path)
{
    return QFileInfo(QString::fromStdString(path)).isDir();
}

class ImageFolderSource : public FrameSource
{
  public:
    // The zero matrices stand for calibration that is not known here; intrinsics() accordingly
    // answers false, and the caller has to get a camera matrix elsewhere.
    explicit ImageFolderSource(const std::string& folder)
        : m_sensor(folder, Eigen::Matrix3d::Zero(), Eigen::Matrix3d::Zero(), Eigen::Matrix4d::Zero(), 100)
    {
    }
    bool open(std::string& error)
    {
        if (!m_sensor.open()) {
            error = "no readable depth and colour images in the image folder";
            return false;
        }
        // The poses of pose/ are ground truth only; they never reach the engine.
        const int n = m_sensor.frameCount();
        // Both vectors get one entry per frame up front, so a frame without a pose keeps its
        // index: it holds the identity and is marked invalid by 0.
        m_truth.cameraToWorld.assign(size_t(n), Eigen::Matrix4d::Identity());
        m_truth.valid.assign(size_t(n), 0);
        for (int k = 0; k < n; ++k) {
            // Starting from zero shows whether grab delivered a pose: a matrix that is still
            // exactly zero, or a failed grab, leaves the frame invalid. With poses for frames 0
            // and 2 of three, valid ends as 1, 0, 1.
            Eigen::Matrix4d pose = Eigen::Matrix4d::Zero();
            m_sensor.setFrameIndex(k);
            if (m_sensor.grab(nullptr, nullptr, nullptr, nullptr, nullptr, &pose) && !pose.isZero(0.0)) {
                m_truth.cameraToWorld[size_t(k)] = pose;
                m_truth.valid[size_t(k)] = 1;
            }
        }
        return true;
    }
    std::string kind() const override { return "image folder"; }
    int frameCount() const override { return m_sensor.frameCount(); }
    int depthWidth() const override { return m_sensor.getDepthWidth(); }
    int depthHeight() const override { return m_sensor.getDepthHeight(); }
    int colorWidth() const override { return m_sensor.getColorWidth(); }
    int colorHeight() const override { return m_sensor.getColorHeight(); }
    bool intrinsics(Eigen::Matrix3d&) const override { return false; }
    bool read(int k, TypedImage<unsigned short>& depth, TypedImage<unsigned char>& color) override
    {
        m_sensor.setFrameIndex(k);
        return m_sensor.grab(depth.pixels(), color.pixels(), nullptr, nullptr, nullptr, nullptr);
    }

  private:
    mutable Quendrix::FileSensor m_sensor;
};

class PlayerSource : public FrameSource
{
  public:
    PlayerSource(bool tum) : m_tum(tum) {}
    bool open(const std::string& path, std::string& error)
    {
        if (!m_player.open(path, m_tum)) {
            error = m_tum ? "the TUM folder does not open" : "the sequence file does not open";
            return false;
        }
        // The size getters and read use sensor 0, so at least one sensor must exist.
        if (m_player.sensorCount() < 1 || m_player.frameCount() < 1) {
            error = "the sequence holds no frames";
            return false;
        }
        // Ground truth is optional, but once the file exists a failure to read it fails the open.
        // The depth list supplies the timestamps, one per depth entry, from which m_truth is
        // built.
        if (m_tum && isFile(path + "/groundtruth.txt")) {
            std::vector<Quendrix::TumEntry> depthEntries;
            if (!Quendrix::readTumList(path + "/depth.txt", path, true, depthEntries)) {
                error = "depth.txt does not read";
                return false;
            }
            std::vector<std::int64_t> times;
            for (const Quendrix::TumEntry& e : depthEntries)
                times.push_back(e.time);
            if (!readTumGroundTruth(path + "/groundtruth.txt", times, m_truth, error))
                return false;
        }
        return true;
    }
    std::string kind() const override { return m_tum ? "TUM folder" : "sequence file"; }
    int frameCount() const override { return m_player.frameCount(); }
    int depthWidth() const override { return m_player.depthWidth(0); }
    int depthHeight() const override { return m_player.depthHeight(0); }
    int colorWidth() const override { return m_player.colorWidth(0); }
    int colorHeight() const override { return m_player.colorHeight(0); }
    bool intrinsics(Eigen::Matrix3d& k) const override { return m_player.depthIntrinsics(0, k); }
    bool read(int k, TypedImage<unsigned short>& depth, TypedImage<unsigned char>& color) override
    {
        return m_player.getFrame(k, 0, &depth, &color, nullptr);
    }

  private:
    bool m_tum;
    Quendrix::SequencePlayer m_player;
};

} // namespace

bool readFolderIntrinsics(const std::string& folder, Eigen::Matrix3d& k, std::string& error)
{
    const std::string path = folder + "/intrinsics.K.txt";
    std::ifstream in(path, std::ios::binary);
    // error stays untouched here, which is how a caller tells an absent file from a broken one.
    if (!in)
        return false;
    // The classic locale makes the point the decimal separator whatever the global locale is.
    in.imbue(std::locale::classic());
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            if (!(in >> k(r, c))) {
                error = path + " does not hold a 3x3 matrix";
                return false;
            }
    // The negated comparisons also reject NaN, for which a plain test for <= 0 would be false.
    if (!(k(0, 0) > 0.0) || !(k(1, 1) > 0.0) || !std::isfinite(k(0, 2)) || !std::isfinite(k(1, 2))) {
        error = path + " holds no usable camera matrix";
        return false;
    }
    return true;
}

std::unique_ptr<FrameSource> openFrameSource(const std::string& path, std::string& error)
{
    if (isDir(path)) {
        // This test has to come before the one for depth/: a TUM folder usually has a depth/
        // directory too and would otherwise be opened as an image folder.
        if (isFile(path + "/rgb.txt") && isFile(path + "/depth.txt")) {
            auto source = std::make_unique<PlayerSource>(true);
            if (!source->open(path, error))
                return nullptr;
            return source;
        }
        if (isDir(path + "/depth")) {
            auto source = std::make_unique<ImageFolderSource>(path);
            if (!source->open(error))
                return nullptr;
            return source;
        }
        error = path + " is neither an image folder (depth/, color/) nor a TUM folder (rgb.txt, depth.txt)";
        return nullptr;
    }
    if (isFile(path)) {
        // suffix() is the part after the last dot, and lowering its case lets run.1.TVS pass as
        // well as run.1.tvs.
        if (QFileInfo(QString::fromStdString(path)).suffix().toLower() != "tvs") {
            error = path + " is not a sequence file (.tvs)";
            return nullptr;
        }
        auto source = std::make_unique<PlayerSource>(false);
        if (!source->open(path, error))
            return nullptr;
        return source;
    }
    error = path + " does not exist";
    return nullptr;
}

} // namespace ScanBench
