#pragma once

#include <cstdint>

#include "framework/core/logx.h"

// The state of the closed-caption parsers and the byte-pair rules their
// parsing rests on. The parsing itself belongs to the caption handler, which
// builds on these classes.
namespace CAPTION {

// A caption channel (two caption memories and a captioning mode) and one
// caption memory; the caption handler defines them.
class CCBufferPairI;
class CCBufferI;

// How a parser gets its caption channels and memories; the parser's owner
// implements it and owns what it creates.
class CCBufferFactoryI {
public:
    // A new channel for slot 0..3, or null.
    virtual CCBufferPairI* CreatePair(std::int32_t slot) = 0;
    // Takes back and destroys a channel made by CreatePair.
    virtual void DeletePair(CCBufferPairI* pair) = 0;
    // A new caption memory for the channel, or null.
    virtual CCBufferI* CreateBuffer(CCBufferPairI* pair) = 0;
    virtual void DeleteBuffer(CCBufferI* buffer) = 0;

protected:
    ~CCBufferFactoryI() = default;
};

// The decoder state of one television field.
struct CCFieldState {
    static constexpr std::int32_t kFirstByteOfPair = 3;
    static constexpr int kCharacterAreaSize = 100;

    CCFieldState() { Init(); }
    CCFieldState(const CCFieldState&) = delete;
    CCFieldState& operator=(const CCFieldState&) = delete;

    // Both put the record into its start state: state 3, pair bytes, last
    // control pair, data channel and count 0, the write position at the start
    // of the character area. The two intact flags keep their values.
    CCFieldState* Init();
    void Reset() { Init(); }

    std::int32_t state = kFirstByteOfPair;
    std::uint8_t characters[kCharacterAreaSize] = {};
    std::uint8_t firstByte = 0;   // parity bit removed
    std::uint8_t secondByte = 0;  // parity bit removed
    std::uint8_t firstIntact = 0;
    std::uint8_t secondIntact = 0;
    // The control code acted on last; first byte 0 when none is remembered.
    std::uint8_t lastControlFirst = 0;
    std::uint8_t lastControlSecond = 0;
    // The caption data channel (0 or 1) the last control code addressed.
    std::int32_t dataChannel = 0;
    std::uint8_t* writePosition = characters;
    std::int32_t count = 0;
};

// The CEA-608 byte-pair parser: the state of the two fields and the four
// caption channels, slot = field + 2 x data channel (CC1, CC3, CC2, CC4).
// Runs on the thread that feeds it; takes no lock.
class CCParser : public QXLibrary::QXLOGX {
public:
    static constexpr int kSlots = 4;

    CCParser();
    // Hands every channel still held back to the factory, which must outlive
    // the parser.
    ~CCParser() override;
    CCParser(const CCParser&) = delete;
    CCParser& operator=(const CCParser&) = delete;

    // 1 when the low 8 bits of value have an odd number of bits set (a
    // CEA-608 byte that arrived intact), else 0.
    static std::uint32_t IsOddParity(std::uint32_t value);

    void SetFactory(CCBufferFactoryI* factory) { factory_ = factory; }
    CCBufferFactoryI* Factory() const { return factory_; }

    // Makes field 0 or 1 the current one; false (nothing changed) for others.
    bool SelectField(std::int32_t field);
    std::int32_t CurrentField() const { return currentField_; }
    CCFieldState& CurrentFieldState() { return *current_; }
    CCFieldState& FieldState(std::int32_t field) { return fields_[field == 1 ? 1 : 0]; }

    // Stores a received pair in the current field: both bytes without their
    // parity bit and whether each arrived intact.
    void TakePair(std::uint8_t first, std::uint8_t second);

    // The channel of the current field and data channel, asked of the factory
    // on first use (and again while the factory makes none); null when none.
    CCBufferPairI* GetChannelBuffer();
    // True when the current pair repeats the control code acted on last: the
    // copy is to be dropped, the memory cleared (so a third copy counts as
    // new) and the field back at the first byte of a pair. Otherwise the pair
    // is remembered and false returned.
    bool IsRepeatedControlPair();

    // Decodes one received byte pair of field 0 or 1 (the cc_type) onto the
    // caption channels; nothing while not enabled.
    void Parse(const std::uint8_t* bytes, std::int32_t count, std::int32_t field);
    // Writes one character code on the current channel of the current field.
    void PutChar(std::uint32_t code);
    // Enabled: hands every channel back; otherwise clears them. Then both
    // fields start over at the first byte of a pair.
    void Reset();
    void SetEnabled(bool enabled) { enabled_ = enabled; }
    bool IsEnabled() const { return enabled_; }
    // When set, XDS packets are recognised and skipped.
    void SetXds(bool xds) { xds_ = xds; }

    // The channel held in a slot, or null.
    CCBufferPairI* ChannelSlot(std::int32_t slot) const;
    // Hands every held channel back to the factory and empties the slots.
    void ReleaseChannels();

protected:
    void TakeByte(std::uint8_t byte);
    void FirstByte(std::uint8_t byte);
    void ControlCode(std::uint8_t c, std::uint8_t d);
    void MiscControl(CCBufferPairI* pair, std::uint8_t d);
    // Sets the colour or italics of a preamble or mid-row code.
    static void SetStyle(CCBufferPairI* pair, std::uint8_t d);

    bool enabled_ = false;
    bool xds_ = false;
    std::int32_t currentField_ = 0;
    CCFieldState fields_[2];
    CCFieldState* current_ = &fields_[0];
    CCBufferFactoryI* factory_ = nullptr;
    CCBufferPairI* slots_[kSlots] = {};
};

}  // namespace CAPTION

namespace EIA {

// The push parser of CEA-708 caption distribution packets, as far as its
// start state goes: a new parser is in the state Reset sets.
class EIA708Parser {
public:
    static constexpr int kGatherAreaSize = 8;

    EIA708Parser() { Reset(); }
    virtual ~EIA708Parser() = default;
    EIA708Parser(const EIA708Parser&) = delete;
    EIA708Parser& operator=(const EIA708Parser&) = delete;

    // Consumes every byte, reporting sections as they complete; a packet may
    // be split between calls at any byte.
    void Parse(const std::uint8_t* data, std::int32_t length);

    // Offsets are relative to the data of the current call (negative for a
    // packet that began in an earlier call).
    virtual void OnHeader(std::int64_t /*offset*/, std::int32_t /*cdpLength*/,
                          std::int32_t /*rateNumerator*/, std::int32_t /*rateDenominator*/,
                          std::uint8_t /*flags*/, std::uint16_t /*sequence*/) {}
    virtual void OnCCData(std::int64_t /*offset*/, std::int32_t /*ccType*/, std::uint8_t /*data1*/,
                          std::uint8_t /*data2*/) {}
    virtual void OnFooter(std::int64_t /*offset*/, std::uint16_t /*sequence*/,
                          std::uint8_t /*checksum*/, std::int32_t /*ok*/) {}
    virtual void OnError(std::int64_t /*offset*/) {}

    // Parse state 0 (waiting for the identifier byte 0x96), the flags byte 0,
    // nothing to gather, skip or gathered, the gather position at the start.
    void Reset();

    std::int32_t ParseState() const { return parseState_; }
    std::uint8_t Flags() const { return flags_; }
    std::int32_t SectionLength() const { return sectionLength_; }
    std::int32_t SkipCount() const { return skipCount_; }
    std::int32_t GatheredCount() const { return gathered_; }
    const std::uint8_t* GatherPosition() const { return gatherPosition_; }
    const std::uint8_t* GatherArea() const { return gather_; }

protected:
    // Starts gathering a fixed-length section (at most kGatherAreaSize bytes).
    bool BeginGather(std::int32_t length);
    // Takes one byte into the section; true once it is complete.
    bool Gather(std::uint8_t byte);

    void TakeByte(std::uint8_t byte, std::int64_t offset);
    void SectionDone(std::int64_t offset);
    // After the cc_data triplets: service info, else the footer.
    void AfterCCData();

    std::int64_t packetStart_ = 0;
    std::int32_t cdpLength_ = 0;
    std::int32_t frameRate_ = 0;
    std::uint16_t headerSequence_ = 0;
    std::uint16_t footerSequence_ = 0;
    std::int32_t ccCount_ = 0;
    std::int32_t parseState_ = 0;
    std::uint8_t flags_ = 0;
    std::uint8_t gather_[kGatherAreaSize] = {};
    std::uint8_t* gatherPosition_ = gather_;
    std::int32_t sectionLength_ = 0;
    std::int32_t skipCount_ = 0;
    std::int32_t gathered_ = 0;
};

}  // namespace EIA
