// The MXF media parser's ancillary path: closed captions from the ANC data
// track (ST 436 lines carrying SMPTE 291 packets with caption distribution
// packets) and the per-frame metadata in the video's user-data SEI.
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
    if (mode == kPrimaryUserData) frameMetadata_.Begin(size);
}

void MXFMediaParser::OnUserDataChunk(int32_t mode, int32_t, int32_t position, const uint8_t* bytes,
                                     int32_t count, bool) {
    if (mode != kPrimaryUserData) return;
    // Items go onto the video sample being built, the timecode at the track's rate.
    const int64_t d =
        selected_ && selected_->sampleDuration > 0 ? selected_->sampleDuration : frameDuration_;
    frameMetadata_.Target(videoSelected_ ? &Meta() : nullptr, d);
    frameMetadata_.Append(position, bytes, count);
    // A sample without a frame number is numbered from its time when emitted.
    if (frameMetadata_.Numbered()) frameNumberGiven_ = true;
    frameMetadata_.Target(nullptr, 0);
}

}  // namespace DPIPEL
