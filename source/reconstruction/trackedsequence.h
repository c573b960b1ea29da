#pragma once
// The frames of a reconstruction that were tracked, with the camera matrix and projection of
// each, for colour refinement and the camera path. A live store records the frames' images into
// temporary sequence files ("tmp.tvs", "tmp.tvs.1", ...) and reads them back with a player once
// recording has finished; a playback store keeps only the records and reads the played sequence.
//
// No lock of its own: addFrame, setFrameInfo and getFrameInfo run on the reconstruction thread
// during a scan; everything else on the GUI thread while no reconstruction runs.

#include <Eigen/Core>

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace Quendrix {

class Image;
class ImageRecorder;
class ReconstructionParameters;
class SequencePlayer;
template <typename T> class TypedImage;

struct TrackedFrame
{
    /// Maps the volume frame into the frame's sensor camera.
    Eigen::Matrix4d camera = Eigen::Matrix4d::Identity();
    /// Depth intrinsics x the first three rows of camera.
    Eigen::Matrix<double, 3, 4> projection = Eigen::Matrix<double, 3, 4>::Zero();
    /// Recording: accepted as a key frame; after colour refinement: used for colour.
    bool marked = false;
};

class TrackedSequence
{
  public:
    /// Playback store over the played sequence's player (not owned).
    explicit TrackedSequence(SequencePlayer* player);
    /// Live store recording into path (in a folder the caller chose) with sensor 0's sizes and
    /// calibration. The caller starts the recorder's writer thread.
    TrackedSequence(const std::string& path, const ReconstructionParameters* parameters);
    ~TrackedSequence();
    TrackedSequence(const TrackedSequence&) = delete;
    TrackedSequence& operator=(const TrackedSequence&) = delete;

    /// Starts recording into the next file (path + "." + n) with its writer thread running; false
    /// for a playback store or while a recorder exists.
    bool continueRecording();
    /// Writes out the current file and opens it for reading; true when nothing was recording.
    bool finishRecording();

    /// Records a frame of sensor s. Its key, unique across the store's files, or -1 when s is
    /// out of range, nothing records or the recorder's queue is full.
    int addFrame(int s, const TypedImage<unsigned short>* depth, const TypedImage<unsigned char>* color,
                 const TrackedFrame& record);
    /// Stores or replaces the record of frame n; false before anything can be read or for a
    /// sensor out of range.
    bool setFrameInfo(int s, int n, const TrackedFrame& record);
    /// The record of frame n, or with n = -1 the one with the greatest number.
    bool getFrameInfo(int s, int n, TrackedFrame& record) const;
    /// Reads the images of frame n (each output may be null; sizes as the sensor's).
    bool readFrame(int s, int n, Image* depth, Image* color, Image* mapping, bool unsynchronised = true);
    bool getDepthToColorTransform(int s, Eigen::Matrix4d& transform) const;

    int sensorCount() const { return m_sensorCount; }
    /// The records of sensor s by frame number (empty for a sensor out of range).
    const std::map<int, TrackedFrame>& frames(int s) const;
    ImageRecorder* recorder() const { return m_recorder.get(); }
    bool isPlayback() const { return m_fileIndex < 0; }
    int fileIndex() const { return m_fileIndex; }
    const std::string& currentFile() const { return m_currentFile; }
    int depthWidth(int s) const { return valid(s) ? m_depthWidths[static_cast<size_t>(s)] : 0; }
    int depthHeight(int s) const { return valid(s) ? m_depthHeights[static_cast<size_t>(s)] : 0; }
    int colorWidth(int s) const { return valid(s) ? m_colorWidths[static_cast<size_t>(s)] : 0; }
    int colorHeight(int s) const { return valid(s) ? m_colorHeights[static_cast<size_t>(s)] : 0; }
    bool depthIntrinsics(int s, Eigen::Matrix3d& k) const;
    bool colorIntrinsics(int s, Eigen::Matrix3d& k) const;
    bool sensorTransform(int s, Eigen::Matrix4d& transform) const;

  private:
    template <typename M> struct Optional
    {
        M value = M::Identity();
        bool present = false;
    };

    bool valid(int s) const { return s >= 0 && s < m_sensorCount; }
    void resizeSensors(int count);
    /// A new recorder on the current file, opened with sensor 0's sizes and calibration.
    bool createRecorder();

    int m_sensorCount = 0;
    std::unique_ptr<ImageRecorder> m_recorder;
    std::vector<SequencePlayer*> m_players;
    std::vector<std::map<int, TrackedFrame>> m_frames;
    std::map<std::pair<int, int>, int> m_fileOfFrame;
    /// Per file: the key of its frame 0; keys of a file are its base plus the recorder's number.
    std::vector<int> m_fileBases;
    /// One past the greatest recorder number handed out in the current file.
    int m_framesInFile = 0;
    std::string m_baseFile;
    std::string m_currentFile;
    std::vector<int> m_depthWidths, m_depthHeights, m_colorWidths, m_colorHeights;
    std::vector<Optional<Eigen::Matrix3d>> m_depthIntrinsics;
    std::vector<Optional<Eigen::Matrix3d>> m_colorIntrinsics;
    std::vector<Optional<Eigen::Matrix4d>> m_depthToColorTransforms;
    std::vector<Optional<Eigen::Matrix4d>> m_sensorTransforms;
    bool m_ownsPlayers = false;
    int m_fileIndex = -1;
};

} // namespace Quendrix
