#pragma once
// Watertight re-meshing of oriented points by screened Poisson surface reconstruction.

#include <Eigen/Core>

#include <string>
#include <vector>

namespace Quendrix {

class Mesh;

class PoissonReconstruction
{
  public:
    /// Solver parameters. The solver behind run honours depth, scale, threads, density and the
    /// sign of boundary (negative: the surface is closed within its cube); kernelDepth is only
    /// checked against depth; the others are accepted and not used.
    struct Options
    {
        int depth = 8;        ///< maximum octree depth
        int solverDivide = 8; ///< raised to minDepth when lower
        int isoDivide = 8;    ///< raised to minDepth when lower
        int kernelDepth = -1; ///< -1: depth - 2; must not exceed depth
        int adaptiveExp = 1;
        int minIters = 24;
        int iters = -1;      ///< -1: none
        int voxelDepth = -1; ///< not read
        int minDepth = 5;
        int maxSolveDepth = -1; ///< -1: depth
        int boundary = -1;      ///< negative: zero beyond the cube, so the surface closes inside it
        int threads = 0;        ///< solver threads; 0 or less: the number of processors
        float samplesPerNode = 1.0f;
        float scale = 1.1f; ///< reconstruction cube over the points' bounding cube
        float accuracy = 0.001f;
        float pointWeight = 4.0f;
        bool showResidual = false;
        bool confidence = false;
        bool density = false; ///< the pipeline whose vertices carry a density value
    };

    /// Oriented points over two vectors it does not own; ends at the shorter one.
    class MyPointStream
    {
      public:
        MyPointStream(const std::vector<Eigen::Vector3d>* points, const std::vector<Eigen::Vector3d>* normals)
            : m_points(points), m_normals(normals)
        {
        }
        virtual ~MyPointStream() = default;
        virtual void reset() { m_current = 0; }
        virtual bool nextPoint(float (&position)[3], float (&normal)[3]);

      private:
        int m_current = 0;
        const std::vector<Eigen::Vector3d>* m_points;
        const std::vector<Eigen::Vector3d>* m_normals;
    };

    /// A new triangle mesh (vertices and faces only, every edge shared by at most two faces)
    /// owned by the caller, or null after logging
    /// "kernelDepth can't be greater than depth" or "Error in Poisson Reconstruction" (also when
    /// the points outline no surface). solverFailure, when given, says why the solver failed (its
    /// program killed, out of memory, ...) when that is why there is no mesh, and is empty
    /// otherwise: a mesh whose points outline no surface is not the solver's failure.
    /// Reconstructions are serialised: the solver keeps process-wide state.
    static Mesh* run(const std::vector<Eigen::Vector3d>& points, const std::vector<Eigen::Vector3d>& normals,
                     const Options& options, std::string* solverFailure = nullptr);

    /// The pipeline whose vertices carry a density value (dropped here).
    static Mesh* runPipelineA(const std::vector<Eigen::Vector3d>& points,
                              const std::vector<Eigen::Vector3d>& normals, const Options& options);
    /// The pipeline with plain vertices.
    static Mesh* runPipelineB(const std::vector<Eigen::Vector3d>& points,
                              const std::vector<Eigen::Vector3d>& normals, const Options& options);
};

} // namespace Quendrix
