// Truncated, corrupted and randomly mutated user data: every decode must end
// with a result and never read outside the bytes it was given. The address
// sanitizer build of this file (framework_media_asan_tests) turns any such
// read into a failure.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "framework/media/tests/userdata_recorder.h"
#include "framework/media/userdata_decoder.h"
#include "framework/media/userdata_encoder.h"

namespace {

using QXMetaData::USERDATADECODER;
using QXMetaData::USERDATAENCODER;
using Bytes = std::vector<std::uint8_t>;

// Copies the bytes out, because the next Begin call on the same encoder starts a new unit. If the
// unit was not ended, GetData gives null and GetSize 0, so the copy is empty.
Bytes Finished(USERDATAENCODER& e) {
    return Bytes(e.GetData(), e.GetData() + e.GetSize());
}

// A frame packet with one item of every kind a frame packet carries.
Bytes RichFramePacket() {
    // The arrays stay inside the encoder's limits: a plane statistic of 101 and a seven-bit byte
    // of 0x80 are refused, while 90 and 127 pass.
    USERDATAENCODER e;
    const std::uint8_t four[4] = {1, 2, 3, 4};
    const std::uint8_t nine[9] = {10, 20, 30, 40, 50, 60, 70, 80, 90};
    const std::uint8_t eight[8] = {1, 2, 3, 4, 5, 6, 7, 127};
    const std::uint8_t priv[5] = {5, 4, 3, 2, 1};
    // SetFrameNibble completes the 12-byte header before the items are put, and && stops at the
    // first refusal. EXPECT is needed here: gtest's ASSERT macros return without a value and do
    // not compile in a function that returns Bytes. The items take 67 bytes, so the packet has 79.
    EXPECT_TRUE(e.BeginFramePacket(1234) && e.SetFrameNibble(5, 1) &&
                e.PutTimecode(0, 0x10203040, 0xAABBCCDD, 1, 0, 1, 0, 1, 0) &&
                e.PutTimecode(7, 0x01020304, 1, 0, 0, 0, 0, 0, 1) &&
                e.PutTimecodeExtension(2, four) && e.PutShortValue(0, four) &&
                e.PutFirstPlaneStatistics(0, four) && e.PutWordA(0x12345678) &&
                e.PutPrivate(3, priv, 5) && e.PutSevenBitBytes(eight) &&
                e.PutPlaneStatistics(0, nine) && e.EndPacket());
    return Finished(e);
}

// Gives 132 bytes: the 12-byte header, a 64-byte and a 32-byte item with one tag byte each, and 20
// private bytes behind a tag and a length. The largest array value, 63 * 3 = 189, fits a byte.
Bytes WidePacket() {
    USERDATAENCODER e;
    std::uint8_t wide[64];
    for (int i = 0; i < 64; ++i) wide[i] = static_cast<std::uint8_t>(i * 3);
    EXPECT_TRUE(e.BeginWidePacket(77) && e.CloseWideHeader() && e.AddWide64(wide) &&
                e.AddWide32(wide) && e.PutPrivate(0, wide, 20) && e.EndPacket());
    return Finished(e);
}

// Joins four blocks of 20, 96, 139 and 11 bytes. One encoder writes them in turn, so each is
// copied out before the next begins; the nested packets come from encoders of their own because an
// encoder holds one unit at a time.
Bytes Blocks() {
    USERDATAENCODER e;
    Bytes all;
    EXPECT_TRUE(e.BeginTextBlock() && e.PutNamedValue("Key", "v=1") && e.PutKeyword("Flag") &&
                e.EndBlock());
    Bytes part = Finished(e);
    all.insert(all.end(), part.begin(), part.end());
    const Bytes frame = RichFramePacket();
    EXPECT_TRUE(e.BeginItemBlock(3) && e.PutWordB(9) && e.PutWordA(8) &&
                e.PutNestedFramePacket(frame.data(), frame.size()) && e.EndBlock());
    part = Finished(e);
    all.insert(all.end(), part.begin(), part.end());
    const Bytes wide = WidePacket();
    EXPECT_TRUE(e.BeginItemBlock(4) && e.PutNestedWidePacket(wide.data(), wide.size()) &&
                e.EndBlock());
    part = Finished(e);
    all.insert(all.end(), part.begin(), part.end());
    EXPECT_TRUE(e.BeginWordBlock(1) && e.PutWordB(1) && e.EndBlock());
    part = Finished(e);
    all.insert(all.end(), part.begin(), part.end());
    return all;
}

// Runs all four decode operations over an exact-size heap copy.
struct Results {
    bool reserved;
    bool wide;
    bool frame;
    bool blocks;
};

Results DecodeAll(const Bytes& bytes) {
    // A vector can own spare capacity behind its last byte, where a read past the end would go
    // unnoticed; this array ends with the data. Empty input still gets one byte of storage but is
    // passed with length 0.
    std::unique_ptr<std::uint8_t[]> copy(new std::uint8_t[bytes.empty() ? 1 : bytes.size()]);
    if (!bytes.empty()) std::memcpy(copy.get(), bytes.data(), bytes.size());
    userdata_test::Recorder recorder;  // reads every reported byte
    USERDATADECODER decoder;
    decoder.AddHandler(&recorder);
    Results r;
    r.reserved = decoder.DecodeReservedPackets(0, 0, copy.get(), bytes.size());
    r.wide = decoder.DecodeWidePackets(0, 0, copy.get(), bytes.size());
    r.frame = decoder.DecodeFramePackets(0, 0, copy.get(), bytes.size());
    // Decoding a version-0 frame packet changes the name a decoder expects on blocks, so the
    // blocks get a decoder that the calls above have not touched.
    USERDATADECODER blockDecoder;
    blockDecoder.AddHandler(&recorder);
    r.blocks = blockDecoder.DecodeBlocks(0, 0, copy.get(), bytes.size());
    return r;
}

// The refusals below mean something only if the undamaged inputs decode, which is established
// here.
TEST(UserDataDamage, WholeInputsDecode) {
    EXPECT_TRUE(DecodeAll(RichFramePacket()).frame);
    EXPECT_TRUE(DecodeAll(WidePacket()).wide);
    EXPECT_TRUE(DecodeAll(Blocks()).blocks);
}

TEST(UserDataDamage, EveryTruncationIsRefused) {
    const Bytes frame = RichFramePacket();
    const Bytes wide = WidePacket();
    // The full size is left out of the loop. Below 12 bytes the header is incomplete; from there
    // on its length word states more payload than is left.
    for (std::size_t n = 0; n < frame.size(); ++n)
        EXPECT_FALSE(DecodeAll(Bytes(frame.begin(), frame.begin() + n)).frame) << n;
    for (std::size_t n = 0; n < wide.size(); ++n)
        EXPECT_FALSE(DecodeAll(Bytes(wide.begin(), wide.begin() + n)).wide) << n;
    // Cuts of the block sequence inside a block are refused; cuts at a block
    // boundary leave whole blocks, which decode.
    const Bytes blocks = Blocks();
    std::vector<std::size_t> boundaries;
    for (std::size_t at = 0; at < blocks.size();) {
        // A block's size counts its own 6-byte header, with the high byte at offset 3 and the low
        // byte at 5, so adding it lands on the next header. The starts are 0, 20, 116 and 255. A
        // size of 0 would keep this loop from ending.
        boundaries.push_back(at);
        at += static_cast<std::size_t>(blocks[at + 3]) * 256 + blocks[at + 5];
    }
    // Starts at 1 because 0 is in the boundary list, although an empty prefix holds no block.
    for (std::size_t n = 1; n < blocks.size(); ++n) {
        const bool boundary =
            std::find(boundaries.begin(), boundaries.end(), n) != boundaries.end();
        EXPECT_EQ(DecodeAll(Bytes(blocks.begin(), blocks.begin() + n)).blocks, boundary) << n;
    }
}

TEST(UserDataDamage, CorruptedLengthsAreRefused) {
    const Bytes frame = RichFramePacket();
    struct Case {
        const char* what;
        Bytes bytes;
        bool Results::*which;
    };
    std::vector<Case> cases;
    {
        // Length word one byte longer than the payload present.
        Bytes b = frame;
        // The 67 payload bytes become 68, and 68 * 2 | 0x8001 gives 0x8089, stored high byte
        // first.
        const std::uint32_t payload = static_cast<std::uint32_t>(b.size() - 12 + 1);
        const std::uint32_t word = payload * 2 | 0x8001;
        b[8] = static_cast<std::uint8_t>(word >> 8);
        b[9] = static_cast<std::uint8_t>(word);
        cases.push_back({"length word + 1", b, &Results::frame});
    }
    {
        Bytes b = frame;
        // 0xFFFF states a payload of 0x3FFF bytes, the most the word can hold.
        b[8] = 0xFF;
        b[9] = 0xFF;
        cases.push_back({"length word at its maximum", b, &Results::frame});
    }
    {
        // In version 0, byte 7 holds the payload size plus 4, so 255 states 251 bytes where 3 are
        // present.
        Bytes b = {0, 'V', 0, 'U', 0, 'R', 1, 255, 0, 0, 0x80, 0x01, 1, 0, 0};
        cases.push_back({"version 0 length byte 255", b, &Results::frame});
    }
    {
        // A private item whose length runs past the packet's payload.
        Bytes b = {0, 'Z', 0, 'E', 0, 'L', 1, 1, 0x80, 0x09, 0x80, 0x01, 64, 200, 1, 2};
        // The word 0x8009 states 4 payload bytes and all 4 are there, so the header holds up; the
        // item's own length of 200, with 2 bytes left, has to cause the refusal.
        cases.push_back({"private length past the payload", b, &Results::frame});
    }
    {
        // A timecode item cut by the end of the payload; more bytes follow.
        Bytes b = {0, 'Z', 0, 'E',  0,    'L',  1,    1,    0x80, 0x0D, 0x80, 0x01,
                   1, 0,   0, 0x80, 0x81, 0x00, 0x82, 0x00, 0x83, 0x00, 0x84, 0x00};
        // The word 0x800D states 6 payload bytes, but a timecode item takes 12. The rest lies
        // inside the buffer, so the sanitizer would not notice a read there and only the result
        // shows it.
        cases.push_back({"timecode cut by the payload end", b, &Results::frame});
    }
    {
        // A nested packet whose header states more than the block holds.
        Bytes b = {'Z', 2, 'E', 0, 'L', 19,   28,   0,    'Z', 0,
                   'E', 0, 'L', 1, 1,   0x80, 0x19, 0x80, 0x01};
        // The block's 19 bytes are its header, the tag 28 and a 12-byte packet header, whose word
        // 0x8019 asks for 12 more.
        cases.push_back({"nested packet past the block", b, &Results::blocks});
    }
    {
        Bytes b = {'Z', 1, 'E', 0xFF, 'L', 0xFF, 'a', '=', 'b'};
        cases.push_back({"block length past the data", b, &Results::blocks});
    }
    {
        // The first block ends after 8 bytes, and the 2 left over are too few for a 6-byte block
        // header.
        Bytes b = {'Z', 1, 'E', 0, 'L', 8, 'a', '=', 'Z', 1};
        cases.push_back({"stray bytes after a block", b, &Results::blocks});
    }
    // The member pointer selects the operation a case is aimed at; the other three results say
    // nothing about it.
    for (const Case& c : cases) EXPECT_FALSE(DecodeAll(c.bytes).*c.which) << c.what;
}

TEST(UserDataDamage, UnterminatedTextEndsWithTheBlock) {
    const Bytes b = {'Z', 1, 'E', 0, 'L', 9, 'a', '=', 'b'};
    EXPECT_TRUE(DecodeAll(b).blocks);
}

TEST(UserDataDamage, RandomMutationsNeverReadOutside) {
    const std::vector<Bytes> corpus = {RichFramePacket(), WidePacket(), Blocks()};
    // The standard fixes the output of mt19937 for a given seed, so the generator delivers the
    // same numbers on each run.
    std::mt19937 random(20240611);
    int decoded = 0;
    for (int round = 0; round < 20000; ++round) {
        Bytes bytes = corpus[random() % corpus.size()];
        const int edits = 1 + static_cast<int>(random() % 4);
        // A cut can leave no bytes, and the next edit would then compute a remainder by zero.
        for (int e = 0; e < edits && !bytes.empty(); ++e) {
            switch (random() % 4) {
                case 0:  // change one byte
                    bytes[random() % bytes.size()] = static_cast<std::uint8_t>(random());
                    break;
                case 1:  // cut the end
                    bytes.resize(random() % bytes.size());
                    break;
                case 2:  // add random bytes at the end
                    for (int i = static_cast<int>(random() % 16); i > 0; --i)
                        bytes.push_back(static_cast<std::uint8_t>(random()));
                    break;
                default: {  // repeat a slice
                    // from is at most size - 1 and count at most size - from, so the slice ends
                    // inside the vector. It is copied first because insert must not be given
                    // iterators into the vector it changes.
                    const std::size_t from = random() % bytes.size();
                    const std::size_t count = random() % (bytes.size() - from + 1);
                    Bytes slice(bytes.begin() + from, bytes.begin() + from + count);
                    bytes.insert(bytes.begin() + random() % (bytes.size() + 1), slice.begin(),
                                 slice.end());
                    break;
                }
            }
        }
        const Results r = DecodeAll(bytes);
        EXPECT_FALSE(r.reserved);
        if (r.frame || r.wide || r.blocks) ++decoded;
    }
    // Some mutations keep the structure (a changed value byte); most do not.
    EXPECT_GT(decoded, 0);
}

}  // namespace
