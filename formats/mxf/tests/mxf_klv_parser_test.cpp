/*
 * Checks the low-level KLV parser with small hand-made streams, and the primer tables that map
 * local tags to labels. The byte helpers build a stream, Parse feeds it in chunks to a new parser,
 * and a listener turns the callbacks into text lines that are compared with the expected list.
 * Each table case runs at several chunk sizes and must give identical lines. The remaining tests
 * look at data byte totals, the lifetime of primer entries, and the order and content of the
 * default tags.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "formats/mxf/mxf_klv_parser.h"
#include "formats/mxf/mxf_stream_parser.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Adds the four-byte prefix shared by the keys here; the tail must supply the other 12 bytes of a
// 16-byte key.
Bytes Key(std::initializer_list<uint8_t> tail) {
    Bytes k{0x06, 0x0E, 0x2B, 0x34};
    k.insert(k.end(), tail);
    return k;
}

// With no length given, writes the four-byte form 0x83 plus three size bytes. A given length is
// copied as it stands and not compared with the value, which lets a case use other encodings or a
// wrong size.
Bytes Klv(const Bytes& key, const Bytes& value, const Bytes& length = {}) {
    Bytes out = key;
    if (length.empty()) {
        out.push_back(0x83);
        out.push_back(static_cast<uint8_t>(value.size() >> 16));
        out.push_back(static_cast<uint8_t>(value.size() >> 8));
        out.push_back(static_cast<uint8_t>(value.size()));
    } else {
        out.insert(out.end(), length.begin(), length.end());
    }
    out.insert(out.end(), value.begin(), value.end());
    return out;
}

Bytes Be32(uint32_t v) {
    return {static_cast<uint8_t>(v >> 24), static_cast<uint8_t>(v >> 16),
            static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)};
}

Bytes Cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

const Bytes kEssenceKey =
    Key({0x01, 0x02, 0x01, 0x01, 0x0D, 0x01, 0x03, 0x01, 0x15, 0x01, 0x05, 0x00});
const Bytes kIndexKey =
    Key({0x02, 0x53, 0x01, 0x01, 0x0D, 0x01, 0x02, 0x01, 0x01, 0x10, 0x01, 0x00});
const Bytes kPrimerKey =
    Key({0x02, 0x05, 0x01, 0x01, 0x0D, 0x01, 0x02, 0x01, 0x01, 0x05, 0x01, 0x00});
const Bytes kRipKey = Key({0x02, 0x05, 0x01, 0x01, 0x0D, 0x01, 0x02, 0x01, 0x01, 0x11, 0x01, 0x00});
const Bytes kSystemPackKey =
    Key({0x02, 0x05, 0x01, 0x01, 0x0D, 0x01, 0x03, 0x01, 0x04, 0x01, 0x01, 0x00});

// kind lands in byte 13 of the key. The callback reports it one lower: 2, 3 and 4 come out as 1, 2
// and 3 in the expected lines.
Bytes PartitionKey(uint8_t kind) {
    return Key({0x02, 0x05, 0x01, 0x01, 0x0D, 0x01, 0x02, 0x01, 0x01, kind, 0x04, 0x00});
}

// Value size is 80 fixed bytes, 8 for the batch header, then containers * itemSize: 88 with no
// container and 104 with one of 16 bytes. Those are the numbers in the expected klv lines.
Bytes Partition(uint8_t kind, uint32_t containers = 0, uint32_t itemSize = 16) {
    Bytes value(80, 0);
    value[0] = 0;
    value[1] = 1;
    value =
        Cat({value, Be32(containers), Be32(itemSize), Bytes(size_t{containers} * itemSize, 0x0D)});
    return Klv(PartitionKey(kind), value);
}

// Makes an 18-byte item, a 2-byte tag and a 16-byte label. fill becomes the label's last byte, so
// a test can tell which of two entries for one tag was kept.
Bytes PrimerItem(uint16_t tag, uint8_t fill) {
    Bytes item{static_cast<uint8_t>(tag >> 8), static_cast<uint8_t>(tag)};
    Bytes label = Key({0x01, 0x01, 0x01, 0x01, 0x0E, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, fill});
    item.insert(item.end(), label.begin(), label.end());
    return item;
}

// Every structural callback as a line; data as byte counts summed per value.
class Log : public MXF::SystemCallbacks {
public:
    std::vector<std::string> lines;
    // Data callbacks may be cut differently at each chunk size, so they only add to this sum. A
    // line for each would make the event list depend on the chunking.
    uint64_t dataBytes = 0;

    void Add(const std::string& s) { lines.push_back(s); }
    void OnKLV(int32_t, const MXF::UL&, uint64_t length) override {
        Add("klv " + std::to_string(length));
    }
    void OnLostSync(int32_t) override { Add("lost-sync"); }
    void OnFill(int32_t, uint64_t length) override { Add("fill " + std::to_string(length)); }
    // The second number is the size of the length field, 4 for the 0x83 form that Klv writes by
    // default.
    void OnPartitionKey(int32_t, uint64_t lengthSize, uint32_t kind) override {
        Add("partition " + std::to_string(kind) + " " + std::to_string(lengthSize));
    }
    // A partition stays open after its pack has ended. It closes when the next partition pack
    // arrives, after that pack's klv line, or when the parser is flushed.
    void EndPartition(int32_t, uint64_t) override { Add("end-partition"); }
    void BeginPartitionEssenceContainers(int32_t, uint32_t n) override {
        Add("containers " + std::to_string(n));
    }
    void EndPartitionPack(int32_t) override { Add("end-pack"); }
    void BeginPrimer(int32_t) override { Add("primer"); }
    void EndPrimer(int32_t) override { Add("end-primer"); }
    void AddPrimerEntry(int32_t, uint16_t tag, const MXF::UL&) override {
        Add("entry " + std::to_string(tag));
    }
    void OnPrimerEntrySizeError(int32_t, const uint8_t*, uint32_t n) override {
        Add("bad-entry " + std::to_string(n));
    }
    void BeginIndexSegment(int32_t) override { Add("index"); }
    void IndexSegmentData(int32_t, const uint8_t*, uint32_t n) override { dataBytes += n; }
    void EndIndexSegment(int32_t) override { Add("end-index"); }
    void BeginEssenceElement(int32_t, uint8_t, uint8_t, uint8_t, uint8_t, uint8_t,
                             uint64_t n) override {
        Add("essence " + std::to_string(n));
    }
    void EssenceElementData(int32_t, const uint8_t*, uint32_t n) override { dataBytes += n; }
    void EndEssenceElement(int32_t) override { Add("end-essence"); }
    void BeginRIP(int32_t) override { Add("rip"); }
    void AddRIPEntry(int32_t, const MXF::RIPEntry& e) override {
        Add("rip-entry " + std::to_string(e.bodySID) + " " + std::to_string(e.offset));
    }
    void OnRIPLength(int32_t, uint32_t n) override { Add("rip-length " + std::to_string(n)); }
    void EndRIP(int32_t) override { Add("end-rip"); }
    void OnSystemPack(int32_t, uint64_t, uint8_t, uint8_t, uint8_t, uint16_t, uint16_t) override {
        Add("system-pack");
    }
    void EndSystemPack(int32_t, uint64_t) override { Add("end-system-pack"); }
    void OnUnknownItem(int32_t, const MXF::UL&, uint64_t n) override {
        Add("unknown " + std::to_string(n));
    }
    void UnknownItemData(int32_t, const uint8_t*, uint32_t n) override { dataBytes += n; }
    void OnStreamTruncated() override { Add("truncated"); }
};

// Uses a new parser and log for each call, so runs share no state. chunk must be above zero or the
// loop would not advance; the last feed is shortened to what remains. The byte total is handed
// back only if the caller passes a pointer.
std::vector<std::string> Parse(const Bytes& data, size_t chunk, bool flush = false,
                               uint64_t* dataBytes = nullptr) {
    MXF::SystemParser parser;
    Log log;
    parser.AddListener(&log, true, true);
    for (size_t at = 0; at < data.size(); at += chunk)
        parser.Feed(data.data() + at, static_cast<uint32_t>(std::min(chunk, data.size() - at)));
    if (flush) parser.Flush();
    if (dataBytes) *dataBytes = log.dataBytes;
    return log.lines;
}

struct KlvCase {
    const char* name;
    Bytes stream;
    // Says whether the end of the stream is announced. Without it an open partition gets no
    // end-partition line.
    bool flush;
    std::vector<std::string> expected;
};

class KlvCases : public ::testing::TestWithParam<KlvCase> {};

// Feeds each stream in pieces of 1, 3 and 7 bytes and then whole, so keys, lengths and batch
// headers get split at many places. The streams must not be empty, because the whole size is also
// used as the chunk.
TEST_P(KlvCases, GivesTheSameEventsInAnyChunking) {
    const KlvCase& c = GetParam();
    for (size_t chunk : {size_t{1}, size_t{3}, size_t{7}, c.stream.size()})
        EXPECT_EQ(Parse(c.stream, chunk, c.flush), c.expected) << c.name << " chunk " << chunk;
}

// Bytes before the first key are skipped silently, while stray bytes after a value give lost-sync.
// In ber-long, 0x8A announces ten length bytes; the leading FF FF lie beyond 64 bits and are
// dropped, leaving 5. The element in flush-in-element declares 9 bytes but has 2, so flushing
// gives truncated and no end-essence. In batch-past-value, 1000 items of 16 bytes cannot fit an
// 88-byte value, so zero containers are reported. The rip value is one 12-byte entry plus a 4-byte
// length, with offset 0x200 = 512. After a too-short value the next KLV is still read.
INSTANTIATE_TEST_SUITE_P(
    Edges, KlvCases,
    ::testing::Values(
        KlvCase{"resync",
                Cat({Bytes{0x06, 0x0E}, Klv(kEssenceKey, Bytes(3, 1))}),
                false,
                {"klv 3", "essence 3", "end-essence"}},
        KlvCase{"ber80", Klv(kIndexKey, {}, {0x80}), false, {"klv 0", "index", "end-index"}},
        KlvCase{"ber83",
                Klv(kEssenceKey, Bytes(256, 2), {0x83, 0x00, 0x01, 0x00}),
                false,
                {"klv 256", "essence 256", "end-essence"}},
        KlvCase{"ber-long",
                Klv(kEssenceKey, Bytes(5, 2), {0x8A, 0xFF, 0xFF, 0, 0, 0, 0, 0, 0, 0, 5}),
                false,
                {"klv 5", "essence 5", "end-essence"}},
        KlvCase{"garbage",
                Cat({Bytes{1, 2, 3}, Klv(kEssenceKey, {7}), Bytes{9, 9, 9}, Klv(kEssenceKey, {7})}),
                false,
                {"klv 1", "essence 1", "end-essence", "lost-sync", "klv 1", "essence 1",
                 "end-essence"}},
        KlvCase{"partitions",
                Cat({Partition(2, 1), Partition(4)}),
                true,
                {"klv 104", "partition 1 4", "containers 1", "end-pack", "klv 88", "end-partition",
                 "partition 3 4", "containers 0", "end-pack", "end-partition"}},
        KlvCase{"flush-in-element",
                Cat({Partition(3), Bytes(kEssenceKey), Bytes{0x83, 0, 0, 9, 1, 2}}),
                true,
                {"klv 88", "partition 2 4", "containers 0", "end-pack", "klv 9", "essence 9",
                 "truncated", "end-partition"}},
        KlvCase{"empty-primer",
                Klv(kPrimerKey, Cat({Be32(0), Be32(18)})),
                false,
                {"klv 8", "primer", "end-primer"}},
        KlvCase{"bad-primer-item",
                Klv(kPrimerKey, Cat({Be32(2), Be32(200), Bytes(400, 0x44)})),
                false,
                {"klv 408", "primer", "bad-entry 104", "bad-entry 104", "end-primer"}},
        KlvCase{"batch-past-value",
                Cat({Klv(PartitionKey(2), Cat({Bytes(80, 0), Be32(1000), Be32(16)})),
                     Klv(kEssenceKey, {1})}),
                false,
                {"klv 88", "partition 1 4", "containers 0", "end-pack", "klv 1", "essence 1",
                 "end-essence"}},
        KlvCase{"rip",
                Klv(kRipKey, Cat({Be32(1), Be32(0), Be32(0x200), Be32(40)})),
                false,
                {"klv 16", "rip", "rip-entry 1 512", "rip-length 40", "end-rip"}},
        KlvCase{"rip-too-short",
                Cat({Klv(kRipKey, {1, 2, 3, 4, 5, 6, 7}), Klv(kEssenceKey, {1})}),
                false,
                {"klv 7", "rip", "klv 1", "essence 1", "end-essence"}},
        KlvCase{"system-pack-too-short",
                Cat({Klv(kSystemPackKey, Bytes(20, 0)), Klv(kEssenceKey, {1})}),
                false,
                {"klv 20", "unknown 20", "klv 1", "essence 1", "end-essence"}}),
    [](const ::testing::TestParamInfo<KlvCase>& info) {
        // GoogleTest allows only letters, digits and underscores in test names, so "ber-long"
        // becomes "ber_long".
        std::string n = info.param.name;
        for (char& ch : n)
            if (ch == '-') ch = '_';
        return n;
    });

// The sum covers both values, 1000 essence bytes and 77 index bytes, without keys or lengths. A
// chunk of 13 divides neither size, so the values arrive in uneven pieces.
TEST(KlvParser, EssenceValuesPassThroughWhole) {
    uint64_t bytes = 0;
    Parse(Cat({Klv(kEssenceKey, Bytes(1000, 3)), Klv(kIndexKey, Bytes(77, 4))}), 13, false, &bytes);
    EXPECT_EQ(bytes, 1077u);
}

// Tags from a file's primer pack belong to one partition, while the static tags remain available
// throughout. The same tag is added twice with different labels to show which one is found.
TEST(KlvParser, PrimerEntriesLastOnlyUntilTheNextPartition) {
    MXF::SystemParser parser;
    const Bytes stream = Cat(
        {Partition(2),
         Klv(kPrimerKey, Cat({Be32(2), Be32(18), PrimerItem(0x8001, 1), PrimerItem(0x8001, 2)}))});
    parser.Feed(stream.data(), static_cast<uint32_t>(stream.size()));
    const MXF::UL* label = parser.KlvPrimer().Lookup(0x8001);
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(label->bytes[15], 1);  // the first entry for a tag wins
    // The new partition pack alone drops the old entries; no new primer pack follows it here.
    const Bytes next = Partition(3);
    parser.Feed(next.data(), static_cast<uint32_t>(next.size()));
    EXPECT_EQ(parser.KlvPrimer().Lookup(0x8001), nullptr);
    // 0x3C0A is a static tag, so it survives the reset that removed 0x8001.
    EXPECT_NE(parser.KlvPrimer().Lookup(0x3C0A), nullptr);
}

TEST(Primers, StaticTagsWinAndLookupsSortAgain) {
    MXF::ReallocPrimer primer;
    const std::vector<uint16_t> tags{0x0102, 0x0201, 0x3C0A, 0x4401, 0x3F0C, 0x3F0F, 0x6103};
    for (uint16_t t : tags) EXPECT_NE(primer.Lookup(t), nullptr) << t;
    // Equals the length of the tag list in DefaultTableHoldsTheStaticTagsInOrder, so a change to
    // the default table has to update both.
    EXPECT_EQ(primer.Count(), 124u);
    // Copied rather than kept as a pointer, because the adds and the sort below may move the
    // entries.
    const MXF::UL instance = *primer.Lookup(0x3C0A);
    MXF::UL other{};
    other.bytes[0] = 9;
    // A file may declare a tag that is already static; the lookup must go on returning the static
    // label.
    primer.Add(&other, 0x3C0A);
    EXPECT_EQ(*primer.Lookup(0x3C0A), instance);
    primer.Add(&other, 0x0001);  // appended below every tag: the next lookup sorts
    ASSERT_NE(primer.Lookup(0x0001), nullptr);
    EXPECT_EQ(primer.Lookup(0x0001)->bytes[0], 9);
    // Checked again after the sort, which must not bring the later label for 0x3C0A ahead of the
    // static one.
    EXPECT_EQ(*primer.Lookup(0x3C0A), instance);
    const MXF::UL expected{
        {0x06, 0x0E, 0x2B, 0x34, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x15, 0x02, 0, 0, 0, 0}};
    EXPECT_EQ(instance, expected);
}

}  // namespace

namespace {

// Compares the whole table, so an added, missing or moved tag fails. The list is in ascending
// order, which lets a lookup search the defaults without sorting them first.
TEST(Primers, DefaultTableHoldsTheStaticTagsInOrder) {
    const std::vector<uint16_t> expected{
        0x0102, 0x0201, 0x0202, 0x0601, 0x0602, 0x1001, 0x1101, 0x1102, 0x1201, 0x1501, 0x1502,
        0x1503, 0x1901, 0x1902, 0x2701, 0x2F01, 0x3001, 0x3002, 0x3004, 0x3005, 0x3006, 0x3201,
        0x3202, 0x3203, 0x3204, 0x3205, 0x3206, 0x3207, 0x3208, 0x3209, 0x320A, 0x320B, 0x320C,
        0x320D, 0x320E, 0x320F, 0x3210, 0x3211, 0x3212, 0x3213, 0x3214, 0x3215, 0x3216, 0x3217,
        0x3218, 0x321A, 0x3301, 0x3302, 0x3303, 0x3304, 0x3305, 0x3306, 0x3307, 0x3308, 0x3309, 0x330B,
        0x3401, 0x3403, 0x3404, 0x3405, 0x3406, 0x3407, 0x3408, 0x3409, 0x3B02, 0x3B03, 0x3B05,
        0x3B06, 0x3B07, 0x3B08, 0x3B09, 0x3B0A, 0x3B0B, 0x3C01, 0x3C02, 0x3C03, 0x3C04, 0x3C05,
        0x3C06, 0x3C07, 0x3C08, 0x3C09, 0x3C0A, 0x3D01, 0x3D02, 0x3D03, 0x3D04, 0x3D05, 0x3D06,
        0x3D07, 0x3D0C, 0x3E01, 0x3F01, 0x3F05, 0x3F06, 0x3F07, 0x3F08, 0x3F09, 0x3F0A, 0x3F0B,
        0x3F0C, 0x3F0D, 0x3F0E, 0x3F0F, 0x3F10, 0x4001, 0x4101, 0x4401, 0x4402, 0x4403, 0x4404,
        0x4405, 0x4701, 0x4801, 0x4802, 0x4803, 0x4804, 0x4901, 0x4902, 0x4B01, 0x4B02, 0x6101,
        0x6102, 0x6103};
    std::vector<uint16_t> tags;
    for (size_t i = 0; i < MXF::DefaultLocalTagCount(); ++i)
        tags.push_back(MXF::DefaultLocalTags()[i].tag);
    EXPECT_EQ(tags, expected);
    // Three labels by their distinctive bytes: PackageUID, IndexStartPosition, ExtStartOffset.
    MXF::STLPrimer primer;
    // Nothing has been added to this STLPrimer, so these lookups also show that it starts out with
    // the default tags, as ReallocPrimer does above.
    EXPECT_EQ(primer.Lookup(0x4401)->bytes[11], 0x10);
    EXPECT_EQ(primer.Lookup(0x3F0C)->bytes[7], 0x05);
    EXPECT_EQ(primer.Lookup(0x3F0F)->bytes[7], 0x0A);
}

}  // namespace
