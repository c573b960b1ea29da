// Single-sensor recorder: frame numbering, the bounded queue, draining on stop, concurrent
// producers and the failed state.
#include "core/datafile.h"
#include "core/logging.h"
#include "core/timer.h"
#include "core/typedimage.h"
#include "sensors/imagerecorder.h"
#include "sensors/sequencestream.h"

#include "logcapture.h"
#include "testing.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using namespace Quendrix;

namespace {

using QxTest::LogCapture;

using DepthImage = TypedImage<unsigned short>;
using ColorImage = TypedImage<unsigned char>;

// Both images of a normal test frame have this size, and openRecorder() announces it to the
// recorder. A frame of another size is taken into the queue but cannot be written, which the
// failed-write test relies on.
constexpr int Width = 64;
constexpr int Height = 48;

// Every sample of the depth image carries the producer's frame tag, so order shows in the file.
std::unique_ptr<DepthImage> taggedDepth(int tag, int width = Width, int height = Height)
{
    auto image = std::make_unique<DepthImage>(TypeCode::UnsignedShort, width, height, 1, 1);
    // The offset of 1000 is taken off again in readTags(): tag 3 is stored as 1003 and read back
    // as 3. An image that was left zeroed would come back as -1000 and so could not pass for frame
    // 0.
    for (int i = 0; i < width * height; ++i)
        image->pixels()[i] = static_cast<unsigned short>(1000 + tag);
    return image;
}

std::unique_ptr<ColorImage> plainColor(int width = Width, int height = Height)
{
    // Constant content is enough because readTags() looks only at the depth image. The colour
    // image is needed all the same, since addFrame() refuses a frame without one.
    auto image = std::make_unique<ColorImage>(TypeCode::UnsignedByte, width, height, 1, 3);
    image->fill(90);
    return image;
}

bool openRecorder(ImageRecorder& recorder)
{
    return recorder.open(Width, Height, Width, Height, nullptr, nullptr, nullptr);
}

// Tags of the frames in a finished file, in file order; false when it cannot be read.
bool readTags(const std::string& path, std::vector<int>& tags)
{
    // A failure part of the way through leaves the tags read so far in the vector, so the contents
    // count only when the result is true.
    tags.clear();
    DataFile file(path);
    if (!file.open(DataFile::Read))
        return false;
    std::vector<std::int32_t> ids;
    std::vector<std::int64_t> sizes;
    // The count is tested first, so ids[0] is not touched when the table is empty.
    if (file.blockTable(ids, sizes) != 1 || ids[0] != 11003)
        return false;
    TrellovanFilePlugin plugin(4);
    if (!file.readBlock(0, &plugin))
        return false;
    int dw = 0, dh = 0, cw = 0, ch = 0, count = 0;
    Eigen::Matrix3d depthK, colorK;
    Eigen::Matrix4d transform;
    if (!plugin.beginRead(dw, dh, cw, ch, depthK, colorK, transform, count))
        return false;
    // The images take their sizes from the file, so they can be made only after beginRead(). One
    // pair serves all frames, each readFrame() overwriting the last.
    DepthImage depth(TypeCode::UnsignedShort, dw, dh, 1, 1);
    ColorImage color(TypeCode::UnsignedByte, cw, ch, 1, 3);
    for (int i = 0; i < count; ++i) {
        // One unreadable frame fails the whole file. The first sample stands for the frame because
        // taggedDepth() gives all samples the same value.
        if (!plugin.readFrame(i, &depth, &color, nullptr, nullptr))
            return false;
        tags.push_back(int(depth.pixels()[0]) - 1000);
    }
    return true;
}

// range(4) gives 0, 1, 2, 3: the tags expected when the accepted frames were tagged in sequence
// from 0 and none was lost or swapped.
std::vector<int> range(int count)
{
    std::vector<int> values;
    for (int i = 0; i < count; ++i)
        values.push_back(i);
    return values;
}

class ImageRecorderTest : public ::testing::Test
{
  protected:
    std::string path(const std::string& name) const { return m_dir + "/" + name; }
    // GoogleTest builds a new fixture object for each test, so makeTempDir() is called once per
    // test.
    std::string m_dir = QxTest::makeTempDir();
};

TEST_F(ImageRecorderTest, RefusedFramesUseNoNumber)
{
    ImageRecorder recorder(path("numbers.tvs"));
    ASSERT_TRUE(openRecorder(recorder));
    auto color = plainColor();
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(recorder.addFrame(taggedDepth(i).get(), color.get(), 0, 0), i);
    // Both images are required.
    EXPECT_EQ(recorder.addFrame(taggedDepth(9).get(), nullptr, 0, 0), -1);
    EXPECT_EQ(recorder.addFrame(nullptr, color.get(), 0, 0), -1);
    // Two refusals came before this call, yet the number is 3 and not 5: a number is used up only
    // on acceptance. Otherwise numbers would drift away from the frame indices in the file.
    EXPECT_EQ(recorder.addFrame(taggedDepth(3).get(), color.get(), 0, 0), 3);
    recorder.startWriter();
    recorder.stop();
    EXPECT_TRUE(recorder.finish());
    EXPECT_FALSE(recorder.hasFailed());

    std::vector<int> tags;
    ASSERT_TRUE(readTags(path("numbers.tvs"), tags));
    // Four tags and no 9 show that the refused depth image did not reach the file either.
    EXPECT_EQ(tags, range(4));
}

TEST_F(ImageRecorderTest, FullQueueRefusesAndKeepsTheFirstHundred)
{
    // The centre values are the middle of a 64 by 48 image: (64 - 1) / 2 = 31.5 and (48 - 1) / 2 =
    // 23.5.
    const Eigen::Matrix3d depthK = (Eigen::Matrix3d() << 57.0, 0, 31.5, 0, 57.5, 23.5, 0, 0, 1).finished();
    ImageRecorder recorder(path("full.tvs"));
    ASSERT_TRUE(recorder.open(Width, Height, Width, Height, &depthK, nullptr, nullptr));
    auto color = plainColor();
    // The writer is not running yet, so nothing leaves the queue and the limit is met exactly:
    // frames 0 to 99 fill it and the next call gets -1. With the writer started earlier, the
    // result would depend on timing.
    for (int i = 0; i < 100; ++i)
        ASSERT_EQ(recorder.addFrame(taggedDepth(i).get(), color.get(), 0, 0), i);
    EXPECT_EQ(recorder.addFrame(taggedDepth(100).get(), color.get(), 0, 0), -1);

    recorder.startWriter();
    recorder.stop();
    // stop returns only once the queue is written.
    EXPECT_EQ(recorder.framesWritten(), 100);
    EXPECT_TRUE(recorder.finish());
    // Finishing twice is harmless.
    EXPECT_FALSE(recorder.finish());

    std::vector<int> tags;
    ASSERT_TRUE(readTags(path("full.tvs"), tags));
    EXPECT_EQ(tags, range(100));
}

TEST_F(ImageRecorderTest, FramesQueuedBeforeTheStartKeepTheirNumbers)
{
    ImageRecorder recorder(path("early.tvs"));
    ASSERT_TRUE(openRecorder(recorder));
    auto color = plainColor();
    EXPECT_EQ(recorder.addFrame(taggedDepth(0).get(), color.get(), 0, 0), 0);
    EXPECT_EQ(recorder.addFrame(taggedDepth(1).get(), color.get(), 0, 0), 1);
    // Two frames are already waiting here. If starting the writer reset the counter, the next
    // frame would be numbered 0 although it lands at index 2.
    recorder.startWriter();
    // The numbers go on, so that each still equals the frame's index in the file.
    EXPECT_EQ(recorder.addFrame(taggedDepth(2).get(), color.get(), 0, 0), 2);
    recorder.stop();
    ASSERT_TRUE(recorder.finish());
    std::vector<int> tags;
    ASSERT_TRUE(readTags(path("early.tvs"), tags));
    EXPECT_EQ(tags, range(3));
}

TEST_F(ImageRecorderTest, StopWithoutTheThreadStillWritesAcceptedFrames)
{
    ImageRecorder recorder(path("nothread.tvs"));
    ASSERT_TRUE(openRecorder(recorder));
    auto color = plainColor();
    for (int i = 0; i < 5; ++i)
        ASSERT_EQ(recorder.addFrame(taggedDepth(i).get(), color.get(), 0, 0), i);
    // No writer thread was started, so nothing has taken frames from the queue so far. The five
    // accepted frames must still be in the file once finish() has returned.
    recorder.stop();
    // Only five frames were ever queued, so this refusal comes from the stop and not from a full
    // queue.
    EXPECT_EQ(recorder.addFrame(taggedDepth(5).get(), color.get(), 0, 0), -1);
    ASSERT_TRUE(recorder.finish());
    std::vector<int> tags;
    ASSERT_TRUE(readTags(path("nothread.tvs"), tags));
    EXPECT_EQ(tags, range(5));
}

TEST_F(ImageRecorderTest, ProducerThreadFramesAreAllWrittenInOrder)
{
    ImageRecorder recorder(path("producer.tvs"));
    ASSERT_TRUE(openRecorder(recorder));
    recorder.startWriter();

    constexpr int Total = 150;
    // The start value -2 differs from both a frame number and the refusal value -1. The producer
    // alone writes the entries and they are read after join(), so the vector needs no lock.
    std::vector<int> results(Total, -2);
    // These three values set the order between the threads. The producer reports its progress in
    // added, waits at frame 75 for stopBegun and at frame 140 for stopped. Frames 0 to 74
    // therefore come before stop(), 75 to 139 may overlap with it, and 140 to 149 come after it
    // has returned.
    std::atomic<int> added{0};
    std::atomic<bool> stopBegun{false};
    std::atomic<bool> stopped{false};
    std::thread producer([&] {
        auto color = plainColor();
        for (int i = 0; i < Total; ++i) {
            // The middle frames race with stop; the last ten come after it.
            if (i == 75)
                while (!stopBegun.load())
                    std::this_thread::yield();
            if (i == 140)
                while (!stopped.load())
                    std::this_thread::yield();
            results[static_cast<std::size_t>(i)] = recorder.addFrame(taggedDepth(i).get(), color.get(), i, i);
            added = i + 1;
        }
    });
    // Once added reaches 75, the calls for frames 0 to 74 have returned. Some of them may have
    // been refused, if the writer fell behind and the queue filled up.
    while (added.load() < 75)
        std::this_thread::yield();
    // The flag is raised before the call so that the producer can run while stop() is working.
    // Raised afterwards, it would leave no overlap to test.
    stopBegun = true;
    recorder.stop();
    stopped = true;
    // Joining makes the producer's writes to results visible here, so the checks below must stay
    // after it.
    producer.join();

    std::vector<int> acceptedTags;
    int refused = 0;
    for (int i = 0; i < Total; ++i) {
        // A refused frame leaves no gap in the numbers. If frames 0 to 79 are accepted, 80 is
        // refused and 81 is accepted, then 81 gets number 80, which is the size of acceptedTags at
        // that point.
        const int number = results[static_cast<std::size_t>(i)];
        if (number < 0) {
            ++refused;
            continue;
        }
        // Numbers count the accepted frames only.
        EXPECT_EQ(number, static_cast<int>(acceptedTags.size())) << "frame " << i;
        acceptedTags.push_back(i);
    }
    for (int i = 140; i < Total; ++i)
        EXPECT_EQ(results[static_cast<std::size_t>(i)], -1) << "frame " << i << " came after stop";
    // Only the ten frames after the stop are certain to be refused. How many of the others are
    // refused varies from run to run, so there is only a lower limit.
    EXPECT_GE(refused, 10);
    EXPECT_EQ(static_cast<int>(acceptedTags.size()) + refused, Total);
    EXPECT_EQ(recorder.framesWritten(), static_cast<int>(acceptedTags.size()));

    ASSERT_TRUE(recorder.finish());
    std::vector<int> tags;
    ASSERT_TRUE(readTags(path("producer.tvs"), tags));
    EXPECT_EQ(tags, acceptedTags);
}

TEST_F(ImageRecorderTest, RecordingWithoutFramesIsRefusedByTheReader)
{
    {
        // The inner scope destroys the recorder before the file is read. Finishing a recording
        // without frames succeeds; it is the reading side that turns the file down.
        ImageRecorder recorder(path("empty.tvs"));
        ASSERT_TRUE(openRecorder(recorder));
        recorder.startWriter();
        recorder.stop();
        EXPECT_TRUE(recorder.finish());
    }
    LogCapture log;
    std::vector<int> tags;
    EXPECT_FALSE(readTags(path("empty.tvs"), tags));
    EXPECT_TRUE(log.contains("Invalid file format"));
}

TEST_F(ImageRecorderTest, SecondOpenFailsAndLeavesTheFirstFile)
{
    ImageRecorder recorder(path("first.tvs"));
    ASSERT_TRUE(openRecorder(recorder));
    auto color = plainColor();
    EXPECT_EQ(recorder.addFrame(taggedDepth(0).get(), color.get(), 0, 0), 0);
    // The failed second open must not put the recorder into the failed state or restart the
    // numbering: the next frame gets 1, and both frames end up in the one file.
    EXPECT_FALSE(openRecorder(recorder));
    EXPECT_FALSE(recorder.hasFailed());
    EXPECT_EQ(recorder.addFrame(taggedDepth(1).get(), color.get(), 0, 0), 1);
    recorder.startWriter();
    recorder.stop();
    ASSERT_TRUE(recorder.finish());
    std::vector<int> tags;
    ASSERT_TRUE(readTags(path("first.tvs"), tags));
    EXPECT_EQ(tags, range(2));
}

TEST_F(ImageRecorderTest, DeletingARunningRecorderFinishesTheFile)
{
    {
        // Neither stop() nor finish() is called, so leaving this scope has to write the queue and
        // complete the file. Twenty frames stay far below the limit of 100, so none is refused
        // even if the writer is slow.
        ImageRecorder recorder(path("deleted.tvs"));
        ASSERT_TRUE(openRecorder(recorder));
        recorder.startWriter();
        auto color = plainColor();
        for (int i = 0; i < 20; ++i)
            ASSERT_EQ(recorder.addFrame(taggedDepth(i).get(), color.get(), 0, 0), i);
    }
    std::vector<int> tags;
    ASSERT_TRUE(readTags(path("deleted.tvs"), tags));
    EXPECT_EQ(tags, range(20));
}

TEST_F(ImageRecorderTest, RecorderThatCannotOpenRefusesFrames)
{
    LogCapture log;
    ImageRecorder recorder(path("missing-folder/file.tvs"));
    EXPECT_FALSE(openRecorder(recorder));
    EXPECT_TRUE(log.contains("Could not open file"));
    EXPECT_TRUE(recorder.hasFailed());
    auto color = plainColor();
    EXPECT_EQ(recorder.addFrame(taggedDepth(0).get(), color.get(), 0, 0), -1);
    // Starting and stopping a recorder that never opened must simply return, with nothing written.
    recorder.startWriter();
    recorder.stop();
    EXPECT_FALSE(recorder.finish());
    EXPECT_EQ(recorder.framesWritten(), 0);

    // Sizes the file could not be read back with are refused before anything is recorded.
    ImageRecorder badSize(path("badsize.tvs"));
    EXPECT_FALSE(badSize.open(0, Height, Width, Height, nullptr, nullptr, nullptr));
    EXPECT_TRUE(badSize.hasFailed());
}

TEST_F(ImageRecorderTest, FailedWriteIsVisibleAndStopsAcceptingFrames)
{
    LogCapture log;
    ImageRecorder recorder(path("failing.tvs"));
    ASSERT_TRUE(openRecorder(recorder));
    auto color = plainColor();
    ASSERT_EQ(recorder.addFrame(taggedDepth(0).get(), color.get(), 0, 0), 0);
    ASSERT_EQ(recorder.addFrame(taggedDepth(1).get(), color.get(), 0, 0), 1);
    // A frame of another size than the file's cannot be written.
    auto wrongColor = plainColor(Width / 2, Height / 2);
    // The half-size frame, 32 by 24, is accepted and numbered like the others. The mismatch shows
    // only when the writer reaches it.
    ASSERT_EQ(recorder.addFrame(taggedDepth(2, Width / 2, Height / 2).get(), wrongColor.get(), 0, 0), 2);
    ASSERT_EQ(recorder.addFrame(taggedDepth(3).get(), color.get(), 0, 0), 3);
    recorder.startWriter();
    // The failure happens on the writer thread, so it has to be polled for. The loop gives up
    // after 2000 waits of 5 ms, at least 10 seconds, and the assertion after it then reports the
    // timeout.
    for (int i = 0; i < 2000 && !recorder.hasFailed(); ++i)
        sleepMs(5);
    ASSERT_TRUE(recorder.hasFailed());
    EXPECT_TRUE(log.contains("Error adding frame"));
    // Not accepted silently until the queue is full: refused at once.
    EXPECT_EQ(recorder.addFrame(taggedDepth(4).get(), color.get(), 0, 0), -1);
    recorder.stop();
    // Frames 0 and 1 were written before the bad frame. Frame 3 has the right size but was queued
    // behind it, and is dropped.
    EXPECT_EQ(recorder.framesWritten(), 2);

    // What was written before the failure stays readable.
    ASSERT_TRUE(recorder.finish());
    std::vector<int> tags;
    ASSERT_TRUE(readTags(path("failing.tvs"), tags));
    EXPECT_EQ(tags, range(2));
}

} // namespace
