/*
 * Reads samples from a pixel array with interleaved channels, and rebuilds or rearranges that
 * array when the image changes shape. Operations that change the pixel counts fill a fresh array
 * and hand it to installArray with the new sizes, while rotate and flip rewrite the existing
 * array, so they also work on borrowed pixels. The two spacing-driven operations can first shrink
 * by whole factors through downsample, then reach the exact grid through resampleInto, which takes
 * each value from interpolate. Pixel sizes and m_spacing have to change together, because later
 * factors and steps are computed from both.
 */
#pragma once
// Sampling, resizing, resampling, rotation and mirroring of TypedImage. Included once, by
// typedimage.cpp, where the members are instantiated.

#include "core/parallelthreads.h"
#include "core/typedimage.h"
#include "core/typedimage_internal.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <new>

namespace Quendrix {

// Bounds-checked read of one sample. An index outside the image, or an image without pixels, gives
// 0.0, which the caller cannot tell from a stored zero.
template <typename T> double TypedImage<T>::value(int x, int y, int z, int channel) const
{
    if (x < 0 || y < 0 || z < 0 || channel < 0 || x >= m_width || y >= m_height || z >= m_slices ||
        channel >= m_channels || !m_pixels)
        return 0.0;
    return static_cast<double>(m_pixels[indexOf(x, y, z, channel)]);
}

// Reads by flat position in the array, counting channels as separate elements. The end of the
// array gives 0.0 as in value().
template <typename T> double TypedImage<T>::valueAt(std::uint64_t index) const
{
    if (!m_pixels || index >= static_cast<std::uint64_t>(elementCount()))
        return 0.0;
    return static_cast<double>(m_pixels[index]);
}

// Linear interpolation between the two neighbours on each axis in use, at positions where whole
// numbers are pixel centres. At x = 2.25 between the values 10 and 20 the result is 0.75 * 10 +
// 0.25 * 20 = 12.5. Without clampToBorder, a fractional position lacking one of its neighbours
// gives 0.
template <typename T>
double TypedImage<T>::interpolate(double x, double y, double z, int channel, bool clampToBorder) const
{
    if (!m_pixels || channel < 0 || channel >= m_channels)
        return 0.0;
    // Trailing axes of size 1 are left out, so their coordinate is ignored entirely. A single row
    // with several slices still counts as three axes, and its y is then checked like the others.
    const int axes = (m_height == 1 && m_slices == 1) ? 1 : (m_slices == 1 ? 2 : 3);
    const double pos[3] = {x, y, z};
    const std::int64_t size[3] = {m_width, m_height, m_slices};

    // Outside the pixels' own area (the negated test also catches NaN).
    for (int a = 0; a < axes; ++a)
        if (!(pos[a] > -0.5 && pos[a] < static_cast<double>(size[a]) - 0.5))
            return 0.0;

    std::int64_t i0[3] = {0, 0, 0};
    std::int64_t i1[3] = {0, 0, 0};
    double t[3] = {0.0, 0.0, 0.0};
    // Whole positions are answered from one pixel. This matters at the far edge: at x = size - 1
    // the second neighbour is already outside, and without clamping the border pixel would
    // otherwise read as 0.
    bool onGrid = true;
    for (int a = 0; a < axes; ++a) {
        const double f = std::floor(pos[a]);
        i0[a] = static_cast<std::int64_t>(f);
        i1[a] = i0[a] + 1;
        t[a] = pos[a] - f;
        if (t[a] != 0.0)
            onGrid = false;
    }
    if (onGrid)
        return static_cast<double>(m_pixels[indexOf(i0[0], i0[1], i0[2], channel)]);

    // Clamping makes both neighbours the same pixel at a border. At -0.3 the floor is -1, so the
    // pair -1 and 0 becomes 0 and 0, and the weights return the border value unchanged.
    for (int a = 0; a < axes; ++a) {
        if (clampToBorder) {
            i0[a] = std::clamp<std::int64_t>(i0[a], 0, size[a] - 1);
            i1[a] = std::clamp<std::int64_t>(i1[a], 0, size[a] - 1);
        } else if (i0[a] < 0 || i1[a] < 0 || i0[a] >= size[a] || i1[a] >= size[a]) {
            return 0.0;
        }
    }

    auto at = [&](std::int64_t xi, std::int64_t yi, std::int64_t zi) {
        return static_cast<double>(m_pixels[indexOf(xi, yi, zi, channel)]);
    };
    auto alongX = [&](std::int64_t yi, std::int64_t zi) {
        return (1.0 - t[0]) * at(i0[0], yi, zi) + t[0] * at(i1[0], yi, zi);
    };
    if (axes == 1)
        return alongX(0, 0);
    auto alongXY = [&](std::int64_t zi) {
        return (1.0 - t[1]) * alongX(i0[1], zi) + t[1] * alongX(i1[1], zi);
    };
    if (axes == 2)
        return alongXY(0);
    return (1.0 - t[2]) * alongXY(i0[2]) + t[2] * alongXY(i1[2]);
}

// Changes the size without carrying pixels over: new T[] does not zero arithmetic elements, so the
// caller has to write the contents. An unchanged size succeeds before ownership is looked at, so
// borrowed pixels pass in that case only. Running out of memory throws here, unlike in the
// operations below that return false.
template <typename T> bool TypedImage<T>::resize(int width, int height, int slices)
{
    if (width == m_width && height == m_height && slices == m_slices)
        return true;
    if (!m_ownsData || !isValidSize(width, height, slices, m_channels))
        return false;
    T* pixels = new T[static_cast<std::size_t>(elementCount(width, height, slices, m_channels))];
    installArray(pixels, width, height, slices, m_channels);
    return true;
}

// Copies a block into a new array. The offsets are not checked here, so the caller must make sure
// the block lies inside the image, as cropCentered does before calling.
template <typename T> bool TypedImage<T>::cropTo(int width, int height, int slices, int x0, int y0, int z0)
{
    if (!isValidSize(width, height, slices, m_channels) || !m_pixels)
        return false;
    T* pixels =
        new (std::nothrow) T[static_cast<std::size_t>(elementCount(width, height, slices, m_channels))];
    if (!pixels)
        return false;
    // Channels are interleaved, so one row of the block is contiguous and can be copied in a
    // single memcpy.
    const std::size_t rowElements = static_cast<std::size_t>(width) * m_channels;
    T* out = pixels;
    for (int z = 0; z < slices; ++z)
        for (int y = 0; y < height; ++y) {
            std::memcpy(out, m_pixels + indexOf(x0, y0 + y, z0 + z, 0), rowElements * sizeof(T));
            out += rowElements;
        }
    installArray(pixels, width, height, slices, m_channels);
    return true;
}

// Crops to a block, where -1 for slices keeps them all and -1 for an offset centres that axis.
// Centring rounds down: 10 pixels cut to 5 start at (10 - 5) / 2 = 2, leaving 2 before and 3
// after.
template <typename T>
bool TypedImage<T>::cropCentered(int width, int height, int slices, int x0, int y0, int z0)
{
    if (!m_ownsData)
        return false;
    if (slices == -1)
        slices = m_slices;
    if (width > m_width || height > m_height || slices > m_slices)
        return false;
    if (width < 1 || height < 1 || slices < 1)
        return false;
    if (x0 == -1)
        x0 = (m_width - width) / 2;
    if (y0 == -1)
        y0 = (m_height - height) / 2;
    if (z0 == -1)
        z0 = (m_slices - slices) / 2;
    // Asking for the full size also returns false, so the result tells whether the image changed,
    // not whether the request was valid.
    if (width == m_width && height == m_height && slices == m_slices)
        return false;
    // A block reaching outside the image would read foreign memory: refuse it.
    if (x0 < 0 || y0 < 0 || z0 < 0 || x0 > m_width - width || y0 > m_height - height ||
        z0 > m_slices - slices)
        return false;
    return cropTo(width, height, slices, x0, y0, z0);
}

// Replaces each block of fx * fy * fz pixels by its mean, per channel. Pixels that do not fill a
// last block are dropped: 10 pixels with a factor of 3 give 3 results and pixel 9 is ignored.
template <typename T> bool TypedImage<T>::downsample(int fx, int fy, int fz, bool zeroInvalid)
{
    if (!m_ownsData || !m_pixels)
        return false;
    // A flat axis cannot be divided. Its factor is forced to 1 so that callers may pass a factor
    // computed for all three axes without the size below becoming 0.
    if (m_slices == 1) {
        fz = 1;
        if (m_height == 1)
            fy = 1;
    }
    if (fx < 1 || fy < 1 || fz < 1)
        return false;
    const int nx = m_width / fx;
    const int ny = m_height / fy;
    const int nz = m_slices / fz;
    if (nx < 1 || ny < 1 || nz < 1)
        return false;
    const int channels = m_channels;
    T* out = new (std::nothrow) T[static_cast<std::size_t>(elementCount(nx, ny, nz, channels))];
    if (!out)
        return false;
    const double blockSize = static_cast<double>(fx) * fy * fz;

#pragma omp parallel for num_threads(parallelThreads()) schedule(static)
    // Each z writes its own output slice and only reads the source, so the threads need no
    // locking.
    for (int z = 0; z < nz; ++z) {
        for (int y = 0; y < ny; ++y)
            for (int x = 0; x < nx; ++x)
                for (int c = 0; c < channels; ++c) {
                    double sum = 0.0;
                    bool invalid = false;
                    for (int bz = 0; bz < fz; ++bz)
                        for (int by = 0; by < fy; ++by)
                            for (int bx = 0; bx < fx; ++bx) {
                                const T v = m_pixels[indexOf(static_cast<std::int64_t>(x) * fx + bx,
                                                             static_cast<std::int64_t>(y) * fy + by,
                                                             static_cast<std::int64_t>(z) * fz + bz, c)];
                                if (v == T(0))
                                    invalid = true;
                                sum += static_cast<double>(v);
                            }
                    // With zeroInvalid a single zero sample voids the whole block for that channel
                    // instead of pulling the mean down. Integer means are cut, not rounded: 1 and
                    // 2 average to 1.5 and are stored as 1.
                    const double mean = (zeroInvalid && invalid) ? 0.0 : sum / blockSize;
                    out[((static_cast<std::int64_t>(z) * ny + y) * nx + x) * channels + c] =
                        ImageDetail::towardZero<T>(mean);
                }
    }

    installArray(out, nx, ny, nz, channels);
    m_spacing = m_spacing.cwiseProduct(Eigen::Vector3d(fx, fy, fz));
    return true;
}

// Fills dst, which must hold nx * ny * nz * channels elements, from the current pixels. Steps are
// source pixels per output pixel, and the image itself stays unchanged.
template <typename T>
void TypedImage<T>::resampleInto(T* dst, int nx, int ny, int nz, double stepX, double stepY, double stepZ,
                                 bool nearest) const
{
    const int channels = m_channels;
#pragma omp parallel for num_threads(parallelThreads()) schedule(static)
    for (int z = 0; z < nz; ++z) {
        // The half offsets line up pixel areas rather than first centres. With a step of 2, output
        // 0 lands on 0.5 * 2 - 0.5 = 0.5, midway between source pixels 0 and 1. In nearest mode
        // that becomes trunc(1.0) = 1, a whole position that interpolate reads without blending.
        double pz = (z + 0.5) * stepZ - 0.5;
        if (nearest)
            pz = std::trunc(pz + 0.5);
        for (int y = 0; y < ny; ++y) {
            double py = (y + 0.5) * stepY - 0.5;
            if (nearest)
                py = std::trunc(py + 0.5);
            for (int x = 0; x < nx; ++x) {
                double px = (x + 0.5) * stepX - 0.5;
                if (nearest)
                    px = std::trunc(px + 0.5);
                T* out = dst + ((static_cast<std::int64_t>(z) * ny + y) * nx + x) * channels;
                for (int c = 0; c < channels; ++c)
                    out[c] = ImageDetail::roundSample<T>(interpolate(px, py, pz, c, true));
            }
        }
    }
}

// Resamples to about the requested spacing while keeping the image's extent, so the stored spacing
// can differ slightly from the one asked for.
template <typename T>
bool TypedImage<T>::downsampleToSpacing(double sx, double sy, double sz, bool zeroInvalid,
                                        bool cropToMultiple, bool nearest)
{
    if (!m_ownsData || !m_pixels)
        return false;
    // These keep the size from before averaging or cropping, since both change the members. The
    // output counts derive from them: 100 pixels at a ratio of 2.5 give 40.
    const int w = m_width;
    const int h = m_height;
    const int s = m_slices;
    const int dim = dimension();
    const double rx = sx / m_spacing.x();
    const double ry = sy / m_spacing.y();
    const double rz = sz / m_spacing.z();
    int fx = ImageDetail::factorFor(rx);
    int fy = ImageDetail::factorFor(ry);
    int fz = ImageDetail::factorFor(rz);

    if (!cropToMultiple) {
        if (fx > 1 || fy > 1 || fz > 1)
            downsample(fx, fy, fz, zeroInvalid);
    } else {
        // The remainder is cut from the far end, so 101 pixels with a factor of 2 keep the first
        // 100.
        const int cw = w - w % fx;
        const int ch = dim >= 2 ? h - h % fy : h;
        const int cs = dim == 3 ? s - s % fz : s;
        // A factor larger than the image leaves nothing to keep; the sizes below fail then too.
        if (cw < 1 || ch < 1 || cs < 1)
            return false;
        if (cw != w || ch != h || cs != s)
            cropTo(cw, ch, cs, 0, 0, 0);
        // This path has not averaged anything, so the factors return to 1 and the steps below
        // count original pixels.
        fx = fy = fz = 1;
    }

    int nx = 0, ny = m_height, nz = m_slices;
    if (!ImageDetail::toSize(std::trunc(w / rx), nx))
        return false;
    if (dim >= 2 && !ImageDetail::toSize(std::trunc(h / ry), ny))
        return false;
    if (dim == 3 && !ImageDetail::toSize(std::trunc(s / rz), nz))
        return false;
    if (!isValidSize(nx, ny, nz, m_channels))
        return false;

    // Computed while the members still describe the source array. Averaged by 2 from spacing 1, 50
    // pixels at 2.0 spread over 40 give 50 * 2 / 40 = 2.5.
    const Eigen::Vector3d spacing(m_width * m_spacing.x() / nx, m_height * m_spacing.y() / ny,
                                  m_slices * m_spacing.z() / nz);
    // The source is already coarser by the averaging factor, so the step is divided by it: 100 /
    // (2 * 40) = 1.25 averaged pixels per output pixel.
    const double stepX = w / (static_cast<double>(fx) * nx);
    const double stepY = h / (static_cast<double>(fy) * ny);
    const double stepZ = s / (static_cast<double>(fz) * nz);

    T* out = new (std::nothrow) T[static_cast<std::size_t>(elementCount(nx, ny, nz, m_channels))];
    if (!out)
        return false;
    resampleInto(out, nx, ny, nz, stepX, stepY, stepZ, nearest);
    installArray(out, nx, ny, nz, m_channels);
    m_spacing = spacing;
    return true;
}

// Resamples to exactly the requested spacing and lets the pixel count absorb the rounding. A
// negative sz keeps the slice spacing of a volume; its ratio is negative too, so factorFor gives 1
// and slices are not averaged.
template <typename T>
bool TypedImage<T>::resample(double sx, double sy, double sz, bool zeroInvalid, bool skipAveraging,
                             bool nearest)
{
    if (!m_ownsData || !m_pixels)
        return false;
    const int fx = ImageDetail::factorFor(sx / m_spacing.x());
    const int fy = ImageDetail::factorFor(sy / m_spacing.y());
    const int fz = ImageDetail::factorFor(sz / m_spacing.z());
    if (!skipAveraging && (fx > 1 || fy > 1 || fz > 1))
        downsample(fx, fy, fz, zeroInvalid);

    // Axes the image does not use get spacing 1. Their step has no effect on the samples, because
    // interpolate ignores those coordinates.
    const int dim = dimension();
    if (dim == 1)
        sy = 1.0;
    if (dim <= 2)
        sz = 1.0;
    else if (sz < 0.0)
        sz = m_spacing.z();

    // The small addition keeps a quotient that falls just short of a whole number from losing a
    // pixel: 0.3 / 0.1 in doubles is slightly below 3 and would be cut to 2.
    int nx = 0, ny = m_height, nz = m_slices;
    if (!ImageDetail::toSize(std::trunc(m_width * m_spacing.x() / sx + 1e-6), nx))
        return false;
    if (dim >= 2 && !ImageDetail::toSize(std::trunc(m_height * m_spacing.y() / sy + 1e-6), ny))
        return false;
    if (dim == 3 && !ImageDetail::toSize(std::trunc(m_slices * m_spacing.z() / sz + 1e-6), nz))
        return false;
    if (!isValidSize(nx, ny, nz, m_channels))
        return false;

    T* out = new (std::nothrow) T[static_cast<std::size_t>(elementCount(nx, ny, nz, m_channels))];
    if (!out)
        return false;
    resampleInto(out, nx, ny, nz, sx / m_spacing.x(), sy / m_spacing.y(), sz / m_spacing.z(), nearest);
    installArray(out, nx, ny, nz, m_channels);
    m_spacing = Eigen::Vector3d(sx, sy, sz);
    return true;
}

// Turns each slice by a multiple of 90 degrees; other angles do nothing. In a slice 3 wide and 2
// high, 90 moves pixel (2, 0) to (0, 0), and 270 moves (0, 0) to (1, 0).
template <typename T> void TypedImage<T>::rotate(int degrees, int mirrorAxis)
{
    if (degrees == 180 || degrees == -180) {
        flip(0);
        flip(1);
        return;
    }
    if (degrees == -90)
        degrees = 270;
    else if (degrees == -270)
        degrees = 90;
    if (degrees != 90 && degrees != 270)
        return;
    // A quarter turn is a transpose with one axis reversed, and mirroring toggles one of the two
    // flags. Turning by 90 with mirrorAxis 0 therefore cancels the reversal and leaves a plain
    // transpose.
    bool reverseRows = degrees == 90;
    bool reverseColumns = degrees == 270;
    if (mirrorAxis == 0)
        reverseRows = !reverseRows;
    else if (mirrorAxis == 1)
        reverseColumns = !reverseColumns;
    if (!m_pixels)
        return;

    const int w = m_width;
    const int h = m_height;
    const int s = m_slices;
    const int channels = m_channels;
    const std::size_t count = static_cast<std::size_t>(elementCount());
    std::unique_ptr<T[]> rotated(new T[count]);
    T* dst = rotated.get();
    const T* src = m_pixels;

#pragma omp parallel for num_threads(parallelThreads()) schedule(static)
    for (int z = 0; z < s; ++z)
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const std::int64_t column = reverseColumns ? h - 1 - y : y;
                const std::int64_t row = reverseRows ? w - 1 - x : x;
                const T* in = src + ((static_cast<std::int64_t>(z) * h + y) * w + x) * channels;
                T* out = dst + ((static_cast<std::int64_t>(z) * w + row) * h + column) * channels;
                for (int c = 0; c < channels; ++c)
                    out[c] = in[c];
            }

    // Copied back, not swapped in, so that a borrowed array keeps serving its owner.
    std::memcpy(m_pixels, dst, count * sizeof(T));
    // Width and height trade places, so the element count is the same and the array still fits.
    // The spacing has to follow its axis.
    m_width = h;
    m_height = w;
    std::swap(m_spacing.x(), m_spacing.y());
}

// Mirrors in place along x, y or z; other axis values do nothing. Each loop stops at half the
// size, since going further would swap the pairs back. With 5 columns, 0 and 1 trade with 4 and 3
// while column 2 stays.
template <typename T> void TypedImage<T>::flip(int axis)
{
    if (!m_pixels)
        return;
    const int w = m_width;
    const int h = m_height;
    const int s = m_slices;
    const int channels = m_channels;
    const std::int64_t rowElements = static_cast<std::int64_t>(w) * channels;
    const std::int64_t sliceElements = rowElements * h;
    T* pixels = m_pixels;

    if (axis == 0) {
#pragma omp parallel for num_threads(parallelThreads()) schedule(static)
        for (int z = 0; z < s; ++z)
            for (int y = 0; y < h; ++y) {
                T* row = pixels + z * sliceElements + y * rowElements;
                // Whole pixels are swapped, which keeps the channel order inside each one.
                for (int x = 0; x < w / 2; ++x)
                    std::swap_ranges(row + static_cast<std::int64_t>(x) * channels,
                                     row + static_cast<std::int64_t>(x + 1) * channels,
                                     row + static_cast<std::int64_t>(w - 1 - x) * channels);
            }
    } else if (axis == 1) {
#pragma omp parallel for num_threads(parallelThreads()) schedule(static)
        for (int z = 0; z < s; ++z) {
            T* slice = pixels + z * sliceElements;
            for (int y = 0; y < h / 2; ++y)
                std::swap_ranges(slice + y * rowElements, slice + (y + 1) * rowElements,
                                 slice + (h - 1 - y) * rowElements);
        }
    } else if (axis == 2) {
#pragma omp parallel for num_threads(parallelThreads()) schedule(static)
        // Each pass touches only slices z and s - 1 - z, so no two threads share a slice.
        for (int z = 0; z < s / 2; ++z)
            std::swap_ranges(pixels + z * sliceElements, pixels + (z + 1) * sliceElements,
                             pixels + (s - 1 - z) * sliceElements);
    }
}

} // namespace Quendrix
