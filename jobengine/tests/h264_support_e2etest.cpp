// User-data SEI insertion into x264 access units, read back by ffmpeg.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "formats/avc/h264_support.h"
#include "jobengine/tests/video_handler_support.h"
#include "testing/support/test_support.h"

namespace {

using video_test::AccessUnits;
using video_test::Bytes;
using video_test::Shell;

// Each access unit goes through normalising, building and inserting, and the joined result is
// checked in two ways: trace_headers must parse every message, and the decoded frames must equal
// those of the untouched stream.
TEST(H264SupportTest, InsertedMessagesPassTraceHeadersAndLeaveThePicturesAlone) {
    kelix_test::TempFolder folder("kelix_h264sei");
    const std::string in = folder.Join("in.264"), out = folder.Join("out.264");
    Shell("ffmpeg -v error -y -f lavfi -i testsrc2=s=320x240:r=25:d=2 -c:v libx264 -g 25 -f h264 " +
          kelix_test::Quote(in));
    const std::vector<Bytes> units = AccessUnits(kelix_test::ReadFile(in));
    ASSERT_EQ(units.size(), 50u);

    // A 239-byte packet makes the size 255: announced as FF 00.
    Bytes packet(239);
    // Setting the top bit keeps every packet byte at 0x80 or above, so the packet has no zero runs
    // that would need emulation prevention bytes and its length stays as given.
    for (std::size_t i = 0; i < packet.size(); ++i) packet[i] = static_cast<std::uint8_t>(0x80 | i);
    std::string written;
    for (const Bytes& unit : units) {
        Bytes normal, message, rewritten;
        H264SUPPORT::NormaliseStartCodes(unit.data(), static_cast<std::uint32_t>(unit.size()),
                                         &normal);
        H264SUPPORT::BuildSei(packet.data(), static_cast<std::uint32_t>(packet.size()), &message);
        // The size covers a 16-byte identifier and the packet: 16 + 239 = 255. In SEI coding FF
        // adds 255 and another byte must follow, here 00. Bytes 0 to 5 are the start code, the
        // unit header and the payload type.
        ASSERT_EQ(message[6], 0xFF);
        ASSERT_EQ(message[7], 0x00);
        // A null place means there is no earlier message to replace, so this one is added.
        ASSERT_TRUE(H264SUPPORT::InsertSei(normal.data(), static_cast<std::uint32_t>(normal.size()),
                                           nullptr, message, &rewritten));
        // Every start code has four bytes.
        std::uint32_t position = 0, header = 0;
        // The loop relies on FindStartCode to move position on. The expected 5 is the start code's
        // four bytes plus the one-byte unit header.
        while (H264SUPPORT::FindStartCode(
            rewritten.data(), static_cast<std::uint32_t>(rewritten.size()), &position, &header))
            EXPECT_EQ(header, 5u);
        // A second pass finds the message and replaces it by the same bytes.
        H264SUPPORT::UserDataSei found;
        ASSERT_TRUE(H264SUPPORT::FindUserDataSei(
            rewritten.data(), static_cast<std::uint32_t>(rewritten.size()), &found));
        EXPECT_EQ(found.payloadLength, 239u);
        EXPECT_TRUE(found.trailing);
        Bytes again;
        // With the place found, the old message is replaced. Adding instead would give a second
        // message and make the unit longer than before.
        ASSERT_TRUE(H264SUPPORT::InsertSei(rewritten.data(),
                                           static_cast<std::uint32_t>(rewritten.size()), &found,
                                           message, &again));
        EXPECT_EQ(again, rewritten);
        written.append(rewritten.begin(), rewritten.end());
    }
    ASSERT_TRUE(kelix_test::WriteFile(out, written));

    const std::string trace = Shell("ffmpeg -hide_banner -i " + kelix_test::Quote(out) +
                                    " -c copy -bsf:v trace_headers -f null -");
    // Leaving out the first letter matches both "Warning" and "warning".
    EXPECT_EQ(trace.find("arning"), std::string::npos) << trace.substr(0, 2000);
    auto count = [&](const char* pattern) {
        const std::regex re(pattern);
        // The patterns skip the bits that trace_headers prints before each value, and the closing
        // word boundary stops "= 5" from matching a longer number such as 55.
        return std::distance(std::sregex_iterator(trace.begin(), trace.end(), re),
                             std::sregex_iterator());
    };
    // x264 writes one user-data message of its own in the first unit.
    EXPECT_EQ(count("last_payload_type_byte +[01]+ = 5\\b"), 51);
    // Ours: size 255 as FF 00, the identifier's first and last bytes.
    EXPECT_GE(count("ff_byte +[01]+ = 255\\b"), 50);
    EXPECT_EQ(count("last_payload_size_byte +[01]+ = 0\\b"), 50);
    EXPECT_EQ(count("uuid_iso_iec_11578\\[0\\] +[01]+ = 86\\b"), 50);
    EXPECT_EQ(count("uuid_iso_iec_11578\\[15\\] +[01]+ = 185\\b"), 50);
    const std::string md5In =
        Shell("ffmpeg -v error -i " + kelix_test::Quote(in) + " -f framemd5 -");
    const std::string md5Out =
        Shell("ffmpeg -v error -i " + kelix_test::Quote(out) + " -f framemd5 -");
    // framemd5 hashes the decoded frames, not the coded bytes, so it stays equal although every
    // unit has grown.
    EXPECT_EQ(md5In, md5Out);
}

// A message counts only with the right identifier and ahead of the first slice; a unit without a
// slice may still hold one.
TEST(H264SupportTest, FindsOnlyTheMessageBeforeTheFirstSlice) {
    Bytes message;
    const Bytes packet = {0x81, 0x82};
    H264SUPPORT::BuildSei(packet.data(), 2, &message);
    // The low five bits of the header byte give the unit type: 0x65 is type 5, an IDR slice, and
    // 0x67 below is type 7, a sequence parameter set.
    const Bytes slice = {0, 0, 1, 0x65, 0x88, 0x84};
    const Bytes sps = {0, 0, 0, 1, 0x67, 0x42};
    struct Case {
        const char* what;
        Bytes unit;
        bool found;
    };
    std::vector<Case> cases = {{"before the slice", sps, true},
                               {"after the slice", sps, false},
                               {"no slice at all", sps, true},
                               {"wrong identifier", sps, false}};
    // The units are completed by index, so these lines must keep the order of the table above.
    cases[0].unit.insert(cases[0].unit.end(), message.begin(), message.end());
    cases[0].unit.insert(cases[0].unit.end(), slice.begin(), slice.end());
    cases[1].unit.insert(cases[1].unit.end(), slice.begin(), slice.end());
    cases[1].unit.insert(cases[1].unit.end(), message.begin(), message.end());
    cases[2].unit.insert(cases[2].unit.end(), message.begin(), message.end());
    Bytes wrong = message;
    // With a two-byte packet the size fits in byte 6 and the identifier starts at byte 7, so byte
    // 10 lies inside it. One flipped bit is enough for the message to be passed over.
    wrong[10] ^= 1;
    cases[3].unit.insert(cases[3].unit.end(), wrong.begin(), wrong.end());
    cases[3].unit.insert(cases[3].unit.end(), slice.begin(), slice.end());
    for (const Case& c : cases) {
        H264SUPPORT::UserDataSei found;
        EXPECT_EQ(H264SUPPORT::FindUserDataSei(c.unit.data(),
                                               static_cast<std::uint32_t>(c.unit.size()), &found),
                  c.found)
            << c.what;
        if (c.found) {
            // The payload length counts the packet alone, without the identifier. The position is
            // 6 because the parameter set before the message has six bytes, and the message length
            // includes its start code.
            EXPECT_EQ(found.payloadLength, 2u);
            EXPECT_EQ(found.messagePosition, 6u);
            EXPECT_EQ(found.messageLength, message.size());
        }
    }
    // Nothing to insert before when there is no slice.
    Bytes out;
    // The message belongs before the first slice, so InsertSei reports failure for a unit that
    // holds only a parameter set.
    EXPECT_FALSE(H264SUPPORT::InsertSei(sps.data(), static_cast<std::uint32_t>(sps.size()), nullptr,
                                        message, &out));
}

}  // namespace
