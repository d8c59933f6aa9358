// The MXF media parser's ancillary path: closed captions from the ANC data
// track (ST 436 lines carrying SMPTE 291 packets with caption distribution
// packets) and the per-frame metadata in the video's user-data SEI.
#include <cstring>

#include "importer/parsers/mxf_media_parser.h"

namespace DPIPEL {

namespace {

constexpr uint16_t kCaptionLine = 9;
constexpr uint8_t kLumaBytes = 4;  // 8-bit luma samples
constexpr int32_t kPrimaryUserData = 0;

}  // namespace

void MXFMediaParser::ResetAncillary() {
    st436_.Reset(0);
    SMPTE::SMPTE291Parser::ResetPackets();
    EIA::EIA708Parser::Reset();
    pairCounts_[0] = pairCounts_[1] = 0;
}

void MXFMediaParser::OnLine(uint64_t, uint16_t line, uint8_t, uint8_t coding, uint16_t, uint32_t,
                            uint32_t) {
    lineAccepted_ = line == kCaptionLine && coding == kLumaBytes;
}

void MXFMediaParser::OnCaptionData(uint64_t, uint8_t, uint8_t, const uint8_t* bytes,
                                   uint32_t count) {
    if (lineAccepted_) EIA::EIA708Parser::Parse(bytes, static_cast<int32_t>(count));
}

void MXFMediaParser::OnPayload(uint64_t position, const uint8_t* bytes, uint32_t count) {
    if (lineAccepted_) SMPTE::SMPTE291Parser::ParsePackets(position, bytes, count);
}

void MXFMediaParser::OnPacket(uint64_t, uint8_t, uint8_t, int, uint8_t) {}

void MXFMediaParser::OnPacketData(uint64_t, const uint8_t* bytes, uint32_t count) {
    if (lineAccepted_) EIA::EIA708Parser::Parse(bytes, static_cast<int32_t>(count));
}

void MXFMediaParser::OnCCData(int64_t, int32_t ccType, uint8_t data1, uint8_t data2) {
    if (ccType != 0 && ccType != 1) return;
    uint32_t& count = pairCounts_[ccType];
    uint8_t* captions = Meta().captions;
    const uint32_t at = 4 * count + 2 * static_cast<uint32_t>(ccType);
    captions[at] = data1;
    captions[at + 1] = data2;
    if (count == 0) count = 1;
}

void MXFMediaParser::OnUserDataBegin(int32_t mode, int32_t, int32_t, int64_t size) {
    if (mode != kPrimaryUserData || size < 0) return;
    if (userData_.size() < static_cast<uint64_t>(size)) {
        std::vector<uint8_t> fresh(static_cast<size_t>(size));
        userData_.swap(fresh);
    }
    userDataWritten_ = 0;
}

void MXFMediaParser::OnUserDataChunk(int32_t mode, int32_t, int32_t position, const uint8_t* bytes,
                                     int32_t count, bool complete) {
    if (mode != kPrimaryUserData || count < 0) return;
    // The pieces add up to the announced size; more is not kept.
    const size_t room = userData_.size() - userDataWritten_;
    const size_t n = static_cast<size_t>(count) < room ? static_cast<size_t>(count) : room;
    if (n > 0) std::memcpy(userData_.data() + userDataWritten_, bytes, n);
    userDataWritten_ += n;
    if (!complete) return;
    if (decoder_ != nullptr)
        decoder_->DecodeFramePackets(static_cast<uint64_t>(position),
                                     static_cast<int32_t>(sequence_), userData_.data(),
                                     userDataWritten_);
    sequence_ = sequence_ + 1 > 65535 ? 0 : sequence_ + 1;
}

bool MXFMediaParser::OnFrameNumber(uint64_t, int32_t, uint32_t frameNumber) {
    if (videoSelected_) {
        Meta().index = frameNumber;
        frameNumberGiven_ = true;
    }
    return true;
}

bool MXFMediaParser::OnFrameNibble(uint64_t, int32_t, uint32_t, uint32_t flag) {
    if (videoSelected_ && flag != 0) Meta().flags |= SAMPLE_USER_FLAG;
    return true;
}

bool MXFMediaParser::OnTimecode(uint64_t, int32_t, int32_t n, uint32_t timecode, uint32_t,
                                uint32_t dropFrame, uint32_t, uint32_t, uint32_t, uint32_t,
                                uint32_t) {
    if (n != 0) return true;
    const int64_t d =
        selected_ && selected_->sampleDuration > 0 ? selected_->sampleDuration : frameDuration_;
    if (d <= 0) return true;
    const auto rate = static_cast<uint32_t>((d / 2 + 10000000) / d);
    TK::Timecode made = TK::Timecode::Create();
    SetFromBCD(made, timecode, rate, dropFrame != 0);
    SampleMeta_I& meta = Meta();
    meta.timecode = made;
    meta.flags |= SAMPLE_TIMECODE;
    return true;
}

}  // namespace DPIPEL
