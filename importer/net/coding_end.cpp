/*
 * Follows the raw bytes of a coded HTTP body to tell whether its compressed stream reached its
 * end. Feed strips the chunk framing if there is any and passes the payload to FeedCoded, which
 * inflates, runs the brotli decoder or walks the zstd frames, and drops all decoded output. Input
 * may be split at any byte, so the position is kept in the object and its Stream between calls.
 * Ended reads the result after the last Feed; AfterEnd tells what trailed a finished stream.
 */
#include "importer/net/coding_end.h"

#include <brotli/decode.h>
#include <strings.h>
#include <zlib.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <vector>

namespace HLS {

namespace {

constexpr std::size_t kScratch = 32 * 1024;

// The sizes are compared first, which also bounds strncasecmp: a string_view need not end in a
// null.
bool Is(std::string_view item, std::string_view name) {
    return item.size() == name.size() && strncasecmp(item.data(), name.data(), name.size()) == 0;
}

// A zstd frame's magic number, and the range of a skippable frame's.
constexpr std::uint32_t kZstdMagic = 0xFD2FB528u;
constexpr std::uint32_t kSkippableFirst = 0x184D2A50u;
constexpr std::uint32_t kSkippableLast = 0x184D2A5Fu;

// Little-endian, from the last byte down: 28 B5 2F FD gives 0xFD2FB528. n is at most 4, or high
// bytes would be shifted out.
std::uint32_t Le(const std::uint8_t* bytes, std::size_t n) {
    std::uint32_t value = 0;
    for (std::size_t i = n; i-- > 0;) value = (value << 8) | bytes[i];
    return value;
}

}  // namespace

// The decoder (or walker) of one coded stream.
struct CodingEnd::Stream {
    // gzip, deflate
    z_stream z{};
    // Set only after inflateInit2 succeeds, so the destructor ends only a z_stream that was set
    // up.
    bool z_open = false;
    std::uint8_t lead[2] = {0, 0};  // a deflate body's first bytes: zlib-wrapped or raw
    std::size_t lead_held = 0;
    // br
    BrotliDecoderState* brotli = nullptr;
    // zstd: the field being gathered, and the bytes still to pass over.
    enum class Zstd { kMagic, kDescriptor, kHeaderRest, kBlockHeader, kSkip, kSkippableSize };
    Zstd zstd = Zstd::kMagic;
    std::uint8_t field[16] = {};
    std::size_t field_held = 0;
    // How many bytes the current field needs; it changes together with the zstd state. A stream
    // starts with a 4-byte magic number.
    std::size_t field_size = 4;
    std::uint64_t skip = 0;
    bool last_block = false;
    bool checksum = false;
    bool after_skip_checksum = false;  // the skip is the last block: the checksum follows
    // Finished frames, skippable ones included; Ended wants at least one.
    int frames = 0;
    std::vector<std::uint8_t> scratch;

    ~Stream() {
        if (z_open) inflateEnd(&z);
        if (brotli != nullptr) BrotliDecoderDestroyInstance(brotli);
    }
};

CodingEnd::Coding CodingEnd::Named(std::string_view value) {
    // The last item of the list.
    const std::size_t comma = value.rfind(',');
    // For "gzip, br" this leaves " br", which is trimmed and read as brotli.
    std::string_view item = comma == std::string_view::npos ? value : value.substr(comma + 1);
    while (!item.empty() && std::strchr(" \t\r\n", item.front()) != nullptr) item.remove_prefix(1);
    while (!item.empty() && std::strchr(" \t\r\n", item.back()) != nullptr) item.remove_suffix(1);
    if (item.empty() || Is(item, "identity")) return Coding::kNone;
    if (Is(item, "gzip") || Is(item, "x-gzip")) return Coding::kGzip;
    if (Is(item, "deflate")) return Coding::kDeflate;
    if (Is(item, "br")) return Coding::kBrotli;
    if (Is(item, "zstd")) return Coding::kZstd;
    if (Is(item, "compress") || Is(item, "x-compress")) return Coding::kCompress;
    return Coding::kOther;
}

// Deflate opens no decoder here, because its first two body bytes decide how; FeedCoded does it
// then. Zstd needs none, being only walked.
CodingEnd::CodingEnd(Coding coding, bool chunked)
    : coding_(coding), stream_(std::make_unique<Stream>()), chunked_(chunked) {
    Stream& s = *stream_;
    if (coding_ == Coding::kGzip) {
        // 32: a gzip or zlib header, as libcurl takes either.
        s.z_open = inflateInit2(&s.z, 15 + 32) == Z_OK;
        broken_ = !s.z_open;
    } else if (coding_ == Coding::kBrotli) {
        s.brotli = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
        broken_ = s.brotli == nullptr;
    }
    if (coding_ == Coding::kGzip || coding_ == Coding::kDeflate || coding_ == Coding::kBrotli)
        s.scratch.resize(kScratch);
}

// Defined here, where Stream is complete, since the unique_ptr has to delete it.
CodingEnd::~CodingEnd() = default;

// Takes the bytes behind the stream's end, which may come one at a time. After a gzip stream a
// first byte 1F is held in after_lead_ and reported as kBytes until the next byte settles it: 8B
// turns the answer into kMember, another leaves kBytes. Once settled, later bytes change nothing.
void CodingEnd::NoteAfterEnd(const std::uint8_t* bytes, std::size_t n) {
    // Told by the first two bytes: a gzip member's magic (1F 8B), or anything else.
    for (std::size_t i = 0; i < n && (after_ == After::kNothing || after_lead_ != 0); ++i) {
        if (after_ == After::kNothing) {
            after_lead_ = bytes[i];
            after_ = After::kBytes;
            if (coding_ != Coding::kGzip || after_lead_ != 0x1F) after_lead_ = 0;
        } else {
            if (bytes[i] == 0x8B) after_ = After::kMember;
            after_lead_ = 0;
        }
    }
}

bool CodingEnd::Ended() const {
    if (coding_ == Coding::kNone || coding_ == Coding::kCompress || coding_ == Coding::kOther)
        return true;
    // A body that failed to decode counts as ended, so false means only that a readable stream
    // stopped early.
    if (broken_ || coded_ == 0) return true;
    // zstd: frames one after another; the stream may end between them, after one.
    if (coding_ == Coding::kZstd)
        return stream_->zstd == Stream::Zstd::kMagic && stream_->field_held == 0 &&
               stream_->frames > 0;
    return ended_;
}

// Runs a state machine over the framing, one byte at a time except inside chunk data. chunk_state_
// and chunk_left_ live in the object, so a size line or a chunk may be split between calls.
void CodingEnd::Feed(const std::uint8_t* bytes, std::size_t n) {
    if (!chunked_) {
        FeedCoded(bytes, n);
        return;
    }
    // Chunk framing: SIZE[;ext] CRLF, DATA CRLF, ..., 0 CRLF, trailers, CRLF.
    enum { kSize = 0, kExtension, kSizeLf, kData, kDataCr, kDataLf, kTrailer, kDone };
    std::size_t at = 0;
    while (at < n && chunk_state_ != kDone) {
        const std::uint8_t c = bytes[at];
        switch (chunk_state_) {
            case kSize:
                if (std::isxdigit(c)) {
                    // With one of the top 8 bits set, another digit could push the size past 64
                    // bits. Stopping here lets the value grow to 60 bits at most.
                    if (chunk_left_ >> 56 != 0) {
                        broken_ = true;
                        return;
                    }
                    // For the size "1A": 0 * 16 + 1 = 1, then 1 * 16 + 10 = 26 bytes. Setting bit
                    // 0x20 makes a letter lower case.
                    chunk_left_ = chunk_left_ * 16 +
                                  static_cast<std::uint64_t>(std::isdigit(c) ? c - '0'
                                                                             : (c | 0x20) - 'a' + 10);
                } else {
                    // Any other character that is no hex digit starts an extension, which is
                    // passed over up to its CR.
                    chunk_state_ = c == '\r' ? kSizeLf : kExtension;
                }
                ++at;
                break;
            case kExtension:
                if (c == '\r') chunk_state_ = kSizeLf;
                ++at;
                break;
            case kSizeLf:
                // Size 0 marks the last chunk. For the others chunk_left_ counts down to 0 in
                // kData, so the next size starts from 0 without a reset.
                chunk_state_ = chunk_left_ == 0 ? kTrailer : kData;
                ++at;
                break;
            case kData: {
                // Takes the rest of the chunk or the rest of this input, whichever is shorter; the
                // framing never reaches the decoder.
                const std::size_t take =
                    static_cast<std::size_t>(std::min<std::uint64_t>(chunk_left_, n - at));
                FeedCoded(bytes + at, take);
                at += take;
                chunk_left_ -= take;
                if (chunk_left_ == 0) chunk_state_ = kDataCr;
                break;
            }
            case kDataCr:
                chunk_state_ = kDataLf;
                ++at;
                break;
            case kDataLf:
                chunk_state_ = kSize;
                ++at;
                break;
            default:  // trailers: the rest is not the body
                chunk_state_ = kDone;
                break;
        }
    }
}

// Every coding comes through here, so coded_ also counts the bytes of codings that are not
// followed. ended_ is set by the gzip, deflate and brotli branches; zstd shows its end through its
// walk state.
void CodingEnd::FeedCoded(const std::uint8_t* bytes, std::size_t n) {
    if (n == 0) return;
    coded_ += n;
    if (ended_ && coding_ != Coding::kZstd) {
        NoteAfterEnd(bytes, n);
        return;
    }
    if (ended_ || broken_) return;
    Stream& s = *stream_;
    if (coding_ == Coding::kDeflate && !s.z_open) {
        // A zlib header (as RFC 9110 means it), else raw deflate (which libcurl takes too).
        while (s.lead_held < 2 && n != 0) {
            s.lead[s.lead_held++] = *bytes++;
            --n;
        }
        if (s.lead_held < 2) return;
        // A zlib header has method 8 in its low four bits and is a multiple of 31 as a big-endian
        // number: 78 9C is 30876 = 31 * 996, so it is wrapped. Negative window bits ask zlib for
        // raw deflate.
        const bool wrapped = (s.lead[0] & 0x0F) == 8 && ((s.lead[0] << 8) | s.lead[1]) % 31 == 0;
        if (inflateInit2(&s.z, wrapped ? 15 : -15) != Z_OK) {
            broken_ = true;
            return;
        }
        s.z_open = true;
        // The two bytes were used up by the test but belong to the stream, so they go to the
        // decoder first. z_open is already set, so the inner call goes straight to inflate.
        const std::uint8_t lead[2] = {s.lead[0], s.lead[1]};
        s.lead_held = 0;
        FeedCoded(lead, 2);
        // The inner call counted the two bytes again; they were counted when they arrived.
        coded_ -= 2;
        if (n == 0 || ended_ || broken_) return;
    }
    if (coding_ == Coding::kGzip || coding_ == Coding::kDeflate) {
        s.z.next_in = const_cast<Bytef*>(bytes);
        s.z.avail_in = static_cast<uInt>(n);
        // Until the input is used and the output no longer fills the scratch (the stream's
        // end may wait behind output not yet taken).
        for (;;) {
            // The scratch is overwritten on each round, since only the stream's end matters.
            s.z.next_out = s.scratch.data();
            s.z.avail_out = static_cast<uInt>(s.scratch.size());
            const int result = inflate(&s.z, Z_NO_FLUSH);
            if (result == Z_STREAM_END) {
                ended_ = true;
                NoteAfterEnd(s.z.next_in, s.z.avail_in);
                return;
            }
            if (result == Z_BUF_ERROR) return;  // no progress: more input is needed
            if (result != Z_OK) {
                broken_ = true;
                return;
            }
            // A full scratch may hide more output, so another round runs even with no input left.
            // If nothing was pending, inflate then returns Z_BUF_ERROR, which is no failure here.
            if (s.z.avail_in == 0 && s.z.avail_out != 0) return;
        }
    }
    if (coding_ == Coding::kBrotli) {
        std::size_t available_in = n;
        const std::uint8_t* next_in = bytes;
        // A result asking for more output room falls through to the next round, which offers the
        // whole scratch again.
        for (;;) {
            std::size_t available_out = s.scratch.size();
            std::uint8_t* next_out = s.scratch.data();
            const BrotliDecoderResult result = BrotliDecoderDecompressStream(
                s.brotli, &available_in, &next_in, &available_out, &next_out, nullptr);
            if (result == BROTLI_DECODER_RESULT_SUCCESS) {
                ended_ = true;
                NoteAfterEnd(next_in, available_in);
                return;
            }
            if (result == BROTLI_DECODER_RESULT_ERROR) {
                broken_ = true;
                return;
            }
            if (result == BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT) return;
        }
    }
    if (coding_ != Coding::kZstd) return;
    // zstd: frames (or skippable frames) one after another; the stream may end only
    // between frames.
    using Zstd = Stream::Zstd;
    std::size_t at = 0;
    while (at < n && !broken_) {
        // Block contents and checksums are passed over by count, without being gathered in field,
        // so a block may span many calls.
        if (s.zstd == Zstd::kSkip) {
            const std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(s.skip, n - at));
            at += take;
            s.skip -= take;
            if (s.skip != 0) break;
            // The last block's contents are done, but a 4-byte checksum follows. last_block stays
            // set, so the frame is counted once those 4 bytes have passed.
            if (s.after_skip_checksum) {
                s.after_skip_checksum = false;
                s.skip = 4;
                continue;
            }
            s.zstd = s.last_block ? Zstd::kMagic : Zstd::kBlockHeader;
            s.field_size = s.last_block ? 4 : 3;
            if (s.last_block) ++s.frames;
            s.last_block = false;
            s.field_held = 0;
            continue;
        }
        // Gathers one field byte by byte until field_size is reached, so a header may be cut
        // anywhere. The longest, the header rest, takes 1 + 4 + 8 = 13 of the 16 bytes.
        s.field[s.field_held++] = bytes[at++];
        if (s.field_held < s.field_size) continue;
        s.field_held = 0;
        switch (s.zstd) {
            case Zstd::kMagic: {
                const std::uint32_t magic = Le(s.field, 4);
                if (magic == kZstdMagic) {
                    s.zstd = Zstd::kDescriptor;
                    s.field_size = 1;
                } else if (magic >= kSkippableFirst && magic <= kSkippableLast) {
                    s.zstd = Zstd::kSkippableSize;
                    s.field_size = 4;
                } else {
                    broken_ = true;
                }
                break;
            }
            case Zstd::kDescriptor: {
                const std::uint8_t d = s.field[0];
                const bool single = (d & 0x20) != 0;
                s.checksum = (d & 0x04) != 0;
                static const std::size_t kDictionary[4] = {0, 1, 2, 4};
                static const std::size_t kContentSize[4] = {0, 2, 4, 8};
                // The bytes of window, dictionary ID and content size. Descriptor 0x24 is a single
                // segment with checksum: 0 + 0 + 1 = 1 byte. Descriptor 0x80 gives 1 + 0 + 4 = 5.
                std::size_t rest = (single ? 0 : 1) + kDictionary[d & 3] +
                                   ((d >> 6) == 0 ? (single ? 1 : 0) : kContentSize[d >> 6]);
                if (rest == 0) {
                    s.zstd = Zstd::kBlockHeader;
                    s.field_size = 3;
                } else {
                    s.zstd = Zstd::kHeaderRest;
                    s.field_size = rest;
                }
                break;
            }
            case Zstd::kHeaderRest:
                s.zstd = Zstd::kBlockHeader;
                s.field_size = 3;
                break;
            case Zstd::kBlockHeader: {
                const std::uint32_t header = Le(s.field, 3);
                const std::uint32_t type = (header >> 1) & 3;
                if (type == 3) {
                    broken_ = true;
                    break;
                }
                s.last_block = (header & 1) != 0;
                // Bytes 29 00 00 give 41: last block, type 0, 41 >> 3 = 5 bytes to skip. Type 1
                // repeats one stored byte, so its size tells the decoded length and only 1 byte is
                // skipped.
                s.skip = type == 1 ? 1 : header >> 3;
                s.after_skip_checksum = s.last_block && s.checksum;
                s.zstd = Zstd::kSkip;
                if (s.skip == 0 && !s.after_skip_checksum) {
                    // An empty raw block: the next header, or the frame's end.
                    s.zstd = s.last_block ? Zstd::kMagic : Zstd::kBlockHeader;
                    s.field_size = s.last_block ? 4 : 3;
                    if (s.last_block) ++s.frames;
                    s.last_block = false;
                } else if (s.skip == 0) {
                    // An empty last block with a checksum: the 4 checksum bytes are all that is
                    // left to skip.
                    s.after_skip_checksum = false;
                    s.skip = 4;
                }
                break;
            }
            case Zstd::kSkippableSize:
                s.skip = Le(s.field, 4);
                s.last_block = true;  // the frame ends after it
                s.after_skip_checksum = false;
                s.zstd = Zstd::kSkip;
                // kSkip needs at least one more input byte to finish, so an empty skippable frame
                // is closed here; otherwise a body ending with it would not count as ended.
                if (s.skip == 0) {
                    s.zstd = Zstd::kMagic;
                    s.field_size = 4;
                    ++s.frames;
                    s.last_block = false;
                }
                break;
            default:
                break;
        }
    }
}

}  // namespace HLS
