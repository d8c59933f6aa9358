/*
 * Tests the MP4 box parser on byte strings built by hand and, at the end, on ffmpeg's output. The
 * builders nest: some wrap a body in a box header, others join siblings or write big-endian
 * fields, so an expression has the shape of the box tree it encodes. Tree keeps those bytes and
 * parses them at once; a test then looks at the outcome and reads fields through typed lookups.
 * Many boxes are parsed directly under the root, without the parents they have in a real file.
 */
#include "formats/mp4/mp4_box.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "importer/net/tests/hls_media.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// Appends the low `bytes` bytes of the value, most significant first: 0x0102 in 4 bytes becomes 00
// 00 01 02.
void Put(Bytes* out, std::uint64_t value, int bytes) {
    for (int i = bytes - 1; i >= 0; --i) out->push_back(static_cast<std::uint8_t>(value >> 8 * i));
}

Bytes Cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& part : parts) out.insert(out.end(), part.begin(), part.end());
    return out;
}

Bytes Words(std::initializer_list<std::uint32_t> words) {
    Bytes out;
    for (auto word : words) Put(&out, word, 4);
    return out;
}

// The size field counts its own 8 header bytes, so an empty body gives a size of 8. Exactly four
// characters of `type` are copied, without the terminator.
Bytes Box(const char* type, const Bytes& body) {
    Bytes out;
    Put(&out, body.size() + 8, 4);
    out.insert(out.end(), type, type + 4);
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

// A 32-bit size of 1 announces a 64-bit size after the type. The header then takes 16 bytes, which
// the 64-bit size includes.
Bytes LargeBox(const char* type, const Bytes& body) {
    Bytes out;
    Put(&out, 1, 4);
    out.insert(out.end(), type, type + 4);
    Put(&out, body.size() + 16, 8);
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

// The version fills the top byte of the first word and the flags the lower 24 bits, so version 1
// with flags 0xA05 begins 01 00 0A 05. Flags above 24 bits would spill into the version.
Bytes Full(const char* type, std::uint8_t version, std::uint32_t flags, const Bytes& body) {
    return Box(type, Cat({Words({static_cast<std::uint32_t>(version) << 24 | flags}), body}));
}

// Parses on construction and keeps the outcome, so a temporary such as Tree(box).parsed is enough
// to check that a box is refused.
struct Tree {
    explicit Tree(Bytes in) : bytes(std::move(in)), root(bytes.data(), bytes.size()) {
        parsed = root.Parse();
    }
    // Declared before `root`, because members are built in declaration order and `root` is given a
    // pointer into these bytes. Destruction runs the other way, so the bytes outlive the boxes.
    Bytes bytes;
    HLS::Fragment root;
    bool parsed = false;
};

// Index 31 is shared by the types without an index of their own, mdat among them, which is why the
// next test looks up mdat and sidx as 31.
TEST(Mp4Box, TypesMapToTheirIndexesAndUnknownsTo31) {
    const struct {
        const char* type;
        int index;
    } cases[] = {{"avc1", HLS::kBoxAvc1},
                 {"avcC", HLS::kBoxAvcC},
                 {"moov", HLS::kBoxMoov},
                 {"trun", HLS::kBoxTrun},
                 {"trex", HLS::kBoxTrex},
                 {"vmhd", HLS::kBoxVmhd},
                 {"mdat", 31},
                 {"sidx", 31},
                 {"zzzz", 31},
                 {"AAAA", 31}};
    for (const auto& c : cases)
        EXPECT_EQ(HLS::Mp4BoxIndexOf(reinterpret_cast<const std::uint8_t*>(c.type)), c.index)
            << c.type;
}

// The 0xAB and 0xFF fillers would be impossible box sizes if read as children, so a successful
// parse shows that the bodies of unknown types are left alone.
TEST(Mp4Box, BuildsTheTreeAndSkipsLargesizeAndUnknownBodies) {
    const Bytes mdhd = Full("mdhd", 0, 0, Words({1, 2, 90000, 77}));
    Tree tree(Cat({Box("ftyp", Words({1, 2})),
                   Box("moov", Cat({Box("trak", Box("mdia", mdhd)), Box("mvex", {})})),
                   LargeBox("mdat", Bytes(20, 0xAB)), Box("sidx", Bytes(5, 0xFF))}));
    ASSERT_TRUE(tree.parsed);
    EXPECT_EQ(tree.root.ChildCount(), 4);
    const auto* mdat = tree.root.Child(31);
    ASSERT_NE(mdat, nullptr);
    EXPECT_EQ(mdat->BodySize(), 20u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(mdat->Type()), 4), "mdat");
    // Both unknown boxes have index 31; passing the first one continues the search behind it.
    const auto* sidx = tree.root.Child(31, mdat);
    ASSERT_NE(sidx, nullptr);
    EXPECT_EQ(sidx->BodySize(), 5u);
    EXPECT_EQ(sidx->FirstChild(), nullptr);
    auto* moov = tree.root.ChildAs<HLS::MovieBox>(HLS::kBoxMoov);
    ASSERT_NE(moov, nullptr);
    auto* header = moov->Child(HLS::kBoxTrak)
                       ->Child(HLS::kBoxMdia)
                       ->ChildAs<HLS::MediaHeaderBox>(HLS::kBoxMdhd);
    ASSERT_NE(header, nullptr);
    EXPECT_EQ(header->Timescale(), 90000u);
    EXPECT_EQ(moov->Child(HLS::kBoxMvex)->Parent(), moov);
}

TEST(Mp4Box, BadSizesAreNotFollowed) {
    const Bytes good = Box("free", Words({7}));
    // The standard lets size 0 mean that a box reaches to the end of the file; this parser is
    // expected to refuse it.
    Bytes zero = Words({0});
    zero.insert(zero.end(), {'f', 'r', 'e', 'e', 1, 2, 3, 4});
    Bytes small = Words({4});
    small.insert(small.end(), {'f', 'r', 'e', 'e'});
    // Claims 64 bytes where only 10 are present.
    Bytes past = Words({64});
    past.insert(past.end(), {'f', 'r', 'e', 'e', 0, 0});
    // A 64-bit size of 12 cannot cover its own 16-byte header.
    Bytes large_small = Words({1});
    large_small.insert(large_small.end(), {'f', 'r', 'e', 'e'});
    Put(&large_small, 12, 8);
    // The moov's own size is right, but the trak inside claims 40 bytes where 8 are left. The
    // failure takes the moov with it, so only the leading free box is kept.
    const Bytes child_past_parent = Box("moov", Cat({Words({40}), Bytes{'t', 'r', 'a', 'k'}}));
    const struct {
        const char* name;
        Bytes tail;
        int kept;  // boxes before the bad one stay
    } cases[] = {{"size 0", zero, 1},
                 {"size below header", small, 1},
                 {"past the end", past, 1},
                 {"largesize below header", large_small, 1},
                 {"child past parent", child_past_parent, 1},
                 {"truncated header", Bytes{0, 0, 0}, 1}};
    for (const auto& c : cases) {
        Tree tree(Cat({good, c.tail}));
        EXPECT_FALSE(tree.parsed) << c.name;
        EXPECT_EQ(tree.root.ChildCount(), c.kept) << c.name;
    }
}

TEST(Mp4Box, TrackFragmentHeaderFieldsFollowTheFlags) {
    // The flags say which optional fields follow the track_ID, in a fixed order: 0x1 a 64-bit base
    // data offset, 0x2 the description index, 0x8 the duration, 0x10 the size, 0x20 the sample
    // flags. So 0x19 reads the words 0, 4096 as the offset, then 512 as duration and 300 as size.
    // A field that is absent or cut off reads as 0 and does not fail the parse.
    const struct {
        const char* name;
        std::uint32_t flags;
        Bytes fields;
        std::uint32_t duration, size, sample_flags, description;
        std::uint64_t base;
    } cases[] = {
        {"moof base, description, duration, flags", 0x2002A, Words({1, 2, 1001, 0x10000}), 1001, 0,
         0x10000, 2, 0},
        {"base data offset", 0x19, Words({1, 0, 4096, 512, 300}), 512, 300, 0, 0, 4096},
        {"nothing", 0x20000, Words({1}), 0, 0, 0, 0, 0},
        {"flag set, field cut off", 0x8, Words({1}), 0, 0, 0, 0, 0},
    };
    for (const auto& c : cases) {
        Tree tree(Full("tfhd", 0, c.flags, c.fields));
        ASSERT_TRUE(tree.parsed) << c.name;
        auto* tfhd = tree.root.ChildAs<HLS::TrackFragmentHeaderBox>(HLS::kBoxTfhd);
        ASSERT_NE(tfhd, nullptr);
        EXPECT_EQ(tfhd->TrackID(), 1u) << c.name;
        EXPECT_EQ(tfhd->DefaultSampleDuration(), c.duration) << c.name;
        EXPECT_EQ(tfhd->DefaultSampleSize(), c.size) << c.name;
        EXPECT_EQ(tfhd->DefaultSampleFlags(), c.sample_flags) << c.name;
        EXPECT_EQ(tfhd->SampleDescriptionIndex(), c.description) << c.name;
        EXPECT_EQ(tfhd->BaseDataOffset(), c.base) << c.name;
    }
}

TEST(Mp4Box, TrackRunRecordsAndTheirBounds) {
    // data offset, first sample flags, size and composition offset per sample
    Tree tree(
        Full("trun", 1, 0xA05, Words({3, 0xFFFFFF00, 0x2000000, 10, 5, 20, 0xFFFFFFFF, 30, 7})));
    ASSERT_TRUE(tree.parsed);
    auto* trun = tree.root.ChildAs<HLS::TrackRunBox>(HLS::kBoxTrun);
    ASSERT_NE(trun, nullptr);
    EXPECT_EQ(trun->SampleCount(), 3u);
    EXPECT_EQ(trun->DataOffset(), -256);
    EXPECT_EQ(trun->FirstSampleFlags(), 0x2000000u);
    EXPECT_EQ(trun->RecordSize(), 8u);
    EXPECT_EQ(trun->SampleSize(0), 10u);
    EXPECT_EQ(trun->SampleSize(2), 30u);
    // In version 1 the composition offsets are signed, so the second record's 0xFFFFFFFF is -1.
    EXPECT_EQ(trun->SampleCompositionTimeOffset(1), -1);
    EXPECT_EQ(trun->SampleCompositionTimeOffset(2), 7);
    EXPECT_EQ(trun->SampleDuration(0), 0u);  // absent
    EXPECT_EQ(trun->SampleSize(3), 0u);      // past the count

    // A count whose records do not fit the body fails, also where count x size overflows 32 bits.
    for (std::uint32_t count : {4u, 0x40000000u, 0xFFFFFFFFu}) {
        // Flags 0x300 make records of 8 bytes, duration and size, so the six words hold three of
        // them and a count of 4 is already too many. 0x40000000 times 8 wraps to 0 in 32 bits and
        // would look as if it fitted.
        Tree bad(Full("trun", 0, 0x300, Words({count, 1, 2, 3, 4, 5, 6})));
        EXPECT_FALSE(bad.parsed) << count;
        EXPECT_EQ(bad.root.ChildCount(), 0) << count;
    }
}

TEST(Mp4Box, VersionedFieldPositions) {
    // Version 1 widens three earlier fields from 32 to 64 bits, so the matrix starts 12 bytes
    // later, at 48 instead of 36, and the width at 84 instead of 72. Positions count from after
    // the version and flags word.
    Bytes tkhd1(96, 0), tkhd0(80, 0);
    auto set32 = [](Bytes* b, std::size_t at, std::uint32_t v) {
        for (int i = 0; i < 4; ++i) (*b)[at + i] = static_cast<std::uint8_t>(v >> (24 - 8 * i));
    };
    set32(&tkhd1, 48, 0x10000);
    set32(&tkhd1, 52, 0xFFFF0000);
    set32(&tkhd1, 84, 1920u << 16);
    set32(&tkhd1, 88, 1080u << 16);
    set32(&tkhd0, 36 + 4, 0x10000);
    set32(&tkhd0, 72, 640u << 16);
    set32(&tkhd0, 76, 360u << 16);
    // A version 1 tfdt joins its two words into one 64-bit time, and a version 1 mdhd has four
    // words of times before its timescale.
    Tree tree(Cat({Full("tkhd", 1, 3, tkhd1), Full("tkhd", 0, 3, tkhd0),
                   Full("tfdt", 1, 0, Words({1, 2})), Full("tfdt", 0, 0, Words({77})),
                   Full("mdhd", 1, 0, Words({0, 0, 0, 0, 48000})), Box("pasp", Words({4, 3}))}));
    ASSERT_TRUE(tree.parsed);
    auto* v1 = tree.root.ChildAs<HLS::TrackHeaderBox>(HLS::kBoxTkhd);
    auto* v0 = static_cast<HLS::TrackHeaderBox*>(tree.root.Child(HLS::kBoxTkhd, v1));
    EXPECT_EQ(v1->Matrix(0), 0x10000u);
    EXPECT_EQ(v1->Matrix(1), 0xFFFF0000u);
    EXPECT_EQ(v1->Width() >> 16, 1920u);
    EXPECT_EQ(v1->Height() >> 16, 1080u);
    // The matrix has entries 0 to 8. An unchecked entry 9 would land at 48 + 36 = 84 and return
    // the width.
    EXPECT_EQ(v1->Matrix(9), 0u);
    EXPECT_EQ(v0->Matrix(1), 0x10000u);
    EXPECT_EQ(v0->Width() >> 16, 640u);
    EXPECT_EQ(v0->Height() >> 16, 360u);
    auto* t1 = tree.root.ChildAs<HLS::TrackFragmentBaseMediaDecodeTimeBox>(HLS::kBoxTfdt);
    auto* t0 =
        static_cast<HLS::TrackFragmentBaseMediaDecodeTimeBox*>(tree.root.Child(HLS::kBoxTfdt, t1));
    EXPECT_EQ(t1->BaseMediaDecodeTime(), (1ull << 32) + 2);
    EXPECT_EQ(t0->BaseMediaDecodeTime(), 77u);
    EXPECT_EQ(tree.root.ChildAs<HLS::MediaHeaderBox>(HLS::kBoxMdhd)->Timescale(), 48000u);
    auto* pasp = tree.root.ChildAs<HLS::PaspBox>(HLS::kBoxPasp);
    EXPECT_EQ(pasp->HSpacing(), 4u);
    EXPECT_EQ(pasp->VSpacing(), 3u);
    // A short full box fails and a short field reads as 0.
    EXPECT_FALSE(Tree(Box("mdhd", Bytes{0, 0})).parsed);
    Tree cut(Full("mdhd", 0, 0, Words({1, 2})));
    ASSERT_TRUE(cut.parsed);
    EXPECT_EQ(cut.root.ChildAs<HLS::MediaHeaderBox>(HLS::kBoxMdhd)->Timescale(), 0u);
}

// Builds an avcC with the given numbers of parameter sets, each behind a 16-bit length. The SPS
// count shares its byte with three set bits, so it must stay below 32. `cut` drops the last byte
// before the box is sized: the box itself stays well formed and only its last entry runs past the
// end.
Bytes AvcC(int sps, int pps, bool cut = false) {
    Bytes body{1, 0x64, 0, 0x1F, 0xFD, static_cast<std::uint8_t>(0xE0 | sps)};
    for (int i = 0; i < sps; ++i) body.insert(body.end(), {0, 3, 0x67, 0x64, 0x1F});
    body.push_back(static_cast<std::uint8_t>(pps));
    for (int i = 0; i < pps; ++i) body.insert(body.end(), {0, 2, 0x68, 0xEE});
    if (cut) body.pop_back();
    return Box("avcC", body);
}

TEST(Mp4Box, SampleEntriesAndParameterSets) {
    Bytes visual(78, 0);
    // An avc1 has 78 bytes of fields before its child boxes, with the width at 24 (0x0780 = 1920)
    // and the height at 26 (0x0438 = 1080).
    visual[24] = 0x07, visual[25] = 0x80, visual[26] = 0x04, visual[27] = 0x38;
    Bytes audio(28, 0);
    // The channel count ends at byte 17 and the sample size at 19; the rate at 24 is 16.16 fixed
    // point, 0xBB80 = 48000 in its upper half.
    audio[17] = 2, audio[19] = 16, audio[24] = 0xBB, audio[25] = 0x80;
    Tree tree(
        Full("stsd", 0, 0,
             Cat({Words({2}), Box("avc1", Cat({visual, AvcC(1, 1), Box("pasp", Words({1, 1}))})),
                  Box("mp4a", audio)})));
    ASSERT_TRUE(tree.parsed);
    auto* stsd = tree.root.ChildAs<HLS::SampleDescriptionBox>(HLS::kBoxStsd);
    ASSERT_NE(stsd, nullptr);
    EXPECT_EQ(stsd->EntryCount(), 2u);
    auto* avc1 = stsd->ChildAs<HLS::AVC1Box>(HLS::kBoxAvc1);
    ASSERT_NE(avc1, nullptr);
    EXPECT_EQ(avc1->Width(), 1920);
    EXPECT_EQ(avc1->Height(), 1080);
    EXPECT_EQ(avc1->ChildCount(), 2);
    auto* avcc = avc1->ChildAs<HLS::AVCCBox>(HLS::kBoxAvcC);
    ASSERT_NE(avcc, nullptr);
    EXPECT_EQ(avcc->SpsCount(), 1);
    EXPECT_EQ(avcc->PpsCount(), 1);
    // The low two bits of 0xFD hold the length size less one: 1, so 2 bytes.
    EXPECT_EQ(avcc->NalLengthSize(), 2);
    // The list starts at the first set's 16-bit length, so index 1 is the low byte of that length
    // and index 2 the first byte of the set.
    EXPECT_EQ(avcc->SpsList()[1], 3);
    EXPECT_EQ(avcc->SpsList()[2], 0x67);
    EXPECT_EQ(avcc->PpsList()[2], 0x68);
    auto* mp4a = stsd->ChildAs<HLS::MP4ABox>(HLS::kBoxMp4a);
    ASSERT_NE(mp4a, nullptr);
    EXPECT_EQ(mp4a->ChannelCount(), 2);
    EXPECT_EQ(mp4a->SampleSize(), 16);
    EXPECT_EQ(mp4a->SampleRate() >> 16, 48000u);

    const struct {
        const char* name;
        Bytes box;
    } bad[] = {{"avcC of 5 bytes", Box("avcC", Bytes{1, 2, 3, 4, 5})},
               {"avcC entry past end", AvcC(1, 1, true)},
               {"avc1 shorter than its fields", Box("avc1", Bytes(40, 0))}};
    for (const auto& c : bad) EXPECT_FALSE(Tree(c.box).parsed) << c.name;
}

// Builds an esds whose ES descriptor (tag 3) holds a decoder config (tag 4), which in turn holds
// the decoder specific info (tag 5) 11 90. `extra` must supply exactly the optional fields that
// `es_flags` announces, since the decoder config is expected right behind them.
Bytes Esds(std::uint8_t es_flags, const Bytes& extra, bool config = true) {
    Bytes dsi{0x05, 2, 0x11, 0x90};
    Bytes dcd{0x04, static_cast<std::uint8_t>(13 + dsi.size())};
    // The decoder config has 13 bytes before its nested descriptor. The first is the object type,
    // so this filler also provides the 0x40 the test expects.
    dcd.insert(dcd.end(), 13, 0x40);
    dcd.insert(dcd.end(), dsi.begin(), dsi.end());
    Bytes es{0, 1, es_flags};
    es.insert(es.end(), extra.begin(), extra.end());
    if (config) es.insert(es.end(), dcd.begin(), dcd.end());
    // The ES length in the four-byte form some writers use.
    Bytes body{0x03, 0x80, 0x80, 0x80, static_cast<std::uint8_t>(es.size())};
    body.insert(body.end(), es.begin(), es.end());
    return Full("esds", 0, 0, body);
}

TEST(Mp4Box, EsdsDescriptorWalk) {
    // Flag 0x80 adds a two-byte ES_ID and 0x40 a URL behind its length byte, so {0, 9, 1, 'x'} has
    // to be skipped whole to reach the decoder config. A missing config is no error; a length of
    // 40 with one byte left is.
    const struct {
        const char* name;
        Bytes box;
        bool parsed;
        bool has_info;
    } cases[] = {
        {"plain", Esds(0, {}), true, true},
        {"URL flag", Esds(0x40, {3, 'a', 'b', 'c'}), true, true},
        {"depends-on and URL", Esds(0xC0, {0, 9, 1, 'x'}), true, true},
        {"no decoder config", Esds(0, {}, false), true, false},
        {"not an ES descriptor", Full("esds", 0, 0, Bytes{0x04, 1, 0}), true, false},
        {"length past end", Full("esds", 0, 0, Bytes{0x03, 40, 0}), false, false},
    };
    for (const auto& c : cases) {
        Tree tree(c.box);
        EXPECT_EQ(tree.parsed, c.parsed) << c.name;
        auto* esds = tree.root.ChildAs<HLS::ExtendedSampleDescriptionBox>(HLS::kBoxEsds);
        // A refused box does not stay in the tree, so there is nothing further to read.
        if (!c.parsed) {
            EXPECT_EQ(esds, nullptr) << c.name;
            continue;
        }
        ASSERT_NE(esds, nullptr) << c.name;
        EXPECT_EQ(esds->DecoderSpecificInfo() != nullptr, c.has_info) << c.name;
        // MPEG-4 audio, from the decoder config; none without one.
        EXPECT_EQ(esds->ObjectTypeIndication(), c.has_info ? 0x40 : 0) << c.name;
        if (c.has_info) {
            EXPECT_EQ(esds->DecoderSpecificInfoLength(), 2u) << c.name;
            EXPECT_EQ(esds->DecoderSpecificInfo()[0], 0x11) << c.name;
            EXPECT_EQ(esds->DecoderSpecificInfo()[1], 0x90) << c.name;
        }
    }
}

// Boxes are deleted directly, and the parent's count and links must follow. Taking the first, then
// the last, then the only child covers the parent's first-child link, the link of the sibling
// before, and a parent left empty.
TEST(Mp4Box, DeletingABoxUnlinksItFromItsParent) {
    Tree tree(
        Box("moov", Cat({Box("mvhd", Words({0})), Box("trak", Box("mdia", {})), Box("mvex", {})})));
    ASSERT_TRUE(tree.parsed);
    auto* moov = tree.root.Child(HLS::kBoxMoov);
    delete moov->Child(HLS::kBoxMvhd);  // the first child
    EXPECT_EQ(moov->ChildCount(), 2);
    EXPECT_EQ(moov->FirstChild()->Index(), HLS::kBoxTrak);
    delete moov->Child(HLS::kBoxMvex);  // the last
    EXPECT_EQ(moov->ChildCount(), 1);
    EXPECT_EQ(moov->FirstChild()->NextSibling(), nullptr);
    delete moov->Child(HLS::kBoxTrak);
    EXPECT_EQ(moov->FirstChild(), nullptr);
    EXPECT_EQ(tree.root.ChildCount(), 1);
}

TEST(Mp4Box, DeepNestingIsRefused) {
    Bytes nested = Box("free", {});
    // Each layer is a well-formed moov around the one before, so the depth alone can make the
    // parse fail.
    for (int i = 0; i < 100; ++i) nested = Box("moov", nested);
    EXPECT_FALSE(Tree(nested).parsed);
}

// Takes the number the output begins with and ignores the rest, such as the line end. Output
// without a number makes stoull throw, which fails the calling test.
std::uint64_t ProbeNumber(const std::string& command) {
    return std::stoull(hlstest::Shell(command));
}

// ffmpeg's fragmented-MP4 renditions read against ffprobe: the initialisation section's
// sample entries and timescales, and the run counts of every media segment.
TEST(Mp4Box, ReadsFfmpegFragmentedRenditions) {
    const std::string dir = hlstest::HlsMedia::Get().Folder("fmp4");
    // These output options drop the section wrappers and the keys, leaving bare values to compare.
    const std::string probe = "ffprobe -v error -select_streams 0 -of default=nw=1:nk=1 ";
    // Rendition 0 is the video stream and 1 the audio stream, as the branches below expect.
    for (int rendition : {0, 1}) {
        const std::string playlist = dir + "/stream_" + std::to_string(rendition) + ".m3u8";
        const std::string text = hlstest::FileText(playlist);
        // The first URI attribute in the playlist names the initialisation section. The 5 skips
        // URI= and its opening quote, so the name runs from here to the closing quote.
        const auto map_at = text.find("URI=\"") + 5;
        const std::string init = text.substr(map_at, text.find('"', map_at) - map_at);
        const std::string init_bytes = hlstest::FileText(dir + "/" + init);
        Tree head(Bytes(init_bytes.begin(), init_bytes.end()));
        ASSERT_TRUE(head.parsed);
        auto* mdia = head.root.Child(HLS::kBoxMoov)->Child(HLS::kBoxTrak)->Child(HLS::kBoxMdia);
        ASSERT_NE(mdia, nullptr);
        const auto timescale = mdia->ChildAs<HLS::MediaHeaderBox>(HLS::kBoxMdhd)->Timescale();
        const std::string base =
            hlstest::Shell(probe + "-show_entries stream=time_base '" + playlist + "'");
        // ffprobe prints the time base as a fraction such as 1/90000; only its first line is
        // compared.
        EXPECT_EQ("1/" + std::to_string(timescale), base.substr(0, base.find('\n')));
        auto* stsd = mdia->Child(HLS::kBoxMinf)
                         ->Child(HLS::kBoxStbl)
                         ->ChildAs<HLS::SampleDescriptionBox>(HLS::kBoxStsd);
        ASSERT_NE(stsd, nullptr);
        if (rendition == 0) {
            auto* avc1 = stsd->ChildAs<HLS::AVC1Box>(HLS::kBoxAvc1);
            ASSERT_NE(avc1, nullptr);
            EXPECT_EQ(avc1->Width(), 640);
            EXPECT_EQ(avc1->Height(), 360);
            auto* avcc = avc1->ChildAs<HLS::AVCCBox>(HLS::kBoxAvcC);
            ASSERT_NE(avcc, nullptr);
            EXPECT_EQ(avcc->SpsCount(), 1);
            EXPECT_EQ(avcc->PpsCount(), 1);
        } else {
            auto* mp4a = stsd->ChildAs<HLS::MP4ABox>(HLS::kBoxMp4a);
            ASSERT_NE(mp4a, nullptr);
            EXPECT_EQ(mp4a->ChannelCount(), 2);
            EXPECT_EQ(mp4a->SampleRate() >> 16, 48000u);
            auto* esds = mp4a->ChildAs<HLS::ExtendedSampleDescriptionBox>(HLS::kBoxEsds);
            ASSERT_NE(esds, nullptr);
            // AAC LC at 48 kHz, two channels.
            EXPECT_EQ(esds->ObjectTypeIndication(), 0x40);
            ASSERT_GE(esds->DecoderSpecificInfoLength(), 2u);
            EXPECT_EQ(esds->DecoderSpecificInfo()[0], 0x11);
            EXPECT_EQ(esds->DecoderSpecificInfo()[1], 0x90);
        }

        std::uint64_t samples = 0;
        std::istringstream lines(text);
        for (std::string name; std::getline(lines, name);) {
            // Lines starting with # are tags or comments and the rest name media segments. The
            // initialisation section is named inside a tag, so it is not read as a segment.
            if (name.empty() || name[0] == '#') continue;
            const std::string bytes = hlstest::FileText(dir + "/" + name);
            Tree segment(Bytes(bytes.begin(), bytes.end()));
            ASSERT_TRUE(segment.parsed) << name;
            // Only the first traf of the first moof is counted, so the totals agree only when all
            // of a segment's samples lie there.
            auto* traf = segment.root.Child(HLS::kBoxMoof)->Child(HLS::kBoxTraf);
            ASSERT_NE(traf, nullptr) << name;
            // A traf may hold several runs, so each trun is added up.
            for (auto* run = traf->Child(HLS::kBoxTrun); run; run = traf->Child(HLS::kBoxTrun, run))
                samples += static_cast<HLS::TrackRunBox*>(run)->SampleCount();
        }
        // ffprobe reads the whole playlist and counts its packets, one for each sample, which
        // checks the sum over all segments at once.
        EXPECT_EQ(samples, ProbeNumber(probe +
                                       "-count_packets -show_entries "
                                       "stream=nb_read_packets '" +
                                       playlist + "'"));
    }
}

}  // namespace
