/*
 * Builds one packet or block of video metadata at a time in a byte array. An interface lists the
 * operations, a base class refuses them, and the encoder overrides them all. A state value records
 * which unit is open and how far it has come, so that an operation can be checked against it. For
 * a frame packet the order, as METADATASAMPLE::EncodeUserData runs it, is BeginFramePacket,
 * SetFrameNibble, the items, EndPacket, then GetData and GetSize. Put operations for numbered
 * items take the number from the caller, while Add operations draw it from counters the encoder
 * keeps.
 */
#pragma once

#include <cstdint>

#include "framework/core/array.h"
#include "framework/media/userdata_version.h"

namespace QXMetaData {

// Writes one unit of the per-frame metadata format at a time: a packet (wide
// or frame) or a block (text, item or word). The caller begins the unit, adds
// items, ends it and copies the bytes. Every operation answers true on
// success; a refused operation changes nothing.
class IQXUserData_Encode {
public:
    // Virtual, so that an encoder held through this interface is destroyed whole, with its byte
    // array.
    virtual ~IQXUserData_Encode() = default;

    // The finished unit; null (and size 0) unless the unit is finished.
    virtual const std::uint8_t* GetData() = 0;
    // Read pointer and size after the End call and copy the bytes while the encoder lives; the
    // pointer passes no ownership.
    virtual std::uint64_t GetSize() = 0;
    // Discards any unit and sets the version and its name.
    virtual bool SetVersion(std::int32_t version) = 0;

    virtual bool BeginWidePacket(std::uint32_t value) = 0;
    virtual bool CloseWideHeader() = 0;
    // The pointer comes without a length, so the caller must supply all 64 bytes. The format keeps
    // tags 24 and 25 for this item, which leaves two numbers.
    virtual bool PutWide64(std::int32_t n, const std::uint8_t* bytes) = 0;
    virtual bool AddWide64(const std::uint8_t* bytes) = 0;
    // Needs 32 readable bytes; tags 20 to 23 leave four numbers.
    virtual bool PutWide32(std::int32_t n, const std::uint8_t* bytes) = 0;
    virtual bool AddWide32(const std::uint8_t* bytes) = 0;

    // Opens the header only: SetFrameNibble comes next and the items follow it.
    virtual bool BeginFramePacket(std::uint32_t frameNumber) = 0;
    virtual bool SetFrameNibble(std::uint32_t value, std::uint32_t flag) = 0;
    // Tags 1 to 8 give a frame eight timecodes, n 0 to 7, and each takes 12 bytes of payload: the
    // tag and 11 more. The explicit n lets a caller leave gaps, such as timecodes 0 and 3 without
    // 1 and 2.
    virtual bool PutTimecode(std::int32_t n, std::uint32_t timecode, std::uint32_t userBits,
                             std::uint32_t flag0, std::uint32_t flag1, std::uint32_t flag2,
                             std::uint32_t flag3, std::uint32_t flag4, std::uint32_t flag5) = 0;
    // Without n, the order of the calls decides which timecode is which, so a caller that must
    // keep a given number uses PutTimecode.
    virtual bool AddTimecode(std::uint32_t timecode, std::uint32_t userBits, std::uint32_t flag0,
                             std::uint32_t flag1, std::uint32_t flag2, std::uint32_t flag3,
                             std::uint32_t flag4, std::uint32_t flag5) = 0;
    // Needs four readable bytes; tags 9 to 16 again leave eight numbers.
    virtual bool PutTimecodeExtension(std::int32_t n, const std::uint8_t* bytes) = 0;
    virtual bool AddTimecodeExtension(const std::uint8_t* bytes) = 0;
    // The format has the single tag 17 for this two-byte item, and ZELMETADATA stores it for n 0
    // only.
    virtual bool PutShortValue(std::int32_t n, const std::uint8_t* bytes) = 0;
    virtual bool AddShortValue(const std::uint8_t* bytes) = 0;
    // Three bytes, one for each plane: ApplyToSampleConfig reads them as the first statistic of
    // planes 1, 2 and 3. The nine bytes of PutPlaneStatistics include these values, so a frame
    // needs one of the two items.
    virtual bool PutFirstPlaneStatistics(std::int32_t n, const std::uint8_t* bytes) = 0;
    virtual bool AddFirstPlaneStatistics(const std::uint8_t* bytes) = 0;
    virtual bool PutWordA(std::uint32_t value) = 0;
    // The length is the caller's choice here, within the payload limit of the version. Tags 64 to
    // 254 are reserved for these items, so n runs from 0 to 190 (64 + 190 = 254).
    virtual bool PutPrivate(std::int32_t n, const std::uint8_t* data, std::uint32_t length) = 0;
    virtual bool PutSevenBitBytes(const std::uint8_t* bytes) = 0;
    virtual bool PutPlaneStatistics(std::int32_t n, const std::uint8_t* bytes) = 0;
    virtual bool AddPlaneStatistics(const std::uint8_t* bytes) = 0;
    // Must succeed before the bytes are fetched, because GetData answers null for an open packet.
    virtual bool EndPacket() = 0;

    // A block has a 6-byte header instead of the 12 bytes of a packet, and its size limit is 65535
    // bytes in either version.
    virtual bool BeginTextBlock() = 0;
    virtual bool PutKeyword(const char* keyword) = 0;
    virtual bool PutNamedValue(const char* key, const char* value) = 0;
    // Block types 2 to 33 belong to item blocks, so there are 32 numbers, and n 31 reaches the
    // last type (2 + 31 = 33).
    virtual bool BeginItemBlock(std::int32_t n) = 0;
    // The nested packet is passed in as bytes. Since an encoder holds one unit at a time, the
    // packet must come from a second encoder or be copied out before the block is begun.
    virtual bool PutNestedReservedPacket(const std::uint8_t* packet, std::uint64_t length) = 0;
    virtual bool PutNestedWidePacket(const std::uint8_t* packet, std::uint64_t length) = 0;
    virtual bool PutNestedFramePacket(const std::uint8_t* packet, std::uint64_t length) = 0;
    // Word blocks have the 32 types after the item blocks, 34 to 65.
    virtual bool BeginWordBlock(std::int32_t n) = 0;
    virtual bool PutWordB(std::uint32_t value) = 0;
    virtual bool EndBlock() = 0;
};

// Refuses everything; the encoder overrides what it writes.
class CQXUserData_Encode : public IQXUserData_Encode {
public:
    // Null here and 0 from GetSize are the same answers an encoder gives without a finished unit,
    // so callers need no special case.
    const std::uint8_t* GetData() override { return nullptr; }
    std::uint64_t GetSize() override { return 0; }
    bool SetVersion(std::int32_t) override { return false; }
    bool BeginWidePacket(std::uint32_t) override { return false; }
    bool CloseWideHeader() override { return false; }
    bool PutWide64(std::int32_t, const std::uint8_t*) override { return false; }
    bool AddWide64(const std::uint8_t*) override { return false; }
    bool PutWide32(std::int32_t, const std::uint8_t*) override { return false; }
    bool AddWide32(const std::uint8_t*) override { return false; }
    bool BeginFramePacket(std::uint32_t) override { return false; }
    bool SetFrameNibble(std::uint32_t, std::uint32_t) override { return false; }
    bool PutTimecode(std::int32_t, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t,
                     std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t) override {
        return false;
    }
    bool AddTimecode(std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t,
                     std::uint32_t, std::uint32_t, std::uint32_t) override {
        return false;
    }
    bool PutTimecodeExtension(std::int32_t, const std::uint8_t*) override { return false; }
    bool AddTimecodeExtension(const std::uint8_t*) override { return false; }
    bool PutShortValue(std::int32_t, const std::uint8_t*) override { return false; }
    bool AddShortValue(const std::uint8_t*) override { return false; }
    bool PutFirstPlaneStatistics(std::int32_t, const std::uint8_t*) override { return false; }
    bool AddFirstPlaneStatistics(const std::uint8_t*) override { return false; }
    bool PutWordA(std::uint32_t) override { return false; }
    bool PutPrivate(std::int32_t, const std::uint8_t*, std::uint32_t) override { return false; }
    bool PutSevenBitBytes(const std::uint8_t*) override { return false; }
    bool PutPlaneStatistics(std::int32_t, const std::uint8_t*) override { return false; }
    bool AddPlaneStatistics(const std::uint8_t*) override { return false; }
    bool EndPacket() override { return false; }
    bool BeginTextBlock() override { return false; }
    bool PutKeyword(const char*) override { return false; }
    bool PutNamedValue(const char*, const char*) override { return false; }
    bool BeginItemBlock(std::int32_t) override { return false; }
    bool PutNestedReservedPacket(const std::uint8_t*, std::uint64_t) override { return false; }
    bool PutNestedWidePacket(const std::uint8_t*, std::uint64_t) override { return false; }
    bool PutNestedFramePacket(const std::uint8_t*, std::uint64_t) override { return false; }
    bool BeginWordBlock(std::int32_t) override { return false; }
    bool PutWordB(std::uint32_t) override { return false; }
    bool EndBlock() override { return false; }
};

// Takes the version and name from USERDATAVERSION and the operations from CQXUserData_Encode.
// Delete it as itself or through the interface, not through USERDATAVERSION, which has no virtual
// destructor.
class USERDATAENCODER : public USERDATAVERSION, public CQXUserData_Encode {
public:
    // The state of the unit being built.
    enum State : std::int32_t {
        // The values have gaps, so test states by name and not by range.
        None = 0,
        WideHeaderOpen = 3,
        WidePacket = 4,
        FrameHeaderOpen = 5,
        FramePacket = 6,
        TextBlock = 7,
        ItemBlock = 8,
        WordBlock = 15,
        Finished = 16,
    };

    // A new encoder (version 1, "ZEL", no unit), or null without memory.
    static USERDATAENCODER* Create();

    // The member initialisers alone give the state that Create promises: no unit, all counters 0,
    // version 1 and its name.
    USERDATAENCODER() = default;
    ~USERDATAENCODER() override = default;
    // With copying deleted and no move declared, an encoder stays where it was made and is handed
    // on by pointer.
    USERDATAENCODER(const USERDATAENCODER&) = delete;
    USERDATAENCODER& operator=(const USERDATAENCODER&) = delete;

    const std::uint8_t* GetData() override;
    std::uint64_t GetSize() override;
    // Call this before a Begin operation, because an open unit is lost. The version also sets the
    // largest payload: 16383 bytes for a non-zero version, but 251 for version 0, where one byte
    // holds payload + 4 and 251 + 4 = 255 fills it.
    bool SetVersion(std::int32_t version) override;

    bool BeginWidePacket(std::uint32_t value) override;
    bool CloseWideHeader() override;
    bool PutWide64(std::int32_t n, const std::uint8_t* bytes) override;
    bool AddWide64(const std::uint8_t* bytes) override;
    bool PutWide32(std::int32_t n, const std::uint8_t* bytes) override;
    bool AddWide32(const std::uint8_t* bytes) override;

    bool BeginFramePacket(std::uint32_t frameNumber) override;
    bool SetFrameNibble(std::uint32_t value, std::uint32_t flag) override;
    bool PutTimecode(std::int32_t n, std::uint32_t timecode, std::uint32_t userBits,
                     std::uint32_t flag0, std::uint32_t flag1, std::uint32_t flag2,
                     std::uint32_t flag3, std::uint32_t flag4, std::uint32_t flag5) override;
    bool AddTimecode(std::uint32_t timecode, std::uint32_t userBits, std::uint32_t flag0,
                     std::uint32_t flag1, std::uint32_t flag2, std::uint32_t flag3,
                     std::uint32_t flag4, std::uint32_t flag5) override;
    bool PutTimecodeExtension(std::int32_t n, const std::uint8_t* bytes) override;
    bool AddTimecodeExtension(const std::uint8_t* bytes) override;
    bool PutShortValue(std::int32_t n, const std::uint8_t* bytes) override;
    bool AddShortValue(const std::uint8_t* bytes) override;
    bool PutFirstPlaneStatistics(std::int32_t n, const std::uint8_t* bytes) override;
    bool AddFirstPlaneStatistics(const std::uint8_t* bytes) override;
    bool PutWordA(std::uint32_t value) override;
    bool PutPrivate(std::int32_t n, const std::uint8_t* data, std::uint32_t length) override;
    bool PutSevenBitBytes(const std::uint8_t* bytes) override;
    bool PutPlaneStatistics(std::int32_t n, const std::uint8_t* bytes) override;
    bool AddPlaneStatistics(const std::uint8_t* bytes) override;
    bool EndPacket() override;

    bool BeginTextBlock() override;
    bool PutKeyword(const char* keyword) override;
    bool PutNamedValue(const char* key, const char* value) override;
    bool BeginItemBlock(std::int32_t n) override;
    bool PutNestedReservedPacket(const std::uint8_t* packet, std::uint64_t length) override;
    bool PutNestedWidePacket(const std::uint8_t* packet, std::uint64_t length) override;
    bool PutNestedFramePacket(const std::uint8_t* packet, std::uint64_t length) override;
    bool BeginWordBlock(std::int32_t n) override;
    bool PutWordB(std::uint32_t value) override;
    bool EndBlock() override;

    State CurrentState() const { return state_; }
    // The bytes of the unit so far, finished or not.
    const std::uint8_t* UnitBytes() const;
    // Counts the bytes of an open unit too, while GetSize stays 0 until the unit is finished.
    std::uint64_t UnitSize() const { return buffer_.Count(); }

private:
    // The automatic counters of the Add operations.
    enum Counter {
        // These values index counters_, so a new one goes before CounterCount, which sizes the
        // array.
        CounterWide64,
        CounterWide32,
        CounterTimecode,
        CounterTimecodeExtension,
        CounterShortValue,
        CounterFirstPlaneStatistics,
        CounterPlaneStatistics,
        CounterCount
    };

    void Discard();
    bool InState(State a) const { return state_ == a; }
    bool InState(State a, State b) const { return state_ == a || state_ == b; }
    bool InState(State a, State b, State c) const {
        return state_ == a || state_ == b || state_ == c;
    }
    // Appends the tag and the bytes as one step: nothing is appended when the
    // buffer cannot grow or when bytes is null with a non-zero count.
    bool AppendItem(std::uint8_t tag, const std::uint8_t* bytes, std::uint64_t count);
    // Takes the payload in two pieces, so that a caller need not join them in an array of its own
    // first.
    bool AppendItem(std::uint8_t tag, const std::uint8_t* first, std::uint64_t firstCount,
                    const std::uint8_t* second, std::uint64_t secondCount);
    bool BeginPacket(std::uint32_t value, State state);
    bool SetMarkerWord(std::uint32_t value, State required, State next);
    bool BeginBlock(std::uint8_t type, State state);
    bool PutNestedPacket(std::uint8_t tag, const std::uint8_t* packet, std::uint64_t length);
    bool NextCounter(Counter counter, std::int32_t* n);

    State state_ = None;
    // One count per kind of item, so that adding timecodes does not shift the numbers of the
    // extensions.
    std::int32_t counters_[CounterCount] = {};
    BYTEARRAY buffer_;
};

}  // namespace QXMetaData
