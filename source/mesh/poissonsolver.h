#pragma once
// The Poisson solver's own call, and the form in which its points and its surface cross between the
// application and the solver's program (trellovan-dovra-poisson). The solver library can crash when it
// runs on several threads; in a process of its own that crash costs one try, not the window and its scan.

#include <Eigen/Core>

#include <string>
#include <vector>

namespace Quendrix {

/// Oriented points for the solver: as many normals as points, every value finite.
struct PoissonRequest
{
    int depth = 8;
    float scale = 1.1f;
    int threads = 1;
    std::vector<Eigen::Vector3d> points, normals;
};

/// The solver's surface as it gives it: vertices and triangles, nothing repaired.
struct PoissonSurface
{
    std::vector<Eigen::Vector3d> vertices;
    std::vector<Eigen::Vector3i> triangles;
};

/// Runs the solver in this process on request.threads threads; throws when it fails.
PoissonSurface solvePoisson(PoissonRequest request);

/// The exchange over a connected stream socket: the request one way, the surface or a failure back.
/// Readers take what the data holds, never a count on trust: a stream cut short is refused.
namespace PoissonWire {

bool writeRequest(int socket, const PoissonRequest& request);
bool readRequest(int socket, PoissonRequest& request);
bool writeSurface(int socket, const PoissonSurface& surface);
bool writeFailure(int socket, const std::string& message);

enum class Reply { Surface, Failure, Broken };
/// Surface: surface holds it; Failure: message says why the solver failed; Broken: the stream ended
/// early or holds something else (the solver's program died or is not this one).
Reply readReply(int socket, PoissonSurface& surface, std::string& message);

} // namespace PoissonWire

} // namespace Quendrix
