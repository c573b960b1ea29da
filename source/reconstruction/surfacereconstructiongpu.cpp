/*
 * Runs dense surface reconstruction on an OpenCL device. A depth frame is filtered into a pyramid
 * of vertex and normal maps, the distance volume is ray-cast into predicted maps, ICP aligns the
 * two, and the frame is then fused into the volume. The constructor builds the kernels and init
 * allocates the volume and images; after that processFrame hands a step to runStep, which works
 * through the stage methods below. Those stages share the pose buffers and the level 0 matches
 * buffer, so their order matters: depth maps, prediction, match count, tracking, integration.
 */
#include "reconstruction/surfacereconstructiongpu.h"

#include "core/image.h"
#include "core/logging.h"
#include "core/reconstructionparameters.h"
#include "core/timer.h"
#include "core/typedimage.h"
#include "reconstruction/clcontext.h"
#include "reconstruction/climage.h"
#include "reconstruction/clprogram.h"
#include "reconstruction/clreduce.h"
#include "reconstruction/enginecommon.h"
#include "reconstruction/surfacereconstructionsolve.h"

#include "common/reconstructionformulas.h"

#include <Eigen/LU>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>
#include <stdexcept>

namespace Quendrix {

namespace {

// This engine's depth filter (the host engine has its own).
constexpr float kSigmaSpace = 4.5f;             // pixels
// The depth images are CL_UNORM_INT16, which kernels read as raw / 65535, so the sigma is divided
// the same way: 30 raw units become about 0.000458. Both the bilateral and the depth downsample
// kernels receive it.
constexpr float kSigmaRange = 30.0f / 65535.0f; // 30 raw units, 3 mm, in normalised depth
// Payload of one result slot without padding. The distance between slots is m_slotStride, which is
// this size rounded up to the device's alignment.
constexpr std::uint32_t kSlotBytes = SurfaceReconstructionGPU::SlotFloats * sizeof(float);

// Indexed by the kernel constants, so the order must follow them. The last three names repeat
// earlier ones because the same kernel functions are built a second time with COLOR_VOLUME
// defined; in the launch record the plain and colour variants therefore look alike.
const char* const kKernelNames[] = {"computeVertexMap",
                                    "computeTangentMap",
                                    "computeNormalMap",
                                    "computeCurvatureMap",
                                    "predictSurface",
                                    "computeICP",
                                    "bilateralFilter",
                                    "downsample",
                                    "downsampleVertexMap",
                                    "downsampleNormalMap",
                                    "initVolume",
                                    "integrate",
                                    "scaleDepthMap",
                                    "computeDepthDiscontinuityMap",
                                    "predictSurface",
                                    "initVolume",
                                    "integrate"};

/// A plain buffer of the given geometry, optionally filled from host memory.
std::unique_ptr<ClImage> makeBuffer(ClContext* context, int access, int type, int width, int height,
                                    int slices, int channels, const void* hostData = nullptr,
                                    const Eigen::Vector3d* spacing = nullptr)
{
    Image shape(type, width, height, slices, channels);
    // Spacing is given for the voxel volumes; the per-pixel maps and matrix buffers leave it null
    // and keep the default.
    if (spacing)
        shape.setSpacing(*spacing);
    return std::make_unique<ClImage>(ClImage::KindBuffer, access, shape, hostData, 0, 0, context);
}

/// A 2-D OpenCL image of 16-bit normalised depth.
std::unique_ptr<ClImage> makeDepthImage(ClContext* context, int width, int height)
{
    return std::make_unique<ClImage>(ClImage::KindImage, ClImage::ReadWrite,
                                     Image(TypeCode::UnsignedShort, width, height, 1, 1), nullptr, CL_R,
                                     CL_UNORM_INT16, context);
}

} // namespace

// Device memory of one pyramid level: the maps measured from the frame, the maps predicted from
// the volume, and the ICP terms with the views that let each term be reduced separately. The
// buffers that take part in tracking exist at every level, while the matches buffer is used at
// level 0.
struct SurfaceReconstructionGPU::Level
{
    int width = 0;
    int height = 0;
    std::unique_ptr<ClImage> rawDepth, filteredDepth, vertices, normals, tangentsA, tangentsB, curvature,
        predictedVertices, predictedNormals, matches, matrixTerms, vectorTerms;
    // One view per ICP term. A symmetric 6x6 matrix has 6 * 7 / 2 = 21 distinct entries, and the
    // right-hand side adds 6 more, so a tracking iteration reduces 27 planes.
    std::unique_ptr<ClImage> matrixPlanes[21];
    std::unique_ptr<ClImage> vectorPlanes[6];
    // Views into m_results, which the engine owns, not this level. Members are destroyed in
    // reverse order of declaration, so the plane views above go before matrixTerms and
    // vectorTerms, the buffers they point into.
    std::unique_ptr<ClImage> resultSlots[TermCount];
};

// ---------------------------------------------------------------------------------------------
// Construction

SurfaceReconstructionGPU::SurfaceReconstructionGPU(ClContext* context) : m_context(context)
{
    // Covers MaxLevels rather than the levels in use, so that each matrix has a defined value
    // before init sets the real intrinsics.
    for (int l = 0; l < MaxLevels; ++l) {
        m_K[l].setIdentity();
        m_Kinv[l].setIdentity();
    }
    // A null context asks for the shared default one. Whatever exception its creation raises is
    // logged and turned into a runtime_error, so callers have one type to catch.
    if (!m_context) {
        try {
            m_context = ClContext::defaultContext();
        } catch (const std::exception&) {
            LOG4CXX_ERROR(getLogger(),
                          "SurfaceReconstruction: Failed to create and initialize OpenCL context");
            throw std::runtime_error("SurfaceReconstruction could not be created. OpenCL error");
        }
    }
    // createKernels has already logged the cause and released what it had built; m_outOfMemory
    // tells which of the two messages fits.
    if (!createKernels()) {
        if (m_outOfMemory)
            throw std::runtime_error("SurfaceReconstruction could not be created. Not enough CPU memory.");
        throw std::runtime_error("SurfaceReconstruction could not be created. OpenCL error");
    }
}

// Goes to releaseBuffers directly instead of through release(), so the parameters object is not
// dereferenced here.
SurfaceReconstructionGPU::~SurfaceReconstructionGPU()
{
    releaseBuffers();
    releaseKernels();
}

// Drops the kernels before the programs they were created from. Afterwards the kernel pointers and
// m_reducer are null, which is the state init tests for.
void SurfaceReconstructionGPU::releaseKernels()
{
    for (auto& kernel : m_kernels)
        kernel.reset();
    for (auto& program : m_programs)
        program.reset();
    m_reducer.reset();
}

// Builds both program variants and the reducer, all or nothing: a failure at any point releases
// the part already made and returns false. It starts by releasing earlier kernels, so it can be
// called again.
bool SurfaceReconstructionGPU::createKernels()
{
    m_outOfMemory = false;
    releaseKernels();
    try {
        m_programs[0] =
            std::make_unique<ClProgram>("SurfaceReconstruction", std::string(), std::string(), m_context);
        // Relies on the kernel constants from KVertexMap to KDiscontinuity being consecutive and
        // belonging to the build without colour. The loop further down makes the same assumption
        // for the colour range.
        for (int k = KVertexMap; k <= KDiscontinuity; ++k)
            m_kernels[k].reset(m_programs[0]->createKernel(kKernelNames[k]));
        // The same source compiled with COLOR_VOLUME gives kernels with a longer argument list.
        // That is why the launching code below counts argument positions with a++ instead of using
        // fixed numbers.
        m_programs[1] =
            std::make_unique<ClProgram>("SurfaceReconstruction", std::string(), "-D COLOR_VOLUME", m_context);
        for (int k = KPredictSurfaceColor; k <= KIntegrateColor; ++k)
            m_kernels[k].reset(m_programs[1]->createKernel(kKernelNames[k]));
        m_reducer = std::make_unique<ClReduce>(m_context);
    } catch (const std::bad_alloc&) {
        LOG4CXX_ERROR(getLogger(), "SurfaceReconstruction: Couldn't allocate memory");
        releaseKernels();
        // bad_alloc derives from std::exception, so its handler has to come first; otherwise this
        // flag would not be set and the constructor would report an OpenCL error.
        m_outOfMemory = true;
        return false;
    } catch (const std::exception&) {
        LOG4CXX_ERROR(getLogger(), "SurfaceReconstruction: Failed to create and initialize OpenCL context");
        releaseKernels();
        return false;
    }
    return true;
}

// ---------------------------------------------------------------------------------------------
// Lifecycle

bool SurfaceReconstructionGPU::init(ReconstructionParameters* parameters)
{
    // Takes the previous parameters if the engine was running. Only the path that reaches the end
    // of init calls succeeded(); every refusal returns without it.
    ActiveFlagHandover previous(m_initialised ? m_parameters : nullptr);
    if (m_initialised)
        releaseBuffers();
    // The old buffers are gone by now, so a refusal from here on leaves the engine uninitialised
    // rather than running with its former settings.
    if (!parameters) {
        LOG4CXX_ERROR(getLogger(), "SurfaceReconstruction: no reconstruction parameters");
        return false;
    }
    if (!m_kernels[KInitVolume] || !m_reducer) {
        LOG4CXX_ERROR(getLogger(), "SurfaceReconstruction: Failed to create and initialize OpenCL context");
        return false;
    }
    // The pointer is kept so that each step can read fresh settings; the work itself uses the copy
    // in m_step, so a change made to the parameters meanwhile cannot mix old and new values.
    m_parameters = parameters;
    m_step = *parameters;
    const ReconstructionParameters& p = m_step;
    // A level count outside the range is corrected instead of refused: 0 becomes 1, and anything
    // above MaxLevels becomes MaxLevels. Other unusable values are refused just below.
    const int levels = std::clamp(p.icpLevels, 1, static_cast<int>(MaxLevels));
    const std::string refusal = unusableParameters(p, levels);
    if (!refusal.empty()) {
        LOG4CXX_ERROR(getLogger(), refusal);
        return false;
    }
    m_resolution = p.volumeResolution;
    // Edge length per axis, which may differ between axes. A volume 2 units wide with 256 voxels
    // gives 2 / 256 = 0.0078125.
    for (int a = 0; a < 3; ++a)
        m_voxelSize(a) = static_cast<float>(p.volumeSize(a) / m_resolution(a));
    m_levels = levels;
    m_curvature = p.icpUseCurvature;
    m_colorEnabled = p.colorVolume;

    m_depthWidth = p.depthWidth(0);
    m_depthHeight = p.depthHeight(0);
    m_colorWidth = p.colorWidth(0);
    m_colorHeight = p.colorHeight(0);
    // The colour images need a non-empty size to be allocated, so the depth size is used for now.
    // fitImages reallocates them when a colour frame of another size comes in.
    if (m_colorEnabled && (m_colorWidth <= 0 || m_colorHeight <= 0)) {
        // A colour size arrives with the first colour frame.
        m_colorWidth = m_depthWidth;
        m_colorHeight = m_depthHeight;
    }

    // Kept apart from m_pose because resetVolume returns to it after tracking has moved the pose.
    m_initialPose = p.volumeTransformation().cast<float>();
    m_pose = m_initialPose;
    m_framePose = m_initialPose;
    m_firstFrame = true;

    Eigen::Matrix3d k;
    p.depthIntrinsics(0, k);
    setIntrinsics(k);
    // truncation() reads m_voxelSize and m_step, so both have to be set before this call.
    m_truncationUsed = truncation();

    // Also allocates the frame images and sets m_initialised. It cleans up after itself on
    // failure, whereas a failed runInitVolume leaves the buffers to be released here.
    if (!allocateVolumes())
        return false;
    if (!runInitVolume()) {
        releaseBuffers();
        return false;
    }
    previous.succeeded(parameters);
    return true;
}

// Does nothing on an engine that is not initialised, so a second call is harmless and does not
// clear the active flag again.
void SurfaceReconstructionGPU::release()
{
    if (!m_initialised)
        return;
    releaseBuffers();
    if (m_parameters)
        m_parameters->setActive(false);
}

// Empties the volume on the device and keeps every buffer. Setting m_firstFrame makes the next
// frame count as the first one again, which is fused at its pose without tracking.
void SurfaceReconstructionGPU::resetVolume()
{
    if (!m_initialised || !m_tsdf || (m_colorEnabled && !m_color))
        return;
    runInitVolume();
    m_pose = m_initialPose;
    m_framePose = m_initialPose;
    m_firstFrame = true;
}

// Returns the published copy under the lock, not m_pose, so another thread can ask for the pose
// while a step is changing m_pose.
Eigen::Matrix4f SurfaceReconstructionGPU::getPose() const
{
    std::lock_guard<std::mutex> guard(m_publishedMutex);
    return m_published;
}

// Sets the pose the next step starts from. getPose does not show it until startPose publishes it.
void SurfaceReconstructionGPU::setPose(const Eigen::Matrix4f& pose)
{
    m_pose = pose;
}

void SurfaceReconstructionGPU::publish(const Eigen::Matrix4f& pose)
{
    std::lock_guard<std::mutex> guard(m_publishedMutex);
    m_published = pose;
}

// Computed from the present settings, with the longest voxel edge because the voxels need not be
// cubes. The result can differ from m_truncationUsed until the next prediction or integration
// runs.
float SurfaceReconstructionGPU::truncation() const
{
    return qxTruncation(m_voxelSize.maxCoeff(), static_cast<float>(m_step.minTruncation),
                        QX_MIN_TRUNCATION_VOXELS);
}

// Reports the value last used by init, prediction or integration, which is the one that matches
// the work already done on the volume.
float SurfaceReconstructionGPU::truncationDistance() const
{
    return m_truncationUsed;
}

// Fills every level up to MaxLevels, whatever the number in use. The inverse is taken in double
// and rounded to float afterwards, which loses less than inverting the rounded matrix.
void SurfaceReconstructionGPU::setIntrinsics(const Eigen::Matrix3d& k)
{
    for (int l = 0; l < MaxLevels; ++l) {
        const Eigen::Matrix3d kl = levelIntrinsics(k, l);
        m_K[l] = kl.cast<float>();
        m_Kinv[l] = kl.inverse().cast<float>();
    }
}

// ---------------------------------------------------------------------------------------------
// Device memory

void SurfaceReconstructionGPU::setWorkSize(int k, int level, int width, int height)
{
    // A dimension below 1 is raised to 1, so the launch range is never empty.
    std::uint32_t sizes[2] = {static_cast<std::uint32_t>(std::max(width, 1)),
                              static_cast<std::uint32_t>(std::max(height, 1))};
    std::uint32_t local[2] = {1, 1};
    m_kernels[k]->setWorkSize(2, sizes, local);
    // The sizes are copied back after the kernel call, because it receives them by pointer and may
    // adjust them. launch uses these stored values. They are kept per level since one kernel runs
    // at several image sizes.
    WorkSize& ws = m_work[k][level];
    ws.global[0] = sizes[0];
    ws.global[1] = sizes[1];
    ws.local[0] = local[0];
    ws.local[1] = local[1];
}

// Creates everything that depends on the volume, then the frame images. On any failure it releases
// what exists and returns false, so m_initialised is true only when both sets are complete.
bool SurfaceReconstructionGPU::allocateVolumes()
{
    const int nx = m_resolution.x(), ny = m_resolution.y(), nz = m_resolution.z();
    const Eigen::Vector3d spacing = m_voxelSize.cast<double>();
    try {
        // A voxel takes 2 bytes of distance and 4 of weight, and colour adds 3 + 1. At 512 x 512 x
        // 512 voxels that is 768 MiB without colour and 1280 MiB with it, so this is the likeliest
        // place to run out of device memory.
        m_tsdf = makeBuffer(m_context, ClImage::ReadWrite, TypeCode::UnsignedShort, nx, ny, nz, 1, nullptr,
                            &spacing);
        m_weight =
            makeBuffer(m_context, ClImage::ReadWrite, TypeCode::Float, nx, ny, nz, 1, nullptr, &spacing);
        if (m_colorEnabled) {
            m_color = makeBuffer(m_context, ClImage::ReadWrite, TypeCode::UnsignedByte, nx, ny, nz, 3,
                                 nullptr, &spacing);
            m_colorWeight = makeBuffer(m_context, ClImage::ReadWrite, TypeCode::UnsignedByte, nx, ny, nz, 1,
                                       nullptr, &spacing);
        }
        // Sub-buffers must start at the device's base-address alignment: the slots are that far apart.
        m_slotStride = static_cast<std::uint32_t>(m_context->device()->alignOffset(kSlotBytes));
        // One slot per term, counted in floats and including the padding. With a stride of 256
        // bytes each slot starts 64 floats after the one before it, and the whole is TermCount *
        // 64 floats.
        const int resultFloats = static_cast<int>(TermCount * m_slotStride / sizeof(float));
        m_download.assign(static_cast<size_t>(resultFloats), 0.0f);
        // Each level has its own device buffer, while m_download is the single host copy,
        // overwritten by every tracking iteration. The buffers have equal size, so one host vector
        // fits them all.
        for (int l = 0; l < m_levels; ++l)
            m_results[l] = makeBuffer(m_context, ClImage::WriteOnly, TypeCode::Float, resultFloats, 1, 1, 1,
                                      m_download.data());
        // These three hold matrices that change with the pose; they are written right before the
        // launches that read them.
        m_inverseProjection = makeBuffer(m_context, ClImage::ReadOnly, TypeCode::Float, 3, 3, 1, 1);
        m_poseBuffer = makeBuffer(m_context, ClImage::ReadOnly, TypeCode::Float, 4, 4, 1, 1);
        m_inversePoseBuffer = makeBuffer(m_context, ClImage::ReadOnly, TypeCode::Float, 4, 4, 1, 1);
    } catch (const std::bad_alloc&) {
        LOG4CXX_ERROR(getLogger(), "SurfaceReconstruction: Couldn't allocate memory");
        releaseBuffers();
        return false;
    } catch (const std::exception&) {
        LOG4CXX_ERROR(getLogger(), "SurfaceReconstruction: Failed to create OpenCL buffers");
        releaseBuffers();
        return false;
    }
    // The volume kernels are launched over x and y only; nz reaches them through the resolution
    // argument. They have no pyramid, so level 0 holds their work size.
    for (int k : {KInitVolume, KInitVolumeColor, KIntegrate, KIntegrateColor})
        setWorkSize(k, 0, nx, ny);
    m_initialised = allocateFrameImages();
    if (!m_initialised)
        releaseBuffers();
    return m_initialised;
}

// Creates everything whose size follows the depth or colour image, and leaves the volume alone so
// that fitImages can call it between frames. m_frameImages is cleared first and set last, so a
// half-built set is never taken as usable.
bool SurfaceReconstructionGPU::allocateFrameImages()
{
    m_frameImages = false;
    const int w = m_depthWidth, h = m_depthHeight;
    // Checked before any allocation, so an image too small for the requested number of levels is
    // refused with nothing to undo.
    if (!pyramidFits(w, h, m_levels)) {
        LOG4CXX_ERROR(getLogger(), pyramidMessage(m_levels));
        return false;
    }
    try {
        m_scaledDepth = makeDepthImage(m_context, w, h);
        // No mapping entry is a colour pixel until the first mapping image arrives.
        const std::vector<float> noMapping(static_cast<size_t>(w) * h * 2,
                                           std::numeric_limits<float>::infinity());
        m_mapping = makeBuffer(m_context, ClImage::ReadOnly, TypeCode::Float, w, h, 1, 2, noMapping.data());
        m_scene = makeBuffer(m_context, ClImage::WriteOnly, TypeCode::UnsignedByte, w, h, 1, 3);
        // Four channels because OpenCL does not offer CL_RGB with CL_UNORM_INT8. The three-channel
        // input is widened through m_colorStaging before each upload.
        if (m_colorEnabled)
            m_colorInput =
                std::make_unique<ClImage>(ClImage::KindImage, ClImage::ReadOnly,
                                          Image(TypeCode::UnsignedByte, m_colorWidth, m_colorHeight, 1, 4),
                                          nullptr, CL_RGBA, CL_UNORM_INT8, m_context);
        const ClDevice* device = m_context->device();
        for (int l = 0; l < m_levels; ++l) {
            auto level = std::make_unique<Level>();
            // Each level halves the one before and rounds down: 640 x 480 gives 160 x 120 at level
            // 2, and a width of 85 gives 42 at level 1.
            const int lw = w >> l, lh = h >> l;
            level->width = lw;
            level->height = lh;
            level->rawDepth = makeDepthImage(m_context, lw, lh);
            level->filteredDepth = makeDepthImage(m_context, lw, lh);
            level->vertices = makeBuffer(m_context, ClImage::ReadWrite, TypeCode::Float, lw, lh, 1, 3);
            level->normals = makeBuffer(m_context, ClImage::ReadWrite, TypeCode::Float, lw, lh, 1, 3);
            level->tangentsA = makeBuffer(m_context, ClImage::ReadWrite, TypeCode::Float, lw, lh, 1, 3);
            level->tangentsB = makeBuffer(m_context, ClImage::ReadWrite, TypeCode::Float, lw, lh, 1, 3);
            level->curvature = makeBuffer(m_context, ClImage::ReadWrite, TypeCode::Float, lw, lh, 1, 1);
            level->predictedVertices =
                makeBuffer(m_context, ClImage::ReadWrite, TypeCode::Float, lw, lh, 1, 3);
            level->predictedNormals =
                makeBuffer(m_context, ClImage::ReadWrite, TypeCode::Float, lw, lh, 1, 1 * 3);
            level->matches = makeBuffer(m_context, ClImage::ReadWrite, TypeCode::Float, lw, lh, 1, 1);
            // Planes start at aligned offsets so that each can be a sub-buffer of its own.
            const std::uint32_t planeBytes = static_cast<std::uint32_t>(lw) * lh * sizeof(float);
            // Rounds a plane up to the device's alignment. For a level of 84 x 60 a plane is 20160
            // bytes; with 256-byte alignment the stride is 20224 bytes, or 5056 floats. The ICP
            // kernel gets the same stride from m_planeStride, so the two must agree.
            const std::uint32_t stride = static_cast<std::uint32_t>(device->alignOffset(planeBytes));
            m_planeStride[l] = stride;
            const int strideFloats = static_cast<int>(stride / sizeof(float));
            // One row per term, each row one padded plane.
            level->matrixTerms =
                makeBuffer(m_context, ClImage::ReadWrite, TypeCode::Float, strideFloats, 21, 1, 1);
            level->vectorTerms =
                makeBuffer(m_context, ClImage::ReadWrite, TypeCode::Float, strideFloats, 6, 1, 1);
            // Each view covers planeBytes, not the full stride, so the padding between planes
            // stays out of the sums.
            for (int k = 0; k < 21; ++k)
                level->matrixPlanes[k] = std::make_unique<ClImage>(
                    ClImage::ReadOnly, *level->matrixTerms, k * stride, planeBytes, lw, lh, 1, 1, m_context);
            for (int k = 0; k < 6; ++k)
                level->vectorPlanes[k] = std::make_unique<ClImage>(
                    ClImage::ReadOnly, *level->vectorTerms, k * stride, planeBytes, lw, lh, 1, 1, m_context);
            // Matrix terms take slots 0 to 20 and vector terms 21 to 26. As they all lie in
            // m_results[l], a single read fetches a whole iteration's sums.
            for (int k = 0; k < TermCount; ++k)
                level->resultSlots[k] =
                    std::make_unique<ClImage>(ClImage::WriteOnly, *m_results[l], k * m_slotStride, kSlotBytes,
                                              SlotFloats, 1, 1, 1, m_context);
            // Stored only when complete. If an allocation above throws, the local level frees its
            // own images and releaseFrameImages removes the levels stored earlier.
            m_level[l] = std::move(level);
        }
        if (m_colorEnabled)
            m_colorStaging = std::make_unique<TypedImage<unsigned char>>(TypeCode::UnsignedByte, m_colorWidth,
                                                                         m_colorHeight, 1, 4);
    } catch (const std::bad_alloc&) {
        LOG4CXX_ERROR(getLogger(), "SurfaceReconstruction: Couldn't allocate memory");
        releaseFrameImages();
        return false;
    } catch (const std::exception&) {
        LOG4CXX_ERROR(getLogger(), "SurfaceReconstruction: Failed to create OpenCL buffers");
        releaseFrameImages();
        return false;
    }
    for (int l = 0; l < m_levels; ++l) {
        const int lw = m_level[l]->width, lh = m_level[l]->height;
        for (int k : {KVertexMap, KTangentMap, KNormalMap, KCurvatureMap, KPredictSurface,
                      KPredictSurfaceColor, KIcp, KBilateral})
            setWorkSize(k, l, lw, lh);
        // The downsample kernels take the size of the level they write, and level 0 is not
        // produced by downsampling.
        if (l > 0)
            for (int k : {KDownsample, KDownsampleVertices, KDownsampleNormals})
                setWorkSize(k, l, lw, lh);
    }
    setWorkSize(KScaleDepth, 0, w, h);
    setWorkSize(KDiscontinuity, 0, w, h);
    m_frameImages = true;
    return true;
}

void SurfaceReconstructionGPU::releaseFrameImages()
{
    for (auto& level : m_level)
        level.reset(); // sub-buffers go before their parents (declaration order)
    m_scaledDepth.reset();
    m_mapping.reset();
    m_scene.reset();
    m_colorInput.reset();
    m_colorStaging.reset();
    m_frameImages = false;
}

// The levels must go first, as their result slots are views into m_results. Clearing m_initialised
// at the end makes release and resetVolume do nothing until the next init.
void SurfaceReconstructionGPU::releaseBuffers()
{
    releaseFrameImages();
    m_tsdf.reset();
    m_weight.reset();
    m_color.reset();
    m_colorWeight.reset();
    for (auto& results : m_results)
        results.reset();
    // Swapping with an empty vector gives the memory back; clear() would keep the capacity.
    std::vector<float>().swap(m_download);
    m_inverseProjection.reset();
    m_poseBuffer.reset();
    m_inversePoseBuffer.reset();
    m_initialised = false;
}

// Writes the starting state into the volume buffers. The argument order depends on the build: the
// resolution is argument 2 without colour, but 3 with it, after the colour buffer and before the
// colour weights. This launch is not entered in m_launches.
bool SurfaceReconstructionGPU::runInitVolume()
{
    const int k = m_colorEnabled ? KInitVolumeColor : KInitVolume;
    ClKernel& kernel = *m_kernels[k];
    int a = 0;
    kernel.setArgImage(a++, m_tsdf.get());
    kernel.setArgImage(a++, m_weight.get());
    if (m_colorEnabled)
        kernel.setArgImage(a++, m_color.get());
    kernel.setArgInt3(a++, m_resolution.x(), m_resolution.y(), m_resolution.z());
    if (m_colorEnabled)
        kernel.setArgImage(a++, m_colorWeight.get());
    const WorkSize& ws = m_work[k][0];
    const int code = kernel.run(2, ws.global, ws.local);
    if (code != CL_SUCCESS) {
        LOG4CXX_ERROR(getLogger(), "SurfaceReconstruction: Couldn't execute initVolumes kernel");
        return false;
    }
    return true;
}

// Runs a kernel with the stored size for that level; the caller must have set its arguments. The
// message has to end in an open bracket, since the error code and the closing bracket are
// appended, as in "kernel (-5)".
bool SurfaceReconstructionGPU::launch(int k, int level, const char* message)
{
    const WorkSize& ws = m_work[k][level];
    const int code = m_kernels[k]->run(2, ws.global, ws.local);
    // Recorded before the result is checked, so a failed launch appears in the list too.
    m_launches.push_back(kKernelNames[k]);
    if (code != CL_SUCCESS) {
        LOG4CXX_ERROR(getLogger(), message << code << ")");
        return false;
    }
    return true;
}

// Like the four getters after it, returns null for a level that is out of range or not allocated.
// The image stays owned by the engine, so the pointer ends with the next release or change of
// image size.
const ClImage* SurfaceReconstructionGPU::filteredDepth(int level) const
{
    return level >= 0 && level < m_levels && m_level[level] ? m_level[level]->filteredDepth.get() : nullptr;
}
const ClImage* SurfaceReconstructionGPU::vertexMap(int level) const
{
    return level >= 0 && level < m_levels && m_level[level] ? m_level[level]->vertices.get() : nullptr;
}
const ClImage* SurfaceReconstructionGPU::normalMap(int level) const
{
    return level >= 0 && level < m_levels && m_level[level] ? m_level[level]->normals.get() : nullptr;
}
const ClImage* SurfaceReconstructionGPU::predictedVertexMap(int level) const
{
    return level >= 0 && level < m_levels && m_level[level] ? m_level[level]->predictedVertices.get()
                                                            : nullptr;
}
const ClImage* SurfaceReconstructionGPU::predictedNormalMap(int level) const
{
    return level >= 0 && level < m_levels && m_level[level] ? m_level[level]->predictedNormals.get()
                                                            : nullptr;
}

// ---------------------------------------------------------------------------------------------
// Frame step

int SurfaceReconstructionGPU::processFrame(const TypedImage<unsigned short>* depth,
                                           const TypedImage<unsigned char>* color,
                                           const Eigen::Matrix3d* depthK, const TypedImage<float>* mapping,
                                           const Eigen::Matrix4d* pose, bool track,
                                           TypedImage<unsigned char>* scene, bool integrate,
                                           const Eigen::Matrix4d* sensorT, bool force)
{
    // The braces fill the step's fields by position, so the order here must match their
    // declaration.
    return runStep({depth, color, depthK, mapping, pose, track, scene, integrate, sensorT, force});
}

// Starts a new record for the step. Without it m_launches would grow with every frame.
void SurfaceReconstructionGPU::clearStepRecord()
{
    m_launches.clear();
    m_matchCount = 0;
    std::fill(std::begin(m_iterationsRun), std::end(m_iterationsRun), 0);
}

// Rebuilds the frame images when the depth or colour size changes; the volume and its contents
// stay. A null colour image leaves the colour size as it was.
int SurfaceReconstructionGPU::fitImages(const TypedImage<unsigned short>& depth,
                                        const TypedImage<unsigned char>* color)
{
    // Frame images for another image size.
    const bool depthSizeChanged = depth.width() != m_depthWidth || depth.height() != m_depthHeight;
    const bool colorSizeChanged =
        color && (color->width() != m_colorWidth || color->height() != m_colorHeight);
    // Testing m_frameImages as well makes the next frame try again after an earlier allocation
    // failed, even if its size is unchanged.
    if (depthSizeChanged || colorSizeChanged || !m_frameImages) {
        releaseFrameImages();
        m_depthWidth = depth.width();
        m_depthHeight = depth.height();
        if (color) {
            m_colorWidth = color->width();
            m_colorHeight = color->height();
        }
        if (!allocateFrameImages())
            return ReconstructionResult::WrongImage;
    }
    return 0;
}

// Takes the settings that may change from frame to frame. Resolution, voxel size, number of levels
// and the colour volume are fixed in init, because the buffers were sized for them.
FrameStep::Rules SurfaceReconstructionGPU::readStepSettings()
{
    m_step = *m_parameters; // one consistent set of values for the whole step
    m_curvature = m_step.icpUseCurvature;
    // The first frame after init or reset is fused at its pose; from then on a frame is tracked
    // only when the prediction shows enough surface.
    Rules rules;
    rules.minMatches = m_step.icpMinMatches;
    rules.firstFrameUntilSurface = false;
    rules.trackingNeedsMatches = true;
    rules.honoursForce = true;
    return rules;
}

// A hint replaces the pose left by the last step; without one the step carries on from there.
// Publishing at once lets getPose report the starting pose while the step is running.
Eigen::Matrix4f SurfaceReconstructionGPU::startPose(const Eigen::Matrix4d* hint)
{
    if (hint)
        m_pose = hint->cast<float>();
    publish(m_pose);
    return m_pose;
}

int SurfaceReconstructionGPU::depthStage(const TypedImage<unsigned short>& depth,
                                         const TypedImage<unsigned char>* color)
{
    return computeDepthMaps(&depth, color);
}

int SurfaceReconstructionGPU::predictionStage(const Eigen::Matrix4f& framePose)
{
    return raycastVolume(framePose);
}

int SurfaceReconstructionGPU::trackingStage(const Eigen::Matrix4f& framePose, Eigen::Matrix4f& pose,
                                            bool& moved, bool& tracked)
{
    return trackCamera(framePose, pose, moved, tracked);
}

// The colour argument has no name because the colour image was already uploaded by
// computeDepthMaps.
int SurfaceReconstructionGPU::integrationStage(const Eigen::Matrix4f& pose, const TypedImage<unsigned char>*,
                                               const TypedImage<float>* mapping)
{
    if (mapping &&
        (!mappingFits(*mapping, m_depthWidth, m_depthHeight) || !m_mapping->upload(mapping, true))) {
        LOG4CXX_ERROR(getLogger(), kMappingRefused);
        return ReconstructionResult::MappingRefused;
    }
    // Without a mapping the buffer keeps its earlier contents. This flag goes into the colour
    // lookup so that the present step is described correctly.
    m_hasMapping = mapping != nullptr;
    return integrateFrame(pose);
}

// Starts a download that may still be running on return, so the scene image must stay alive until
// finishSceneCopy. The prediction kernel is given m_scene, so the copy belongs after that launch.
void SurfaceReconstructionGPU::startSceneCopy(TypedImage<unsigned char>& scene)
{
    // Read while the rest of the step runs on the device.
    ClEvent* event = nullptr;
    if (m_scene->downloadInto(&scene, false, nullptr, &event))
        m_sceneEvent.reset(event);
    else {
        // A failed download may or may not have set the event; deleting a null pointer does
        // nothing, so both cases are covered.
        delete event;
        LOG4CXX_WARN(getLogger(), "Surface reconstruction: Could not download scene image");
    }
}

// Waits for the copy, after which the caller can read the scene. If no download was started there
// is nothing to wait for.
void SurfaceReconstructionGPU::finishSceneCopy()
{
    if (m_sceneEvent && m_sceneEvent->isValid())
        m_context->waitForEvents(m_sceneEvent.get());
    m_sceneEvent.reset();
}

// Sums the level 0 matches buffer on the device and returns the total as a count. It has to run
// after the prediction and before integrateFrame, which passes the same buffer to the
// discontinuity kernel. A failed reduction leaves the output untouched.
bool SurfaceReconstructionGPU::countMatches(int& matches)
{
    bool ok = false;
    const float sum =
        m_reducer->reduce(m_level[0]->matches.get(), m_depthWidth * m_depthHeight, nullptr, &ok);
    if (!ok)
        return false;
    m_matchCount = static_cast<int>(sum);
    matches = m_matchCount;
    return true;
}

// Kernel launches return before the device has finished, so a stage can be timed only after
// clFinish has emptied the queue. With timing off the wait is skipped, which lets host and device
// overlap.
bool SurfaceReconstructionGPU::finishStage()
{
    if (!m_stageTiming)
        return false;
    clFinish(m_context->queue()->id());
    return true;
}

void SurfaceReconstructionGPU::endStep(const Eigen::Matrix4f& pose)
{
    m_pose = pose;
    publish(m_pose);
}

// Uploads the frame and builds the measured pyramid: filter level 0, downsample the filtered
// depth, then derive the geometry maps per level. Any failure ends it with -1, and later levels
// may then still hold the previous frame's maps.
int SurfaceReconstructionGPU::computeDepthMaps(const TypedImage<unsigned short>* depth,
                                               const TypedImage<unsigned char>* color)
{
    if (!depth || (m_colorEnabled && !color) || !m_frameImages)
        return -1;
    if (!m_level[0]->rawDepth->upload(depth, true)) {
        LOG4CXX_ERROR(getLogger(), "SurfaceReconstruction: Couldn't update depth map");
        return -1;
    }
    if (m_colorEnabled) {
        // Computed in 64 bits so that a large image cannot overflow int. The loop reads three
        // bytes per pixel for exactly this many pixels, which holds because fitImages has matched
        // the stored size to the colour image.
        const std::int64_t pixels = static_cast<std::int64_t>(m_colorWidth) * m_colorHeight;
        const unsigned char* src = color->pixels();
        unsigned char* dst = m_colorStaging->pixels();
        for (std::int64_t i = 0; i < pixels; ++i) {
            dst[4 * i] = src[3 * i];
            dst[4 * i + 1] = src[3 * i + 1];
            dst[4 * i + 2] = src[3 * i + 2];
            dst[4 * i + 3] = 0;
        }
        if (!m_colorInput->upload(m_colorStaging.get(), true)) {
            LOG4CXX_ERROR(getLogger(), "SurfaceReconstruction: Couldn't update color image");
            return -1;
        }
    }

    const int filterSize = m_step.bilateralFilterSize;
    ClKernel& bilateral = *m_kernels[KBilateral];
    bilateral.setArgImage(0, m_level[0]->rawDepth.get());
    bilateral.setArgImage(1, m_level[0]->filteredDepth.get());
    bilateral.setArg(2, kSigmaSpace);
    bilateral.setArg(3, kSigmaRange);
    bilateral.setArg(4, filterSize);
    if (!launch(KBilateral, 0, "SurfaceReconstruction: Couldn't execute bilateral filter kernel ("))
        return -1;

    // Each level is made from the one before it, so the loop must go from fine to coarse. The raw
    // depth is not downsampled; only level 0 of rawDepth is filled here.
    for (int l = 1; l < m_levels; ++l) {
        ClKernel& down = *m_kernels[KDownsample];
        down.setArgImage(0, m_level[l - 1]->filteredDepth.get());
        down.setArgImage(1, m_level[l]->filteredDepth.get());
        down.setArg(2, kSigmaRange);
        if (!launch(KDownsample, l, "SurfaceReconstruction: Couldn't execute downsample kernel ("))
            return -1;
    }

    // The order within a level is fixed: tangents need the vertices, normals need both, and
    // curvature needs the normals as well.
    for (int l = 0; l < m_levels; ++l) {
        Level& level = *m_level[l];
        ClKernel& vertex = *m_kernels[KVertexMap];
        vertex.setArgImage(0, level.filteredDepth.get());
        // For a camera without skew these four entries are 1/fx, 1/fy, -cx/fx and -cy/fy, enough
        // to turn a pixel and its depth into a point. With fx = 525 and cx = 319.5 the x pair is
        // about 0.0019048 and -0.60857.
        vertex.setArgFloat4(1, m_Kinv[l](0, 0), m_Kinv[l](1, 1), m_Kinv[l](0, 2), m_Kinv[l](1, 2));
        vertex.setArgImage(2, level.vertices.get());
        if (!launch(KVertexMap, l, "SurfaceReconstruction: Couldn't execute vertex map kernel ("))
            return -1;

        // The tangent, normal and curvature kernels start with the same five arguments.
        auto setMapArgs = [&level](ClKernel& kernel) {
            kernel.setArg(0, level.width);
            kernel.setArg(1, level.height);
            kernel.setArgImage(2, level.vertices.get());
            kernel.setArgImage(3, level.tangentsA.get());
            kernel.setArgImage(4, level.tangentsB.get());
        };
        setMapArgs(*m_kernels[KTangentMap]);
        if (!launch(KTangentMap, l, "SurfaceReconstruction: Couldn't execute tangent map kernel ("))
            return -1;

        setMapArgs(*m_kernels[KNormalMap]);
        m_kernels[KNormalMap]->setArgImage(5, level.normals.get());
        if (!launch(KNormalMap, l, "SurfaceReconstruction: Couldn't execute normal map kernel ("))
            return -1;

        // Skipped when the setting is off, in which case the curvature buffer keeps whatever it
        // held.
        if (m_curvature) {
            ClKernel& curvature = *m_kernels[KCurvatureMap];
            setMapArgs(curvature);
            curvature.setArgImage(5, level.normals.get());
            curvature.setArgImage(6, level.curvature.get());
            if (!launch(KCurvatureMap, l, "SurfaceReconstruction: Couldn't execute curvature map kernel ("))
                return -1;
        }
    }
    return 0;
}

// Predicts what the camera would see from the pose: casts rays through the volume at level 0, then
// halves the predicted maps down the pyramid so that ICP has a counterpart for each measured
// level.
int SurfaceReconstructionGPU::raycastVolume(const Eigen::Matrix4f& pose)
{
    if (!m_frameImages)
        return -1;
    const Eigen::Matrix3f rotation = pose.topLeftCorner<3, 3>();
    const Eigen::Vector3f translation = pose.topRightCorner<3, 1>();
    // The pose takes volume coordinates to camera coordinates, so a pixel is K * R times a
    // direction in the volume, and the inverse gives the ray direction for a pixel. Eigen stores
    // the matrix by columns, and the buffer receives it in that order.
    const Eigen::Matrix3f m = (m_K[0] * rotation).inverse();
    if (!m_inverseProjection->write(m.data(), true)) {
        LOG4CXX_ERROR(getLogger(), "SurfaceReconstruction: Couldn't update matrix 1");
        return -1;
    }
    // As m is the inverse of K * R, this reduces to -R^-1 * t, the camera centre in volume
    // coordinates. With no rotation and t = (0, 0, 1) the centre is (0, 0, -1).
    const Eigen::Vector3f c = -m * (m_K[0] * translation);

    const ReconstructionParameters& p = m_step;
    const float largest = m_voxelSize.maxCoeff();
    const float mu = qxTruncation(largest, static_cast<float>(p.minTruncation), QX_MIN_TRUNCATION_VOXELS);
    const float step = qxRayStep(static_cast<float>(p.truncationFactor), mu, largest);
    const float fine = qxGradientDivisions(step);
    m_truncationUsed = mu;
    // The first test is written as a negation so that NaN fails it too; the second rejects
    // infinity. A ray could not advance properly with such a step.
    if (!(step > 0.0f) || !std::isfinite(step)) {
        LOG4CXX_ERROR(getLogger(), "SurfaceReconstruction: unusable ray step " << step);
        return -1;
    }
    Eigen::Vector3f cn;
    // The camera centre as a fraction of the volume, whose middle is the origin. With 256 voxels
    // of 0.01, a centre at 0 gives 127.5 / 256 = 0.498, and one at -1.28 gives (-128 + 127.5) /
    // 256 = -0.00195, half a voxel outside the first voxel centre.
    for (int a = 0; a < 3; ++a)
        cn(a) = (c(a) / m_voxelSize(a) + (static_cast<float>(m_resolution(a)) * 0.5f - 0.5f)) /
                static_cast<float>(m_resolution(a));

    const int k = m_colorEnabled ? KPredictSurfaceColor : KPredictSurface;
    ClKernel& kernel = *m_kernels[k];
    Level& level0 = *m_level[0];
    int a = 0;
    kernel.setArgImage(a++, m_tsdf.get());
    kernel.setArgImage(a++, m_weight.get());
    if (m_colorEnabled)
        kernel.setArgImage(a++, m_color.get());
    kernel.setArgInt3(a++, m_resolution.x(), m_resolution.y(), m_resolution.z());
    kernel.setArgFloat3(a++, m_voxelSize.x(), m_voxelSize.y(), m_voxelSize.z());
    kernel.setArgFloat3(a++, c.x(), c.y(), c.z());
    kernel.setArgImage(a++, m_inverseProjection.get());
    kernel.setArg(a++, step);
    kernel.setArg(a++, fine);
    kernel.setArg(a++, m_depthWidth);
    kernel.setArg(a++, m_depthHeight);
    kernel.setArgImage(a++, level0.predictedVertices.get());
    kernel.setArgImage(a++, level0.predictedNormals.get());
    kernel.setArgFloat3(a++, cn.x(), cn.y(), cn.z());
    kernel.setArgImage(a++, m_scene.get());
    if (m_colorEnabled)
        kernel.setArgChar(a++, p.showColor ? 1 : 0);
    kernel.setArgImage(a++, level0.matches.get());
    // The measured normals of level 0 are an input, so computeDepthMaps must have run for this
    // frame first.
    kernel.setArgImage(a++, level0.normals.get());
    if (!launch(k, 0, "SurfaceReconstruction: Couldn't execute surface prediction kernel ("))
        return -1;

    for (int l = 1; l < m_levels; ++l) {
        const Level& src = *m_level[l - 1];
        const Level& dst = *m_level[l];
        const struct
        {
            int kernel;
            const ClImage* from;
            const ClImage* to;
            const char* message;
        } maps[] = {{KDownsampleVertices, src.predictedVertices.get(), dst.predictedVertices.get(),
                     "SurfaceReconstruction: Couldn't execute vertex downsample kernel ("},
                    {KDownsampleNormals, src.predictedNormals.get(), dst.predictedNormals.get(),
                     "SurfaceReconstruction: Couldn't execute normal downsample kernel ("}};
        for (const auto& map : maps) {
            ClKernel& kernel = *m_kernels[map.kernel];
            kernel.setArgImage(0, map.from);
            kernel.setArgImage(1, map.to);
            kernel.setArg(2, src.width);
            kernel.setArg(3, src.height);
            // Equal to the target level's width, since halving with rounding down at each step
            // gives the same result as w >> l: 85 becomes 42, then 21.
            kernel.setArg(4, src.width / 2);
            kernel.setArg(5, src.height / 2);
            if (!launch(map.kernel, l, map.message))
                return -1;
        }
    }
    return 0;
}

// Adds up the partial sums that the device reduction leaves in each slot. The step between slots
// is the padded stride, so with 256 bytes term 3 starts at float 192, and the padding is never
// read.
void SurfaceReconstructionGPU::sumSlots(const float* download, std::uint32_t slotStride, float* sums)
{
    const std::uint32_t strideFloats = slotStride / sizeof(float);
    for (int k = 0; k < TermCount; ++k) {
        float sum = 0.0f;
        const float* slot = download + static_cast<size_t>(k) * strideFloats;
        for (int i = 0; i < SlotFloats; ++i)
            sum += slot[i];
        sums[k] = sum;
    }
}

// Fills the solver settings and gives IcpSolve::track a callback that evaluates the ICP terms at
// one level for one trial pose. The solver decides how often and at which level to call it; this
// method supplies just the device work.
int SurfaceReconstructionGPU::trackCamera(const Eigen::Matrix4f& framePose, Eigen::Matrix4f& pose,
                                          bool& mayIntegrate, bool& tracked)
{
    tracked = true;
    mayIntegrate = false;
    if (!m_frameImages)
        return -1;
    const ReconstructionParameters& p = m_step;
    IcpSolve::Settings settings;
    settings.levels = m_levels;
    settings.iterations = p.icpIterations();
    settings.updateThreshold = static_cast<float>(p.icpUpdateThreshold);
    settings.maxTranslation = p.icpTranslationThreshold;
    settings.maxRotationDegrees = p.icpRotationThreshold;
    settings.movementBasedUpdate = p.movementBasedUpdate;

    // One iteration: the terms of every pixel on the device, each plane reduced there, the partial
    // sums added up here.
    auto sums = [&](int l, const Eigen::Matrix4f& q, float* result) {
        // The angle limit in degrees becomes a cosine, so the kernel can compare it with a dot
        // product of normals: 20 degrees gives about 0.94. A larger limit means a smaller cosine.
        const float cosine = std::cos(static_cast<float>(p.icpAngleThreshold) * 3.1415927f / 180.0f);
        const float distance = static_cast<float>(p.icpDistanceThreshold);
        Level& level = *m_level[l];
        const int n = level.width * level.height;
        // The trial pose q maps camera to volume, the reverse of the engine's pose, so it goes
        // into the inverse buffer and its inverse into the pose buffer.
        const Eigen::Matrix4f toCamera = IcpSolve::rigidInverse(q);
        if (!m_poseBuffer->write(toCamera.data(), true)) {
            LOG4CXX_ERROR(getLogger(), "SurfaceReconstruction: Couldn't update matrix 2");
            return -1;
        }
        if (!m_inversePoseBuffer->write(q.data(), true)) {
            LOG4CXX_ERROR(getLogger(), "SurfaceReconstruction: Couldn't update matrix 3");
            return -1;
        }
        ClKernel& icp = *m_kernels[KIcp];
        icp.setArgImage(0, level.predictedVertices.get());
        icp.setArgImage(1, level.predictedNormals.get());
        icp.setArgImage(2, level.vertices.get());
        icp.setArgImage(3, level.normals.get());
        icp.setArgFloat4(4, m_K[l](0, 0), m_K[l](1, 1), m_K[l](0, 2), m_K[l](1, 2));
        icp.setArgImage(5, m_inversePoseBuffer.get());
        icp.setArgImage(6, m_poseBuffer.get());
        icp.setArg(7, level.width);
        icp.setArg(8, level.height);
        icp.setArgImage(9, level.matrixTerms.get());
        icp.setArgImage(10, level.vectorTerms.get());
        icp.setArg(11, distance);
        icp.setArg(12, cosine);
        icp.setArg(13, static_cast<int>(m_planeStride[l] / sizeof(float)));
        if (!launch(KIcp, l, "SurfaceReconstruction: Couldn't execute ICP kernel ("))
            return -1;
        bool ok = true;
        // Both loops stop at the first failed reduction because ok is part of their condition, so
        // one check afterwards covers all 27.
        for (int k = 0; k < 21 && ok; ++k)
            m_reducer->reduce(level.matrixPlanes[k].get(), n, level.resultSlots[k].get(), &ok);
        for (int k = 0; k < 6 && ok; ++k)
            m_reducer->reduce(level.vectorPlanes[k].get(), n, level.resultSlots[21 + k].get(), &ok);
        if (!ok) {
            LOG4CXX_ERROR(getLogger(), "SurfaceReconstruction: Couldn't reduce ICP terms");
            // A code of its own, so a failed reduction can be told apart from the -1 of the other
            // failures here.
            return -5;
        }
        // The sums are used on the next line, so this read has to be complete before it returns.
        if (!m_results[l]->read(m_download.data(), 0, 0, true)) {
            LOG4CXX_ERROR(getLogger(), "SurfaceReconstruction: Could not download redcution results");
            return -1;
        }
        sumSlots(m_download.data(), m_slotStride, result);
        return 0;
    };
    return IcpSolve::track(settings, framePose, sums, pose, mayIntegrate, tracked, m_iterationsRun);
}

// Fuses the current frame into the volume at the given pose. It relies on computeDepthMaps having
// uploaded the raw depth, and for a colour volume also the colour image and normals.
int SurfaceReconstructionGPU::integrateFrame(const Eigen::Matrix4f& pose)
{
    if (!m_frameImages)
        return -1;
    Level& level0 = *m_level[0];
    const Eigen::Matrix3f& k = m_K[0];

    // Works from the raw depth, not the filtered one: the filtered maps serve tracking, while the
    // measured values go into the volume.
    ClKernel& scale = *m_kernels[KScaleDepth];
    scale.setArgImage(0, level0.rawDepth.get());
    scale.setArgImage(1, m_scaledDepth.get());
    scale.setArgFloat4(2, k(0, 0), k(1, 1), k(0, 2), k(1, 2));
    if (!launch(KScaleDepth, 0, "Couldn't execute depth map scaling kernel ("))
        return -1;

    ClKernel& discontinuity = *m_kernels[KDiscontinuity];
    discontinuity.setArgImage(0, level0.rawDepth.get());
    // Uses the level 0 matches buffer a second time, now for the integrate kernel, which is why
    // the match count must have been read before this point.
    discontinuity.setArgImage(1, level0.matches.get());
    if (!launch(KDiscontinuity, 0, "Couldn't execute depth discontinuity kernel ("))
        return -1;

    // Replaces the last trial pose that tracking left in this buffer with the final one.
    if (!m_poseBuffer->write(pose.data(), true)) {
        LOG4CXX_ERROR(getLogger(), "SurfaceReconstruction: Couldn't update matrix 4");
        return -1;
    }
    const ReconstructionParameters& p = m_step;
    const float mu =
        qxTruncation(m_voxelSize.maxCoeff(), static_cast<float>(p.minTruncation), QX_MIN_TRUNCATION_VOXELS);
    m_truncationUsed = mu;
    const QxColorLookup lookup = colorLookupOf(p, m_Kinv[0], m_hasMapping);

    const int kernelIndex = m_colorEnabled ? KIntegrateColor : KIntegrate;
    ClKernel& kernel = *m_kernels[kernelIndex];
    // The colour build inserts extra arguments between the common ones, so positions are counted.
    // The order of these calls must stay in line with the kernel's parameter list for both builds.
    int a = 0;
    kernel.setArgImage(a++, m_scaledDepth.get());
    if (m_colorEnabled)
        kernel.setArgImage(a++, m_colorInput.get());
    kernel.setArgImage(a++, m_tsdf.get());
    kernel.setArgImage(a++, m_weight.get());
    if (m_colorEnabled)
        kernel.setArgImage(a++, m_color.get());
    kernel.setArgInt3(a++, m_resolution.x(), m_resolution.y(), m_resolution.z());
    kernel.setArgFloat3(a++, m_voxelSize.x(), m_voxelSize.y(), m_voxelSize.z());
    kernel.setArgFloat4(a++, k(0, 0), k(1, 1), k(0, 2), k(1, 2));
    kernel.setArgImage(a++, m_poseBuffer.get());
    kernel.setArg(a++, mu);
    kernel.setArg(a++, static_cast<float>(p.maxWeight));
    if (m_colorEnabled) {
        kernel.setArgImage(a++, level0.normals.get());
        kernel.setArgImage(a++, m_mapping.get());
        kernel.setArgChar(a++, lookup.hasProjection ? 1 : 0);
    }
    kernel.setArgImage(a++, level0.matches.get());
    if (m_colorEnabled) {
        kernel.setArgImage(a++, m_colorWeight.get());
        kernel.setArgImage(a++, level0.rawDepth.get());
        // Passes the structure by value. clSetKernelArg copies it during the call, so a local
        // variable is enough, but its size and layout must be the same in the kernel's
        // declaration.
        if (clSetKernelArg(kernel.id(), static_cast<cl_uint>(a++), sizeof(lookup), &lookup) != CL_SUCCESS) {
            LOG4CXX_ERROR(getLogger(), "SurfaceReconstruction: Couldn't set the colour lookup");
            return -1;
        }
    }
    if (!launch(kernelIndex, 0, "Couldn't execute integrate kernel ("))
        return -1;
    return 0;
}

} // namespace Quendrix
