#pragma once

#include <cstdint>
#include <vector>

#include "contract/multiplexer_interface.h"
#include "plugins/fmp4/web/web_results.h"

namespace KelixResult {
inline constexpr std::int32_t kMultiplexerBadVideoInfo =
    Code(0xB00E0009);  // "Multiplexer: bad or missing video information"
inline constexpr std::int32_t kMultiplexerBadAudioInfo =
    Code(0xB00E000A);  // "Multiplexer: bad or missing audio information"
inline constexpr std::int32_t kMultiplexerNoTracks =
    Code(0xB00E0015);  // "Multiplexer: missing or unsupported video/audio combination"
}  // namespace KelixResult

// The payload forms a fragment carries: H.264 access units go from Annex B
// start codes to 4-byte big-endian lengths (with a fresh delimiter and the
// track's latest parameter sets in front of every IDR picture), AAC frames
// lose their ADTS header. Keeps the track's SPS and PPS (NAL header byte
// included, no start code) for the decoder configuration box.
class NALUNITSUPPORT {
public:
    struct Unit {
        const std::uint8_t* data = nullptr;  // from the NAL header byte
        std::uint32_t length = 0;
    };
    // The first unit of the wanted type before the first slice.
    static bool FindNalUnit(const std::uint8_t* bytes, std::uint32_t length, int wanted, Unit* out);

    struct AccessUnit {
        const std::uint8_t* prefix = nullptr;  // Annex B, to go before the body
        std::uint32_t prefixLength = 0;
        const std::uint8_t* body = nullptr;  // Annex B
        std::uint32_t bodyLength = 0;
        bool key = false;
    };
    // Splits an Annex B access unit into what goes in front of it and its
    // body, and takes its parameter sets; false when a buffer cannot grow.
    bool PrepareAccessUnit(const std::uint8_t* bytes, std::uint32_t length, AccessUnit* out);

    // Appends every unit after a start code as length + unit; bytes before
    // the first start code are dropped. 0 or 0xB00E0008.
    static std::int32_t AppendLengthPrefixed(std::vector<std::uint8_t>* buffer,
                                             const std::uint8_t* bytes, std::uint32_t length);

    // PrepareAccessUnit and both appends into payload.
    std::int32_t ConvertAccessUnit(const std::uint8_t* bytes, std::uint32_t length,
                                   std::vector<std::uint8_t>* payload, bool* key);

    struct AdtsResult {
        const std::uint8_t* payload = nullptr;
        std::uint64_t length = 0;
        bool hadHeader = false;  // a header was removed: a key frame
    };
    // One ADTS frame whose length field must equal the sample's, or a sample
    // without ADTS header taken whole. 0 or 0xB00E000A.
    static std::int32_t CheckAdts(const std::uint8_t* bytes, std::uint64_t length, AdtsResult* out);

    const std::vector<std::uint8_t>& Sps() const { return sps_; }
    const std::vector<std::uint8_t>& Pps() const { return pps_; }
    bool SetSps(const std::uint8_t* data, std::uint32_t length);
    bool SetPps(const std::uint8_t* data, std::uint32_t length);

private:
    std::vector<std::uint8_t> prefix_;
    std::vector<std::uint8_t> sps_;
    std::vector<std::uint8_t> pps_;
};
