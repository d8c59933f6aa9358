/*
 * Checks that CodingEnd, fed the bytes of a response body, tells whether the compressed stream in
 * it has ended and what follows that end. The streams are real ones, made by zlib, the brotli
 * encoder and the gzip and zstd programs, so the shell must be able to find both programs. A
 * feeding check builds a fresh CodingEnd for one coding, chunked or not, passes the body in order
 * in pieces of a chosen size, and only then asks Ended() or AfterEnd(). Piece sizes vary because
 * the answer must not depend on how the bytes were split.
 */
#include "importer/net/coding_end.h"

#include <brotli/encode.h>
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdio>
#include <string>
#include <vector>

#include "testing/support/test_support.h"

namespace {

using HLS::CodingEnd;
using Bytes = std::vector<std::uint8_t>;

// A body that compresses somewhat, as a playlist does: lines that repeat with a number.
Bytes Body() {
    std::string text = "#EXTM3U\n";
    for (int i = 0; i < 20000; ++i)
        text += "#EXTINF:2.000,\nsegment" + std::to_string(i * 7919 % 100003) + ".ts\n";
    // 7919 and 100003 are coprime, so no number repeats within the 20000 rounds: i = 1 gives 7919,
    // i = 13 gives 102947 - 100003 = 2944. The varying digits keep the compressed form from
    // shrinking to almost nothing.
    return Bytes(text.begin(), text.end());
}

// zlib's own writer: a gzip member (window bits 31), a zlib stream (15) or raw deflate (-15).
Bytes Deflated(const Bytes& body, int window_bits) {
    z_stream z{};
    // EXPECT rather than ASSERT here and in the other helpers: ASSERT returns without a value,
    // which does not compile in a function that returns Bytes.
    EXPECT_EQ(deflateInit2(&z, 6, Z_DEFLATED, window_bits, 8, Z_DEFAULT_STRATEGY), Z_OK);
    // The bound is asked after deflateInit2 so that it counts the wrapper chosen by window_bits.
    // With that much room a single Z_FINISH call completes the stream; with less, deflate would
    // return Z_OK and the stream would lack its end.
    Bytes out(deflateBound(&z, body.size()) + 64);
    z.next_in = const_cast<Bytef*>(body.data());
    z.avail_in = static_cast<uInt>(body.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

Bytes Brotli(const Bytes& body) {
    // `size` goes in as the room in `out` and comes back as the bytes written, hence the resize
    // after the call.
    std::size_t size = BrotliEncoderMaxCompressedSize(body.size());
    Bytes out(size);
    EXPECT_TRUE(BrotliEncoderCompress(5, 22, BROTLI_MODE_TEXT, body.size(), body.data(), &size,
                                      out.data()));
    out.resize(size);
    return out;
}

// The zstd program's stream, with its checksum (the program's default) or without.
Bytes Zstd(const Bytes& body, bool checksum) {
    kelix_test::TempFolder folder;
    const std::string in = folder.Join("body"), out = folder.Join("body.zst");
    kelix_test::WriteFile(in, std::string(body.begin(), body.end()));
    const std::string command = std::string("zstd -q -f ") + (checksum ? "" : "--no-check ") +
                                "-o '" + out + "' '" + in + "'";
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    const std::string made = kelix_test::ReadFile(out);
    return Bytes(made.begin(), made.end());
}

// Wraps `coded` in HTTP/1.1 chunked framing with the parts a parser may trip over: a hexadecimal
// size, a chunk extension and a trailer field. 1000 bytes become "3e8;ext=1\r\n", the data and
// "\r\n", 1013 bytes in all. `chunk` must not be 0, or the loop never advances.
Bytes InChunks(const Bytes& coded, std::size_t chunk) {
    std::string text;
    for (std::size_t at = 0; at < coded.size(); at += chunk) {
        const std::size_t n = std::min(chunk, coded.size() - at);
        char size[32];
        std::snprintf(size, sizeof size, "%zx;ext=1\r\n", n);
        text += size;
        // The length is passed because coded bytes may hold zeros, at which a plain C string would
        // stop.
        text.append(reinterpret_cast<const char*>(coded.data() + at), n);
        text += "\r\n";
    }
    text += "0\r\nTrailer: x\r\n\r\n";
    return Bytes(text.begin(), text.end());
}

// Feeds only the first `n` bytes, the last piece shortened to fit: n = 10 and step = 7 give pieces
// of 7 and 3. `n` may not exceed the size of `bytes`, and `step` must be above 0. With n = 0, Feed
// is not called at all.
bool EndsAfter(CodingEnd::Coding coding, const Bytes& bytes, std::size_t n, std::size_t step,
               bool chunked = false) {
    CodingEnd end(coding, chunked);
    for (std::size_t at = 0; at < n; at += step) end.Feed(bytes.data() + at, std::min(step, n - at));
    return end.Ended();
}

// Each coding's stream ends only with its last byte: cut anywhere before, fed whole, a byte
// at a time or in HTTP/1.1 chunks, it has not ended.
TEST(CodingEnd, EachCodingEndsOnlyWithItsLastByte) {
    const Bytes body = Body();
    struct Case {
        const char* name;
        CodingEnd::Coding coding;
        Bytes coded;
    };
    const Case cases[] = {
        {"gzip", CodingEnd::Coding::kGzip, Deflated(body, 31)},
        {"gzip named by a zlib stream", CodingEnd::Coding::kGzip, Deflated(body, 15)},
        {"deflate (zlib stream)", CodingEnd::Coding::kDeflate, Deflated(body, 15)},
        {"deflate (raw)", CodingEnd::Coding::kDeflate, Deflated(body, -15)},
        {"br", CodingEnd::Coding::kBrotli, Brotli(body)},
        {"zstd", CodingEnd::Coding::kZstd, Zstd(body, true)},
        {"zstd without its checksum", CodingEnd::Coding::kZstd, Zstd(body, false)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::size_t size = c.coded.size();
        // Keeps size - 4 below from wrapping round and the cuts apart from each other.
        ASSERT_GT(size, 100u);
        for (const std::size_t step : {std::size_t{1}, std::size_t{7}, std::size_t{16384}, size}) {
            EXPECT_TRUE(EndsAfter(c.coding, c.coded, size, step)) << step;
            // The cut at size - 4 removes exactly the closing checksum of a zlib stream or of a
            // zstd frame that has one, and the length field of a gzip member: all the data is
            // there, yet the stream has not ended.
            for (const std::size_t cut : {std::size_t{1}, std::size_t{2}, size / 2, size - 4,
                                          size - 1})
                EXPECT_FALSE(EndsAfter(c.coding, c.coded, cut, step)) << step << " cut " << cut;
        }
        const Bytes chunked = InChunks(c.coded, 1000);
        // A full chunk takes 1013 bytes, so pieces of 333 shift by 14 bytes from one chunk to the
        // next instead of meeting the framing at the same place.
        EXPECT_TRUE(EndsAfter(c.coding, chunked, chunked.size(), 333, true));
        // Here the chunked framing is complete, with its last chunk and trailer, and only the
        // coded stream inside is cut. The end of the framing must not pass for the end of the
        // stream.
        const Bytes cut = InChunks(Bytes(c.coded.begin(), c.coded.begin() + size / 2), 1000);
        EXPECT_FALSE(EndsAfter(c.coding, cut, cut.size(), 333, true));
    }
    // Two zstd frames one after the other: the stream may end after either.
    Bytes two = Zstd(body, true);
    const Bytes second = Zstd(Bytes(body.begin(), body.begin() + 5000), false);
    const std::size_t first = two.size();
    two.insert(two.end(), second.begin(), second.end());
    EXPECT_TRUE(EndsAfter(CodingEnd::Coding::kZstd, two, two.size(), 100));
    EXPECT_TRUE(EndsAfter(CodingEnd::Coding::kZstd, two, first, 100));
    // Ten bytes into the second frame the answer is false again, so for zstd a true Ended() holds
    // only until more bytes arrive.
    EXPECT_FALSE(EndsAfter(CodingEnd::Coding::kZstd, two, first + 10, 100));
}

// The gzip program's member of `text`.
Bytes Gzip(const std::string& text) {
    kelix_test::TempFolder folder;
    const std::string in = folder.Join("part");
    kelix_test::WriteFile(in, text);
    // gzip replaces the file by one with .gz added, which is read back below. -n leaves out the
    // name and time, so equal text gives equal bytes.
    const std::string command = "gzip -n -f '" + in + "'";
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    const std::string made = kelix_test::ReadFile(in + ".gz");
    return Bytes(made.begin(), made.end());
}

// What follows the end of a coded stream in the body, which libcurl refuses: a second gzip
// member (the gzip program's two members, one after the other), other bytes after a gzip,
// deflate or br stream; nothing after a whole stream. Told however the body is fed.
TEST(CodingEnd, WhatFollowsTheEndOfTheStreamIsTold) {
    const Bytes body = Body();
    const std::string text(body.begin(), body.end());
    Bytes members = Gzip(text.substr(0, 70000));
    const Bytes second = Gzip(text.substr(70000));
    const std::size_t first = members.size();
    members.insert(members.end(), second.begin(), second.end());
    Bytes garbage = Deflated(body, 31);
    garbage.push_back(0x0A);
    Bytes garbage_1f = Deflated(body, 31);
    // A gzip member starts with 1F 8B. The first byte here matches and the second does not, and
    // the real pair comes too late to count. Fed a byte at a time, the 1F arrives before the byte
    // that settles it.
    garbage_1f.insert(garbage_1f.end(), {0x1F, 0x00, 0x1F, 0x8B});
    Bytes deflate_more = Deflated(body, -15);
    // The same member that counts as kMember after gzip is plain kBytes after deflate.
    deflate_more.insert(deflate_more.end(), second.begin(), second.end());
    Bytes br_more = Brotli(body);
    br_more.push_back(0);
    struct Case {
        const char* name;
        CodingEnd::Coding coding;
        Bytes coded;
        CodingEnd::After after;
    };
    const Case cases[] = {
        {"two gzip members", CodingEnd::Coding::kGzip, members, CodingEnd::After::kMember},
        {"the first member alone", CodingEnd::Coding::kGzip,
         Bytes(members.begin(), members.begin() + static_cast<std::ptrdiff_t>(first)),
         CodingEnd::After::kNothing},
        {"gzip and a line end", CodingEnd::Coding::kGzip, garbage, CodingEnd::After::kBytes},
        {"gzip and bytes that are no member", CodingEnd::Coding::kGzip, garbage_1f,
         CodingEnd::After::kBytes},
        {"raw deflate and a gzip member", CodingEnd::Coding::kDeflate, deflate_more,
         CodingEnd::After::kBytes},
        {"br and a zero byte", CodingEnd::Coding::kBrotli, br_more, CodingEnd::After::kBytes},
        {"br alone", CodingEnd::Coding::kBrotli, Brotli(body), CodingEnd::After::kNothing},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const std::size_t step : {std::size_t{1}, std::size_t{1000}, c.coded.size()}) {
            CodingEnd end(c.coding, false);
            for (std::size_t at = 0; at < c.coded.size(); at += step)
                end.Feed(c.coded.data() + at, std::min(step, c.coded.size() - at));
            // Unlike a second zstd frame, bytes after these streams leave Ended() true; AfterEnd()
            // alone reports them.
            EXPECT_TRUE(end.Ended()) << step;
            EXPECT_EQ(end.AfterEnd(), c.after) << step;
        }
        // The closing chunk and trailer also come after the coded stream, but are framing: the
        // cases that expect kNothing must still get it.
        const Bytes chunked = InChunks(c.coded, 1000);
        CodingEnd end(c.coding, true);
        end.Feed(chunked.data(), chunked.size());
        EXPECT_EQ(end.AfterEnd(), c.after) << "chunked";
    }
}

// What a Content-Encoding value names, and the bodies that are never called cut: none, an
// empty one, a coding libcurl refuses itself, bytes that do not decode.
TEST(CodingEnd, NamesAndBodiesNeverCalledCut) {
    // Spaces, line ends and letter case do not matter. Of a list the last coding counts, as it was
    // applied last and is the outermost: "gzip, br" gives kBrotli.
    const std::pair<const char*, CodingEnd::Coding> names[] = {
        {" gzip\r\n", CodingEnd::Coding::kGzip},     {"X-GZIP", CodingEnd::Coding::kGzip},
        {"deflate", CodingEnd::Coding::kDeflate},   {"gzip, br", CodingEnd::Coding::kBrotli},
        {"zstd", CodingEnd::Coding::kZstd},         {"compress", CodingEnd::Coding::kCompress},
        {"identity", CodingEnd::Coding::kNone},     {"", CodingEnd::Coding::kNone},
        {"lzma", CodingEnd::Coding::kOther},
    };
    for (const auto& [value, coding] : names) EXPECT_EQ(CodingEnd::Named(value), coding) << value;
    // Ended() is true for all the bodies below, so true means "not known to be cut" and does not
    // prove that the body decodes.
    const Bytes junk(500, 0x55);
    EXPECT_TRUE(EndsAfter(CodingEnd::Coding::kGzip, junk, 0, 1));
    EXPECT_TRUE(EndsAfter(CodingEnd::Coding::kGzip, junk, junk.size(), 100));
    EXPECT_TRUE(EndsAfter(CodingEnd::Coding::kZstd, junk, junk.size(), 100));
    EXPECT_TRUE(EndsAfter(CodingEnd::Coding::kOther, junk, 10, 1));
    EXPECT_TRUE(EndsAfter(CodingEnd::Coding::kNone, junk, 10, 1));
}

}  // namespace
