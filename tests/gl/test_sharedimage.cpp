// One image in host memory, as a texture and on the OpenCL device: the modification flags of each
// copy, which copy a sync takes, ownership of the copies and a live frame sequence.
#include "deletionwatcher.h"
#include "gltesting.h"
#include "logcapture.h"

#include "core/typedimage.h"
#include "gl/glimage.h"
#include "gl/sharedimage.h"
#include "reconstruction/clcontext.h"
#include "reconstruction/climage.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

using namespace Quendrix;
using Eigen::Vector3d;
using QxTest::DeletionWatcher;

namespace {

// Drives SharedImage through its copies in host memory, as a texture and on the OpenCL device, and
// checks modification flags, contents and ownership. For the flag tables, a Scenario builds the
// image from a start copy and applies operations in order, after which runFlagCases compares
// flags, existing copies, home location and warnings. The other tests compare pixels, often read
// back from the texture, and use deletion listeners to see who frees what. The get calls may
// create or refresh a copy, while the Raw accessors just look, so checks made through them don't
// alter the state.
constexpr int Width = 4;
constexpr int Height = 3;

// Different small seeds give different values at each pixel, so a stale copy can't pass for a new
// one. In a 4 x 3 image seed 1 starts 8, 21, 34, and the largest value used there, with seed 9, is
// 143 + 63 + 1 = 207, below the wrap at 256.
std::unique_ptr<TypedImage<unsigned char>> patternImage(int width, int height, int seed)
{
    auto image = std::make_unique<TypedImage<unsigned char>>(TypeCode::UnsignedByte, width, height, 1, 1);
    for (int i = 0; i < width * height; ++i)
        image->pixels()[i] = static_cast<unsigned char>(i * 13 + seed * 7 + 1);
    return image;
}

bool samePixels(const Image& a, const Image& b)
{
    // The order matters: type, size and both data pointers are checked before memcmp reads
    // byteSize() bytes from each side. Images without pixels compare as different.
    return a.type() == b.type() && a.width() == b.width() && a.height() == b.height() &&
           a.slices() == b.slices() && a.channels() == b.channels() && a.data() && b.data() &&
           std::memcmp(a.data(), b.data(), static_cast<size_t>(a.byteSize())) == 0;
}

/// The content of a texture as a host image.
std::unique_ptr<MemImage> readBack(const GlImage& texture)
{
    // The texture hands out a new host image that the caller has to delete, hence the unique_ptr.
    return std::unique_ptr<MemImage>(texture.toMemImage());
}

/// Set flags as text, "m2 m3 g1 g3 c1 c2" in that order.
std::string flagsText(const SharedImage& image)
{
    // Locations count from 1, so index 0 is a filler. "m2" reads: memory holds a change that the
    // texture (2) has not received.
    const char names[] = {'?', 'm', 'g', 'c'};
    std::string text;
    for (int from = 1; from <= 3; ++from)
        for (int to = 1; to <= 3; ++to)
            if (image.isModified(from, to)) {
                if (!text.empty())
                    text += ' ';
                text += names[from];
                text += char('0' + to);
            }
    return text;
}

/// Which copies exist, "MGC" with '-' for a missing one.
std::string copiesText(const SharedImage& image)
{
    // Uses the Raw accessors, because getMemImage or getGlImage would create the very copy whose
    // absence is to be shown.
    std::string text = "---";
    if (image.memImageRaw())
        text[0] = 'M';
    if (image.glImageRaw())
        text[1] = 'G';
    if (image.clImageRaw())
        text[2] = 'C';
    return text;
}

// Memory and BorrowedMemory differ in who owns the pixels. Plain passes a bare Image description,
// from which the shared image makes a memory copy of its own.
enum class Start { Memory, BorrowedMemory, Plain, Texture, OpenCl };
// The Sync operations call the sync directly, while the Get operations go through the accessors
// that return a copy.
enum class Op { MemModified, GlModified, ClModified, SyncMem, SyncGl, GetMem, GetGl, DeleteMemElsewhere };

/// One shared image built from a start copy, driven by a list of operations.
struct Scenario
{
    explicit Scenario(Start start)
    {
        std::unique_ptr<TypedImage<unsigned char>> pixels = patternImage(Width, Height, 1);
        switch (start) {
        case Start::Memory:
            // release() hands the pixels over; true makes the shared image their owner.
            image = std::make_unique<SharedImage>(pixels.release(), true);
            break;
        case Start::BorrowedMemory:
            // Moved first and then read from borrowed, since pixels is null after the move.
            borrowed = std::move(pixels);
            image = std::make_unique<SharedImage>(borrowed.get(), false);
            break;
        case Start::Plain:
            image =
                std::make_unique<SharedImage>(new Image(TypeCode::UnsignedByte, Width, Height, 1, 1), true);
            break;
        case Start::Texture:
            image = std::make_unique<SharedImage>(new GlImage(*pixels), true);
            break;
        case Start::OpenCl:
            image = std::make_unique<SharedImage>(
                new ClImage(ClImage::KindBuffer, ClImage::ReadWrite, *pixels, pixels->data()), true);
            break;
        }
    }

    void run(Op op)
    {
        switch (op) {
        case Op::MemModified:
            image->setMemModified();
            break;
        case Op::GlModified:
            image->setGlModified();
            break;
        case Op::ClModified:
            image->setClModified();
            break;
        case Op::SyncMem:
            image->syncMem();
            break;
        case Op::SyncGl:
            image->syncGl();
            break;
        case Op::GetMem:
            image->getMemImage();
            break;
        case Op::GetGl:
            image->getGlImage();
            break;
        case Op::DeleteMemElsewhere:
            // Stops the operation when there is nothing borrowed, where a reset would silently do
            // nothing.
            ASSERT_TRUE(borrowed) << "only a borrowed memory copy can be deleted by its owner";
            // The shared image is not told by the test; it has to notice the deletion as a
            // listener of the image.
            borrowed.reset();
            break;
        }
    }

    std::unique_ptr<TypedImage<unsigned char>> borrowed; // outlives the shared image when still set
    // Declared after borrowed and therefore destroyed first, while a borrowed image can still be
    // unregistered from.
    std::unique_ptr<SharedImage> image;
};

struct FlagCase
{
    std::string name;
    Start start;
    std::vector<Op> ops;
    // In the format of flagsText; empty when no copy is ahead of another.
    std::string flags;
    std::string copies;
    // The location of the copy the image was built from: 1 memory, 2 texture, 3 OpenCL, and 0 once
    // that copy has been deleted elsewhere.
    int home;
    // The full list in order, so an empty list demands that nothing was warned about.
    std::vector<std::string> warnings;
};

void runFlagCases(const std::vector<FlagCase>& cases)
{
    for (const FlagCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Starts before the scenario, so that warnings from building the image are caught as well.
        QxTest::LogCapture log;
        Scenario scenario(c.start);
        for (Op op : c.ops)
            scenario.run(op);
        EXPECT_EQ(flagsText(*scenario.image), c.flags);
        EXPECT_EQ(copiesText(*scenario.image), c.copies);
        EXPECT_EQ(scenario.image->homeLocation(), c.home);
        std::vector<std::string> warnings;
        // Other levels are ignored, and log lines that are not warnings can't fail a case.
        for (const QxTest::LoggedLine& line : log.lines())
            if (line.level == log4cxx::Level::WARN_INT)
                warnings.push_back(line.text);
        EXPECT_EQ(warnings, c.warnings);
    }
}

// Compared as whole lines, so these must match the logged text to the letter.
const std::string MoreThanOneGl = "SharedImage syncGl: More than one location has been modified.";
const std::string MoreThanOneMem = "SharedImage syncMem: More than one location has been modified.";
const std::string NoUploadFromCl = "SharedImage: Syncing from OpenGL to OpenCL not supported yet.";

bool openClAvailable()
{
    try {
        // A null context and an exception both count as unavailable; the OpenCL tests are then
        // skipped instead of failing.
        return ClContext::defaultContext() != nullptr;
    } catch (const std::exception&) {
        return false;
    }
}

} // namespace

// Tests that need a texture use this fixture for its GL context. Those in the plain SharedImage
// suite stay with the memory copy and run without one.
class SharedImageGl : public QxTest::GlTest
{
};

// A sync clears just the flag between the source it took and the copy it refreshed; flags towards
// other locations stay until those are served. Uploading and reading back leave the home location
// alone.
TEST_F(SharedImageGl, FlagStateMachineOfMemoryAndTexture)
{
    using O = Op;
    // Example "both changed": the upload clears m2, then the two marks set m2 and m3 again and add
    // g1 and g3. The read-back takes the texture and clears g1, but m2 stays, so the next SyncGl
    // uploads once more and clears it. When the owner deletes a borrowed memory copy, its m flags
    // vanish with it and home becomes 0. Recreating it from the texture sets no flags and doesn't
    // bring the home location back.
    const std::vector<FlagCase> cases = {
        {"memory home", Start::Memory, {}, "m2 m3", "M--", 1, {}},
        {"memory uploaded", Start::Memory, {O::SyncGl}, "m3", "MG-", 1, {}},
        {"texture changed", Start::Memory, {O::SyncGl, O::GlModified}, "m3 g1 g3", "MG-", 1, {}},
        {"texture read back", Start::Memory, {O::SyncGl, O::GlModified, O::SyncMem}, "m3 g3", "MG-", 1, {}},
        {"both changed: the read-back keeps the memory flag",
         Start::Memory,
         {O::SyncGl, O::MemModified, O::GlModified, O::SyncMem},
         "m2 m3 g3",
         "MG-",
         1,
         {}},
        {"both changed, read back, uploaded again",
         Start::Memory,
         {O::SyncGl, O::MemModified, O::GlModified, O::SyncMem, O::SyncGl},
         "m3 g3",
         "MG-",
         1,
         {}},
        {"nothing newer", Start::Memory, {O::SyncGl, O::SyncGl, O::SyncMem}, "m3", "MG-", 1, {}},
        {"marks of absent copies do nothing",
         Start::Memory,
         {O::GlModified, O::ClModified},
         "m2 m3",
         "M--",
         1,
         {}},
        {"plain description", Start::Plain, {}, "m2 m3", "M--", 1, {}},
        {"plain description shown", Start::Plain, {O::GetGl}, "m3", "MG-", 1, {}},
        {"texture home", Start::Texture, {}, "g1 g3", "-G-", 2, {}},
        {"texture home read back", Start::Texture, {O::GetMem}, "g3", "MG-", 2, {}},
        {"texture home, nothing to upload", Start::Texture, {O::SyncMem, O::SyncGl}, "g3", "MG-", 2, {}},
        {"texture home, memory changed and uploaded",
         Start::Texture,
         {O::SyncMem, O::MemModified, O::SyncGl},
         "m3 g3",
         "MG-",
         2,
         {}},
        {"borrowed memory read back in place",
         Start::BorrowedMemory,
         {O::SyncGl, O::GlModified, O::SyncMem},
         "m3 g3",
         "MG-",
         1,
         {}},
        {"memory copy deleted by its owner",
         Start::BorrowedMemory,
         {O::SyncGl, O::GlModified, O::DeleteMemElsewhere},
         "g1 g3",
         "-G-",
         0,
         {}},
        {"memory copy recreated from the texture",
         Start::BorrowedMemory,
         {O::SyncGl, O::DeleteMemElsewhere, O::SyncMem},
         "",
         "MG-",
         0,
         {}},
    };
    runFlagCases(cases);
}

TEST_F(SharedImageGl, FlagStateMachineWithAnOpenClSource)
{
    if (!openClAvailable())
        GTEST_SKIP() << "no OpenCL device available";
    using O = Op;
    // An OpenCL home starts without flags, unlike the other two, and a missing memory copy is
    // still filled on request. The texture then comes from memory, never straight from OpenCL. A
    // refused direct upload warns, leaves the texture as it was and still clears c2. If OpenCL and
    // another copy are both newer than the target, OpenCL is chosen: the read clears c1 and leaves
    // g1, and the SyncGl case ends with two warnings and m2 still set.
    const std::vector<FlagCase> cases = {
        {"OpenCL home", Start::OpenCl, {}, "", "--C", 3, {}},
        {"texture from OpenCL refused", Start::OpenCl, {O::SyncGl}, "", "--C", 3, {NoUploadFromCl}},
        {"downloaded", Start::OpenCl, {O::GetMem}, "", "M-C", 3, {}},
        {"downloaded, then shown", Start::OpenCl, {O::GetMem, O::GetGl}, "", "MGC", 3, {}},
        {"OpenCL changed", Start::OpenCl, {O::GetMem, O::GetGl, O::ClModified}, "c1 c2", "MGC", 3, {}},
        {"OpenCL changed, texture refused",
         Start::OpenCl,
         {O::GetMem, O::GetGl, O::ClModified, O::SyncGl},
         "c1",
         "MGC",
         3,
         {NoUploadFromCl}},
        {"OpenCL and texture changed: OpenCL wins the read",
         Start::OpenCl,
         {O::GetMem, O::GetGl, O::ClModified, O::GlModified, O::SyncMem},
         "g1 g3 c2",
         "MGC",
         3,
         {MoreThanOneMem}},
        {"memory and OpenCL newer than the texture",
         Start::OpenCl,
         {O::GetMem, O::GetGl, O::MemModified, O::ClModified, O::SyncGl},
         "m2 m3 c1",
         "MGC",
         3,
         {MoreThanOneGl, NoUploadFromCl}},
    };
    runFlagCases(cases);
}

TEST_F(SharedImageGl, OpenClImageIsDownloadedThenShown)
{
    if (!openClAvailable())
        GTEST_SKIP() << "no OpenCL device available";
    const auto pixels = patternImage(Width, Height, 5);
    SharedImage image(new ClImage(ClImage::KindBuffer, ClImage::ReadWrite, *pixels, pixels->data()), true);
    EXPECT_EQ(image.getKind(), DataKindImage);

    MemImage* memory = image.getMemImage();
    ASSERT_NE(memory, nullptr);
    EXPECT_TRUE(samePixels(*memory, *pixels));
    // The download makes a second copy, but the OpenCL image remains the home copy that getImage
    // returns.
    EXPECT_EQ(image.getImage(), static_cast<Image*>(image.clImageRaw()));

    // This works where a direct sync from OpenCL is refused, because the memory copy made above
    // can be uploaded.
    GlImage* texture = image.getGlImage();
    ASSERT_NE(texture, nullptr);
    EXPECT_TRUE(samePixels(*readBack(*texture), *pixels));

    QxTest::LogCapture log;
    // Resizing reports success although the OpenCL copy keeps width 4; memory and texture go to 6.
    // The message in the log is the sign of the difference.
    EXPECT_TRUE(image.resize(Width + 2, Height, 1));
    EXPECT_TRUE(log.contains("SharedImage: Resize not yet supported on ClImage"));
    EXPECT_EQ(image.clImageRaw()->width(), Width);
    EXPECT_EQ(image.memImageRaw()->width(), Width + 2);
    EXPECT_EQ(image.glImageRaw()->width(), Width + 2);
}

TEST_F(SharedImageGl, LiveImageSequenceUpdatesOneTexture)
{
    // As the main window keeps a sensor image: a plain description of the sensor's size.
    SharedImage live(new Image(TypeCode::UnsignedShort, 6, 5, 1, 1), true);
    // A bare description is turned into a memory copy at once, while the texture waits until it is
    // asked for.
    ASSERT_NE(live.memImageRaw(), nullptr);
    EXPECT_EQ(live.getImage(), static_cast<Image*>(live.memImageRaw()));
    EXPECT_EQ(live.glImageRaw(), nullptr);

    GlImage* texture = nullptr;
    GLuint textureId = 0;
    // Frames differ at each pixel and fit 16 bits: the largest value, for frame 7 at 9 x 4, is
    // 7000 + 37 * 35 = 8295.
    auto frameOf = [](int width, int height, int frame) {
        auto image =
            std::make_unique<TypedImage<unsigned short>>(TypeCode::UnsignedShort, width, height, 1, 1);
        for (int i = 0; i < width * height; ++i)
            image->pixels()[i] = static_cast<unsigned short>(1000 * frame + 37 * i);
        return image;
    };
    for (int frame = 0; frame < 3; ++frame) {
        SCOPED_TRACE("frame " + std::to_string(frame));
        const auto pixels = frameOf(6, 5, frame);
        // Setting the data marks memory as newer than the texture, and getGlImage below uploads it
        // and clears the mark.
        ASSERT_TRUE(live.setMemData(pixels.get(), true));
        EXPECT_TRUE(live.isModified(SharedImage::LocationMemory, SharedImage::LocationGl));
        GlImage* shown = live.getGlImage();
        ASSERT_NE(shown, nullptr);
        EXPECT_FALSE(live.isModified(SharedImage::LocationMemory, SharedImage::LocationGl));
        // Pointer and id are taken from the first frame, and later frames must show the same ones.
        if (frame == 0) {
            texture = shown;
            textureId = shown->textureId();
        }
        // The same texture is overwritten frame after frame.
        EXPECT_EQ(shown, texture);
        EXPECT_EQ(shown->textureId(), textureId);
        EXPECT_TRUE(samePixels(*readBack(*shown), *pixels));
    }

    // The sensor switches to another size.
    ASSERT_TRUE(live.resize(9, 4, 1));
    EXPECT_EQ(live.memImageRaw()->width(), 9);
    EXPECT_EQ(live.glImageRaw()->height(), 4);
    const auto resized = frameOf(9, 4, 7);
    ASSERT_TRUE(live.setMemData(resized.get(), true));
    GlImage* shown = live.getGlImage();
    ASSERT_NE(shown, nullptr);
    EXPECT_EQ(shown->textureId(), textureId);
    EXPECT_TRUE(samePixels(*readBack(*shown), *resized));
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

TEST_F(SharedImageGl, ChangedTextureReplacesTheMemoryCopy)
{
    SharedImage image(patternImage(Width, Height, 1).release(), true);
    GlImage* texture = image.getGlImage();
    ASSERT_NE(texture, nullptr);
    const auto drawn = patternImage(Width, Height, 9);
    // Writes to the texture behind the shared image's back. Without the setGlModified that
    // follows, getMemImage would see nothing newer and return the old pixels.
    ASSERT_TRUE(texture->updateData(drawn->data()));
    image.setGlModified();

    // Used for comparison and never dereferenced after the read-back, which puts a new object in
    // place of an owned memory copy. A pointer from memImageRaw therefore must not be kept across
    // getMemImage.
    MemImage* before = image.memImageRaw();
    MemImage* after = image.getMemImage();
    ASSERT_NE(after, nullptr);
    EXPECT_NE(after, before);
    EXPECT_EQ(image.getImage(), static_cast<Image*>(after));
    EXPECT_TRUE(samePixels(*after, *drawn));
}

TEST_F(SharedImageGl, BorrowedMemoryImageIsReadIntoNotReplaced)
{
    auto owned = patternImage(Width, Height, 1);
    DeletionWatcher probe;
    // Counts deletions of the borrowed image; it must still be at zero when the shared image is
    // gone.
    owned->addListener(&probe);
    {
        SharedImage image(owned.get(), false);
        GlImage* texture = image.getGlImage();
        ASSERT_NE(texture, nullptr);
        const auto drawn = patternImage(Width, Height, 4);
        ASSERT_TRUE(texture->updateData(drawn->data()));
        image.setGlModified();
        // Same object, new contents: a borrowed image belongs to the caller, so it is filled in
        // place, unlike the owned one in the previous test.
        EXPECT_EQ(image.getMemImage(), owned.get());
        EXPECT_TRUE(samePixels(*owned, *drawn));
    }
    EXPECT_EQ(probe.count(), 0);
    // The probe alone is left, so the shared image has taken itself off the list on destruction.
    EXPECT_EQ(owned->listeners(), std::vector<DataListener*>({&probe}));
    // The probe is destroyed before owned, as it was declared later; still registered, it would be
    // called after its own end.
    owned->removeListener(&probe);
}

TEST_F(SharedImageGl, MemoryCopyDeletedElsewhereIsRecreatedFromTheTexture)
{
    auto owned = patternImage(Width, Height, 3);
    SharedImage image(owned.get(), false);
    ASSERT_NE(image.getGlImage(), nullptr);
    // Deletes the home copy while the shared image lives on with its texture.
    owned.reset();
    // Image, home location and kind all follow the home copy, so they turn to null and none even
    // though a texture exists.
    EXPECT_EQ(image.getImage(), nullptr);
    EXPECT_EQ(image.homeLocation(), SharedImage::LocationNone);
    EXPECT_EQ(image.getKind(), DataKindNone);
    // The texture still knows the geometry.
    Vector3d voxel;
    EXPECT_TRUE(image.worldToVoxel(Vector3d::Zero(), voxel));

    // The upload took place before the deletion, so the pixels of seed 3 survive in the texture.
    MemImage* memory = image.getMemImage();
    ASSERT_NE(memory, nullptr);
    EXPECT_TRUE(samePixels(*memory, *patternImage(Width, Height, 3)));
}

TEST_F(SharedImageGl, FailedTextureUpdateDropsTheTexture)
{
    SharedImage image(patternImage(Width, Height, 1).release(), true);
    GlImage* texture = image.getGlImage();
    ASSERT_NE(texture, nullptr);
    DeletionWatcher probe;
    texture->addListener(&probe);

    // Wider than any texture the driver allows.
    TypedImage<unsigned char> tooWide(TypeCode::UnsignedByte, 100000, 2, 1, 1);
    tooWide.fill(7);
    ASSERT_TRUE(image.setMemData(&tooWide, false));
    {
        QxTest::LogCapture log;
        // getGlImage catches the failure, logs it and returns null, so drawing code has to test
        // the pointer.
        EXPECT_EQ(image.getGlImage(), nullptr);
        EXPECT_TRUE(log.contains("OpenGL error: "));
    }
    // The old texture is deleted and not kept with outdated contents.
    EXPECT_EQ(probe.count(), 1);
    EXPECT_EQ(image.glImageRaw(), nullptr);
    EXPECT_FALSE(image.isModified(SharedImage::LocationGl, SharedImage::LocationMemory));
    // Memory is still marked as newer, so a later request tries the upload again.
    EXPECT_TRUE(image.isModified(SharedImage::LocationMemory, SharedImage::LocationGl));
    EXPECT_EQ(image.homeLocation(), SharedImage::LocationMemory);

    // Called directly, the sync passes the error on.
    EXPECT_THROW(image.syncGl(), std::runtime_error);
    EXPECT_EQ(image.glImageRaw(), nullptr);
}

TEST_F(SharedImageGl, OwnershipOfTheHomeCopy)
{
    struct Case
    {
        std::string name;
        Start start;
        bool take;
    };
    const std::vector<Case> cases = {
        {"memory image, borrowed", Start::Memory, false},
        {"memory image, taken", Start::Memory, true},
        {"texture, borrowed", Start::Texture, false},
        {"texture, taken", Start::Texture, true},
        {"plain description, borrowed", Start::Plain, false},
        {"plain description, taken", Start::Plain, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Declared before given, so the probes outlive the image they listen to.
        DeletionWatcher homeProbe, copyProbe;
        std::unique_ptr<Image> given;
        if (c.start == Start::Memory)
            given = patternImage(Width, Height, 2);
        else if (c.start == Start::Texture)
            given = std::make_unique<GlImage>(*patternImage(Width, Height, 2));
        else
            given = std::make_unique<Image>(TypeCode::UnsignedByte, Width, Height, 1, 1);
        given->addListener(&homeProbe);
        {
            SharedImage image(given.get(), c.take);
            // A copy made by the shared image itself is always its own.
            if (c.start == Start::Texture) {
                ASSERT_NE(image.getMemImage(), nullptr);
            } else {
                ASSERT_NE(image.getGlImage(), nullptr);
            }
            // The copy that was not handed in: memory for a texture start, otherwise the texture.
            // The casts give both branches one type.
            Image* made = c.start == Start::Texture ? static_cast<Image*>(image.memImageRaw())
                                                    : static_cast<Image*>(image.glImageRaw());
            made->addListener(&copyProbe);
            // A bare description is never the home copy itself; the memory copy made from it takes
            // that place.
            if (c.start == Start::Plain)
                EXPECT_NE(image.getImage(), given.get());
            else
                EXPECT_EQ(image.getImage(), given.get());
        }
        // The made copy is deleted once with the shared image in both the borrowed and the taken
        // cases.
        EXPECT_EQ(copyProbe.count(), 1);
        EXPECT_EQ(homeProbe.count(), c.take ? 1 : 0);
        // When taken, the image has already been deleted and given holds a stale address;
        // release() forgets it without a second delete.
        if (c.take) {
            given.release(); // deleted by the shared image
        } else {
            // No dangling registration is left behind.
            EXPECT_EQ(given->listeners(), std::vector<DataListener*>({&homeProbe}));
            given->removeListener(&homeProbe);
        }
    }
}

TEST(SharedImage, SetMemDataRules)
{
    SharedImage image(patternImage(Width, Height, 1).release(), true);
    const auto other = patternImage(Width, Height, 2);
    // With a memory copy of the same type present, false is enough, as nothing has to be created.
    ASSERT_TRUE(image.setMemData(other.get(), false));
    EXPECT_TRUE(samePixels(*image.memImageRaw(), *other));

    // Another element type is refused by the memory copy; nothing changes.
    TypedImage<float> floats(TypeCode::Float, Width, Height, 1, 1);
    floats.fill(1.0f);
    // True permits creating a missing copy; it doesn't override a type mismatch with an existing
    // one.
    EXPECT_FALSE(image.setMemData(&floats, true));
    EXPECT_TRUE(samePixels(*image.memImageRaw(), *other));
    EXPECT_FALSE(image.setMemData(nullptr, true));
}

TEST_F(SharedImageGl, SetMemDataWithoutMemoryCopy)
{
    SharedImage image(new GlImage(*patternImage(Width, Height, 1)), true);
    const auto frame = patternImage(Width, Height, 6);
    // False forbids creating the missing memory copy, so the call fails and the flags stay as they
    // were.
    EXPECT_FALSE(image.setMemData(frame.get(), false));
    EXPECT_EQ(image.memImageRaw(), nullptr);
    EXPECT_EQ(flagsText(image), "g1 g3");

    // Only a host image can be cloned into a new memory copy.
    Image description(TypeCode::UnsignedByte, Width, Height, 1, 1);
    EXPECT_FALSE(image.setMemData(&description, true));
    EXPECT_EQ(image.memImageRaw(), nullptr);

    // With true the frame is cloned, so the caller's image stays separate from the new memory
    // copy.
    ASSERT_TRUE(image.setMemData(frame.get(), true));
    ASSERT_NE(image.memImageRaw(), nullptr);
    EXPECT_NE(image.memImageRaw(), frame.get());
    EXPECT_TRUE(samePixels(*image.memImageRaw(), *frame));
    // Adding the memory copy doesn't move the home away from the texture. Both sides now count as
    // changed, hence flags in both directions.
    EXPECT_EQ(image.homeLocation(), SharedImage::LocationGl);
    EXPECT_EQ(flagsText(image), "m2 m3 g1 g3");
}

TEST(SharedImage, ResizeOfTheMemoryCopy)
{
    SharedImage owned(patternImage(Width, Height, 1).release(), true);
    EXPECT_TRUE(owned.resize(7, 2, 1));
    EXPECT_EQ(owned.memImageRaw()->width(), 7);
    EXPECT_EQ(owned.memImageRaw()->height(), 2);
    EXPECT_EQ(flagsText(owned), "m2 m3");

    // Pixels that belong to someone else cannot be reallocated.
    std::vector<unsigned char> buffer(Width * Height, 0);
    // The last argument leaves the pixels with buffer, while the shared image owns the TypedImage
    // object around them. Buffer is declared first and so outlives it.
    auto* outside =
        new TypedImage<unsigned char>(TypeCode::UnsignedByte, Width, Height, 1, 1, buffer.data(), false);
    SharedImage borrowedPixels(outside, true);
    EXPECT_FALSE(borrowedPixels.resize(7, 2, 1));
    // The present size needs no new pixels, so it succeeds where 7 x 2 failed.
    EXPECT_TRUE(borrowedPixels.resize(Width, Height, 1));
}

TEST(SharedImage, WorldToVoxel)
{
    Eigen::Matrix4d shifted = Eigen::Matrix4d::Identity();
    // A shift by (-1, -2, -3), which takes the point (1, 2, 3) of the matrix case to the origin.
    shifted.block<3, 1>(0, 3) = Vector3d(-1, -2, -3);
    struct Case
    {
        std::string name;
        int width, height, slices;
        Vector3d spacing;
        bool withMatrix;
        Vector3d point;
        Vector3d voxel;
    };
    // The world origin lies at the image centre, so voxel = point / spacing + (size - 1) / 2, per
    // axis. For 8 x 6 x 4 the centre is (3.5, 2.5, 1.5). Spacing row: 1 / 0.5 + 3.5 = 5.5, 2 / 2 +
    // 2.5 = 3.5, 3 / 3 + 1.5 = 2.5. In the matrix row the point is multiplied by the matrix
    // itself, not its inverse, and ends at the centre.
    const std::vector<Case> cases = {
        {"centre of a 2-D image", 8, 6, 1, {1, 1, 1}, false, {0, 0, 0}, {3.5, 2.5, 0.0}},
        {"centre of a volume", 8, 6, 4, {1, 1, 1}, false, {0, 0, 0}, {3.5, 2.5, 1.5}},
        {"spacing", 8, 6, 4, {0.5, 2, 3}, false, {1, 2, 3}, {5.5, 3.5, 2.5}},
        {"matrix applied as given", 8, 6, 4, {1, 1, 1}, true, {1, 2, 3}, {3.5, 2.5, 1.5}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto* pixels = new TypedImage<unsigned char>(TypeCode::UnsignedByte, c.width, c.height, c.slices, 1);
        pixels->setSpacing(c.spacing);
        SharedImage image(pixels, true);
        EXPECT_FALSE(image.hasMatrixStorage());
        if (c.withMatrix)
            image.setMatrix(shifted);
        Vector3d voxel;
        ASSERT_TRUE(image.worldToVoxel(c.point, voxel));
        EXPECT_LT((voxel - c.voxel).norm(), 1e-12) << voxel.transpose();
        // The slice count decides the kind: one slice is an image, more make a volume.
        EXPECT_EQ(image.getKind(), c.slices > 1 ? DataKindVolume : DataKindImage);
    }

    // Nothing left to take the geometry from.
    auto owned = patternImage(Width, Height, 1);
    SharedImage orphan(owned.get(), false);
    owned.reset();
    // Filled with 9s to show that a failed call leaves the output untouched; callers must check
    // the return value.
    Vector3d voxel(9, 9, 9);
    EXPECT_FALSE(orphan.worldToVoxel(Vector3d::Zero(), voxel));
    EXPECT_EQ(voxel, Vector3d(9, 9, 9));
}

TEST(SharedImage, MatrixStorage)
{
    SharedImage image(patternImage(Width, Height, 1).release(), true);
    // Reading gives the identity without creating storage, which the next check confirms.
    EXPECT_EQ(image.getMatrix(), Eigen::Matrix4d::Identity());
    EXPECT_FALSE(image.hasMatrixStorage());
    // Asking for the mutable matrix creates the storage, starting as the identity. Writing through
    // the pointer changes what getMatrix returns.
    Eigen::Matrix4d* stored = image.mutableMatrix();
    ASSERT_NE(stored, nullptr);
    EXPECT_EQ(*stored, Eigen::Matrix4d::Identity());
    (*stored)(0, 3) = 12.5;
    EXPECT_EQ(image.getMatrix()(0, 3), 12.5);
    Eigen::Matrix4d other = Eigen::Matrix4d::Identity();
    other(1, 1) = 2.0;
    image.setMatrix(other);
    // setMatrix writes into the existing storage, so a pointer obtained earlier stays valid and
    // sees the new values.
    EXPECT_EQ(image.mutableMatrix(), stored);
    EXPECT_EQ(image.getMatrix(), other);
}
