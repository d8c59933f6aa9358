// The importer's playback socket against the media-server stand-in: the
// open road (ports, property string, greeting, encapsulation), reading with
// events, the index commands and the seek ring.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "importer/mediaserver/qx_server_socket.h"
#include "testing/peers/fake_media_server.h"

namespace {

using qxtest::FakeMediaServer;
using qxtest::FakeOptions;

// A file of n frames of frameBytes each, with its frame table.
std::string WriteClip(const FakeMediaServer& server, const std::string& path, int frames,
                      int frameBytes, const std::string& header = "") {
    // The bytes are returned so that a test can compare them with what the socket delivers. The
    // header text goes in front of the frame table, where lines such as "first 100" or "rate 25/1"
    // set properties of the clip.
    std::string bytes;
    std::string table = header;
    for (int i = 0; i < frames; ++i) {
        // Each line is the byte offset at which a frame starts: with 977 bytes a frame, 0, 977,
        // 1954 and so on.
        table += std::to_string(bytes.size()) + "\n";
        // Frame i starts at letter i modulo 26, so neighbouring frames differ and lost or shifted
        // bytes show up in a comparison.
        for (int k = 0; k < frameBytes; ++k) bytes.push_back(static_cast<char>('A' + (i + k) % 26));
    }
    server.WriteFile(path, bytes);
    server.WriteFile(path + ".frames", table);
    return bytes;
}

// Records what the socket reports, as text events in their order of arrival, and checks that the
// running byte position has no gaps.
struct Collector : QX::IQXServerCallback {
    std::string data;
    std::vector<std::string> events;
    std::atomic<bool> ended{false};
    std::uint64_t expectedRunning = 0;
    bool runningOk = true;

    void OnData(std::uint64_t running, const std::uint8_t* bytes, std::uint64_t count) override {
        // running must equal the number of bytes delivered before this piece. Once a mismatch is
        // seen, runningOk stays false.
        runningOk = runningOk && running == expectedRunning;
        expectedRunning += count;
        data.append(reinterpret_cast<const char*>(bytes), count);
    }
    void OnSeekComplete(std::uint64_t value) override {
        events.push_back("seek " + std::to_string(value) + " at " + std::to_string(data.size()));
        // After a seek, data holds only what came from the new position. expectedRunning is not
        // reset, so it goes on counting across seeks.
        data.clear();
        ended = false;  // an end reached before the seek does not count
    }
    void OnEndOfStream(std::uint64_t, std::uint32_t, std::uint32_t, std::uint32_t, std::uint64_t,
                       std::uint64_t) override {
        events.push_back("end");
        ended = true;
    }
    void OnTimeBase(std::uint64_t first, std::uint64_t second) override {
        events.push_back("timebase " + std::to_string(first) + " " + std::to_string(second));
    }
};

// Reads until the end event (or the connection fails).
void ReadToEnd(QX::QXSERVERSOCKET_PLAYBACK_NORMAL& socket, Collector& sink) {
    std::vector<std::uint8_t> buffer(8192);
    while (!sink.ended) {
        if (socket.ReadParsed(buffer.data(), buffer.size(), &sink) <= 0) break;
    }
}

bool LogHas(const FakeMediaServer& server, const std::string& line) {
    for (const auto& l : server.Log())
        if (l == line) return true;
    return false;
}

TEST(QxPlaybackSocket, OpensReadsAndNamesItsStream) {
    FakeMediaServer server;
    ASSERT_TRUE(server.Start()) << server.Error();
    // 40 frames of 977 bytes make 39080 bytes, more than four reads of 8192, so frame boundaries
    // fall inside the reads.
    const std::string file = WriteClip(server, "media/clip.mxf", 40, 977);
    QX::QXSERVERSOCKET_PLAYBACK_PREMIERE socket;
    // Has to be set before the open, which appends it to the property string checked below.
    socket.SetRequestString("VIDEO=yes/AUDIO=no");
    ASSERT_TRUE(socket.OpenForPlayback(server.Url("media/clip.mxf").c_str()));
    EXPECT_TRUE(socket.IsOpen());
    EXPECT_EQ(socket.CurrentEncapsulation(), QX::QXSERVERSOCKET_PLAYBACK_NORMAL::kSBP);
    // rfind with position 0 tests for a prefix, leaving the number after it open.
    EXPECT_EQ(socket.DataConnectionName().rfind("dc-", 0), 0u);
    EXPECT_TRUE(LogHas(server,
                       "SP-PROPERTIES FILENAME=media//clip.mxf/PLAYMODE=normal/SNKCAP=393216/"
                       "ENCAP=sbp/VIDEO=yes/AUDIO=no"));
    // Item 6 of the datapoint: reading.
    EXPECT_EQ(server.LogOf("DP 6 "), std::vector<std::string>{"05000000"});

    Collector sink;
    ReadToEnd(socket, sink);
    EXPECT_EQ(sink.data, file);
    EXPECT_TRUE(sink.runningOk);
    // Comparing the full list also proves that no seek was reported.
    EXPECT_EQ(sink.events, (std::vector<std::string>{"timebase 0 0", "end"}));

    std::uint32_t format = 0, w1 = 0, w2 = 0;
    std::uint64_t size = 0, ms = 0;
    ASSERT_TRUE(socket.GetFormat(format, size, ms, w1, w2));
    EXPECT_EQ(format, QX::kFormatMxfH264);
    EXPECT_EQ(size, file.size());
    // 40 frames in 1600 ms is 40 ms a frame, or 25 frames a second.
    EXPECT_EQ(ms, 1600u);
    char id[40];
    ASSERT_TRUE(socket.GetAttribute("CLIENTID", id, sizeof id));
    EXPECT_STREQ(id, "kx-client-7");
    // Four bytes have room for three characters and the NUL. The value is cut to fit, and the call
    // still succeeds.
    char small[4];
    ASSERT_TRUE(socket.GetAttribute("CLIENTID", small, sizeof small));
    EXPECT_STREQ(small, "kx-");
    EXPECT_FALSE(socket.GetAttribute("OTHER", id, sizeof id));

    // The starting values are wrong on purpose, so a call that left them untouched would fail the
    // checks.
    std::uint64_t first = 9, last = 9;
    bool growing = true;
    ASSERT_TRUE(socket.GetIndexRange(QX::kIndexFrame, first, last, growing));
    EXPECT_EQ(first, 0u);
    EXPECT_EQ(last, 39u);
    EXPECT_FALSE(growing);

    EXPECT_TRUE(socket.Pause());
    EXPECT_TRUE(socket.Start());
    EXPECT_TRUE(socket.SetRate(5, 1));
    EXPECT_TRUE(socket.ResetRate());
    EXPECT_TRUE(socket.Close());
    // From here on the socket is closed: a second close and a pause return false, and the transfer
    // calls return -1.
    EXPECT_FALSE(socket.Close());
    EXPECT_FALSE(socket.Pause());
    std::uint8_t buffer[16];
    EXPECT_EQ(socket.ReadParsed(buffer, sizeof buffer, &sink), -1);
    EXPECT_EQ(socket.Recv(buffer, sizeof buffer), -1);
    EXPECT_EQ(socket.Send(buffer, sizeof buffer), -1);
    // Waits for the line because the server may log the command only after Close has returned
    // here.
    EXPECT_TRUE(server.WaitForLog("RX  \"close\" "));
}

TEST(QxPlaybackSocket, RefusedOpens) {
    struct Case {
        const char* name;
        FakeOptions options;
        std::string path;
        bool opens;
        std::uint32_t failure;
        // Tells whether the server is reached at all. The two malformed paths must fail before any
        // connection is made, and they leave the failure code at 0.
        bool contacted;
    };
    const Case cases[] = {
        {"a path ending '/'", {}, "media/", false, 0, false},
        {"a path ending ':'", {}, "media:", false, 0, false},
        {"a greeting without its NUL", FakeOptions().Greeting("nonul"), "media/clip.mxf", false,
         QX::QXSERVERSOCKET::kNoConnection, true},
        {"a greeting in pieces", FakeOptions().Greeting("split"), "media/clip.mxf", true, 0, true},
        {"start answered 120", FakeOptions().Reply("start=y 120"), "media/clip.mxf", true, 0, true},
        {"start refused", FakeOptions().Reply("start=y 70"), "media/clip.mxf", false,
         QX::QXSERVERSOCKET::kRequestFailed, true},
        {"servicepoint refused", FakeOptions().Reply("create_servicepoint_blip=y 66 1 0"),
         "media/clip.mxf", false, QX::QXSERVERSOCKET::kServicepointRefused, true},
        {"datapoint refused", FakeOptions().Reply("create_datapoint_blip=y 66 1 0"),
         "media/clip.mxf", false, QX::QXSERVERSOCKET::kDatapointRefused, true},
    };
    for (const Case& c : cases) {
        // A new server for each case, since the options are given at its start and the checks for
        // an untouched server need an empty log.
        FakeMediaServer server;
        ASSERT_TRUE(server.Start(c.options)) << server.Error();
        WriteClip(server, "media/clip.mxf", 2, 10);
        QX::QXSERVERSOCKET_PLAYBACK_NORMAL socket;
        EXPECT_EQ(socket.Open(server.Url(c.path).c_str()), c.opens) << c.name;
        EXPECT_EQ(socket.Failure(), c.failure) << c.name;
        EXPECT_EQ(socket.IsOpen(), c.opens) << c.name;
        if (!c.opens) {
            // A failed open must not leave identifiers behind, even when the servicepoint had been
            // created and only the datapoint was refused.
            EXPECT_EQ(socket.ServicepointId(), -1) << c.name;
            EXPECT_EQ(socket.DatapointId(), -1) << c.name;
        }
        // Every contact opens a data connection, which the server logs.
        if (c.contacted)
            EXPECT_TRUE(server.WaitForLog("DATA-")) << c.name;
        else
            EXPECT_TRUE(server.LogOf("RX ").empty() && server.LogOf("DATA-").empty()) << c.name;
        // The connection name comes through whole although the greeting arrived in parts.
        if (c.name == std::string("a greeting in pieces")) {
            EXPECT_EQ(socket.DataConnectionName(), "dc-1");
        }
    }
    // No server is needed here: the URL's scheme alone is refused, and unlike the malformed paths
    // above it sets a failure code.
    QX::QXSERVERSOCKET_PLAYBACK_NORMAL socket;
    EXPECT_FALSE(socket.Open("http://127.0.0.1/media/clip.mxf"));
    EXPECT_EQ(socket.Failure(), QX::QXSERVERSOCKET::kNotClosedOrBadUrl);
}

// Without a port in the URL and without the data-port setting the socket
// finds the server on 11111 and 11119.
TEST(QxPlaybackSocket, DefaultPortsAndAmsSelection) {
    FakeMediaServer server;
    // The server offers the encapsulation "amsx", for which the socket is expected to choose kAMS.
    ASSERT_TRUE(qxtest::StartOnDefaultPorts(server, FakeOptions().Encap("amsx"))) << server.Error();
    const std::string file = WriteClip(server, "clips/a.mxf", 30, 333);
    QX::QXSERVERSOCKET_PLAYBACK_NORMAL socket;
    ASSERT_TRUE(socket.OpenForPlayback(server.UrlWithoutPort("clips/a.mxf").c_str()));
    EXPECT_EQ(socket.CurrentEncapsulation(), QX::QXSERVERSOCKET_PLAYBACK_NORMAL::kAMS);
    Collector sink;
    std::vector<std::uint8_t> buffer(4096);
    // Counts bytes, 30 * 333 = 9990, instead of calling ReadToEnd: no events are expected with
    // this encapsulation, so there would be no end event to wait for.
    while (sink.data.size() < file.size()) {
        if (socket.ReadParsed(buffer.data(), buffer.size(), &sink) <= 0) break;
    }
    EXPECT_EQ(sink.data, file);
    EXPECT_TRUE(sink.events.empty());
}

TEST(QxPlaybackSocket, SeeksCompleteInOrderAndTheRingHolds24) {
    FakeMediaServer server;
    ASSERT_TRUE(server.Start()) << server.Error();
    // The header line numbers the 50 frames from 100, so valid frames are 100 to 149 and frame 100
    // lies at byte 0.
    const std::string file = WriteClip(server, "media/clip.mxf", 50, 500, "first 100\n");
    QX::QXSERVERSOCKET_PLAYBACK_NORMAL socket;
    ASSERT_TRUE(socket.OpenForPlayback(server.Url("media/clip.mxf").c_str()));
    // Paused first so that the seeks pile up in the ring, and none completes before the count is
    // checked.
    ASSERT_TRUE(socket.Pause());
    // Seeks to frames 100 to 123, which fill the ring exactly.
    for (int i = 0; i < 24; ++i) EXPECT_TRUE(socket.SeekFrame(100 + i)) << i;
    EXPECT_EQ(socket.PendingSeeks(), 24u);
    EXPECT_FALSE(socket.SeekFrame(140));  // the 25th: the ring is full
    EXPECT_EQ(socket.PendingSeeks(), 24u);
    // A frame the server does not have is refused and not recorded.
    EXPECT_FALSE(socket.SeekFrame(7));

    ASSERT_TRUE(socket.Start());

    // The server may have reached the end once before it took the seeks.
    Collector sink;
    std::vector<std::uint8_t> buffer(8192);
    // Both conditions are needed: an end event may stem from before the seeks, and the last
    // completed seek alone does not mean that the data after it has been read.
    while (!(sink.ended && socket.LastCompletedSeek() == 123)) {
        if (socket.ReadParsed(buffer.data(), buffer.size(), &sink) <= 0) break;
    }
    std::vector<std::string> seeks;
    // Drops the " at" part, because the number of bytes received before a seek depends on timing.
    for (const auto& e : sink.events)
        if (e.rfind("seek", 0) == 0) seeks.push_back(e.substr(0, e.find(" at")));
    ASSERT_EQ(seeks.size(), 24u);
    EXPECT_EQ(seeks.front(), "seek 100");
    EXPECT_EQ(seeks.back(), "seek 123");
    EXPECT_EQ(socket.LastCompletedSeek(), 123u);
    EXPECT_EQ(socket.PendingSeeks(), 0u);
    // The server also moved for the seek the ring could not hold; its
    // completion found the ring empty and called nothing.
    EXPECT_EQ(sink.data, file.substr(40 * 500));
}

TEST(QxPlaybackSocket, IndexCommands) {
    FakeMediaServer server;
    // The fixed reply replaces the server's own answer: status 5, first 3, last 9, although the
    // clip's ten frames would start at 0.
    ASSERT_TRUE(server.Start(FakeOptions().Reply("IDXStat=y 5 3 9"))) << server.Error();
    WriteClip(server, "media/clip.mxf", 10, 10, "rate 25/1\ntimecode 01:00:00:00\n");
    QX::QXSERVERSOCKET_PLAYBACK_NORMAL socket;
    ASSERT_TRUE(socket.Open(server.Url("media/clip.mxf").c_str()));
    std::uint64_t first = 0, last = 0, result = 0;
    bool growing = true;
    ASSERT_TRUE(socket.GetIndexRange(QX::kIndexFrame, first, last, growing));
    EXPECT_EQ(first, 3u);
    EXPECT_EQ(last, 9u);
    EXPECT_FALSE(growing);  // status 5: success without growth
    // The timecode is packed with two hex digits a field, so 0x01000005 is 01:00:00:05. With the
    // clip starting at 01:00:00:00 that is frame 5.
    ASSERT_TRUE(
        socket.ConvertIndex(QX::kIndexTimecode, 0x01000005, 3, 0, 1, QX::kIndexFrame, result));
    EXPECT_EQ(result, 5u);
    // Index kind 14 is refused, and the status of the refusal can be read afterwards.
    EXPECT_FALSE(socket.ConvertIndex(14, 1, 3, 0, 1, QX::kIndexFrame, result));
    EXPECT_EQ(socket.LastStatus(), 70u);
}

TEST(QxPlaybackSocket, GrowingFileAndUnknownFormat) {
    FakeMediaServer server;
    ASSERT_TRUE(server.Start(FakeOptions().Format("mxf-h263"))) << server.Error();
    WriteClip(server, "media/clip.mxf", 10, 10);
    // An empty file with this suffix makes the server report the clip as growing.
    server.WriteFile("media/clip.mxf.growing", "");
    QX::QXSERVERSOCKET_PLAYBACK_NORMAL socket;
    ASSERT_TRUE(socket.Open(server.Url("media/clip.mxf").c_str()));
    std::uint64_t first = 0, last = 0;
    bool growing = false;
    ASSERT_TRUE(socket.GetIndexRange(QX::kIndexFrame, first, last, growing));
    EXPECT_TRUE(growing);
    // 77 shows that the code is really written. A format name that is not recognised still counts
    // as a successful query, so callers have to look at the code and not only at the return value.
    std::uint32_t format = 77, w1 = 0, w2 = 0;
    std::uint64_t a = 0, b = 0;
    ASSERT_TRUE(socket.GetFormat(format, a, b, w1, w2));
    EXPECT_EQ(format, QX::kFormatUnknown);
}

TEST(QxPlaybackSocket, FormatNames) {
    // The whole name must match, including its case: "mxf-h2640" and "MXF-H264" both give 0, as
    // does an empty name.
    const std::pair<const char*, std::uint32_t> names[] = {
        {"raw", 1},      {"mpeg1", 2},     {"mpeg2", 3},    {"jpeg", 4},
        {"avi", 5},      {"quicktime", 6}, {"wmasf", 7},    {"wmasf-mp4v", 8},
        {"mxf-h264", 9}, {"mxf-h2640", 0}, {"MXF-H264", 0}, {"", 0}};
    for (const auto& [name, code] : names) EXPECT_EQ(QX::FormatCodeOf(name), code) << name;
}

}  // namespace
