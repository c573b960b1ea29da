// The tracked-sequence store: live recording through the recorder and reading back with a
// player, keys across continued recordings, the playback store, and the records' queries.
#include "testing.h"

#include "core/reconstructionparameters.h"
#include "core/typedimage.h"
#include "reconstruction/trackedsequence.h"
#include "sensors/imagerecorder.h"
#include "sensors/sequenceplayer.h"

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <string>

using namespace Quendrix;

namespace {

using DepthImage = TypedImage<unsigned short>;
using ColorImage = TypedImage<unsigned char>;

// Width and height differ, so a store that swapped them would fail the size checks in the playback
// test.
constexpr int Width = 64;
constexpr int Height = 48;

// Every pixel holds 1000 + tag, so tag 2 gives 1002 throughout and one pixel is enough to tell
// which frame an image came from.
std::unique_ptr<DepthImage> taggedDepth(int tag)
{
    auto image = std::make_unique<DepthImage>(TypeCode::UnsignedShort, Width, Height, 1, 1);
    for (int i = 0; i < Width * Height; ++i)
        image->pixels()[i] = static_cast<unsigned short>(1000 + tag);
    return image;
}

// All three channels hold 10 + tag. The sum has to fit in an unsigned char, so tags must stay at
// or below 245; the largest used here is 40, which gives 50.
std::unique_ptr<ColorImage> taggedColor(int tag)
{
    auto image = std::make_unique<ColorImage>(TypeCode::UnsignedByte, Width, Height, 1, 3);
    image->fill(static_cast<unsigned char>(10 + tag));
    return image;
}

// The two focal lengths differ so that exchanged axes show. The principal point is the centre of
// the pixel grid: (64 - 1) / 2 = 31.5 and (48 - 1) / 2 = 23.5.
Eigen::Matrix3d depthK()
{
    Eigen::Matrix3d k;
    k << 50.0, 0.0, 31.5, 0.0, 51.0, 23.5, 0.0, 0.0, 1.0;
    return k;
}

/// A record whose matrices carry the tag, so a mix-up of records shows.
TrackedFrame record(int tag, bool marked = false)
{
    TrackedFrame f;
    f.camera = Eigen::Matrix4d::Identity();
    f.camera(0, 3) = 10.0 * tag;
    f.camera(2, 3) = 700.0 + tag;
    // Derived from the camera, so both matrices carry the tag. For tag 2 the translation is (20,
    // 0, 702), and the first row of the projection ends in 50 * 20 + 31.5 * 702 = 23113.
    f.projection = depthK() * f.camera.topRows<3>();
    f.marked = marked;
    return f;
}

// Rebuilds the expected record from the tag and compares both matrices; the marked flag is not
// compared, so tests that care about it read it themselves. A failed ASSERT leaves only this
// helper, and the calling test goes on.
void expectRecord(const TrackedSequence& store, int s, int key, int tag)
{
    TrackedFrame f;
    ASSERT_TRUE(store.getFrameInfo(s, key, f)) << "key " << key;
    EXPECT_TRUE(f.camera.isApprox(record(tag).camera)) << "key " << key;
    EXPECT_TRUE(f.projection.isApprox(record(tag).projection)) << "key " << key;
}

/// Reads frame key and checks the images carry the tag.
void expectImages(TrackedSequence& store, int key, int tag)
{
    // New images for each call, so pixels left from an earlier read cannot satisfy the checks.
    DepthImage depth(TypeCode::UnsignedShort, Width, Height, 1, 1);
    ColorImage color(TypeCode::UnsignedByte, Width, Height, 1, 3);
    ASSERT_TRUE(store.readFrame(0, key, &depth, &color, nullptr, true)) << "key " << key;
    EXPECT_EQ(depth.pixels()[0], 1000 + tag) << "key " << key;
    // The last pixel is checked as well as the first, to catch an image that was filled only in
    // part.
    EXPECT_EQ(depth.pixels()[Width * Height - 1], 1000 + tag) << "key " << key;
    EXPECT_EQ(color.pixels()[0], 10 + tag) << "key " << key;
}

// Parameters for a store with one sensor. The store is given a pointer to params, so each test
// declares the rig before the store and thereby destroys it after. No colour intrinsics are set,
// and the first test relies on that.
struct SingleSensor
{
    ReconstructionParameters params;
    Eigen::Matrix4d depthToColor = Eigen::Matrix4d::Identity();

    SingleSensor()
    {
        params.setNumberOfSensors(1);
        params.setDepthWidth(0, Width);
        params.setDepthHeight(0, Height);
        params.setColorWidth(0, Width);
        params.setColorHeight(0, Height);
        params.setDepthIntrinsics(0, depthK());
        // The offset keeps the transform apart from identity, so a store answering with a default
        // matrix would fail the comparison.
        depthToColor(0, 3) = 25.0;
        params.setDepthToColorTransformation(0, depthToColor);
    }
};

bool exists(const std::string& path)
{
    return std::ifstream(path).good();
}

} // namespace

TEST(TrackedSequenceLive, FramesReadBackWithTheirMatricesAfterFinishing)
{
    SingleSensor rig;
    const std::string path = QxTest::makeTempDir() + "/tmp.tvs";
    TrackedSequence store(path, &rig.params);
    ASSERT_NE(store.recorder(), nullptr);
    EXPECT_FALSE(store.isPlayback());
    EXPECT_EQ(store.sensorCount(), 1);
    store.recorder()->startWriter();

    // The images are temporaries that are freed once the call has been compared, so the later
    // read-back also shows that the recording does not depend on the caller's images staying
    // alive. Only frame 1 is marked.
    for (int i = 0; i < 3; ++i)
        ASSERT_EQ(store.addFrame(0, taggedDepth(i).get(), taggedColor(i).get(), record(i, i == 1)), i);
    // Nothing is readable, and no record can be set, until the file is finished.
    DepthImage depth(TypeCode::UnsignedShort, Width, Height, 1, 1);
    EXPECT_FALSE(store.readFrame(0, 0, &depth, nullptr, nullptr, true));
    EXPECT_FALSE(store.setFrameInfo(0, 0, record(9)));
    // Records, unlike images, can already be queried while the recording runs.
    expectRecord(store, 0, 1, 1);

    ASSERT_TRUE(store.finishRecording());
    EXPECT_EQ(store.recorder(), nullptr);
    EXPECT_TRUE(store.finishRecording()); // nothing left to finish
    EXPECT_EQ(store.addFrame(0, taggedDepth(5).get(), taggedColor(5).get(), record(5)), -1);

    for (int i = 0; i < 3; ++i) {
        expectRecord(store, 0, i, i);
        expectImages(store, i, i);
    }
    TrackedFrame marked;
    ASSERT_TRUE(store.getFrameInfo(0, 1, marked));
    EXPECT_TRUE(marked.marked);
    // Three frames have keys 0 to 2, so key 3 is the first one past the end for records and images
    // alike.
    EXPECT_FALSE(store.getFrameInfo(0, 3, marked));
    EXPECT_FALSE(store.readFrame(0, 3, &depth, nullptr, nullptr, true));

    // After finishing, records can be changed (colour refinement marks the frames it used).
    EXPECT_TRUE(store.setFrameInfo(0, 2, record(2, true)));
    ASSERT_TRUE(store.getFrameInfo(0, 2, marked));
    EXPECT_TRUE(marked.marked);

    Eigen::Matrix4d transform;
    ASSERT_TRUE(store.getDepthToColorTransform(0, transform));
    EXPECT_TRUE(transform.isApprox(rig.depthToColor));
    Eigen::Matrix3d k;
    ASSERT_TRUE(store.depthIntrinsics(0, k));
    EXPECT_TRUE(k.isApprox(depthK()));
    // The rig sets intrinsics for depth only, so the colour query has to report failure rather
    // than hand out a made-up matrix.
    EXPECT_FALSE(store.colorIntrinsics(0, k));
}

TEST(TrackedSequenceLive, ContinueWritesTheNextFileWithoutLosingEarlierFrames)
{
    SingleSensor rig;
    const std::string path = QxTest::makeTempDir() + "/tmp.tvs";
    TrackedSequence store(path, &rig.params);
    store.recorder()->startWriter();
    EXPECT_FALSE(store.continueRecording()); // still recording
    for (int i = 0; i < 3; ++i)
        ASSERT_EQ(store.addFrame(0, taggedDepth(i).get(), taggedColor(i).get(), record(i)), i);
    ASSERT_TRUE(store.finishRecording());

    // Continuing is possible only once the previous file is finished. The suffix is counted from
    // the original path: the second continuation gives ".2", not ".1.2".
    ASSERT_TRUE(store.continueRecording());
    EXPECT_EQ(store.currentFile(), path + ".1");
    EXPECT_EQ(store.fileIndex(), 1);
    // The new file numbers its frames from 0 again; the keys go on after the first file's.
    for (int i = 0; i < 2; ++i)
        ASSERT_EQ(store.addFrame(0, taggedDepth(20 + i).get(), taggedColor(20 + i).get(), record(20 + i)),
                  3 + i);
    ASSERT_TRUE(store.finishRecording());
    EXPECT_TRUE(exists(path));
    EXPECT_TRUE(exists(path + ".1"));

    ASSERT_TRUE(store.continueRecording());
    EXPECT_EQ(store.currentFile(), path + ".2");
    // Three frames in the first file and two in the second make 3 + 2 = 5 the key of the third
    // file's first frame.
    ASSERT_EQ(store.addFrame(0, taggedDepth(40).get(), taggedColor(40).get(), record(40)), 5);
    ASSERT_TRUE(store.finishRecording());

    ASSERT_EQ(store.frames(0).size(), 6u);
    // The tags jump from file to file, so a key resolved in the wrong file shows. Key 3 is frame 0
    // of the second file and must read depth 1020; frame 0 of the first file would give 1000.
    const int keys[] = {0, 1, 2, 3, 4, 5};
    const int tags[] = {0, 1, 2, 20, 21, 40};
    for (int i = 0; i < 6; ++i) {
        expectRecord(store, 0, keys[i], tags[i]);
        expectImages(store, keys[i], tags[i]);
    }
    TrackedFrame last;
    ASSERT_TRUE(store.getFrameInfo(0, -1, last));
    EXPECT_TRUE(last.camera.isApprox(record(40).camera));
}

TEST(TrackedSequenceLive, FullQueueLosesTheFrameAndStoresNothing)
{
    SingleSensor rig;
    TrackedSequence store(QxTest::makeTempDir() + "/tmp.tvs", &rig.params);
    // Without a running writer the queue only fills.
    const auto depth = taggedDepth(1);
    const auto color = taggedColor(1);
    // One pair of images serves all calls, since only the returned keys and the number of records
    // matter here. Calling startWriter would drain the queue and make the refusal below depend on
    // timing.
    for (int i = 0; i < ImageRecorder::DefaultCapacity; ++i)
        ASSERT_EQ(store.addFrame(0, depth.get(), color.get(), record(i)), i);
    EXPECT_EQ(store.addFrame(0, depth.get(), color.get(), record(7)), -1);
    EXPECT_EQ(store.frames(0).size(), static_cast<size_t>(ImageRecorder::DefaultCapacity));
}

TEST(TrackedSequenceLive, RecorderThatCannotOpenRefusesFrames)
{
    SingleSensor rig;
    TrackedSequence store(QxTest::makeTempDir() + "/missing/folder/tmp.tvs", &rig.params);
    // The test accepts either outcome of a failed open, no recorder at all or one that cannot
    // write; in both cases the frame must be refused without leaving a record.
    if (store.recorder())
        store.recorder()->startWriter();
    EXPECT_EQ(store.addFrame(0, taggedDepth(0).get(), taggedColor(0).get(), record(0)), -1);
    EXPECT_TRUE(store.frames(0).empty());
    // A recording that could not be opened reports failure, whereas a store with nothing left to
    // finish reports success.
    EXPECT_FALSE(store.finishRecording());
}

TEST(TrackedSequenceRecords, GreatestFrameAndSensorRange)
{
    SingleSensor rig;
    const std::string path = QxTest::makeTempDir() + "/tmp.tvs";
    TrackedSequence store(path, &rig.params);
    TrackedFrame f;
    EXPECT_FALSE(store.getFrameInfo(0, -1, f)); // no record yet
    store.recorder()->startWriter();
    ASSERT_EQ(store.addFrame(0, taggedDepth(0).get(), taggedColor(0).get(), record(0)), 0);
    ASSERT_TRUE(store.finishRecording());
    // Stored out of order: the query answers the greatest number, not the last stored.
    ASSERT_TRUE(store.setFrameInfo(0, 7, record(7)));
    // Only frame 0 was recorded, yet records are accepted under keys 7 and 3. Answering with the
    // last one stored would give an x translation of 30 instead of 70.
    ASSERT_TRUE(store.setFrameInfo(0, 3, record(3)));
    ASSERT_TRUE(store.getFrameInfo(0, -1, f));
    EXPECT_TRUE(f.camera.isApprox(record(7).camera));

    // One index below the range, the first one past the single sensor, and one further out. The
    // value -1 has a special meaning as a frame key but none as a sensor.
    for (int s : {-1, 1, 5}) {
        EXPECT_FALSE(store.getFrameInfo(s, -1, f)) << s;
        EXPECT_FALSE(store.getFrameInfo(s, 7, f)) << s;
        EXPECT_FALSE(store.setFrameInfo(s, 7, record(7))) << s;
        EXPECT_EQ(store.addFrame(s, taggedDepth(0).get(), taggedColor(0).get(), record(0)), -1) << s;
        EXPECT_FALSE(store.readFrame(s, 7, nullptr, nullptr, nullptr, true)) << s;
        Eigen::Matrix4d m;
        EXPECT_FALSE(store.getDepthToColorTransform(s, m)) << s;
        // An invalid sensor yields an empty set of records instead of an error, so callers can
        // loop over the result without checking first.
        EXPECT_TRUE(store.frames(s).empty()) << s;
    }
}

TEST(TrackedSequencePlayback, ReadsThroughThePlayerAndKeepsOnlyRecords)
{
    // A played sequence of four frames.
    const std::string path = QxTest::makeTempDir() + "/played.tvs";
    {
        // The recorder lives in its own block, so it is gone before the player opens the file. The
        // writer is stopped before the file is finished.
        ImageRecorder recorder(path);
        const Eigen::Matrix3d k = depthK();
        ASSERT_TRUE(recorder.open(Width, Height, Width, Height, &k, nullptr, nullptr));
        recorder.startWriter();
        for (int i = 0; i < 4; ++i)
            ASSERT_EQ(recorder.addFrame(taggedDepth(i).get(), taggedColor(i).get(), 0, 0), i);
        recorder.stop();
        ASSERT_TRUE(recorder.finish());
    }
    // Declared outside the store's block because the store only borrows it; the player has to
    // outlive the store.
    SequencePlayer player;
    ASSERT_TRUE(player.open(path, false));
    {
        TrackedSequence store(&player);
        EXPECT_TRUE(store.isPlayback());
        EXPECT_EQ(store.fileIndex(), -1);
        EXPECT_EQ(store.sensorCount(), 1);
        EXPECT_EQ(store.depthWidth(0), Width);
        EXPECT_EQ(store.colorHeight(0), Height);
        Eigen::Matrix3d k;
        ASSERT_TRUE(store.depthIntrinsics(0, k));
        EXPECT_TRUE(k.isApprox(depthK()));
        Eigen::Matrix4d m;
        // The recorder was given a depth matrix but no transform between the cameras, so there is
        // none to report.
        EXPECT_FALSE(store.getDepthToColorTransform(0, m));

        EXPECT_EQ(store.recorder(), nullptr);
        EXPECT_EQ(store.addFrame(0, taggedDepth(0).get(), taggedColor(0).get(), record(0)), -1);
        EXPECT_FALSE(store.continueRecording());
        // With nothing being recorded, finishing succeeds, while adding a frame or continuing is
        // refused.
        EXPECT_TRUE(store.finishRecording());

        // The frame numbers are the played sequence's indices.
        ASSERT_TRUE(store.setFrameInfo(0, 2, record(2)));
        // Frames 2 and 1 are given records in descending order and then read as 2, 1, 3, so
        // reading back must not depend on moving forward through the sequence.
        ASSERT_TRUE(store.setFrameInfo(0, 1, record(1)));
        expectRecord(store, 0, 2, 2);
        expectImages(store, 2, 2);
        expectImages(store, 1, 1);
        expectImages(store, 3, 3); // images of frames without a record are the player's to give
        DepthImage depth(TypeCode::UnsignedShort, Width, Height, 1, 1);
        EXPECT_FALSE(store.readFrame(0, 4, &depth, nullptr, nullptr, true));
    }
    // The store does not delete the player it was given.
    DepthImage depth(TypeCode::UnsignedShort, Width, Height, 1, 1);
    // Reads after the store has been destroyed. Frame 0 was recorded with tag 0, hence the plain
    // 1000 expected below.
    EXPECT_TRUE(player.getFrame(0, 0, &depth, nullptr, nullptr, nullptr, nullptr, nullptr, true));
    EXPECT_EQ(depth.pixels()[0], 1000);
}
