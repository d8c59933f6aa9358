/*
 * Holds the receiving state behind closed-caption parsing: byte pairs per field for CCParser and a
 * small section buffer for EIA708Parser. SelectField picks the field that TakePair,
 * GetChannelBuffer and IsRepeatedControlPair then work on. Channels come from the factory on first
 * use and stay in their slot until ReleaseChannels.
 */
#include "framework/media/caption_state.h"

#include <array>

namespace CAPTION {

namespace {

// The odd-parity table of all byte values. It is built at compile time and
// never written, so parsers constructed on several threads share it without
// a race.
constexpr std::array<std::uint8_t, 256> MakeParityTable() {
    std::array<std::uint8_t, 256> table{};
    for (int i = 0; i < 256; ++i) {
        int bits = 0;
        for (int b = 0; b < 8; ++b) bits ^= (i >> b) & 1;
        table[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(bits);
    }
    return table;
}

constexpr std::array<std::uint8_t, 256> kOddParity = MakeParityTable();

}  // namespace

CCFieldState* CCFieldState::Init() {
    state = kFirstByteOfPair;
    firstByte = 0;
    secondByte = 0;
    lastControlFirst = 0;
    lastControlSecond = 0;
    dataChannel = 0;
    count = 0;
    writePosition = characters;
    return this;
}

CCParser::CCParser() {
    fields_[0].Init();
    fields_[1].Init();
}

CCParser::~CCParser() {
    ReleaseChannels();
}

std::uint32_t CCParser::IsOddParity(std::uint32_t value) {
    return kOddParity[value & 0xFF];
}

bool CCParser::SelectField(std::int32_t field) {
    if (field != 0 && field != 1) return false;
    currentField_ = field;
    current_ = &fields_[field];
    return true;
}

void CCParser::TakePair(std::uint8_t first, std::uint8_t second) {
    current_->firstByte = first & 0x7F;
    current_->secondByte = second & 0x7F;
    // Parity is taken from the bytes as received, since bit 7 is part of the count: 0x94 has three
    // bits set and is intact, yet it is stored as 0x14 with two.
    current_->firstIntact = static_cast<std::uint8_t>(IsOddParity(first));
    current_->secondIntact = static_cast<std::uint8_t>(IsOddParity(second));
}

CCBufferPairI* CCParser::GetChannelBuffer() {
    const std::int32_t slot = currentField_ + 2 * current_->dataChannel;
    if (slot < 0 || slot >= kSlots) return nullptr;
    if (slots_[slot] != nullptr) return slots_[slot];
    if (factory_ == nullptr) return nullptr;
    slots_[slot] = factory_->CreatePair(slot);
    return slots_[slot];
}

bool CCParser::IsRepeatedControlPair() {
    CCFieldState& field = *current_;
    if (field.firstByte == field.lastControlFirst && field.secondByte == field.lastControlSecond) {
        // Clearing the first byte alone is enough, because a match needs both bytes equal. For
        // 0x14 0x2C three times in a row the results are false, true, false.
        field.lastControlFirst = 0;
        field.state = CCFieldState::kFirstByteOfPair;
        return true;
    }
    field.lastControlFirst = field.firstByte;
    field.lastControlSecond = field.secondByte;
    return false;
}

CCBufferPairI* CCParser::ChannelSlot(std::int32_t slot) const {
    return slot >= 0 && slot < kSlots ? slots_[slot] : nullptr;
}

void CCParser::ReleaseChannels() {
    if (factory_ == nullptr) return;
    for (CCBufferPairI*& slot : slots_) {
        if (slot == nullptr) continue;
        factory_->DeletePair(slot);
        // Emptied at once, so a later call, such as the destructor's, cannot hand the same channel
        // back twice.
        slot = nullptr;
    }
}

}  // namespace CAPTION

namespace EIA {

void EIA708Parser::Reset() {
    parseState_ = 0;
    flags_ = 0;
    packetStart_ = 0;
    cdpLength_ = 0;
    frameRate_ = 0;
    headerSequence_ = 0;
    footerSequence_ = 0;
    ccCount_ = 0;
    sectionLength_ = 0;
    skipCount_ = 0;
    gathered_ = 0;
    gatherPosition_ = gather_;
}

bool EIA708Parser::BeginGather(std::int32_t length) {
    // The upper bound keeps gatherPosition_ inside gather_, as Gather itself checks only against
    // sectionLength_.
    if (length <= 0 || length > kGatherAreaSize) return false;
    sectionLength_ = length;
    gathered_ = 0;
    gatherPosition_ = gather_;
    return true;
}

bool EIA708Parser::Gather(std::uint8_t byte) {
    // Bytes beyond the section are not stored. After BeginGather(2) the calls return false, true
    // and then true again; with no section begun the result is false.
    if (gathered_ >= sectionLength_) return gathered_ > 0 && gathered_ == sectionLength_;
    *gatherPosition_++ = byte;
    ++gathered_;
    return gathered_ == sectionLength_;
}

}  // namespace EIA
