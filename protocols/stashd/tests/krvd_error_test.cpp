/*
 * Pins down the texts of the KRVD error category and the 64-bit error word that carries an error
 * in a reply header. The word holds the value in its low 32 bits and a tag for the category in its
 * high 32: 2 for KRVD, 1 for system, 0 for generic. MakeErrorReply writes the word and
 * ErrorFromReply reads it back.
 */
#include "protocols/stashd/krvd_error.h"

#include <gtest/gtest.h>

#include <cerrno>

#include "protocols/stashd/message_header.h"

namespace {

TEST(KrvdCategory, NameAndTexts) {
    const auto& cat = KRVD::krvd_category();
    EXPECT_STREQ(cat.name(), "KRVD");
    const std::pair<int, const char*> cases[] = {
        {0, "Success"},
        {1, "Segment Not Found"},
        {3, "server run() failure"},
        {12, "Invalid cache index file"},
        {15, "Malformed Command"},
        {23, "Path does is not a folder"},
        {29, "Server returned invalid UI XML"},
        {31, "Object not initialised"},
        {32, "Unknown KRVD error 32"},
        {40, "Unknown KRVD error 40"},
        {-1, "Unknown KRVD error -1"},
    };
    for (const auto& [value, text] : cases) EXPECT_EQ(cat.message(value), text) << value;
}

TEST(KrvdCategory, UnknownTextIsCutToTheCallersBuffer) {
    char small[10];
    // Ten bytes hold nine characters and the NUL.
    EXPECT_STREQ(KRVD::krvd_category().message(40, small, sizeof(small)), "Unknown K");
    char big[64];
    EXPECT_STREQ(KRVD::krvd_category().message(7, big, sizeof(big)), "Cache read error");
}

TEST(KrvdCategory, ZeroIsSuccessOtherValuesFail) {
    EXPECT_FALSE(boost::system::error_code(KRVD::Success));
    EXPECT_TRUE(boost::system::error_code(KRVD::MalformedCommand));
}

TEST(ErrorWord, MakeErrorReplyCarriesValueAndTag) {
    KRVD::MessageHeader h;
    h.code = KRVD::kRFetch;
    h.size1 = 4;
    h.size2 = 9;
    h.offset = 4096;
    h.length = 1000;
    KRVD::MakeErrorReply(h, KRVD::MalformedCommand);
    EXPECT_EQ(h.code, KRVD::kRError);
    EXPECT_EQ(h.version, 258);
    EXPECT_EQ(h.error, 0x000000020000000Full);
    // Sizes left over from the request would announce bodies that an error reply does not have.
    EXPECT_EQ(h.size1 + h.size2 + h.offset + h.length, 0u);

    KRVD::MakeErrorReply(h, boost::system::error_code(2, boost::system::system_category()));
    EXPECT_EQ(h.error, 0x0000000100000002ull);

    KRVD::MakeErrorReply(h, boost::system::error_code(5, boost::system::generic_category()));
    EXPECT_EQ(h.error, 0x0000000000000005ull);
}

TEST(ErrorWord, ErrorFromReplyByTag) {
    auto ec = KRVD::ErrorFromReply(0x000000020000000Full);
    EXPECT_EQ(ec.category(), KRVD::krvd_category());
    EXPECT_EQ(ec.value(), 15);
    ec = KRVD::ErrorFromReply(0x0000000100000002ull);
    EXPECT_EQ(ec.category(), boost::system::system_category());
    EXPECT_EQ(ec.value(), 2);
    // Tag 3 stands for no category and tag 0 is not read back as generic, so both words give no
    // error although their values are 2 and 7.
    EXPECT_FALSE(KRVD::ErrorFromReply(0x0000000300000002ull));
    EXPECT_FALSE(KRVD::ErrorFromReply(0x0000000000000007ull));
}

}  // namespace
