#pragma once
// Whether the coded body of an answer (Content-Encoding gzip, deflate, br or zstd) ended.
// libcurl decodes such a body as it comes and takes one that stops inside its coded
// stream (a file cut short on its server, sent with a Content-Length that matches the cut)
// without a word: its decoded bytes are a prefix that reads as a shorter whole. The body's
// bytes as they came are followed here to the end of their coded stream: gzip and deflate
// and br are decoded into a scratch buffer, a zstd stream is walked frame by frame and
// block by block without decoding. Bodies sent in chunks (HTTP/1.1) are taken out of their
// chunks first.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

namespace HLS {

class CodingEnd {
public:
    enum class Coding { kNone, kGzip, kDeflate, kBrotli, kZstd, kCompress, kOther };
    // The coding a Content-Encoding value names last (the one applied last, which the
    // body's bytes are in): kNone for none or identity.
    static Coding Named(std::string_view content_encoding);

    // `chunked`: the bytes fed are the body in HTTP/1.1 chunks.
    CodingEnd(Coding coding, bool chunked);
    ~CodingEnd();
    CodingEnd(const CodingEnd&) = delete;
    CodingEnd& operator=(const CodingEnd&) = delete;

    // The body's next bytes as they came.
    void Feed(const std::uint8_t* bytes, std::size_t n);
    // Whether its coded stream ended. True too for a body of no bytes, a coding not
    // followed (compress and unknown ones, which libcurl refuses itself) and coded bytes
    // that do not decode (libcurl's own decoding tells that).
    bool Ended() const;
    // What followed the end of a gzip, deflate or br stream in the body: libcurl decodes
    // one stream and fails a body with bytes after it ("Curl Write error"). kMember: a
    // second gzip member (RFC 1952 lets members follow one another; libcurl decodes only
    // the first), kBytes: other bytes.
    enum class After { kNothing, kMember, kBytes };
    After AfterEnd() const { return after_; }

private:
    struct Stream;
    void FeedCoded(const std::uint8_t* bytes, std::size_t n);
    void NoteAfterEnd(const std::uint8_t* bytes, std::size_t n);

    Coding coding_;
    std::unique_ptr<Stream> stream_;
    std::uint64_t coded_ = 0;  // coded bytes fed
    bool ended_ = false;
    bool broken_ = false;
    After after_ = After::kNothing;
    std::uint8_t after_lead_ = 0;  // the first byte after the end, while the second comes
    // Chunks (HTTP/1.1): the state of their framing.
    bool chunked_ = false;
    int chunk_state_ = 0;
    std::uint64_t chunk_left_ = 0;
};

}  // namespace HLS
