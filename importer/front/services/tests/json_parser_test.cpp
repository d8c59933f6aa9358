/*
 * Feeds text to the callback JSON parser and to the reader of token replies, and compares what
 * comes out. Recorder turns callbacks into short strings and Events joins them, so a whole
 * sequence is checked as one text, whether it was fed at once or in pieces. AuthReply keeps one
 * reply parser through a test and feeds it several replies in turn, which shows what survives a
 * reset. The last test lets python3 write replies with their expected members and compares the two
 * files line by line.
 */
#include "importer/front/services/json_parser.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Writes every callback as one line, so a test compares whole event sequences.
class Recorder : public WEB::JSONParser<char> {
public:
    std::vector<std::string> events;

    // Positions are dropped here and in most other callbacks. The name is empty for the outermost
    // object and for array elements, so the number 1 in an array is recorded as "i =1".
    void OnObjectBegin(std::uint64_t, const std::string& name) override {
        events.push_back("{" + name);
    }
    void OnObjectEnd(std::uint64_t) override { events.push_back("}"); }
    void OnArrayBegin(std::uint64_t, const std::string& name) override {
        events.push_back("[" + name);
    }
    void OnArrayEnd(std::uint64_t) override { events.push_back("]"); }
    void OnNull(std::uint64_t, const std::string& name) override {
        events.push_back("null " + name);
    }
    void OnString(std::uint64_t, const std::string& name, const std::string& value) override {
        events.push_back("s " + name + "=" + value);
    }
    void OnInteger(std::uint64_t, const std::string& name, std::int64_t value) override {
        events.push_back("i " + name + "=" + std::to_string(value));
    }
    void OnSyntaxError(std::uint64_t position) override {
        events.push_back("syntax@" + std::to_string(position));
    }
    void OnStackOverflow(std::uint64_t) override { events.push_back("overflow"); }
    // In the cases below this event appears only when bytes follow the closing brace: "trailing"
    // gives end+8, while a document that ends at its brace gives none.
    void OnDocumentEnd(std::uint64_t, std::size_t left) override {
        events.push_back("end+" + std::to_string(left));
    }
};

// A piece of 0 feeds everything in one call. Otherwise the last piece is whatever remains: 8 bytes
// in pieces of 3 arrive as 3, 3 and 2.
std::string Events(const std::string& text, std::size_t piece = 0) {
    Recorder r;
    if (piece == 0) {
        r.Feed(text.data(), text.size());
    } else {
        for (std::size_t i = 0; i < text.size(); i += piece) {
            r.Feed(text.data() + i, std::min(piece, text.size() - i));
        }
    }
    std::string all;
    for (const auto& e : r.events) all += e + "|";
    return all;
}

TEST(JsonParser, EventsOfSmallDocuments) {
    // The cases fix how this parser differs from strict JSON. Single quotes are accepted, and a
    // backslash only keeps the next character, so \n gives the letter n. An empty object and a
    // top-level array are errors, and 3600.9 is cut to 3600. Positions count from 0: in
    // {"a":nul,"b":1} the comma that breaks the literal is byte 8. Nothing is reported after a
    // syntax error.
    const std::pair<const char*, const char*> cases[] = {
        {R"({"a":"x","b":12})", "{|s a=x|i b=12|}|"},
        {R"(  {"a":'x'})", "{|s a=x|}|"},
        {R"({'a':'it\'s\n'})", "{|s a=it'sn|}|"},
        {R"({"a":"x"}trailing)", "{|s a=x|}|end+8|"},
        {R"({})", "{|syntax@1|"},
        {R"([1])", "syntax@0|"},
        {R"({a:1})", "{|syntax@1|"},
        {R"({"a":nul,"b":1})", "{|syntax@8|"},
        {R"({"a":null,"b":1})", "{|null a|i b=1|}|"},
        {R"({"o":{"p":"q"},"r":[1,2,"z"],"n":7})", "{|{o|s p=q|}|[r|i =1|i =2|s =z|]|i n=7|}|"},
        {R"({"e":3600.9})", "{|i e=3600|}|"},
        {"{\"k\":\"\xc3\xa9\"}", "{|s k=\xc3\xa9|}|"},
    };
    for (const auto& [text, expected] : cases) {
        EXPECT_EQ(Events(text), expected) << text;
        // The same events whatever the pieces the bytes arrive in (the bytes left after
        // the document are those of the piece that ends it).
        const std::regex left(R"(end\+\d+)");
        // The number after "end+" depends on how the bytes were split, so it is removed from both
        // sides before comparing.
        const std::string same = std::regex_replace(expected, left, "end");
        EXPECT_EQ(std::regex_replace(Events(text, 1), left, "end"), same) << text;
        EXPECT_EQ(std::regex_replace(Events(text, 3), left, "end"), same) << text;
    }
}

TEST(JsonParser, DeepNestingEndsWithOverflowInsteadOfRunningOn) {
    // Opens 61 objects and closes none. The text is valid as far as it goes, so only its depth can
    // stop the parser.
    std::string text = "{";
    for (int i = 0; i < 60; ++i) text += "\"a\":{";
    EXPECT_NE(Events(text).find("overflow"), std::string::npos);
    // The same text goes to a Recorder kept at hand, because Events returns only the joined text
    // and the parser's state is needed here.
    Recorder r;
    r.Feed(text.data(), text.size());
    EXPECT_EQ(r.State(), 17);
    const std::size_t before = r.events.size();
    r.Feed("\"b\":1}", 6);  // nothing more is read after the end
    EXPECT_EQ(r.events.size(), before);
}

class AuthReply : public ::testing::Test {
protected:
    WEB::AuthResponseParser<char> parser;
    void Parse(const std::string& text) {
        // Reset clears the flags and readies the parser for a new document, but the values read
        // earlier stay. The scope check below relies on that.
        parser.Reset();
        parser.Feed(text.data(), text.size());
    }
};

// A number ends only at the character after it. The comma after 3600 must therefore both close the
// number and still separate the members, or token_type and refresh_token would be lost.
TEST_F(AuthReply, TokenReplyInTheServersOrderReadsTheMemberAfterTheNumber) {
    Parse(R"({"access_token":"A1","expires_in":3600,"token_type":"Bearer","refresh_token":"R1"})");
    EXPECT_EQ(parser.ResultKindRead(), 1);
    EXPECT_TRUE(parser.HasAccessToken() && parser.HasRefreshToken() && parser.HasExpiry());
    EXPECT_EQ(parser.AccessTokenRead(), "A1");
    EXPECT_EQ(parser.RefreshTokenRead(), "R1");
    EXPECT_EQ(parser.ExpiryRead(), 3600);
    EXPECT_FALSE(parser.HasScope());
}

TEST_F(AuthReply, ErrorsEmptyObjectsAndArrays) {
    // The result kind is 2 after an error member, 1 after a recognised member of a normal reply,
    // and 0 when nothing was recognised.
    Parse(R"({"error":"invalid_grant"})");
    EXPECT_EQ(parser.ResultKindRead(), 2);
    EXPECT_EQ(parser.ErrorText(), "invalid_grant");
    // The last recognised member decides.
    Parse(R"({"error":"x","scope":"s"})");
    EXPECT_EQ(parser.ResultKindRead(), 1);
    Parse("{}");
    EXPECT_EQ(parser.ResultKindRead(), 0);
    // A new reply keeps the old values but no flag.
    Parse(R"({"other":"x"})");
    EXPECT_FALSE(parser.HasScope());
    // This value comes from the reply two calls earlier. Callers must look at the flag before they
    // use a value.
    EXPECT_EQ(parser.ScopeRead(), "s");
    // The numbers in the list must not be taken for the expiry, and the member after the list must
    // still be read.
    Parse(R"({"list":[3600,7],"expires_in":5})");
    EXPECT_EQ(parser.ExpiryRead(), 5);
}

// Every compact reply python3 writes gives the same top-level strings and integers
// through the parser as python3's own json module reads.
TEST(JsonParser, AgreesWithPythonOnAThousandCompactReplies) {
    const std::string dir = KELIX_TEST_BINARY_DIR;
    const std::string replies = dir + "/json_replies.txt";
    const std::string expected = dir + "/json_expected.txt";
    // The paths are not quoted, so neither folder may contain a space.
    const std::string command = std::string("/usr/bin/python3 ") + KELIX_TEST_SOURCE_DIR +
                                "/json_replies.py " + replies + " " + expected;
    ASSERT_EQ(std::system(command.c_str()), 0);
    std::ifstream in(replies), want(expected);
    std::string reply, line;
    int count = 0;
    while (std::getline(in, reply)) {
        // Both files advance together, one line per reply. A missing expected line ends the test.
        ASSERT_TRUE(std::getline(want, line));
        // Keeps strings and integers of the outermost object only. Objects and arrays both raise
        // depth, so whatever lies inside them is skipped. Each member is written as type, name and
        // value, each followed by a tab, to match the expected file. A new object for every reply
        // starts again at depth 0 with empty text.
        class Flat : public WEB::JSONParser<char> {
        public:
            std::string out;
            int depth = 0;
            void OnObjectBegin(std::uint64_t, const std::string&) override { ++depth; }
            void OnObjectEnd(std::uint64_t) override { --depth; }
            void OnArrayBegin(std::uint64_t, const std::string&) override { ++depth; }
            void OnArrayEnd(std::uint64_t) override { --depth; }
            void OnString(std::uint64_t, const std::string& n, const std::string& v) override {
                if (depth == 1) out += "s\t" + n + "\t" + v + "\t";
            }
            void OnInteger(std::uint64_t, const std::string& n, std::int64_t v) override {
                if (depth == 1) out += "i\t" + n + "\t" + std::to_string(v) + "\t";
            }
        } flat;
        flat.Feed(reply.data(), reply.size());
        EXPECT_EQ(flat.out, line) << reply;
        ++count;
    }
    // Without this check, an empty or shortened reply file would pass with few or no comparisons.
    EXPECT_EQ(count, 1000);
}

}  // namespace
