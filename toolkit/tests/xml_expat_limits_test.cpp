// The toolkit's expat owner bounds entity expansion as the framework's parser
// does, for every document it reads, a reset parser's included.
#include <gtest/gtest.h>

#include <string>

#include "framework/core/xml_parser.h"
#include "toolkit/xml_expat.h"

namespace {

class CountingReader : public TK::ExpatWrapper {
public:
    void CharacterData(const char*, int length) override {
        textBytes += static_cast<std::size_t>(length);
    }
    std::size_t textBytes = 0;
};

// 10^9 copies of "lol" from a few hundred bytes.
std::string BillionLaughs() {
    std::string text = "<?xml version=\"1.0\"?>\n<!DOCTYPE r [\n<!ENTITY l0 \"lol\">\n";
    for (int level = 1; level < 10; ++level) {
        text += "<!ENTITY l" + std::to_string(level) + " \"";
        for (int i = 0; i < 10; ++i) text += "&l" + std::to_string(level - 1) + ";";
        text += "\">\n";
    }
    return text + "]>\n<r>&l9;</r>\n";
}

TEST(ExpatWrapperLimits, NestedEntitiesEndTheParseEveryTime) {
    const std::string bomb = BillionLaughs();
    const std::string modest = "<!DOCTYPE r [<!ENTITY name \"value\">]><r>&name; and &name;</r>";
    CountingReader reader;
    // The second round runs on the reset parser.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        ASSERT_TRUE(reader.CreateParser(nullptr));
        reader.textBytes = 0;
        EXPECT_FALSE(reader.Parse(bomb.data(), bomb.size(), true));
        EXPECT_NE(std::string(reader.ErrorText()).find("amplification"), std::string::npos)
            << reader.ErrorText();
        EXPECT_LT(reader.textBytes, 4 * XMLPARSER::kEntityExpansionThreshold);

        ASSERT_TRUE(reader.CreateParser(nullptr));
        reader.textBytes = 0;
        EXPECT_TRUE(reader.Parse(modest.data(), modest.size(), true)) << reader.ErrorText();
        EXPECT_EQ(reader.textBytes, std::string("value and value").size());
    }
}

}  // namespace
