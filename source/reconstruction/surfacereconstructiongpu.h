#pragma once
// The reconstruction engine on an OpenCL device: the whole frame step as a fixed sequence of kernel
// launches over buffers made once per init (or per change of image size).

#include "core/reconstructionparameters.h"
#include "reconstruction/framestep.h"
#include "reconstruction/surfacereconstruction.h"

#include <Eigen/Core>

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace Quendrix {

class ClContext;
class ClEvent;
class ClImage;
class ClKernel;
class ClProgram;
class ClReduce;

class SurfaceReconstructionGPU : public SurfaceReconstruction, private FrameStep
{
  public:
    static constexpr int MaxLevels = 3;
    /// Terms of one ICP pair: 21 of the normal matrix, 6 of the right-hand side.
    static constexpr int TermCount = 27;
    /// Partial sums one reduction leaves in its result slot.
    static constexpr int SlotFloats = 64;

    /// Measured only with stage timing on, which waits for the device at the end of every stage
    /// (the match count counts to tracking).
    using StageTimes = ReconstructionStageTimes;

    /// Builds both programs, the kernels and the reducer on context (the default context when null).
    /// Throws std::runtime_error when that fails.
    explicit SurfaceReconstructionGPU(ClContext* context = nullptr);
    ~SurfaceReconstructionGPU() override;
    SurfaceReconstructionGPU(const SurfaceReconstructionGPU&) = delete;
    SurfaceReconstructionGPU& operator=(const SurfaceReconstructionGPU&) = delete;

    bool init(ReconstructionParameters* parameters) override;
    void release() override;
    using SurfaceReconstruction::processFrame;
    int processFrame(const TypedImage<unsigned short>* depth, const TypedImage<unsigned char>* color,
                     const Eigen::Matrix3d* depthK, const TypedImage<float>* mapping,
                     const Eigen::Matrix4d* pose, bool track, TypedImage<unsigned char>* scene,
                     bool integrate, const Eigen::Matrix4d* sensorT, bool force) override;
    /// The published pose: it changes only at a frame step.
    Eigen::Matrix4f getPose() const override;
    /// The pose the next frame step starts from; getPose answers with it after that step.
    void setPose(const Eigen::Matrix4f& pose) override;
    void resetVolume() override;

    // --- Volumes, read by mesh generation (null before init and after release) ---------------
    // Voxel (x, y, z) is element (z * resY + y) * resX + x; every volume carries the voxel size as
    // its spacing.

    /// Truncated signed distance in truncation units as IEEE half floats (16-bit elements), NaN =
    /// never observed.
    const ClImage* tsdfVolume() const { return m_tsdf.get(); }
    /// RGB per voxel; null without a colour volume.
    const ClImage* colorVolume() const { return m_color.get(); }
    /// Distance weight per voxel (float).
    const ClImage* weightVolume() const { return m_weight.get(); }
    /// Colour weight per voxel, whole numbers 0 .. 32 (8 bits); null without a colour volume.
    const ClImage* colorWeightVolume() const { return m_colorWeight.get(); }

    bool isInitialised() const { return m_initialised; }
    bool hasFrameImages() const { return m_frameImages; }
    bool colorEnabled() const { return m_colorEnabled; }
    ClContext* context() const { return m_context; }
    Eigen::Vector3i volumeResolution() const { return m_resolution; }
    Eigen::Vector3f voxelSize() const { return m_voxelSize; }
    int levelCount() const { return m_levels; }
    int depthWidth() const { return m_depthWidth; }
    int depthHeight() const { return m_depthHeight; }
    int colorWidth() const { return m_colorWidth; }
    int colorHeight() const { return m_colorHeight; }
    Eigen::Matrix3f intrinsics(int level) const { return m_K[clampLevel(level)]; }
    /// The truncation distance (mm) of the last prediction or integration.
    float truncationDistance() const;

    // --- Frame maps of the last step, for tests and diagnostics (null without frame images) -----
    /// Filtered depth of a level (16-bit normalised OpenCL image, tenths of a millimetre / 65535).
    const ClImage* filteredDepth(int level) const;
    /// Measured points and unit normals in camera coordinates, 3 floats per pixel, NaN = invalid.
    const ClImage* vertexMap(int level) const;
    const ClImage* normalMap(int level) const;
    /// Predicted surface points and normals in volume coordinates, 3 floats per pixel, NaN = invalid.
    const ClImage* predictedVertexMap(int level) const;
    const ClImage* predictedNormalMap(int level) const;
    /// Pixels of the last prediction that found the surface (counted only when the step needed it).
    int matchCount() const { return m_matchCount; }
    /// ICP iterations run per level in the last frame step.
    int iterationsRun(int level) const { return m_iterationsRun[clampLevel(level)]; }
    /// Names of the kernels launched by the last frame step, in launch order (reductions excluded).
    const std::vector<const char*>& launches() const { return m_launches; }
    /// Byte distance between the term planes of a level and between two reduction result slots:
    /// the plain sizes rounded up to the device's sub-buffer alignment.
    std::uint32_t termPlaneStride(int level) const { return m_planeStride[clampLevel(level)]; }
    std::uint32_t resultSlotStride() const { return m_slotStride; }

    void setStageTiming(bool on) { m_stageTiming = on; }
    const StageTimes& stageTimes() const { return m_times; }

    /// Adds up the reduction download: sums[k] is the single-precision sum, in index order, of the
    /// 64 floats of slot k, the slots slotStride bytes apart.
    static void sumSlots(const float* download, std::uint32_t slotStride, float* sums);

    // --- Stages (processFrame chains them) ----------------------------------------------------
    bool createKernels();
    int computeDepthMaps(const TypedImage<unsigned short>* depth, const TypedImage<unsigned char>* color);
    /// Predicts the surface seen from pose.
    int raycastVolume(const Eigen::Matrix4f& pose);
    /// Tracks the measured maps against the prediction made from framePose, starting at framePose.
    /// Sets tracked and mayIntegrate; pose receives the new pose when mayIntegrate is set.
    int trackCamera(const Eigen::Matrix4f& framePose, Eigen::Matrix4f& pose, bool& mayIntegrate,
                    bool& tracked);
    /// Fuses the frame given to the last computeDepthMaps, seen from pose.
    int integrateFrame(const Eigen::Matrix4f& pose);

  private:
    struct Level;
    struct WorkSize
    {
        std::uint32_t global[2] = {0, 0};
        std::uint32_t local[2] = {0, 0};
    };
    enum KernelIndex {
        KVertexMap,
        KTangentMap,
        KNormalMap,
        KCurvatureMap,
        KPredictSurface,
        KIcp,
        KBilateral,
        KDownsample,
        KDownsampleVertices,
        KDownsampleNormals,
        KInitVolume,
        KIntegrate,
        KScaleDepth,
        KDiscontinuity,
        KPredictSurfaceColor,
        KInitVolumeColor,
        KIntegrateColor,
        KernelCount
    };

    static int clampLevel(int level) { return level < 0 ? 0 : (level >= MaxLevels ? MaxLevels - 1 : level); }
    void setIntrinsics(const Eigen::Matrix3d& k) override;
    bool allocateVolumes();
    bool allocateFrameImages();
    void releaseFrameImages();
    void releaseBuffers();
    bool runInitVolume();
    void releaseKernels();
    /// Launches kernel k with a stored work size; logs message and the code on failure.
    bool launch(int k, int level, const char* message);
    void setWorkSize(int k, int level, int width, int height);
    void publish(const Eigen::Matrix4f& pose);
    float truncation() const;

    // The frame step's stages on this engine's device memory.
    void clearStepRecord() override;
    bool acceptsFrames() const override
    {
        return m_context && m_initialised && m_tsdf && (!m_colorEnabled || m_color);
    }
    bool hasColorVolume() const override { return m_colorEnabled; }
    int fitImages(const TypedImage<unsigned short>& depth, const TypedImage<unsigned char>* color) override;
    Rules readStepSettings() override;
    Eigen::Matrix3f levelZeroIntrinsics() const override { return m_K[0]; }
    Eigen::Matrix4f startPose(const Eigen::Matrix4d* hint) override;
    int depthStage(const TypedImage<unsigned short>& depth, const TypedImage<unsigned char>* color) override;
    int predictionStage(const Eigen::Matrix4f& framePose) override;
    int trackingStage(const Eigen::Matrix4f& framePose, Eigen::Matrix4f& pose, bool& moved,
                      bool& tracked) override;
    int integrationStage(const Eigen::Matrix4f& pose, const TypedImage<unsigned char>* color,
                         const TypedImage<float>* mapping) override;
    void startSceneCopy(TypedImage<unsigned char>& scene) override;
    void finishSceneCopy() override;
    bool countMatches(int& matches) override;
    bool finishStage() override;
    void endStep(const Eigen::Matrix4f& pose) override;

    bool m_outOfMemory = false; // why createKernels failed

    ReconstructionParameters* m_parameters = nullptr;
    ReconstructionParameters m_step; // the parameters as they were when init or the frame step began
    Eigen::Vector3i m_resolution = Eigen::Vector3i::Zero();
    Eigen::Vector3f m_voxelSize = Eigen::Vector3f::Ones();
    int m_levels = MaxLevels;
    bool m_colorEnabled = false;
    bool m_curvature = false;
    bool m_initialised = false;
    bool m_frameImages = false;
    int m_depthWidth = 0;
    int m_depthHeight = 0;
    int m_colorWidth = 0;
    int m_colorHeight = 0;
    Eigen::Matrix3f m_K[MaxLevels];
    Eigen::Matrix3f m_Kinv[MaxLevels];
    Eigen::Matrix4f m_pose = Eigen::Matrix4f::Identity();
    Eigen::Matrix4f m_initialPose = Eigen::Matrix4f::Identity();
    mutable std::mutex m_publishedMutex; // getPose may be called from any thread
    Eigen::Matrix4f m_published = Eigen::Matrix4f::Identity();

    std::vector<float> m_download; // one level's reduction results
    std::unique_ptr<TypedImage<unsigned char>> m_colorStaging;
    std::unique_ptr<ClReduce> m_reducer;
    ClContext* m_context = nullptr;
    std::unique_ptr<ClProgram> m_programs[2];
    std::unique_ptr<ClKernel> m_kernels[KernelCount];

    // Made at init.
    std::unique_ptr<ClImage> m_tsdf, m_weight, m_color, m_colorWeight;
    std::unique_ptr<ClImage> m_results[MaxLevels];
    std::unique_ptr<ClImage> m_inverseProjection, m_poseBuffer, m_inversePoseBuffer;
    // Made for the image sizes.
    std::unique_ptr<ClImage> m_scaledDepth, m_mapping, m_scene, m_colorInput;
    std::unique_ptr<Level> m_level[MaxLevels];
    std::uint32_t m_planeStride[MaxLevels] = {0, 0, 0};
    std::uint32_t m_slotStride = 256;
    // Per kernel and level (the volume and full-image kernels use level 0): one item per pixel or
    // per voxel column, padded to whole work-groups.
    WorkSize m_work[KernelCount][MaxLevels];

    bool m_hasMapping = false; // the frame being fused came with a mapping image
    float m_truncationUsed = 0.0f;
    int m_matchCount = 0;
    int m_iterationsRun[MaxLevels] = {0, 0, 0};
    std::vector<const char*> m_launches;
    bool m_stageTiming = false;
    std::unique_ptr<ClEvent> m_sceneEvent; // the scene image's read during a step
};

} // namespace Quendrix
