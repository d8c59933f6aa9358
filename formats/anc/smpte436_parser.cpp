/*
 * Two push parsers that keep their position in members, so input may be cut at any byte. The first
 * splits ancillary packets into a header notification and pieces of data. The second goes from
 * line count to line header to array header, then hands the array out as captions, other payload
 * or one collected block, or skips it. arrayLeft_ tracks what is left of the array, and when it
 * reaches zero EndLine chooses between the next line and a new element. Listeners are called in
 * the middle of parsing, and the data pointers they get point into the caller's buffer.
 */
#include "formats/anc/smpte436_parser.h"

#include <algorithm>

namespace SMPTE {

void SMPTE291Parser::ParsePackets(std::uint64_t offset, const std::uint8_t* data,
                                  std::uint32_t length) {
    std::uint32_t at = 0;
    while (at < length) {
        switch (state291_) {
            case kDid:
                did_ = data[at++];
                sdid_ = 0;
                // DID 0x61 has its top bit clear and goes on to kSdid; 0x80 goes straight to the
                // count, with sdid_ left at 0.
                state291_ = (did_ & 0x80) ? kCount : kSdid;
                break;
            case kSdid:
                sdid_ = data[at++];
                state291_ = kCount;
                break;
            case kCount: {
                const std::uint8_t count = data[at];
                // The DID sits one or two bytes back; offsets before this call's
                // buffer are reported as its start.
                const std::uint32_t back = (did_ & 0x80) ? 1 : 2;
                // With the DID at index 5 and an SDID at 6, the count is at 7 and the packet is
                // reported at 7 - 2 = 5.
                OnPacket(offset + (at >= back ? at - back : 0), did_, sdid_, (did_ & 0x80) ? 1 : 2,
                         count);
                ++at;
                remaining_ = count;
                // Without this choice a packet with count 0 would produce an empty OnPacketData
                // call.
                state291_ = count > 0 ? kData : kDid;
                break;
            }
            case kData: {
                // Data goes out as it arrives: a packet of 10 bytes with 4 left in the buffer
                // gives a piece of 4 now and the other 6 later.
                const std::uint32_t piece = std::min(remaining_, length - at);
                OnPacketData(offset + at, data + at, piece);
                at += piece;
                remaining_ -= piece;
                if (remaining_ == 0) state291_ = kDid;
                break;
            }
        }
    }
}

}  // namespace SMPTE

namespace MXF {

namespace {

std::uint16_t Be16(const std::uint8_t* p) {
    return static_cast<std::uint16_t>(p[0] << 8 | p[1]);
}

std::uint32_t Be32(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) << 24 | static_cast<std::uint32_t>(p[1]) << 16 |
           static_cast<std::uint32_t>(p[2]) << 8 | p[3];
}

constexpr std::uint8_t kCaptionDid = 0x61;

}  // namespace

// Returns to the start of an element and forgets a half-gathered header. Listeners stay
// registered, and the line fields keep their old values until the next headers overwrite them.
void SMPTE436Parser::Reset(int mode) {
    mode_ = mode;
    state_ = kLineCount;
    gathered_ = 0;
    linesLeft_ = 0;
    arrayLeft_ = captionLeft_ = 0;
    collected_.clear();
}

// Moves the caller's pointer, length and offset by the bytes it takes. For a size of 8 with 3
// bytes at hand it stores 3 and returns false, and the next call asks for 5. The size may not
// exceed the 8 bytes of header_ and must stay the same until the result is true.
bool SMPTE436Parser::Gather(const std::uint8_t*& data, std::uint32_t& length, std::uint64_t& offset,
                            std::uint32_t size) {
    const std::uint32_t piece = std::min(size - gathered_, length);
    std::copy_n(data, piece, header_ + gathered_);
    gathered_ += piece;
    data += piece;
    length -= piece;
    offset += piece;
    if (gathered_ < size) return false;
    gathered_ = 0;
    return true;
}

void SMPTE436Parser::EndLine() {
    // linesLeft_ is at least 1 here, because kLineHeader is entered only for a non-zero line
    // count; otherwise the decrement would wrap.
    state_ = --linesLeft_ == 0 ? kLineCount : kLineHeader;
}

void SMPTE436Parser::StartArray(std::uint64_t offset) {
    // Widened before multiplying, since the product of two 32-bit fields may need 64 bits and a
    // wrapped value would misplace the next line.
    arrayLeft_ = static_cast<std::uint64_t>(arrayCount_) * elementSize_;
    if (mode_ == 1) {
        collected_.clear();
        state_ = arrayLeft_ <= kMaxCollected ? kCollect : kSkip;
        // An empty array is finished at once. The loop in Parse runs only while bytes remain, so
        // the notification would otherwise wait for more input.
        if (state_ == kCollect && arrayLeft_ == 0) {
            Notify([&](SMPTE436Callbacks& l) {
                l.OnLineArray(line_, wrapping_, coding_, samples_, arrayCount_, elementSize_,
                              collected_);
            });
            EndLine();
        }
        return;
    }
    // The offset passed here is that of the first array byte, just after the array header.
    Notify([&](SMPTE436Callbacks& l) {
        l.OnLine(offset, line_, wrapping_, coding_, samples_, arrayCount_, elementSize_);
    });
    // Only the 8-bit codings carry a packet header; fewer than 3 samples
    // cannot hold one and count as no data.
    const bool packet = coding_ >= 4 && coding_ <= 6 && samples_ >= 3 && arrayLeft_ >= 3;
    state_ = packet ? kPacketHeader : kSkip;
    if (state_ == kSkip && arrayLeft_ == 0) EndLine();
}

void SMPTE436Parser::Parse(const std::uint8_t* data, std::uint32_t length) {
    if (data == nullptr) return;
    std::uint64_t offset = 0;
    while (length > 0) {
        switch (state_) {
            case kLineCount:
                // Gather returns false only after using up the input, so this break also ends the
                // loop.
                if (!Gather(data, length, offset, 2)) break;
                linesLeft_ = Be16(header_);
                if (mode_ == 0)
                    Notify([&](SMPTE436Callbacks& l) { l.OnElement(offset - 2, linesLeft_); });
                // A line count of 0 leaves the state as it is, and the next two bytes are read as
                // another line count.
                if (linesLeft_ > 0) state_ = kLineHeader;
                break;
            case kLineHeader:
                if (!Gather(data, length, offset, 6)) break;
                line_ = Be16(header_);
                wrapping_ = header_[2];
                coding_ = header_[3];
                samples_ = Be16(header_ + 4);
                state_ = kArrayHeader;
                break;
            case kArrayHeader:
                if (!Gather(data, length, offset, 8)) break;
                arrayCount_ = Be32(header_);
                elementSize_ = Be32(header_ + 4);
                StartArray(offset);
                break;
            case kPacketHeader:
                if (!Gather(data, length, offset, 3)) break;
                // Cannot wrap, as StartArray enters kPacketHeader only with 3 or more array bytes.
                // The third header byte is consumed but not looked at; the sample count limits the
                // captions instead.
                arrayLeft_ -= 3;
                did_ = header_[0];
                sdid_ = header_[1];
                if (did_ == kCaptionDid && (sdid_ == 1 || sdid_ == 2)) {
                    // A packet claiming more samples than its array holds gives
                    // only what the array holds.
                    captionLeft_ = std::min<std::uint64_t>(samples_ - 3u, arrayLeft_);
                    state_ = kCaption;
                } else {
                    state_ = kPayload;
                }
                // A packet with nothing behind its header still gets its end notification, here
                // rather than when another byte arrives.
                if (state_ == kCaption && captionLeft_ == 0) {
                    Notify([&](SMPTE436Callbacks& l) { l.OnCaptionEnd(offset, did_, sdid_); });
                    state_ = kSkip;
                } else if (state_ == kPayload && arrayLeft_ == 0) {
                    Notify([&](SMPTE436Callbacks& l) { l.OnPayloadEnd(offset); });
                    state_ = kSkip;
                }
                // Both empty cases above end the line here. A caption packet with padding behind
                // it stays in kSkip: an array of 24 bytes with 20 samples gives 17 caption bytes
                // and 4 skipped ones.
                if (state_ == kSkip && arrayLeft_ == 0) EndLine();
                break;
            case kCaption: {
                // captionLeft_ never exceeds arrayLeft_, so taking the piece from both cannot
                // wrap.
                const auto piece =
                    static_cast<std::uint32_t>(std::min<std::uint64_t>(captionLeft_, length));
                Notify([&](SMPTE436Callbacks& l) {
                    l.OnCaptionData(offset, did_, sdid_, data, piece);
                });
                data += piece;
                length -= piece;
                offset += piece;
                captionLeft_ -= piece;
                arrayLeft_ -= piece;
                if (captionLeft_ == 0) {
                    Notify([&](SMPTE436Callbacks& l) { l.OnCaptionEnd(offset, did_, sdid_); });
                    state_ = kSkip;
                    if (arrayLeft_ == 0) EndLine();
                }
                break;
            }
            case kPayload: {
                // Unlike captions, payload is limited by the array alone, so padding after the
                // last sample is handed out too.
                const auto piece =
                    static_cast<std::uint32_t>(std::min<std::uint64_t>(arrayLeft_, length));
                Notify([&](SMPTE436Callbacks& l) { l.OnPayload(offset, data, piece); });
                data += piece;
                length -= piece;
                offset += piece;
                arrayLeft_ -= piece;
                if (arrayLeft_ == 0) {
                    Notify([&](SMPTE436Callbacks& l) { l.OnPayloadEnd(offset); });
                    EndLine();
                }
                break;
            }
            case kSkip: {
                const auto piece =
                    static_cast<std::uint32_t>(std::min<std::uint64_t>(arrayLeft_, length));
                data += piece;
                length -= piece;
                offset += piece;
                arrayLeft_ -= piece;
                if (arrayLeft_ == 0) EndLine();
                break;
            }
            case kCollect: {
                const auto piece =
                    static_cast<std::uint32_t>(std::min<std::uint64_t>(arrayLeft_, length));
                // Growth is bounded, because StartArray sends arrays above kMaxCollected to kSkip.
                collected_.insert(collected_.end(), data, data + piece);
                data += piece;
                length -= piece;
                offset += piece;
                arrayLeft_ -= piece;
                if (arrayLeft_ == 0) {
                    // Listeners get a reference to collected_, which is cleared when the next
                    // array starts or on Reset; one that needs the bytes longer must copy them.
                    Notify([&](SMPTE436Callbacks& l) {
                        l.OnLineArray(line_, wrapping_, coding_, samples_, arrayCount_,
                                      elementSize_, collected_);
                    });
                    EndLine();
                }
                break;
            }
        }
    }
}

}  // namespace MXF
