// Internal entities expand only so far: nested declarations that would make
// gigabytes of text from a few hundred bytes end with a parse error, while
// documents that use entities in moderation read as before.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "framework/core/xml_decoder.h"
#include "framework/core/xml_parser.h"

namespace {

// A parser that counts the text it is handed and keeps its diagnostics.
class CountingParser : public XMLPARSER {
public:
    CountingParser() { open(); }
    bool OnCharacterData(std::int32_t, const char*, std::int32_t length) override {
        textBytes += static_cast<std::size_t>(length);
        return true;
    }
    void Report(const char* format, va_list arguments) override {
        char text[512];
        std::vsnprintf(text, sizeof text, format, arguments);
        reports += text;
    }
    std::size_t textBytes = 0;
    std::string reports;
};

// `levels` entities, each `fanOut` references to the one before; the first
// holds `seed`. The root's text is the last entity.
std::string NestedEntities(int levels, int fanOut, const std::string& seed) {
    std::string text = "<?xml version=\"1.0\"?>\n<!DOCTYPE job [\n<!ENTITY e0 \"" + seed + "\">\n";
    for (int level = 1; level < levels; ++level) {
        text += "<!ENTITY e" + std::to_string(level) + " \"";
        for (int i = 0; i < fanOut; ++i) text += "&e" + std::to_string(level - 1) + ";";
        text += "\">\n";
    }
    return text + "]>\n<job>&e" + std::to_string(levels - 1) + ";</job>\n";
}

TEST(XmlEntityLimits, ExpansionPastTheLimitsEndsTheParse) {
    struct Case {
        const char* what;
        std::string document;
    };
    const std::vector<Case> cases = {
        // 10^9 copies of "lol" from well under a kilobyte.
        {"nested ten times ten", NestedEntities(10, 10, "lol")},
        // One level: a 1,000-byte entity used 4,000 times, 4 MB from 14 kB.
        {"one wide level", NestedEntities(2, 4000, std::string(1000, 'x'))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CountingParser parser;
        EXPECT_FALSE(parser.parse(c.document.data(), c.document.size()));
        EXPECT_NE(parser.reports.find("amplification"), std::string::npos) << parser.reports;
        // Stopped near the threshold, not after the whole expansion.
        EXPECT_LT(parser.textBytes, 4 * XMLPARSER::kEntityExpansionThreshold);
    }
}

TEST(XmlEntityLimits, ModestEntitiesAndLargePlainTextStillRead) {
    // A document with a few entities, and one with more plain text than the
    // threshold: neither is amplified.
    const std::string entities = NestedEntities(3, 4, "ab");
    const std::string plain =
        "<job>" + std::string(2 * XMLPARSER::kEntityExpansionThreshold, 'p') + "</job>";
    for (const std::string* document : {&entities, &plain}) {
        CountingParser parser;
        EXPECT_TRUE(parser.parse(document->data(), document->size())) << parser.reports;
    }

    XMLDECODER decoder;
    ASSERT_TRUE(decoder.parse(entities.data(), entities.size()));
    ASSERT_NE(decoder.Root(), nullptr);
    std::string expanded;
    for (int i = 0; i < 16; ++i) expanded += "ab";
    EXPECT_STREQ(decoder.Root()->Value(), expanded.c_str());
}

// `steps` definitions after the first (which holds `seed`), each the one before
// twice; the root's text names the last. Each step doubles the text.
std::string DefinitionChain(int steps, const std::string& seed) {
    std::string text = "<?define d0=\"" + seed + "\"?>\n";
    for (int i = 1; i <= steps; ++i) {
        const std::string before = "$(d" + std::to_string(i - 1) + ")";
        text += "<?define d" + std::to_string(i) + "=\"" + before + before + "\"?>\n";
    }
    return text + "<job>$(d" + std::to_string(steps) + ")</job>\n";
}

// A decoder that keeps its diagnostics.
class ReportingDecoder : public XMLDECODERBASE {
public:
    void Report(const char* format, va_list arguments) override {
        char text[512];
        std::vsnprintf(text, sizeof text, format, arguments);
        reports += text;
    }
    std::string reports;
};

// Variables are held to the entities' limits: a chain of definitions that doubles at each
// step (40 steps from well under a kilobyte: a terabyte), and one value named so often that
// the substitutions together pass the limits, end the parse with the entities' error at the
// step that passes them, before that step's text is made.
TEST(XmlEntityLimits, DefinitionsThatExpandPastTheLimitsEndTheParse) {
    std::string wide = "<?define v=\"" + std::string(1000, 'v') + "\"?>\n<job>\n";
    for (int i = 0; i < 2000; ++i) wide += "<a n=\"$(v)\"/>\n";
    wide += "</job>\n";
    struct Case {
        const char* what;
        std::string document;
        int line;
    };
    const std::vector<Case> cases = {
        {"a chain of 40 doublings", DefinitionChain(40, "0123456789"), 17},
        {"2,000 uses of one 1,000-byte value", wide, 1022},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_LT(c.document.size(), XMLPARSER::kEntityExpansionThreshold / 10);
        ReportingDecoder decoder;
        EXPECT_FALSE(decoder.parse(c.document.data(), c.document.size()));
        EXPECT_NE(decoder.reports.find("error at line " + std::to_string(c.line) +
                                       ": limit on input amplification factor"),
                  std::string::npos)
            << decoder.reports;
        // No value past the limit was made.
        for (int i = 0; i <= 40; ++i) {
            const char* value = decoder.FindVariable(("d" + std::to_string(i)).c_str());
            if (value != nullptr)
                EXPECT_LE(std::strlen(value), XMLPARSER::kEntityExpansionThreshold);
        }
    }
}

TEST(XmlEntityLimits, DefinitionsWithinTheLimitsStillRead) {
    // 2^16 copies of "ab", 128 kB from 600 bytes; and a document of more than the threshold
    // whose substitutions stay within ten times its size.
    const std::string chain = DefinitionChain(16, "ab");
    std::string uses;
    for (int i = 0; i < 5000; ++i) uses += "<a n=\"$(v)\"/>";
    const std::string large = "<?define v=\"" + std::string(1000, 'v') + "\"?>\n<job>" +
                              std::string(XMLPARSER::kEntityExpansionThreshold, 'p') + uses +
                              "</job>\n";
    for (const std::string* document : {&chain, &large}) {
        ReportingDecoder decoder;
        EXPECT_TRUE(decoder.parse(document->data(), document->size())) << decoder.reports;
    }
    XMLDECODER decoder;
    ASSERT_TRUE(decoder.parse(chain.data(), chain.size()));
    ASSERT_NE(decoder.Root(), nullptr);
    std::string expanded;
    for (int i = 0; i < (1 << 16); ++i) expanded += "ab";
    EXPECT_EQ(std::string(decoder.Root()->Value()), expanded);
}

}  // namespace
