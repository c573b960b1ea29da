#pragma once
// Finds poses from which tracking can resume: a database of key frames, each coded by random
// ferns (yes/no tests on a reduced, blurred copy of the colour and depth frame), with the pose at
// which it was tracked. No locks; see the member comments for the threads that call it.

#include <Eigen/Core>

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

namespace Quendrix {

template <typename T> class TypedImage;

/// One test: positions in the reduced colour and depth images and the thresholds compared there.
struct Fern
{
    std::int16_t colorX = 0;
    std::int16_t colorY = 0;
    std::int16_t depthX = 0;
    std::int16_t depthY = 0;
    std::uint8_t redThreshold = 0;
    std::uint8_t greenThreshold = 0;
    std::uint8_t blueThreshold = 0;
    std::uint16_t depthThreshold = 0; ///< tenths of a millimetre
};

struct RelocalizationCandidate
{
    int keyframeId = 0;
    double score = 0.0; ///< fraction of ferns agreeing with the key frame, 0..1
    Eigen::Matrix4d pose = Eigen::Matrix4d::Identity();
};

class Relocalizer
{
  public:
    static constexpr int FernCount = 500;
    static constexpr int Factor = 8;
    static constexpr int CodesPerFern = 16;

    Relocalizer();
    virtual ~Relocalizer();
    Relocalizer(const Relocalizer&) = delete;
    Relocalizer& operator=(const Relocalizer&) = delete;

    /// Draws the ferns (always the same ones) and allocates the reduced images. 0 on success;
    /// -1 when a reduced size would be zero (an image size below 8) or memory runs out, leaving
    /// the relocaliser not initialised. Stored key-frame poses are kept.
    int init(double threshold, int depthWidth, int depthHeight, int colorWidth, int colorHeight,
             double sigma);
    /// Forgets every key frame; the ferns stay.
    void reset();
    bool isInitialised() const { return m_initialised; }

    /// Codes the frame and stores it with its pose unless a stored key frame agrees closely
    /// enough. 0 when examined, -1 on a missing image or wrong sizes.
    int addKeyframe(int id, const TypedImage<unsigned short>* depth, const TypedImage<unsigned char>* color,
                    const Eigen::Matrix4d& pose, bool* added);
    /// Appends up to maxCount candidates, most agreeing first. 0 on success, -1 on bad input.
    int findCandidates(const TypedImage<unsigned short>* depth, const TypedImage<unsigned char>* color,
                       std::vector<RelocalizationCandidate>& candidates, int maxCount);

    /// Fills FernCount codes (4 bits each) for a frame; nothing when not initialised.
    virtual void encode(const TypedImage<unsigned short>* depth, const TypedImage<unsigned char>* color,
                        unsigned char* codes);

    double threshold() const { return m_threshold; }
    const std::vector<Fern>& ferns() const { return m_ferns; }
    int keyframeCount() const { return static_cast<int>(m_poses.size()); }
    const TypedImage<unsigned short>* reducedDepth() const { return m_reducedDepth.get(); }
    const TypedImage<unsigned char>* reducedColor() const { return m_reducedColor.get(); }
    const TypedImage<float>* blurKernel() const { return m_kernel.get(); }

  private:
    /// -1 (after logging) when an image does not reduce to the initialised sizes.
    int checkImages(const TypedImage<unsigned short>* depth, const TypedImage<unsigned char>* color) const;
    /// Counts the votes of the current codes into m_votes, per slot.
    void vote();
    void release();

    bool m_initialised = false;
    double m_threshold = 0.0;
    std::vector<Fern> m_ferns;
    std::map<int, Eigen::Matrix4d> m_poses;
    /// Slots of the key frames whose fern gave the code, (fern, code) at fern * 16 + code. Slots
    /// rather than ids, so that votes are counted in a flat array.
    std::vector<std::vector<int>> m_buckets;
    std::vector<int> m_slotIds; ///< key-frame id per slot, for the ids in the buckets
    std::vector<int> m_votes;   ///< votes per slot of the frame just coded
    std::vector<unsigned char> m_codes;
    std::unique_ptr<TypedImage<float>> m_kernel;
    std::unique_ptr<TypedImage<unsigned short>> m_reducedDepth;
    std::unique_ptr<TypedImage<unsigned char>> m_reducedColor;
    std::unique_ptr<TypedImage<unsigned short>> m_depthScratch;
    std::unique_ptr<TypedImage<unsigned char>> m_colorScratch;
    std::vector<std::uint32_t> m_columnSums; ///< coding scratch: block rows summed per column
    std::vector<float> m_padded;             ///< coding scratch: the image to blur, border added
};

} // namespace Quendrix
