/*
 * Gathers a payload from its pieces and gives it whole to a decoder, whose handler calls write the
 * decoded items onto the target sample. Begin opens a payload, Append fills it, and the piece that
 * completes it triggers the decoding. Target must therefore be set before that piece arrives; with
 * a null target the items are dropped.
 */
#include "importer/parsers/frame_metadata_reader.h"

#include <cstring>

#include "framework/media/userdata_decoder.h"
#include "importer/base/stream_properties.h"

namespace DPIPEL {

const uint8_t FrameMetadataReader::kUuid[16] = {0x56, 0x77, 0xC2, 0x77, 0xF3, 0x58, 0x47, 0x48,
                                                0x89, 0x97, 0x9F, 0x39, 0xEC, 0xFD, 0xF1, 0xB9};

FrameMetadataReader::FrameMetadataReader() {
    decoder_ = QXMetaData::USERDATADECODER::Create();
    if (decoder_ != nullptr) decoder_->AddHandler(this);
}

FrameMetadataReader::~FrameMetadataReader() {
    if (decoder_ != nullptr) {
        decoder_->RemoveHandler(this);
        delete decoder_;
    }
}

void FrameMetadataReader::Begin(const uint8_t* uuid, int32_t length) {
    const bool ours = uuid != nullptr && std::memcmp(uuid, kUuid, sizeof kUuid) == 0;
    Begin(ours ? length : 0);
}

// Beginning again in the middle of a payload discards the part collected so far.
void FrameMetadataReader::Begin(int64_t length) {
    collecting_ = length > 0;
    if (!collecting_) return;
    expected_ = length;
    // Swapping in a new vector avoids copying old bytes that are about to be overwritten. After
    // payloads of 100 and 60 bytes the buffer still holds 100, so written_ marks the valid length.
    if (buffer_.size() < static_cast<uint64_t>(length)) {
        std::vector<uint8_t> fresh(static_cast<size_t>(length));
        buffer_.swap(fresh);
    }
    written_ = 0;
}

// Pieces are joined in order of arrival; position is only passed to the decoder. After Begin(10),
// two pieces of 6 bytes add 6 and 4, then the payload is decoded and further pieces are ignored.
void FrameMetadataReader::Append(int32_t position, const uint8_t* bytes, int32_t count) {
    if (!collecting_ || count <= 0 || bytes == nullptr) return;
    // Never more than announced: the buffer holds at least that.
    const auto n = static_cast<size_t>(count < expected_ ? count : expected_);
    std::memcpy(buffer_.data() + written_, bytes, n);
    written_ += n;
    expected_ -= static_cast<int64_t>(n);
    if (expected_ > 0) return;
    collecting_ = false;
    if (decoder_ != nullptr) {
        decoder_->DecodeFramePackets(static_cast<uint64_t>(position),
                                     static_cast<int32_t>(sequence_), buffer_.data(), written_);
    }
    ++decoded_;
    // Sequence numbers stay within 16 bits, matching the mask in SetSequence: 65535 is followed by
    // 0.
    sequence_ = sequence_ >= 65535 ? 0 : sequence_ + 1;
}

bool FrameMetadataReader::OnFrameNumber(uint64_t, int32_t, uint32_t frameNumber) {
    if (meta_ == nullptr) return true;
    meta_->index = frameNumber;
    numbered_ = true;
    return true;
}

bool FrameMetadataReader::OnFrameNibble(uint64_t, int32_t, uint32_t, uint32_t flag) {
    if (meta_ != nullptr && flag != 0) meta_->flags |= SAMPLE_USER_FLAG;
    return true;
}

bool FrameMetadataReader::OnTimecode(uint64_t, int32_t, int32_t n, uint32_t timecode, uint32_t,
                                     uint32_t dropFrame, uint32_t, uint32_t, uint32_t, uint32_t,
                                     uint32_t) {
    // The first timecode is the picture's; further ones are other labels.
    if (meta_ == nullptr || n != 0 || frame_duration_ <= 0) return true;
    // Rounds to the nearest whole rate: a duration of 333667 gives 30, and 400000 gives 25.
    const auto rate = static_cast<uint32_t>((frame_duration_ / 2 + 10000000) / frame_duration_);
    TK::Timecode made = TK::Timecode::Create();
    SetFromBCD(made, timecode, rate, dropFrame != 0);
    meta_->timecode = made;
    meta_->flags |= SAMPLE_TIMECODE;
    return true;
}

}  // namespace DPIPEL
