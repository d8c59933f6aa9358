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

private:
    const std::uint8_t* bytes_;
    std::uint32_t length_;
    std::uint32_t at_ = 0;
};

}  // namespace

std::uint32_t AacConfigChannels(const std::uint8_t* config, std::uint32_t length) {
    if (!config) return 0;
    BitReader bits(config, length);
    std::uint32_t object_type = 0, frequency_index = 0, channel_configuration = 0, skipped = 0;
    if (!bits.Read(5, &object_type)) return 0;
    if (object_type == 31 && !bits.Read(6, &skipped)) return 0;  // escaped object type
    if (!bits.Read(4, &frequency_index)) return 0;
    if (frequency_index == 15 && !bits.Read(24, &skipped)) return 0;  // explicit frequency
    if (!bits.Read(4, &channel_configuration)) return 0;
    // ISO/IEC 14496-3 channel configurations 1 to 7, then those of later amendments.
    static constexpr std::uint32_t kChannels[16] = {0, 1, 2, 3, 4, 5,  6, 8,
                                                    0, 0, 0, 7, 8, 24, 8, 0};
    return kChannels[channel_configuration];
}

}  // namespace HLS
