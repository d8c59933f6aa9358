/*
 * Splits one section, fed in pieces of whatever size, into header fields, a descriptor loop and a
 * closing CRC. Feed drives Step, which collects the header and CRC in gather_ and passes the loop
 * to the inherited descriptor parser. CA entries are therefore reported before the CRC has been
 * read. After the CRC, input is swallowed until Restart.
 */
#include "formats/mpeg/mpeg2_cat_parser.h"

#include <algorithm>

#include "formats/mpeg/psi_util.h"

namespace MPEG {

void Mpeg2CATParser::Restart() {
    state_ = kStart;
    remaining_ = 0;
    loopStart_ = 0;
    consumed_ = 0;
    gather_.Clear();
}

void Mpeg2CATParser::Feed(const uint8_t* data, int32_t length) {
    if (data == nullptr || length <= 0) return;
    gather_.Drive(data, length, [&](int32_t& pos) { return Step(consumed_, data, length, pos); });
    consumed_ += length;
}

void Mpeg2CATParser::OnCADescriptor(int32_t position, uint16_t CA_system_ID, uint16_t CA_PID) {
    // The descriptor parser counts from the loop's first byte, so loopStart_ turns its position
    // into a section offset.
    OnCAEntry(loopStart_ + position, CA_system_ID, CA_PID);
}

bool Mpeg2CATParser::Step(int32_t base, const uint8_t* data, int32_t length, int32_t& pos) {
    switch (state_) {
        case kStart:
            gather_.Begin(8, base + pos);
            state_ = kHeader;
            return true;

        case kHeader: {
            const uint8_t* h = gather_.Bytes();
            const uint16_t sectionLength = detail::Length12(h + 1);
            OnSection(gather_.Position(), h[0], sectionLength, (h[5] >> 1) & 0x1F, h[5] & 1, h[6],
                      h[7]);
            // Five of the counted bytes are already in the 8-byte header: a sectionLength of 15
            // leaves 10, six for descriptors and four for the CRC.
            remaining_ = sectionLength - 5;
            loopStart_ = base + pos;
            // Each loop starts clean, whatever an earlier, cut-off section left behind.
            Mpeg2DescParser::Restart();
            state_ = kDescriptors;
            return true;
        }

        case kDescriptors: {
            const int32_t loop = std::max(remaining_ - 4, 0);
            const int32_t n = std::min(loop, length - pos);
            if (n > 0) {
                Mpeg2DescParser::Feed(data + pos, n);
                pos += n;
                remaining_ -= n;
            }
            // The loop goes on in a later Feed, with remaining_ holding what is left.
            if (n < loop) return false;
            remaining_ = 4;
            gather_.Begin(4, base + pos);
            state_ = kCRC;
            return true;
        }

        case kCRC:
            OnCRC(gather_.Position(), detail::Be32(gather_.Bytes()));
            state_ = kDone;
            return true;

        case kDone:
            pos = length;
            return false;
    }
    return false;
}

}  // namespace MPEG
