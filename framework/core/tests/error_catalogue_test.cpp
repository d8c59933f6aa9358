/*
 * Checks the table of result codes and texts in two ways: a walk over all entries for rules that
 * each must keep, and lookups of chosen codes through CatalogueText. A code that is not listed
 * gives null, not a substitute text.
 */
#include "framework/core/error_catalogue.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace {

using KelixResult::CatalogueText;

TEST(ErrorCatalogue, FirstEntryIsSuccessAndCodesAreUnique) {
    ASSERT_GT(KelixResult::kErrorCatalogueCount, 1u);
    EXPECT_EQ(KelixResult::kErrorCatalogue[0].code, 0);
    EXPECT_EQ(std::u16string(KelixResult::kErrorCatalogue[0].text),
              u"Generic: operation succeeded");
    std::set<std::int32_t> codes;
    for (std::size_t i = 0; i < KelixResult::kErrorCatalogueCount; ++i) {
        const auto& e = KelixResult::kErrorCatalogue[i];
        // insert reports false for a code that is already in the set, which exposes a duplicate
        // entry.
        EXPECT_TRUE(codes.insert(e.code).second) << std::hex << e.code;
        // Every failure code is a framework code, every text names its facility.
        if (i > 0) EXPECT_EQ(static_cast<std::uint32_t>(e.code) >> 24, 0xB0u) << i;
        EXPECT_NE(std::u16string(e.text).find(u": "), std::u16string::npos) << i;
    }
}

TEST(ErrorCatalogue, LooksUpExactCodesOnly) {
    struct Case {
        std::uint32_t code;
        const char16_t* text;  // null: not in the catalogue
    } cases[] = {
        {0xB0180044, u"Remultiplexer: input pipeline timeout (bad media?)"},
        {0xB0030065, u"Factory: failed to fabricate 'sftp://' output"},
        {0xB0100003, u"XML: failed to parse XML"},
        {0xB0000001, u"Generic: operation failed"},
        {0xB2950001, nullptr},  // the exporter's own category registers itself
        {0xB0030059, nullptr},  // quoted without a text
        {0x80000002, nullptr},
        {0x30180044, nullptr},
    };
    // 0x30180044 differs from the first code only in its top bit and must not be found, so a
    // lookup may not mask bits away. The table writes codes unsigned for reading; the cast gives
    // the signed form that CatalogueText takes.
    for (const Case& c : cases) {
        const char16_t* text = CatalogueText(static_cast<std::int32_t>(c.code));
        if (c.text == nullptr) {
            EXPECT_EQ(text, nullptr) << std::hex << c.code;
        } else {
            ASSERT_NE(text, nullptr) << std::hex << c.code;
            EXPECT_EQ(std::u16string(text), c.text);
        }
    }
}

}  // namespace
