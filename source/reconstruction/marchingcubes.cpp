/*
 * Turns a distance volume into a triangle mesh by marching cubes, with vertex colours taken from a
 * matching colour volume. Both public entry points wrap their volume in a slice reader and pass it
 * to the one extraction template, which asks the reader for two neighbouring z slices at a time
 * and walks the cells between them. Half-float volumes are converted slice by slice on the way,
 * while float volumes are read in place. Edge records of the current and the previous layer let
 * neighbouring cells share vertices. Layers must therefore be visited in ascending z, without
 * gaps, after the reader has been started.
 */
#include "reconstruction/marchingcubes.h"

#include "core/logging.h"
#include "core/mesh.h"
#include "core/parallelthreads.h"
#include "core/timer.h"
#include "core/typedimage.h"
#include "reconstruction/marchingcubestables.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

namespace Quendrix {

namespace {

// Corner offsets (x, y, z) and the corners of each edge, in the numbering of the header.
constexpr int kCorner[8][3] = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0},
                               {0, 0, 1}, {1, 0, 1}, {1, 1, 1}, {0, 1, 1}};
// Edges 0 to 3 lie on the low z face, 4 to 7 repeat them on the high one and 8 to 11 join the two.
// Edge e + 4 of one layer is thus edge e of the next, which the record copying in extract relies
// on.
constexpr int kEdgeCorners[12][2] = {{0, 1}, {1, 2}, {2, 3}, {3, 0}, {4, 5}, {5, 6},
                                     {6, 7}, {7, 4}, {0, 4}, {1, 5}, {2, 6}, {3, 7}};

/// Reads a float volume in place.
class FloatSlices
{
  public:
    explicit FloatSlices(const TypedImage<float>& volume)
        : m_data(volume.pixels()), m_sliceSize(std::size_t(volume.width()) * std::size_t(volume.height()))
    {
    }
    // Nothing to prepare; it exists because extract calls it on either reader.
    void start() {}
    /// Makes slices z and z + 1 available.
    void beginLayer(int z)
    {
        // Only pointers move, so the volume must outlive the reader, and z + 1 must still be a
        // slice of it.
        m_lower = m_data + std::size_t(z) * m_sliceSize;
        m_upper = m_lower + m_sliceSize;
    }
    const float* lower() const { return m_lower; }
    const float* upper() const { return m_upper; }

  private:
    const float* m_data;
    std::size_t m_sliceSize;
    const float* m_lower = nullptr;
    const float* m_upper = nullptr;
};

/// Reads a half-float volume through two converted slices.
class HalfSlices
{
  public:
    explicit HalfSlices(const TypedImage<unsigned short>& volume)
        : m_data(volume.pixels()), m_sliceSize(std::size_t(volume.width()) * std::size_t(volume.height())),
          m_buffer(2 * m_sliceSize)
    {
    }
    // Slice 0 goes into the upper half because the first beginLayer moves the upper half down
    // before it converts slice 1.
    void start() { convert(0, m_buffer.data() + m_sliceSize); }
    void beginLayer(int z)
    {
        // The old upper slice becomes the lower one, so each slice is converted once. This holds
        // only when z grows by one per call: a skipped layer would leave a wrong lower slice.
        std::copy(m_buffer.begin() + std::ptrdiff_t(m_sliceSize), m_buffer.end(), m_buffer.begin());
        convert(z + 1, m_buffer.data() + m_sliceSize);
    }
    const float* lower() const { return m_buffer.data(); }
    const float* upper() const { return m_buffer.data() + m_sliceSize; }

  private:
    void convert(int z, float* target) const
    {
        const std::uint16_t* source = m_data + std::size_t(z) * m_sliceSize;
        const long long n = static_cast<long long>(m_sliceSize);
#pragma omp parallel for num_threads(parallelThreads(2)) schedule(static)
        for (long long i = 0; i < n; ++i)
            target[i] = halfToFloat(source[i]);
    }

    const std::uint16_t* m_data;
    std::size_t m_sliceSize;
    // Must stay declared after m_sliceSize, since members are initialised in declaration order and
    // the constructor sizes the buffer from it.
    std::vector<float> m_buffer;
};

// No colour volume is a normal case and stays silent; one that doesn't fit is logged, and the mesh
// is still made without colours.
bool colorVolumeFits(const Image& volume, const TypedImage<unsigned char>* colors)
{
    if (!colors)
        return false;
    if (colors->width() == volume.width() && colors->height() == volume.height() &&
        colors->slices() == volume.slices() && colors->channels() >= 3 && colors->pixels())
        return true;
    LOG4CXX_WARN(getLogger(), "Colour volume "
                                  << colors->width() << "x" << colors->height() << "x" << colors->slices()
                                  << " with " << colors->channels()
                                  << " channels does not fit the distance volume; mesh without colours");
    return false;
}

/// RGB 0..1 of a corner of cell (x, y, z).
Eigen::Vector3d colorOf(const unsigned char* colors, int channels, int nx, int ny, int x, int y, int z,
                        int corner)
{
    // Channels are interleaved, x runs fastest, then y, then z. With nx = 4, ny = 3 and 3
    // channels, corner 6 of cell (1, 0, 0) is voxel (2, 1, 1): ((1 * 3 + 1) * 4 + 2) * 3 = 54.
    const std::size_t index =
        ((std::size_t(z + kCorner[corner][2]) * std::size_t(ny) + std::size_t(y + kCorner[corner][1])) *
             std::size_t(nx) +
         std::size_t(x + kCorner[corner][0])) *
        std::size_t(channels);
    return Eigen::Vector3d(colors[index] / 255.0, colors[index + 1] / 255.0, colors[index + 2] / 255.0);
}

template <typename Slices>
Mesh* extract(const Image& volume, Slices& slices, const TypedImage<unsigned char>* colorVolume, float iso,
              bool inverted)
{
    // Owned here until release, so an exception while the vectors grow frees the mesh before the
    // caller catches it.
    std::unique_ptr<Mesh> mesh(new Mesh);
    const int nx = volume.width();
    const int ny = volume.height();
    const int nz = volume.slices();
    // Fewer than two samples along an axis form no cell. The result is an empty mesh, not null,
    // and the readers are not started, so slice 1 is never asked for.
    if (nx < 2 || ny < 2 || nz < 2) {
        LOG4CXX_INFO(getLogger(), "Mesh: 0 triangles, 0 vertices");
        return mesh.release();
    }
    const Eigen::Vector3d spacing = volume.spacing();
    const unsigned char* colors = colorVolumeFits(volume, colorVolume) ? colorVolume->pixels() : nullptr;
    const int colorChannels = colors ? colorVolume->channels() : 0;

    // Vertex index per cell edge for the previous and the current z layer; -1 = none.
    const std::size_t sliceCells = std::size_t(nx) * std::size_t(ny);
    // Twelve entries for each voxel of a slice, not each cell, so that i0 indexes them directly.
    // At 512 x 512 with 4-byte ints that is 12 MiB per layer.
    std::vector<int> previousRecords(sliceCells * 12, -1);
    std::vector<int> currentRecords(sliceCells * 12, -1);

    std::vector<Eigen::Vector3d>& vertices = mesh->vertices;
    std::vector<Eigen::Vector3d>& vertexColors = mesh->colors;
    std::vector<Eigen::Vector3i>& faces = mesh->faces;

    slices.start();
    for (int z = 0; z + 1 < nz; ++z) {
        slices.beginLayer(z);
        const float* lower = slices.lower();
        const float* upper = slices.upper();
        // After the swap this buffer can still hold indices from two layers back. Skipped cells
        // write nothing, so without the reset their neighbours would pick those up.
        std::fill(currentRecords.begin(), currentRecords.end(), -1);
        for (int y = 0; y + 1 < ny; ++y) {
            for (int x = 0; x + 1 < nx; ++x) {
                const std::size_t i0 = std::size_t(y) * nx + x;
                const std::size_t i3 = i0 + nx;
                // The order must follow kCorner: corner 2 is (1, 1, 0), hence i3 + 1 comes before
                // i3.
                const float values[8] = {lower[i0], lower[i0 + 1], lower[i3 + 1], lower[i3],
                                         upper[i0], upper[i0 + 1], upper[i3 + 1], upper[i3]};
                int caseIndex = 0;
                bool unobserved = false;
                for (int k = 0; k < 8; ++k) {
                    const float v = values[k];
                    // NaN marks a voxel without a measurement. It has to be tested by itself,
                    // because both comparisons below are false for NaN and the corner would pass
                    // as an ordinary one.
                    unobserved = unobserved || std::isnan(v);
                    // Bit k stands for corner k, so corners 0 and 1 alone give case 3. A value
                    // equal to iso sets no bit in either mode.
                    if (inverted ? v > iso : v < iso)
                        caseIndex |= 1 << k;
                }
                if (unobserved || kMarchingCubesEntryCount[caseIndex] == 0)
                    continue;

                int* edges = &currentRecords[i0 * 12];
                // Takes over the vertices that visited neighbours made on shared edges: edge 1 of
                // the left cell is edge 3 here. Later copies overwrite earlier ones, even with -1
                // from a skipped cell, in which case the vertex is made again below. For z > 0 the
                // previous layer decides edges 0 to 3.
                if (x > 0) {
                    const int* left = &currentRecords[(i0 - 1) * 12];
                    edges[3] = left[1];
                    edges[7] = left[5];
                    edges[8] = left[9];
                    edges[11] = left[10];
                    if (y > 0)
                        edges[8] = currentRecords[(i0 - 1 - nx) * 12 + 10];
                    if (z > 0)
                        edges[3] = previousRecords[(i0 - 1) * 12 + 5];
                }
                if (y > 0) {
                    const int* below = &currentRecords[(i0 - nx) * 12];
                    edges[0] = below[2];
                    edges[4] = below[6];
                    edges[8] = below[11];
                    edges[9] = below[10];
                    if (z > 0)
                        edges[0] = previousRecords[(i0 - nx) * 12 + 6];
                }
                if (z > 0) {
                    const int* back = &previousRecords[i0 * 12];
                    edges[0] = back[4];
                    edges[1] = back[5];
                    edges[2] = back[6];
                    edges[3] = back[7];
                }

                const signed char* row = kMarchingCubesTriangles[caseIndex];
                for (int t = 0; t < kMarchingCubesEntryCount[caseIndex]; t += 3) {
                    for (int c = 0; c < 3; ++c) {
                        const int edge = row[t + c];
                        if (edges[edge] >= 0)
                            continue;
                        // Interpolate from the corner nearer the origin, so that a vertex made
                        // twice for one edge (next to unobserved cells) comes out bit-identical.
                        int first = kEdgeCorners[edge][0];
                        int second = kEdgeCorners[edge][1];
                        // Edge 3 runs from corner 3 to corner 0 and is swapped, offset sums being
                        // 1 and 0. The left cell sees it as edge 1, from corner 1 to corner 2,
                        // unswapped, and so starts at the same voxel.
                        if (kCorner[first][0] + kCorner[first][1] + kCorner[first][2] >
                            kCorner[second][0] + kCorner[second][1] + kCorner[second][2])
                            std::swap(first, second);
                        const Eigen::Vector3d a(x + kCorner[first][0], y + kCorner[first][1],
                                                z + kCorner[first][2]);
                        const Eigen::Vector3d b(x + kCorner[second][0], y + kCorner[second][1],
                                                z + kCorner[second][2]);
                        const Eigen::Vector3d p =
                            marchingCubesInterpolate(iso, a, b, values[first], values[second]);
                        // Up to here positions count voxels from the centre of the first sample; a
                        // crossing at x = 4.25 with a spacing of 2 ends at 8.5.
                        vertices.push_back(p.cwiseProduct(spacing));
                        if (colors) {
                            const Eigen::Vector3d colorA =
                                colorOf(colors, colorChannels, nx, ny, x, y, z, first);
                            const Eigen::Vector3d colorB =
                                colorOf(colors, colorChannels, nx, ny, x, y, z, second);
                            vertexColors.push_back(
                                marchingCubesInterpolate(iso, colorA, colorB, values[first], values[second]));
                        }
                        // Recorded for the remaining triangles of this cell and for the cells
                        // visited later that share the edge.
                        edges[edge] = static_cast<int>(vertices.size() - 1);
                    }
                    // The corners are taken in reverse table order, which flips the winding and
                    // with it the side the triangle faces.
                    faces.emplace_back(edges[row[t + 2]], edges[row[t + 1]], edges[row[t]]);
                }
            }
        }
        // The layer just finished becomes the one behind the next, whose edges 0 to 3 are read
        // from its edges 4 to 7.
        previousRecords.swap(currentRecords);
    }
    // Colours were pushed in step with the vertices, so the same indices serve both.
    if (colors)
        mesh->colorIndices = faces;
    LOG4CXX_INFO(getLogger(), "Mesh: " << faces.size() << " triangles, " << vertices.size() << " vertices");
    return mesh.release();
}

} // namespace

Eigen::Vector3d marchingCubesInterpolate(float iso, const Eigen::Vector3d& a, const Eigen::Vector3d& b,
                                         float fa, float fb)
{
    // Avoids a division by zero. Otherwise iso = 0 with fa = -1 and fb = 3 gives t = 0.25, a
    // quarter of the way from a to b; t is not clamped, so iso should lie between the two values.
    if (fa == fb)
        return a;
    const double t = (double(iso) - double(fa)) / (double(fb) - double(fa));
    return a + t * (b - a);
}

float halfToFloat(std::uint16_t half)
{
    const std::uint32_t sign = std::uint32_t(half & 0x8000u) << 16;
    const std::uint32_t magnitude = half & 0x7fffu;
    std::uint32_t bits;
    // Infinity and NaN have the top exponent, which scaling would turn into a finite number. They
    // are built directly, and a NaN stays NaN, as the unobserved test in extract needs.
    if ((magnitude & 0x7c00u) == 0x7c00u) {
        bits = sign | 0x7f800000u | ((magnitude & 0x03ffu) << 13);
    } else {
        // Shifted into place the half reads as a float 2^112 too small; subnormals come out right too.
        float scaled;
        // For 1.0, 0x3c00 becomes 0x07800000, which reads as 2^-112 and scales back to 1.
        const std::uint32_t shifted = magnitude << 13;
        std::memcpy(&scaled, &shifted, sizeof scaled);
        scaled *= 5.192296858534828e33f; // 2^112
        std::memcpy(&bits, &scaled, sizeof bits);
        bits |= sign;
    }
    float result;
    std::memcpy(&result, &bits, sizeof result);
    return result;
}

// The caller owns the mesh. Null means no volume data or an exception during extraction; a volume
// without a surface gives an empty mesh.
Mesh* marchingCubes(const TypedImage<float>* volume, const TypedImage<unsigned char>* colorVolume,
                    float isoValue, bool inverted)
{
    if (!volume || !volume->pixels())
        return nullptr;
    try {
        FloatSlices slices(*volume);
        return extract(*volume, slices, colorVolume, isoValue, inverted);
    } catch (...) {
        LOG4CXX_ERROR(getLogger(), "Error during mesh generation.");
        return nullptr;
    }
}

// Same results and ownership as marchingCubes, for half-float volumes. Only the slice conversion
// runs in parallel; the cells are walked by one thread, since each depends on the records of those
// before it.
Mesh* marchingCubesParallel(const TypedImage<unsigned short>* volume,
                            const TypedImage<unsigned char>* colorVolume, float isoValue, bool inverted)
{
    if (!volume || !volume->pixels())
        return nullptr;
    try {
        Timer timer;
        HalfSlices slices(*volume);
        Mesh* mesh = extract(*volume, slices, colorVolume, isoValue, inverted);
        LOG4CXX_INFO(getLogger(), "MarchingCubes: " << timer.elapsed() << " ms");
        return mesh;
    } catch (...) {
        LOG4CXX_ERROR(getLogger(), "Error during mesh generation.");
        return nullptr;
    }
}

} // namespace Quendrix
