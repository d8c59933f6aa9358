/*
 * Codes single header metadata sets in memory and checks which local tags come out, in what order
 * and with what values. A test builds a set with the adders, Coded binds it to a primer and writes
 * it, and Properties splits the bytes back into tags and values. Labels without a fixed tag get
 * one from the primer, counting up, so each coding starts with a new primer; with a used one the
 * expected dynamic tags would no longer hold.
 */
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "formats/mxf/primer.h"
#include "formats/mxf/sets.h"
#include "formats/mxf/tests/memory_sink.h"
#include "plugins/mxf/mux/header_identity.h"
#include "plugins/mxf/mux/property_adders.h"

namespace {

using namespace MXF;
using namespace MXFMux;
using mxf_test::MemorySink;

// The properties of a written local set, in file order: tag and value.
std::vector<std::pair<uint16_t, std::vector<uint8_t>>> Properties(const std::vector<uint8_t>& set) {
    std::vector<std::pair<uint16_t, std::vector<uint8_t>>> out;
    // The 16-byte key comes first and is skipped; the length follows it.
    size_t at = 16;
    size_t length = set.at(at);
    ++at;
    // BER long form: the low seven bits give the number of length bytes that follow, so 0x83 means
    // three more. A first byte below 0x80 is the length itself.
    if (length & 0x80) {
        const size_t n = length & 0x7f;
        length = 0;
        for (size_t i = 0; i < n; ++i) length = (length << 8) | set.at(at++);
    }
    // The coded length has to end exactly at the end of the data, which shows that the set's size
    // was worked out for what was really written.
    EXPECT_EQ(at + length, set.size());
    while (at + 4 <= set.size()) {
        // Each property has a 2-byte tag and a 2-byte size, both big-endian, ahead of its value.
        const uint16_t tag = static_cast<uint16_t>(set[at] << 8 | set[at + 1]);
        const size_t size = static_cast<size_t>(set[at + 2] << 8 | set[at + 3]);
        at += 4;
        out.emplace_back(tag, std::vector<uint8_t>(set.begin() + at, set.begin() + at + size));
        at += size;
    }
    return out;
}

// SetCoding has to come before Write, as it gives the set the primer its tags come from and the
// form of its length field.
std::vector<uint8_t> Coded(ContainerItem& set, Primer_Impl& primer) {
    EXPECT_TRUE(set.SetCoding(&primer, 16, KLVItem::kLengthBer));
    MemorySink sink;
    EXPECT_TRUE(set.Write(&sink));
    return sink.data;
}

std::string Hex(const std::vector<uint8_t>& bytes) {
    return MemorySink::HexOf(bytes);
}

// Coded as 07 e8 03 05 07 08 09 00: the year 2024 takes two bytes (0x07e8) and each later field
// one.
MuxCreationTime March5() {
    return MuxCreationTime{2024, 3, 5, 7, 8, 9, 0};
}

class PropertyCoding : public mxf_test::PoolCheck {};

TEST_F(PropertyCoding, IdentificationInOrderWithItsValues) {
    HeaderIdentifiers ids;
    // Each identifier gets a different last byte, so the test can tell which of them landed under
    // which tag.
    ids.identification.bytes[15] = 1;
    ids.generationUID.bytes[15] = 0x43;
    ids.productUID.bytes[15] = 0x42;
    auto file = Make<ContainerItem>(kTypeFile);
    auto primer = Make<Primer_Impl>();
    Ptr<Identification_Impl> set = AddIdentification(file.Get(), ids, March5());
    const auto props = Properties(Coded(*set, *primer));
    const std::vector<uint16_t> tags = {0x3c0a, 0x3c09, 0x3c01, 0x3c02, 0x3c06,
                                        0x3c04, 0x3c03, 0x3c08, 0x3c05};
    // An ASSERT, because the loop and the lines after it index props by position.
    ASSERT_EQ(props.size(), tags.size());
    for (size_t i = 0; i < tags.size(); ++i) EXPECT_EQ(props[i].first, tags[i]) << i;
    EXPECT_EQ(props[1].second[15], 0x43);
    // Text is written as UTF-16 without a terminator: 11 characters make 22 bytes and 19 make 38.
    EXPECT_EQ(props[2].second.size(), 22u);  // "ZEL Limited"
    EXPECT_EQ(props[3].second.size(), 38u);  // "ZEL MXF Multiplexer"
    EXPECT_EQ(Hex(props[4].second), "07 e8 03 05 07 08 09 00");
    // The same 2.0.4 twice: here as UTF-16 text, and in the next line as 16-bit numbers with two
    // more fields, 0 and 1.
    EXPECT_EQ(Hex(props[5].second), "00 32 00 2e 00 30 00 2e 00 34");
    EXPECT_EQ(Hex(props[6].second), "00 02 00 00 00 04 00 00 00 01");
    EXPECT_EQ(props[7].second.size(), 22u);  // "ZEL Weftkit"
    EXPECT_EQ(props[8].second[15], 0x42);
    std::u16string company;
    for (size_t i = 0; i < props[2].second.size(); i += 2)
        company += static_cast<char16_t>(props[2].second[i] << 8 | props[2].second[i + 1]);
    EXPECT_EQ(company, u"ZEL Limited");
}

TEST_F(PropertyCoding, PrefaceBatchesFollowTheTracks) {
    // A batch starts with its item count and item size. The data track adds one container label, 3
    // to 4, and the language track adds one scheme; a batch with no items writes zero for the size
    // too, not 16.
    struct {
        bool dataTrack, languageTrack;
        const char* containers;  // the batch header
        const char* schemes;
    } cases[] = {
        {false, false, "00 00 00 03 00 00 00 10", "00 00 00 00 00 00 00 00"},
        {true, true, "00 00 00 04 00 00 00 10", "00 00 00 01 00 00 00 10"},
    };
    const MXFMux::MuxProfile* profile = FindProfile("H264_AAC");
    ASSERT_NE(profile, nullptr);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.containers);
        HeaderIdentifiers ids;
        // A mark to find again under tag 0x0102, which has to carry the generation identifier.
        ids.generationUID.bytes[0] = 0x77;
        auto file = Make<ContainerItem>(kTypeFile);
        auto primer = Make<Primer_Impl>();
        Ptr<Preface_Impl> set =
            AddPreface(file.Get(), ids, March5(), *profile, c.dataTrack, c.languageTrack);
        const auto props = Properties(Coded(*set, *primer));
        const std::vector<uint16_t> tags = {0x3c0a, 0x0102, 0x3b02, 0x3b05, 0x3b06,
                                            0x3b03, 0x3b09, 0x3b0a, 0x3b0b};
        ASSERT_EQ(props.size(), tags.size());
        for (size_t i = 0; i < tags.size(); ++i) EXPECT_EQ(props[i].first, tags[i]) << i;
        EXPECT_EQ(props[1].second[0], 0x77);
        EXPECT_EQ(Hex(props[2].second), "07 e8 03 05 07 08 09 00");
        EXPECT_EQ(Hex(props[3].second), "01 02");
        EXPECT_EQ(Hex(std::vector<uint8_t>(props[4].second.begin(), props[4].second.begin() + 8)),
                  "00 00 00 01 00 00 00 10");
        EXPECT_EQ(Hex(props[6].second), "06 0e 2b 34 04 01 01 01 0d 01 02 01 01 01 09 00");
        EXPECT_EQ(Hex(std::vector<uint8_t>(props[7].second.begin(), props[7].second.begin() + 8)),
                  c.containers);
        // The profile's first label follows the header.
        EXPECT_EQ(props[7].second[8 + 14], 0x61);
        EXPECT_EQ(Hex(std::vector<uint8_t>(props[8].second.begin(), props[8].second.begin() + 8)),
                  c.schemes);
        if (c.languageTrack)
            EXPECT_EQ(Hex(std::vector<uint8_t>(props[8].second.begin() + 8, props[8].second.end())),
                      "06 0e 2b 34 04 01 01 01 0d 01 04 01 01 02 02 02");
    }
}

TEST_F(PropertyCoding, PrimerTagsStaticThenDynamicInOrderOfFirstUse) {
    auto primer = Make<Primer_Impl>();
    // A new set already holds its own identifier, so the four properties added below come out as
    // five.
    auto set = NewSet<SoundDescriptor_Impl>(UL{});
    AddProperty<ScalarU16_Impl>(set.Get(), Props::BlockAlign, 65, uint16_t{24});
    AddProperty<ScalarU32_Impl>(set.Get(), Props::AvgBps, 63, 288000u);
    AddProperty<ScalarU16_Impl>(set.Get(), Props::BlockAlign, 65, uint16_t{4});
    AddProperty<ScalarU32_Impl>(set.Get(), Props::ChannelCount, 32, 2u);
    const auto props = Properties(Coded(*set, *primer));
    ASSERT_EQ(props.size(), 5u);
    EXPECT_EQ(props[0].first, 0x3c0a);
    // BlockAlign is met first and takes 0x8000, AvgBps 0x8001. The second BlockAlign reuses its
    // tag, and ChannelCount has a fixed tag, so the next free one stays 0x8002.
    EXPECT_EQ(props[1].first, 0x8000);
    EXPECT_EQ(props[2].first, 0x8001);
    EXPECT_EQ(props[3].first, 0x8000);  // the same label, the same tag
    EXPECT_EQ(props[4].first, 0x3d07);
    EXPECT_EQ(primer->EntryCount(), 4u);  // one entry per distinct label
    EXPECT_EQ(primer->NextDynamicTag(), 0x8002);
}

TEST_F(PropertyCoding, BatchesUmidsAndBooleans) {
    auto set = NewSet<CDCIDescriptor_Impl>(UL{});
    Ptr<BatchArray_Impl> lines =
        AddBatchProperty(set.Get(), Props::VideoLineMap, kTypeVideoLineMap, kTypeScalar32);
    // 21 is 0x15 and 584 is 0x248. With the count 2 and the item size 4 ahead of them, the value
    // is 16 bytes long.
    AppendBatchInt32(lines.Get(), 21);
    AppendBatchInt32(lines.Get(), 584);
    Ptr<BatchArray_Impl> empty =
        AddULBatch(set.Get(), Props::SubDescriptorUIDs, kTypeSubDescriptorBatch);
    uint8_t umid[64] = {0x06, 0x0a, 0x2b, 0x34, 0x01, 0x01, 0x01, 0x05,
                        0x01, 0x01, 0x0d, 0x23, 0x13, 0x00, 0x00, 0x01};
    // The buffer has 64 bytes, but its thirteenth byte, 0x13, is the length byte of a basic UMID,
    // and only 32 bytes are expected in the file.
    Ptr<UMID_Impl> basic = AddProperty<UMID_Impl>(set.Get(), Props::PackageUID, 72, umid, 64);
    Ptr<MXFObj> flag(AddProperty<Boolean_Impl>(set.Get(), Props::Locked, 69, uint8_t{1}).Get());
    Ptr<MXFObj> label(AddULProperty(set.Get(), Props::EssenceContainer, 2, UL{}).Get());
    auto primer = Make<Primer_Impl>();
    const auto props = Properties(Coded(*set, *primer));
    ASSERT_EQ(props.size(), 6u);
    EXPECT_EQ(Hex(props[1].second), "00 00 00 02 00 00 00 04 00 00 00 15 00 00 02 48");
    EXPECT_EQ(props[1].second.size(), 16u);
    EXPECT_EQ(Hex(props[2].second), "00 00 00 00 00 00 00 00");
    EXPECT_EQ(props[3].second.size(), 32u);
    EXPECT_EQ(Hex(props[4].second), "01");
    // The cast holds for a Boolean property and gives a false result both for a property of
    // another kind and for an empty pointer, so neither needs a test before the call.
    EXPECT_TRUE(CastToBoolean(flag));
    EXPECT_FALSE(CastToBoolean(label));
    EXPECT_FALSE(CastToBoolean(Ptr<MXFObj>()));
}

}  // namespace
