// The media-server source node against the media-server stand-in: the open
// road with its request strings and refusals, the samples of an ffmpeg-made
// clip (checked against ffprobe), seeks, and the position services.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "formats/mxf/mxf_essence_codings.h"
#include "importer/base/pipeline_configuration.h"
#include "importer/mediaserver/server_stream_source.h"
#include "importer/mediaserver/tests/server_media.h"

namespace {

using namespace DPIPEL;
using qxtest::FakeMediaServer;
using qxtest::FakeOptions;

// Plays the end of a pipeline: answers the source's preparation, asks it
// to start and keeps the samples; as the owner, keeps what goes upstream.
class EndNode : public TK::MessageQueue {
public:
    // Must be set before the first message arrives, since InterceptMessage posts its answers
    // through it without a check; Opened sets it before calling Open.
    StreamSource* source = nullptr;
    StreamProperties_Env properties;
    std::vector<PipelineSampleHandle> samples;
    // Everything noted is kept and never cleared, so a test that expects a note to be absent has
    // to look before the step that causes it.
    std::vector<std::string> notes;
    // When false, the start request is noted but not answered, which leaves the source open and
    // prepared for tests that only query it.
    bool startAtOnce = true;

    QueueHandle Queue() { return this; }

    // Answers success to every message and returns true. The lock is held throughout, because the
    // test's thread reads samples and notes through WaitForEnd, Count and HasNote while messages
    // come in.
    bool InterceptMessage(bool, int32_t type, uint64_t p1, uint64_t p2, uint32_t* r) override {
        if (r) *r = Result::kSuccess;
        std::lock_guard<std::mutex> hold(mutex_);
        switch (type) {
            case MSG_NODE_PREPARED:
                properties = StreamProperties_Env::FromMessage(p2);
                // The preparation is answered by a post to the source, whose start request in turn
                // gets MSG_START below; samples follow only after both answers.
                source->Post(MSG_PIPELINE_READY, 0, 0);
                break;
            case MSG_START_REQUEST:
                if (startAtOnce) source->Post(MSG_START, 0, 0);
                notes.push_back("start-request");
                break;
            case MSG_SAMPLE:
                samples.push_back(SampleFromMessage(p1));
                changed_.notify_all();
                break;
            case MSG_DISCONTINUITY:
                // The number is the count of samples so far, which is also the index of the first
                // sample after the break.
                notes.push_back("discontinuity@" + std::to_string(samples.size()));
                break;
            case MSG_CLOSE:
                break;
            default:
                // Other messages are kept as "type p1 p2" in decimal: type 216 with 0 and
                // 100000000 becomes "216 0 100000000".
                notes.push_back(std::to_string(type) + " " + std::to_string(p1) + " " +
                                std::to_string(p2));
                break;
        }
        return true;
    }
    // Waits (up to 30 s) until a sample marks the end of the stream after
    // at least `after` samples.
    bool WaitForEnd(size_t after = 0) {
        std::unique_lock<std::mutex> hold(mutex_);
        // Scans from `after` on, so an end mark left by an earlier run doesn't satisfy a wait made
        // after a seek. The scan repeats from there at each wake-up, so samples that arrived
        // before the wait count too.
        return changed_.wait_for(hold, std::chrono::seconds(30), [&] {
            for (size_t i = after; i < samples.size(); ++i)
                if (MetaOf(samples[i].Get()).flags & SAMPLE_END_OF_STREAM) return true;
            return false;
        });
    }
    size_t Count() {
        std::lock_guard<std::mutex> hold(mutex_);
        return samples.size();
    }
    bool HasNote(const std::string& note) {
        std::lock_guard<std::mutex> hold(mutex_);
        for (const auto& n : notes)
            if (n == note) return true;
        return false;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
};

// Opens a source between two EndNodes: `end` takes what goes downstream, `owner` what goes
// upstream. Both are members, so they are destroyed only after the destructor's body has deleted
// the source that posts to them.
struct Opened {
    EndNode end;
    EndNode owner;
    ServerStreamSource* source = new ServerStreamSource();
    uint32_t result = 0;

    // The nodes are wired up before Open, as messages can arrive while it runs. The outcome is
    // left in `result` for the test to check, because a refused open is an expected case too.
    Opened(const std::string& url, int32_t kind, int32_t index, PipelineConfiguration* config,
           bool start = true) {
        end.source = source;
        end.startAtOnce = start;
        owner.source = source;
        source->SetUpstream(owner.Queue());
        const std::u16string wide(url.begin(), url.end());
        source->Open(result, config, nullptr, end.Queue(), TK::StringW::Create(wide.c_str()), kind,
                     index, 7, 0);
    }
    ~Opened() {
        source->TK::MessageQueueThread::Post(MSG_STOP, 0, 0);
        delete source;
    }
};

// The size in bytes of each video packet, in file order, as ffprobe prints them one to a line:
// "812\n640\n" gives {812, 640}. Empty lines are skipped, and a last line without a line break is
// still read.
std::vector<int64_t> PacketSizes(const std::string& path) {
    const std::string out = kelix_test::CommandOutput(
        "ffprobe -v error -select_streams v -show_entries packet=size -of csv=p=0 " +
        kelix_test::Quote(path));
    std::vector<int64_t> sizes;
    for (size_t at = 0; at < out.size();) {
        const size_t end = out.find('\n', at);
        const std::string line = out.substr(at, end == std::string::npos ? end : end - at);
        if (!line.empty()) sizes.push_back(std::stoll(line));
        if (end == std::string::npos) break;
        at = end + 1;
    }
    return sizes;
}

TEST(ServerStreamSource, PlaysTheVideoOfAClipAndSeeks) {
    ServerStreamSource::ForgetClientId();
    FakeMediaServer server;
    ASSERT_TRUE(server.Start()) << server.Error();
    ASSERT_TRUE(servertest::PlaceClip(server, "media/clip.mxf"));
    const std::vector<int64_t> sizes = PacketSizes(servertest::MakeClip("clip").path);
    ASSERT_EQ(sizes.size(), 250u);
    PipelineConfiguration config;
    {
        // Lives only to the end of this block, so the open that follows it works with a new source
        // and only the static client identifier carries over.
        Opened open(server.Url("media/clip.mxf"), KIND_VIDEO, 0, &config);
        ASSERT_EQ(open.result, Result::kSuccess);
        // No CLIENTID field yet: the identifier was forgotten above and this is the first open
        // since.
        EXPECT_TRUE(server.WaitForLog(
            "SP-PROPERTIES FILENAME=media//clip.mxf/PLAYMODE=normal/SNKCAP=393216/ENCAP=sbp/"
            "VIDEO=yes/AUDIO=no"));
        int64_t frames = 0;
        ASSERT_TRUE(open.source->GetFrameCount(frames));
        EXPECT_EQ(frames, 250);
        // Duration() counts in units of 100 ns and GetDuration in milliseconds: 250 frames at 25 a
        // second are 10 s, so 100000000 and 10000.
        EXPECT_EQ(open.source->Duration(), 100000000);
        int64_t ms = 0;
        EXPECT_TRUE(open.source->GetDuration(ms));
        EXPECT_EQ(ms, 10000);
        ASSERT_TRUE(open.end.properties);
        EXPECT_EQ(open.end.properties->width, 320);
        // The 7 that Opened passes to Open comes back as the tag.
        EXPECT_EQ(open.end.properties->tag, 7);
        EXPECT_TRUE(open.end.HasNote("216 0 100000000"));
        EXPECT_TRUE(open.owner.HasNote("236 7 1"));
        ASSERT_TRUE(open.end.WaitForEnd());
        // 250 pictures and one more sample that carries the end mark, with index 250.
        ASSERT_EQ(open.end.Count(), 251u);
        for (size_t i = 0; i < 250; ++i) {
            PipelineSample* s = open.end.samples[i].Get();
            EXPECT_EQ(int64_t(s->TotalLength()), sizes[i]) << i;
            EXPECT_EQ(MetaOf(s).index, int64_t(i));
        }
        EXPECT_EQ(MetaOf(open.end.samples[250].Get()).index, 250);
        std::string stream;
        for (size_t i = 0; i < 250; ++i) {
            PipelineSample* s = open.end.samples[i].Get();
            std::string bytes(s->TotalLength(), '\0');
            s->Read(bytes.data(), uint32_t(bytes.size()));
            stream += bytes;
        }
        // The samples joined in order must equal the elementary stream that ffmpeg copies out of
        // the file. EXPECT_TRUE with == keeps a failure from printing both binary strings.
        EXPECT_TRUE(stream ==
                    kelix_test::CommandOutput("ffmpeg -v error -i " +
                                              kelix_test::Quote(servertest::MakeClip("clip").path) +
                                              " -map 0:v -c copy -f h264 -"));

        // Seek to 200: stale samples dropped, a discontinuity, then 200 on.
        for (int64_t target : {int64_t(200), int64_t(3), int64_t(120), int64_t(1000)}) {
            // Taken before the seek is sent, while the stream is at rest after its end mark, so
            // samples[before] is the first sample that the seek brings.
            const size_t before = open.end.Count();
            uint32_t r = 0;
            open.source->TK::MessageQueueThread::Send(MSG_SEEK, 0, uint64_t(target), &r);
            ASSERT_TRUE(open.end.WaitForEnd(before)) << target;
            // A target past the end lands on the last frame: 1000 becomes 249.
            const int64_t expected = target > 249 ? 249 : target;
            EXPECT_EQ(MetaOf(open.end.samples[before].Get()).index, expected) << target;
            // The pictures from the target on plus the end sample: 200 gives 51, 249 gives 2.
            EXPECT_EQ(open.end.Count() - before, size_t(250 - expected + 1)) << target;
            EXPECT_EQ(open.source->PendingSeeks(), 0u);
        }
        // The identifier came from the server during the open and is kept in static state for
        // later sources.
        EXPECT_EQ(ServerStreamSource::ClientId(), "kx-client-7");
    }
    // A later open names the client.
    Opened again(server.Url("media/clip.mxf"), KIND_AUDIO, 0, &config, false);
    EXPECT_EQ(again.result, Result::kSuccess);
    // An audio open also names its track, here SOUNDTRACK=0 from index 0, and now sends the
    // identifier learned above.
    EXPECT_TRUE(server.WaitForLog(
        "SP-PROPERTIES FILENAME=media//clip.mxf/PLAYMODE=normal/SNKCAP=393216/ENCAP=sbp/"
        "VIDEO=no/AUDIO=yes/SOUNDTRACK=0/CLIENTID=kx-client-7"));
    ServerStreamSource::ForgetClientId();
}

// An ffmpeg-made 2 s MXF file of JPEG 2000 pictures with PCM sound; "" when it failed.
std::string J2kClip() {
    // Static, so the folder outlives this call and the returned path stays usable.
    static kelix_test::TempFolder folder{"server_j2k"};
    const std::string out = folder.Join("j2k.mxf");
    const std::string command =
        "ffmpeg -nostdin -hide_banner -v error -y -f lavfi -i testsrc2=size=320x240:rate=25 "
        "-f lavfi -i sine=sample_rate=48000 -t 2 -map 0:v -map 1:a -c:v jpeg2000 "
        "-c:a pcm_s16le -f mxf " +
        kelix_test::Quote(out);
    return kelix_test::RunCommand(command) == 0 ? out : "";
}

TEST(ServerStreamSource, RefusedOpens) {
    struct Case {
        const char* name;
        FakeOptions options;
        // Goes to SetSupportMXFAVCAAC; 0 makes even the good clip a refused format.
        uint32_t mxfSupport;
        const char* path;
        uint32_t result;
    };
    const Case cases[] = {
        {"mxf-h263", FakeOptions().Format("mxf-h263"), 1, "media/clip.mxf",
         Result::kFormatUnrecognised},
        {"MXF support off", FakeOptions(), 0, "media/clip.mxf", Result::kFormatUnrecognised},
        {"stat refused", FakeOptions().Reply("stat=y 70 \"\" 0 0 0 0"), 1, "media/clip.mxf",
         Result::kFormatUnrecognised},
        {"no greeting", FakeOptions().Greeting("nonul"), 1, "media/clip.mxf", Result::kNoServer},
        {"servicepoint refused", FakeOptions().Reply("create_servicepoint_blip=y 66 1 0"), 1,
         "media/clip.mxf", Result::kFileOpenFailed},
        {"not MXF within 1 MiB", FakeOptions(), 1, "media/junk.mxf", Result::kFormatUnrecognised},
        // No end event in this encapsulation: the data stops, the header never completes.
        {"no header before the data stops", FakeOptions().Encap("ams"), 1, "media/short.mxf",
         Result::kFormatUnrecognised},
        {"JPEG 2000 picture", FakeOptions(), 1, "media/j2k.mxf", MxfRefusal::kJpeg2000Picture},
    };
    const std::string j2k = J2kClip();
    ASSERT_FALSE(j2k.empty());
    // The header's deadline, short for the case that reaches it.
    ServerStreamSource::SetHeaderWaitLimit(std::chrono::seconds(3));
    for (const Case& c : cases) {
        ServerStreamSource::ForgetClientId();
        FakeMediaServer server;
        ASSERT_TRUE(server.Start(c.options)) << server.Error();
        ASSERT_TRUE(servertest::PlaceClip(server, "media/clip.mxf"));
        // Larger than 1 MiB (1048576 bytes), so the header search reaches its limit before the
        // file ends. The 100000 bytes of short.mxf stay below it, so that case runs out of data
        // and ends at the deadline set above.
        server.WriteFile("media/junk.mxf", std::string(1200000, '\x42'));
        server.WriteFile("media/short.mxf", std::string(100000, '\x42'));
        servertest::PlaceFile(server, "media/j2k.mxf", j2k, servertest::FrameTable(j2k));
        PipelineConfiguration config;
        config.SetSupportMXFAVCAAC(c.mxfSupport);
        Opened open(server.Url(c.path), KIND_VIDEO, 0, &config);
        EXPECT_EQ(open.result, c.result) << c.name;
        // A refused open must not have let a sample through.
        EXPECT_EQ(open.end.Count(), 0u) << c.name;
    }
    // The limit is static, so without this line later tests in the process would run with 3 s.
    ServerStreamSource::SetHeaderWaitLimit(std::chrono::seconds(30));
    // A server whose identifier would add request fields is not named later.
    FakeMediaServer server;
    // Slash and equals sign separate the fields of the request string, so this identifier would
    // add a PLAYMODE field to later requests. The open itself still succeeds; just the identifier
    // is dropped.
    ASSERT_TRUE(server.Start(FakeOptions().ClientId("a/PLAYMODE=x"))) << server.Error();
    ASSERT_TRUE(servertest::PlaceClip(server, "media/clip.mxf"));
    PipelineConfiguration config;
    ServerStreamSource::ForgetClientId();
    Opened open(server.Url("media/clip.mxf"), KIND_VIDEO, 0, &config, false);
    EXPECT_EQ(open.result, Result::kSuccess);
    EXPECT_EQ(ServerStreamSource::ClientId(), "");
}

TEST(ServerStreamSource, ClientIdentifiers) {
    // 39 characters is the longest accepted identifier; the check with 40 below marks the other
    // side of the limit.
    const std::string longest(39, 'z');
    const std::pair<const char*, bool> ids[] = {
        {"kx-client-7", true}, {"A.b_C-9", true},      {"", false}, {"a/b", false}, {"a b", false},
        {"x=1", false},        {longest.c_str(), true}};
    for (const auto& [id, ok] : ids)
        EXPECT_EQ(ServerStreamSource::IsAcceptableClientId(id), ok) << id;
    EXPECT_FALSE(ServerStreamSource::IsAcceptableClientId(std::string(40, 'z').c_str()));
}

TEST(ServerStreamSource, AnAudioStreamBeyondTheFileEndsTheOpen) {
    // The sound-only file has no video: a video open finds no stream to
    // announce and ends at once with the parser's answer.
    ServerStreamSource::ForgetClientId();
    FakeMediaServer server;
    ASSERT_TRUE(server.Start()) << server.Error();
    // ffprobe finds no video packets in this clip, so its table is empty and the .frames file
    // holds just the line "first 0".
    ASSERT_TRUE(servertest::PlaceClip(server, "media/sound.mxf", "sound", "first 0\n"));
    PipelineConfiguration config;
    Opened video(server.Url("media/sound.mxf"), KIND_VIDEO, 0, &config);
    EXPECT_EQ(video.result, Result::kWrongState);
    // An audio node on it: its seek has no rate to turn time into frames.
    Opened audio(server.Url("media/sound.mxf"), KIND_AUDIO, 0, &config, false);
    ASSERT_EQ(audio.result, Result::kSuccess);
    uint32_t r = 0;
    // For audio the seek value is a time in 100 ns units, here 2 s.
    audio.source->TK::MessageQueueThread::Send(MSG_SEEK, 0, 20000000, &r);
    EXPECT_EQ(r, Result::kMissingInformation);
    EXPECT_EQ(audio.source->PendingSeeks(), 0u);
    // The seek was refused by the source itself: no request for it may show up in what the server
    // received.
    for (const auto& line : server.LogOf("RX "))
        EXPECT_EQ(line.find("IDXSeek"), std::string::npos) << line;
}

TEST(ServerStreamSource, PositionServices) {
    ServerStreamSource::ForgetClientId();
    FakeMediaServer server;
    // Makes the server refuse seeks with status 70, for the refused seek further down.
    ASSERT_TRUE(server.Start(FakeOptions().Reply("IDXSeek=y 70"))) << server.Error();
    // The server numbers this clip from 100, so frame n of the clip is position 100 + n there, and
    // position 100 has the time code 01:00:00:00.
    ASSERT_TRUE(servertest::PlaceClip(server, "media/clip.mxf", "clip",
                                      "first 100\nrate 25/1\ntimecode 01:00:00:00\n"));
    PipelineConfiguration config;
    Opened open(server.Url("media/clip.mxf"), KIND_VIDEO, 0, &config, false);
    ASSERT_EQ(open.result, Result::kSuccess);
    // Some requests take the address of a local variable as p1, and the test reads that variable
    // as soon as Send returns.
    auto send = [&](int32_t type, uint64_t p1, uint64_t p2) {
        uint32_t r = 0;
        open.source->TK::MessageQueueThread::Send(type, p1, p2, &r);
        return r;
    };
    uint64_t value = 0;
    // Kind 2 asks for the last frame, counted from 0 and not from the server's 100; kind 1 asks
    // for the duration in 100 ns units. Other kinds, such as 9, are refused.
    EXPECT_EQ(send(MSG_SOURCE_QUERY_234, reinterpret_cast<uint64_t>(&value), 2), Result::kSuccess);
    EXPECT_EQ(value, 249u);
    EXPECT_EQ(send(MSG_SOURCE_QUERY_234, reinterpret_cast<uint64_t>(&value), 1), Result::kSuccess);
    EXPECT_EQ(value, 100000000u);
    EXPECT_EQ(send(MSG_SOURCE_QUERY_234, reinterpret_cast<uint64_t>(&value), 9),
              Result::kBadArgument);
    // 01:00:02:05 is frame 55 of the clip (at 100 + 55).
    value = (uint64_t(1) << 18) | (2 << 6) | 5;
    // The packed time code holds hours from bit 18, seconds from bit 6 and frames in the low bits.
    // Two seconds and five frames at 25 a second are 2 * 25 + 5 = 55.
    EXPECT_EQ(send(MSG_SOURCE_QUERY_235, reinterpret_cast<uint64_t>(&value), 3), Result::kSuccess);
    EXPECT_EQ(value, 55u);
    EXPECT_EQ(send(MSG_SOURCE_QUERY_235, reinterpret_cast<uint64_t>(&value), 2),
              Result::kBadArgument);
    // Towards the server the same time code has one byte for each field, 01 00 02 05, which is
    // 16777216 + 517 = 16777733 in the decimal log.
    bool sentBcd = false;
    for (const auto& line : server.LogOf("RX "))
        if (line.find("\"IDXConvert\"") != std::string::npos &&
            line.find(" 4 16777733 ") != std::string::npos)
            sentBcd = true;
    EXPECT_TRUE(sentBcd);  // 0x01000205

    // From time to frames with a reference: 1 s is 25 frames at 25/1, and the reference position
    // 100 is added, which gives 125.
    PositionConversion time;
    time.value = 10000000;  // 1 s
    time.fromKind = 1;
    time.toKind = 2;
    time.referenceKind = 2;
    time.referenceValue = 100;
    time.mode = 1;
    send(MSG_SOURCE_QUERY_250, reinterpret_cast<uint64_t>(&time), 0);
    EXPECT_EQ(time.error, 0u);
    EXPECT_EQ(time.result, 125u);
    // From a position to a time code: 110 is ten frames past the start at 100, so ten frames past
    // 01:00:00:00.
    PositionConversion back;
    back.value = 110;
    back.fromKind = 2;
    back.toKind = 3;
    send(MSG_SOURCE_QUERY_250, reinterpret_cast<uint64_t>(&back), 0);
    EXPECT_EQ(back.result, (uint64_t(1) << 18) | 10u);  // 01:00:00:10
    // On a failed conversion the error code stands in `result` as well, so a caller has to look at
    // `error` before using `result` as a position.
    PositionConversion bad;
    bad.value = 1;
    bad.fromKind = 4;
    bad.toKind = 2;
    send(MSG_SOURCE_QUERY_250, reinterpret_cast<uint64_t>(&bad), 0);
    EXPECT_EQ(bad.error, 0xB2490017u);
    EXPECT_EQ(bad.result, 0xB2490017u);
    EXPECT_EQ(bad.serverStatus, 70u);

    // A refused seek is not left pending.
    send(MSG_SEEK, 0, 150);
    EXPECT_EQ(open.source->PendingSeeks(), 0u);

    // Rate and pause requests.
    EXPECT_EQ(open.source->RateState(), 1);
    send(MSG_ACCELERATE, 0, 0);
    send(MSG_ACCELERATE, 0, 0);
    EXPECT_EQ(open.source->RateState(), 2);
    send(MSG_PAUSE, 0, 0);  // accelerated: nothing
    EXPECT_EQ(open.source->RateState(), 2);
    // Back to normal speed first, because a pause is ignored while accelerated.
    send(MSG_DECELERATE, 0, 0);
    send(MSG_PAUSE, 0, 0);
    EXPECT_EQ(open.source->RateState(), 0);
    send(MSG_RESUME, 0, 0);
    EXPECT_EQ(open.source->RateState(), 1);
    // One request for the first acceleration and one for the return to normal; pause and resume
    // don't send IDXSetRate.
    int idxRates = 0;
    for (const auto& line : server.LogOf("RX "))
        if (line.find("\"IDXSetRate\"") != std::string::npos) ++idxRates;
    EXPECT_EQ(idxRates, 2);  // SetRate 5,1 and the reset

    // The file grows, then stops growing.
    server.WriteFile("media/clip.mxf.growing", "");
    // One more position makes 251 frames, so with the first at 100 the last index becomes 100 +
    // 250 = 350. The .growing file beside the clip marks it as still being written, and the source
    // notices both when it gets query 238.
    server.WriteFile("media/clip.mxf.frames",
                     "first 100\n" + servertest::MakeClip("clip").table + "99999999\n");
    send(MSG_SOURCE_QUERY_238, 0, 0);
    EXPECT_EQ(open.source->LastIndex(), 350);
    EXPECT_TRUE(open.owner.HasNote("217 0 350"));
    EXPECT_TRUE(open.end.HasNote("216 0 100000000"));
    // Has to come before the marker is removed: the end of growth is announced only by the query
    // after that.
    EXPECT_FALSE(open.end.HasNote("218 1 0"));
    std::remove((server.Root() + "/media/clip.mxf.growing").c_str());
    send(MSG_SOURCE_QUERY_238, 0, 0);
    EXPECT_TRUE(open.end.HasNote("218 1 0"));
    EXPECT_TRUE(open.owner.HasNote("218 1 0"));
}

}  // namespace
