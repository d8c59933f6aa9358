#pragma once
// Per-frame metadata carried in H.264 user-data SEI messages of one registered UUID:
// the payload is collected over the pieces the H.264 parser hands out, decoded once
// when complete, and its frame number, user flag and timecode are written onto the
// sample being built. Shared by the sources whose video carries it.
#include <cstdint>
#include <vector>

#include "framework/media/metadata_listeners.h"
#include "importer/base/sample_meta.h"

namespace QXMetaData {
class USERDATADECODER;
}

namespace DPIPEL {

class FrameMetadataReader : public QXMetaData::CQXMetaData_UserData {
public:
    // The 16 bytes that mark our payloads, as they stand in the SEI message.
    static const uint8_t kUuid[16];

    FrameMetadataReader();
    ~FrameMetadataReader() override;
    FrameMetadataReader(const FrameMetadataReader&) = delete;
    FrameMetadataReader& operator=(const FrameMetadataReader&) = delete;

    // Where decoded items go (null: nowhere), and the frame duration in 100 ns that
    // sets the timecode's rate (none: no timecode).
    void Target(SampleMeta_I* meta, int64_t frameDuration) {
        meta_ = meta;
        frame_duration_ = frameDuration;
        numbered_ = false;
    }
    // Whether a frame number went onto the target since it was set.
    bool Numbered() const { return numbered_; }

    // A user-data SEI message begins: ours starts collecting `length` bytes, any other
    // stops collecting.
    void Begin(const uint8_t* uuid, int32_t length);
    // One of ours begins (the caller matched the UUID); no length stops collecting.
    void Begin(int64_t length);
    // One piece of the payload at `position`; the piece that completes it is decoded.
    void Append(int32_t position, const uint8_t* bytes, int32_t count);

    // The sequence number the next complete payload is decoded with.
    uint32_t Sequence() const { return sequence_; }
    void SetSequence(uint32_t sequence) { sequence_ = sequence & 0xFFFF; }
    // Payloads decoded so far, and the bytes the payload buffer holds (it only grows).
    uint64_t Decoded() const { return decoded_; }
    uint64_t Capacity() const { return buffer_.size(); }

    bool OnFrameNumber(uint64_t position, int32_t index, uint32_t frameNumber) override;
    bool OnFrameNibble(uint64_t position, int32_t index, uint32_t value, uint32_t flag) override;
    bool OnTimecode(uint64_t position, int32_t index, int32_t n, uint32_t timecode,
                    uint32_t userBits, uint32_t dropFrame, uint32_t flag1, uint32_t flag2,
                    uint32_t flag3, uint32_t flag4, uint32_t flag5) override;

private:
    QXMetaData::USERDATADECODER* decoder_ = nullptr;
    SampleMeta_I* meta_ = nullptr;
    int64_t frame_duration_ = 0;
    bool numbered_ = false;
    bool collecting_ = false;
    int64_t expected_ = 0;  // bytes still to come
    std::vector<uint8_t> buffer_;
    size_t written_ = 0;
    uint32_t sequence_ = 0;
    uint64_t decoded_ = 0;
};

}  // namespace DPIPEL
