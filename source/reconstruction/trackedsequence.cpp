/*
 * Keeps per-sensor maps of tracked frame records and ties each record to the images it belongs to.
 * A live store passes images to a recorder, and finishing a file swaps that recorder for a player
 * on the same file, so recording and reading back alternate file by file. A playback store has no
 * recorder and reads through the one player it was given. Keys run on across the files of a live
 * store; a base per file turns them back into the numbers that file uses.
 */
#include "reconstruction/trackedsequence.h"

#include "core/reconstructionparameters.h"
#include "core/typedimage.h"
#include "sensors/imagerecorder.h"
#include "sensors/sequenceplayer.h"

#include <algorithm>

namespace Quendrix {

namespace {

// frames() returns a reference, so the empty answer for a bad sensor index needs an object that
// outlives the call.
const std::map<int, TrackedFrame> noFrames;

} // namespace

// Gives every per-sensor vector the same length, so the single range check in valid() covers them
// all. A negative count becomes 0, and records already held are dropped.
void TrackedSequence::resizeSensors(int count)
{
    m_sensorCount = std::max(0, count);
    const size_t n = static_cast<size_t>(m_sensorCount);
    m_frames.assign(n, std::map<int, TrackedFrame>());
    m_depthWidths.assign(n, 0);
    m_depthHeights.assign(n, 0);
    m_colorWidths.assign(n, 0);
    m_colorHeights.assign(n, 0);
    m_depthIntrinsics.assign(n, Optional<Eigen::Matrix3d>());
    m_colorIntrinsics.assign(n, Optional<Eigen::Matrix3d>());
    m_depthToColorTransforms.assign(n, Optional<Eigen::Matrix4d>());
    m_sensorTransforms.assign(n, Optional<Eigen::Matrix4d>());
}

// A null player gives zero sensors, so the loop never touches it, and m_players stays empty, which
// makes readFrame() and setFrameInfo() return false. The file index of -1 is what isPlayback()
// tests.
TrackedSequence::TrackedSequence(SequencePlayer* player)
{
    resizeSensors(player ? player->sensorCount() : 0);
    for (int s = 0; s < m_sensorCount; ++s) {
        const size_t i = static_cast<size_t>(s);
        m_depthWidths[i] = player->depthWidth(s);
        m_depthHeights[i] = player->depthHeight(s);
        m_colorWidths[i] = player->colorWidth(s);
        m_colorHeights[i] = player->colorHeight(s);
        // The getter writes straight into value, and its result decides whether that value is ever
        // handed out.
        m_depthIntrinsics[i].present = player->depthIntrinsics(s, m_depthIntrinsics[i].value);
        m_colorIntrinsics[i].present = player->colorIntrinsics(s, m_colorIntrinsics[i].value);
        m_depthToColorTransforms[i].present =
            player->depthToColorTransform(s, m_depthToColorTransforms[i].value);
        m_sensorTransforms[i].present = player->sensorTransform(s, m_sensorTransforms[i].value);
    }
    if (player)
        m_players.push_back(player);
    m_fileIndex = -1;
}

TrackedSequence::TrackedSequence(const std::string& path, const ReconstructionParameters* parameters)
    : m_baseFile(path), m_currentFile(path)
{
    resizeSensors(parameters ? parameters->numberOfSensors() : 0);
    for (int s = 0; s < m_sensorCount; ++s) {
        const size_t i = static_cast<size_t>(s);
        m_depthWidths[i] = parameters->depthWidth(s);
        m_depthHeights[i] = parameters->depthHeight(s);
        m_colorWidths[i] = parameters->colorWidth(s);
        m_colorHeights[i] = parameters->colorHeight(s);
        m_depthIntrinsics[i].present = parameters->depthIntrinsics(s, m_depthIntrinsics[i].value);
        m_colorIntrinsics[i].present = parameters->colorIntrinsics(s, m_colorIntrinsics[i].value);
        m_depthToColorTransforms[i].present =
            parameters->depthToColorTransformation(s, m_depthToColorTransforms[i].value);
        m_sensorTransforms[i].present = parameters->sensorTransformation(s, m_sensorTransforms[i].value);
    }
    // Index 0 marks a live store, and the first file's keys equal its recorder numbers because its
    // base is 0.
    m_fileIndex = 0;
    m_fileBases.push_back(0);
    createRecorder();
}

TrackedSequence::~TrackedSequence()
{
    // Set only by finishRecording() once it has had a recorder, so a player passed in for playback
    // is left to its owner.
    if (m_ownsPlayers)
        for (SequencePlayer* player : m_players)
            delete player;
    if (m_recorder)
        m_recorder->stop();
    m_recorder.reset();
}

// Even when this returns false, m_recorder is set, so the store counts as recording until
// finishRecording() runs.
bool TrackedSequence::createRecorder()
{
    m_recorder.reset(new ImageRecorder(m_currentFile));
    if (m_sensorCount < 1)
        return false;
    const Optional<Eigen::Matrix3d>& dk = m_depthIntrinsics[0];
    const Optional<Eigen::Matrix3d>& ck = m_colorIntrinsics[0];
    const Optional<Eigen::Matrix4d>& d2c = m_depthToColorTransforms[0];
    // A null pointer tells the recorder that this piece of sensor 0's calibration is not known.
    return m_recorder->open(m_depthWidths[0], m_depthHeights[0], m_colorWidths[0], m_colorHeights[0],
                            dk.present ? &dk.value : nullptr, ck.present ? &ck.value : nullptr,
                            d2c.present ? &d2c.value : nullptr);
}

bool TrackedSequence::continueRecording()
{
    if (m_recorder || m_fileIndex < 0)
        return false;
    // The new file's numbers start again at 0; its keys continue after the earlier files' keys.
    m_fileBases.push_back(m_fileBases.back() + m_framesInFile);
    // The old count has just gone into the new base and must not be added again for the file after
    // this one.
    m_framesInFile = 0;
    ++m_fileIndex;
    // Built from the base name, not the current one, so suffixes do not pile up: "a", "a.1",
    // "a.2".
    m_currentFile = m_baseFile + "." + std::to_string(m_fileIndex);
    const bool opened = createRecorder();
    m_recorder->startWriter();
    return opened;
}

bool TrackedSequence::finishRecording()
{
    if (!m_recorder)
        return true;
    m_recorder->stop();
    const bool written = m_recorder->finish() && !m_recorder->hasFailed();
    // Released before the player opens the same path; the null recorder also makes addFrame()
    // refuse frames and lets continueRecording() go on.
    m_recorder.reset();
    m_ownsPlayers = true;
    // One player per file even when it does not open, so file indices stay player indices.
    SequencePlayer* player = new SequencePlayer();
    m_players.push_back(player);
    const bool opened = player->open(m_currentFile, false);
    return written && opened;
}

// The record is stored only after the recorder has accepted the images, so a refused frame leaves
// no key behind.
int TrackedSequence::addFrame(int s, const TypedImage<unsigned short>* depth,
                              const TypedImage<unsigned char>* color, const TrackedFrame& record)
{
    if (!valid(s) || !m_recorder)
        return -1;
    const int n = m_recorder->addFrame(depth, color, 0, 0);
    if (n < 0)
        return -1;
    m_framesInFile = std::max(m_framesInFile, n + 1);
    // If file 0 handed out numbers 0 to 4, file 1 has base 5, and its recorder number 2 becomes
    // key 7.
    const int key = m_fileBases[static_cast<size_t>(m_fileIndex)] + n;
    m_frames[static_cast<size_t>(s)][key] = record;
    m_fileOfFrame[std::make_pair(s, key)] = m_fileIndex;
    return key;
}

// Adds no entry to m_fileOfFrame, so in a live store a key that addFrame() never returned gets a
// record but no readable images.
bool TrackedSequence::setFrameInfo(int s, int n, const TrackedFrame& record)
{
    if (m_players.empty() || !valid(s))
        return false;
    m_frames[static_cast<size_t>(s)][n] = record;
    return true;
}

bool TrackedSequence::getFrameInfo(int s, int n, TrackedFrame& record) const
{
    if (!valid(s))
        return false;
    const std::map<int, TrackedFrame>& frames = m_frames[static_cast<size_t>(s)];
    if (n == -1) {
        if (frames.empty())
            return false;
        // The map is sorted by key, so its last entry has the greatest frame number, not
        // necessarily the latest one stored.
        record = frames.rbegin()->second;
        return true;
    }
    const auto it = frames.find(n);
    if (it == frames.end())
        return false;
    record = it->second;
    return true;
}

bool TrackedSequence::readFrame(int s, int n, Image* depth, Image* color, Image* mapping, bool unsynchronised)
{
    if (!valid(s) || m_players.empty())
        return false;
    SequencePlayer* player = m_players[0];
    int frame = n;
    if (!isPlayback()) {
        const auto it = m_fileOfFrame.find(std::make_pair(s, n));
        // A file still being recorded has no player yet, so its index equals the number of players
        // and the read is refused.
        if (it == m_fileOfFrame.end() || it->second < 0 || it->second >= static_cast<int>(m_players.size()))
            return false;
        player = m_players[static_cast<size_t>(it->second)];
        // Undoes the key sum of addFrame(): key 7 in a file with base 5 is that file's frame 2.
        frame = n - m_fileBases[static_cast<size_t>(it->second)];
    }
    return player->getFrame(frame, s, depth, color, mapping, nullptr, nullptr, nullptr, unsynchronised);
}

bool TrackedSequence::getDepthToColorTransform(int s, Eigen::Matrix4d& transform) const
{
    if (!valid(s) || !m_depthToColorTransforms[static_cast<size_t>(s)].present)
        return false;
    transform = m_depthToColorTransforms[static_cast<size_t>(s)].value;
    return true;
}

bool TrackedSequence::depthIntrinsics(int s, Eigen::Matrix3d& k) const
{
    if (!valid(s) || !m_depthIntrinsics[static_cast<size_t>(s)].present)
        return false;
    k = m_depthIntrinsics[static_cast<size_t>(s)].value;
    return true;
}

bool TrackedSequence::colorIntrinsics(int s, Eigen::Matrix3d& k) const
{
    if (!valid(s) || !m_colorIntrinsics[static_cast<size_t>(s)].present)
        return false;
    k = m_colorIntrinsics[static_cast<size_t>(s)].value;
    return true;
}

bool TrackedSequence::sensorTransform(int s, Eigen::Matrix4d& transform) const
{
    if (!valid(s) || !m_sensorTransforms[static_cast<size_t>(s)].present)
        return false;
    transform = m_sensorTransforms[static_cast<size_t>(s)].value;
    return true;
}

const std::map<int, TrackedFrame>& TrackedSequence::frames(int s) const
{
    return valid(s) ? m_frames[static_cast<size_t>(s)] : noFrames;
}

} // namespace Quendrix
