/*
 * Decodes one program association section from chunks of any size. Feed hands each chunk to
 * gather_, which runs Step once the bytes the previous state asked for are there. Step reports the
 * 8-byte header, one 4-byte entry per program and the CRC, then rests in kDone until Restart.
 * consumed_ turns positions within a chunk into section offsets.
 */
#include "formats/mpeg/mpeg2_pat_parser.h"

#include "formats/mpeg/psi_util.h"

namespace MPEG {

using detail::Be16;
using detail::Be32;

void Mpeg2PATParser::Restart() {
    state_ = kStart;
    remaining_ = 0;
    consumed_ = 0;
    gather_.Clear();
}

void Mpeg2PATParser::Feed(const uint8_t* data, int32_t length) {
    if (data == nullptr || length <= 0) return;
    gather_.Drive(data, length, [&](int32_t& pos) { return Step(consumed_, length, pos); });
    consumed_ += length;
}

bool Mpeg2PATParser::Step(int32_t base, int32_t length, int32_t& pos) {
    switch (state_) {
        case kStart:
            gather_.Begin(8, base + pos);
            state_ = kHeader;
            return true;

        case kHeader: {
            const uint8_t* h = gather_.Bytes();
            const uint16_t sectionLength = detail::Length12(h + 1);
            OnSection(gather_.Position(), h[0], sectionLength, Be16(h + 3), (h[5] >> 1) & 0x1F,
                      h[5] & 1, h[6], h[7]);
            // section_length counts from byte 3, so 5 of its bytes are already read and the rest
            // includes the 4-byte CRC. A length of 13 leaves 8: one program, then the CRC.
            remaining_ = sectionLength - 5;
            gather_.Begin(4, base + pos);
            state_ = remaining_ <= 4 ? kCRC : kProgram;
            return true;
        }

        case kProgram: {
            const uint8_t* p = gather_.Bytes();
            OnProgram(gather_.Position(), Be16(p), detail::Pid13(p + 2));
            remaining_ -= 4;
            gather_.Begin(4, base + pos);
            if (remaining_ <= 4) state_ = kCRC;
            return true;
        }

        case kCRC:
            OnCRC(gather_.Position(), Be32(gather_.Bytes()));
            state_ = kDone;
            return true;

        case kDone:
            pos = length;
            return false;
    }
    return false;
}

}  // namespace MPEG
