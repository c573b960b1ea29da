// The only place that sees the solver library's headers.
#include "mesh/poissonsolver.h"

#include <open3d/geometry/PointCloud.h>
#include <open3d/geometry/TriangleMesh.h>

#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <tuple>

namespace Quendrix {

// Taking the request by value lets a caller move it in, so that the points and normals reach the
// solver's cloud without a copy.
PoissonSurface solvePoisson(PoissonRequest request)
{
    // Both an empty set and a normal count that differs from the point count end here. The test
    // has to come before the moves below, which take the vectors' contents.
    if (request.points.empty() || request.points.size() != request.normals.size())
        throw std::invalid_argument("no points");
    open3d::geometry::PointCloud cloud;
    cloud.points_ = std::move(request.points);
    cloud.normals_ = std::move(request.normals);
    std::shared_ptr<open3d::geometry::TriangleMesh> mesh;
    std::vector<double> densities;
    // The width of 0 leaves the depth to set the resolution, and false turns the linear fit off. A
    // thread count below one becomes one, since Open3D's own default of -1 would let it pick the
    // count itself. The densities are taken only because the call returns them with the mesh.
    std::tie(mesh, densities) = open3d::geometry::TriangleMesh::CreateFromPointCloudPoisson(
        cloud, size_t(request.depth), 0.0f, request.scale, false, std::max(1, request.threads));
    if (!mesh)
        throw std::runtime_error("no surface");
    PoissonSurface surface;
    surface.vertices = std::move(mesh->vertices_);
    surface.triangles = std::move(mesh->triangles_);
    return surface;
}

namespace PoissonWire {

namespace {

// The two directions carry different marks, so an end that reads the wrong kind of stream refuses
// it at the first four bytes.
const char requestMark[4] = {'Q', 'X', 'P', 'R'};
const char replyMark[4] = {'Q', 'X', 'P', 'S'};
// Raise this with any change to the order or type of the fields: receiveHeader accepts its own
// number only.
const std::uint32_t version = 1;
const std::uint8_t surfaceKind = 0, failureKind = 1;
// In bytes. writeFailure cuts to this length and readReply refuses more, so both ends need the
// same value.
const std::uint32_t longestMessage = 4096;
// Values per piece of what is received: a few megabytes.
const size_t piece = 1 << 17;

// A stream socket may accept only part of the data, so this loops until all of it is handed over:
// of 100 bytes with 60 accepted, the next call starts at byte 60 and offers 40. A size of zero
// succeeds without a call.
bool send(int socket, const void* data, size_t size)
{
    const char* at = static_cast<const char*>(data);
    while (size > 0) {
        // No SIGPIPE when the other end is gone: the caller hears of it as a failed send.
        const ssize_t sent = ::send(socket, at, size, MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR)
            continue;
        if (sent <= 0)
            return false;
        at += sent;
        size -= size_t(sent);
    }
    return true;
}

bool receive(int socket, void* data, size_t size)
{
    char* at = static_cast<char*>(data);
    while (size > 0) {
        const ssize_t got = ::recv(socket, at, size, 0);
        if (got < 0 && errno == EINTR)
            continue;
        // Zero means that the other end has closed the stream. With bytes still owed that is a
        // failure, and data may then be partly filled.
        if (got <= 0)
            return false;
        at += got;
        size -= size_t(got);
    }
    return true;
}

// Sends the bytes as they lie in memory, in this machine's byte order, so T has to be a plain
// value without pointers.
template <typename T> bool sendValue(int socket, const T& value)
{
    return send(socket, &value, sizeof value);
}

template <typename T> bool receiveValue(int socket, T& value)
{
    return receive(socket, &value, sizeof value);
}

bool sendHeader(int socket, const char (&mark)[4])
{
    return send(socket, mark, sizeof mark) && sendValue(socket, version);
}

bool receiveHeader(int socket, const char (&mark)[4])
{
    char seen[4];
    std::uint32_t seenVersion = 0;
    return receive(socket, seen, sizeof seen) && std::memcmp(seen, mark, sizeof seen) == 0 &&
           receiveValue(socket, seenVersion) && seenVersion == version;
}

static_assert(sizeof(Eigen::Vector3d) == 3 * sizeof(double) &&
                  sizeof(Eigen::Vector3i) == 3 * sizeof(std::int32_t),
              "points and triangles cross as they lie in memory");

/// count, then the values as they lie in memory.
template <typename T> bool sendArray(int socket, const std::vector<T>& values, size_t count)
{
    // The caller keeps count within values.size(), as nothing here checks it. Three points go out
    // as an 8-byte count and 72 bytes of coordinates.
    return sendValue(socket, std::uint64_t(count)) && send(socket, values.data(), count * sizeof(T));
}

/// The counterpart of sendArray. The values arrive a piece at a time: a count that the stream does not
/// hold costs no more than the data that came.
template <typename T> bool receiveArray(int socket, std::vector<T>& values)
{
    std::uint64_t count = 0;
    if (!receiveValue(socket, count))
        return false;
    values.clear();
    for (std::uint64_t done = 0; done < count;) {
        // With a count of 300000 the pieces are 131072, 131072 and 37856 values.
        const size_t n = size_t(std::min<std::uint64_t>(piece, count - done));
        // Growing the vector may move its storage, so the target address is worked out afresh for
        // each piece.
        values.resize(size_t(done) + n);
        if (!receive(socket, values.data() + done, n * sizeof(T)))
            return false;
        done += n;
    }
    return true;
}

} // namespace

bool writeRequest(int socket, const PoissonRequest& request)
{
    // Both arrays go out with the smaller of the two sizes, so that the reader's test for equal
    // counts holds.
    const size_t count = std::min(request.points.size(), request.normals.size());
    // The order of the fields is the format: readRequest has to take them in the same order and
    // widths.
    return sendHeader(socket, requestMark) && sendValue(socket, std::int32_t(request.depth)) &&
           sendValue(socket, request.scale) && sendValue(socket, std::int32_t(request.threads)) &&
           sendArray(socket, request.points, count) && sendArray(socket, request.normals, count);
}

bool readRequest(int socket, PoissonRequest& request)
{
    std::int32_t depth = 0, threads = 0;
    request.points.clear();
    request.normals.clear();
    // The scale is read straight into the request, so after a false return the request may be
    // partly changed and is not to be used.
    if (!receiveHeader(socket, requestMark) || !receiveValue(socket, depth) ||
        !receiveValue(socket, request.scale) || !receiveValue(socket, threads))
        return false;
    request.depth = depth;
    request.threads = threads;
    return receiveArray(socket, request.points) && receiveArray(socket, request.normals) &&
           request.points.size() == request.normals.size();
}

bool writeSurface(int socket, const PoissonSurface& surface)
{
    return sendHeader(socket, replyMark) && sendValue(socket, surfaceKind) &&
           sendArray(socket, surface.vertices, surface.vertices.size()) &&
           sendArray(socket, surface.triangles, surface.triangles.size());
}

bool writeFailure(int socket, const std::string& message)
{
    // A message of 5000 bytes is cut to its first 4096, which readReply still accepts.
    const std::uint32_t length = std::uint32_t(std::min<size_t>(message.size(), longestMessage));
    return sendHeader(socket, replyMark) && sendValue(socket, failureKind) && sendValue(socket, length) &&
           send(socket, message.data(), length);
}

Reply readReply(int socket, PoissonSurface& surface, std::string& message)
{
    // Clearing both results first keeps anything from an earlier try out of this answer.
    surface = PoissonSurface();
    message.clear();
    std::uint8_t kind = 0;
    if (!receiveHeader(socket, replyMark) || !receiveValue(socket, kind))
        return Reply::Broken;
    if (kind == failureKind) {
        std::uint32_t length = 0;
        // The length is checked before the resize, so a damaged stream cannot ask for gigabytes.
        if (!receiveValue(socket, length) || length > longestMessage)
            return Reply::Broken;
        message.resize(length);
        // An empty message is still a Failure: receive has nothing to wait for and returns true.
        return receive(socket, &message[0], length) ? Reply::Failure : Reply::Broken;
    }
    // A kind that is neither of the two known ones also ends as Broken, without reading any
    // arrays.
    const bool whole = kind == surfaceKind && receiveArray(socket, surface.vertices) &&
                       receiveArray(socket, surface.triangles);
    if (!whole)
        surface = PoissonSurface();
    return whole ? Reply::Surface : Reply::Broken;
}

} // namespace PoissonWire

} // namespace Quendrix
