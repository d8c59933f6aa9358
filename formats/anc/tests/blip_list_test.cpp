/*
 * Checks how a reference-counted list of tagged items is filled, flattened, shared, cloned and
 * freed. Items go in through Add, which works on the caller's pointer, or AppendItem, which works
 * on the list itself; Serialize then lays them out as one block whose size GetSerializedSize
 * gives. Each item takes 4 header bytes plus its payload, and the expected sizes follow from that.
 * Add may replace the pointer it is given, so callers must go on with the updated one.
 */
#include "formats/anc/blip_list.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// Copies the block so that later calls on the list cannot disturb the comparison. A null block and
// a block of size 0 both come back as an empty vector, so a test that must tell them apart calls
// Serialize itself.
std::vector<std::uint8_t> Flat(BLIPLIST** held) {
    const std::uint8_t* flat = BLIPLIST::Serialize(held);
    if (flat == nullptr) return {};
    return std::vector<std::uint8_t>(flat, flat + BLIPLIST::GetSerializedSize(*held));
}

TEST(BlipListTest, NewListIsEmptyWithOneReference) {
    BLIPLIST* list = BLIPLIST::Create();
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->References(), 1);
    EXPECT_EQ(BLIPLIST::GetSerializedSize(list), 0u);
    EXPECT_NE(BLIPLIST::Serialize(&list), nullptr);
    BLIPLIST::Release(&list);
    EXPECT_EQ(list, nullptr);
}

TEST(BlipListTest, FlatFormIsTagLengthPayloadLittleEndianInOrderAdded) {
    BLIPLIST* list = BLIPLIST::Create();
    ASSERT_TRUE(BLIPLIST::Add(&list, 3, 4, "a/b"));
    ASSERT_TRUE(BLIPLIST::Add(&list, 0x0201, 0, nullptr));
    const std::uint8_t four[4] = {7, 0, 0, 0};
    ASSERT_TRUE(BLIPLIST::Add(&list, 6, 4, four));
    const std::vector<std::uint8_t> expected = {
        0x03, 0x00, 0x04, 0x00, 'a', '/', 'b', 0x00,  // tag 3, 4 bytes
        0x01, 0x02, 0x00, 0x00,                       // tag 0x0201, empty
        0x06, 0x00, 0x04, 0x00, 7,   0,   0,   0};    // tag 6, 4 bytes
    EXPECT_EQ(BLIPLIST::GetSerializedSize(list), expected.size());
    EXPECT_EQ(Flat(&list), expected);
    EXPECT_EQ(list->ItemCount(), 3u);
    BLIPLIST::Release(&list);
}

TEST(BlipListTest, LengthIsTakenModulo65536) {
    // 65541 modulo 65536 is 5, so the record is 4 header bytes plus 5 payload bytes and index 8 is
    // its last byte.
    std::vector<std::uint8_t> payload(65536 + 5, 0xAB);
    BLIPLIST* list = BLIPLIST::Create();
    ASSERT_TRUE(
        BLIPLIST::Add(&list, 1, static_cast<std::uint32_t>(payload.size()), payload.data()));
    std::vector<std::uint8_t> flat = Flat(&list);
    ASSERT_EQ(flat.size(), 4u + 5u);
    EXPECT_EQ(flat[2], 5);
    EXPECT_EQ(flat[3], 0);
    EXPECT_EQ(flat[8], 0xAB);
    BLIPLIST::Release(&list);
}

TEST(BlipListTest, AddingToASharedListCopiesItForTheHolder) {
    BLIPLIST* first = BLIPLIST::Create();
    ASSERT_TRUE(BLIPLIST::Add(&first, 1, 2, "x"));
    BLIPLIST* second = BLIPLIST::AddRef(first);
    EXPECT_EQ(first->References(), 2);

    // Both holders point at one list here, so Add through second must leave that list alone and
    // move second to a copy. The reference goes with it: first drops from 2 to 1 and the copy has
    // 1.
    BLIPLIST* before = second;
    ASSERT_TRUE(BLIPLIST::Add(&second, 2, 2, "y"));
    EXPECT_NE(second, before);
    EXPECT_EQ(first->References(), 1);
    EXPECT_EQ(second->References(), 1);
    EXPECT_EQ(BLIPLIST::GetSerializedSize(first), 6u);
    EXPECT_EQ(BLIPLIST::GetSerializedSize(second), 12u);
    std::vector<std::uint8_t> flat = Flat(&second);
    const std::vector<std::uint8_t> expected = {1, 0, 2, 0, 'x', 0, 2, 0, 2, 0, 'y', 0};
    EXPECT_EQ(flat, expected);

    // The unshared list grows in place.
    BLIPLIST* kept = first;
    ASSERT_TRUE(BLIPLIST::Add(&first, 9, 0, nullptr));
    EXPECT_EQ(first, kept);
    BLIPLIST::Release(&first);
    BLIPLIST::Release(&second);
}

// ReleaseRef takes the pointer by value and returns the references left, so it cannot clear the
// caller's variable as Release does. After the 0 the pointer must not be used again.
TEST(BlipListTest, ReleaseRefCountsDownAndFreesAtZero) {
    BLIPLIST* list = BLIPLIST::Create();
    BLIPLIST::AddRef(list);
    EXPECT_EQ(BLIPLIST::ReleaseRef(list), 1);
    EXPECT_EQ(BLIPLIST::ReleaseRef(list), 0);
    EXPECT_EQ(BLIPLIST::ReleaseRef(nullptr), 0);
}

TEST(BlipListTest, SerializeWritesAnewAndKeepsABigEnoughBlock) {
    BLIPLIST* list = BLIPLIST::Create();
    ASSERT_TRUE(BLIPLIST::Add(&list, 1, 3, "ab"));
    const std::uint8_t* first = BLIPLIST::Serialize(&list);
    ASSERT_NE(first, nullptr);
    ASSERT_TRUE(BLIPLIST::Add(&list, 2, 3, "cd"));
    const std::uint8_t* second = BLIPLIST::Serialize(&list);
    EXPECT_EQ(second, first);  // 14 bytes still fit the first block
    // The second record starts after the 7 bytes of the first. The literal is split because a hex
    // escape takes in all hex digits that follow, so \x00cd would be read as one escape; the
    // seventh byte compared is the literal's own terminating zero.
    EXPECT_EQ(std::memcmp(second + 7,
                          "\x02\x00\x03\x00"
                          "cd",
                          7),
              0);

    std::vector<std::uint8_t> big(5000, 0x11);
    // The third record starts at 14, which puts its length at 16 and 17. The block may move to
    // hold 5018 bytes, so pointers are not compared here.
    ASSERT_TRUE(BLIPLIST::Add(&list, 5, 5000, big.data()));
    std::vector<std::uint8_t> flat = Flat(&list);
    ASSERT_EQ(flat.size(), 7u + 7u + 4u + 5000u);
    EXPECT_EQ(flat[14], 5);
    EXPECT_EQ(flat[16], 0x88);  // 5000 = 0x1388
    EXPECT_EQ(flat[17], 0x13);
    EXPECT_EQ(flat.back(), 0x11);
    BLIPLIST::Release(&list);
}

TEST(BlipListTest, RefusesMissingListOrPayload) {
    BLIPLIST* none = nullptr;
    EXPECT_FALSE(BLIPLIST::Add(&none, 1, 0, nullptr));
    EXPECT_FALSE(BLIPLIST::Add(nullptr, 1, 0, nullptr));
    EXPECT_EQ(BLIPLIST::Serialize(&none), nullptr);
    BLIPLIST* list = BLIPLIST::Create();
    // A refused item must leave no header behind, hence the size of 0 afterwards.
    EXPECT_FALSE(BLIPLIST::Add(&list, 1, 4, nullptr));
    EXPECT_EQ(BLIPLIST::GetSerializedSize(list), 0u);
    BLIPLIST::Release(&list);
}

TEST(BlipListTest, CloneCopiesTheItemsIntoANewListTheSourceKeepsItsOwn) {
    EXPECT_EQ(BLIPLIST::Clone(nullptr), nullptr);
    BLIPLIST* source = BLIPLIST::Create();
    // Nine items: the clone must carry a grown offset table too.
    for (std::uint16_t tag = 1; tag <= 9; ++tag) ASSERT_TRUE(source->AppendItem(tag, 1, "z"));
    ASSERT_NE(BLIPLIST::Serialize(&source), nullptr);
    BLIPLIST* clone = BLIPLIST::Clone(source);
    ASSERT_NE(clone, nullptr);
    EXPECT_EQ(clone->References(), 1);
    EXPECT_EQ(source->References(), 1);
    EXPECT_EQ(clone->ItemCount(), 9u);
    EXPECT_EQ(Flat(&clone), Flat(&source));

    ASSERT_TRUE(clone->AppendItem(258, 3, "cdp"));
    EXPECT_EQ(BLIPLIST::GetSerializedSize(source), 9u * 5u);
    EXPECT_EQ(BLIPLIST::GetSerializedSize(clone), 9u * 5u + 7u);
    BLIPLIST::Release(&clone);
    BLIPLIST::Release(&source);
}

TEST(BlipListTest, AppendItemCutsTheLengthAndRefusesAMissingPayload) {
    // flatBytes is 4 plus the length after the cut, or 0 for a refused item. The cut length
    // decides whether a payload is needed: 65536 without one is accepted, 3 without one is not.
    struct Case {
        std::uint32_t length;
        bool withPayload;
        bool accepted;
        std::uint32_t flatBytes;
    };
    const Case cases[] = {
        {0, false, true, 4},  // header only
        {0, true, true, 4},
        {3, false, false, 0},        // payload missing
        {65536, false, true, 4},     // cut to 0: nothing to copy
        {65536 + 2, true, true, 6},  // cut to 2
        {65535, true, true, 4 + 65535},
    };
    std::vector<std::uint8_t> payload(65536 + 2, 0x5A);
    for (const Case& c : cases) {
        BLIPLIST* list = BLIPLIST::Create();
        EXPECT_EQ(list->AppendItem(7, c.length, c.withPayload ? payload.data() : nullptr),
                  c.accepted)
            << c.length;
        std::vector<std::uint8_t> flat = Flat(&list);
        ASSERT_EQ(flat.size(), c.flatBytes) << c.length;
        if (c.accepted) {
            EXPECT_EQ(flat[2] | (flat[3] << 8), static_cast<int>(c.length & 0xFFFF));
        }
        BLIPLIST::Release(&list);
    }
}

}  // namespace
