/*
 * Runs the reader over flat blocks, one written by the real list and others built by hand with
 * early or damaged ends. Walk turns a block into text such as "5:a;", so a case compares as one
 * string. The hand-built items state their length apart from their payload, which is how the
 * truncated cases are made.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "formats/anc/blip_list.h"
#include "formats/anc/blip_list_reader.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// The length goes into the header as given and need not match the payload: 9 with "bc" claims
// seven bytes that are not there.
void AddItem(Bytes& out, std::uint16_t tag, std::uint16_t length, const std::string& payload) {
    out.push_back(tag & 0xFF);
    out.push_back(tag >> 8);
    out.push_back(length & 0xFF);
    out.push_back(length >> 8);
    out.insert(out.end(), payload.begin(), payload.end());
}

std::string Walk(const Bytes& bytes) {
    BlipListReader reader(bytes.data(), static_cast<std::uint32_t>(bytes.size()));
    BlipListReader::Item item;
    std::string seen;
    while (reader.Next(item))
        seen += std::to_string(item.tag) + ":" +
                std::string(reinterpret_cast<const char*>(item.payload), item.length) + ";";
    // Asking once more proves that the end is remembered, in each case that uses Walk.
    EXPECT_FALSE(reader.Next(item));  // stays ended
    return seen;
}

TEST(BlipListReader, ReadsTheFlatFormThatTheListWrites) {
    BLIPLIST* list = BLIPLIST::Create();
    ASSERT_TRUE(BLIPLIST::Add(&list, 7, 3, "abc"));
    ASSERT_TRUE(BLIPLIST::Add(&list, 258, 0, nullptr));
    ASSERT_TRUE(BLIPLIST::Add(&list, 0x1234, 2, "xy"));
    const std::uint8_t* flat = BLIPLIST::Serialize(&list);
    // Copied before Release, because the flat block belongs to the list. Its size is (4 + 3) + (4
    // + 0) + (4 + 2) = 17 bytes.
    const Bytes bytes(flat, flat + BLIPLIST::GetSerializedSize(list));
    BLIPLIST::Release(&list);
    // Tag 0x1234 reads as 4660; with its bytes swapped it would be 13330.
    EXPECT_EQ(Walk(bytes), "7:abc;258:;4660:xy;");
}

TEST(BlipListReader, EndsWhereTheListEnds) {
    const auto build = [](auto fill) {
        Bytes bytes;
        fill(bytes);
        return bytes;
    };
    const struct {
        const char* name;
        Bytes bytes;
        std::string want;
    } cases[] = {
        {"empty", {}, ""},
        {"first item tag 0", build([](Bytes& b) {
             AddItem(b, 0, 1, "z");
             AddItem(b, 258, 1, "a");
         }),
         ""},
        {"tag 0 in the middle", build([](Bytes& b) {
             AddItem(b, 5, 1, "a");
             AddItem(b, 0, 0, "");
             AddItem(b, 6, 1, "b");
         }),
         "5:a;"},
        {"length past the end", build([](Bytes& b) {
             AddItem(b, 5, 1, "a");
             AddItem(b, 6, 9, "bc");
         }),
         "5:a;"},
        {"largest length past the end", build([](Bytes& b) { AddItem(b, 6, 0xFFFF, "bc"); }), ""},
        {"half a header", build([](Bytes& b) {
             // The first item takes 5 bytes and leaves 3, one short of a header.
             AddItem(b, 5, 1, "a");
             b.push_back(6);
             b.push_back(0);
             b.push_back(1);
         }),
         "5:a;"},
        {"payload exactly to the end", build([](Bytes& b) { AddItem(b, 9, 2, "ok"); }), "9:ok;"},
    };
    for (const auto& c : cases) EXPECT_EQ(Walk(c.bytes), c.want) << c.name;

    // A null pointer makes the reader treat the size as 0, so the 100 is ignored.
    BlipListReader none(nullptr, 100);
    BlipListReader::Item item;
    EXPECT_FALSE(none.Next(item));
}

TEST(BlipListReader, FindsTheFirstNonEmptyItemOfATag) {
    Bytes bytes;
    // The empty item comes first to show that the search passes over it, and "two" shows that the
    // earlier match wins.
    AddItem(bytes, 258, 0, "");
    AddItem(bytes, 4, 2, "no");
    AddItem(bytes, 258, 3, "one");
    AddItem(bytes, 258, 3, "two");
    BlipListReader::Item item;
    ASSERT_TRUE(BlipListReader::FindFirst(bytes.data(), static_cast<std::uint32_t>(bytes.size()),
                                          258, item));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(item.payload), item.length), "one");
    EXPECT_FALSE(BlipListReader::FindFirst(bytes.data(), static_cast<std::uint32_t>(bytes.size()),
                                           77, item));
    Bytes stopped;
    // This item is complete, yet its tag 0 ends the walk and keeps the matching item behind it out
    // of reach.
    AddItem(stopped, 0, 3, "one");
    AddItem(stopped, 258, 3, "two");
    EXPECT_FALSE(BlipListReader::FindFirst(stopped.data(),
                                           static_cast<std::uint32_t>(stopped.size()), 258, item));
}

}  // namespace
