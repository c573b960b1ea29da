/*
 * Turns raw bytes into calls of the project's file readers and builds the seed files such runs
 * start from. findTarget looks up a function by name in the table of targets. Most of these
 * functions write the bytes into a work folder of the process and open that file with the reader
 * under test. A refusal by a reader is a normal end, while a failed round trip, a broken limit or
 * a failed setup goes to finding, which aborts. Two targets also need a folder of prepared
 * sources, which is built on first use and kept for the life of the process. writeSeeds fills one
 * folder per target with the same small frames, matrices and sources.
 */
#include "fuzztargets.h"

#include "core/datafile.h"
#include "core/imagefiles.h"
#include "core/mesh.h"
#include "core/properties.h"
#include "core/reconstructionparameters.h"
#include "core/sourceregistry.h"
#include "core/typedimage.h"
#include "mesh/plyfile.h"
#include "sensors/calibrationfile.h"
#include "sensors/framecodec.h"
#include "sensors/markerconfiguration.h"
#include "sensors/sequencedescription.h"
#include "sensors/sequenceplayer.h"
#include "sensors/sequencestream.h"
#include "sensors/tumfolder.h"

#include "deceptiveimages.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>

namespace fs = std::filesystem;
using namespace Quendrix;

namespace QxFuzz {

namespace {

using DepthImage = TypedImage<unsigned short>;
using ColorImage = TypedImage<unsigned char>;

// The small frames, the codec shapes and the images offered to the PNG reader share this size, so
// a seed's pixels fit what its target expects. One depth frame takes 32 * 24 * 2 = 1536 bytes, one
// colour frame 32 * 24 * 3 = 2304.
constexpr int kWidth = 32;
constexpr int kHeight = 24;

/// A finding of a check of our own (not a crash): libFuzzer reports the abort with the input.
[[noreturn]] void finding(const char* what)
{
    std::fprintf(stderr, "fuzz finding: %s\n", what);
    std::abort();
}

// The process id in the name keeps fuzzers running side by side from overwriting each other's
// input files. The folder is made on the first call, and later calls return the same string.
const std::string& workFolder()
{
    static const std::string folder = [] {
        const fs::path path = fs::temp_directory_path() / ("qx-fuzz-" + std::to_string(::getpid()));
        fs::create_directories(path);
        return path.string();
    }();
    return folder;
}

// An existing file is cut to nothing first, so no bytes of a longer earlier input stay behind. A
// size of zero leaves an empty file and counts as success.
bool writeBytes(const std::string& path, const std::uint8_t* data, std::size_t size)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    // Buffered bytes may reach the disk no earlier than here, so the state is checked after the
    // close; a check before it could miss a full disk.
    out.close();
    return !out.fail();
}

/// The input as a file of that name in the work folder.
std::string inputFile(const std::string& name, const std::uint8_t* data, std::size_t size)
{
    // The name may hold a subfolder, but that folder must exist already, since opening a stream
    // creates none. Each run with the same name replaces the file of the run before.
    const std::string path = workFolder() + "/" + name;
    if (!writeBytes(path, data, size))
        finding("cannot write the input file");
    return path;
}

// Depth grows by 100 with each row and by 1000 with each seed, and is constant along a row. The
// last row of a 24-row frame with seed 1 holds 5000 + 2300 + 1000 = 8300, well within 16 bits.
std::unique_ptr<DepthImage> depthFrame(int width, int height, int seed)
{
    auto depth = std::make_unique<DepthImage>(TypeCode::UnsignedShort, width, height, 1, 1);
    for (std::int64_t i = 0; i < depth->elementCount(); ++i)
        depth->pixels()[i] = static_cast<unsigned short>(5000 + 100 * (i / width) + 1000 * seed);
    return depth;
}

// Values step by 7 from one channel to the next and wrap at 256: element 30 with seed 1 gives 210
// + 50 = 260, stored as 4.
std::unique_ptr<ColorImage> colorFrame(int width, int height, int seed)
{
    auto color = std::make_unique<ColorImage>(TypeCode::UnsignedByte, width, height, 1, 3);
    for (std::int64_t i = 0; i < color->elementCount(); ++i)
        color->pixels()[i] = static_cast<unsigned char>(i * 7 + 50 * seed);
    return color;
}

// The principal point is the middle of a 32 x 24 image whose pixel centres lie on whole numbers:
// (32 - 1) / 2 = 15.5 and (24 - 1) / 2 = 11.5.
Eigen::Matrix3d intrinsics()
{
    Eigen::Matrix3d k;
    k << 40.0, 0.0, 15.5, 0.0, 40.0, 11.5, 0.0, 0.0, 1.0;
    return k;
}

/// A sequence file of two frames as the recorders write it (all matrices from version 4 on).
bool writeSequence(const std::string& path, int version, std::uint64_t firstTimestamp)
{
    DataFile file(path);
    TrellovanFilePlugin plugin(version);
    if (!file.open(DataFile::Write) || !file.beginBlock(&plugin))
        return false;
    const Eigen::Matrix3d k = intrinsics();
    Eigen::Matrix4d depthToColor = Eigen::Matrix4d::Identity();
    depthToColor(0, 3) = 25.0;
    // Below version 4 the colour matrix and the depth-to-colour transform go in as null, so those
    // files are written from the depth matrix alone.
    const bool all = version >= 4;
    if (!plugin.beginWrite(kWidth, kHeight, kWidth, kHeight, &k, all ? &k : nullptr,
                           all ? &depthToColor : nullptr))
        return false;
    // Frames lie 33000 apart and the second stamp of each pair is 5 later: a start of 1000 gives
    // 1000 and 1005, then 34000 and 34005.
    for (int f = 0; f < 2; ++f) {
        auto depth = depthFrame(kWidth, kHeight, f);
        auto color = colorFrame(kWidth, kHeight, f);
        if (!plugin.writeFrame(depth.get(), color.get(), firstTimestamp + 33000u * f,
                               firstTimestamp + 33000u * f + 5))
            return false;
    }
    // The order matters: the plugin finishes its data, then the file closes the block, then the
    // file itself. A failure stops the chain and makes the result false.
    return plugin.endWrite() && file.endBlock() >= 0 && file.close();
}

/// A sequence file of one blank frame of the largest images a file may hold.
bool writeLargestSequence(const std::string& path)
{
    DataFile file(path);
    TrellovanFilePlugin plugin(TrellovanFilePlugin::MaxVersion);
    const Eigen::Matrix3d k = intrinsics();
    // Depth and colour both take the largest side, so readFrames has to allocate images of that
    // size when it meets this file. The colour matrix and the transform are null although the
    // version is the newest.
    const int side = TrellovanFilePlugin::MaxImageSize;
    DepthImage depth(TypeCode::UnsignedShort, side, side, 1, 1);
    std::fill(depth.pixels(), depth.pixels() + depth.elementCount(), static_cast<unsigned short>(0));
    ColorImage color(TypeCode::UnsignedByte, side, side, 1, 3);
    color.fill(0);
    return file.open(DataFile::Write) && file.beginBlock(&plugin) &&
           plugin.beginWrite(side, side, side, side, &k, nullptr, nullptr) &&
           plugin.writeFrame(&depth, &color, 1000, 1000) && plugin.endWrite() && file.endBlock() >= 0 &&
           file.close();
}

/// An image folder of two frames as the multi-sensor recorder writes it.
bool writeImageFolder(const std::string& folder)
{
    fs::create_directories(folder + "/color");
    fs::create_directories(folder + "/depth");
    for (int f = 0; f < 2; ++f) {
        char name[32];
        // Gives depth_0000.png and color_0001.png, for example. sourcesFolder and writeSeeds spell
        // these names out to replace or copy single frames, so a change here must be made there
        // too.
        std::snprintf(name, sizeof name, "_%04d.png", f);
        auto depth = depthFrame(kWidth, kHeight, f);
        auto color = colorFrame(kWidth, kHeight, f);
        if (!savePNG(folder + "/depth/depth" + name, depth.get(), 1) ||
            !savePNG(folder + "/color/color" + name, color.get(), 1))
            return false;
    }
    return true;
}

/// What a description or a TUM list names beside it, made once per process: sequence files 0 to 3,
/// image folders 0 and 1, folder 4 whose first colour image is 20000 x 20000 pixels, folder 5 whose
/// second is, folders 6 and 7 whose first and second colour images are GIFs of a 16000 x 16000
/// screen around an 8 x 6 frame (named .png and .jpg), folder 8 whose first colour image is an icon
/// stating 8 x 6 around the 20000 x 20000 PNG, and a TUM folder.
const std::string& sourcesFolder()
{
    // The build costs much more than one input, so a static keeps it to the first call; later
    // inputs reuse the files.
    static const std::string folder = [] {
        const std::string path = workFolder() + "/sources";
        const std::vector<std::uint8_t> large = QxTest::blackPng(20000, 20000);
        fs::create_directories(path + "/rgb");
        fs::create_directories(path + "/depth");
        // The ordinary folders 4 and 5 are written before one of their colour images is replaced;
        // the other way round, writeImageFolder would put the small image back. Files 0 and 1
        // start 10000 apart, file 2 is of version 4 and starts at 0.
        bool ok = writeSequence(path + "/0.tvs", 5, 1000) && writeSequence(path + "/1.tvs", 5, 11000) &&
                  writeSequence(path + "/2.tvs", 4, 0) && writeLargestSequence(path + "/3.tvs") &&
                  writeImageFolder(path + "/0") && writeImageFolder(path + "/1") &&
                  writeImageFolder(path + "/4") && writeImageFolder(path + "/5") &&
                  writeBytes(path + "/4/color/color_0000.png", large.data(), large.size());
        std::error_code copyError;
        // Folder 5 gets the large image as its second frame, so its first frame still looks
        // ordinary and the size shows up one frame later. The error code form reports a failure
        // through ok instead of throwing.
        fs::copy_file(path + "/4/color/color_0000.png", path + "/5/color/color_0001.png",
                      fs::copy_options::overwrite_existing, copyError);
        ok = ok && !copyError;
        const std::vector<std::uint8_t> gif = QxTest::gifAroundFrame(16000, 16000, 8, 6);
        const std::vector<std::uint8_t> icon = QxTest::icoAround(large, 8, 6);
        // In folder 7 the second PNG is removed before the .jpg is written, so that frame exists
        // under one name. fs::remove returns false when there was nothing to remove, which also
        // counts as a failure here.
        ok = ok && writeImageFolder(path + "/6") && writeImageFolder(path + "/7") &&
             writeImageFolder(path + "/8") && fs::remove(path + "/7/color/color_0001.png", copyError) &&
             writeBytes(path + "/6/color/color_0000.png", gif.data(), gif.size()) &&
             writeBytes(path + "/7/color/color_0001.jpg", gif.data(), gif.size()) &&
             writeBytes(path + "/8/color/color_0000.png", icon.data(), icon.size());
        // TUM frames: 640 x 480, depth in fifths of a millimetre.
        DepthImage depth(TypeCode::UnsignedShort, 640, 480, 1, 1);
        // 4000 fifths of a millimetre make a flat wall at 800 mm.
        std::fill(depth.pixels(), depth.pixels() + depth.elementCount(), static_cast<unsigned short>(4000));
        ColorImage color(TypeCode::UnsignedByte, 640, 480, 1, 3);
        color.fill(90);
        ok = ok && savePNG(path + "/depth/0.png", &depth, 1) && savePNG(path + "/rgb/0.png", &color, 1);
        // Without these files the targets that use them would be refused early and test next to
        // nothing, so a failed build ends the run.
        if (!ok)
            finding("cannot write the sources beside the inputs");
        return path;
    }();
    return folder;
}

/// Reads a few frames of every sensor into images of the player's sizes.
void readFrames(SequencePlayer& player)
{
    // Three frames bound the time per input, whatever count the file states. With a count of zero
    // the frame loop does not run.
    const int frames = std::min(player.frameCount(), 3);
    for (int s = 0; s < player.sensorCount(); ++s) {
        Eigen::Matrix3d k;
        Eigen::Matrix4d t;
        player.depthIntrinsics(s, k);
        player.colorIntrinsics(s, k);
        player.sensorTransform(s, t);
        // The other calls' results are dropped, but this one decides whether a mapping image is
        // made and asked for below.
        const bool mapped = player.depthToColorTransform(s, t);
        std::unique_ptr<DepthImage> depth(
            DepthImage::create(TypeCode::UnsignedShort, player.depthWidth(s), player.depthHeight(s), 1, 1));
        std::unique_ptr<ColorImage> color(
            ColorImage::create(TypeCode::UnsignedByte, player.colorWidth(s), player.colorHeight(s), 1, 3));
        // The mapping holds two floats for each depth pixel, so it takes the depth size and not
        // the colour size.
        std::unique_ptr<TypedImage<float>> mapping(
            mapped ? TypedImage<float>::create(TypeCode::Float, player.depthWidth(s), player.depthHeight(s),
                                               1, 2)
                   : nullptr);
        for (int f = 0; f < frames; ++f) {
            std::uint64_t depthTime = 0;
            std::uint64_t colorTime = 0;
            Eigen::Matrix4d pose;
            player.getFrame(f, s, depth.get(), color.get(), mapping.get(), &depthTime, &colorTime, &pose,
                            false);
            // The same frame again with no images, asking for one time alone, so that the null
            // arguments are exercised as well.
            player.getFrame(f, s, nullptr, nullptr, nullptr, &depthTime, nullptr, nullptr, true);
        }
        // The last frame may lie far beyond the three read above, where a wrong frame table would
        // show. With a count of zero this asks for index -1.
        player.getFrame(player.frameCount() - 1, s, depth.get(), color.get(), nullptr, nullptr, nullptr,
                        nullptr, false);
    }
}

// ---------------------------------------------------------------- targets

void sequenceStream(const std::uint8_t* data, std::size_t size)
{
    // Works on the blocks and the plugin directly, below the player that sequencePlayer goes
    // through, so each sequence block among the first four is tried and not just what a player
    // would pick.
    DataFile file(inputFile("input.tvs", data, size));
    if (!file.open(DataFile::Read))
        return;
    std::vector<std::int32_t> types;
    std::vector<std::int64_t> sizes;
    if (file.blockTable(types, sizes) < 0)
        return;
    for (std::size_t b = 0; b < types.size() && b < 4; ++b) {
        // Zero means the block's type belongs to no sequence version, and such blocks are passed
        // over.
        const int version = TrellovanFilePlugin::versionOfTypeId(types[b]);
        if (version == 0)
            continue;
        TrellovanFilePlugin plugin(version);
        if (!file.readBlock(static_cast<int>(b), &plugin))
            continue;
        int dw = 0, dh = 0, cw = 0, ch = 0, count = 0;
        Eigen::Matrix3d depthK = Eigen::Matrix3d::Zero();
        Eigen::Matrix3d colorK = Eigen::Matrix3d::Zero();
        Eigen::Matrix4d transform = Eigen::Matrix4d::Zero();
        // The sizes come from the input, so the images can be made only after beginRead has
        // accepted them.
        if (plugin.beginRead(dw, dh, cw, ch, depthK, colorK, transform, count)) {
            std::unique_ptr<DepthImage> depth(DepthImage::create(TypeCode::UnsignedShort, dw, dh, 1, 1));
            std::unique_ptr<ColorImage> color(ColorImage::create(TypeCode::UnsignedByte, cw, ch, 1, 3));
            std::uint64_t depthTime = 0;
            std::uint64_t colorTime = 0;
            for (int f = 0; f < std::min(count, 3); ++f) {
                plugin.readFrame(f, depth.get(), color.get(), &depthTime, &colorTime);
                plugin.readFrame(f, nullptr, nullptr, &depthTime, &colorTime);
            }
            // Reads the last stated frame without asking for times; a count of zero leads to index
            // -1.
            plugin.readFrame(count - 1, depth.get(), color.get(), nullptr, nullptr);
        }
        // Pairs with the successful readBlock and is reached even if beginRead refused, so the
        // next block starts from a closed one.
        file.endReadBlock();
    }
    file.close();
}

// Takes the same kind of file as sequenceStream, but through the player with its sizes, matrices
// and mapping.
void sequencePlayer(const std::uint8_t* data, std::size_t size)
{
    SequencePlayer player;
    if (player.open(inputFile("player.tvs", data, size), false))
        readFrames(player);
}

void frameCodec(const std::uint8_t* data, std::size_t size)
{
    // The first byte picks the image the data is decoded into.
    struct Shape
    {
        int type, width, height, channels;
    };
    static const Shape shapes[] = {{TypeCode::UnsignedShort, kWidth, kHeight, 1},
                                   {TypeCode::UnsignedByte, kWidth, kHeight, 3},
                                   {TypeCode::UnsignedByte, 3, 2, 1},
                                   {TypeCode::UnsignedShort, 5, 1, 3}};
    if (size < 1)
        return;
    // The first byte picks the shape here and the coding below, by remainders of 4 and 3. These
    // share no factor, so the bytes 0 to 11 reach all twelve pairs: byte 5 gives shape 1 and
    // coding 2.
    const Shape& shape = shapes[data[0] % (sizeof shapes / sizeof shapes[0])];
    // Both branches must have one type, so the depth image is cast to the common base and the
    // colour image converts to it.
    std::unique_ptr<MemImage> image(
        shape.type == TypeCode::UnsignedShort
            ? static_cast<MemImage*>(
                  DepthImage::create(shape.type, shape.width, shape.height, 1, shape.channels))
            : ColorImage::create(shape.type, shape.width, shape.height, 1, shape.channels));
    if (!FrameCodec::decode(data + 1, static_cast<std::int64_t>(size - 1), data[0] % 3, image.get()))
        return;
    // Whatever decodes must code and decode to the same pixels.
    std::vector<unsigned char> buffer(static_cast<std::size_t>(image->byteSize() * 2 + 64));
    // Goes in as the room in the buffer and comes back as the length written, which the decode
    // below relies on. Twice the pixels plus 64 gives 3136 bytes for the depth shape and 76 for
    // the 3 x 2 one.
    std::int64_t coded = static_cast<std::int64_t>(buffer.size());
    if (!FrameCodec::encode(image.get(), FrameCodec::ZlibRle, 1, buffer.data(), coded))
        finding("a decoded image does not encode");
    std::unique_ptr<MemImage> again(image->clone());
    if (!again || !FrameCodec::decode(buffer.data(), coded, FrameCodec::ZlibRle, again.get()) ||
        std::memcmp(again->data(), image->data(), static_cast<std::size_t>(image->byteSize())) != 0)
        finding("an encoded image does not decode to the same pixels");
    // PNG gets 1024 bytes more room. Its result is not checked, so a refusal here is no finding.
    std::int64_t pngSize = static_cast<std::int64_t>(buffer.size()) + 1024;
    std::vector<unsigned char> png(static_cast<std::size_t>(pngSize));
    FrameCodec::encode(image.get(), FrameCodec::Png, 6, png.data(), pngSize);
}

// The description names its sources by place, so it is written into the sources folder itself.
// sourcesFolder must run first, as it also creates that folder.
void sequenceDescription(const std::uint8_t* data, std::size_t size)
{
    const std::string folder = sourcesFolder();
    SequencePlayer player;
    // inputFile puts the work folder in front, so just the last part of the path, "sources", goes
    // into the name.
    if (!player.open(inputFile(fs::path(folder).filename().string() + "/sequence.tvms", data, size), false))
        return;
    std::int64_t pixels = 0;
    // The cast comes before the product because a product of two ints can overflow: 50000 * 50000
    // is 2500000000, more than a 32-bit int holds.
    for (int s = 0; s < player.sensorCount(); ++s)
        pixels += std::int64_t(player.depthWidth(s)) * player.depthHeight(s) +
                  std::int64_t(player.colorWidth(s)) * player.colorHeight(s);
    // Checked before readFrames, which allocates images of these very sizes.
    if (pixels > MaxSequencePixels)
        finding("an opened description asks for more pixels than a rig has");
    readFrames(player);
}

void tumFolder(const std::uint8_t* data, std::size_t size)
{
    // rgb.txt up to the first NUL byte, depth.txt after it (both the same without one).
    const std::string folder = sourcesFolder();
    const auto* end = data + size;
    const auto* split = std::find(data, end, std::uint8_t(0));
    // The bytes "a", NUL, "b" give "a" for rgb.txt and "b" for depth.txt. A NUL as the last byte
    // leaves depth.txt empty.
    const std::uint8_t* depthBegin = split == end ? data : split + 1;
    // Both lists are rewritten for each input, so neither can stem from an earlier one and a
    // finding repeats from its input alone.
    if (!writeBytes(folder + "/rgb.txt", data, static_cast<std::size_t>(split - data)) ||
        !writeBytes(folder + "/depth.txt", depthBegin, static_cast<std::size_t>(end - depthBegin)))
        finding("cannot write the lists");
    SequencePlayer player;
    if (player.open(folder, true))
        readFrames(player);
}

/// Takes any block of the type it is given and reads nothing of it.
class AnyBlock : public QuendrixFilePlugin
{
  public:
    explicit AnyBlock(std::int32_t type) : m_type(type) {}
    std::int32_t typeId() override { return m_type; }
    bool attachOutputStream(std::iostream*) override { return false; }
    std::int64_t finishBlock() override { return 0; }
    // Accepts the stream without moving it, so endReadBlock has to cope with a block whose
    // contents were never read.
    bool attachInputStream(std::iostream* stream, std::int64_t) override { return stream && stream->good(); }
    bool endRead() override { return true; }

  private:
    std::int32_t m_type;
};

// Tests the container alone: the block table, then opening and closing up to eight blocks, with
// AnyBlock standing in for the readers of their contents.
void dataFile(const std::uint8_t* data, std::size_t size)
{
    DataFile file(inputFile("input.dat", data, size));
    if (!file.open(DataFile::Read))
        return;
    std::vector<std::int32_t> types;
    std::vector<std::int64_t> sizes;
    file.blockTable(types, sizes);
    for (std::size_t b = 0; b < types.size() && b < 8; ++b) {
        AnyBlock plugin(types[b]);
        if (file.readBlock(static_cast<int>(b), &plugin))
            file.endReadBlock();
    }
    AnyBlock other(-1);
    // Block indices start at 0, so this index is one past the last and asks for a block the file
    // does not have.
    file.readBlock(file.blocksInFile(), &other);
    file.close();
}

// Reads the same file three ways: into an image loadPNG makes itself, then into a 16-bit depth
// frame and an 8-bit colour frame of fixed size, which the file need not match.
void pngFile(const std::uint8_t* data, std::size_t size)
{
    const std::string path = inputFile("input.png", data, size);
    MemImage* loaded = nullptr;
    if (loadPNG(path, &loaded))
        delete loaded;
    DepthImage depth(TypeCode::UnsignedShort, kWidth, kHeight, 1, 1);
    loadPNGFrame(path, &depth);
    ColorImage color(TypeCode::UnsignedByte, kWidth, kHeight, 1, 3);
    loadPNGFrame(path, &color);
}

// Compares the parameters as strings, then the groups by recursion. The counts are compared first,
// because the loops look up just the names of the first tree and would miss extra ones in the
// second.
bool sameTree(const Properties& a, const Properties& b)
{
    std::vector<std::string> names = a.paramNames();
    if (names.size() != b.paramNames().size())
        return false;
    for (const std::string& name : names) {
        std::string x, y;
        // Names without "/" address the tree's own parameters.
        if (!a.param(name, x) || !b.param(name, y) || x != y)
            return false;
    }
    const std::vector<std::string> groups = a.subPropertiesNames();
    if (groups.size() != b.subPropertiesNames().size())
        return false;
    for (const std::string& name : groups) {
        const Properties::List* left = a.subPropertiesList(name);
        const Properties::List* right = b.subPropertiesList(name);
        if (!right || left->size() != right->size())
            return false;
        // Members of a group are matched by position, so the same members in another order count
        // as different.
        for (std::size_t k = 0; k < left->size(); ++k)
            if (!sameTree(*(*left)[k], *(*right)[k]))
                return false;
    }
    return true;
}

void propertyFile(const std::uint8_t* data, std::size_t size)
{
    std::unique_ptr<Properties> tree(Properties::loadFromFile(inputFile("input.xml", data, size)));
    if (!tree)
        return;
    // A file that loads saves into one that loads back with the same values.
    const std::string saved = workFolder() + "/saved.xml";
    // The saved file has another name than the input, so the input stays on disk beside it when a
    // check fails.
    if (!tree->saveToFile(saved))
        finding("a loaded property file does not save");
    std::unique_ptr<Properties> again(Properties::loadFromFile(saved));
    if (!again)
        finding("a saved property file does not load");
    // finding does not return, so both trees exist here.
    if (!sameTree(*tree, *again))
        finding("a saved property file loads with other values");
    // Runs copying and resetting on a tree of loaded values; the results are not compared.
    Properties copy;
    tree->copyTo(&copy, true);
    copy.resetToDefaults();
}

// Two loaders get the same bytes. The caller owns what they return, and deleting null does
// nothing.
void plyFile(const std::uint8_t* data, std::size_t size)
{
    const std::string path = inputFile("input.tmf", data, size);
    delete loadPLY(path);
    delete loadMeshJob(path);
}

void calibrationFile(const std::uint8_t* data, std::size_t size)
{
    const std::string path = inputFile("input.tcf", data, size);
    ReconstructionParameters parameters;
    // The number is set before loading; two is also how many transforms the seed file two.tcf
    // holds.
    parameters.setNumberOfSensors(2);
    loadSensorCalibration(path, parameters);
}

// A configuration that loads is also listed and written back into a property tree, so odd values
// pass through the writer too.
void markerFile(const std::uint8_t* data, std::size_t size)
{
    MarkerConfiguration configuration;
    if (!loadMarkerConfigurationFile(inputFile("markers.xml", data, size), configuration))
        return;
    configuration.getMarkers();
    Properties tree("MarkerConfiguration");
    configuration.configuration(&tree);
}

void sourceRegistry(const std::uint8_t* data, std::size_t size)
{
    std::string text;
    // The size is cut to 1 << 30 = 1073741824, which fits both the unsigned and the int the two
    // decoders take; a larger size could turn negative in the second cast.
    huffmanDecode(data, static_cast<unsigned>(std::min<std::size_t>(size, 1u << 30)), text);
    decodeEmbeddedSource(data, static_cast<int>(std::min<std::size_t>(size, 1u << 30)), "Reduction.cl");
}

// ---------------------------------------------------------------- seeds

bool writeText(const std::string& path, const std::string& text)
{
    return writeBytes(path, reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
}

// Each pair is a full source path and a new name within the folder. Old seeds are overwritten, so
// the tool can be run again on the same folder, and the first failed copy ends the work.
bool fileSeeds(const std::string& folder, const std::vector<std::pair<std::string, std::string>>& copies)
{
    for (const auto& [from, to] : copies) {
        std::error_code error;
        fs::copy_file(from, folder + "/" + to, fs::copy_options::overwrite_existing, error);
        if (error)
            return false;
    }
    return true;
}

// A closed tetrahedron: each of its six edges belongs to two faces that run along it in opposite
// directions. Colours, if asked for, are one per vertex with channels from 0 to 1.
Mesh seedMesh(bool colors)
{
    Mesh mesh;
    mesh.vertices = {Eigen::Vector3d(0, 0, 0), Eigen::Vector3d(10, 0, 0), Eigen::Vector3d(0, 10, 0),
                     Eigen::Vector3d(0, 0, 10)};
    mesh.faces = {Eigen::Vector3i(0, 1, 2), Eigen::Vector3i(0, 3, 1), Eigen::Vector3i(0, 2, 3),
                  Eigen::Vector3i(1, 3, 2)};
    if (colors)
        mesh.colors = {Eigen::Vector3d(1, 0, 0), Eigen::Vector3d(0, 1, 0), Eigen::Vector3d(0, 0, 1),
                       Eigen::Vector3d(0.5, 0.5, 0.5)};
    return mesh;
}

} // namespace

// The name serves both for the lookup by findTarget and as the seed folder's name, so renaming a
// target moves its corpus. A new target must be listed here to be found.
const std::vector<TargetInfo>& targets()
{
    static const std::vector<TargetInfo> list = {
        {"tvs_stream", sequenceStream},
        {"tvs_player", sequencePlayer},
        {"frame_codec", frameCodec},
        {"tvms", sequenceDescription},
        {"tum", tumFolder},
        {"datafile", dataFile},
        {"png", pngFile},
        {"property_file", propertyFile},
        {"ply", plyFile},
        {"tcf", calibrationFile},
        {"marker", markerFile},
        {"source_registry", sourceRegistry},
    };
    return list;
}

// Compares whole names and returns null for an unknown one, so the result needs a check before it
// is called.
Target findTarget(const std::string& name)
{
    for (const TargetInfo& target : targets())
        if (name == target.name)
            return target.run;
    return nullptr;
}

bool writeSeeds(const std::string& folder)
{
    // The folders come first because the writers below open files inside them.
    for (const TargetInfo& target : targets())
        fs::create_directories(folder + "/" + target.name);
    const std::string sources = sourcesFolder();
    auto dir = [&folder](const char* target) { return folder + "/" + target; };
    // Once this is false, the && chains below skip the remaining writes while the loops run out,
    // and the caller learns of the failure from the return value.
    bool ok = true;

    // Sequence files of every version, plain block data files.
    for (int version = 1; version <= 5; ++version) {
        const std::string name = "v" + std::to_string(version) + ".tvs";
        // The stream target's file is written first, as the next two lines copy it for the player
        // and the container targets.
        ok = ok && writeSequence(dir("tvs_stream") + "/" + name, version, 1u << 20);
        ok = ok && fileSeeds(dir("tvs_player"), {{dir("tvs_stream") + "/" + name, name}});
        ok = ok && fileSeeds(dir("datafile"), {{dir("tvs_stream") + "/" + name, name}});
    }

    // Codec inputs: the shape byte, then the zlib data.
    for (int shape = 0; shape < 2; ++shape) {
        std::unique_ptr<MemImage> image(shape == 0
                                            ? static_cast<MemImage*>(depthFrame(kWidth, kHeight, 1).release())
                                            : colorFrame(kWidth, kHeight, 1).release());
        std::vector<unsigned char> buffer(static_cast<std::size_t>(image->byteSize() * 2 + 64));
        // One byte less than the buffer, because byte 0 is kept for the shape and the coded data
        // starts at byte 1. The file therefore gets coded + 1 bytes.
        std::int64_t coded = static_cast<std::int64_t>(buffer.size()) - 1;
        ok = ok && FrameCodec::encode(image.get(), FrameCodec::ZlibRle, 1, buffer.data() + 1, coded);
        buffer[0] = static_cast<unsigned char>(shape);
        ok = ok && writeBytes(dir("frame_codec") + "/shape" + std::to_string(shape), buffer.data(),
                              static_cast<std::size_t>(coded + 1));
    }

    // Descriptions of both kinds, as the multi-sensor recorder writes them.
    for (int format = 0; format <= 1; ++format) {
        Properties tree("Sequence");
        tree.setParam("format", format);
        // The indices 0 and 1 exist in the sources folder both as 0.tvs and 1.tvs and as image
        // folders 0 and 1. The second sensor is shifted by 100 along x.
        for (int s = 0; s < 2; ++s) {
            Properties* sensor = tree.addSubProperties("Sensor");
            sensor->setParam("index", s);
            Eigen::Matrix4d t = Eigen::Matrix4d::Identity();
            t(0, 3) = 100.0 * s;
            sensor->setParam("T", t);
            sensor->setParam("K", intrinsics());
            sensor->setParam("colorK", intrinsics());
            sensor->setParam("scale", 100);
        }
        ok = ok && tree.saveToFile(dir("tvms") + "/format" + std::to_string(format) + ".tvms");
    }

    // The NUL that tumFolder splits at is added as a string of its own, since inside a literal it
    // would end the text there. Colour and depth stamps lie about 15 ms apart, 0.175304 against
    // 0.160407 for the first pair.
    ok = ok && writeText(dir("tum") + "/pair",
                         "# colour\n1305031102.175304 rgb/0.png\n1305031102.211214 rgb/0.png\n" +
                             std::string(1, '\0') +
                             "# depth\n1305031102.160407 depth/0.png\n"
                             "1305031102.226738 depth/0.png\n");

    // The first two match the frames pngFile offers, while the 640 x 480 one has another size than
    // both.
    ok = ok && fileSeeds(dir("png"), {{sources + "/0/depth/depth_0000.png", "depth16.png"},
                                      {sources + "/0/color/color_0000.png", "rgb8.png"},
                                      {sources + "/rgb/0.png", "rgb640.png"}});
    {
        // Two channels of 8 bits fit neither the depth nor the colour frame of pngFile.
        TypedImage<unsigned char> grey(TypeCode::UnsignedByte, kWidth, kHeight, 1, 2);
        grey.fill(77);
        ok = ok && savePNG(dir("png") + "/greyalpha.png", &grey, 9);
        // A frame with compressed text, which no reader inflates.
        ColorImage color(TypeCode::UnsignedByte, kWidth, kHeight, 1, 3);
        color.fill(33);
        std::vector<std::uint8_t> png;
        // Gathers the pieces the encoder hands over into one vector, so the finished PNG can be
        // changed in memory before it is written.
        const auto append = [&png](const unsigned char* data, std::size_t size) {
            png.insert(png.end(), data, data + size);
            return true;
        };
        std::string reason;
        ok = ok && encodePNG(color, 9, false, append, reason);
        const std::vector<std::uint8_t> text = QxTest::withChunks(png, QxTest::zTxtChunk(4096), 2);
        ok = ok && writeBytes(dir("png") + "/text.png", text.data(), text.size());
    }

    {
        Properties tree("Workspace");
        // Covers what sameTree compares: a parameter of the tree itself, grouped ones, characters
        // XML must escape, a line break, a matrix, and two members under one group name.
        tree.setParam("a", 1);
        tree.setParam("group/b", std::string("text with <&> and\nlines"));
        tree.setParam("group/m", Eigen::Matrix4d::Identity().eval());
        tree.addSubProperties("Sensor")->setParam("index", 0);
        tree.addSubProperties("Sensor")->setParam("index", 1);
        ok = ok && tree.saveToFile(dir("property_file") + "/workspace.xml");
    }

    ok = ok && savePLY(seedMesh(false), dir("ply") + "/plain.tmf", true);
    ok = ok && savePLY(seedMesh(true), dir("ply") + "/colours.ply", true);

    {
        // Two transforms, the second shifted by 100 along x, for the two sensors calibrationFile
        // sets up.
        Eigen::Matrix4d second = Eigen::Matrix4d::Identity();
        second(0, 3) = 100.0;
        ok = ok && writeCalibrationFile(dir("tcf") + "/two.tcf", {Eigen::Matrix4d::Identity(), second});
    }

    {
        MarkerConfiguration markers;
        markers.setMarker(100, 190.0, Eigen::Matrix4d::Identity());
        Eigen::Matrix4d placed = Eigen::Matrix4d::Identity();
        placed(1, 3) = 250.0;
        markers.setMarker(200, 120.5, placed);
        Properties tree("propertyfile");
        // Uses the same call that markerFile makes after loading, so the seed has the layout the
        // project itself writes.
        markers.configuration(&tree);
        ok = ok && tree.saveToFile(dir("marker") + "/markers.xml");
    }

    // The built-in sources as the registry stores them, unscrambled.
    for (int i = 0; i < kEmbeddedSourceCount; ++i) {
        const EmbeddedSourceBlob& blob = kEmbeddedSources[i];
        // The scramble works in place and the built-in data is constant, so it runs on a copy. It
        // takes the blob's own file name, so each source must be paired with its name.
        std::vector<unsigned char> plain(blob.data, blob.data + blob.length);
        scrambleEmbeddedSource(plain.data(), plain.size(), blob.fileName);
        ok = ok && writeBytes(dir("source_registry") + "/" + blob.fileName, plain.data(), plain.size());
    }
    return ok;
}

} // namespace QxFuzz
