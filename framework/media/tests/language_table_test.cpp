/*
 * Checks the table that maps language names and codes to other codes, from its hash up to the
 * built-in ISO 639 and QuickTime lists and the tables read from XML. Small hand-filled tables fix
 * the rules for duplicates, nulls and reverse lookup first; the built-in lists are then sampled
 * and their sort order verified. The QuickTime numbers are also compared with what ffmpeg writes
 * into a MOV file, which gives a source independent of the lists. The XML tests write a file,
 * build a table from its path and look at the result code and the number of pairs kept.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "framework/media/language_table.h"
#include "framework/media/tests/media_test_support.h"

namespace {

// Makes a missing result printable and comparable: a std::string must not be built from a null
// pointer, and EXPECT_EQ on two char pointers would compare addresses.
std::string Text(const char* text) {
    return text == nullptr ? "(null)" : text;
}

TEST(LanguageTable, HashAndCaseFolding) {
    // h = (tolower(c) ^ 2h) % 127: "a" = 97; "ab" = (98 ^ 194) % 127 = 160 % 127 = 33.
    EXPECT_EQ(KelixLanguageTable::Hash(""), 0);
    EXPECT_EQ(KelixLanguageTable::Hash("a"), 97);
    EXPECT_EQ(KelixLanguageTable::Hash("ab"), 33);
    // The hash folds case just as EqualNoCase does. If it did not, sources that differ only in
    // case would hash differently and a lookup by hash could miss them.
    EXPECT_EQ(KelixLanguageTable::Hash("AB"), 33);
    EXPECT_TRUE(KelixLanguageTable::EqualNoCase("English", "eNGLISH"));
    EXPECT_FALSE(KelixLanguageTable::EqualNoCase("English", "Englis"));
    // Null equals nothing, not even another null.
    EXPECT_FALSE(KelixLanguageTable::EqualNoCase(nullptr, nullptr));
}

TEST(LanguageTable, AddLookupAndReverseLookup) {
    KelixLanguageTable table;
    EXPECT_TRUE(table.Add("de", "deu"));
    EXPECT_TRUE(table.Add("German", "deu"));
    // A refused Add leaves the first pair in place, which is why "german" still gives "deu" below
    // and "ger" is unknown as a destination.
    EXPECT_FALSE(table.Add("GERMAN", "ger"));  // the source is present
    EXPECT_FALSE(table.Add(nullptr, "x"));
    EXPECT_FALSE(table.Add("x", nullptr));
    EXPECT_TRUE(table.Add("Deutsch", "deu"));  // same length as German, added later
    EXPECT_EQ(Text(table.Lookup("german")), "deu");
    EXPECT_EQ(Text(table.Lookup("ger")), "(null)");
    // Three sources lead to "deu", with 2, 6 and 7 characters. The answer is the one with 7, which
    // is also the last one added.
    EXPECT_EQ(Text(table.ReverseLookup("DEU")), "Deutsch");
    EXPECT_EQ(Text(table.ReverseLookup("ger")), "(null)");
    EXPECT_EQ(table.Count(), 3u);
}

TEST(LanguageTable, BuildSkipsNullAndRepeatedSources) {
    // Of the seven pairs, two repeat a source and two hold a null, so three remain. The first pair
    // for a source wins: "German" keeps "deu" and the later "ger" is dropped.
    const LANGUAGEPAIRTEXT pairs[] = {
        {"German", "deu"}, {"de", "deu"},  {"German", "ger"}, {"de", "ger"},
        {nullptr, "x"},    {"y", nullptr}, {"French", "fra"},
    };
    KelixLanguageTable table;
    // Put in beforehand to show that Build replaces the old contents instead of adding to them.
    table.Add("left over", "z");
    EXPECT_EQ(table.Build(pairs, std::size(pairs)), 3u);
    EXPECT_EQ(table.Count(), 3u);
    EXPECT_EQ(Text(table.Lookup("left over")), "(null)");
    EXPECT_EQ(Text(table.Lookup("German")), "deu");
    EXPECT_EQ(Text(table.ReverseLookup("ger")), "(null)");
}

TEST(LanguageTable, BuiltInExamples) {
    struct Case {
        const char* what;
        const char* got;
        const char* expected;
    };
    // The lookups run while this array is initialised, so the returned pointers have to stay valid
    // until the loop below reads them. Several codes may lead to one language, but only one of
    // them leads back: "ger" and "deu" both give "de", yet only "deu" has a name. Iso639Code also
    // accepts a QuickTime number, as in "2" for German, and gives the three-letter code for
    // Zazaki, which has no two-letter one.
    const Case cases[] = {
        {"6391 Afar", LanguageToIso6391().Lookup("Afar"), "aa"},
        {"6391 aar", LanguageToIso6391().Lookup("aar"), "aa"},
        {"6391 German", LanguageToIso6391().Lookup("German"), "de"},
        {"6391 deu", LanguageToIso6391().Lookup("deu"), "de"},
        {"6391 ger", LanguageToIso6391().Lookup("ger"), "de"},
        {"6391 Chinese (Taiwan)", LanguageToIso6391().Lookup("Chinese (Taiwan)"), "zh-tw"},
        {"6392 Afar", LanguageToIso6392().Lookup("Afar"), "aar"},
        {"6392 aa", LanguageToIso6392().Lookup("aa"), "aar"},
        {"6392 German", LanguageToIso6392().Lookup("German"), "deu"},
        {"6392 de", LanguageToIso6392().Lookup("de"), "deu"},
        {"6392 Zazaki", LanguageToIso6392().Lookup("Zazaki"), "zza"},
        {"QT English", LanguageToQuickTime().Lookup("English"), "0"},
        {"QT en", LanguageToQuickTime().Lookup("en"), "0"},
        {"QT French", LanguageToQuickTime().Lookup("French"), "1"},
        {"QT German", LanguageToQuickTime().Lookup("German"), "2"},
        {"QT Japanese", LanguageToQuickTime().Lookup("Japanese"), "11"},
        {"QT Traditional Chinese", LanguageToQuickTime().Lookup("Traditional Chinese"), "19"},
        {"QT Simplified Chinese", LanguageToQuickTime().Lookup("Simplified Chinese"), "33"},
        {"QT Javanese", LanguageToQuickTime().Lookup("jv"), "138"},
        {"name of en", LanguageNameFromIso6391("en"), "English"},
        {"name of EN", LanguageNameFromIso6391("EN"), "English"},
        {"name of zh-tw", LanguageNameFromIso6391("zh-tw"), "Chinese (Taiwan)"},
        {"name of xx", LanguageNameFromIso6391("xx"), nullptr},
        {"name of deu", LanguageNameFromIso6392("deu"), "German"},
        {"name of ger", LanguageNameFromIso6392("ger"), nullptr},
        {"name of fra", LanguageNameFromIso6392("fra"), "French"},
        {"name of fre", LanguageNameFromIso6392("fre"), nullptr},
        {"name of chi", LanguageNameFromIso6392("chi"), "Chinese"},
        {"name of zho", LanguageNameFromIso6392("zho"), nullptr},
        {"QT english", QuickTimeLanguageCode("english"), "0"},
        {"QT eng", QuickTimeLanguageCode("eng"), "0"},
        {"QT en", QuickTimeLanguageCode("en"), "0"},
        {"QT German", QuickTimeLanguageCode("German"), "2"},
        {"QT unknown", QuickTimeLanguageCode("Nosuchlanguage"), nullptr},
        {"ISO of 2", Iso639Code("2"), "de"},
        {"ISO of German", Iso639Code("German"), "de"},
        {"ISO of eng", Iso639Code("eng"), "en"},
        {"ISO of 31", Iso639Code("31"), "fa"},
        {"ISO of Zazaki", Iso639Code("Zazaki"), "zza"},
        {"ISO of unknown", Iso639Code("Nosuchlanguage"), nullptr},
        {"ISO of null", Iso639Code(nullptr), nullptr},
    };
    for (const Case& c : cases) EXPECT_EQ(Text(c.got), Text(c.expected)) << c.what;
}

// The static lists are in destination order, names before codes.
TEST(LanguageTable, ListsAreInDestinationOrder) {
    using namespace LanguageTableData;
    // Neighbours may be equal, because several sources share one destination.
    for (std::size_t i = 1; i < kLanguageToIso6391Count; ++i)
        EXPECT_LE(
            std::strcmp(kLanguageToIso6391[i - 1].destination, kLanguageToIso6391[i].destination),
            0)
            << i;
    for (std::size_t i = 1; i < kLanguageToIso6392Count; ++i)
        EXPECT_LE(
            std::strcmp(kLanguageToIso6392[i - 1].destination, kLanguageToIso6392[i].destination),
            0)
            << i;
    // These destinations are numbers held as text, so they are compared as integers; in byte order
    // "11" would come before "2".
    int last = 0;
    for (std::size_t i = 0; i < kLanguageToQuickTimeCount; ++i) {
        const int number = std::stoi(kLanguageToQuickTime[i].destination);
        EXPECT_GE(number, last) << i;
        EXPECT_LE(number, 138) << i;
        last = number;
    }
    // With the upper bound checked in the loop, this shows that the list really reaches 138.
    EXPECT_EQ(last, 138);
    // ISO 639-1 has 184 codes; every one is a destination.
    EXPECT_EQ(Text(LanguageNameFromIso6391("zu")), "Zulu");
    EXPECT_EQ(Text(LanguageNameFromIso6391("aa")), "Afar");
}

// The mdhd language field of every track of a MOV file.
std::vector<int> MovLanguages(const std::string& bytes) {
    std::vector<int> values;
    // Searches for the box type as plain bytes without walking the box tree. That is enough here
    // because the tracks hold only silence, whose samples cannot spell the tag.
    for (std::size_t at = bytes.find("mdhd"); at != std::string::npos;
         at = bytes.find("mdhd", at + 4)) {
        // Skips the 4 type bytes and the 4 bytes of version and flags, then the times, time scale
        // and duration: 4+4+4+4 = 16 bytes in version 0, 8+8+4+8 = 28 in version 1, where all but
        // the time scale are 64 bits wide.
        const std::size_t field = at + 8 + (bytes[at + 4] == 1 ? 28 : 16);
        if (field + 2 > bytes.size()) break;
        // The field is big-endian. The casts keep a byte of 0x80 or more from turning negative
        // where char is signed.
        values.push_back((static_cast<unsigned char>(bytes[field]) << 8) |
                         static_cast<unsigned char>(bytes[field + 1]));
    }
    return values;
}

TEST(LanguageTable, QuickTimeNumbersAgreeWithFfmpegMovFiles) {
    const std::vector<std::string> codes = {"eng", "fra", "ger", "ita", "spa", "jpn",
                                            "rus", "kor", "chi", "ara", "heb", "wel"};
    media_test::TempFolder folder;
    const std::string out = folder.Join("languages.mov");
    std::string command =
        "ffmpeg -hide_banner -loglevel error -y -f lavfi -i anullsrc=r=8000:cl=mono -t 0.01";
    // Maps the same silent input once per code, which gives one audio track for each; the metadata
    // options below then tag track i with codes[i].
    for (std::size_t i = 0; i < codes.size(); ++i) command += " -map 0:a";
    command += " -c:a pcm_s16le";
    for (std::size_t i = 0; i < codes.size(); ++i)
        command += " -metadata:s:a:" + std::to_string(i) + " language=" + codes[i];
    command += " " + media_test::Quote(out);
    std::string output;
    ASSERT_EQ(media_test::RunTool(command, &output), 0) << output;
    const std::vector<int> written = MovLanguages(folder.ReadFile("languages.mov"));
    // Has to stop the test on a mismatch, since the loop below uses one index for both vectors.
    ASSERT_EQ(written.size(), codes.size());
    for (std::size_t i = 0; i < codes.size(); ++i) {
        const char* number = QuickTimeLanguageCode(codes[i].c_str());
        ASSERT_NE(number, nullptr) << codes[i];
        // The tracks come back in mapping order. For "eng" the table gives "0", so the first field
        // must be 0.
        EXPECT_EQ(std::stoi(number), written[i]) << codes[i];
    }
}

class LanguageFile : public ::testing::Test {
protected:
    // Wraps the body in the XML header and root element and returns the path of the file. The file
    // name is fixed, so a test that calls this again reuses the same path.
    std::string Write(const std::string& body) {
        return folder_.WriteFile(
            "languages.xml", "<?xml version=\"1.0\"?>\n<languages>\n" + body + "</languages>\n");
    }
    // The texts go in unescaped, so they must not contain characters such as < or &.
    static std::string Pair(const std::string& source, const std::string& destination) {
        return "<language><srcname>" + source + "</srcname><dstname>" + destination +
               "</dstname></language>\n";
    }
    media_test::TempFolder folder_;
};

TEST_F(LanguageFile, ReadsPairs) {
    // The path is a temporary that ends with this statement, so the constructor has to finish with
    // it before returning.
    KelixLanguageTableXML table(Write(Pair("Klingon", "tlh") + Pair("Elvish", "qya")).c_str());
    EXPECT_EQ(table.ReadResult(), 0);
    EXPECT_EQ(table.Count(), 2u);
    EXPECT_EQ(Text(table.Lookup("klingon")), "tlh");
    EXPECT_EQ(Text(table.ReverseLookup("qya")), "Elvish");
}

TEST_F(LanguageFile, StopsAtTheFirstBadEntryKeepingEarlierPairs) {
    struct Case {
        const char* what;
        std::string body;
        std::size_t kept;
    };
    // Unlike Build, which skips a repeated source and goes on, reading a file ends at the first
    // entry it cannot accept. In the first row "klingon" repeats "Klingon" without regard to case,
    // so the good pair after it is not read and one pair is kept. Where the bad entry comes first,
    // nothing is kept.
    const Case cases[] = {
        {"same source twice", Pair("Klingon", "tlh") + Pair("klingon", "x") + Pair("a", "b"), 1},
        {"no dstname",
         Pair("Klingon", "tlh") + "<language><srcname>a</srcname></language>" + Pair("c", "d"), 1},
        {"srcname twice",
         Pair("Klingon", "tlh") +
             "<language><srcname>a</srcname><srcname>b</srcname><dstname>c</dstname></language>",
         1},
        {"unknown element", Pair("Klingon", "tlh") + "<language><name>a</name></language>", 1},
        {"attribute", "<language id=\"1\"><srcname>a</srcname><dstname>b</dstname></language>", 0},
        {"text in language",
         "<language>x<srcname>a</srcname><dstname>b</dstname></language>" + Pair("Klingon", "tlh"),
         0},
        {"empty srcname", "<language><srcname/><dstname>b</dstname></language>", 0},
    };
    for (const Case& c : cases) {
        KelixLanguageTableXML table(Write(c.body).c_str());
        EXPECT_EQ(table.ReadResult(), static_cast<std::int32_t>(0xB0000001u)) << c.what;
        EXPECT_EQ(table.Count(), c.kept) << c.what;
    }
}

TEST_F(LanguageFile, MissingOrMalformedFiles) {
    KelixLanguageTableXML none(nullptr);
    EXPECT_EQ(none.Count(), 0u);
    KelixLanguageTableXML missing(folder_.Join("absent.xml").c_str());
    EXPECT_EQ(missing.Count(), 0u);
    const std::string path = folder_.WriteFile("broken.xml", "<languages><language>");
    KelixLanguageTableXML broken(path.c_str());
    EXPECT_EQ(broken.Count(), 0u);
    // Text that is not well-formed XML gives a different code from a well-formed file with a bad
    // entry, so callers can tell the two apart.
    EXPECT_EQ(broken.ReadResult(), static_cast<std::int32_t>(0xB0100003u));
}

}  // namespace
