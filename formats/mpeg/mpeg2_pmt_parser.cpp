/*
 * Decodes one program map section from chunks of any size, reporting the header, the streams, some
 * of their descriptors and the CRC. Step is a state machine that reads the fixed-size parts
 * through gather_, while the two descriptor loops go straight from the chunk to the inherited
 * descriptor parser. That parser calls back into the overrides here, which add loopStart_ to turn
 * loop offsets into section offsets. remaining_ decides, through NextStream, whether another
 * stream entry or the CRC follows.
 */
#include "formats/mpeg/mpeg2_pmt_parser.h"

#include <algorithm>

#include "formats/mpeg/psi_util.h"

namespace MPEG {

// Leaves the inherited parser alone; BeginLoop restarts that one at the head of each loop.
void Mpeg2PMTParser::Restart() {
    state_ = kStart;
    remaining_ = programInfoLeft_ = esInfoLeft_ = 0;
    loopStart_ = 0;
    consumed_ = 0;
    gather_.Clear();
}

void Mpeg2PMTParser::Feed(const uint8_t* data, int32_t length) {
    if (data == nullptr || length <= 0) return;
    gather_.Drive(data, length, [&](int32_t& pos) { return Step(consumed_, data, length, pos); });
    // Raised only after Drive, since Step needs the section offset at which this chunk starts.
    consumed_ += length;
}

void Mpeg2PMTParser::OnVideoStreamDescriptor(int32_t position, uint8_t multiple_frame_rate_flag,
                                             uint8_t frame_rate_code, uint8_t MPEG_1_only_flag,
                                             uint8_t constrained_parameter_flag,
                                             uint8_t still_picture_flag,
                                             uint8_t profile_and_level_indication,
                                             uint8_t chroma_format,
                                             uint8_t frame_rate_extension_flag) {
    // For a loop starting at section offset 12, a descriptor 6 bytes into it is reported at 18.
    OnStreamVideoDescriptor(loopStart_ + position, multiple_frame_rate_flag, frame_rate_code,
                            MPEG_1_only_flag, constrained_parameter_flag, still_picture_flag,
                            profile_and_level_indication, chroma_format, frame_rate_extension_flag);
}

void Mpeg2PMTParser::OnAudioStreamDescriptor(int32_t position, uint8_t free_format_flag, uint8_t ID,
                                             uint8_t layer, uint8_t variable_rate_audio_indicator) {
    OnStreamAudioDescriptor(loopStart_ + position, free_format_flag, ID, layer,
                            variable_rate_audio_indicator);
}

void Mpeg2PMTParser::OnRegistrationDescriptor(int32_t position, uint32_t format_identifier,
                                              int32_t info_length, const uint8_t* info_bytes) {
    OnStreamRegistrationDescriptor(loopStart_ + position, format_identifier, info_length,
                                   info_bytes);
}

// Each descriptor loop starts clean, whatever an earlier, cut-off loop left behind.
void Mpeg2PMTParser::BeginLoop(int32_t at) {
    loopStart_ = at;
    Mpeg2DescParser::Restart();
}

// The argument is the offset of the next unread byte. The last 4 bytes of the section are the CRC,
// so a stream entry is expected only while more than 4 remain.
void Mpeg2PMTParser::NextStream(int32_t at) {
    if (remaining_ > 4) {
        gather_.Begin(5, at);
        state_ = kStream;
    } else {
        gather_.Begin(4, at);
        state_ = kCRC;
    }
}

bool Mpeg2PMTParser::Step(int32_t base, const uint8_t* data, int32_t length, int32_t& pos) {
    switch (state_) {
        case kStart:
            gather_.Begin(12, base + pos);
            state_ = kHeader;
            return true;

        case kHeader: {
            const uint8_t* h = gather_.Bytes();
            const uint16_t sectionLength = detail::Length12(h + 1);
            const uint16_t programInfoLength = detail::Length12(h + 10);
            OnSection(gather_.Position(), h[0], sectionLength, detail::Be16(h + 3),
                      (h[5] >> 1) & 0x1F, h[5] & 1, h[6], h[7], detail::Pid13(h + 8),
                      programInfoLength);
            // Of the section_length bytes, 9 are already read. With a length of 18 and no program
            // info, 9 remain: one 5-byte stream entry leaves 4 for the CRC.
            remaining_ = sectionLength - 9;
            if (programInfoLength > 0) {
                // Taken off whole here, so kProgramInfo lowers only programInfoLeft_; kESInfo
                // instead lowers remaining_ piece by piece.
                remaining_ -= programInfoLength;
                programInfoLeft_ = programInfoLength;
                BeginLoop(base + pos);
                state_ = kProgramInfo;
            } else {
                NextStream(base + pos);
            }
            return true;
        }

        case kProgramInfo: {
            const int32_t n = std::min(programInfoLeft_, length - pos);
            if (n > 0) {
                // The qualified name is needed: a plain Feed would call this class's own and
                // re-enter the section parser.
                Mpeg2DescParser::Feed(data + pos, n);
                pos += n;
                programInfoLeft_ -= n;
            }
            // The loop goes on in the next chunk; returning false ends work on this one.
            if (programInfoLeft_ > 0) return false;
            NextStream(base + pos);
            return true;
        }

        case kStream: {
            const uint8_t* s = gather_.Bytes();
            const uint16_t esInfoLength = detail::Length12(s + 3);
            OnStream(gather_.Position(), s[0], detail::Pid13(s + 1), esInfoLength);
            remaining_ -= 5;
            if (esInfoLength > 0) {
                BeginLoop(base + pos);
                esInfoLeft_ = esInfoLength;
                state_ = kESInfo;
            } else {
                NextStream(base + pos);
            }
            return true;
        }

        case kESInfo: {
            const int32_t n = std::min(esInfoLeft_, length - pos);
            if (n > 0) {
                Mpeg2DescParser::Feed(data + pos, n);
                pos += n;
                esInfoLeft_ -= n;
                remaining_ -= n;
            }
            if (esInfoLeft_ > 0) return false;
            NextStream(base + pos);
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
