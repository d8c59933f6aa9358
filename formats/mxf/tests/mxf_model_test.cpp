/*
 * Builds small MXF byte streams in memory and checks what the stream, metadata-set and system-set
 * parsers make of them. The helpers assemble sets and essence, a test feeds them whole or in
 * blocks, and it then reads either the parser's tables or the lines a logging listener recorded.
 * Sets refer to each other by instance UID and track ID, so a change to one set has to keep those
 * links matching. Tests of framing repeat one input at several block sizes and expect identical
 * results, which covers fields split between calls.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "formats/mxf/mxf_meta_set_parser.h"
#include "formats/mxf/mxf_stream_parser.h"
#include "formats/mxf/tests/mxf_craft.h"

namespace {

using namespace mxf_craft;

// Feeds bytes to a parser in blocks of chunk bytes.
template <class Parser>
void FeedChunks(Parser& parser, const Bytes& data, size_t chunk) {
    // The last block is shorter when chunk does not divide the size. chunk must not be zero, or
    // the loop would never advance. Nothing is flushed here, so callers see only what feeding
    // alone produces.
    for (size_t at = 0; at < data.size(); at += chunk)
        parser.Feed(data.data() + at, static_cast<uint32_t>(std::min(chunk, data.size() - at)));
}

// A header with one source package holding a picture track (TrackID 2) and a
// sound track (TrackID 3) described through a multiple descriptor.
Bytes SimpleHeader(const Bytes& pictureItems) {
    // The links run by UID: package 1 lists tracks 10 and 11 and names descriptor 20, which lists
    // picture descriptor 21 and sound descriptor 22. Items 0x3006 in those two carry 2 and 3,
    // matching the 0x4801 values of the tracks. Changing one side of a link alone breaks the
    // resolution that other tests assert.
    return Cat({Header(),
                Set(55, Cat({Item(0x3C0A, Uid(1)), Item(0x4403, Batch({Uid(10), Uid(11)})),
                             Item(0x4701, Uid(20))})),
                Set(59, Cat({Item(0x3C0A, Uid(10)), Item(0x4801, U32(2)),
                             Item(0x4804, U32(0x15010101)), Item(0x4B01, Cat({U32(25), U32(1)}))})),
                Set(59, Cat({Item(0x3C0A, Uid(11)), Item(0x4801, U32(3)),
                             Item(0x4804, U32(0x16010101)), Item(0x4B01, Cat({U32(25), U32(1)}))})),
                Set(68, Cat({Item(0x3C0A, Uid(20)), Item(0x3F01, Batch({Uid(21), Uid(22)}))})),
                Set(81, Cat({Item(0x3C0A, Uid(21)), Item(0x3006, U32(2)), pictureItems})),
                Set(72, Cat({Item(0x3C0A, Uid(22)), Item(0x3006, U32(3)), Item(0x3D07, U32(2)),
                             Item(0x3D03, Cat({U32(48000), U32(1)})),
                             Item(0x3D03, Cat({U32(44100), U32(1)}))}))});
}

// Records what reaches the stream parser's hooks. Run passes the whole input in one Feed and then
// flushes, so it suits tests that do not care about block borders; the others call Feed
// themselves.
class Counter : public MXF::MXFStreamParser {
public:
    int64_t packages = 0;
    // One entry per element start, in order of arrival and with repeats, so the size is also the
    // number of elements reported.
    std::vector<uint32_t> tracks;
    void Run(const Bytes& data) {
        Feed(data.data(), static_cast<uint32_t>(data.size()));
        Flush();
    }

protected:
    void OnContentPackage(int32_t) override { ++packages; }
    void OnElementStart(int32_t, uint32_t number, MXF::TrackRecord*, uint64_t, int64_t) override {
        tracks.push_back(number);
    }
};

// The rows put the display width (0x3209) before and after the stored width (0x3203). In the
// second row 1888 comes first and must survive the later 1920, so the default may not overwrite an
// explicit value.
TEST(MxfModel, DisplaySizeDefaultsToTheStoredSize) {
    struct Row {
        Bytes items;
        uint32_t displayWidth;
    } rows[] = {
        {Item(0x3203, U32(1920)), 1920},
        {Cat({Item(0x3209, U32(1888)), Item(0x3203, U32(1920))}), 1888},
        {Cat({Item(0x3203, U32(1920)), Item(0x3209, U32(1888))}), 1888},
    };
    for (const Row& row : rows) {
        Counter p;
        p.Run(Cat({SimpleHeader(row.items), Essence(0x15, 1, 4)}));
        ASSERT_TRUE(p.Resolved());
        EXPECT_EQ(p.Pictures().records[0].displayWidth, row.displayWidth);
        EXPECT_EQ(p.Pictures().records[0].storedWidth, 1920u);
        // The cast below is unchecked, so this lookup has to yield the sound track, whose kind
        // record is the one filled from set 72.
        const MXF::TrackRecord* sound = p.FindTrack(0, 2);
        ASSERT_NE(sound, nullptr);
        // A second AudioSamplingRate is ignored.
        EXPECT_EQ(static_cast<const MXF::SoundDescriptorRecord*>(sound->kind)->rateNumerator,
                  48000);
    }
}

TEST(MxfModel, ContentPackagesWithAndWithoutSystemItems) {
    Bytes interleaved = SimpleHeader({});
    Bytes withSystem = SimpleHeader({});
    // Both streams carry the same five picture and sound pairs; only the second has a system pack
    // before each pair. Expecting 5 from both means that a pack and the elements after it count as
    // one package, not two.
    for (int i = 0; i < 5; ++i) {
        interleaved = Cat({interleaved, Essence(0x15, 1, 10), Essence(0x16, 1, 4)});
        withSystem = Cat({withSystem, SystemPack(), Essence(0x15, 1, 10), Essence(0x16, 1, 4)});
    }
    Counter a, b;
    a.Run(interleaved);
    b.Run(withSystem);
    EXPECT_EQ(a.packages, 5);
    // The frame counter starts from zero, so after five packages it stands at 4.
    EXPECT_EQ(a.FrameCounter(), 4);
    EXPECT_EQ(b.packages, 5);
    EXPECT_EQ(b.FrameCounter(), 4);
    // Elements of tracks that are not in the model reach no hook.
    Counter c;
    // The header declares 0x15010101 and 0x16010101 only. The first element, built with 9, matches
    // neither, so just the second is recorded.
    c.Run(Cat({SimpleHeader({}), Essence(0x15, 9, 10), Essence(0x15, 1, 10)}));
    EXPECT_EQ(c.tracks, std::vector<uint32_t>{0x15010101});
}

TEST(MxfModel, FooterMetadataLeavesTheModelAlone) {
    Counter p;
    // The second header partition follows the essence and repeats descriptor UID 21 with width 99.
    // Taking it in would show as a width of 99 or as a second picture record.
    p.Run(Cat({SimpleHeader(Item(0x3203, U32(720))), Essence(0x15, 1, 4), Header(),
               Set(81, Cat({Item(0x3C0A, Uid(21)), Item(0x3203, U32(99))}))}));
    EXPECT_EQ(p.Pictures().records[0].storedWidth, 720u);
    EXPECT_EQ(p.Pictures().count, 1u);
}

TEST(MxfModel, FifthSourcePackageFillsTheSpareOnly) {
    Bytes data = Header();
    // Packages get UIDs ending in 100 to 104. The table reports four, so the fourth record must
    // still end in 103; finding 104 there would mean that the fifth package had overwritten it.
    for (uint8_t i = 0; i < 5; ++i)
        data = Cat({data, Set(55, Item(0x3C0A, Uid(static_cast<uint8_t>(100 + i))))});
    // A fifth nested-looking run of sets and overfull tables write nothing out of place.
    for (int i = 0; i < 40; ++i)
        data = Cat({data, Set(72, Item(0x3C0A, Uid(static_cast<uint8_t>(i))))});
    Counter p;
    p.Run(Cat({data, Essence(0x15, 1, 4)}));
    EXPECT_EQ(p.SourcePackages().count, 4u);
    EXPECT_EQ(p.SourcePackages().records[3].instanceUID.bytes[15], 103);
    // Forty sound descriptors were fed and the table stops at 32, so the last eight add nothing to
    // the count.
    EXPECT_EQ(p.Sounds().count, 32u);
    EXPECT_FALSE(p.Resolved());  // no tracks, no multiple descriptor
}

// The local-set framing: leftovers, bad batches, unknown tags and wrong sizes.
class MetaLog : public MXF::MetaSetCallbacks {
public:
    // Callbacks append here in order, so one comparison checks the values and the sequence
    // together.
    std::vector<std::string> lines;
    void BeginCompanyName(int32_t, uint32_t n) override {
        lines.push_back("company " + std::to_string(n));
    }
    // Text arrives one UTF-16 unit per call and is logged as a number, so 'A' reads "unit 65".
    void AppendTextUnit(int32_t, char16_t u) override {
        lines.push_back("unit " + std::to_string(u));
    }
    void EndCompanyName(int32_t) override { lines.push_back("end-company"); }
    void OnTrailingBytes(int32_t, uint32_t n) override {
        lines.push_back("leftover " + std::to_string(n));
    }
    void OnBadBatch(int32_t, const MXF::BatchHeader& h) override {
        lines.push_back("bad-batch " + std::to_string(h.itemSize));
    }
    void BeginTracks(int32_t, uint32_t n) override {
        lines.push_back("tracks " + std::to_string(n));
    }
    void EndTracks(int32_t) override { lines.push_back("end-tracks"); }
    void SetTrackID(int32_t, uint32_t v) override {
        lines.push_back("track-id " + std::to_string(v));
    }
    void OnUnknownProperty(int32_t, const MXF::UL&, uint64_t n) override {
        lines.push_back("unknown " + std::to_string(n));
    }
    void OnUnknownLocalTag(int32_t, uint16_t tag, uint64_t) override {
        lines.push_back("unknown-tag " + std::to_string(tag));
    }
    // Only the total is kept, because the number of calls depends on how the input was cut, while
    // the byte count does not.
    void OnUnknownPropertyData(int32_t, const uint8_t*, uint32_t n) override { unknownBytes += n; }
    void SetLowDelay(int32_t, uint8_t v) override {
        lines.push_back("low-delay " + std::to_string(v));
    }
    void SetLastModifiedDate(int32_t, const MXF::DateTime& d) override {
        lines.push_back("ms " + std::to_string(d.milliseconds));
    }
    uint64_t unknownBytes = 0;
};

TEST(MxfMetaSet, FramingEdgeCases) {
    MXF::ReallocPrimer primer;
    // Tag 0x8000 gets its meaning from the primer alone. The key added here ties it to the
    // low-delay property, whereas 0x9999 is left out and must be reported as an unknown tag.
    const MXF::UL lowDelay{
        {0x06, 0x0E, 0x2B, 0x34, 0x01, 0x01, 0x01, 0x05, 0x04, 0x01, 0x06, 0x02, 0x01, 0x05, 0, 0}};
    primer.Add(&lowDelay, 0x8000);
    // Each item exercises one rule. Five text bytes make two units and one leftover; a batch
    // declaring 8-byte items is rejected before any tracks begin; an 8-byte 0x4801 counts as
    // unknown, while the 4-byte one gives 7. The empty batch still produces a begin and an end.
    // The low-delay byte 2 is reported as 1, and the date's last byte, 250, counts units of 4 ms,
    // giving 1000.
    const Bytes set = Cat({Item(0x3C01, {0, 'A', 0, 'B', 0x7F}), Item(0x4403, Batch({Uid(1)}, 8)),
                           Item(0x4801, Cat({U32(1), U32(2)})), Item(0x4801, U32(7)),
                           Item(0x4403, Batch({})), Item(0x9999, Bytes(30, 1)), Item(0x8000, {2}),
                           Item(0x3B02, {0x07, 0xE9, 1, 2, 3, 4, 5, 250})});
    for (size_t chunk : {size_t{1}, size_t{5}, set.size()}) {
        MXF::MetaSetParser parser;
        MetaLog log;
        parser.AddListener(&log, true);
        parser.Reset(&primer);
        FeedChunks(parser, set, chunk);
        EXPECT_EQ(log.lines, (std::vector<std::string>{
                                 "company 2", "unit 65", "unit 66", "end-company", "leftover 1",
                                 "bad-batch 8", "unknown 8", "track-id 7", "tracks 0", "end-tracks",
                                 "unknown-tag 39321", "low-delay 1", "ms 1000"}))
            << "chunk " << chunk;
        // The wrongly sized 0x4801 contributes 8 bytes and tag 0x9999 contributes 30. The rejected
        // batch adds nothing to this total.
        EXPECT_EQ(log.unknownBytes, 38u);
    }
}

}  // namespace

namespace {

Bytes TimingDeltas(size_t count) {
    Bytes value;
    for (size_t i = 0; i < count; ++i) {
        // Value i is 0x100 + i, so each one tells its own position. Its two bytes also differ from
        // each other in nearly all cases, which exposes a pair joined in the wrong order.
        const Bytes v = U16(static_cast<uint16_t>(0x100 + i));
        value.insert(value.end(), v.begin(), v.end());
    }
    return Klv({0x06, 0x0E, 0x2B, 0x34, 0x01, 0x01, 0x01, 0x07, 0x0E, 0x08, 0x04, 0x01, 0x01, 0x01,
                0x02, 0x00},
               value);
}

class Deltas : public MXF::MXFStreamParser {
public:
    int reports = 0;

protected:
    // Keeps the count of the latest array only; a null array counts as zero.
    void OnTimingDeltas(const MXF::Ptr<MXF::AudioTimingDeltaArray_Impl>& array) override {
        ++reports;
        arrayCount = array ? array->Count() : 0;
    }

public:
    uint32_t arrayCount = 0;
};

// Blocks of one and three bytes split the 16-bit values between calls. The second set replaces the
// first rather than adding to it, and of its 40 values the first 31 are kept. Both reports must
// come during feeding, since no flush follows.
TEST(MxfModel, TimingDeltasPairAcrossChunksAndStopAt31) {
    const Bytes data = Cat({Header(), TimingDeltas(3), TimingDeltas(40)});
    for (size_t chunk : {size_t{1}, size_t{3}, data.size()}) {
        Deltas p;
        FeedChunks(p, data, chunk);
        EXPECT_EQ(p.reports, 2);
        uint32_t count = 0;
        const uint16_t* values = p.TimingDeltas(&count);
        // Stops the test on a wrong count, because values[30] is read below.
        ASSERT_EQ(count, 31u);
        EXPECT_EQ(p.arrayCount, 31u);
        EXPECT_EQ(values[0], 0x100);
        EXPECT_EQ(values[30], 0x100 + 30);
    }
}

TEST(MxfModel, SoundBitRates) {
    const MXF::UL avgBps{
        {0x06, 0x0E, 0x2B, 0x34, 0x01, 0x01, 0x01, 0x05, 0x04, 0x02, 0x03, 0x03, 0x05, 0, 0, 0}};
    const MXF::UL audioBitRate{
        {0x06, 0x0E, 0x2B, 0x34, 0x01, 0x01, 0x01, 0x0A, 0x04, 0x02, 0x04, 0x03, 0x01, 0x02, 0, 0}};
    // The primer has to precede the sound set, which uses the two tags it defines.
    const Bytes primer = Primer({{0x8001, Bytes(avgBps.bytes, avgBps.bytes + 16)},
                                 {0x8002, Bytes(audioBitRate.bytes, audioBitRate.bytes + 16)}});
    struct Row {
        Bytes items;
        uint32_t bitRate;
    } rows[] = {
        {Item(0x8001, U32(24000)), 192000},
        {Item(0x8002, U32(128)), 128000},
        {Item(0x8002, U32(320000)), 320000},
        {Cat({Item(0x8001, U32(24000)), Item(0x8001, U32(1))}), 192000},
    };
    for (const Row& row : rows) {
        Counter p;
        p.Run(Cat({Header(), primer, Set(94, Cat({Item(0x3C0A, Uid(1)), row.items}))}));
        EXPECT_EQ(p.Sounds().count, 1u);
        EXPECT_EQ(p.Sounds().records[0].bitRate, row.bitRate);
    }
}

class SystemSetLog : public MXF::SystemSetCallbacks {
public:
    std::vector<std::string> lines;
    void OnElement0101(int32_t, uint32_t v) override {
        lines.push_back("0101 " + std::to_string(v));
    }
    void BeginTimecodeArray(int32_t, uint32_t n) override {
        lines.push_back("tc " + std::to_string(n));
    }
    // Logs the last byte only, which is the one the test sets differently in each timecode.
    void AddTimecode(int32_t, const uint8_t (&tc)[8]) override {
        lines.push_back("tc-item " + std::to_string(tc[7]));
    }
    void EndTimecodeArray(int32_t) override { lines.push_back("end-tc"); }
    void SetUMID(int32_t, const uint8_t* b, uint32_t n) override {
        lines.push_back("umid " + std::to_string(n));
    }
    void BeginUnknownElement(int32_t, uint16_t tag, uint64_t n) override {
        lines.push_back("item " + std::to_string(tag) + " " + std::to_string(n));
    }
    void EndUnknownElement(int32_t) override { lines.push_back("end-item"); }
    void BeginKLVMetadata(int32_t, uint64_t n) override {
        lines.push_back("klv " + std::to_string(n));
    }
    void EndKLVMetadata(int32_t) override { lines.push_back("end-klv"); }
    void OnTimecodeArrayTrailingBytes(int32_t, uint32_t n) override {
        lines.push_back("leftover " + std::to_string(n));
    }
};

TEST(MxfSystemSet, ItemsAndOversizedRecords) {
    // The timecode array declares two items of 8 bytes and carries two bytes more, reported as
    // leftover after the array ends. Tag 0x0083 (131) is a UMID at 64 bytes, but at 300 it is
    // passed on as an unknown element. The same happens to 0x0101 (257) when it has two bytes
    // instead of four.
    const Bytes set =
        Cat({Item(0x0101, U32(9)),
             Item(0x0102,
                  Cat({U32(2), U32(8), Bytes(7, 0), Bytes{1}, Bytes(7, 0), Bytes{2}, Bytes{5, 5}})),
             Item(0x0083, Bytes(64, 1)), Item(0x0083, Bytes(300, 1)), Item(0x0088, Bytes(3, 0)),
             Item(0x0101, Bytes(2, 0))});
    for (size_t chunk : {size_t{1}, size_t{9}, set.size()}) {
        MXF::SystemSetParser parser;
        SystemSetLog log;
        parser.AddListener(&log, true);
        FeedChunks(parser, set, chunk);
        EXPECT_EQ(log.lines,
                  (std::vector<std::string>{"0101 9", "tc 2", "tc-item 1", "tc-item 2", "end-tc",
                                            "leftover 2", "umid 64", "item 131 300", "end-item",
                                            "klv 3", "end-klv", "item 257 2", "end-item"}))
            << "chunk " << chunk;
    }
}

TEST(MxfModel, DeepSetsAndRepeatedSubDescriptorsStayInBounds) {
    // A multiple descriptor naming one sound descriptor 37 times lists it once.
    std::vector<Bytes> refs(37, Uid(22));
    // The first reference goes to the picture descriptor and the other 36 to the sound descriptor,
    // so both counts below must come out as one.
    refs[0] = Uid(21);
    Bytes header = SimpleHeader({});
    // Has to match byte for byte the set that SimpleHeader writes, since it is searched for in the
    // finished header.
    const Bytes oldMultiple =
        Set(68, Cat({Item(0x3C0A, Uid(20)), Item(0x3F01, Batch({Uid(21), Uid(22)}))}));
    const Bytes newMultiple = Set(68, Cat({Item(0x3C0A, Uid(20)), Item(0x3F01, Batch(refs))}));
    const auto at =
        std::search(header.begin(), header.end(), oldMultiple.begin(), oldMultiple.end());
    // A miss would hand end() to the erase below, so the test must stop here.
    ASSERT_NE(at, header.end());
    header.erase(at, at + static_cast<long>(oldMultiple.size()));
    header.insert(at, newMultiple.begin(), newMultiple.end());
    Counter p;
    p.Run(Cat({header, Essence(0x15, 1, 4)}));
    ASSERT_TRUE(p.Resolved());
    EXPECT_EQ(p.Multiples().records[0].soundCount, 1u);
    EXPECT_EQ(p.Multiples().records[0].pictureCount, 1u);
}

}  // namespace

namespace {

TEST(MxfModel, RestartsInsideSetsLeaveTheStackUsable) {
    Counter p;
    const Bytes head = Header();
    p.Feed(head.data(), static_cast<uint32_t>(head.size()));
    const Bytes cut = Set(59, Cat({Item(0x3C0A, Uid(50)), Item(0x4801, U32(9))}));
    // Each round leaves a track set open, five bytes short of its end, and then resets. Six rounds
    // let any nesting level that a reset failed to release add up before the complete header
    // arrives.
    for (int i = 0; i < 6; ++i) {
        p.Feed(cut.data(), static_cast<uint32_t>(cut.size() - 5));
        p.Reset(false);
    }
    const Bytes rest = Cat({SimpleHeader(Item(0x3203, U32(640))), Essence(0x15, 1, 4)});
    // No flush follows, so the model has to be resolved by the time the essence has been fed.
    p.Feed(rest.data(), static_cast<uint32_t>(rest.size()));
    ASSERT_TRUE(p.Resolved());
    EXPECT_EQ(p.Pictures().records[0].storedWidth, 640u);
}

TEST(MxfModel, TracksWithoutKindRecordsAreRoutedSafely) {
    // No multiple descriptor: resolution fails and no track gets a kind record.
    Bytes header = Cat(
        {Header(), Set(55, Cat({Item(0x3C0A, Uid(1)), Item(0x4403, Batch({Uid(10)}))})),
         Set(59, Cat({Item(0x3C0A, Uid(10)), Item(0x4801, U32(2)), Item(0x4804, U32(0x15010101))})),
         Set(59,
             Cat({Item(0x3C0A, Uid(11)), Item(0x4801, U32(3)), Item(0x4804, U32(0x16010101))}))});
    for (int i = 0; i < 3; ++i) header = Cat({header, Essence(0x15, 1, 8), Essence(0x16, 1, 8)});
    Counter p;
    p.Run(header);
    EXPECT_FALSE(p.Resolved());
    // Three picture and three sound elements still reach the hook. Track 11 is among them although
    // the package lists only track 10, so being listed is not needed for routing.
    EXPECT_EQ(p.tracks.size(), 6u);
    // The same interleaving gives one package per pair when the header resolves; without kind
    // records the whole run is reported as one.
    EXPECT_EQ(p.packages, 1);
    EXPECT_EQ(p.FindTrack(0, 1), nullptr);
}

}  // namespace
