#include "reconstruction/surfacereconstructioncpu.h"

#include "core/image.h"
#include "core/logging.h"
#include "core/reconstructionparameters.h"
#include "core/timer.h"
#include "core/typedimage.h"
#include "reconstruction/enginecommon.h"
#include "reconstruction/surfacereconstructionsolve.h"

#include "common/reconstructionformulas.h"

#include <Eigen/LU>

#include <emmintrin.h>
#include <omp.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>
#include <stdexcept>

namespace Quendrix {

namespace {

// Constants of this engine's stages (the OpenCL engine passes its own).
constexpr int kFilterRadius = 2;        // 5x5 bilateral window
constexpr float kSigmaSpace = 4.5f;     // pixels
constexpr float kSigmaRange = 300.0f;   // raw depth units (30 mm)
constexpr int kPyramidDifference = 900; // raw units a neighbour may differ from the centre
constexpr float kTangentJump = QX_TANGENT_JUMP;
constexpr float kNormalNeighbourhood = QX_NORMAL_NEIGHBOURHOOD;
constexpr int kMinNormalSamples = QX_MIN_NORMAL_SAMPLES;
constexpr int kDiscontinuityRadius = QX_DISCONTINUITY_RADIUS;
constexpr int kDepthJump = QX_DEPTH_JUMP;
constexpr float kMinTruncationVoxels = QX_MIN_TRUNCATION_VOXELS;
constexpr int kMaxColorWeight = QX_MAX_COLOR_WEIGHT;
constexpr int kBlockShift = 3;          // empty-space blocks of 8^3 voxels
constexpr int kBlockSize = 1 << kBlockShift;
constexpr unsigned char kBlockObserved = 1;
constexpr unsigned char kBlockMayBeInside = 2; // may hold a distance <= 0
constexpr int kTermCount = 27;
constexpr int kMaxBlocksPerRow = 1024;
constexpr int kTileSize = 8;  // pixels per side of the depth tiles that cull voxel blocks
constexpr int kRayTile = 16;  // pixels per side of the tiles of rays handed to one thread
constexpr int kMaxResolutionX = kMaxBlocksPerRow * kBlockSize;

const float kNan = std::numeric_limits<float>::quiet_NaN();

inline QxVec3 load3(const float* p) { return qxVec3(p[0], p[1], p[2]); }
inline void store3(float* p, QxVec3 v)
{
    p[0] = v.x;
    p[1] = v.y;
    p[2] = v.z;
}
inline void storeNan3(float* p) { p[0] = p[1] = p[2] = kNan; }

QxRigid toRigid(const Eigen::Matrix4f& m)
{
    QxRigid r;
    r.r0 = qxVec3(m(0, 0), m(0, 1), m(0, 2));
    r.r1 = qxVec3(m(1, 0), m(1, 1), m(1, 2));
    r.r2 = qxVec3(m(2, 0), m(2, 1), m(2, 2));
    r.t = qxVec3(m(0, 3), m(1, 3), m(2, 3));
    return r;
}

QxIntrinsics toIntrinsics(const Eigen::Matrix3f& k)
{
    QxIntrinsics i;
    i.fx = k(0, 0);
    i.fy = k(1, 1);
    i.cx = k(0, 2);
    i.cy = k(1, 2);
    return i;
}

QxInverseIntrinsics toInverse(const Eigen::Matrix3f& inv)
{
    QxInverseIntrinsics i;
    i.ifx = inv(0, 0);
    i.ify = inv(1, 1);
    i.icx = inv(0, 2);
    i.icy = inv(1, 2);
    return i;
}


template <typename T> std::unique_ptr<TypedImage<T>> makeImage(int type, int w, int h, int slices, int channels)
{
    return std::unique_ptr<TypedImage<T>>(new TypedImage<T>(type, w, h, slices, channels));
}

/// Interval [lo, hi] of integer i in [lo, hi] with a + b * i >= 0, narrowed in place.
void narrow(double a, double b, double& lo, double& hi)
{
    if (b > 0.0)
        lo = std::max(lo, -a / b);
    else if (b < 0.0)
        hi = std::min(hi, -a / b);
    else if (a < 0.0)
        hi = lo - 1.0; // never
}

} // namespace

struct SurfaceReconstructionCPU::LevelMaps
{
    int width = 0;
    int height = 0;
    std::unique_ptr<TypedImage<unsigned short>> depth;
    std::unique_ptr<TypedImage<float>> vertices;
    std::unique_ptr<TypedImage<float>> normals;
    std::unique_ptr<TypedImage<float>> tangentsU;
    std::unique_ptr<TypedImage<float>> tangentsV;
    std::unique_ptr<TypedImage<float>> predictedVertices;
    std::unique_ptr<TypedImage<float>> predictedNormals;
};

/// Values read from the parameters once per frame.
struct SurfaceReconstructionCPU::Settings
{
    std::vector<int> iterations{8, 4, 3};
    int minMatches = 200;
    float distanceThreshold = 100.0f;
    float angleThreshold = 20.0f;
    float updateThreshold = 0.1f;
    double maxRotation = 45.0;
    double maxTranslation = 200.0;
    float maxWeight = 128.0f;
    float truncation = 15.0f;
    bool movementBasedUpdate = true;
    float stepFactor = 0.5f;
    bool showColor = true;
    bool colorProjection = false; // sensor 0 has colour intrinsics and a depth-to-colour transformation
    QxIntrinsics colorIntrinsics{};
    QxRigid depthToColor{};

    // Per-frame scratch of the integration.
    std::vector<int> colorIndex;      // colour pixel of each depth pixel, -1 = none
    std::vector<float> colorFactor;   // z of the measured normal, NaN when invalid
    std::vector<unsigned short> rowMin, rowMax;
    std::vector<float> tileMax;              // largest usable ray depth per tile of pixels, 0 = none
    std::vector<unsigned char> blockVisible; // block may hold a voxel this frame updates
};

SurfaceReconstructionCPU::SurfaceReconstructionCPU() : m_settings(new Settings)
{
    for (int l = 0; l < MaxLevels; ++l) {
        m_intrinsics[l].setIdentity();
        m_inverseIntrinsics[l].setIdentity();
    }
}

SurfaceReconstructionCPU::~SurfaceReconstructionCPU() { releaseBuffers(); }

// ---------------------------------------------------------------------------------------------
// Lifecycle

bool SurfaceReconstructionCPU::init(ReconstructionParameters* parameters)
{
    ActiveFlagHandover previous(m_allocated ? m_parameters : nullptr);
    if (m_allocated)
        releaseBuffers();
    if (!parameters) {
        LOG4CXX_ERROR(getLogger(), "SurfaceReconstruction: no reconstruction parameters");
        return false;
    }
    m_parameters = parameters;
    const ReconstructionParameters p = parameters->snapshot();

    const Eigen::Vector3i resolution = p.volumeResolution;
    if ((resolution.array() <= 0).any() || !p.volumeSize.allFinite() || (p.volumeSize.array() <= 0.0).any()) {
        LOG4CXX_ERROR(getLogger(), "SurfaceReconstruction: invalid volume resolution or size");
        return false;
    }
    m_resolution = resolution;
    for (int a = 0; a < 3; ++a)
        m_voxelSize(a) = static_cast<float>(p.volumeSize(a) / resolution(a));
    m_levelCount = std::clamp(p.icpLevels, 1, static_cast<int>(MaxLevels));
    m_colorEnabled = p.colorVolume;

    m_width = p.depthWidth(0);
    m_height = p.depthHeight(0);
    if (m_resolution.x() > kMaxResolutionX) {
        LOG4CXX_ERROR(getLogger(), "SurfaceReconstruction: volume resolution along x above " << kMaxResolutionX);
        return false;
    }
    if (m_width <= 0 || m_height <= 0) {
        LOG4CXX_ERROR(getLogger(), "SurfaceReconstruction: the first sensor has no depth image size");
        return false;
    }
    if ((m_width >> (m_levelCount - 1)) < 4 || (m_height >> (m_levelCount - 1)) < 4) {
        LOG4CXX_ERROR(getLogger(), "SurfaceReconstruction: depth image too small for " << m_levelCount
                                                                                       << " pyramid levels");
        return false;
    }

    Eigen::Matrix3d k;
    if (!p.depthIntrinsics(0, k) || !usableIntrinsics(k)) {
        LOG4CXX_ERROR(getLogger(), "SurfaceReconstruction: the first sensor has no usable depth intrinsics");
        return false;
    }
    setIntrinsics(k);

    m_initialPose = p.volumeTransformation().cast<float>();
    m_framePose = m_initialPose;
    publishPose(m_initialPose);
    m_firstFrame = true;
    m_truncation = qxTruncation(m_voxelSize.maxCoeff(), static_cast<float>(p.minTruncation), kMinTruncationVoxels);

    if (!allocateBuffers())
        return false;
    clearVolumes();
    readFrameSettings(); // the stages may run on their own before the first frame

    previous.succeeded(parameters);
    return true;
}

void SurfaceReconstructionCPU::release()
{
    if (!m_allocated)
        return;
    releaseBuffers();
    if (m_parameters)
        m_parameters->setActive(false);
}

void SurfaceReconstructionCPU::resetVolume()
{
    if (!m_allocated || !m_tsdf || (m_colorEnabled && !m_color))
        return;
    clearVolumes();
    m_framePose = m_initialPose;
    publishPose(m_initialPose);
    m_firstFrame = true;
}

Eigen::Matrix4f SurfaceReconstructionCPU::getPose() const
{
    std::lock_guard<std::mutex> guard(m_poseMutex);
    return m_pose;
}

void SurfaceReconstructionCPU::setPose(const Eigen::Matrix4f& pose) { publishPose(pose); }

void SurfaceReconstructionCPU::publishPose(const Eigen::Matrix4f& pose)
{
    std::lock_guard<std::mutex> guard(m_poseMutex);
    m_pose = pose;
}

void SurfaceReconstructionCPU::setIntrinsics(const Eigen::Matrix3d& k)
{
    for (int l = 0; l < MaxLevels; ++l) {
        const Eigen::Matrix3d kl = levelIntrinsics(k, l);
        m_intrinsics[l] = kl.cast<float>();
        m_inverseIntrinsics[l] = kl.inverse().cast<float>();
    }
}

bool SurfaceReconstructionCPU::allocateBuffers()
{
    try {
        const int nx = m_resolution.x(), ny = m_resolution.y(), nz = m_resolution.z();
        const Eigen::Vector3d spacing = m_voxelSize.cast<double>();
        m_tsdf = makeImage<float>(TypeCode::Float, nx, ny, nz, 1);
        m_weight = makeImage<float>(TypeCode::Float, nx, ny, nz, 1);
        m_tsdf->setSpacing(spacing);
        m_weight->setSpacing(spacing);
        if (m_colorEnabled) {
            m_color = makeImage<unsigned char>(TypeCode::UnsignedByte, nx, ny, nz, 3);
            m_colorWeight = makeImage<unsigned char>(TypeCode::UnsignedByte, nx, ny, nz, 1);
            m_color->setSpacing(spacing);
            m_colorWeight->setSpacing(spacing);
        }
        m_blockCount = Eigen::Vector3i((nx + kBlockSize - 1) >> kBlockShift, (ny + kBlockSize - 1) >> kBlockShift,
                                       (nz + kBlockSize - 1) >> kBlockShift);
        const size_t blocks = static_cast<size_t>(m_blockCount.prod());
        m_blockFlags.reset(new std::atomic<unsigned char>[blocks]);
        m_blockDistance.assign(blocks, 0);
        m_blockDistancePadded.assign(static_cast<size_t>(m_blockCount.x() + 2) * static_cast<size_t>(m_blockCount.y() + 2) *
                                         static_cast<size_t>(m_blockCount.z() + 2),
                                     0);

        for (int l = 0; l < m_levelCount; ++l) {
            auto maps = std::make_unique<LevelMaps>();
            maps->width = m_width >> l;
            maps->height = m_height >> l;
            const int w = maps->width, h = maps->height;
            maps->depth = makeImage<unsigned short>(TypeCode::UnsignedShort, w, h, 1, 1);
            maps->vertices = makeImage<float>(TypeCode::Float, w, h, 1, 3);
            maps->normals = makeImage<float>(TypeCode::Float, w, h, 1, 3);
            maps->tangentsU = makeImage<float>(TypeCode::Float, w, h, 1, 3);
            maps->tangentsV = makeImage<float>(TypeCode::Float, w, h, 1, 3);
            maps->predictedVertices = makeImage<float>(TypeCode::Float, w, h, 1, 3);
            maps->predictedNormals = makeImage<float>(TypeCode::Float, w, h, 1, 3);
            m_levels[l] = std::move(maps);
        }
        const size_t pixels = static_cast<size_t>(m_width) * static_cast<size_t>(m_height);
        m_rayDepth = makeImage<float>(TypeCode::Float, m_width, m_height, 1, 1);
        m_discontinuity = makeImage<unsigned char>(TypeCode::UnsignedByte, m_width, m_height, 1, 1);
        m_hitMask = makeImage<unsigned char>(TypeCode::UnsignedByte, m_width, m_height, 1, 1);
        m_scene = makeImage<unsigned char>(TypeCode::UnsignedByte, m_width, m_height, 1, 3);
        m_icpTerms.assign(pixels * kTermCount, 0.0f);
        m_icpRowCounts.assign(static_cast<size_t>(m_height), 0);
        m_settings->colorIndex.assign(pixels, -1);
        m_settings->colorFactor.assign(pixels, 0.0f);
        m_settings->rowMin.assign(pixels, 0);
        m_settings->rowMax.assign(pixels, 0);
        m_settings->tileMax.assign(static_cast<size_t>((m_width + kTileSize - 1) / kTileSize) *
                                       static_cast<size_t>((m_height + kTileSize - 1) / kTileSize),
                                   0.0f);
        m_settings->blockVisible.assign(blocks, 0);

        // Bilateral weights by squared pixel distance and value difference; beyond the table the
        // weight is exactly zero in single precision.
        int tableSize = 1;
        while (qxBilateralWeight(0.0f, static_cast<float>(tableSize), kSigmaSpace, kSigmaRange) > 0.0f)
            ++tableSize;
        const int distances = 2 * kFilterRadius * kFilterRadius + 1;
        m_bilateralTable.assign(static_cast<size_t>(distances) * static_cast<size_t>(tableSize), 0.0f);
        for (int d2 = 0; d2 < distances; ++d2)
            for (int diff = 0; diff < tableSize; ++diff)
                m_bilateralTable[static_cast<size_t>(d2) * tableSize + diff] =
                    qxBilateralWeight(static_cast<float>(d2), static_cast<float>(diff), kSigmaSpace, kSigmaRange);
    } catch (const std::exception& error) {
        LOG4CXX_ERROR(getLogger(), "SurfaceReconstruction: Couldn't allocate memory (" << error.what() << ")");
        releaseBuffers();
        return false;
    }
    m_allocated = true;
    return true;
}

void SurfaceReconstructionCPU::releaseBuffers()
{
    m_tsdf.reset();
    m_weight.reset();
    m_color.reset();
    m_colorWeight.reset();
    m_blockFlags.reset();
    std::vector<unsigned char>().swap(m_blockDistance);
    std::vector<unsigned char>().swap(m_blockDistancePadded);
    m_blockCount.setZero();
    for (auto& level : m_levels)
        level.reset();
    m_rayDepth.reset();
    m_discontinuity.reset();
    m_hitMask.reset();
    m_scene.reset();
    std::vector<float>().swap(m_icpTerms);
    std::vector<int>().swap(m_icpRowCounts);
    std::vector<float>().swap(m_bilateralTable);
    m_settings.reset(new Settings);
    m_depthInput = nullptr;
    m_hitCount = 0;
    m_allocated = false;
}

void SurfaceReconstructionCPU::clearVolumes()
{
    const std::int64_t count = static_cast<std::int64_t>(m_resolution.x()) * m_resolution.y() * m_resolution.z();
    float* tsdf = m_tsdf->pixels();
    float* weight = m_weight->pixels();
    unsigned char* color = m_color ? m_color->pixels() : nullptr;
    unsigned char* colorWeight = m_colorWeight ? m_colorWeight->pixels() : nullptr;
#pragma omp parallel for schedule(static)
    for (std::int64_t i = 0; i < count; ++i) {
        tsdf[i] = kNan;
        weight[i] = 0.0f;
        if (color) {
            color[3 * i] = color[3 * i + 1] = color[3 * i + 2] = 0;
            colorWeight[i] = 0;
        }
    }
    const std::int64_t blocks = m_blockCount.prod();
    for (std::int64_t b = 0; b < blocks; ++b)
        m_blockFlags[b].store(0, std::memory_order_relaxed);
}

void SurfaceReconstructionCPU::volumeModified()
{
    if (!m_allocated)
        return;
    const int nx = m_resolution.x(), ny = m_resolution.y(), nz = m_resolution.z();
    const std::int64_t blocks = m_blockCount.prod();
    for (std::int64_t b = 0; b < blocks; ++b)
        m_blockFlags[b].store(0, std::memory_order_relaxed);
    const float* tsdf = m_tsdf->pixels();
#pragma omp parallel for schedule(dynamic, 1)
    for (int z = 0; z < nz; ++z)
        for (int y = 0; y < ny; ++y)
            for (int x = 0; x < nx; ++x) {
                const float f = tsdf[(static_cast<std::int64_t>(z) * ny + y) * nx + x];
                if (qxIsNan(f))
                    continue;
                const unsigned char flag = f <= 0.0f ? (kBlockObserved | kBlockMayBeInside) : kBlockObserved;
                const std::int64_t b = ((static_cast<std::int64_t>(z >> kBlockShift) * m_blockCount.y() +
                                         (y >> kBlockShift)) *
                                            m_blockCount.x() +
                                        (x >> kBlockShift));
                m_blockFlags[b].fetch_or(flag, std::memory_order_relaxed);
            }
}

const TypedImage<unsigned short>* SurfaceReconstructionCPU::filteredDepth(int level) const
{
    return level >= 0 && level < m_levelCount && m_levels[level] ? m_levels[level]->depth.get() : nullptr;
}
const TypedImage<float>* SurfaceReconstructionCPU::vertexMap(int level) const
{
    return level >= 0 && level < m_levelCount && m_levels[level] ? m_levels[level]->vertices.get() : nullptr;
}
const TypedImage<float>* SurfaceReconstructionCPU::normalMap(int level) const
{
    return level >= 0 && level < m_levelCount && m_levels[level] ? m_levels[level]->normals.get() : nullptr;
}
const TypedImage<float>* SurfaceReconstructionCPU::predictedVertexMap(int level) const
{
    return level >= 0 && level < m_levelCount && m_levels[level] ? m_levels[level]->predictedVertices.get()
                                                                  : nullptr;
}
const TypedImage<float>* SurfaceReconstructionCPU::predictedNormalMap(int level) const
{
    return level >= 0 && level < m_levelCount && m_levels[level] ? m_levels[level]->predictedNormals.get()
                                                                  : nullptr;
}

void SurfaceReconstructionCPU::readFrameSettings()
{
    const ReconstructionParameters p = m_parameters->snapshot();
    Settings& s = *m_settings;
    s.iterations = p.icpIterations();
    s.minMatches = p.icpMinMatches;
    s.distanceThreshold = static_cast<float>(p.icpDistanceThreshold);
    s.angleThreshold = static_cast<float>(p.icpAngleThreshold);
    s.updateThreshold = static_cast<float>(p.icpUpdateThreshold);
    s.maxRotation = p.icpRotationThreshold;
    s.maxTranslation = p.icpTranslationThreshold;
    s.maxWeight = static_cast<float>(p.maxWeight);
    s.truncation = static_cast<float>(p.minTruncation);
    s.movementBasedUpdate = p.movementBasedUpdate;
    s.stepFactor = static_cast<float>(p.truncationFactor);
    s.showColor = p.showColor;
    Eigen::Matrix4d depthToColor;
    Eigen::Matrix3d colorK;
    s.colorProjection = p.depthToColorTransformation(0, depthToColor) && p.colorIntrinsics(0, colorK) &&
                        usableIntrinsics(colorK) && depthToColor.allFinite();
    if (s.colorProjection) {
        s.colorIntrinsics = toIntrinsics(colorK.cast<float>());
        s.depthToColor = toRigid(depthToColor.cast<float>());
    }
    m_truncation = qxTruncation(m_voxelSize.maxCoeff(), s.truncation, kMinTruncationVoxels);
}

// ---------------------------------------------------------------------------------------------
// Frame step

int SurfaceReconstructionCPU::processFrame(const TypedImage<unsigned short>* depth,
                                           const TypedImage<unsigned char>* color, const Eigen::Matrix3d* depthK,
                                           const TypedImage<float>* mapping, const Eigen::Matrix4d* pose, bool track,
                                           TypedImage<unsigned char>* scene, bool integrate,
                                           const Eigen::Matrix4d* sensorT, bool force)
{
    Timer total;
    m_times = StageTimes();
    if (!m_allocated || !m_tsdf || (m_colorEnabled && !m_color) || !depth)
        return ReconstructionResult::NotInitialised;
    if (depth->slices() != 1 || depth->channels() != 1 || depth->width() != m_width ||
        depth->height() != m_height)
        return ReconstructionResult::WrongImage;
    if (m_colorEnabled && color && (color->slices() != 1 || color->channels() != 3))
        return ReconstructionResult::WrongImage;

    readFrameSettings();
    const Settings& settings = *m_settings;

    if (depthK) {
        if (!usableIntrinsics(*depthK)) {
            LOG4CXX_ERROR(getLogger(), "SurfaceReconstruction: unusable depth intrinsics");
            return ReconstructionResult::DepthStageFailed;
        }
        const Eigen::Matrix3f kf = depthK->cast<float>();
        bool differs = false;
        for (int i = 0; i < 9; ++i)
            differs = differs || !(kf(i) == m_intrinsics[0](i));
        if (differs)
            setIntrinsics(*depthK);
    }

    if ((pose && !pose->allFinite()) || (sensorT && (!sensorT->allFinite() || sensorT->determinant() == 0.0))) {
        LOG4CXX_ERROR(getLogger(), "SurfaceReconstruction: unusable pose or sensor transformation");
        return ReconstructionResult::DepthStageFailed;
    }
    if (pose)
        publishPose(pose->cast<float>());
    const Eigen::Matrix4f start = getPose();

    // A frame of another sensor works in that sensor's camera; the rig pose is restored at the end.
    const bool transformed = sensorT && !isIdentityTransform(*sensorT);
    Eigen::Matrix4f framePose = start;
    if (transformed)
        framePose = (sensorT->inverse() * start.cast<double>()).cast<float>();
    m_framePose = framePose;
    Eigen::Matrix4f workPose = framePose;

    if (m_colorEnabled && !color)
        return ReconstructionResult::DepthStageFailed;

    Timer stage;
    if (computeMaps(depth) < 0)
        return ReconstructionResult::DepthStageFailed;
    m_times.filter = stage.elapsed(true);
    if (raycastSurface(framePose) < 0)
        return ReconstructionResult::PredictionFailed;
    m_times.raycast = stage.elapsed(true);

    if (scene) {
        if (scene->width() == m_width && scene->height() == m_height && scene->slices() == 1 &&
            scene->channels() == 3)
            std::memcpy(scene->pixels(), m_scene->pixels(), static_cast<size_t>(m_scene->byteSize()));
        else
            LOG4CXX_WARN(getLogger(), "Surface reconstruction: Could not download scene image");
    }

    bool tracked = false;
    bool fuse = false;
    bool moved = false; // tracking gave the frame a new pose
    if (pose && !track) {
        tracked = true;
        fuse = integrate;
    } else if (force) {
        tracked = true;
        fuse = true;
        m_firstFrame = false;
    } else if (m_firstFrame && m_hitCount < settings.minMatches) {
        // The model does not show enough surface yet: fuse at the pose the frame has.
        tracked = true;
        fuse = true;
    } else {
        m_firstFrame = false;
        bool icpFuse = false;
        stage.elapsed(true);
        if (trackIcp(framePose, workPose, icpFuse, tracked) < 0) {
            LOG4CXX_INFO(getLogger(), "ICP failed");
            return ReconstructionResult::TrackingFailed;
        }
        m_times.icp = stage.elapsed(true);
        moved = icpFuse;
        fuse = icpFuse && integrate;
    }

    // A pose hint while the first-frame rule is armed is fused too, as in the OpenCL engine.
    if (fuse || m_firstFrame) {
        stage.elapsed(true);
        const int result = integrateDepth(workPose, m_colorEnabled ? color : nullptr, mapping);
        if (result == ReconstructionResult::MappingRefused)
            return result;
        if (result < 0)
            return ReconstructionResult::IntegrationFailed;
        m_times.integrate = stage.elapsed(true);
    }

    // An unmoved pose stays exactly the starting one (no round trip through the sensor's frame).
    if (moved)
        publishPose(transformed ? Eigen::Matrix4f((*sensorT * workPose.cast<double>()).cast<float>()) : workPose);
    m_times.total = total.elapsed();
    return tracked ? ReconstructionResult::Tracked : ReconstructionResult::NotTracked;
}

// ---------------------------------------------------------------------------------------------
// Depth stage

int SurfaceReconstructionCPU::computeMaps(const TypedImage<unsigned short>* depth)
{
    if (!m_allocated || !depth || depth->width() != m_width || depth->height() != m_height ||
        depth->channels() != 1 || depth->slices() != 1)
        return -1;
    m_depthInput = depth;

    // Bilateral filter into level 0.
    {
        const int w = m_width, h = m_height;
        const unsigned short* in = depth->pixels();
        unsigned short* out = m_levels[0]->depth->pixels();
        const int distances = 2 * kFilterRadius * kFilterRadius + 1;
        const int tableSize = static_cast<int>(m_bilateralTable.size()) / distances;
        const float* table = m_bilateralTable.data();
#pragma omp parallel for schedule(dynamic, 4)
        for (int y = 0; y < h; ++y) {
            const int y0 = std::max(0, y - kFilterRadius), y1 = std::min(h - 1, y + kFilterRadius);
            for (int x = 0; x < w; ++x) {
                const int c = in[y * w + x];
                if (c == 0) {
                    out[y * w + x] = 0;
                    continue;
                }
                const int x0 = std::max(0, x - kFilterRadius), x1 = std::min(w - 1, x + kFilterRadius);
                // One running sum per window row, added up at the end: independent additions.
                float rowW[2 * kFilterRadius + 1] = {}, rowWV[2 * kFilterRadius + 1] = {};
                for (int yy = y0; yy <= y1; ++yy) {
                    const int dy2 = (yy - y) * (yy - y);
                    const unsigned short* row = in + yy * w;
                    float sw = 0.0f, swv = 0.0f;
                    for (int xx = x0; xx <= x1; ++xx) {
                        const int v = row[xx];
                        const int diff = v > c ? v - c : c - v;
                        // No measurement: nothing to average in; beyond the table the weight is zero.
                        const float wgt = v != 0 && diff < tableSize ? table[(dy2 + (xx - x) * (xx - x)) * tableSize + diff] : 0.0f;
                        sw += wgt;
                        swv += wgt * static_cast<float>(v);
                    }
                    rowW[yy - y0] = sw;
                    rowWV[yy - y0] = swv;
                }
                float sumW = 0.0f, sumWV = 0.0f;
                for (int r = 0; r <= y1 - y0; ++r) {
                    sumW += rowW[r];
                    sumWV += rowWV[r];
                }
                // Rounded: truncating turned a flat surface's mean (a hair below the value in float) one unit closer.
                out[y * w + x] = static_cast<unsigned short>(std::min(65535.0f, sumWV / sumW + 0.5f));
            }
        }
    }

    // Depth pyramid.
    for (int l = 1; l < m_levelCount; ++l) {
        const LevelMaps& src = *m_levels[l - 1];
        LevelMaps& dst = *m_levels[l];
        const unsigned short* in = src.depth->pixels();
        unsigned short* out = dst.depth->pixels();
        const int sw = src.width, sh = src.height;
#pragma omp parallel for schedule(dynamic, 4)
        for (int y = 0; y < dst.height; ++y)
            for (int x = 0; x < dst.width; ++x) {
                const int c = in[(2 * y) * sw + 2 * x];
                if (c == 0) {
                    out[y * dst.width + x] = 0;
                    continue;
                }
                int sum = 0, count = 0;
                for (int yy = std::max(0, 2 * y - 2); yy <= std::min(sh - 1, 2 * y + 2); ++yy)
                    for (int xx = std::max(0, 2 * x - 2); xx <= std::min(sw - 1, 2 * x + 2); ++xx) {
                        const int v = in[yy * sw + xx];
                        if (qxPyramidAccepts(v, c, kPyramidDifference)) {
                            sum += v;
                            ++count;
                        }
                    }
                out[y * dst.width + x] = static_cast<unsigned short>(sum / count);
            }
    }

    // Vertex and tangent maps of all levels in one pass (a tangent back-projects its neighbours
    // itself), then the normal maps of all levels: few barriers, rows handed out dynamically.
    int rowStart[MaxLevels + 1] = {0, 0, 0, 0};
    for (int l = 0; l < m_levelCount; ++l)
        rowStart[l + 1] = rowStart[l] + m_levels[l]->height;
    const int allRows = rowStart[m_levelCount];
    auto levelOf = [&](int row, int& y) {
        int l = 0;
        while (row >= rowStart[l + 1])
            ++l;
        y = row - rowStart[l];
        return l;
    };

#pragma omp parallel for schedule(dynamic, 8)
    for (int row = 0; row < allRows; ++row) {
        int y;
        LevelMaps& maps = *m_levels[levelOf(row, y)];
        const int w = maps.width, h = maps.height;
        const QxInverseIntrinsics inv = toInverse(m_inverseIntrinsics[levelOf(row, y)]);
        const unsigned short* d = maps.depth->pixels();
        auto vertexAt = [&](int x, int yy) {
            const unsigned short v = d[yy * w + x];
            return v > 0 ? qxBackProject(static_cast<float>(x), static_cast<float>(yy), static_cast<float>(v) / 10.0f, inv)
                         : qxInvalidVec3();
        };
        float* vert = maps.vertices->pixels() + 3 * y * w;
        float* tu = maps.tangentsU->pixels() + 3 * y * w;
        float* tv = maps.tangentsV->pixels() + 3 * y * w;
        const bool innerRow = y >= 1 && y <= h - 2;
        for (int x = 0; x < w; ++x) {
            const QxVec3 p = vertexAt(x, y);
            store3(vert + 3 * x, p);
            QxVec3 u = qxInvalidVec3(), t = qxInvalidVec3();
            if (innerRow && x >= 1 && x <= w - 2 && qxIsValid(p)) {
                u = qxTangent(vertexAt(x - 1, y), p, vertexAt(x + 1, y), kTangentJump);
                t = qxTangent(vertexAt(x, y - 1), p, vertexAt(x, y + 1), kTangentJump);
                if (!qxIsValid(u) || !qxIsValid(t))
                    u = t = qxInvalidVec3();
            }
            store3(tu + 3 * x, u);
            store3(tv + 3 * x, t);
        }
    }

#pragma omp parallel for schedule(dynamic, 8)
    for (int row = 0; row < allRows; ++row) {
        int y;
        LevelMaps& maps = *m_levels[levelOf(row, y)];
        const int w = maps.width, h = maps.height;
        const float* vert = maps.vertices->pixels();
        const float* tu = maps.tangentsU->pixels();
        const float* tv = maps.tangentsV->pixels();
        float* nrm = maps.normals->pixels();
        for (int x = 0; x < w; ++x) {
            const int i = y * w + x;
            QxVec3 n = qxInvalidVec3();
            const QxVec3 p = load3(vert + 3 * i);
            if (x >= 1 && x <= w - 2 && y >= 1 && y <= h - 2 && qxIsValid(p)) {
                // Neighbours on p's surface with tangents; those without (at holes, edges, the
                // image border) are left out rather than spoiling the sums. One running sum per
                // window row, added up at the end: independent additions.
                QxVec3 sumU = qxVec3(0.0f, 0.0f, 0.0f), sumT = qxVec3(0.0f, 0.0f, 0.0f);
                int count = 0;
                for (int yy = std::max(0, y - 2); yy <= y + 1; ++yy) {
                    QxVec3 rowU = qxVec3(0.0f, 0.0f, 0.0f), rowT = qxVec3(0.0f, 0.0f, 0.0f);
                    for (int xx = std::max(0, x - 2); xx <= x + 1; ++xx) {
                        const int j = yy * w + xx;
                        const QxVec3 nu = load3(tu + 3 * j);
                        if (!qxWithin(load3(vert + 3 * j), p, kNormalNeighbourhood) || !qxIsValid(nu))
                            continue;
                        rowU = qxAdd(rowU, nu);
                        rowT = qxAdd(rowT, load3(tv + 3 * j));
                        ++count;
                    }
                    sumU = qxAdd(sumU, rowU);
                    sumT = qxAdd(sumT, rowT);
                }
                if (count >= kMinNormalSamples)
                    n = qxNormalFromTangents(sumT, sumU);
            }
            store3(nrm + 3 * i, n);
        }
    }
    return 0;
}

// ---------------------------------------------------------------------------------------------
// Surface prediction

namespace {

struct VolumeView
{
    const float* data;
    int nx, ny, nz;

    float at(int x, int y, int z) const
    {
        return data[(static_cast<std::int64_t>(z) * ny + y) * nx + x];
    }
    float nearest(QxVec3 p) const
    {
        return at(qxNearestVoxel(p.x, nx), qxNearestVoxel(p.y, ny), qxNearestVoxel(p.z, nz));
    }
    float trilinear(QxVec3 p) const
    {
        const float* c;
        float fx, fy, fz;
        std::int64_t dx, dy, dz;
        if (p.x >= 0.0f && p.y >= 0.0f && p.z >= 0.0f && p.x < static_cast<float>(nx - 1) &&
            p.y < static_cast<float>(ny - 1) && p.z < static_cast<float>(nz - 1)) {
            // Inside: what qxTrilinearAxis gives without its clamps.
            const int x0 = static_cast<int>(p.x), y0 = static_cast<int>(p.y), z0 = static_cast<int>(p.z);
            fx = p.x - static_cast<float>(x0);
            fy = p.y - static_cast<float>(y0);
            fz = p.z - static_cast<float>(z0);
            c = data + (static_cast<std::int64_t>(z0) * ny + y0) * nx + x0;
            dx = 1;
            dy = nx;
            dz = static_cast<std::int64_t>(nx) * ny;
        } else {
            int x0, x1, y0, y1, z0, z1;
            fx = qxTrilinearAxis(p.x, nx, &x0, &x1);
            fy = qxTrilinearAxis(p.y, ny, &y0, &y1);
            fz = qxTrilinearAxis(p.z, nz, &z0, &z1);
            c = data + (static_cast<std::int64_t>(z0) * ny + y0) * nx + x0;
            dx = x1 - x0;
            dy = static_cast<std::int64_t>(y1 - y0) * nx;
            dz = static_cast<std::int64_t>(z1 - z0) * nx * ny;
        }
        // qxTrilinear with the four x-lerps and the two y-lerps side by side in SSE lanes: the same
        // single-precision operations in the same order, so the same result.
        const __m128 a = _mm_setr_ps(c[0], c[dy], c[dz], c[dz + dy]);
        const __m128 b = _mm_setr_ps(c[dx], c[dy + dx], c[dz + dx], c[dz + dy + dx]);
        const __m128 x = _mm_add_ps(a, _mm_mul_ps(_mm_sub_ps(b, a), _mm_set1_ps(fx))); // c00 c10 c01 c11
        const __m128 lo = _mm_shuffle_ps(x, x, _MM_SHUFFLE(2, 0, 2, 0));                 // c00 c01
        const __m128 hi = _mm_shuffle_ps(x, x, _MM_SHUFFLE(3, 1, 3, 1));                 // c10 c11
        const __m128 y = _mm_add_ps(lo, _mm_mul_ps(_mm_sub_ps(hi, lo), _mm_set1_ps(fy))); // c0 c1
        const float c0 = _mm_cvtss_f32(y);
        const float c1 = _mm_cvtss_f32(_mm_shuffle_ps(y, y, _MM_SHUFFLE(1, 1, 1, 1)));
        return c0 + (c1 - c0) * fz;
    }
};

} // namespace

void SurfaceReconstructionCPU::updateBlockDistances()
{
    // Chessboard distance, in blocks, from every block to the nearest block that may hold a
    // distance <= 0: two raster passes over the 13 earlier neighbours each, on a grid padded by
    // one block so that no neighbour needs a bounds test; capped at 255.
    const int bx = m_blockCount.x(), by = m_blockCount.y(), bz = m_blockCount.z();
    const int px = bx + 2, py = by + 2;
    std::vector<unsigned char>& grid = m_blockDistancePadded;
    std::fill(grid.begin(), grid.end(), static_cast<unsigned char>(255));
    for (int z = 0; z < bz; ++z)
        for (int y = 0; y < by; ++y)
            for (int x = 0; x < bx; ++x)
                if (m_blockFlags[(z * by + y) * bx + x].load(std::memory_order_relaxed) & kBlockMayBeInside)
                    grid[((z + 1) * py + y + 1) * px + x + 1] = 0;
    int offsets[13];
    int n = 0;
    for (int dz = -1; dz <= 0; ++dz)
        for (int dy = -1; dy <= 1; ++dy)
            for (int dx = -1; dx <= 1; ++dx)
                if (dz < 0 || dy < 0 || (dy == 0 && dx < 0))
                    offsets[n++] = (dz * py + dy) * px + dx;
    unsigned char* d = grid.data();
    for (int z = 1; z <= bz; ++z)
        for (int y = 1; y <= by; ++y)
            for (int x = 1, i = (z * py + y) * px + 1; x <= bx; ++x, ++i) {
                int best = d[i];
                for (int k = 0; k < 13; ++k)
                    best = std::min(best, d[i + offsets[k]] + 1);
                d[i] = static_cast<unsigned char>(best);
            }
    for (int z = bz; z >= 1; --z)
        for (int y = by; y >= 1; --y)
            for (int x = bx, i = (z * py + y) * px + bx; x >= 1; --x, --i) {
                int best = d[i];
                for (int k = 0; k < 13; ++k)
                    best = std::min(best, d[i - offsets[k]] + 1);
                d[i] = static_cast<unsigned char>(best);
            }
    for (int z = 0; z < bz; ++z)
        for (int y = 0; y < by; ++y)
            std::memcpy(&m_blockDistance[static_cast<size_t>((z * by + y) * bx)], &d[((z + 1) * py + y + 1) * px + 1],
                        static_cast<size_t>(bx));
}

int SurfaceReconstructionCPU::raycastSurface(const Eigen::Matrix4f& pose)
{
    if (!m_allocated)
        return -1;
    const int w = m_width, h = m_height;
    const Eigen::Matrix3f k0 = m_intrinsics[0];
    const Eigen::Matrix3f rot = pose.topLeftCorner<3, 3>();
    const Eigen::Vector3f trans = pose.topRightCorner<3, 1>();
    const Eigen::Matrix3f m = (k0 * rot).inverse();
    const Eigen::Vector3f centre = -m * (k0 * trans);

    const float largest = m_voxelSize.maxCoeff();
    const float mu = qxTruncation(largest, m_settings->truncation, kMinTruncationVoxels);
    const float step = qxRayStep(m_settings->stepFactor, mu, largest);
    const float divisions = qxGradientDivisions(step);
    const float offset = 4.0f * step / divisions;
    if (!(step > 0.0f) || !std::isfinite(step))
        return -1;

    const QxVec3 voxel = qxVec3(m_voxelSize.x(), m_voxelSize.y(), m_voxelSize.z());
    const QxVec3 res = qxVec3(static_cast<float>(m_resolution.x()), static_cast<float>(m_resolution.y()),
                              static_cast<float>(m_resolution.z()));
    const QxVec3 extent = qxVec3(res.x * 0.5f * voxel.x, res.y * 0.5f * voxel.y, res.z * 0.5f * voxel.z);
    const QxVec3 boxMin = qxScale(extent, -1.0f);
    const QxVec3 c = qxVec3(centre.x(), centre.y(), centre.z());
    const QxVec3 cVoxel = qxWorldToVoxel(c, voxel, res);
    const VolumeView vol{m_tsdf->pixels(), m_resolution.x(), m_resolution.y(), m_resolution.z()};
    const unsigned char* colors = (m_color && m_settings->showColor) ? m_color->pixels() : nullptr;
    const std::atomic<unsigned char>* flags = m_blockFlags.get();
    const int bx = m_blockCount.x(), by = m_blockCount.y();

    updateBlockDistances();
    const unsigned char* distance = m_blockDistance.data();
    auto blockIndex = [bx, by](int x, int y, int z) {
        return ((z >> kBlockShift) * by + (y >> kBlockShift)) * bx + (x >> kBlockShift);
    };

    float* pv = m_levels[0]->predictedVertices->pixels();
    float* pn = m_levels[0]->predictedNormals->pixels();
    unsigned char* scene = m_scene->pixels();
    unsigned char* hits = m_hitMask->pixels();
    int hitCount = 0;

    // Square tiles of rays: neighbouring rays read neighbouring voxels, which stay in the cache.
    const int tilesX = (w + kRayTile - 1) / kRayTile, tilesY = (h + kRayTile - 1) / kRayTile;
#pragma omp parallel for schedule(dynamic, 1) reduction(+ : hitCount)
    for (int tile = 0; tile < tilesX * tilesY; ++tile) {
        const int tx = tile % tilesX, ty = tile / tilesX;
        for (int y = ty * kRayTile; y < std::min(h, (ty + 1) * kRayTile); ++y) {
            const int grey = qxBackgroundGrey(y, h);
            for (int x = tx * kRayTile; x < std::min(w, (tx + 1) * kRayTile); ++x) {
                const int i = y * w + x;
                unsigned char* pixel = scene + 3 * i;
                pixel[0] = pixel[1] = pixel[2] = static_cast<unsigned char>(grey);
                hits[i] = 0;
                storeNan3(pv + 3 * i);
                storeNan3(pn + 3 * i);

                const Eigen::Vector3f ray = m * Eigen::Vector3f(static_cast<float>(x), static_cast<float>(y), 1.0f);
                const QxVec3 d = qxScale(qxVec3(ray.x(), ray.y(), ray.z()), 1.0f / ray.norm());
                float tNear, tFar;
                if (!qxIntersectRayBox(boxMin, extent, c, d, &tNear, &tFar) || tFar <= 0.0f)
                    continue;
                const QxVec3 s = tNear < 0.0f ? cVoxel : qxWorldToVoxel(qxAdd(c, qxScale(d, tNear)), voxel, res);
                const QxVec3 e = qxWorldToVoxel(qxAdd(c, qxScale(d, tFar)), voxel, res);
                const float length = qxLength(qxSub(e, s));
                if (!(length > 0.0f))
                    continue;
                const QxVec3 u = qxScale(qxSub(e, s), 1.0f / length);
                const int steps = static_cast<int>(length / step);
                const QxVec3 delta = qxScale(u, step);
                // Samples per block of clearance: a sample moves at most `along` voxels on any axis.
                const float along = std::max(std::abs(delta.x), std::max(std::abs(delta.y), std::abs(delta.z)));
                const float samplesPerBlock = static_cast<float>(kBlockSize) / along;

                float prev = vol.nearest(s);
                bool found = false;
                QxVec3 p = s;
                for (int k = 1; k < steps; ++k) {
                    p = qxAdd(s, qxScale(delta, static_cast<float>(k)));
                    int ix = qxNearestVoxel(p.x, vol.nx), iy = qxNearestVoxel(p.y, vol.ny), iz = qxNearestVoxel(p.z, vol.nz);
                    const float cur = vol.at(ix, iy, iz);
                    if (qxSurfaceCrossing(prev, cur)) {
                        found = true;
                        break;
                    }
                    if (qxBackfaceCrossing(prev, cur))
                        break;
                    prev = cur;

                    // In blocks without any distance <= 0 no sample can end the ray (each sample there is
                    // NaN or positive). Jump over such samples: far from every block that may hold the
                    // surface by whole blocks, next to one to the last sample of the current block.
                    // The value of the sample jumped to is what the next comparison needs.
                    int block = blockIndex(ix, iy, iz);
                    while (!(flags[block].load(std::memory_order_relaxed) & kBlockMayBeInside)) {
                        const int clear = distance[block]; // blocks between this one and the nearest surface block
                        int jump;
                        if (clear >= 2) {
                            jump = static_cast<int>(static_cast<float>(clear - 1) * samplesPerBlock - 0.01f);
                        } else {
                            const QxVec3 at = qxAdd(s, qxScale(delta, static_cast<float>(k)));
                            const float pos[3] = {at.x, at.y, at.z};
                            const float dir[3] = {delta.x, delta.y, delta.z};
                            const int vox[3] = {ix, iy, iz};
                            float left = std::numeric_limits<float>::infinity();
                            for (int a = 0; a < 3; ++a) {
                                const float lo = static_cast<float>((vox[a] >> kBlockShift) * kBlockSize) - 0.5f;
                                if (dir[a] > 0.0f)
                                    left = std::min(left, (lo + static_cast<float>(kBlockSize) - pos[a]) / dir[a]);
                                else if (dir[a] < 0.0f)
                                    left = std::min(left, (pos[a] - lo) / -dir[a]);
                            }
                            jump = left >= 1.0f ? static_cast<int>(std::min(left, 1e6f)) : 0;
                        }
                        jump = std::min(jump, steps - 1 - k);
                        // Check where the jump lands (rounding); an estimate one too far is taken back.
                        int landing = -1, lx = 0, ly = 0, lz = 0;
                        for (; jump > 0; --jump) {
                            const QxVec3 q = qxAdd(s, qxScale(delta, static_cast<float>(k + jump)));
                            lx = qxNearestVoxel(q.x, vol.nx);
                            ly = qxNearestVoxel(q.y, vol.ny);
                            lz = qxNearestVoxel(q.z, vol.nz);
                            landing = blockIndex(lx, ly, lz);
                            if (clear >= 2 ? !(flags[landing].load(std::memory_order_relaxed) & kBlockMayBeInside)
                                           : landing == block)
                                break;
                        }
                        if (jump <= 0)
                            break;
                        k += jump;
                        ix = lx;
                        iy = ly;
                        iz = lz;
                        prev = vol.at(ix, iy, iz);
                        if (clear < 2)
                            break; // the next sample leaves the block: march on
                        block = landing;
                    }
                }
                if (!found)
                    continue;

                // Refine the crossing between the last two samples.
                QxVec3 a = qxSub(p, delta), b = p;
                float fa = vol.trilinear(a), fb = vol.trilinear(b);
                for (int r = 0; r < 3; ++r) {
                    const QxVec3 mid = qxScale(qxAdd(a, b), 0.5f);
                    qxBisect(&a, &b, &fa, &fb, mid, vol.trilinear(mid));
                }
                const QxVec3 q = qxRefinedPoint(a, b, fa, fb);
                const float f0 = vol.trilinear(q);
                // Gradient per millimetre, so that voxels of unequal edges give true normals.
                const QxVec3 g = qxVec3((vol.trilinear(qxVec3(q.x + offset, q.y, q.z)) - f0) / voxel.x,
                                        (vol.trilinear(qxVec3(q.x, q.y + offset, q.z)) - f0) / voxel.y,
                                        (vol.trilinear(qxVec3(q.x, q.y, q.z + offset)) - f0) / voxel.z);
                const QxVec3 n = qxNormalFromGradient(g);
                if (!qxIsValid(n))
                    continue;
                const QxVec3 vertex = qxVoxelToWorld(q, voxel, res);
                store3(pv + 3 * i, vertex);
                store3(pn + 3 * i, n);

                const QxVec3 view = qxSub(vertex, c);
                const float shade = qxShade(qxScale(view, 1.0f / qxLength(view)), n);
                float rgb[3] = {1.0f, 1.0f, 0.0f};
                if (colors) {
                    const std::int64_t index =
                        (static_cast<std::int64_t>(qxNearestVoxel(q.z, vol.nz)) * vol.ny + qxNearestVoxel(q.y, vol.ny)) *
                            vol.nx +
                        qxNearestVoxel(q.x, vol.nx);
                    for (int ch = 0; ch < 3; ++ch)
                        rgb[ch] = static_cast<float>(colors[3 * index + ch]) / 255.0f;
                }
                for (int ch = 0; ch < 3; ++ch)
                    pixel[ch] = static_cast<unsigned char>(shade * rgb[ch] * 255.0f);
                hits[i] = 1;
                ++hitCount;
            }
        }
    }
    m_hitCount = hitCount;

    // Predicted pyramid.
    for (int l = 1; l < m_levelCount; ++l) {
        const LevelMaps& src = *m_levels[l - 1];
        LevelMaps& dst = *m_levels[l];
        const float* sv = src.predictedVertices->pixels();
        const float* sn = src.predictedNormals->pixels();
        float* dv = dst.predictedVertices->pixels();
        float* dn = dst.predictedNormals->pixels();
        const int sw = src.width, sh = src.height;
#pragma omp parallel for schedule(dynamic, 4)
        for (int y = 0; y < dst.height; ++y)
            for (int x = 0; x < dst.width; ++x) {
                QxVec3 sumV = qxVec3(0.0f, 0.0f, 0.0f), sumN = qxVec3(0.0f, 0.0f, 0.0f);
                int countV = 0, countN = 0;
                bool vertexValid = true;
                for (int yy = std::max(0, 2 * y - 1); yy <= std::min(sh - 1, 2 * y + 1); ++yy)
                    for (int xx = std::max(0, 2 * x - 1); xx <= std::min(sw - 1, 2 * x + 1); ++xx) {
                        const int j = yy * sw + xx;
                        const QxVec3 v = load3(sv + 3 * j);
                        if (qxIsValid(v)) {
                            sumV = qxAdd(sumV, v);
                            ++countV;
                        } else {
                            vertexValid = false;
                        }
                        const QxVec3 nn = load3(sn + 3 * j);
                        if (qxIsValid(nn)) {
                            sumN = qxAdd(sumN, nn);
                            ++countN;
                        }
                    }
                const int o = 3 * (y * dst.width + x);
                if (vertexValid && countV > 0)
                    store3(dv + o, qxScale(sumV, 1.0f / static_cast<float>(countV)));
                else
                    storeNan3(dv + o);
                if (countN > 0)
                    store3(dn + o, qxScale(sumN, 1.0f / static_cast<float>(countN)));
                else
                    storeNan3(dn + o);
            }
    }
    return 0;
}

// ---------------------------------------------------------------------------------------------
// Camera tracking

void SurfaceReconstructionCPU::sumIcpTerms(int rows, float* sums)
{
    // Each plane is summed serially in pixel order (unmatched pixels add exact zeros and are left
    // out), so the sums are the same for any number of threads; planes go to threads in groups,
    // four running sums at a time.
    const std::int64_t width = m_width; // length of a plane's run in a row
    const float* terms = m_icpTerms.data();
    const int* counts = m_icpRowCounts.data();
    const int groups = std::max(1, std::min(kTermCount, omp_get_max_threads()));
#pragma omp parallel for schedule(static, 1)
    for (int g = 0; g < groups; ++g) {
        const int first = g * kTermCount / groups, last = (g + 1) * kTermCount / groups;
        for (int p0 = first; p0 < last; p0 += 4) {
            const int n = std::min(4, last - p0);
            float acc[4] = {0.0f, 0.0f, 0.0f, 0.0f};
            for (int y = 0; y < rows; ++y) {
                const float* row = terms + static_cast<std::int64_t>(y) * kTermCount * width;
                const float* src0 = row + p0 * width;
                const float* src1 = row + (p0 + std::min(1, n - 1)) * width;
                const float* src2 = row + (p0 + std::min(2, n - 1)) * width;
                const float* src3 = row + (p0 + std::min(3, n - 1)) * width;
                const int count = counts[y];
                for (int k = 0; k < count; ++k) {
                    acc[0] += src0[k];
                    acc[1] += src1[k];
                    acc[2] += src2[k];
                    acc[3] += src3[k];
                }
            }
            for (int j = 0; j < n; ++j)
                sums[p0 + j] = acc[j];
        }
    }
}

int SurfaceReconstructionCPU::trackIcp(const Eigen::Matrix4f& framePose, Eigen::Matrix4f& pose, bool& fuse,
                                       bool& tracked)
{
    tracked = true;
    fuse = false;
    if (!m_allocated)
        return -1;
    const Settings& settings = *m_settings;
    const float cosThreshold = std::cos(settings.angleThreshold * 3.14159265358979323846f / 180.0f);
    const float distThreshold = settings.distanceThreshold;
    Eigen::Matrix4f estimate = IcpSolve::rigidInverse(framePose); // camera -> volume
    float* terms = m_icpTerms.data();
    int* counts = m_icpRowCounts.data();

    for (int l = m_levelCount - 1; l >= 0 && tracked; --l) {
        const int iterations = l < static_cast<int>(settings.iterations.size()) ? settings.iterations[l] : 0;
        const LevelMaps& maps = *m_levels[l];
        const int w = maps.width, h = maps.height;
        const QxIntrinsics k = toIntrinsics(m_intrinsics[l]);
        const float* vert = maps.vertices->pixels();
        const float* nrm = maps.normals->pixels();
        const float* pv = maps.predictedVertices->pixels();
        const float* pn = maps.predictedNormals->pixels();

        for (int it = 0; it < iterations; ++it) {
            const QxRigid toCamera = toRigid(IcpSolve::rigidInverse(estimate));
            const QxRigid toVolume = toRigid(estimate);

#pragma omp parallel for schedule(dynamic, 4)
            for (int y = 0; y < h; ++y) {
                int count = 0;
                if (y > 0 && y < h - 1) {
                    // Row y keeps its 27 planes side by side (27 runs of up to W values), so that a
                    // pixel's terms land on a few nearby cache lines.
                    float* row = terms + static_cast<std::int64_t>(y) * kTermCount * m_width;
                    for (int x = 1; x < w - 1; ++x) {
                        const int i = y * w + x;
                        const QxVec3 m = load3(pv + 3 * i);
                        if (!qxIsValid(m))
                            continue;
                        const QxVec3 mc = qxTransform(toCamera, m);
                        if (!(mc.z > 1e-6f))
                            continue;
                        float u, v;
                        qxProject(mc, k, &u, &v);
                        const int px = qxNearestPixel(u, w), py = qxNearestPixel(v, h);
                        if (px < 1 || px >= w - 1 || py < 1 || py >= h - 1)
                            continue;
                        const int j = py * w + px;
                        const QxVec3 q = load3(vert + 3 * j);
                        if (!qxIsValid(q))
                            continue;
                        const QxVec3 n = load3(pn + 3 * i);
                        if (!qxIcpCompatible(q, load3(nrm + 3 * j), mc, qxRotate(toCamera, n), distThreshold,
                                             cosThreshold))
                            continue;
                        float jac[6], t[kTermCount];
                        const float r = qxIcpRow(qxTransform(toVolume, q), m, n, jac);
                        qxIcpTerms(jac, r, t);
                        for (int pl = 0; pl < kTermCount; ++pl)
                            row[pl * m_width + count] = t[pl];
                        ++count;
                    }
                }
                counts[y] = count;
            }

            float sums[kTermCount];
            sumIcpTerms(h, sums);
            const IcpSolve::Step step = IcpSolve::solve(sums);
            if (!step.solved) {
                // A coarse level may miss the normals that fix some motion (the tangent and
                // neighbourhood limits are millimetres, coarse pixels are wide): the finer levels
                // decide. Without a solution on the finest level the frame is lost.
                if (l == 0)
                    tracked = false;
                break;
            }
            estimate = step.increment * estimate;
            if (step.x.norm() < settings.updateThreshold)
                break;
        }
    }
    if (!tracked)
        return 0;

    IcpSolve::conclude(estimate, framePose, settings.maxTranslation, settings.maxRotation, settings.movementBasedUpdate,
                       pose, fuse, tracked);
    return 0;
}

// ---------------------------------------------------------------------------------------------
// Fusion

int SurfaceReconstructionCPU::integrateDepth(const Eigen::Matrix4f& pose, const TypedImage<unsigned char>* color,
                                             const TypedImage<float>* mapping)
{
    if (!m_allocated || !m_depthInput)
        return -1;
    if (mapping && (mapping->width() != m_width || mapping->height() != m_height || mapping->channels() != 2 ||
                    mapping->slices() != 1)) {
        LOG4CXX_ERROR(getLogger(), "SurfaceReconstruction: Couldn't update image mapping");
        return ReconstructionResult::MappingRefused;
    }
    if (color && (color->channels() != 3 || color->slices() != 1))
        return -1;
    Settings& settings = *m_settings;
    const int w = m_width, h = m_height;
    const unsigned short* depth = m_depthInput->pixels();
    const QxIntrinsics k = toIntrinsics(m_intrinsics[0]);
    const QxInverseIntrinsics kInv = toInverse(m_inverseIntrinsics[0]);
    float* rayDepth = m_rayDepth->pixels();
    unsigned char* disc = m_discontinuity->pixels();
    const bool useColor = m_color && color;

    // Depth jumps: the 7x7 minimum and maximum, one pass along rows and one along columns.
    unsigned short* rowMin = settings.rowMin.data();
    unsigned short* rowMax = settings.rowMax.data();
#pragma omp parallel for schedule(static)
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            unsigned short lo = 65535, hi = 0; // over measured neighbours
            for (int xx = std::max(0, x - kDiscontinuityRadius); xx <= std::min(w - 1, x + kDiscontinuityRadius); ++xx) {
                const unsigned short v = depth[y * w + xx];
                if (v > 0)
                    lo = std::min(lo, v);
                hi = std::max(hi, v);
            }
            rowMin[y * w + x] = lo;
            rowMax[y * w + x] = hi;
        }
    float maxRayDepth = 0.0f;
#pragma omp parallel for schedule(static) reduction(max : maxRayDepth)
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const int i = y * w + x;
            const int c = depth[i];
            int lo = 65535, hi = 0;
            for (int yy = std::max(0, y - kDiscontinuityRadius); yy <= std::min(h - 1, y + kDiscontinuityRadius); ++yy) {
                lo = std::min(lo, static_cast<int>(rowMin[yy * w + x]));
                hi = std::max(hi, static_cast<int>(rowMax[yy * w + x]));
            }
            // The window holds c itself, so lo and hi are measured depths whenever c is.
            const bool usable = c > 0 && !qxDepthJump(c, lo, kDepthJump) && !qxDepthJump(c, hi, kDepthJump);
            disc[i] = usable ? 255 : 0;
            rayDepth[i] = usable ? qxRayLength(static_cast<float>(x), static_cast<float>(y),
                                               static_cast<float>(c) / 10.0f, k)
                                 : 0.0f;
            maxRayDepth = std::max(maxRayDepth, rayDepth[i]);
        }

    // Pixels without depth between two usable ones of one surface take their mean, so that depth
    // with scattered missing rows and columns (registered to a larger colour image) still reaches
    // every voxel it covers instead of leaving them unobserved in a grid.
#pragma omp parallel for schedule(static)
    for (int y = 1; y < h - 1; ++y)
        for (int x = 1; x < w - 1; ++x) {
            const int i = y * w + x;
            if (depth[i] != 0)
                continue;
            // Opposite neighbours: across, along, then the diagonals (where a missing row meets a
            // missing column).
            const int pairs[4] = {1, w, w + 1, w - 1};
            int filled = 0;
            for (int k = 0; k < 4 && filled == 0; ++k)
                if (disc[i - pairs[k]] && disc[i + pairs[k]])
                    filled = qxFillGap(depth[i - pairs[k]], depth[i + pairs[k]], kDepthJump);
            if (filled > 0)
                rayDepth[i] = qxRayLength(static_cast<float>(x), static_cast<float>(y), static_cast<float>(filled) / 10.0f, k);
        }

    // Colour pixel and colour weight factor per depth pixel.
    int* colorIndex = settings.colorIndex.data();
    float* colorFactor = settings.colorFactor.data();
    if (useColor) {
        const int cw = color->width(), ch = color->height();
        const int mode = qxColorLookupMode(mapping != nullptr, cw == w && ch == h, settings.colorProjection);
        const float* map = mapping ? mapping->pixels() : nullptr;
        const float* normals = m_levels[0]->normals->pixels();
#pragma omp parallel for schedule(static)
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const int i = y * w + x;
                int cx = -1, cy = -1;
                bool ok = true;
                switch (mode) {
                case QX_COLOR_LOOKUP_MAPPING:
                    ok = qxColorPixelFromMapping(map[2 * i], map[2 * i + 1], cw, ch, &cx, &cy);
                    break;
                case QX_COLOR_LOOKUP_SAME:
                    cx = x;
                    cy = y;
                    break;
                case QX_COLOR_LOOKUP_PROJECTION:
                    ok = qxColorPixelFromProjection(x, y, static_cast<float>(depth[i]) / 10.0f, kInv,
                                                    settings.depthToColor, settings.colorIntrinsics, cw, ch, &cx,
                                                    &cy);
                    break;
                default:
                    qxColorPixelScaled(x, y, w, h, cw, ch, &cx, &cy);
                    break;
                }
                colorIndex[i] = ok ? cy * cw + cx : -1;
                colorFactor[i] = normals[3 * i + 2];
            }
    }

    // Blocks of voxels that cannot change: their projection covers no usable depth, or they lie
    // farther than every depth they project onto plus the truncation distance.
    {
        const int tw = (w + kTileSize - 1) / kTileSize, th = (h + kTileSize - 1) / kTileSize;
        float* tileMax = settings.tileMax.data();
#pragma omp parallel for schedule(static)
        for (int ty = 0; ty < th; ++ty)
            for (int tx = 0; tx < tw; ++tx) {
                float best = 0.0f;
                for (int y = ty * kTileSize; y < std::min(h, (ty + 1) * kTileSize); ++y)
                    for (int x = tx * kTileSize; x < std::min(w, (tx + 1) * kTileSize); ++x)
                        best = std::max(best, rayDepth[y * w + x]);
                tileMax[ty * tw + tx] = best;
            }
        const Eigen::Vector3i blocks = m_blockCount;
        const Eigen::Vector3i res = m_resolution;
        const Eigen::Vector3f vs = m_voxelSize;
        const Eigen::Matrix3f r = pose.topLeftCorner<3, 3>();
        const Eigen::Vector3f t = pose.topRightCorner<3, 1>();
        const Eigen::Vector3f eye = -r.transpose() * t; // camera centre, volume frame
        const float mu = m_truncation;
        unsigned char* visible = settings.blockVisible.data();
        const int total = blocks.prod();
#pragma omp parallel for schedule(static)
        for (int b = 0; b < total; ++b) {
            const int bxi = b % blocks.x(), byi = (b / blocks.x()) % blocks.y(), bzi = b / (blocks.x() * blocks.y());
            const int bi[3] = {bxi, byi, bzi};
            Eigen::Vector3f lo, hi; // the block's voxel centres span [lo, hi] (mm)
            for (int a = 0; a < 3; ++a) {
                const int first = bi[a] * kBlockSize, last = std::min(res(a) - 1, first + kBlockSize - 1);
                lo(a) = (static_cast<float>(first) - res(a) * 0.5f + 0.5f) * vs(a);
                hi(a) = (static_cast<float>(last) - res(a) * 0.5f + 0.5f) * vs(a);
            }
            float umin = std::numeric_limits<float>::infinity(), vmin = umin, umax = -umin, vmax = -umin;
            bool behind = false;
            for (int c = 0; c < 8 && !behind; ++c) {
                const Eigen::Vector3f corner((c & 1) ? hi.x() : lo.x(), (c & 2) ? hi.y() : lo.y(),
                                             (c & 4) ? hi.z() : lo.z());
                const Eigen::Vector3f pc = r * corner + t;
                if (!(pc.z() > 1.0f)) {
                    behind = true; // too close to bound its projection: keep the block
                    break;
                }
                float u, v;
                qxProject(qxVec3(pc.x(), pc.y(), pc.z()), k, &u, &v);
                umin = std::min(umin, u);
                umax = std::max(umax, u);
                vmin = std::min(vmin, v);
                vmax = std::max(vmax, v);
            }
            if (behind) {
                visible[b] = 1;
                continue;
            }
            // Pixels the voxel centres can round to, with a pixel to spare.
            const int px0 = static_cast<int>(std::max(0.0f, std::min(static_cast<float>(w), umin - 1.0f)));
            const int px1 = static_cast<int>(std::max(-1.0f, std::min(static_cast<float>(w - 1), umax + 1.0f)));
            const int py0 = static_cast<int>(std::max(0.0f, std::min(static_cast<float>(h), vmin - 1.0f)));
            const int py1 = static_cast<int>(std::max(-1.0f, std::min(static_cast<float>(h - 1), vmax + 1.0f)));
            float depthMax = 0.0f;
            for (int ty = py0 / kTileSize; py0 <= py1 && ty <= py1 / kTileSize; ++ty)
                for (int tx = px0 / kTileSize; px0 <= px1 && tx <= px1 / kTileSize; ++tx)
                    depthMax = std::max(depthMax, tileMax[ty * tw + tx]);
            const Eigen::Vector3f gap = (lo - eye).cwiseMax(eye - hi).cwiseMax(0.0f);
            visible[b] = depthMax > 0.0f && gap.norm() <= depthMax + mu + 0.01f;
        }
    }

    // Volume update: every voxel row along x is clipped to the part whose projection can land in
    // the image in front of the camera and not farther than the farthest measurement allows.
    const float mu = m_truncation;
    const float maxWeight = settings.maxWeight;
    const int nx = m_resolution.x(), ny = m_resolution.y(), nz = m_resolution.z();
    const Eigen::Matrix3f rot = pose.topLeftCorner<3, 3>();
    const Eigen::Vector3f dx = rot.col(0) * m_voxelSize.x();
    const QxVec3 voxel = qxVec3(m_voxelSize.x(), m_voxelSize.y(), m_voxelSize.z());
    const QxVec3 res = qxVec3(static_cast<float>(nx), static_cast<float>(ny), static_cast<float>(nz));
    const QxVec3 origin = qxVoxelToWorld(qxVec3(0.0f, 0.0f, 0.0f), voxel, res);
    const QxRigid toCamera = toRigid(pose);
    const double farLimit = static_cast<double>(maxRayDepth) + mu;
    float* tsdf = m_tsdf->pixels();
    float* weights = m_weight->pixels();
    unsigned char* colors = useColor ? m_color->pixels() : nullptr;
    unsigned char* colorWeights = useColor ? m_colorWeight->pixels() : nullptr;
    const unsigned char* image = useColor ? color->pixels() : nullptr;
    std::atomic<unsigned char>* flags = m_blockFlags.get();
    const int bxCount = m_blockCount.x(), byCount = m_blockCount.y();
    const double fx = k.fx, fy = k.fy, cxp = k.cx + 0.5, cyp = k.cy + 0.5;

    if (!(maxRayDepth > 0.0f))
        return 0;

#pragma omp parallel for schedule(dynamic, 1)
    for (int z = 0; z < nz; ++z) {
        unsigned char rowFlags[kMaxBlocksPerRow];
        for (int y = 0; y < ny; ++y) {
            // Camera point of voxel (0, y, z); voxel x adds dx.
            const QxVec3 start = qxTransform(
                toCamera, qxVec3(origin.x, origin.y + static_cast<float>(y) * voxel.y, origin.z + static_cast<float>(z) * voxel.z));
            const double ax = start.x, ay = start.y, az = start.z;
            const double bxv = dx.x(), byv = dx.y(), bzv = dx.z();
            double lo = 0.0, hi = nx - 1;
            narrow(az - 1e-3, bzv, lo, hi);                                       // in front of the camera
            narrow(farLimit - az, -bzv, lo, hi);                                  // not beyond every measurement
            narrow(fx * ax + cxp * az, fx * bxv + cxp * bzv, lo, hi);             // u >= -0.5
            narrow(-(fx * ax + (cxp - w) * az), -(fx * bxv + (cxp - w) * bzv), lo, hi); // u < w - 0.5
            narrow(fy * ay + cyp * az, fy * byv + cyp * bzv, lo, hi);
            narrow(-(fy * ay + (cyp - h) * az), -(fy * byv + (cyp - h) * bzv), lo, hi);
            if (!(lo <= hi))
                continue;
            const int x0 = std::max(0, static_cast<int>(std::floor(std::max(lo, -1.0))) - 1);
            const int x1 = std::min(nx - 1, static_cast<int>(std::ceil(std::min(hi, static_cast<double>(nx)))) + 1);
            if (x0 > x1)
                continue;
            const int firstBlock = x0 >> kBlockShift, lastBlock = x1 >> kBlockShift;
            for (int b = firstBlock; b <= lastBlock; ++b)
                rowFlags[b] = 0;

            const std::int64_t rowBase = (static_cast<std::int64_t>(z) * ny + y) * nx;
            const std::int64_t blockRow =
                (static_cast<std::int64_t>(z >> kBlockShift) * byCount + (y >> kBlockShift)) * bxCount;
            const unsigned char* visibleRow = settings.blockVisible.data() + blockRow;
            for (int x = x0; x <= x1; ++x) {
                if (!visibleRow[x >> kBlockShift]) {
                    x |= kBlockSize - 1; // on to the next block
                    continue;
                }
                const QxVec3 pc = qxVec3(start.x + static_cast<float>(x) * dx.x(), start.y + static_cast<float>(x) * dx.y(),
                                         start.z + static_cast<float>(x) * dx.z());
                if (!(pc.z > 0.0f))
                    continue;
                float u, v;
                qxProject(pc, k, &u, &v);
                const int pu = qxNearestPixel(u, w), pvv = qxNearestPixel(v, h);
                if (pu < 0 || pvv < 0)
                    continue;
                const int pix = pvv * w + pu;
                const float d = rayDepth[pix];
                if (d == 0.0f || d - pc.z < -mu)
                    continue; // no usable depth, or surely more than mu behind the surface
                float s, sw;
                if (!qxTsdfSample(d, qxLength(pc), mu, &s, &sw))
                    continue;
                const std::int64_t idx = rowBase + x;
                qxTsdfUpdate(&tsdf[idx], &weights[idx], s, sw, maxWeight);
                rowFlags[x >> kBlockShift] |= tsdf[idx] <= 0.0f ? (kBlockObserved | kBlockMayBeInside) : kBlockObserved;

                if (colors && qxColorSampleUsable(s)) {
                    const int ci = colorIndex[pix];
                    if (ci < 0)
                        continue;
                    const unsigned char* src = image + 3 * static_cast<std::int64_t>(ci);
                    unsigned char* dst = colors + 3 * idx;
                    const int c0 = colorWeights[idx];
                    if (c0 == 0) {
                        if (!qxIsNan(colorFactor[pix])) {
                            dst[0] = src[0];
                            dst[1] = src[1];
                            dst[2] = src[2];
                            colorWeights[idx] = 1;
                        }
                    } else {
                        const float wc = qxColorSampleWeight(sw, colorFactor[pix]);
                        if (!qxIsNan(wc)) {
                            const float c0f = static_cast<float>(c0);
                            const float factor = qxBlendFactor(wc, c0f);
                            for (int ch = 0; ch < 3; ++ch)
                                dst[ch] = static_cast<unsigned char>(qxBlendChannel(src[ch], dst[ch], wc, c0f, factor));
                            colorWeights[idx] = static_cast<unsigned char>(qxNextColorWeight(wc, c0f, kMaxColorWeight));
                        }
                    }
                }
            }
            for (int b = firstBlock; b <= lastBlock; ++b) {
                std::atomic<unsigned char>& flag = flags[blockRow + b];
                if ((flag.load(std::memory_order_relaxed) | rowFlags[b]) != flag.load(std::memory_order_relaxed))
                    flag.fetch_or(rowFlags[b], std::memory_order_relaxed); // a locked write only on change
            }
        }
    }
    return 0;
}

} // namespace Quendrix
