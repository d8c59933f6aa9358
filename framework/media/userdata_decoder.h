#pragma once

#include <cstdint>

#include "framework/media/metadata_listeners.h"
#include "framework/media/userdata_version.h"

namespace QXMetaData {

// Reads the per-frame metadata format and reports every item to listeners.
// Each operation takes the position of the first byte (kUnknownPosition when
// not known), an index handed to every listener call, and the bytes; it
// answers true only when the whole input was consumed without error. The
// first malformed header or item ends the decoding; what was reported before
// stays reported. No byte outside [data, data + length) is ever read.
class IQXUserData_Decode {
public:
    virtual ~IQXUserData_Decode() = default;
    // Packets of a kind this decoder does not read: always false, no listener call.
    virtual bool DecodeReservedPackets(std::uint64_t position, std::int32_t index,
                                       const std::uint8_t* data, std::uint64_t length) = 0;
    virtual bool DecodeWidePackets(std::uint64_t position, std::int32_t index,
                                   const std::uint8_t* data, std::uint64_t length) = 0;
    virtual bool DecodeFramePackets(std::uint64_t position, std::int32_t index,
                                    const std::uint8_t* data, std::uint64_t length) = 0;
    virtual bool DecodeBlocks(std::uint64_t position, std::int32_t index, const std::uint8_t* data,
                              std::uint64_t length) = 0;
};

// Refuses everything; the decoder overrides what it reads.
class CQXUserData_Decode : public IQXUserData_Decode {
public:
    bool DecodeReservedPackets(std::uint64_t, std::int32_t, const std::uint8_t*,
                               std::uint64_t) override {
        return false;
    }
    bool DecodeWidePackets(std::uint64_t, std::int32_t, const std::uint8_t*,
                           std::uint64_t) override {
        return false;
    }
    bool DecodeFramePackets(std::uint64_t, std::int32_t, const std::uint8_t*,
                            std::uint64_t) override {
        return false;
    }
    bool DecodeBlocks(std::uint64_t, std::int32_t, const std::uint8_t*, std::uint64_t) override {
        return false;
    }
};

class USERDATADECODER : public USERDATAVERSION,
                        public CQXUserData_Decode,
                        public XQXMetaData_UserData {
public:
    // A new decoder (version 1, "ZEL", no listeners), or null without memory.
    static USERDATADECODER* Create();

    USERDATADECODER() = default;
    ~USERDATADECODER() override = default;
    USERDATADECODER(const USERDATADECODER&) = delete;
    USERDATADECODER& operator=(const USERDATADECODER&) = delete;

    bool DecodeReservedPackets(std::uint64_t position, std::int32_t index, const std::uint8_t* data,
                               std::uint64_t length) override;
    bool DecodeWidePackets(std::uint64_t position, std::int32_t index, const std::uint8_t* data,
                           std::uint64_t length) override;
    bool DecodeFramePackets(std::uint64_t position, std::int32_t index, const std::uint8_t* data,
                            std::uint64_t length) override;
    bool DecodeBlocks(std::uint64_t position, std::int32_t index, const std::uint8_t* data,
                      std::uint64_t length) override;

    std::int32_t ItemListCounter() const { return listCounter_; }

    // One item's bytes as a handler receives them.
    struct Item {
        std::uint64_t position;
        std::int32_t index;
        std::int32_t n;  // the item's number within its kind
        std::uint8_t tag;
        const std::uint8_t* bytes;
        std::uint32_t length;
    };
    using ItemHandler = bool (USERDATADECODER::*)(const Item& item);
    using ValueHandler = bool (USERDATADECODER::*)(std::uint64_t position, std::int32_t index,
                                                   std::uint32_t value);
    using EndHandler = void (USERDATADECODER::*)(std::uint64_t position, std::int32_t index);

    // What a decode operation does with each entry; null is a refusal.
    struct HandlerTable {
        ValueHandler header;
        ValueHandler marker;
        EndHandler end;
        ItemHandler timecode;
        ItemHandler timecodeExtension;
        ItemHandler shortValue;
        ItemHandler firstPlaneStatistics;
        ItemHandler wordA;
        ItemHandler wide32;
        ItemHandler wide64;
        ItemHandler nestedReserved;
        ItemHandler nestedWide;
        ItemHandler nestedFrame;
        ItemHandler wordB;
        ItemHandler sevenBitBytes;
        ItemHandler planeStatistics;
        ItemHandler privateItem;
    };

private:
    bool DecodePackets(const HandlerTable& table, std::uint64_t position, std::int32_t index,
                       const std::uint8_t* data, std::uint64_t length);
    // Reads the bytes as one item list; position is that of the first byte.
    bool ReadItemList(const HandlerTable& table, std::uint64_t position, std::int32_t index,
                      const std::uint8_t* data, std::uint64_t length);
    // Reads one item at data[offset]; on success offset is past it.
    bool ReadItem(const HandlerTable& table, std::uint64_t position, std::int32_t index,
                  const std::uint8_t* data, std::uint64_t length, std::uint64_t& offset);
    bool DecodeText(std::uint64_t position, std::int32_t index, const std::uint8_t* data,
                    std::uint64_t length);

    // Handlers.
    bool OnHeaderWide(std::uint64_t position, std::int32_t index, std::uint32_t value);
    bool OnHeaderFrame(std::uint64_t position, std::int32_t index, std::uint32_t value);
    bool OnMarkerWide(std::uint64_t position, std::int32_t index, std::uint32_t value);
    bool OnMarkerFrame(std::uint64_t position, std::int32_t index, std::uint32_t value);
    void OnEndWide(std::uint64_t position, std::int32_t index);
    void OnEndFrame(std::uint64_t position, std::int32_t index);
    bool HandleTimecode(const Item& item);
    bool HandleTimecodeExtension(const Item& item);
    bool HandleShortValue(const Item& item);
    bool HandleFirstPlaneStatistics(const Item& item);
    bool HandleWordA(const Item& item);
    bool HandleWordB(const Item& item);
    bool HandleWide32(const Item& item);
    bool HandleWide64(const Item& item);
    bool HandleNestedReserved(const Item& item);
    bool HandleNestedWide(const Item& item);
    bool HandleNestedFrame(const Item& item);
    bool HandleSevenBitBytes(const Item& item);
    bool HandlePlaneStatistics(const Item& item);
    bool HandleWidePrivate(const Item& item);
    bool HandleFramePrivate(const Item& item);

    static const HandlerTable kReservedTable;
    static const HandlerTable kWideTable;
    static const HandlerTable kFrameTable;
    static const HandlerTable kItemBlockTable;
    static const HandlerTable kWordBlockTable;

    std::int32_t listCounter_ = 0;
    std::int32_t currentList_ = 0;
};

}  // namespace QXMetaData
