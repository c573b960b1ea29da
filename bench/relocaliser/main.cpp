// relocaliser_bench [--size WxH] [--frames N] [--calls N] [--keyframes N] [--rounds N]
// Renders N frames of the synthetic desk scene along a slow camera path and times, per round, a
// Relocalizer::init and then --calls addKeyframe calls that cycle through the frames, as the
// reconstruction thread makes them for every tracked frame. --keyframes first fills the database
// with that many key frames of random codes, so that voting sees a database of a long scan.
// Prints ms per init, per addKeyframe and per encode (medians over the rounds of the mean per
// call) and a hash of the reduced images and codes of every frame, which any change of the coding
// must leave as it is.
#include "figures.h"
#include "options.h"

#include "core/typedimage.h"
#include "reconstruction/relocalizer.h"
#include "sensors/syntheticscene.h"

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

using namespace Quendrix;

namespace {

/// FNV-1a over bytes, chained.
std::uint64_t hashBytes(const void* data, size_t size, std::uint64_t h)
{
    const unsigned char* p = static_cast<const unsigned char*>(data);
    for (size_t i = 0; i < size; ++i)
        h = (h ^ p[i]) * 1099511628211ull;
    return h;
}

/// Codes the frames as usual, or random codes while the database is filled.
class FillableRelocalizer : public Relocalizer
{
  public:
    bool random = false;

    void encode(const TypedImage<unsigned short>* depth, const TypedImage<unsigned char>* color,
                unsigned char* codes) override
    {
        if (!random) {
            Relocalizer::encode(depth, color, codes);
            return;
        }
        for (int f = 0; f < FernCount; ++f)
            codes[f] = static_cast<unsigned char>(m_generator() & 15u);
    }

  private:
    std::mt19937 m_generator{7};
};

double msSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

int usage(const char* problem)
{
    std::fprintf(stderr,
                 "relocaliser_bench: %s\nusage: relocaliser_bench [--size WxH] [--frames N] [--calls N] "
                 "[--keyframes N] [--rounds N]\n",
                 problem);
    return 2;
}

} // namespace

int main(int argc, char** argv)
{
    int width = 640, height = 480, frames = 20, calls = 200, keyframes = 0, rounds = 5;
    for (int a = 1; a < argc; ++a) {
        const std::string arg = argv[a];
        if (a + 1 >= argc)
            return usage(("missing value after " + arg).c_str());
        const std::string text = argv[++a];
        if (arg == "--size") {
            if (std::sscanf(text.c_str(), "%dx%d", &width, &height) != 2)
                return usage("--size wants WxH");
            continue;
        }
        const auto value = QxBench::parseNumber(text);
        if (!value || *value != static_cast<int>(*value))
            return usage(("not a whole number: " + text).c_str());
        const int n = static_cast<int>(*value);
        if (arg == "--frames")
            frames = n;
        else if (arg == "--calls")
            calls = n;
        else if (arg == "--keyframes")
            keyframes = n;
        else if (arg == "--rounds")
            rounds = n;
        else
            return usage(("unknown option " + arg).c_str());
    }
    if (width < 8 || height < 8 || width > 8192 || height > 8192 || frames < 1 || frames > 1000 ||
        calls < 1 || keyframes < 0 || keyframes > 100000 || rounds < 1 || rounds > 100)
        return usage("bad option value");

    Synthetic::Camera camera;
    camera.width = width;
    camera.height = height;
    camera.fx = camera.fy = 525.0 * width / 640.0;
    camera.cx = 0.5 * width - 0.5;
    camera.cy = 0.5 * height - 0.5;
    const Synthetic::Scene scene = Synthetic::deskScene(2000.0);
    Eigen::Matrix4d start = Eigen::Matrix4d::Identity();
    start(2, 3) = 2000.0;
    std::printf("rendering %d frames %dx%d ...\n", frames, width, height);
    std::vector<std::unique_ptr<TypedImage<unsigned short>>> depths;
    std::vector<std::unique_ptr<TypedImage<unsigned char>>> colors;
    std::vector<Eigen::Matrix4d> poses;
    for (int i = 0; i < frames; ++i) {
        const double t = i;
        poses.push_back(Synthetic::rigidPose(Eigen::Vector3d(0.004 * t, 0.008 * t, -0.002 * t),
                                             Eigen::Vector3d(-5.0 * t, 1.6 * t, -2.4 * t)) *
                        start);
        depths.push_back(scene.renderDepth(camera, poses.back()));
        colors.push_back(scene.renderColor(camera, poses.back()));
    }

    // The coding of every frame, hashed.
    std::uint64_t hash = 1469598103934665603ull;
    {
        Relocalizer r;
        if (r.init(0.2, width, height, width, height, 2.5) != 0)
            return usage("init failed");
        std::vector<unsigned char> codes(Relocalizer::FernCount);
        for (int i = 0; i < frames; ++i) {
            r.encode(depths[i].get(), colors[i].get(), codes.data());
            hash = hashBytes(r.reducedDepth()->pixels(), static_cast<size_t>(r.reducedDepth()->byteSize()),
                             hash);
            hash = hashBytes(r.reducedColor()->pixels(), static_cast<size_t>(r.reducedColor()->byteSize()),
                             hash);
            hash = hashBytes(codes.data(), codes.size(), hash);
        }
    }

    std::vector<double> initMs, addMs, encodeMs;
    int admitted = 0;
    for (int round = 0; round < rounds; ++round) {
        FillableRelocalizer r;
        auto t0 = std::chrono::steady_clock::now();
        if (r.init(0.2, width, height, width, height, 2.5) != 0)
            return usage("init failed");
        initMs.push_back(msSince(t0));

        r.random = true;
        for (int k = 0; k < keyframes; ++k)
            r.addKeyframe(-1 - k, depths[0].get(), colors[0].get(), poses[0], nullptr);
        r.random = false;
        const int before = r.keyframeCount();

        t0 = std::chrono::steady_clock::now();
        for (int c = 0; c < calls; ++c) {
            const size_t f = static_cast<size_t>(c % frames);
            if (r.addKeyframe(c, depths[f].get(), colors[f].get(), poses[f], nullptr) != 0)
                return usage("addKeyframe failed");
        }
        addMs.push_back(msSince(t0) / calls);
        admitted = r.keyframeCount() - before;

        std::vector<unsigned char> codes(Relocalizer::FernCount);
        t0 = std::chrono::steady_clock::now();
        for (int c = 0; c < calls; ++c) {
            const size_t f = static_cast<size_t>(c % frames);
            r.encode(depths[f].get(), colors[f].get(), codes.data());
        }
        encodeMs.push_back(msSince(t0) / calls);
    }

    std::printf("%d rounds, %d calls each, %d prefilled key frames, %d admitted from the frames\n", rounds,
                calls, keyframes, admitted);
    std::printf("init         %s ms\n", QxBench::fixed(QxBench::median(initMs), 3).c_str());
    std::printf("addKeyframe  %s ms per call\n", QxBench::fixed(QxBench::median(addMs), 3).c_str());
    std::printf("encode       %s ms per call\n", QxBench::fixed(QxBench::median(encodeMs), 3).c_str());
    std::printf("coding hash  %016llx\n", static_cast<unsigned long long>(hash));
    return 0;
}
