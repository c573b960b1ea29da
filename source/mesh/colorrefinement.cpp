/*
 * Paints a mesh by projecting its vertices into the stored frames of each sensor and averaging the
 * colour pixels they hit. Frames are first thinned out by count and by pose. Each frame that is
 * read has its depth turned into millimetres and cleared near depth steps, and a vertex is sampled
 * only where its projected depth matches what is left. Samples gather in local colour and weight
 * arrays, so a cancelled run leaves the mesh as it was. Vertices without a sample still hold -1
 * when the filling job starts on a pool thread.
 */
#include "mesh/colorrefinement.h"

#include "core/logging.h"
#include "core/mesh.h"
#include "core/parallelthreads.h"
#include "core/poses.h"
#include "core/progress.h"
#include "core/reconstructionparameters.h"
#include "core/typedimage.h"
#include "reconstruction/trackedsequence.h"

#include <Eigen/Dense>
#include <QCoreApplication>
#include <QRunnable>
#include <QThread>
#include <QThreadPool>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <map>
#include <memory>
#include <vector>

namespace Quendrix {

namespace {

/// Runs the colour fill on a pool thread; the caller keeps handling events while it waits.
class FillJob : public QRunnable
{
  public:
    // The job lives on the caller's stack, so the pool must not delete it after run().
    explicit FillJob(Mesh* mesh) : m_mesh(mesh) { setAutoDelete(false); }
    void run() override
    {
        m_mesh->fillUnsetColors();
        done = true;
    }
    std::atomic<bool> done{false};

  private:
    Mesh* m_mesh;
};

void fillOnPool(Mesh* mesh)
{
    FillJob job(mesh);
    QThreadPool::globalInstance()->start(&job);
    // The loop may not end before done is set, since leaving the function destroys the job the
    // pool thread is still using.
    while (!job.done) {
        QThread::msleep(10);
        if (QCoreApplication::instance())
            QCoreApplication::processEvents();
    }
    // `done` is the job's last access to itself, so it may go now. No waitForDone here: in Qt 5
    // it ends every idle thread of the global pool, threads other parts of the program rely on.
}

/// Clears pixels within radius r of a depth step larger than 100 mm; reads only source. Only
/// measured neighbours count: depth registered to colour has single missing pixels all over, and
/// a missing measurement says nothing about a step.
void erode(const TypedImage<float>& source, TypedImage<float>& target, int r)
{
    const int w = source.width(), h = source.height();
    const float* src = source.pixels();
    float* dst = target.pixels();
    // Copying everything first means that the border of r pixels, which the loop never visits, and
    // all pixels without a step nearby keep their depth.
    std::copy(src, src + static_cast<size_t>(w) * h, dst);
    if (r <= 0)
        return;
#pragma omp parallel for num_threads(parallelThreads()) schedule(static)
    for (int y = r; y < h - r; ++y)
        for (int x = r; x < w - r; ++x) {
            const float centre = src[static_cast<size_t>(y) * w + x];
            if (centre == 0.0f)
                continue;
            bool edge = false;
            for (int j = -r; j <= r && !edge; ++j)
                for (int i = -r; i <= r && !edge; ++i) {
                    // The window is 2r + 1 pixels wide and high, and the loop bounds keep it
                    // inside the image. With a centre of 800 mm, a neighbour at 950 clears the
                    // pixel, while one at 880 or 0 does not.
                    const float neighbour = src[static_cast<size_t>(y + j) * w + (x + i)];
                    edge = neighbour != 0.0f && std::abs(neighbour - centre) > 100.0f;
                }
            if (edge)
                dst[static_cast<size_t>(y) * w + x] = 0.0f;
        }
}

} // namespace

bool textureMeshFromFrames(Mesh* mesh, TrackedSequence* store, const Eigen::Matrix4d& T,
                           const ReconstructionParameters* settings, Progress* progress)
{
    if (!mesh || !store || !settings || store->sensorCount() <= 0)
        return false;
    int total = 0;
    for (int k = 0; k < store->sensorCount(); ++k)
        total += static_cast<int>(store->frames(k).size());
    if (total == 0)
        return false;
    const size_t vertexCount = mesh->vertices.size();
    // The weights need a normal per vertex.
    if (mesh->normals.size() != vertexCount)
        return false;
    if (progress)
        progress->update(0, total);

    const ReconstructionParameters config = settings->snapshot();
    const float depthMatch = static_cast<float>(config.texturingDepthMatchThreshold);
    // -1 marks a vertex without a sample. It never leaks into an average: the first sample meets
    // weight 0, so (0 * -1 + q * value) / q is just value.
    std::vector<Eigen::Vector3d> colors(vertexCount, Eigen::Vector3d::Constant(-1.0));
    std::vector<double> weights(vertexCount, 0.0);
    int n = 0;

    for (int k = 0; k < store->sensorCount(); ++k) {
        // A copy: the records are written back while the frames are visited.
        const std::map<int, TrackedFrame> frames = store->frames(k);
        if (frames.empty())
            continue;
        const int dw = store->depthWidth(k), dh = store->depthHeight(k);
        const int cw = store->colorWidth(k), ch = store->colorHeight(k);
        const bool sizesValid = dw > 0 && dh > 0 && cw > 0 && ch > 0;
        // Scale from depth to colour pixels, used only when the sensor has no depth-to-colour
        // transform. The smaller ratio is taken: 640x480 depth and 1920x1080 colour give min(2.25,
        // 3) = 2.25, and depth column 320 lands on colour column 960.
        const double s =
            sizesValid ? std::min(static_cast<double>(ch) / dh, static_cast<double>(cw) / dw) : 1.0;
        Eigen::Matrix4d unused;
        const bool mapped = store->getDepthToColorTransform(k, unused);
        std::unique_ptr<TypedImage<unsigned short>> depth;
        std::unique_ptr<TypedImage<unsigned char>> color;
        std::unique_ptr<TypedImage<float>> mapping, millimetres, eroded;
        // The buffers are allocated once per sensor and overwritten by each frame.
        if (sizesValid) {
            depth.reset(new TypedImage<unsigned short>(TypeCode::UnsignedShort, dw, dh, 1, 1));
            color.reset(new TypedImage<unsigned char>(TypeCode::UnsignedByte, cw, ch, 1, 3));
            mapping.reset(new TypedImage<float>(TypeCode::Float, dw, dh, 1, 2));
            millimetres.reset(new TypedImage<float>(TypeCode::Float, dw, dh, 1, 1));
            eroded.reset(new TypedImage<float>(TypeCode::Float, dw, dh, 1, 1));
        }

        // The thinning state starts afresh for each sensor, although n keeps counting across all
        // of them for the progress display.
        int lastCandidate = 0;
        Eigen::Matrix4d lastUsed = Eigen::Matrix4d::Zero();
        int skipped = 0;
        int unreadable = 0;
        for (const auto& entry : frames) {
            ++n;
            // A true result means cancel. The mesh has not been touched yet, but flags already
            // written to the store stay changed.
            if (progress && progress->update(n, total))
                return false;
            TrackedFrame record = entry.second;
            record.marked = false;

            bool skip = false;
            // With texturingSkip = 3, frame 1 is a candidate, frames 2 and 3 are skipped
            // (distances 1 and 2), and frame 4 is the next candidate. A candidate counts here even
            // if the pose test below then rejects it.
            if (config.texturingSkip >= 1 && lastCandidate >= 1 && n - lastCandidate < config.texturingSkip)
                skip = true;
            else
                lastCandidate = n;
            // An all-zero matrix means no frame of this sensor has been used yet. A frame is
            // skipped only if it is below both thresholds, so a large move or a large turn alone
            // is enough to keep it.
            if (!skip && config.texturingSkipSimilarFrames && !lastUsed.isZero(0.0)) {
                double translation = 0.0, angle = 0.0;
                poseDifference(lastUsed, record.camera, translation, angle);
                skip = config.texturingTranslationThreshold > std::abs(translation) &&
                       config.texturingRotationThreshold > std::abs(angle);
            }
            if (skip) {
                ++skipped;
                store->setFrameInfo(k, entry.first, record);
                continue;
            }
            // The flag is stored before the frame is read, so it does not depend on whether
            // reading succeeds.
            record.marked = true;
            store->setFrameInfo(k, entry.first, record);
            lastUsed = record.camera;

            // H takes mesh coordinates straight to homogeneous depth pixels; M and h are its 3x3
            // part and last column.
            const Eigen::Matrix<double, 3, 4> H = record.projection * T;
            const Eigen::Matrix3d M = H.leftCols<3>();
            const Eigen::Vector3d h = H.col(3);
            // A projection matrix is only defined up to a factor, so the sign of the determinant
            // and the length of the third row are needed to turn w into a metric depth. Scaling H
            // by -2 flips sigma and w and doubles mu and |w|, which leaves sigma * w / mu
            // unchanged.
            const double sigma = M.determinant() > 0.0 ? 1.0 : -1.0;
            const double mu = M.row(2).norm();
            // The camera centre in mesh coordinates is the point that H maps to zero: M * centre +
            // h = 0.
            const Eigen::Vector3d centre = -M.inverse() * h;

            if (!sizesValid ||
                !store->readFrame(k, entry.first, depth.get(), color.get(), mapping.get(), true)) {
                LOG4CXX_WARN(getLogger(), "Cannot read frame");
                ++unreadable;
                continue;
            }
            const unsigned short* raw = depth->pixels();
            float* mm = millimetres->pixels();
#pragma omp parallel for num_threads(parallelThreads()) schedule(static)
            for (int i = 0; i < dw * dh; ++i)
                mm[i] = raw[i] / 10.0f;
            erode(*millimetres, *eroded, config.texturingErosionRadius);

            const float* ed = eroded->pixels();
            const float* map = mapping->pixels();
            const unsigned char* rgb = color->pixels();
            const long long count = static_cast<long long>(vertexCount);
#pragma omp parallel for num_threads(parallelThreads()) schedule(static)
            for (long long vi = 0; vi < count; ++vi) {
                // Each iteration writes only colors[i] and weights[i] of its own vertex, so the
                // threads need no lock.
                const size_t i = static_cast<size_t>(vi);
                const Eigen::Vector3d& p = mesh->vertices[i];
                const Eigen::Vector3d q3 = M * p + h;
                const double w = q3.z();
                const double z = sigma * w / mu;
                if (z < 0.0)
                    continue;
                const double x = q3.x() / w, y = q3.y() / w;
                // Written as a negated test so that NaN or infinite coordinates from w = 0 are
                // rejected too. The upper limits keep the rounded pixel inside the image: for dw =
                // 640, x stays below 639 and u is at most 639.
                if (!(x > 0.0 && x < dw - 1 && y > 0.0 && y < dh - 1))
                    continue;
                const int u = static_cast<int>(x + 0.5), v = static_cast<int>(y + 0.5);
                const float d = ed[static_cast<size_t>(v) * dw + u];
                // A vertex hidden behind a nearer surface projects to a pixel whose measured depth
                // is smaller than z, and this comparison keeps it from taking the colour of the
                // surface in front.
                if (d == 0.0f || std::abs(d - static_cast<float>(z)) > depthMatch)
                    continue;
                // The cosine between the normal and the direction to the camera. The floor of 0.05
                // keeps the weight positive for grazing or averted normals, so such a view counts
                // a little but a head-on view with weight 1 outweighs it twentyfold.
                const double q = std::max(mesh->normals[i].dot((centre - p).normalized()), 0.05);
                int column, row;
                if (mapped) {
                    // The mapping holds an x, y pair for each depth pixel, hence the factor 2.
                    const float mx = map[(static_cast<size_t>(v) * dw + u) * 2];
                    const float my = map[(static_cast<size_t>(v) * dw + u) * 2 + 1];
                    // This has to come before the casts, because converting NaN or infinity to int
                    // is undefined.
                    if (std::isinf(mx) || std::isinf(my) || std::isnan(mx) || std::isnan(my))
                        continue;
                    column = static_cast<int>(mx + 0.5f);
                    row = static_cast<int>(my + 0.5f);
                } else {
                    column = static_cast<int>((u - dw / 2.0) * s + cw / 2.0 + 0.5);
                    row = static_cast<int>((v - dh / 2.0) * s + ch / 2.0 + 0.5);
                }
                // A colour pixel outside the colour image gives nothing.
                if (column < 0 || column >= cw || row < 0 || row >= ch)
                    continue;
                const unsigned char* c = rgb + (static_cast<size_t>(row) * cw + column) * 3;
                const Eigen::Vector3d value(c[0] / 255.0, c[1] / 255.0, c[2] / 255.0);
                const double wi = weights[i];
                // Running weighted mean: a channel at 0.8 with weight 1 that meets 0.2 with q =
                // 0.5 becomes (0.8 + 0.1) / 1.5 = 0.6, and the weight becomes 1.5.
                colors[i] = (wi * colors[i] + q * value) / (wi + q);
                weights[i] = wi + q;
            }
        }
        const int kept = static_cast<int>(frames.size());
        // A frame that could not be read gave nothing: it is not counted as used.
        LOG4CXX_INFO(getLogger(),
                     "Used " << (kept - skipped - unreadable) << " of " << kept << " frames for texturing");
    }

    // From here on the run can no longer be cancelled. The colours must be in the mesh before the
    // filling job starts, since the job works on the mesh itself.
    mesh->colors = colors;
    if (mesh->colorIndices.size() != mesh->faces.size())
        mesh->colorIndices = mesh->faces;
    fillOnPool(mesh);
    if (progress)
        progress->update(total, total);
    return true;
}

} // namespace Quendrix
