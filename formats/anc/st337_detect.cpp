/*
 * Feeds PCM samples one at a time through a small state machine. Leading zeros are passed over,
 * the first other sample fixes the word width, and that width decides how the following sample is
 * checked. Buffers that do not divide into whole frames are refused before a sample is read.
 */
#include "formats/anc/st337_detect.h"

namespace {

// Goes from the last byte down, so the first byte ends up lowest: 72 F8 gives 0xF872.
std::uint32_t ReadLittle(const std::uint8_t* at, std::uint32_t bytes) {
    std::uint32_t value = 0;
    for (std::uint32_t i = bytes; i > 0; --i) value = (value << 8) | at[i - 1];
    return value;
}

// The word width a Pa sync word announces in a container, 0 for none.
std::uint32_t WordBits(std::uint32_t sample, std::uint32_t bytes) {
    struct Sync {
        std::uint32_t bytes;
        std::uint32_t pa;
        std::uint32_t bits;
    };
    // Words sit at the top of the container, and the unused low bits must be zero to match: 0xF872
    // in 3 bytes is 0xF87200.
    static constexpr Sync kSyncs[] = {
        {2, 0xF872, 16},     {3, 0xF87200, 16},   {3, 0x6F8720, 20},   {3, 0x96F872, 24},
        {4, 0xF8720000, 16}, {4, 0x6F872000, 20}, {4, 0x96F87200, 24},
    };
    for (const Sync& sync : kSyncs) {
        if (sync.bytes == bytes && sync.pa == sample) return sync.bits;
    }
    return 0;
}

bool IsPb(std::uint32_t sample, std::uint32_t bytes, std::uint32_t bits) {
    const std::uint32_t container = bytes * 8;
    if (bits == 16) return (sample >> (container - 16)) == 0x4E1F;
    // Does not underflow: widths of 20 and 24 come only from containers of 3 or 4 bytes, so the
    // shift is 0 or 8.
    const std::uint32_t top = sample >> (container - 24);
    return top == (bits == 20 ? 0x54E1F0u : 0xA54E1Fu);
}

}  // namespace

St337Result DetectSt337(const St337Layout& layout, const void* data, std::uint64_t length,
                        std::uint32_t channel, bool pair) {
    const std::uint32_t bytes = layout.bytesPerSample;
    if (bytes < 2 || bytes > 4 || layout.channels == 0 || data == nullptr)
        return St337Result::Untestable;
    const std::uint64_t frameSize = static_cast<std::uint64_t>(bytes) * layout.channels;
    if (length % frameSize != 0) return St337Result::Untestable;
    const std::uint32_t width = pair ? 2 : 1;
    if (channel + width > layout.channels) return St337Result::NotFound;
    const auto* base = static_cast<const std::uint8_t*>(data);
    const std::uint64_t frames = length / frameSize;
    enum { Waiting, AfterPa, Pc, Pd, AfterPd } state = Waiting;
    std::uint32_t bits = 0;
    // The state lives across frames, so in a pair Pa may be in the second channel and Pb in the
    // first channel of the next frame.
    for (std::uint64_t f = 0; f < frames; ++f) {
        for (std::uint32_t w = 0; w < width; ++w) {
            const std::uint32_t sample =
                ReadLittle(base + f * frameSize + (channel + w) * bytes, bytes);
            switch (state) {
                case Waiting:
                    if (sample == 0) break;
                    bits = WordBits(sample, bytes);
                    if (bits == 0) return St337Result::NotFound;
                    state = AfterPa;
                    break;
                case AfterPa:
                    if (!IsPb(sample, bytes, bits)) return St337Result::Mismatch;
                    state = Pc;
                    break;
                // Pc and Pd may have any value, zero included.
                case Pc:
                    state = Pd;
                    break;
                case Pd:
                    state = AfterPd;
                    break;
                case AfterPd:
                    return St337Result::Found;
            }
        }
    }
    // Reached by silence throughout, by an empty buffer and by one that ends before a sample
    // follows Pd.
    return St337Result::NotFound;
}
