#pragma once
// The reconstruction engine in host memory, its per-pixel and per-voxel loops in chunks that the
// calling thread and its helpers take in turn (see EngineThreads).

#include "reconstruction/framestep.h"
#include "reconstruction/surfacereconstruction.h"
#include "reconstruction/surfacereconstructionthreads.h"

#include <Eigen/Core>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace Quendrix {

class SurfaceReconstructionCPU : public SurfaceReconstruction, private FrameStep
{
  public:
    static constexpr int MaxLevels = 3;

    using StageTimes = ReconstructionStageTimes;

    SurfaceReconstructionCPU();
    ~SurfaceReconstructionCPU() override;
    SurfaceReconstructionCPU(const SurfaceReconstructionCPU&) = delete;
    SurfaceReconstructionCPU& operator=(const SurfaceReconstructionCPU&) = delete;

    bool init(ReconstructionParameters* parameters) override;
    void release() override;
    using SurfaceReconstruction::processFrame;
    int processFrame(const TypedImage<unsigned short>* depth, const TypedImage<unsigned char>* color,
                     const Eigen::Matrix3d* depthK, const TypedImage<float>* mapping,
                     const Eigen::Matrix4d* pose, bool track, TypedImage<unsigned char>* scene,
                     bool integrate, const Eigen::Matrix4d* sensorT, bool force) override;
    Eigen::Matrix4f getPose() const override;
    void setPose(const Eigen::Matrix4f& pose) override;
    void resetVolume() override;

    // --- Volumes, read by mesh generation (null before init and after release) ---------------
    // Voxel (x, y, z) is element (z * resY + y) * resX + x; its centre lies at
    // ((x - resX/2 + 0.5) * voxel x, (y - resY/2 + 0.5) * voxel y, (z - resZ/2 + 0.5) * voxel z) mm
    // in the volume frame. Every volume carries the voxel size as its spacing.

    /// Truncated signed distance in units of truncationDistance(), -1..1, NaN = never observed.
    /// After writing it directly, call volumeModified().
    const TypedImage<float>* tsdfVolume() const { return m_tsdf.get(); }
    TypedImage<float>* tsdfVolume() { return m_tsdf.get(); }
    /// RGB per voxel, 3 channels; null without a colour volume.
    const TypedImage<unsigned char>* colorVolume() const { return m_color.get(); }
    TypedImage<unsigned char>* colorVolume() { return m_color.get(); }
    /// Distance weight per voxel, 0 .. maximum weight.
    const TypedImage<float>* weightVolume() const { return m_weight.get(); }
    /// Colour weight per voxel, whole numbers 0 .. 32; null without a colour volume.
    const TypedImage<unsigned char>* colorWeightVolume() const { return m_colorWeight.get(); }

    bool isInitialised() const { return m_allocated; }
    /// Voxels per axis (0 before init).
    Eigen::Vector3i volumeResolution() const { return m_resolution; }
    /// Millimetres per voxel and axis.
    Eigen::Vector3f voxelSize() const { return m_voxelSize; }
    /// The truncation distance in mm of the last frame step (of init before the first step).
    float truncationDistance() const { return m_truncation; }
    /// Call after writing tsdfVolume() directly: the empty-space bookkeeping of the ray casting
    /// is rebuilt from the distances.
    void volumeModified();

    // --- Frame maps of the last step, for views, tests and benchmarks --------------------------
    int levelCount() const { return m_levelCount; }
    int imageWidth() const { return m_width; }
    int imageHeight() const { return m_height; }
    /// Camera matrix of a pyramid level (fx, fy, cx, cy of level 0 divided by 2^level).
    Eigen::Matrix3f intrinsics(int level) const { return m_intrinsics[clampLevel(level)]; }
    /// Filtered depth, tenths of a millimetre.
    const TypedImage<unsigned short>* filteredDepth(int level) const;
    /// Measured points and unit normals in camera coordinates, 3 channels, NaN = invalid.
    const TypedImage<float>* vertexMap(int level) const;
    const TypedImage<float>* normalMap(int level) const;
    /// Predicted surface points and normals in volume coordinates, 3 channels, NaN = invalid.
    const TypedImage<float>* predictedVertexMap(int level) const;
    const TypedImage<float>* predictedNormalMap(int level) const;
    /// 1 where the last prediction found the surface.
    const TypedImage<unsigned char>* hitMask() const { return m_hitMask.get(); }
    /// Shaded rendering of the last prediction, RGB.
    const TypedImage<unsigned char>* sceneImage() const { return m_scene.get(); }
    /// Pixels of the last prediction that found the surface.
    int matchCount() const { return m_hitCount; }
    const StageTimes& stageTimes() const { return m_times; }

    // --- Threads and accelerations -----------------------------------------------------------
    /// Threads of the parallel loops: a fixed count, or 0 (the default) for the automatic count,
    /// which takes no more threads than the cores they get (see EngineThreads). Results are the
    /// same for any count.
    void setThreadCount(int count) { m_threads.setFixed(count); }
    /// The count the last frame step used.
    int threadCount() const { return m_threads.current(); }
    const EngineThreads& threads() const { return m_threads; }
    /// With accelerations off the stages run the plain loops over the shared element functions:
    /// no culling of voxel blocks and rows, no skipping of empty space, no weight table and no
    /// SIMD sampling. For tests and diagnostics: the results are bit-identical either way.
    void setAccelerated(bool on) { m_accelerated = on; }
    bool accelerated() const { return m_accelerated; }

    // --- Stages of the frame step (processFrame chains them; exposed for tests) --------------
    /// Filters the depth image and builds the depth, vertex and normal pyramids. 0, or -1 for a
    /// missing or wrongly sized depth image.
    int computeMaps(const TypedImage<unsigned short>* depth);
    /// Predicts the surface seen from pose into the predicted maps, the scene image and the hit mask.
    int raycastSurface(const Eigen::Matrix4f& pose);
    /// Tracks the measured maps against the prediction made from framePose, starting at
    /// framePose. Sets tracked and fuse; pose receives the new pose when fuse is set.
    int trackIcp(const Eigen::Matrix4f& framePose, Eigen::Matrix4f& pose, bool& fuse, bool& tracked);
    /// Fuses the depth image given to the last computeMaps, seen from pose, into the volumes.
    /// color may have another size than the depth image (see the colour lookup rule); mapping is
    /// null or a 2-channel float image of the depth size. 0, or -8 for an unusable mapping image.
    int integrateDepth(const Eigen::Matrix4f& pose, const TypedImage<unsigned char>* color,
                       const TypedImage<float>* mapping);

  private:
    struct LevelMaps;
    struct Settings;

    static int clampLevel(int level) { return level < 0 ? 0 : (level >= MaxLevels ? MaxLevels - 1 : level); }
    bool allocateBuffers();
    void releaseBuffers();
    void clearVolumes();
    void setIntrinsics(const Eigen::Matrix3d& k) override;
    void readFrameSettings();
    void publishPose(const Eigen::Matrix4f& pose);
    int icpSums(int level, const Eigen::Matrix4f& estimate, float* sums);
    void computeRayStarts(const Eigen::Matrix4f& pose, const Eigen::Matrix3f& k);
    void computeVisibleBlocks(const Eigen::Matrix4f& pose, float mu);
    float prepareFusionPixels(const TypedImage<unsigned char>* color, const TypedImage<float>* mapping);
    void refreshBlockFlags(int firstBlockZ, int endBlockZ);

    // The frame step's stages on this engine's buffers.
    bool acceptsFrames() const override { return m_allocated && m_tsdf && (!m_colorEnabled || m_color); }
    bool hasColorVolume() const override { return m_colorEnabled; }
    int fitImages(const TypedImage<unsigned short>& depth, const TypedImage<unsigned char>* color) override;
    Rules readStepSettings() override;
    Eigen::Matrix3f levelZeroIntrinsics() const override { return m_intrinsics[0]; }
    Eigen::Matrix4f startPose(const Eigen::Matrix4d* hint) override;
    int depthStage(const TypedImage<unsigned short>& depth, const TypedImage<unsigned char>* color) override;
    int predictionStage(const Eigen::Matrix4f& framePose) override;
    int trackingStage(const Eigen::Matrix4f& framePose, Eigen::Matrix4f& pose, bool& moved,
                      bool& tracked) override;
    int integrationStage(const Eigen::Matrix4f& pose, const TypedImage<unsigned char>* color,
                         const TypedImage<float>* mapping) override;
    void startSceneCopy(TypedImage<unsigned char>& scene) override;
    bool countMatches(int& matches) override;
    void endStep(const Eigen::Matrix4f& pose) override;

    ReconstructionParameters* m_parameters = nullptr;
    Eigen::Vector3i m_resolution = Eigen::Vector3i::Zero();
    Eigen::Vector3f m_voxelSize = Eigen::Vector3f::Ones();
    int m_levelCount = MaxLevels;
    bool m_colorEnabled = false;
    bool m_allocated = false;
    int m_width = 0;
    int m_height = 0;
    Eigen::Matrix3f m_intrinsics[MaxLevels];
    Eigen::Matrix3f m_inverseIntrinsics[MaxLevels];

    mutable std::mutex m_poseMutex; // guards m_pose against getPose from other threads
    Eigen::Matrix4f m_pose = Eigen::Matrix4f::Identity();
    Eigen::Matrix4f m_initialPose = Eigen::Matrix4f::Identity();
    float m_truncation = 15.0f;

    std::unique_ptr<Settings> m_settings;

    std::unique_ptr<TypedImage<float>> m_tsdf;
    std::unique_ptr<TypedImage<float>> m_weight;
    std::unique_ptr<TypedImage<unsigned char>> m_colorWeight;
    std::unique_ptr<TypedImage<unsigned char>> m_color;

    // Empty-space bookkeeping for the ray casting: per block of voxels, whether it may hold an
    // observed voxel (bit 0) and whether it may hold a distance <= 0 (bit 1). Conservative.
    std::unique_ptr<std::atomic<unsigned char>[]> m_blockFlags;
    Eigen::Vector3i m_blockCount = Eigen::Vector3i::Zero();
    int m_refreshPart = 0; // the layers of blocks whose flags are made anew next

    std::unique_ptr<LevelMaps> m_levels[MaxLevels];
    const TypedImage<unsigned short>* m_depthInput = nullptr; // the frame's depth during a step
    std::unique_ptr<TypedImage<float>> m_rayDepth;
    std::unique_ptr<TypedImage<unsigned char>> m_usable; // the 7x7 depth-jump test per pixel
    std::unique_ptr<TypedImage<unsigned char>> m_hitMask;
    std::unique_ptr<TypedImage<unsigned char>> m_scene;
    std::vector<float> m_bilateralTable;
    std::vector<float> m_icpRowSums; // 27 sums per row of a level
    int m_hitCount = 0;
    EngineThreads m_threads;
    bool m_accelerated = true;
};

} // namespace Quendrix
