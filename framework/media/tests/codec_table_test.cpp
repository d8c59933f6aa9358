/*
 * The codec table keeps separate lists for audio and video, decoders and encoders. These tests
 * fill them by direct calls and by loading XML text written to a temporary folder. Each entry
 * packs a type and a vendor into one 64-bit value, and List unpacks a whole list so that it can be
 * compared in one step. Most loader tests check both the returned code and what the lists hold,
 * because a failed load may leave entries behind.
 */
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "contract/codec_enums.h"
#include "framework/media/codec_table.h"
#include "framework/media/tests/media_test_support.h"

namespace {

using Entries = std::vector<std::pair<std::int32_t, std::int32_t>>;

// These codes have the top bit set and do not fit a signed literal, so they are written unsigned
// and cast to the type that Load returns.
constexpr std::int32_t kFailed = static_cast<std::int32_t>(0xB0000001u);
constexpr std::int32_t kNoFile = static_cast<std::int32_t>(0xB003005Eu);
constexpr std::int32_t kBadXml = static_cast<std::int32_t>(0xB0100003u);

// Order and duplicates are kept, as both are part of what the tests check.
Entries List(const VALUEARRAY& list) {
    Entries entries;
    for (std::size_t i = 0; i < list.Count(); ++i) {
        const std::uint64_t e = *list.At(i);
        entries.emplace_back(KelixCodecTable::EntryType(e), KelixCodecTable::EntryVendor(e));
    }
    return entries;
}

// Writes one complete record with each of its four children once. Records with missing, repeated
// or extra parts have to be spelled out by hand.
std::string Codec(const std::string& type, const std::string& media, const std::string& format,
                  const std::string& vendor) {
    return "<codec><type>" + type + "</type><media>" + media + "</media><format>" + format +
           "</format><vendor>" + vendor + "</vendor></codec>";
}

std::string Document(const std::string& records) {
    return "<?xml version=\"1.0\"?>\n<codecs>\n" + records + "\n</codecs>\n";
}

class CodecTableFile : public ::testing::Test {
protected:
    // The table comes from the caller, so one table can be loaded several times and examined after
    // a failure.
    std::int32_t Load(KelixCodecTableXML& table, const std::string& text) {
        return table.Load(folder_.WriteFile("codecs.xml", text).c_str());
    }
    media_test::TempFolder folder_;
};

// The table must be constructed before use. Type 0 is refused, but the same type may be added
// again with another vendor, and entries stay in the order of the calls without sorting.
TEST(CodecTable, AddRefusesTypeZeroAndKeepsOrder) {
    KelixCodecTable table;
    table.Construct();
    EXPECT_FALSE(table.AddAudioDecoder(0, 8));
    EXPECT_TRUE(table.AddVideoEncoder(16, 8));
    EXPECT_TRUE(table.AddVideoEncoder(2, 10));
    EXPECT_TRUE(table.AddVideoEncoder(16, 9));
    EXPECT_EQ(List(table.VideoEncoders()), (Entries{{16, 8}, {2, 10}, {16, 9}}));
    EXPECT_TRUE(List(table.AudioDecoders()).empty());
    // The vendor sits in the upper 32 bits and the type in the lower.
    EXPECT_EQ(KelixCodecTable::Pack(16, 8), (std::uint64_t{8} << 32) | 16u);
    table.Destroy();
    EXPECT_TRUE(List(table.VideoEncoders()).empty());
}

// No records is a valid document, which differs from a missing file or a wrong root.
TEST_F(CodecTableFile, EmptyRootLoads) {
    KelixCodecTableXML table;
    EXPECT_EQ(Load(table, Document("")), 0);
    EXPECT_TRUE(List(table.AudioDecoders()).empty());
    EXPECT_TRUE(List(table.VideoDecoders()).empty());
    EXPECT_TRUE(List(table.AudioEncoders()).empty());
    EXPECT_TRUE(List(table.VideoEncoders()).empty());
}

// Media and format choose the list, type and vendor make up the entry. An unknown vendor name does
// not reject the record: it is filed with vendor 0, while the known name None has the value 11.
TEST_F(CodecTableFile, RecordsGoToTheirListsWithoutRegardToCase) {
    KelixCodecTableXML table;
    const std::string records = Codec("h264", "VIDEO", "Encoder", "default") +
                                Codec("AAC", "audio", "decoder", "Legacy") +
                                Codec("aac", "Audio", "ENCODER", "development") +
                                Codec("mpeg2", "video", "decoder", "None") +
                                Codec("h265", "video", "decoder", "Unheard Of Vendor");
    ASSERT_EQ(Load(table, Document(records)), 0);
    EXPECT_EQ(List(table.VideoEncoders()),
              (Entries{{CODEC::VIDEOTYPE_H264, CODEC::VENDOR_DEFAULT}}));
    // The same list again in plain numbers, so that a change to the enum values is noticed too.
    EXPECT_EQ(List(table.VideoEncoders()), (Entries{{16, 8}}));
    EXPECT_EQ(List(table.AudioDecoders()), (Entries{{13, 10}}));
    EXPECT_EQ(List(table.AudioEncoders()), (Entries{{13, 9}}));
    EXPECT_EQ(List(table.VideoDecoders()), (Entries{{2, 11}, {39, 0}}));
}

// Load adds to the lists and does not clear them first. A caller who wants a fresh table has to
// empty it before loading again.
TEST_F(CodecTableFile, LoadingTwiceDoublesTheLists) {
    KelixCodecTableXML table;
    const std::string text = Document(Codec("h264", "video", "encoder", "default") +
                                      Codec("aac", "audio", "decoder", "default"));
    ASSERT_EQ(Load(table, text), 0);
    ASSERT_EQ(Load(table, text), 0);
    EXPECT_EQ(List(table.VideoEncoders()), (Entries{{16, 8}, {16, 8}}));
    EXPECT_EQ(List(table.AudioDecoders()), (Entries{{13, 8}, {13, 8}}));
}

// Records are filed one at a time as they are read, and a bad one stops the load without taking
// back the earlier ones. With a good record on each side of the bad one, a single entry shows that
// the first was filed and the last was not reached.
TEST_F(CodecTableFile, BadRecordsFailAfterEarlierRecordsWereFiled) {
    const std::string good = Codec("h264", "video", "encoder", "default");
    struct Case {
        const char* what;
        std::string bad;
        std::size_t filed = 1;  // records filed before the refusal
    };
    const Case cases[] = {
        {"no vendor",
         "<codec><type>aac</type><media>audio</media><format>decoder</format></codec>"},
        {"type twice",
         "<codec><type>aac</type><type>aac</type><media>audio</media><format>decoder</format>"
         "<vendor>Default</vendor></codec>"},
        {"media smpte", Codec("aac", "smpte", "decoder", "default")},
        {"format transcoder", Codec("aac", "audio", "transcoder", "default")},
        {"unknown type", Codec("vorbis", "audio", "decoder", "default")},
        {"video type as audio", Codec("h264", "audio", "decoder", "default")},
        {"empty vendor",
         "<codec><type>aac</type><media>audio</media><format>decoder</format><vendor/></codec>"},
        {"unknown child",
         "<codec><type>aac</type><media>audio</media><format>decoder</format>"
         "<vendor>Default</vendor><rank>1</rank></codec>"},
        {"attribute",
         "<codec id=\"1\"><type>aac</type><media>audio</media>"
         "<format>decoder</format><vendor>Default</vendor></codec>"},
        {"text in codec",
         "<codec>x<type>aac</type><media>audio</media>"
         "<format>decoder</format><vendor>Default</vendor></codec>"},
        // The root's own entry comes last, after every record.
        {"text in root", "stray text", 2},
    };
    for (const Case& c : cases) {
        KelixCodecTableXML table;
        EXPECT_EQ(Load(table, Document(good + c.bad + good)), kFailed) << c.what;
        // With parentheses this builds a list of c.filed equal entries; the expected number is
        // therefore also the length.
        EXPECT_EQ(List(table.VideoEncoders()), Entries(c.filed, {16, 8})) << c.what;
        // Most of the bad records are for an audio decoder, so an entry here would mean that a
        // faulty record was filed in part.
        EXPECT_TRUE(List(table.AudioDecoders()).empty()) << c.what;
    }
}

// A null path, a missing file and the folder itself all give the same code.
TEST_F(CodecTableFile, MissingFileAndMalformedXml) {
    KelixCodecTableXML table;
    EXPECT_EQ(table.Load(nullptr), kNoFile);
    EXPECT_EQ(table.Load(folder_.Join("absent.xml").c_str()), kNoFile);
    EXPECT_EQ(table.Load(folder_.Join("").c_str()), kNoFile);
    // The root is not closed. Although the record inside is complete, nothing is filed, unlike a
    // well-formed document with a bad record.
    EXPECT_EQ(Load(table, "<codecs>" + Codec("h264", "video", "encoder", "default")), kBadXml);
    EXPECT_TRUE(List(table.VideoEncoders()).empty());
    // A file of another root is refused.
    EXPECT_EQ(Load(table, "<languages/>"), kFailed);
}

// An unknown or null name gives 0 and no error. The comparison covers the full length, so
// "decoder" does not match "decoders", and a null string does not match a name.
TEST(CodecTable, NameLookups) {
    EXPECT_EQ(LookupMediaTypeName("Video"), 1);
    EXPECT_EQ(LookupMediaTypeName("nothing"), 0);
    EXPECT_EQ(LookupVideoTypeName("H265"), 39);
    EXPECT_EQ(LookupAudioTypeName("aac"), 13);
    EXPECT_EQ(LookupVendorName("LEGACY"), 10);
    EXPECT_EQ(LookupVendorName(nullptr), 0);
    EXPECT_TRUE(EqualNoCase("Decoder", "dECODER"));
    EXPECT_FALSE(EqualNoCase("decoder", "decoders"));
    EXPECT_FALSE(EqualNoCase(nullptr, "x"));
}

// The first argument is an empty tag that picks the constructor, and with it the noneId: 190 to
// 193 for the four kinds of row. Declaring the rows constexpr also proves that they can be built
// at compile time.
TEST(CodecTable, MappingRowRecords) {
    constexpr CODECDEFAULT audioDecoder(CODECDEFAULT::AudioDecoderRow{}, 13, 0, 105, 169, 148);
    constexpr CODECDEFAULT videoDecoder(CODECDEFAULT::VideoDecoderRow{}, 16, 86, 111, 175, 154);
    constexpr CODECDEFAULT audioEncoder(CODECDEFAULT::AudioEncoderRow{}, 13, 7, 119, 182, 161);
    constexpr CODECDEFAULT videoEncoder(CODECDEFAULT::VideoEncoderRow{}, 16, 96, 122, 185, 164);
    EXPECT_EQ(audioDecoder.noneId, 190);
    EXPECT_EQ(videoDecoder.noneId, 191);
    EXPECT_EQ(audioEncoder.noneId, 192);
    EXPECT_EQ(videoEncoder.noneId, 193);
    EXPECT_EQ(videoEncoder.defaultId, 122);
    constexpr CODECDEFAULT explicitRow(39, 87, 112, 134, 191, 191);
    EXPECT_EQ(explicitRow.developmentId, 191);
    // Copies a row and replaces only its noneId, so the other ids must come through unchanged.
    constexpr CODECDEFAULT renumbered(videoEncoder, 7);
    EXPECT_EQ(renumbered.noneId, 7);
    EXPECT_EQ(renumbered.genericId, 96);
    constexpr CODECOVERRIDE row{6, 96, 122};
    EXPECT_EQ(row.objectId, 122);
}

}  // namespace
