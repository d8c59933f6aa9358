#include "formats/mp4/aac_config.h"

namespace HLS {
namespace {

// Reads bits from the front, most significant first.
class BitReader {
public:
    BitReader(const std::uint8_t* bytes, std::uint32_t length) : bytes_(bytes), length_(length) {}
    // False when fewer than `count` bits remain.
    bool Read(int count, std::uint32_t* value) {
        if (static_cast<std::uint64_t>(at_) + count > std::uint64_t{length_} * 8) return false;
        *value = 0;
        for (int i = 0; i < count; ++i, ++at_)
            *value = *value << 1 | ((bytes_[at_ / 8] >> (7 - at_ % 8)) & 1u);
        return true;
    }
    std::uint32_t Bit() const { return at_; }
    void Seek(std::uint32_t bit) { at_ = bit; }
    // To the next byte boundary of the bytes read (the element's byte_alignment()).
    void Align() { at_ = (at_ + 7) / 8 * 8; }

private:
    const std::uint8_t* bytes_;
    std::uint32_t length_;
    std::uint32_t at_ = 0;
};

// Appends bits, most significant first.
class BitWriter {
public:
    void Write(int count, std::uint32_t value) {
        for (int i = count - 1; i >= 0; --i, ++at_) {
            if (at_ % 8 == 0) bytes_.push_back(0);
            bytes_.back() |= static_cast<std::uint8_t>(((value >> i) & 1u) << (7 - at_ % 8));
        }
    }
    void Align() { at_ = (at_ + 7) / 8 * 8; }
    std::vector<std::uint8_t> Take() { return std::move(bytes_); }

private:
    std::vector<std::uint8_t> bytes_;
    std::uint32_t at_ = 0;
};

// Where a program_config_element (ISO/IEC 14496-3 4.4.1.1) lies: its fields up to the
// byte alignment, then its comment, and the channels it lays out.
struct ProgramConfig {
    std::uint32_t fields_begin = 0;  // bits
    std::uint32_t fields_end = 0;
    std::uint32_t comment_begin = 0;  // after the alignment
    std::uint32_t comment_bytes = 0;
    std::uint32_t channels = 0;
};

bool ReadProgramConfig(BitReader& bits, ProgramConfig* pce) {
    pce->fields_begin = bits.Bit();
    std::uint32_t skipped = 0, front = 0, side = 0, back = 0, lfe = 0, assoc = 0, cc = 0;
    if (!bits.Read(10, &skipped)) return false;  // tag, object type, frequency index
    if (!bits.Read(4, &front) || !bits.Read(4, &side) || !bits.Read(4, &back) ||
        !bits.Read(2, &lfe) || !bits.Read(3, &assoc) || !bits.Read(4, &cc))
        return false;
    for (int mixdown = 0; mixdown < 3; ++mixdown) {  // mono, stereo, matrix
        std::uint32_t present = 0;
        if (!bits.Read(1, &present)) return false;
        if (present && !bits.Read(mixdown == 2 ? 3 : 4, &skipped)) return false;
    }
    std::uint32_t channels = lfe;
    for (std::uint32_t i = 0; i < front + side + back; ++i) {
        std::uint32_t is_cpe = 0;
        if (!bits.Read(1, &is_cpe) || !bits.Read(4, &skipped)) return false;
        channels += is_cpe ? 2 : 1;
    }
    // LFE and data element tags, then coupling channel elements (a switch and a tag).
    for (std::uint32_t i = 0; i < lfe + assoc; ++i)
        if (!bits.Read(4, &skipped)) return false;
    for (std::uint32_t i = 0; i < cc; ++i)
        if (!bits.Read(5, &skipped)) return false;
    pce->fields_end = bits.Bit();
    bits.Align();
    if (!bits.Read(8, &pce->comment_bytes)) return false;
    pce->comment_begin = bits.Bit();
    for (std::uint32_t i = 0; i < pce->comment_bytes; ++i)
        if (!bits.Read(8, &skipped)) return false;
    pce->channels = channels;
    return true;
}

std::uint32_t ReadObjectType(BitReader& bits) {
    std::uint32_t type = 0, escaped = 0;
    if (!bits.Read(5, &type)) return 0;
    if (type == 31) return bits.Read(6, &escaped) ? 32 + escaped : 0;
    return type;
}

bool SkipFrequency(BitReader& bits) {
    std::uint32_t index = 0, explicit_rate = 0;
    if (!bits.Read(4, &index)) return false;
    return index != 15 || bits.Read(24, &explicit_rate);
}

// Object types whose configuration goes on with a GASpecificConfig (AAC and its kin).
bool HasGeneralConfig(std::uint32_t type) {
    constexpr std::uint32_t kTypes = 1u << 1 | 1u << 2 | 1u << 3 | 1u << 4 | 1u << 6 | 1u << 7 |
                                     1u << 17 | 1u << 19 | 1u << 20 | 1u << 21 | 1u << 22 |
                                     1u << 23;
    return type < 32 && ((kTypes >> type) & 1u) != 0;
}

// The configuration's channelConfiguration, with `bits` left where a program config
// element would begin; false when the bytes end first or the object type carries no
// general audio configuration (so no element).
bool ReadConfiguration(BitReader& bits, std::uint32_t* channel_configuration, bool* has_element) {
    std::uint32_t type = ReadObjectType(bits);
    if (type == 0 || !SkipFrequency(bits) || !bits.Read(4, channel_configuration)) return false;
    if (type == 5 || type == 29) {  // SBR or PS: the core's type follows
        if (!SkipFrequency(bits)) return false;
        type = ReadObjectType(bits);
        std::uint32_t extension_channels = 0;
        if (type == 22 && !bits.Read(4, &extension_channels)) return false;
    }
    *has_element = HasGeneralConfig(type);
    if (!*has_element) return true;
    // frameLengthFlag, dependsOnCoreCoder (with a 14-bit delay), extensionFlag.
    std::uint32_t flag = 0, delay = 0;
    if (!bits.Read(1, &flag) || !bits.Read(1, &flag)) return false;
    if (flag && !bits.Read(14, &delay)) return false;
    return bits.Read(1, &flag);
}

// The configuration's program config element as the first element of an ADTS raw
// data block: its element id, the element, aligned to the block's bytes. Empty when
// the configuration has another channelConfiguration or no readable element.
std::vector<std::uint8_t> AdtsProgramConfigElement(const std::uint8_t* config,
                                                   std::uint32_t length) {
    if (!config) return {};
    BitReader bits(config, length);
    std::uint32_t channel_configuration = 0;
    bool has_element = false;
    ProgramConfig pce;
    if (!ReadConfiguration(bits, &channel_configuration, &has_element) ||
        channel_configuration != 0 || !has_element || !ReadProgramConfig(bits, &pce) ||
        pce.channels == 0)
        return {};
    // Copied field for field; the alignment is the block's, which differs from the
    // configuration's once the three bits of the element id precede the fields.
    BitWriter out;
    out.Write(3, 5);
    std::uint32_t value = 0;
    bits.Seek(pce.fields_begin);
    for (std::uint32_t at = pce.fields_begin; at < pce.fields_end; at = bits.Bit()) {
        const int count = static_cast<int>(pce.fields_end - at < 16 ? pce.fields_end - at : 16);
        bits.Read(count, &value);
        out.Write(count, value);
    }
    out.Align();
    out.Write(8, pce.comment_bytes);
    bits.Seek(pce.comment_begin);
    for (std::uint32_t i = 0; i < pce.comment_bytes; ++i) {
        bits.Read(8, &value);
        out.Write(8, value);
    }
    return out.Take();
}

}  // namespace

std::uint32_t AacConfigChannels(const std::uint8_t* config, std::uint32_t length) {
    if (!config) return 0;
    BitReader bits(config, length);
    std::uint32_t channel_configuration = 0;
    bool has_element = false;
    if (!ReadConfiguration(bits, &channel_configuration, &has_element)) {
        // The channelConfiguration alone still counts when what follows it is cut short.
        BitReader again(config, length);
        std::uint32_t type = ReadObjectType(again);
        if (type == 0 || !SkipFrequency(again) || !again.Read(4, &channel_configuration)) return 0;
        if (channel_configuration == 0) return 0;
    }
    // ISO/IEC 14496-3 channel configurations 1 to 7, then those of later amendments.
    static constexpr std::uint32_t kChannels[16] = {0, 1, 2, 3, 4, 5,  6, 8,
                                                    0, 0, 0, 7, 8, 24, 8, 0};
    if (channel_configuration != 0) return kChannels[channel_configuration];
    ProgramConfig pce;
    return has_element && ReadProgramConfig(bits, &pce) ? pce.channels : 0;
}

std::uint32_t AdtsProgramConfigChannels(const std::uint8_t* block, std::uint32_t length) {
    if (!block) return 0;
    BitReader bits(block, length);
    constexpr std::uint32_t kIdPce = 5;
    std::uint32_t id = 0;
    ProgramConfig pce;
    if (!bits.Read(3, &id) || id != kIdPce || !ReadProgramConfig(bits, &pce)) return 0;
    return pce.channels;
}

bool BuildAdtsHeader(std::uint8_t c0, std::uint8_t c1, std::uint32_t payload_length,
                     std::uint8_t out[7]) {
    constexpr std::uint32_t kHeaderBytes = 7, kMaxFrame = 8191;  // a 13-bit length
    if (payload_length > kMaxFrame - kHeaderBytes) return false;
    const std::uint32_t n = payload_length + kHeaderBytes;
    const std::uint32_t object_type = c0 >> 3;
    const std::uint32_t profile = (object_type - 1) & 3;
    const std::uint32_t frequency = ((c0 & 7u) << 1) | (c1 >> 7);
    const std::uint32_t channels = (c1 >> 3) & 0xF;
    out[0] = 0xFF;
    out[1] = 0xF1;
    out[2] = std::uint8_t((profile << 6) | (frequency << 2) | (channels >> 2));
    out[3] = std::uint8_t(((channels & 3) << 6) | ((n >> 11) & 3));
    out[4] = std::uint8_t((n >> 3) & 0xFF);
    out[5] = std::uint8_t(((n & 7) << 5) | 0x1F);
    out[6] = 0xFC;
    return true;
}

bool AdtsFramer::Configure(const std::uint8_t* config, std::uint32_t length) {
    if (config == nullptr || length < 2) return false;
    head_[0] = config[0];
    head_[1] = config[1];
    element_ = AdtsProgramConfigElement(config, length);
    configured_ = true;
    return true;
}

bool AdtsFramer::Frame(const std::uint8_t* payload, std::uint32_t length,
                       std::vector<std::uint8_t>& out) const {
    if (!configured_) return false;
    const std::uint64_t body = std::uint64_t{length} + element_.size();
    std::uint8_t header[7];
    if (body > 0xFFFFFFFFu ||
        !BuildAdtsHeader(head_[0], head_[1], static_cast<std::uint32_t>(body), header))
        return false;
    out.assign(header, header + 7);
    out.insert(out.end(), element_.begin(), element_.end());
    if (length > 0) out.insert(out.end(), payload, payload + length);
    return true;
}

}  // namespace HLS
