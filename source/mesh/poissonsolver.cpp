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

PoissonSurface solvePoisson(const PoissonRequest& request)
{
    if (request.points.empty() || request.points.size() != request.normals.size())
        throw std::invalid_argument("no points");
    open3d::geometry::PointCloud cloud;
    cloud.points_ = request.points;
    cloud.normals_ = request.normals;
    std::shared_ptr<open3d::geometry::TriangleMesh> mesh;
    std::vector<double> densities;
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

const char requestMark[4] = {'Q', 'X', 'P', 'R'};
const char replyMark[4] = {'Q', 'X', 'P', 'S'};
const std::uint32_t version = 1;
const std::uint8_t surfaceKind = 0, failureKind = 1;
const std::uint32_t longestMessage = 4096;
// Records per piece: the data goes and comes in pieces of a few megabytes, so a count that the
// stream does not hold costs nothing.
const size_t piece = 1 << 16;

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
        if (got <= 0)
            return false;
        at += got;
        size -= size_t(got);
    }
    return true;
}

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

/// count, then the records of `fields` values each, which `put` writes from record i into a piece.
template <typename Value, typename Put> bool sendRecords(int socket, size_t count, int fields, Put put)
{
    if (!sendValue(socket, std::uint64_t(count)))
        return false;
    std::vector<Value> buffer;
    for (size_t first = 0; first < count; first += piece) {
        const size_t n = std::min(piece, count - first);
        buffer.resize(n * size_t(fields));
        for (size_t i = 0; i < n; ++i)
            put(first + i, buffer.data() + i * size_t(fields));
        if (!send(socket, buffer.data(), buffer.size() * sizeof(Value)))
            return false;
    }
    return true;
}

/// The counterpart of sendRecords: `take` reads record i from a piece.
template <typename Value, typename Take> bool receiveRecords(int socket, int fields, Take take)
{
    std::uint64_t count = 0;
    if (!receiveValue(socket, count))
        return false;
    std::vector<Value> buffer;
    for (std::uint64_t first = 0; first < count; first += piece) {
        const size_t n = size_t(std::min<std::uint64_t>(piece, count - first));
        buffer.resize(n * size_t(fields));
        if (!receive(socket, buffer.data(), buffer.size() * sizeof(Value)))
            return false;
        for (size_t i = 0; i < n; ++i)
            take(buffer.data() + i * size_t(fields));
    }
    return true;
}

} // namespace

bool writeRequest(int socket, const PoissonRequest& request)
{
    const size_t count = std::min(request.points.size(), request.normals.size());
    return sendHeader(socket, requestMark) && sendValue(socket, std::int32_t(request.depth)) &&
           sendValue(socket, request.scale) && sendValue(socket, std::int32_t(request.threads)) &&
           sendRecords<double>(socket, count, 6, [&](size_t i, double* out) {
               for (int c = 0; c < 3; ++c) {
                   out[c] = request.points[i][c];
                   out[3 + c] = request.normals[i][c];
               }
           });
}

bool readRequest(int socket, PoissonRequest& request)
{
    std::int32_t depth = 0, threads = 0;
    request.points.clear();
    request.normals.clear();
    if (!receiveHeader(socket, requestMark) || !receiveValue(socket, depth) ||
        !receiveValue(socket, request.scale) || !receiveValue(socket, threads))
        return false;
    request.depth = depth;
    request.threads = threads;
    return receiveRecords<double>(socket, 6, [&](const double* in) {
        request.points.emplace_back(in[0], in[1], in[2]);
        request.normals.emplace_back(in[3], in[4], in[5]);
    });
}

bool writeSurface(int socket, const PoissonSurface& surface)
{
    return sendHeader(socket, replyMark) && sendValue(socket, surfaceKind) &&
           sendRecords<double>(socket, surface.vertices.size(), 3,
                               [&](size_t i, double* out) {
                                   for (int c = 0; c < 3; ++c)
                                       out[c] = surface.vertices[i][c];
                               }) &&
           sendRecords<std::int32_t>(socket, surface.triangles.size(), 3, [&](size_t i, std::int32_t* out) {
               for (int c = 0; c < 3; ++c)
                   out[c] = surface.triangles[i][c];
           });
}

bool writeFailure(int socket, const std::string& message)
{
    const std::uint32_t length = std::uint32_t(std::min<size_t>(message.size(), longestMessage));
    return sendHeader(socket, replyMark) && sendValue(socket, failureKind) && sendValue(socket, length) &&
           send(socket, message.data(), length);
}

Reply readReply(int socket, PoissonSurface& surface, std::string& message)
{
    surface = PoissonSurface();
    message.clear();
    std::uint8_t kind = 0;
    if (!receiveHeader(socket, replyMark) || !receiveValue(socket, kind))
        return Reply::Broken;
    if (kind == failureKind) {
        std::uint32_t length = 0;
        if (!receiveValue(socket, length) || length > longestMessage)
            return Reply::Broken;
        message.resize(length);
        return receive(socket, &message[0], length) ? Reply::Failure : Reply::Broken;
    }
    const bool whole =
        kind == surfaceKind &&
        receiveRecords<double>(
            socket, 3, [&](const double* in) { surface.vertices.emplace_back(in[0], in[1], in[2]); }) &&
        receiveRecords<std::int32_t>(
            socket, 3, [&](const std::int32_t* in) { surface.triangles.emplace_back(in[0], in[1], in[2]); });
    if (!whole)
        surface = PoissonSurface();
    return whole ? Reply::Surface : Reply::Broken;
}

} // namespace PoissonWire

} // namespace Quendrix
