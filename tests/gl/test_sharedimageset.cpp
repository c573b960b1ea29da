// The image set of the slice display: membership, the index rule, selection clamping and
// notifications, tags, matrices, and how the frame codec reads it.
#include "deletionwatcher.h"
#include "gltesting.h"

#include "core/typedimage.h"
#include "gl/glimage.h"
#include "gl/selection.h"
#include "gl/sharedimage.h"
#include "gl/sharedimageset.h"
#include "gl/sharedimagesetsource.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

using namespace Quendrix;
using Eigen::Matrix4d;
using QxTest::DeletionWatcher;

namespace {

/// A shared image owning a small host image of the given slice count.
std::unique_ptr<SharedImage> makeImage(int slices = 1, int width = 4)
{
    auto* pixels = new TypedImage<unsigned char>(TypeCode::UnsignedByte, width, 3, slices, 1);
    // The fill value equals the width, so images of different widths also differ in content.
    pixels->fill(static_cast<unsigned char>(width));
    return std::make_unique<SharedImage>(pixels, true);
}

// One object serves both listener interfaces. The two counters are separate, while lastSet is
// shared and holds the set behind whichever notification came last. Tests zero a counter by hand
// once their setup is done, so that the expected numbers cover just the step under test.
struct CountingListener : SharedImageSet::SelectionListener, SharedImageSet::TransformListener
{
    void selectionChanged(SharedImageSet* set) override
    {
        ++selections;
        lastSet = set;
    }
    void transformChanged(SharedImageSet* set) override
    {
        ++transforms;
        lastSet = set;
    }
    int selections = 0;
    int transforms = 0;
    SharedImageSet* lastSet = nullptr;
};

// Compares field by field, so a failure names the field that is off instead of reporting two
// unequal selections.
void expectSelection(const Selection& s, int first, int last, int skip, int focus)
{
    EXPECT_EQ(s.first, first);
    EXPECT_EQ(s.last, last);
    EXPECT_EQ(s.skip, skip);
    EXPECT_EQ(s.focus, focus);
}

/// Three images in a set that does not own them, with a listener attached.
struct ThreeImages
{
    // The widths are 4, 5 and 6, which lets a test recognise an image by its width. The listener
    // is attached after the images are added, so its counters start at zero whatever the filling
    // does.
    ThreeImages()
    {
        for (int i = 0; i < 3; ++i) {
            images.push_back(makeImage(1, 4 + i));
            set.add(images.back().get());
        }
        set.addSelectionListener(&listener);
        set.addTransformListener(&listener);
    }
    // Members are destroyed in reverse order of declaration. Keeping this one above the set means
    // the set can still unregister from living images; moving it below would make the images go
    // first and run the set's removal path in each teardown.
    std::vector<std::unique_ptr<SharedImage>> images; // outlive the set
    SharedImageSet set;
    CountingListener listener;
};

} // namespace

TEST(SharedImageSet, FreshSet)
{
    SharedImageSet set;
    EXPECT_FALSE(set.ownsImages());
    EXPECT_EQ(set.size(), 0);
    EXPECT_EQ(set.getImage(-1), nullptr);
    EXPECT_EQ(set.getImage(0), nullptr);
    EXPECT_EQ(set.getMemImageRaw(), nullptr);
    EXPECT_EQ(set.getGlImageRaw(), nullptr);
    EXPECT_EQ(set.getKind(), DataKindNone);
    EXPECT_EQ(set.getMatrix(), Matrix4d::Identity());
    EXPECT_EQ(set.mutableMatrix(), nullptr);
    EXPECT_FALSE(set.hasMatrix());
    EXPECT_EQ(set.getImageTag(), 0);
    // With no images the common tag is 0 but the set does not count as untagged. A filled set with
    // tag 0 does, so getImageTag alone cannot tell the two apart.
    EXPECT_FALSE(set.isUntagged());
    EXPECT_EQ(set.mask(), nullptr);
    // An empty range is stored as -1 to -2, with last below first. The focus is 0 even though
    // there is no image 0 yet.
    expectSelection(set.selection(), -1, -2, 0, 0);
}

TEST(SharedImageSet, KindFollowsTheImages)
{
    struct Case
    {
        std::vector<int> slices;
        int kind;
    };
    // Kind 0 is the empty set, 1 a single image with one slice, and 2 a single image with several.
    // With more than one image the first decides: {4, 1} gives 4 because its first image has
    // several slices, while {1, 4} gives 3.
    const std::vector<Case> cases = {
        {{}, 0}, {{1}, 1}, {{4}, 2}, {{1, 1}, 3}, {{4, 4}, 4}, {{4, 1}, 4}, {{1, 4}, 3}, {{1, 1, 1}, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.slices.size() << " images");
        // Declared before the set so that the set is destroyed first and never outlives its
        // images.
        std::vector<std::unique_ptr<SharedImage>> images;
        SharedImageSet set;
        for (int slices : c.slices) {
            images.push_back(makeImage(slices));
            set.add(images.back().get());
        }
        EXPECT_EQ(set.getKind(), c.kind);
    }
}

TEST(SharedImageSet, MembershipLeavesTheSelectionAlone)
{
    ThreeImages fixture;
    SharedImageSet& set = fixture.set;
    // The full range with the focus on the last image is the state most sensitive to a shrinking
    // list, so any clamping by the membership calls below would show up.
    set.setSelection(Selection(0, 2, 0, 2));
    fixture.listener.selections = 0;

    // A null image is ignored and takes up no entry.
    set.add(nullptr);
    EXPECT_EQ(set.size(), 3);
    EXPECT_EQ(set.getImage(1), fixture.images[1].get());

    set.clear();
    EXPECT_EQ(set.size(), 0);
    // The range still names three images although the list is empty. Clamping waits for the next
    // selection call, which lets a caller empty and refill the set without losing the selection.
    expectSelection(set.selection(), 0, 2, 0, 2);
    // Clearing a set that does not own its images must still withdraw it from their listener
    // lists, or the images would later notify a set that no longer holds them.
    for (const auto& image : fixture.images)
        EXPECT_TRUE(image->listeners().empty());

    // setImages with the one image it already holds changes nothing.
    set.setImages(fixture.images[0].get());
    set.setImages(fixture.images[0].get());
    EXPECT_EQ(set.size(), 1);
    // A second registration would give 2 here.
    EXPECT_EQ(fixture.images[0]->listeners().size(), 1u);
    // Replacing the content drops the old image together with the registration on it.
    set.setImages(fixture.images[1].get());
    EXPECT_EQ(set.size(), 1);
    EXPECT_TRUE(fixture.images[0]->listeners().empty());
    set.setImages(nullptr);
    EXPECT_EQ(set.size(), 0);
    // None of the membership calls since the reset has notified. Telling listeners is left to
    // setFocus and setSelection.
    EXPECT_EQ(fixture.listener.selections, 0);
    expectSelection(set.selection(), 0, 2, 0, 2);
}

TEST(SharedImageSet, IndexRuleFallsBackToTheFocus)
{
    ThreeImages fixture;
    SharedImageSet& set = fixture.set;
    set.setFocus(1);
    SharedImage* focus = fixture.images[1].get();
    // An index outside 0 to 2 stands for the focus image, on either side of the range. Callers use
    // -1 for this by convention.
    for (int index : {-1, -7, 3, 100})
        EXPECT_EQ(set.getImage(index), focus) << index;
    EXPECT_EQ(set.getImage(0), fixture.images[0].get());
    EXPECT_EQ(set.getImage(2), fixture.images[2].get());
    EXPECT_EQ(set.getMemImageRaw(-1), focus->memImageRaw());
    // The raw getter reports what exists and creates nothing, so it returns null even though the
    // focus image itself is present.
    EXPECT_EQ(set.getGlImageRaw(-1), nullptr);

    // A refill without a new selection may leave the focus behind the list: no image, no crash.
    set.setFocus(2);
    set.clear();
    set.add(fixture.images[0].get());
    // The list has one entry and the focus is still 2. Index -1 falls back to 2, which is out of
    // range as well, so the result is null and the matrix query answers with the identity.
    EXPECT_EQ(set.getImage(-1), nullptr);
    EXPECT_EQ(set.getMatrix(-1), Matrix4d::Identity());
}

TEST(SharedImageSet, SetFocusClampsAndNotifiesOnChange)
{
    struct Case
    {
        int before;
        int requested;
        int stored;
        bool notified;
    };
    // Valid positions are 0 to 2. The request is clamped first and then compared with the stored
    // focus: from 0, a request for 5 becomes 2 and notifies, but from 2 the same request also
    // becomes 2 and stays silent.
    const std::vector<Case> cases = {
        {0, 5, 2, true},   {2, 5, 2, false}, {2, 3, 2, false}, {1, -3, 0, true},
        {0, -1, 0, false}, {0, 1, 1, true},  {1, 1, 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "focus " << c.before << ", requested " << c.requested);
        ThreeImages fixture;
        fixture.set.setFocus(c.before);
        // Moving to the starting focus may itself have notified, so the count restarts here.
        fixture.listener.selections = 0;
        fixture.set.setFocus(c.requested);
        EXPECT_EQ(fixture.set.selection().focus, c.stored);
        EXPECT_EQ(fixture.listener.selections, c.notified ? 1 : 0);
        if (c.notified) {
            EXPECT_EQ(fixture.listener.lastSet, &fixture.set);
        }
    }

    // An empty set keeps focus 0.
    SharedImageSet empty;
    CountingListener listener;
    empty.addSelectionListener(&listener);
    empty.setFocus(4);
    EXPECT_EQ(empty.selection().focus, 0);
    EXPECT_EQ(listener.selections, 0);
}

TEST(SharedImageSet, SetSelectionClampsAndNotifiesOnAnyChange)
{
    ThreeImages fixture;
    SharedImageSet& set = fixture.set;
    // With three images, last 7 becomes 2, skip -2 becomes 0 and focus 9 becomes 2. The three
    // corrections together cause a single notification.
    set.setSelection(Selection(1, 7, -2, 9));
    expectSelection(set.selection(), 1, 2, 0, 2);
    EXPECT_EQ(fixture.listener.selections, 1);
    set.setSelection(Selection(1, 2, 0, 2));
    EXPECT_EQ(fixture.listener.selections, 1);
    // Range and focus are the same as before; a change of skip alone is enough to notify.
    set.setSelection(Selection(1, 2, 1, 2));
    EXPECT_EQ(fixture.listener.selections, 2);

    // The main window's refill: two new images, then an empty range keeping skip and focus.
    set.clear();
    set.add(fixture.images[0].get());
    set.add(fixture.images[1].get());
    const Selection old = set.selection();
    set.setSelection(Selection(-1, -2, old.skip, old.focus));
    // The old focus 2 no longer exists among two images and is clamped to 1, while skip 1 is kept.
    // An empty range is valid and is not widened to fit the images.
    expectSelection(set.selection(), -1, -2, 1, 1);
    EXPECT_TRUE(set.selection().isEmpty());
    // The focus does not depend on the range, so index -1 finds an image even when the range is
    // empty.
    EXPECT_EQ(set.getImage(-1), fixture.images[1].get());
    EXPECT_EQ(fixture.listener.selections, 3);
    // Refilled again with the same images: nothing changes, nobody is told.
    set.clear();
    set.add(fixture.images[0].get());
    set.add(fixture.images[1].get());
    set.setSelection(Selection(-1, -2, set.selection().skip, set.selection().focus));
    EXPECT_EQ(fixture.listener.selections, 3);

    set.removeSelectionListener(&fixture.listener);
    // This moves the focus from 1 to 0, a change that would have raised the count to 4 had the
    // listener still been registered.
    set.setFocus(0);
    EXPECT_EQ(fixture.listener.selections, 3);
}

TEST(Selection, ClampingTable)
{
    struct Case
    {
        Selection in;
        int count;
        Selection out;
    };
    // With five images, a range of 6 to 9 collapses to 4 to 4. An empty range passes through
    // untouched, so -5 to -1 keeps its first of -5. With no images the range becomes -1 to -2 and
    // the focus 0, but a positive skip survives. A negative skip becomes 0 in each case.
    const std::vector<Case> cases = {
        {{0, 9, 2, 4}, 5, {0, 4, 2, 4}},      {{6, 9, 0, 7}, 5, {4, 4, 0, 4}},
        {{-1, -2, 0, -3}, 5, {-1, -2, 0, 0}}, {{-5, -1, -1, 0}, 5, {-5, -1, 0, 0}},
        {{2, 3, 1, 2}, 0, {-1, -2, 1, 0}},    {{2, 3, -4, 2}, 0, {-1, -2, 0, 0}},
        {{0, 0, 0, 0}, 1, {0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        // Works on a copy because the failure message prints the input next to the result.
        Selection s = c.in;
        s.clampTo(c.count);
        EXPECT_EQ(s, c.out) << "in (" << c.in.first << ", " << c.in.last << ", " << c.in.skip << ", "
                            << c.in.focus << ") of " << c.count << " gave (" << s.first << ", " << s.last
                            << ", " << s.skip << ", " << s.focus << ")";
    }
}

TEST(SharedImageSet, DestroyedImagesLeaveTheSet)
{
    {
        // The focus image, the last of three.
        ThreeImages fixture;
        fixture.set.setSelection(Selection(0, 2, 0, 2));
        fixture.listener.selections = 0;
        fixture.images[2].reset();
        EXPECT_EQ(fixture.set.size(), 2);
        // Unlike clear(), the destruction of an image clamps the selection at once: last and focus
        // go from 2 to 1. It does so without a notification, so a listener does not learn of it
        // this way.
        expectSelection(fixture.set.selection(), 0, 1, 0, 1);
        EXPECT_EQ(fixture.set.getImage(-1), fixture.images[1].get());
        EXPECT_EQ(fixture.listener.selections, 0);
    }
    {
        // The only image.
        auto image = makeImage();
        SharedImageSet set;
        set.add(image.get());
        set.setSelection(Selection(0, 0, 0, 0));
        image.reset();
        EXPECT_EQ(set.size(), 0);
        // No position is left to clamp to, so the range falls back to the empty one.
        expectSelection(set.selection(), -1, -2, 0, 0);
        EXPECT_EQ(set.getImage(-1), nullptr);
    }
    {
        // An image listed twice leaves with both entries.
        auto twice = makeImage();
        auto other = makeImage();
        SharedImageSet set;
        set.add(twice.get());
        set.add(other.get());
        set.add(twice.get());
        // Both entries must go with the one deletion; a remaining entry would point to a destroyed
        // image.
        twice.reset();
        EXPECT_EQ(set.size(), 1);
        EXPECT_EQ(set.getImage(0), other.get());
    }
}

TEST(SharedImageSet, OwningSetDeletesItsImagesOnce)
{
    DeletionWatcher probe;
    // Ownership is released here because the set created below takes it over and deletes the
    // images.
    auto* first = makeImage().release();
    auto* second = makeImage().release();
    first->addListener(&probe);
    second->addListener(&probe);
    {
        SharedImageSet set(true);
        set.add(first);
        set.add(second);
        // The repeated entry must not lead to a second delete. After clear() the probe has counted
        // 2 deletions for 3 entries.
        set.add(first);
        set.clear();
        EXPECT_EQ(probe.count(), 2);
        EXPECT_EQ(set.size(), 0);

        auto* third = makeImage().release();
        third->addListener(&probe);
        // Also handed to the owning set, and not cleared explicitly: the destructor at the end of
        // this scope deletes it and brings the count to 3.
        set.setImages(third);
    }
    EXPECT_EQ(probe.count(), 3);
}

TEST(SharedImageSet, SetThatGoesFirstUnregisters)
{
    auto image = makeImage();
    DeletionWatcher probe;
    {
        SharedImageSet set;
        set.add(image.get());
        // The probe listens to the set and not to the image, so the count below can come from the
        // set's destruction alone.
        set.addListener(&probe);
        EXPECT_EQ(image->listeners().size(), 1u);
    }
    // The set tells its own listeners and leaves the image untouched.
    EXPECT_EQ(probe.count(), 1);
    EXPECT_TRUE(image->listeners().empty());
    EXPECT_NE(image->memImageRaw(), nullptr);
}

TEST(SharedImageSet, TagsAreCommonOrZero)
{
    ThreeImages fixture;
    SharedImageSet& set = fixture.set;
    EXPECT_EQ(set.getImageTag(), 0);
    EXPECT_TRUE(set.isUntagged());
    // Writes the tag to each image; the set's own answer is then derived from the images.
    set.setImageTag(2);
    for (const auto& image : fixture.images)
        EXPECT_EQ(image->tag(), 2);
    EXPECT_EQ(set.getImageTag(), 2);
    EXPECT_FALSE(set.isUntagged());
    // The tags are now 2, 3 and 2. No image has tag 0, yet the set reports 0 and counts as
    // untagged, because it has no common tag.
    fixture.images[1]->setTag(3);
    EXPECT_EQ(set.getImageTag(), 0);
    EXPECT_TRUE(set.isUntagged());
}

TEST(SharedImageSet, MatricesAndTransformNotifications)
{
    ThreeImages fixture;
    SharedImageSet& set = fixture.set;
    set.setFocus(1);
    Matrix4d moved = Matrix4d::Identity();
    moved(0, 3) = 25.0;

    set.setMatrix(Matrix4d::Identity(), -1);
    EXPECT_EQ(fixture.listener.transforms, 0);
    // Index -1 means the focus image 1. Setting the value it already reports is no change for
    // listeners, but the image gets storage for its matrix all the same.
    EXPECT_TRUE(fixture.images[1]->hasMatrixStorage());
    set.setMatrix(moved, -1);
    EXPECT_EQ(fixture.listener.transforms, 1);
    EXPECT_EQ(fixture.images[1]->getMatrix(), moved);
    // Index 1 names the same image as -1 did, so the matrix is equal and no second notification
    // follows.
    set.setMatrix(moved, 1);
    EXPECT_EQ(fixture.listener.transforms, 1);
    EXPECT_EQ(set.getMatrix(-1), moved);
    EXPECT_EQ(set.getMatrix(0), Matrix4d::Identity());

    Matrix4d* stored = set.mutableMatrix(2);
    ASSERT_NE(stored, nullptr);
    // The pointer leads to the image's own matrix, not to a copy held by the set.
    EXPECT_EQ(stored, fixture.images[2]->mutableMatrix());

    SharedImageSet empty;
    CountingListener listener;
    empty.addTransformListener(&listener);
    // There is no image to receive the matrix, hence nothing to report.
    empty.setMatrix(moved, 0);
    EXPECT_EQ(listener.transforms, 0);
}

TEST(SharedImageSet, HasMatrixToleratesRoundingOnly)
{
    struct Case
    {
        std::string name;
        int row, column;
        double value;
        bool has;
    };
    // Deviations of 1e-13 count as rounding and 2e-12 already as a matrix, on and off the diagonal
    // alike.
    const std::vector<Case> cases = {
        {"identity", 0, 0, 1.0, false},
        {"off-diagonal 1e-13", 1, 2, 1e-13, false},
        {"off-diagonal 2e-12", 1, 2, 2e-12, true},
        {"diagonal 1 + 1e-13", 2, 2, 1.0 + 1e-13, false},
        {"diagonal 1 + 2e-12", 2, 2, 1.0 + 2e-12, true},
        {"scaled", 0, 0, 2.0, true},
        {"translated", 0, 3, 5.0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ThreeImages fixture;
        EXPECT_FALSE(fixture.set.hasMatrix());
        Matrix4d m = Matrix4d::Identity();
        m(c.row, c.column) = c.value;
        // The altered image is the last one while the focus is at 0, so the query must look beyond
        // the focus image.
        fixture.images[2]->setMatrix(m);
        EXPECT_EQ(fixture.set.hasMatrix(), c.has);
    }
}

TEST(Selection, ConfigurationWritesOnlyWhatMatters)
{
    struct Case
    {
        std::string name;
        Selection selection;
        std::vector<std::string> keys;
    };
    // A range that is not empty is written with all three keys, even when skip is 0. Focus is
    // written when it is not 0. The range 5 to 4 is empty and leaves just the focus.
    const std::vector<Case> cases = {
        {"default", {-1, -2, 0, 0}, {}},
        {"range with skip", {0, 9, 2, 0}, {"first", "last", "skip"}},
        {"single image and focus", {3, 3, 0, 3}, {"first", "focus", "last", "skip"}},
        {"empty range, focus", {5, 4, 0, 1}, {"focus"}},
        {"skip of -1 does not divide by zero", {0, 4, -1, 0}, {"first", "last", "skip"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Properties properties;
        c.selection.configuration(&properties);
        std::vector<std::string> names = properties.paramNames();
        // The key lists above are in alphabetical order, so the names are sorted before the
        // comparison.
        std::sort(names.begin(), names.end());
        EXPECT_EQ(names, c.keys);

        Selection back(-1, -2, 0, 0);
        back.configure(&properties);
        for (const std::string& key : c.keys) {
            int value = 0;
            ASSERT_TRUE(properties.param(key, value));
        }
        // "first" sorts ahead of "focus", so it leads the list exactly when a range was written.
        // The values must come back unclamped, including the skip of -1.
        if (!c.keys.empty() && c.keys.front() == "first") {
            EXPECT_EQ(back.first, c.selection.first);
            EXPECT_EQ(back.last, c.selection.last);
            EXPECT_EQ(back.skip, c.selection.skip);
        }
    }

    // Missing keys keep the values.
    Properties onlyFocus;
    onlyFocus.setParam("focus", 4);
    Selection kept(1, 5, 1, 2);
    kept.configure(&onlyFocus);
    EXPECT_EQ(kept, Selection(1, 5, 1, 4));
}

TEST(SharedImageSet, ServesTheFrameCodecItsFocusGeometry)
{
    ThreeImages fixture;
    fixture.set.setFocus(2);
    const SharedImageSetSource source(&fixture.set);
    // Calling through the base reference exercises the interface as a user of ImageSetSource sees
    // it.
    const ImageSetSource& asSource = source;
    ASSERT_NE(asSource.focusImage(), nullptr);
    EXPECT_EQ(asSource.focusImage(), fixture.images[2]->getImage());
    // Image 2 was made with width 4 + 2.
    EXPECT_EQ(asSource.focusImage()->width(), 6);
    EXPECT_EQ(asSource.size(), 3);

    const SharedImageSet empty;
    const SharedImageSetSource emptySource(&empty);
    EXPECT_EQ(emptySource.focusImage(), nullptr);
    EXPECT_EQ(emptySource.size(), 0);
    // A source without a set answers like one with an empty set.
    const SharedImageSetSource none(nullptr);
    EXPECT_EQ(none.focusImage(), nullptr);
    EXPECT_EQ(none.size(), 0);
}

class SharedImageSetGl : public QxTest::GlTest
{
};

TEST_F(SharedImageSetGl, GlImageOfTheFocusIsSynchronised)
{
    ThreeImages fixture;
    SharedImageSet& set = fixture.set;
    set.setFocus(1);
    // Nothing has been uploaded yet. The call to getGlImage creates the texture, after which the
    // raw getter returns that same object.
    EXPECT_EQ(set.getGlImageRaw(), nullptr);
    GlImage* texture = set.getGlImage(-1);
    ASSERT_NE(texture, nullptr);
    EXPECT_EQ(texture->width(), 5);
    EXPECT_EQ(set.getGlImageRaw(-1), texture);
    // Just the requested image is uploaded; its neighbour still has no texture.
    EXPECT_EQ(set.getGlImageRaw(0), nullptr);
    EXPECT_FALSE(fixture.images[1]->isModified(SharedImage::LocationMemory, SharedImage::LocationGl));

    SharedImageSet empty;
    EXPECT_EQ(empty.getGlImage(-1), nullptr);
}
