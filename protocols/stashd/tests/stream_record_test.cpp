#include "protocols/stashd/stream_record.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

void Put(Bytes& out, const std::string& text) {
    out.insert(out.end(), text.begin(), text.end());
}

void PutU16(Bytes& out, std::size_t n) {
    out.push_back(static_cast<std::uint8_t>(n & 0xFF));
    out.push_back(static_cast<std::uint8_t>(n >> 8));
}

// A block as the earlier version wrote it into each cache's index (it kept at most three
// other sets), byte by byte: it reads as it was, and the bytes after it are left alone.
TEST(StreamRecord, ABlockWithThreeOtherSetsAsWrittenBeforeReads) {
    // clang-format off
    Bytes block = {'v', 'r', 'e', 'c', 0, 0,   // magic, flags
                   5, 0, 29, 0, 3, 0,          // ETag and Last-Modified lengths, 3 other sets
                   0, 0, 0, 0,
                   0xE8, 0x03, 0, 0, 0, 0, 0, 0,  // length 1000
                   0x0F, 0x27, 0x55, 0x65, 0, 0, 0, 0};  // fresh until
    // clang-format on
    Put(block, "\"v-1\"");
    Put(block, "Mon, 01 Jan 2024 10:00:00 GMT");
    const std::string tags[] = {"\"v-2\"", "\"v-3\"", "\"v-4\""};
    for (const std::string& tag : tags) {
        PutU16(block, tag.size());
        PutU16(block, 0);
        Put(block, tag);
    }
    const std::size_t size = block.size();
    block.push_back(0x5A);  // what follows the block in an index: the cached runs
    std::size_t used = 0;
    const auto record = KRVD::ReadStreamRecord(block.data(), block.size(), &used);
    ASSERT_TRUE(record);
    EXPECT_EQ(used, size);
    EXPECT_EQ(record->etag, "\"v-1\"");
    EXPECT_EQ(record->last_modified, "Mon, 01 Jan 2024 10:00:00 GMT");
    EXPECT_EQ(record->length, 1000u);
    EXPECT_EQ(record->fresh_until, 0x6555270Fu);
    ASSERT_EQ(record->others.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(record->others[i].etag, tags[i]);
        EXPECT_EQ(record->others[i].last_modified, "");
    }
    // Written again, it is the same bytes.
    Bytes again;
    KRVD::AppendStreamRecord(*record, again);
    EXPECT_EQ(again, Bytes(block.begin(), block.begin() + static_cast<std::ptrdiff_t>(size)));
}

// A pool's sets travel whole up to the bound; sets past it are not sent, and a block that
// claims more than the bound is damaged.
TEST(StreamRecord, OtherSetsAreBounded) {
    KRVD::StreamRecord record;
    record.etag = "\"held\"";
    for (std::size_t i = 0; i < KRVD::MaxOtherValidators + 2; ++i)
        record.others.push_back({"\"server-" + std::to_string(i) + "\"",
                                 "Mon, 01 Jan 2024 1" + std::to_string(i % 10) + ":00:00 GMT"});
    Bytes block;
    KRVD::AppendStreamRecord(record, block);
    EXPECT_EQ(block.size(), KRVD::StreamRecordSize(record));
    EXPECT_LE(block.size(), KRVD::MaxStreamRecordBytes);
    const auto read = KRVD::ReadStreamRecord(block.data(), block.size());
    ASSERT_TRUE(read);
    ASSERT_EQ(read->others.size(), KRVD::MaxOtherValidators);
    for (std::size_t i = 0; i < KRVD::MaxOtherValidators; ++i)
        EXPECT_EQ(read->others[i], record.others[i]);
    // A dozen servers and more fit.
    EXPECT_GE(KRVD::MaxOtherValidators + 1, 12u);

    Bytes claims = block;
    claims[10] = static_cast<std::uint8_t>(KRVD::MaxOtherValidators + 1);
    EXPECT_FALSE(KRVD::ReadStreamRecord(claims.data(), claims.size()));
    // Cut inside its last set: damaged.
    EXPECT_FALSE(KRVD::ReadStreamRecord(block.data(), block.size() - 1));
}

// A fetch tells how many other sets its client reads; an earlier client's fetch (the field
// 0, as it wrote its 4 zero bytes) reads the earlier bound. An answer is cut to the newest.
TEST(StreamRecord, AnAnswerCarriesNoMoreOtherSetsThanItsClientReads) {
    KRVD::StreamRecord asked;
    Bytes block;
    KRVD::AppendStreamRecord(asked, block);
    EXPECT_EQ(block[12], 0);
    EXPECT_EQ(block[13], 0);
    auto read = KRVD::ReadStreamRecord(block.data(), block.size());
    ASSERT_TRUE(read);
    EXPECT_EQ(KRVD::OthersClientReads(*read), KRVD::EarlierMaxOtherValidators);
    asked.others_read = KRVD::MaxOtherValidators;
    block.clear();
    KRVD::AppendStreamRecord(asked, block);
    read = KRVD::ReadStreamRecord(block.data(), block.size());
    ASSERT_TRUE(read);
    EXPECT_EQ(KRVD::OthersClientReads(*read), KRVD::MaxOtherValidators);
    asked.others_read = 1000;  // past what any record keeps
    EXPECT_EQ(KRVD::OthersClientReads(asked), KRVD::MaxOtherValidators);

    KRVD::StreamRecord held;
    held.etag = "\"now\"";
    for (int i = 0; i < 5; ++i) held.others.push_back({"\"" + std::to_string(i) + "\"", ""});
    KRVD::StreamRecord earlier = held;
    KRVD::BoundOthers(earlier, KRVD::EarlierMaxOtherValidators);
    ASSERT_EQ(earlier.others.size(), 3u);
    EXPECT_EQ(earlier.etag, "\"now\"");
    for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(earlier.others[i], held.others[i]);
    KRVD::StreamRecord current = held;
    KRVD::BoundOthers(current, KRVD::MaxOtherValidators);
    EXPECT_EQ(current.others, held.others);
}

}  // namespace
