/*
 * Checks the entries XMLLOG builds and what XMLFILELOG leaves on disk. The XMLLOG tests go through
 * a subclass whose OnEntry keeps each finished entry; one regular expression then picks out the
 * level, the time fields and the message. The XMLFILELOG tests write into a temporary folder and
 * read the file back, with xmllint as the judge of well-formed XML. The external commands date and
 * xmllint must be installed for the tests that run them.
 */
#include "framework/core/xml_log.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "testing/support/test_support.h"

namespace {

class CollectingLog : public XMLLOG {
public:
    void OnEntry(const char* text, std::size_t length) override {
        // The concurrent test logs from two threads into one object, so the vector needs its own
        // guard. Tests read `entries` without the lock, which is sound only once the writing
        // threads are joined.
        std::lock_guard<std::mutex> hold(mutex_);
        // The byte just past the counted length must be a terminator, so an override may use
        // either the length or the C string.
        EXPECT_EQ(text[length], '\0');
        entries.emplace_back(text, length);
    }
    std::vector<std::string> entries;

private:
    std::mutex mutex_;
};

// Groups: 1 level, 2 day, 3 month, 4 year, 5 to 7 hour, minute and second, 8 message. It is used
// with regex_match, so a stray byte before or after the entry fails; `.` does not match a line
// feed, so the message must stay on one line.
const std::regex kEntry(
    "<logentry type=\"([a-z]+)\">\n"
    " <currenttime>([0-9]{2})-([A-Z][a-z]{2})-([0-9]{4})@([0-9]{2}):([0-9]{2}):([0-9]{2})</"
    "currenttime>\n"
    " <information>(.*)</information>\n"
    "</logentry>\n");

TEST(XmlLog, WarningEntryHasTheFourLines) {
    CollectingLog log;
    log.Warning("disk %s < %d%%", "low", 5);
    ASSERT_EQ(log.entries.size(), 1u);
    std::smatch match;
    ASSERT_TRUE(std::regex_match(log.entries[0], match, kEntry)) << log.entries[0];
    EXPECT_EQ(match[1], "warning");
    // Formatting comes before escaping: the arguments give "disk low < 5%", and the `<` from the
    // format string itself is then escaped.
    EXPECT_EQ(match[8], "disk low &lt; 5%");
    EXPECT_EQ(log.Depth(), 0);
}

TEST(XmlLog, LevelsAndAnyName) {
    CollectingLog log;
    log.Error("e");
    log.Status("s");
    log.WriteEntry("custom", "c %d", 1);
    ASSERT_EQ(log.entries.size(), 3u);
    const char* levels[] = {"error", "status", "custom"};
    for (int i = 0; i < 3; ++i) {
        std::smatch match;
        ASSERT_TRUE(std::regex_match(log.entries[i], match, kEntry)) << log.entries[i];
        EXPECT_EQ(match[1], levels[i]);
    }
}

// The entry time is the local time: GNU date reads it back as the current instant.
TEST(XmlLog, CurrentTimeIsTheLocalTime) {
    CollectingLog log;
    // The log's own clock: time() reads a coarser one that can still show the second
    // before, just after the second turns.
    const auto now = [] {
        return std::chrono::duration_cast<std::chrono::seconds>(
                   std::chrono::system_clock::now().time_since_epoch())
            .count();
    };
    // The entry's second must lie between two readings of the clock, so a second that turns during
    // the call does not fail the test.
    const long long before = now();
    log.Status("now");
    const long long after = now();
    ASSERT_EQ(log.entries.size(), 1u);
    std::smatch match;
    ASSERT_TRUE(std::regex_match(log.entries[0], match, kEntry));
    // Gives text such as "05 Mar 2025 09:07:03". It names no zone, so date takes it as local time.
    const std::string when = match[2].str() + " " + match[3].str() + " " + match[4].str() + " " +
                             match[5].str() + ":" + match[6].str() + ":" + match[7].str();
    const std::string seconds =
        kelix_test::CommandOutput("date -d " + kelix_test::Quote(when) + " +%s");
    const long long parsed = std::atoll(seconds.c_str());
    EXPECT_GE(parsed, before) << when;
    EXPECT_LE(parsed, after) << when;
}

TEST(XmlLog, ConcurrentEntriesNeverInterleave) {
    CollectingLog log;
    constexpr int kPerThread = 200;
    auto writer = [&](const char* who) {
        for (int i = 0; i < kPerThread; ++i) log.Status("%s %d", who, i);
    };
    std::thread first(writer, "first");
    std::thread second(writer, "second");
    first.join();
    second.join();
    // Two threads of 200 entries each give 400; a lost entry shows here, a mixed one in the match
    // below.
    ASSERT_EQ(log.entries.size(), 2u * kPerThread);
    int fromFirst = 0;
    for (const std::string& entry : log.entries) {
        std::smatch match;
        ASSERT_TRUE(std::regex_match(entry, match, kEntry)) << entry;
        if (match[8].str().rfind("first ", 0) == 0) ++fromFirst;
    }
    EXPECT_EQ(fromFirst, kPerThread);
}

TEST(XmlLog, LongMessageIsKeptWhole) {
    CollectingLog log;
    const std::string message(20000, 'm');
    log.Error("%s", message.c_str());
    ASSERT_EQ(log.entries.size(), 1u);
    // The message must appear unbroken between its tags, so neither a cut nor a split at some
    // buffer size would pass.
    EXPECT_NE(log.entries[0].find("<information>" + message + "</information>"), std::string::npos);
}

TEST(XmlFileLog, AppendsWellFormedEntries) {
    kelix_test::TempFolder folder;
    const std::string file = folder.Join("log.xml");
    XMLFILELOG log;
    log.Error("before any path");  // dropped
    log.SetPath(file.c_str());
    log.Error("first & \xc3\xa9");
    log.Warning("second <%d>", 2);
    log.SetPath(nullptr);
    log.Status("after the path was cleared");  // dropped
    const std::string content = kelix_test::ReadFile(file);
    // These two words occur only in the dropped messages, not in the tags or the kept texts.
    EXPECT_EQ(content.find("before"), std::string::npos);
    EXPECT_EQ(content.find("after"), std::string::npos);
    // The entries wrapped in one root form a well-formed document.
    const std::string wrapped = folder.WriteFile("wrapped.xml", "<log>\n" + content + "</log>\n");
    int status = -1;
    const std::string lint = kelix_test::CommandOutput(
        "xmllint --noout " + kelix_test::Quote(wrapped) + " 2>&1", &status);
    EXPECT_EQ(status, 0) << lint;
    const std::string count = kelix_test::CommandOutput("xmllint --xpath 'count(/log/logentry)' " +
                                                        kelix_test::Quote(wrapped));
    // Two entries also prove that the second write did not replace the first.
    EXPECT_EQ(count, "2\n");
    const std::string second = kelix_test::CommandOutput(
        "xmllint --xpath 'string(/log/logentry[@type=\"warning\"]/information)' " +
        kelix_test::Quote(wrapped));
    // Ten bytes are the whole expected message; the cut removes the line end that xmllint adds to
    // its output.
    EXPECT_EQ(second.substr(0, 10), "second <2>");
    const std::string first = kelix_test::CommandOutput(
        "xmllint --xpath 'string(/log/logentry[1]/information)' " + kelix_test::Quote(wrapped));
    EXPECT_EQ(first.substr(0, 10), "first & \xc3\xa9");
}

TEST(XmlFileLog, UnopenableFileDropsTheEntry) {
    kelix_test::TempFolder folder;
    XMLFILELOG log;
    log.SetPath(folder.Join("missing/folder/log.xml").c_str());
    log.Error("lost");
    std::error_code ignored;
    // A missing parent folder is not created on the way to the failed open.
    EXPECT_FALSE(std::filesystem::exists(folder.Join("missing"), ignored));
}

}  // namespace
