#pragma once

#include <cstdint>

// The per-frame metadata format in video user data: packets with a 12-byte
// header (wide packets, frame packets) and blocks with a 6-byte header (text,
// item and word blocks), every number big-endian.
namespace QXMetaData {

namespace UserDataFormat {
inline constexpr std::uint64_t kPacketHeaderSize = 12;
inline constexpr std::uint64_t kBlockHeaderSize = 6;
// The largest payload of a packet: version 1 keeps it in 14 bits, version 0
// in byte 7 as payload + 4.
inline constexpr std::uint32_t kMaxPayloadVersion1 = 0x3FFF;
inline constexpr std::uint32_t kMaxPayloadVersion0 = 251;
inline constexpr std::uint32_t kMaxBlockSize = 65535;
// Marker bits of the length and marker words.
inline constexpr std::uint32_t kMarkerBits = 0x8001;

// Item tags.
inline constexpr std::uint8_t kTagFiller = 0;
inline constexpr std::uint8_t kTagTimecode = 1;           // 1..8
inline constexpr std::uint8_t kTagTimecodeExtension = 9;  // 9..16
inline constexpr std::uint8_t kTagShortValue = 17;
inline constexpr std::uint8_t kTagFirstPlaneStatistics = 18;
inline constexpr std::uint8_t kTagWordA = 19;
inline constexpr std::uint8_t kTagWide32 = 20;  // 20..23
inline constexpr std::uint8_t kTagWide64 = 24;  // 24..25
inline constexpr std::uint8_t kTagNestedReserved = 26;
inline constexpr std::uint8_t kTagNestedWide = 27;
inline constexpr std::uint8_t kTagNestedFrame = 28;
inline constexpr std::uint8_t kTagWordB = 29;
inline constexpr std::uint8_t kTagSevenBitBytes = 30;
inline constexpr std::uint8_t kTagPlaneStatistics = 31;
inline constexpr std::uint8_t kTagPrivate = 64;  // 64..254
inline constexpr std::uint8_t kTagSkipped = 255;

// Bytes after the tag of the fixed-size items.
inline constexpr std::uint32_t kTimecodeSize = 11;
inline constexpr std::uint32_t kTimecodeExtensionSize = 4;
inline constexpr std::uint32_t kShortValueSize = 2;
inline constexpr std::uint32_t kFirstPlaneStatisticsSize = 3;
inline constexpr std::uint32_t kWordSize = 4;
inline constexpr std::uint32_t kWide32Size = 32;
inline constexpr std::uint32_t kWide64Size = 64;
inline constexpr std::uint32_t kSevenBitBytesSize = 8;
inline constexpr std::uint32_t kPlaneStatisticsSize = 9;

inline constexpr std::int32_t kMaxPrivateNumber = 190;
inline constexpr std::int32_t kBlockNumbers = 32;

// Block types.
inline constexpr std::uint8_t kBlockText = 1;
inline constexpr std::uint8_t kBlockItemFirst = 2;   // 2..33
inline constexpr std::uint8_t kBlockWordFirst = 34;  // 34..65
}  // namespace UserDataFormat

// The version of the format and its three name letters: "ZEL" for a non-zero
// version, "VUR" for version 0.
class USERDATAVERSION {
public:
    static constexpr const char* kNameVersion1 = "ZEL";
    static constexpr const char* kNameVersion0 = "VUR";

    std::int32_t Version() const { return version_; }
    const char* Name() const { return name_; }
    // Sets the version and the name that belongs to it.
    void SetVersionAndName(std::int32_t version) {
        version_ = version;
        name_ = version != 0 ? kNameVersion1 : kNameVersion0;
    }

    // Checks a packet header against this version and name: bytes 1, 3 and 5
    // are the name letters; a non-zero version needs byte 7 equal to its low
    // byte and takes the payload length from bytes 8 and 9; version 0 needs
    // byte 7 at least 4 and bytes 8 and 9 zero, and the length is byte 7 - 4.
    // False for fewer than 12 bytes or any other header.
    bool CheckHeader(const std::uint8_t* header, std::uint64_t length,
                     std::uint32_t* payloadLength) const;

    // The payload length that bytes 8 and 9 of a version-1 header state.
    static std::uint32_t LengthWordPayload(std::uint8_t high, std::uint8_t low) {
        return ((static_cast<std::uint32_t>(high) * 128u) | (low / 2u)) & 0x3FFFu;
    }
    // Bytes 1, 3 and 5 of a packet header (or 0, 2 and 4 of a block header,
    // with stride 2 from first) equal the name.
    static bool NameAt(const std::uint8_t* first, const char* name) {
        return first[0] == static_cast<std::uint8_t>(name[0]) &&
               first[2] == static_cast<std::uint8_t>(name[1]) &&
               first[4] == static_cast<std::uint8_t>(name[2]);
    }

protected:
    std::int32_t version_ = 1;
    const char* name_ = kNameVersion1;
};

}  // namespace QXMetaData
