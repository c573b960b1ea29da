#include "reconstruction/relocalizer.h"

#include "core/image.h"
#include "core/logging.h"
#include "core/typedimage.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <utility>

namespace Quendrix {

namespace {

/// The generator every init draws from: seeded with 0, values 0..32767, independent of the
/// process-wide rand so that other code cannot change which ferns are drawn.
class FernRandom
{
  public:
    int next()
    {
        m_state = m_state * 1103515245u + 12345u;
        return static_cast<int>((m_state / 65536u) % 32768u);
    }

  private:
    unsigned int m_state = 0;
};

constexpr double Pi = 3.14159265358979323846;

/// Each factor x factor block of the source becomes one pixel of the target (integer mean per
/// channel); samples beyond the source are clamped to its border. Integer sums, so the rows of a
/// block are first added per column and then the columns per block.
template <typename T>
void blockMeans(const TypedImage<T>& source, TypedImage<T>& target, int factor,
                std::vector<std::uint32_t>& columns)
{
    const int sw = source.width(), sh = source.height(), channels = source.channels();
    const int tw = target.width(), th = target.height();
    const T* src = source.pixels();
    T* dst = target.pixels();
    const int lanes = tw * factor * channels;                // source columns the blocks cover
    const int inside = std::min(tw * factor, sw) * channels; // of which lie in the source
    const std::uint32_t count = static_cast<std::uint32_t>(factor) * factor;
    columns.assign(static_cast<size_t>(lanes), 0);
    std::uint32_t* sums = columns.data();
    for (int by = 0; by < th; ++by) {
        std::fill(sums, sums + lanes, 0u);
        for (int j = 0; j < factor; ++j) {
            const T* row = src + static_cast<size_t>(std::min(by * factor + j, sh - 1)) * sw * channels;
#pragma omp simd
            for (int l = 0; l < inside; ++l)
                sums[l] += row[l];
            for (int l = inside; l < lanes; ++l)
                sums[l] += row[(sw - 1) * channels + l % channels];
        }
        T* out = dst + static_cast<size_t>(by) * tw * channels;
        for (int bx = 0; bx < tw; ++bx)
            for (int c = 0; c < channels; ++c) {
                std::uint32_t sum = 0;
                for (int i = 0; i < factor; ++i)
                    sum += sums[(bx * factor + i) * channels + c];
                out[bx * channels + c] = static_cast<T>(sum / count);
            }
    }
}

/// Four single-precision values that the compiler adds and multiplies side by side (SSE on x86).
typedef float Float4 __attribute__((vector_size(16)));

/// Output values of a row computed side by side: as many as the registers hold without spilling.
constexpr int BlurGroups = 8;
constexpr int BlurLanes = 4 * BlurGroups;

/// Convolution with the square kernel, border clamped, single-precision sums truncated. The source
/// is first copied, as floats, into a buffer with the clamped border around it, so that the sums
/// need no clamping; each output value is still summed over the kernel rows and, within a row, its
/// columns in order, which the results depend on. Neighbouring values of a row (all channels
/// interleaved) are summed side by side.
template <typename T>
void blur(const TypedImage<T>& source, TypedImage<T>& target, const TypedImage<float>& kernel,
          std::vector<float>& padded)
{
    const int w = source.width(), h = source.height(), channels = source.channels();
    const int k = kernel.width(), half = (k - 1) / 2;
    const T* src = source.pixels();
    const float* kern = kernel.pixels();
    T* dst = target.pixels();

    const int lanes = w * channels;
    const int blocks = (lanes + BlurLanes - 1) / BlurLanes;
    // Room for the last block's lanes beyond the row, shifted by the kernel's last column.
    const int stride = blocks * BlurLanes + (k - 1) * channels;
    const int rows = h + k - 1;
    padded.assign(static_cast<size_t>(stride) * rows, 0.0f);
    for (int py = 0; py < rows; ++py) {
        const T* row = src + static_cast<size_t>(std::clamp(py - half, 0, h - 1)) * w * channels;
        float* out = padded.data() + static_cast<size_t>(py) * stride;
        for (int px = 0; px < w + k - 1; ++px) {
            const T* p = row + std::clamp(px - half, 0, w - 1) * channels;
            for (int c = 0; c < channels; ++c)
                out[px * channels + c] = static_cast<float>(p[c]);
        }
    }

    for (int y = 0; y < h; ++y) {
        T* out = dst + static_cast<size_t>(y) * lanes;
        for (int b = 0; b < blocks; ++b) {
            Float4 sum[BlurGroups] = {};
            for (int j = 0; j < k; ++j) {
                const float* row = padded.data() + static_cast<size_t>(y + j) * stride + b * BlurLanes;
                const float* weights = kern + j * k;
                for (int i = 0; i < k; ++i) {
                    const float weight = weights[i];
                    const float* samples = row + i * channels;
#pragma GCC unroll 8
                    for (int g = 0; g < BlurGroups; ++g) {
                        Float4 v;
                        std::memcpy(&v, samples + 4 * g, sizeof(v));
                        sum[g] += weight * v;
                    }
                }
            }
            float values[BlurLanes];
            std::memcpy(values, sum, sizeof(values));
            const int count = std::min(BlurLanes, lanes - b * BlurLanes);
            for (int l = 0; l < count; ++l)
                out[b * BlurLanes + l] = static_cast<T>(values[l]);
        }
    }
}

} // namespace

Relocalizer::Relocalizer() = default;

Relocalizer::~Relocalizer() = default;

void Relocalizer::release()
{
    m_initialised = false;
    m_ferns.clear();
    m_ferns.shrink_to_fit();
    m_buckets.clear();
    m_buckets.shrink_to_fit();
    m_slotIds.clear();
    m_slotIds.shrink_to_fit();
    m_votes.clear();
    m_votes.shrink_to_fit();
    m_codes.clear();
    m_codes.shrink_to_fit();
    m_kernel.reset();
    m_reducedDepth.reset();
    m_reducedColor.reset();
    m_depthScratch.reset();
    m_colorScratch.reset();
    m_columnSums = std::vector<std::uint32_t>();
    m_padded = std::vector<float>();
}

int Relocalizer::init(double threshold, int depthWidth, int depthHeight, int colorWidth, int colorHeight,
                      double sigma)
{
    release();
    m_threshold = threshold;

    const int dw = depthWidth / Factor, dh = depthHeight / Factor;
    const int cw = colorWidth / Factor, ch = colorHeight / Factor;
    // Fern positions and the block means need at least one reduced pixel per axis.
    if (dw <= 0 || dh <= 0 || cw <= 0 || ch <= 0 || !(sigma > 0.0))
        return -1;
    const double scale = std::min(static_cast<double>(cw) / dw, static_cast<double>(ch) / dh);

    try {
        int k = static_cast<int>(6.0 * sigma + 0.5);
        if (k % 2 == 0)
            ++k;
        m_kernel.reset(new TypedImage<float>(TypeCode::Float, k, k, 1, 1));
        const int half = (k - 1) / 2;
        double sum = 0.0;
        std::vector<double> values(static_cast<size_t>(k) * k);
        for (int j = -half; j <= half; ++j)
            for (int i = -half; i <= half; ++i) {
                const double v =
                    std::exp(-(i * i + j * j) / (2.0 * sigma * sigma)) / (2.0 * Pi * sigma * sigma);
                values[static_cast<size_t>(j + half) * k + (i + half)] = v;
                sum += v;
            }
        float* kern = m_kernel->pixels();
        for (size_t i = 0; i < values.size(); ++i)
            kern[i] = static_cast<float>(values[i] / sum);

        FernRandom random;
        auto draw = [&random]() { return random.next() / 32767.0; };
        m_ferns.resize(FernCount);
        for (Fern& fern : m_ferns) {
            // A draw of 32767 would land one past the last row or column.
            const int dx = std::min(static_cast<int>(dw * draw()), dw - 1);
            const int dy = std::min(static_cast<int>(dh * draw()), dh - 1);
            const int cx = static_cast<int>((dx - dw / 2.0) * scale + cw / 2.0 + 0.5);
            const int cy = static_cast<int>((dy - dh / 2.0) * scale + ch / 2.0 + 0.5);
            fern.depthX = static_cast<std::int16_t>(dx);
            fern.depthY = static_cast<std::int16_t>(dy);
            fern.colorX = static_cast<std::int16_t>(std::clamp(cx, 0, cw - 1));
            fern.colorY = static_cast<std::int16_t>(std::clamp(cy, 0, ch - 1));
            fern.redThreshold = static_cast<std::uint8_t>(static_cast<int>(255.0 * draw()));
            fern.greenThreshold = static_cast<std::uint8_t>(static_cast<int>(255.0 * draw()));
            fern.blueThreshold = static_cast<std::uint8_t>(static_cast<int>(255.0 * draw()));
            fern.depthThreshold = static_cast<std::uint16_t>(static_cast<int>(32000.0 * draw() + 8000.0));
        }

        m_buckets.assign(static_cast<size_t>(FernCount) * CodesPerFern, std::vector<int>());
        m_codes.assign(FernCount, 0);
        m_reducedDepth.reset(new TypedImage<unsigned short>(TypeCode::UnsignedShort, dw, dh, 1, 1));
        m_depthScratch.reset(new TypedImage<unsigned short>(TypeCode::UnsignedShort, dw, dh, 1, 1));
        m_reducedColor.reset(new TypedImage<unsigned char>(TypeCode::UnsignedByte, cw, ch, 1, 3));
        m_colorScratch.reset(new TypedImage<unsigned char>(TypeCode::UnsignedByte, cw, ch, 1, 3));
        // The coding's scratch at its largest, so that coding a frame allocates nothing.
        m_columnSums.reserve(static_cast<size_t>(std::max(dw, 3 * cw)) * Factor);
        const auto paddedSize = [k](int w, int h, int channels) {
            const int lanes = w * channels;
            const int stride = (lanes + BlurLanes - 1) / BlurLanes * BlurLanes + (k - 1) * channels;
            return static_cast<size_t>(stride) * (h + k - 1);
        };
        m_padded.reserve(std::max(paddedSize(dw, dh, 1), paddedSize(cw, ch, 3)));
    } catch (const std::bad_alloc&) {
        release();
        return -1;
    }
    m_initialised = true;
    return 0;
}

void Relocalizer::reset()
{
    if (!m_initialised)
        return;
    m_poses.clear();
    for (std::vector<int>& bucket : m_buckets)
        bucket.clear();
    m_slotIds.clear();
}

void Relocalizer::encode(const TypedImage<unsigned short>* depth, const TypedImage<unsigned char>* color,
                         unsigned char* codes)
{
    if (!m_initialised || !depth || !color || !codes)
        return;
    // On the calling thread alone: the images are small enough, and the reconstruction thread
    // that calls this should not wait for a team of threads that compete with the engine's.
    blockMeans(*color, *m_colorScratch, Factor, m_columnSums);
    blur(*m_colorScratch, *m_reducedColor, *m_kernel, m_padded);
    blockMeans(*depth, *m_depthScratch, Factor, m_columnSums);
    blur(*m_depthScratch, *m_reducedDepth, *m_kernel, m_padded);

    const unsigned char* rgb = m_reducedColor->pixels();
    const unsigned short* d = m_reducedDepth->pixels();
    const int cw = m_reducedColor->width(), dw = m_reducedDepth->width();
    for (int f = 0; f < FernCount; ++f) {
        const Fern& fern = m_ferns[static_cast<size_t>(f)];
        const unsigned char* p = rgb + (static_cast<size_t>(fern.colorY) * cw + fern.colorX) * 3;
        unsigned char code = 0;
        if (p[0] >= fern.redThreshold)
            code |= 1;
        if (p[1] >= fern.greenThreshold)
            code |= 2;
        if (p[2] >= fern.blueThreshold)
            code |= 4;
        if (d[static_cast<size_t>(fern.depthY) * dw + fern.depthX] >= fern.depthThreshold)
            code |= 8;
        codes[f] = code;
    }
}

int Relocalizer::checkImages(const TypedImage<unsigned short>* depth,
                             const TypedImage<unsigned char>* color) const
{
    if (!m_initialised || !depth || !color)
        return -1;
    if (depth->channels() != 1 || depth->width() / Factor != m_reducedDepth->width() ||
        depth->height() / Factor != m_reducedDepth->height()) {
        LOG4CXX_ERROR(getLogger(), "Relocalization: Depth image dimensions do not match");
        return -1;
    }
    if (color->channels() != 3 || color->width() / Factor != m_reducedColor->width() ||
        color->height() / Factor != m_reducedColor->height()) {
        LOG4CXX_ERROR(getLogger(), "Relocalization: Color image dimensions do not match");
        return -1;
    }
    return 0;
}

void Relocalizer::vote()
{
    m_votes.assign(m_slotIds.size(), 0);
    for (int f = 0; f < FernCount; ++f)
        for (int slot :
             m_buckets[static_cast<size_t>(f) * CodesPerFern + (m_codes[static_cast<size_t>(f)] & 15)])
            ++m_votes[static_cast<size_t>(slot)];
}

int Relocalizer::addKeyframe(int id, const TypedImage<unsigned short>* depth,
                             const TypedImage<unsigned char>* color, const Eigen::Matrix4d& pose, bool* added)
{
    if (added)
        *added = false;
    if (checkImages(depth, color) != 0)
        return -1;
    encode(depth, color, m_codes.data());

    bool add = m_poses.empty();
    if (!add) {
        vote();
        int best = 0;
        for (int votes : m_votes)
            best = std::max(best, votes);
        // Single precision on purpose: with 0.2, exactly 400 agreeing ferns still admit a frame.
        const float difference = static_cast<float>(FernCount - best) / static_cast<float>(FernCount);
        add = static_cast<double>(difference) > m_threshold;
    }
    if (!add)
        return 0;

    // An id stored again replaces its earlier entries, so no key frame collects more than one
    // vote per fern.
    const auto known = std::find(m_slotIds.begin(), m_slotIds.end(), id);
    const int slot = static_cast<int>(known - m_slotIds.begin());
    if (known != m_slotIds.end())
        for (std::vector<int>& bucket : m_buckets)
            bucket.erase(std::remove(bucket.begin(), bucket.end(), slot), bucket.end());
    else
        m_slotIds.push_back(id);
    for (int f = 0; f < FernCount; ++f)
        m_buckets[static_cast<size_t>(f) * CodesPerFern + (m_codes[static_cast<size_t>(f)] & 15)].push_back(
            slot);
    m_poses[id] = pose;
    if (added)
        *added = true;
    return 0;
}

int Relocalizer::findCandidates(const TypedImage<unsigned short>* depth,
                                const TypedImage<unsigned char>* color,
                                std::vector<RelocalizationCandidate>& candidates, int maxCount)
{
    if (checkImages(depth, color) != 0)
        return -1;
    encode(depth, color, m_codes.data());

    vote();
    // (id, votes) in the order of the ids, so that equal counts keep that order when ranked.
    std::vector<std::pair<int, int>> ranked;
    for (size_t slot = 0; slot < m_votes.size(); ++slot)
        if (m_votes[slot] > 0)
            ranked.emplace_back(m_slotIds[slot], m_votes[slot]);
    std::sort(ranked.begin(), ranked.end());
    std::stable_sort(
        ranked.begin(), ranked.end(),
        [](const std::pair<int, int>& a, const std::pair<int, int>& b) { return a.second > b.second; });
    const size_t count = std::min(ranked.size(), static_cast<size_t>(std::max(0, maxCount)));
    for (size_t i = 0; i < count; ++i) {
        const auto pose = m_poses.find(ranked[i].first);
        if (pose == m_poses.end())
            continue;
        RelocalizationCandidate candidate;
        candidate.keyframeId = ranked[i].first;
        candidate.score = 1.0 - static_cast<double>(FernCount - ranked[i].second) / FernCount;
        candidate.pose = pose->second;
        candidates.push_back(candidate);
    }
    return 0;
}

} // namespace Quendrix
