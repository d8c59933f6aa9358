/*
 * Checks the texts that status codes and late downloads are reported with. Lookup turns a 32-bit
 * code into a fixed text from the tables, among them those RegisterImporterTables adds, or into an
 * "Unknown category" text when none has it. Other messages are put together at the call from a URL
 * or a waiting time, and some also from settings in the process's property bag. A test that sets
 * such a bag builds its message while the bag is installed and takes the bag out again before
 * checking the text.
 */
#include "importer/net/status_texts.h"

#include <gtest/gtest.h>

#include <string>

#include "importer/net/property_bag.h"
#include "toolkit/utf.h"

namespace {

// Gives a code's text as UTF-8 for comparing and printing. The characters are copied into a
// u16string within the same expression, so they do not depend on how long Lookup's result lives.
std::string Text(std::uint32_t code) {
    return TK::Utf16ToUtf8(std::u16string(ErrorMessages::Lookup(code).CStr()));
}

TEST(StatusTexts, EveryImporterFacilityAndTheBuiltInOnesAnswer) {
    ErrorMessages::RegisterImporterTables();
    ErrorMessages::RegisterImporterTables();  // a second call adds nothing
    // The low 16 bits of a code are the error, and the upper half without its top three bits is
    // the category. In 0xB2E901A3 that is 0x12E9 = 4841 and 0x1A3 = 419, the numbers the fallback
    // text shows. The cases include codes just past a table's end (0x5E after 0x5D) and gaps
    // inside one (0x13), which must fall back and not borrow a neighbour's text. 0x32E7000E
    // differs from 0xB2E7000E only in the top bit and must read the same.
    const std::pair<std::uint32_t, const char*> cases[] = {
        {0xB2E90194u, "HTTP 404: Not Found"},
        {0xB2E90190u, "HTTP 400: Bad Request"},
        {0xB2E901FFu, "HTTP 511: Network Authentication Required"},
        {0xB2E901A3u, "Unknown category 4841 error 419"},
        {0xB2E8001Cu, "Curl operation timed out"},
        {0xB2E80001u, "Unsupported Curl Protocol"},
        {0xB2E80007u, "Curl couldn't connect"},
        {0xB2E80017u, "Curl Write error"},
        {0xB2E8003Cu, "Curl Peer failed verification"},
        {0xB2E8005Du, "Curl recursive API error"},
        {0xB2E8005Eu, "Unknown category 4840 error 94"},
        {0xB2E80000u, "Unknown category 4840 error 0"},
        {0xB2E70001u, "Unable to open URL"},
        {0xB2E7000Eu, "Cache Miss"},
        {0x32E7000Eu, "Cache Miss"},
        {0xB2E70012u, "Failed to Connect to stashd"},
        {0xB2E70013u, "Unknown category 4839 error 19"},
        {0xB2490001u, "Failed to open ZSU file to load URL"},
        {0xB2490017u, "Out of range argument to seek or idxconvert call"},
        {0xB2490018u, "Unknown category 4681 error 24"},
        {0xB2490019u, "Unsupported Image Format"},
        {0xB249001Cu, "Unable to load required audio codec"},
        {0xB249001Du, "Memory ran out: an allocation failed"},
        {0xB249001Eu, "Unknown category 4681 error 30"},
        {0xB2E70030u, "Encrypted presentations (EXT-X-KEY) are not supported"},
        {0xB2E70031u, "Not an HLS playlist (it does not begin with #EXTM3U)"},
        {0xB2E70033u, "A byte range of the playlist (EXT-X-BYTERANGE) lies past any real resource"},
        {0xB2E70034u,
         "The growing playlist (no EXT-X-ENDLIST) brought no new segment within the time-out"},
        {0xB2E70035u, "A segment is not an MPEG transport stream (no sync bytes)"},
        {0xB2E70038u,
         "The server did not answer within the download time-out (HTTP/LowSpeedSeconds)"},
        {0xB2E70039u, "A byte range of the playlist lies past the end of its resource (HTTP 416)"},
        {0xB2E7003Au,
         "A line of the playlist is longer than the reader takes: a URI, a quoted value (such as "
         "EXT-X-DEFINE's VALUE) or a title past 16384 bytes"},
        {0xB2E70066u,
         "An EXTINF line of the playlist gives a negative duration: a segment lasts 0 seconds or "
         "more"},
        {0xB2E7006Au,
         "Pictures or sound are missing from a segment's media (its timestamps skip frames): the "
         "frames between are lost"},
        {0xB2E7006Bu,
         "The last segment's media ends inside a picture or sound unit, short of its listed end (a "
         "file cut short): the frames after it are lost"},
        {0xB2E7006Cu,
         "The first video segment read carries no H.264 sequence parameter set (SPS): its pictures "
         "cannot be decoded without those of a segment before it"},
        {0xB2E7006Fu,
         "The playlist marks a segment as a gap (EXT-X-GAP): it holds no media, its frames are "
         "lost and its sound is silent"},
        {0xB2E70071u, "The sound is AC-3, which is not decoded: only AAC sound is read"},
        {0xB2E70074u,
         "The sound is in a coding other than AAC, which is not decoded: only AAC sound is read"},
        {0xB2E70075u, "Unknown category 4839 error 117"},
        {0xB2E7007Au,
         "The decoder found pictures of a segment damaged (slices it could not decode, concealed "
         "from their neighbours): the frames named show the damage, and the pictures that refer "
         "to them may carry it: those decoded after them up to the next key picture, B pictures "
         "shown on earlier frames among them"},
        {0xB2E7007Du,
         "The server answered a byte range of a compressed form of its resource "
         "(Content-Encoding), though the range was asked for unencoded: its bytes are not those "
         "the playlist's EXT-X-BYTERANGE names"},
        {0xB2E7007Eu,
         "The playlist has no end mark (EXT-X-ENDLIST) and is read as it stands: the clip is what "
         "it listed when opened (Pipeline/ActiveUpdate=1 follows it as it grows)"},
        {0xB2E7007Fu,
         "The playlist's live window slides (its EXT-X-MEDIA-SEQUENCE advances, segments leave "
         "its start): a sliding window is not followed, so the clip ends at the segments listed "
         "before it slid"},
        {0xB2490030u, "MXF picture is MPEG-2 video: only H.264 video is read"},
        {0xB2490036u, "MXF picture is not H.264: only H.264 video is read"},
        {0xB2490037u, "Unknown category 4681 error 55"},
        {0x8007000Eu, "Out of memory"},
        {0xB1032EF5u, "SOCKERR_CONNRESET"},
        {0xB1040203u, "XML_ATTRIBUTE_NOT_EXPECTED"},
        {0xB3330001u, "Unknown category 4915 error 1"},
    };
    // The whole text is compared, so any change of wording in a table has to be made here too. A
    // failure prints the code in hex, as the cases list it.
    for (const auto& [code, text] : cases) EXPECT_EQ(Text(code), text) << std::hex << code;
}

// A revalidation never answered and a coded body say what they are: the bad coding's
// text names the coding the server sent, the cut one says it was cut.
TEST(StatusTexts, RevalidationAndCodedBodyTextsNameTheirCause) {
    // Registered again here so that the test also passes when it is run alone; repeating the call
    // is harmless.
    ErrorMessages::RegisterImporterTables();
    // Only the part that tells a cause from its neighbours is looked for, which leaves the rest of
    // the wording free. Codes ending in 91 to 94 each name one coding, 95 names one that is not
    // decoded, and 96 stands for any other.
    const std::pair<std::uint32_t, const char*> cases[] = {
        {0xB2E70090u, "whether the copy of a file the cache holds is still current (a revalidation)"},
        {0xB2E70091u, "Curl bad content encoding: the server's gzip body (Content-Encoding: gzip)"},
        {0xB2E70092u, "(Content-Encoding: deflate)"},
        {0xB2E70093u, "(Content-Encoding: br)"},
        {0xB2E70094u, "(Content-Encoding: zstd)"},
        {0xB2E70095u, "(Content-Encoding: compress), which is not decoded"},
        {0xB2E70096u, "a Content-Encoding other than gzip, deflate, br and zstd"},
        {0xB2E70097u, "The server's compressed body was cut"},
        {0xB2E70098u, "holds more than one gzip member"},
        {0xB2E70099u, "goes on past the end of its coded stream"},
    };
    for (const auto& [code, part] : cases)
        EXPECT_NE(Text(code).find(part), std::string::npos) << std::hex << code << ": " << Text(code);
    // A segment's report of the unanswered revalidation names its file.
    EXPECT_EQ(TK::Utf16ToUtf8(ErrorMessages::RevalidationUnanswered("http://host/a/seg1.ts")),
              "The server did not answer within the download time-out (HTTP/LowSpeedSeconds) "
              "whether the copy the cache holds of http://host/a/seg1.ts is still current (a "
              "revalidation): the file was not read");
    // The URL has 12 + 2000 = 2012 characters, well past the 1024 that are shown.
    const std::string long_url = "http://host/" + std::string(2000, 'x');
    // The cut must fall exactly after 1024 characters, 1012 of them x, be marked with "..." and
    // let the sentence go on, so that a long URL cannot push out the rest of the message.
    EXPECT_NE(TK::Utf16ToUtf8(ErrorMessages::RevalidationUnanswered(long_url))
                  .find(long_url.substr(0, 1024) + "... is still current"),
              std::string::npos);
}

// A late segment's notice says how long it was waited for and until when: the download
// limits in effect, as a panel script set them, or their defaults.
TEST(StatusTexts, ALateSegmentsNoticeNamesTheLimitsInEffect) {
    ErrorMessages::RegisterImporterTables();
    // The table's text for this code has no waiting time to name and says "a few seconds";
    // SegmentLate below puts the actual number and the limits in its place.
    EXPECT_NE(Text(0xB2E700A3u).find("A segment has not come from its server within a few seconds"),
              std::string::npos);
    // No bag has been set by this test yet, so the limits shown are the defaults: 300 s, 60 s and
    // 1 byte a second. The 3.2 s waited are shown as whole seconds.
    EXPECT_EQ(TK::Utf16ToUtf8(ErrorMessages::SegmentLate(3.2)),
              "A segment has not come from its server in 3 s: the frames that need it wait for "
              "it until it comes, or are lost when its download is given up (at "
              "HTTP/TransferTimeoutSeconds (300 s) from its start, or after HTTP/LowSpeedSeconds "
              "(60 s) of less than HTTP/LowSpeedLimit (1) bytes a second)");
    PropertyBag bag;
    // The settings are stored as strings, as a script would give them, and must come out as
    // numbers. All three differ from their defaults, so a limit not read from the bag would show.
    bag.SetString(u"HTTP/TransferTimeoutSeconds", u"40");
    bag.SetString(u"HTTP/LowSpeedSeconds", u"7");
    bag.SetString(u"HTTP/LowSpeedLimit", u"100");
    SetProcessPropertyBag(&bag);
    // The limits are read during this call, so it must come between installing the bag and taking
    // it out.
    const std::string set = TK::Utf16ToUtf8(ErrorMessages::SegmentLate(12.9));
    // The bag is a local of this test, and the process holds only a pointer to it; left installed,
    // the pointer would dangle once the test returns.
    SetProcessPropertyBag(nullptr);
    // 12.9 gives 12 and not 13: the seconds are cut, not rounded, so the notice never claims a
    // longer wait than there was.
    EXPECT_NE(set.find("in 12 s: "), std::string::npos) << set;
    EXPECT_NE(set.find("HTTP/TransferTimeoutSeconds (40 s) from its start, or after "
                       "HTTP/LowSpeedSeconds (7 s) of less than HTTP/LowSpeedLimit (100) bytes"),
              std::string::npos)
        << set;
}

// Late while its worker waits for the cache server: told as the cache server's wait, with
// its bound and socket, never as the segment's own server's.
TEST(StatusTexts, ALateSegmentWaitingForTheCacheServerIsToldAsItsWait) {
    PropertyBag bag;
    // The socket's path is taken from the bag and shown at the end of the message, so a reader can
    // tell which cache server was waited for.
    bag.SetString(u"Cache/Socket", u"/run/user/stashd/SD.sck");
    SetProcessPropertyBag(&bag);
    // 3.4 s is cut to 3, as in the other notice. The 5 s in the text is the bound on the cache
    // server's answer, not a limit of the segment's download.
    const std::string text = TK::Utf16ToUtf8(ErrorMessages::SegmentLateOnCacheServer(3.4));
    SetProcessPropertyBag(nullptr);
    EXPECT_EQ(text,
              "A segment has not come in 3 s: its download waits for the cache server's answer, "
              "which is given up after 5 s without one; the segment then comes from its server, "
              "and the cache server is not asked again until an open finds it answering "
              "(socket: /run/user/stashd/SD.sck)");
}

TEST(StatusTexts, EveryCurlCodeHasItsOwnText) {
    ErrorMessages::RegisterImporterTables();
    // Every number from 1 to 93 must be in the table, those no longer in use included: a hole
    // would show as the "Unknown category" fallback. Searching with rfind from position 0 matches
    // only at the very start, so the word further on in a text would not count.
    for (std::uint32_t n = 1; n <= 93; ++n)
        EXPECT_EQ(Text(0xB2E80000u | n).rfind("Unknown", 0), std::string::npos) << n;
    // An unused number still gets a text, one that carries the number itself.
    EXPECT_EQ(Text(0xB2E80004u), "Obsolete Curl error 4");
    EXPECT_EQ(Text(0xB2E8005Au), "Curl pinned pub' key mismatch");
}

}  // namespace
