#include "reconstruction/relocalizer.h"

#include "core/image.h"
#include "core/logging.h"
#include "core/typedimage.h"

#include <omp.h>

#include <algorithm>
#include <cmath>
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

int encodeThreads()
{
    return std::max(1, omp_get_num_procs() / 2);
}

/// Each factor x factor block of the source becomes one pixel of the target (integer mean per
/// channel); samples beyond the source are clamped to its border.
template <typename T> void blockMeans(const TypedImage<T>& source, TypedImage<T>& target, int factor)
{
    const int sw = source.width(), sh = source.height(), channels = source.channels();
    const int tw = target.width(), th = target.height();
    const T* src = source.pixels();
    T* dst = target.pixels();
    const long long count = static_cast<long long>(factor) * factor;
#pragma omp parallel for num_threads(encodeThreads())
    for (int by = 0; by < th; ++by)
        for (int bx = 0; bx < tw; ++bx)
            for (int c = 0; c < channels; ++c) {
                long long sum = 0;
                for (int j = 0; j < factor; ++j) {
                    const int y = std::min(by * factor + j, sh - 1);
                    for (int i = 0; i < factor; ++i) {
                        const int x = std::min(bx * factor + i, sw - 1);
                        sum += src[(static_cast<size_t>(y) * sw + x) * channels + c];
                    }
                }
                dst[(static_cast<size_t>(by) * tw + bx) * channels + c] = static_cast<T>(sum / count);
            }
}

/// Convolution with the square kernel, border clamped, single-precision sums truncated.
template <typename T>
void blur(const TypedImage<T>& source, TypedImage<T>& target, const TypedImage<float>& kernel)
{
    const int w = source.width(), h = source.height(), channels = source.channels();
    const int k = kernel.width(), half = (k - 1) / 2;
    const T* src = source.pixels();
    const float* kern = kernel.pixels();
    T* dst = target.pixels();
#pragma omp parallel for num_threads(encodeThreads())
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int c = 0; c < channels; ++c) {
                float sum = 0.0f;
                for (int j = -half; j <= half; ++j) {
                    const int sy = std::clamp(y + j, 0, h - 1);
                    for (int i = -half; i <= half; ++i) {
                        const int sx = std::clamp(x + i, 0, w - 1);
                        sum += kern[(j + half) * k + (i + half)] *
                               static_cast<float>(src[(static_cast<size_t>(sy) * w + sx) * channels + c]);
                    }
                }
                dst[(static_cast<size_t>(y) * w + x) * channels + c] = static_cast<T>(sum);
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
    m_codes.clear();
    m_codes.shrink_to_fit();
    m_kernel.reset();
    m_reducedDepth.reset();
    m_reducedColor.reset();
    m_depthScratch.reset();
    m_colorScratch.reset();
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
}

void Relocalizer::encode(const TypedImage<unsigned short>* depth, const TypedImage<unsigned char>* color,
                         unsigned char* codes)
{
    if (!m_initialised || !depth || !color || !codes)
        return;
    blockMeans(*color, *m_colorScratch, Factor);
    blur(*m_colorScratch, *m_reducedColor, *m_kernel);
    blockMeans(*depth, *m_depthScratch, Factor);
    blur(*m_depthScratch, *m_reducedDepth, *m_kernel);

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

std::map<int, int> Relocalizer::vote() const
{
    std::map<int, int> votes;
    for (int f = 0; f < FernCount; ++f)
        for (int id :
             m_buckets[static_cast<size_t>(f) * CodesPerFern + (m_codes[static_cast<size_t>(f)] & 15)])
            ++votes[id];
    return votes;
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
        int best = 0;
        for (const auto& entry : vote())
            best = std::max(best, entry.second);
        // Single precision on purpose: with 0.2, exactly 400 agreeing ferns still admit a frame.
        const float difference = static_cast<float>(FernCount - best) / static_cast<float>(FernCount);
        add = static_cast<double>(difference) > m_threshold;
    }
    if (!add)
        return 0;

    // An id stored again replaces its earlier entries, so no key frame collects more than one
    // vote per fern.
    if (m_poses.count(id))
        for (std::vector<int>& bucket : m_buckets)
            bucket.erase(std::remove(bucket.begin(), bucket.end(), id), bucket.end());
    for (int f = 0; f < FernCount; ++f)
        m_buckets[static_cast<size_t>(f) * CodesPerFern + (m_codes[static_cast<size_t>(f)] & 15)].push_back(
            id);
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

    const std::map<int, int> votes = vote();
    std::vector<std::pair<int, int>> ranked(votes.begin(), votes.end());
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
