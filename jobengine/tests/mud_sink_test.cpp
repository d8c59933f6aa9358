/*
 * Drives MUDSINK through its life of open, add tracks, start, deliver, stop and close, against
 * test doubles for the multiplexer, socket, parent and encoder modules. Samples put into the sink
 * pass through the encoders and come back to its OnSample, which forwards them to the multiplexer;
 * the multiplexer's output requests use that same entry and go to the socket. The tests set the
 * doubles' answers beforehand, then read their call logs, the parent's error list and the sink's
 * latched error. A double made inside a loop must outlive its use, so those sinks are closed
 * before the pass ends.
 */
#include "jobengine/mud_sink.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "contract/audio_config.h"
#include "contract/job_results.h"
#include "contract/smpte_config.h"
#include "contract/track_lists.h"
#include "contract/video_config.h"
#include "jobengine/tests/sink_test_support.h"

namespace {

using namespace KelixResult;
using sinktest::Served;
using sinktest::SinkTest;

// The exporter's host value. Jobs use 0, and the tests below show that the two differ in encoder
// ids and in access to the server socket.
constexpr std::int32_t kHost = 65550;

// Keeps the given order and repeats, since {1, 0} and {0, 0} are cases of their own; an empty
// vector gives a map without channels.
AUDCONFIG::AUDIOTRACK Channels(std::vector<std::uint32_t> channels) {
    AUDCONFIG::AUDIOTRACK track;
    for (std::uint32_t c : channels) track.AddChannel(c);
    return track;
}

// Adds one track of each kind (video H.264 pass-through, stereo PCM,
// timecode, extra); the first failure.
std::int32_t AddOneOfEach(MUDSINK* sink) {
    VIDEOCONFIG video;
    AUDIOCONFIG audio;
    SMPTECONFIG::SMPTECONFIG smpte;
    AUDCONFIG::AUDIOTRACK stereo = Channels({0, 1});
    // A braced list is evaluated left to right, so the four tracks are added in this order and
    // each add is tried even if an earlier one failed.
    std::int32_t results[] = {sink->AddVideoTrack(0, 16, 16, 1, &video),
                              sink->AddAudioTrack(0, 1, 1, &audio, &stereo, 0, 1),
                              sink->AddSmpteTrack(0, &smpte), sink->AddExtraTrack(0)};
    // Only negative codes are failures; a positive answer counts as success.
    for (std::int32_t r : results)
        if (r < 0) return r;
    return 0;
}

TEST_F(SinkTest, TrackAddersAnswerNotInitialisedUnlessOpenAndNotStarted) {
    VIDEOCONFIG video;
    AUDIOCONFIG audio;
    SMPTECONFIG::SMPTECONFIG smpte;
    AUDCONFIG::AUDIOTRACK mono = Channels({0});
    // Gives the four adders one signature so a single loop can try them; the lambdas capture
    // nothing, which is what lets them convert to plain function pointers.
    struct Adder {
        const char* name;
        std::int32_t (*add)(MUDSINK*, VIDEOCONFIG*, AUDIOCONFIG*, AUDCONFIG::AUDIOTRACK*,
                            SMPTECONFIG::SMPTECONFIG*);
    } adders[] = {
        {"video", [](MUDSINK* s, VIDEOCONFIG* v, AUDIOCONFIG*, AUDCONFIG::AUDIOTRACK*,
                     SMPTECONFIG::SMPTECONFIG*) { return s->AddVideoTrack(0, 16, 16, 1, v); }},
        {"audio", [](MUDSINK* s, VIDEOCONFIG*, AUDIOCONFIG* a, AUDCONFIG::AUDIOTRACK* t,
                     SMPTECONFIG::SMPTECONFIG*) { return s->AddAudioTrack(0, 1, 1, a, t, 0, 1); }},
        {"smpte", [](MUDSINK* s, VIDEOCONFIG*, AUDIOCONFIG*, AUDCONFIG::AUDIOTRACK*,
                     SMPTECONFIG::SMPTECONFIG* c) { return s->AddSmpteTrack(0, c); }},
        {"extra", [](MUDSINK* s, VIDEOCONFIG*, AUDIOCONFIG*, AUDCONFIG::AUDIOTRACK*,
                     SMPTECONFIG::SMPTECONFIG*) { return s->AddExtraTrack(0); }},
    };
    MUDSINK* closed = NewSink();
    MUDSINK* failed = NewSink();
    // Without a multiplexer Open is refused, which leaves a sink that was tried but never opened.
    EXPECT_EQ(failed->Open("file:///x", parameters_, nullptr, &parent_), kRemuxBadMultiplexer);
    MUDSINK* started = NewSink();
    ASSERT_EQ(OpenSink(started), 0);
    EXPECT_EQ(started->Start(16, 1, 2, 2), 0);
    for (const auto& adder : adders) {
        for (MUDSINK* sink : {closed, failed, started})
            EXPECT_EQ(adder.add(sink, &video, &audio, &mono, &smpte), kRemuxNotInitialised)
                << adder.name;
    }
    EXPECT_EQ(started->Start(16, 1, 2, 2), kRemuxNotInitialised);
    EXPECT_EQ(closed->Start(16, 1, 2, 2), kRemuxNotInitialised);
    EXPECT_EQ(closed->PutSample(2, 0, 0, 1, "ab", 2), kRemuxNotInitialised);
    EXPECT_EQ(closed->PutVideoFrame(1, 0, 0, 1, "ab", 2, nullptr), kRemuxNotInitialised);
    EXPECT_EQ(closed->Stop(), kRemuxNotInitialised);
    // No encoder was asked for: the adders refuse before they turn to the modules.
    EXPECT_TRUE(Served::Get().asked.empty());
}

TEST_F(SinkTest, OpenRefusesMissingPartsAndLeavesTheSinkClosedHoldingNothing) {
    MUDSINK* sink = NewSink();
    EXPECT_EQ(sink->Open("file:///x", parameters_, nullptr, &parent_), kRemuxBadMultiplexer);
    EXPECT_EQ(sink->Open("file:///x", parameters_, &mux_, nullptr), kRemuxBadSampleCallback);
    EXPECT_FALSE(sink->IsOpen());
    // The multiplexer taken before the refusal was reset and let go.
    EXPECT_EQ(mux_.AddRef(), 2);
    mux_.Release();
    Socket().openAnswer = kSocketOpenFailed;
    EXPECT_EQ(OpenSink(sink), kSocketOpenFailed);
    EXPECT_FALSE(sink->IsOpen());
    // The socket is still set to fail with kSocketOpenFailed, so this different code shows that an
    // unknown scheme is refused before any socket is opened.
    EXPECT_EQ(sink->Open("gopher://x/y", parameters_, &mux_, &parent_), kFactoryUnknownSink);
    Socket().openAnswer = 0;
    EXPECT_EQ(OpenSink(sink, "file:///tmp/a.bin"), 0);
    EXPECT_EQ(Socket().opened, "file:///tmp/a.bin");
    // A file URL is served by socket 55; the next test expects 70 for the media server.
    EXPECT_EQ(Served::Get().socketIds.back(), 55);
}

// The flag alone is not enough: the exporter is refused a file URL, and a job with host 0 is
// refused even the qndci one.
TEST_F(SinkTest, TheServerSocketFlagServesOnlyQndciForTheExporter) {
    MUDSINK* exporter = NewSink(kHost, true);
    EXPECT_EQ(OpenSink(exporter, "qndci://127.0.0.1:1/f/clip?mediatype=MXF+AVC+AAC"), 0);
    EXPECT_EQ(Served::Get().socketIds.back(), 70);
    EXPECT_EQ(OpenSink(exporter, "file:///tmp/x"), kFactoryUnknownSink);
    MUDSINK* job = NewSink(0, true);
    EXPECT_EQ(OpenSink(job, "qndci://127.0.0.1:1/f/clip"), kFactoryUnknownSink);
}

TEST_F(SinkTest, WithoutAUrlEveryOutputRequestAnswersInternalErrorAndTheParentIsTold) {
    MUDSINK* sink = NewSink();
    ASSERT_EQ(sink->Open(nullptr, parameters_, &mux_, &parent_), 0);
    // No URL means that no socket is even asked for, which is why the requests below have nothing
    // to answer them.
    EXPECT_TRUE(Served::Get().socketIds.empty());
    // Types 13, 14 and 15 are the multiplexer's output requests: write, ask whether rewinding is
    // possible, and rewind.
    EXPECT_EQ(sink->OnSample(13, 0, 0, 0, "abc", 3), kRemuxInternal);
    EXPECT_EQ(sink->OnSample(14, 0, 0, 0, nullptr, 0), kRemuxInternal);
    EXPECT_EQ(sink->OnSample(15, 0, 0, 0, nullptr, 0), kRemuxInternal);
    EXPECT_EQ(sink->WriteBytes("abc", 3), kRemuxInternal);
    // Write and rewind report; the question does not; the direct calls never do.
    EXPECT_EQ(parent_.Errors(), (std::vector<std::int32_t>{kRemuxInternal, kRemuxInternal}));
    EXPECT_EQ(sink->TakeError(), kRemuxInternal);
}

TEST_F(SinkTest, AMultiplexerNamesTheFileItsFailureIsAbout) {
    MUDSINK* sink = NewSink();
    ASSERT_EQ(sink->Open(nullptr, parameters_, &mux_, &parent_), 0);
    const std::string first = "/d/clip_video.mp4";
    // Type 16 carries a file name as pointer and length, and the answer is 0 even though there is
    // no socket.
    EXPECT_EQ(sink->OnSample(16, 0, 0, 0, first.data(), first.size()), 0);
    EXPECT_EQ(sink->OnSample(16, 0, 0, 0, "/d/later", 8), 0);
    // The first stands, as a socket's own text does; nothing is reported.
    EXPECT_EQ(sink->SocketFailureText(), first);
    EXPECT_TRUE(parent_.Errors().empty());
    // A new open starts without one.
    ASSERT_EQ(sink->Open(nullptr, parameters_, &mux_, &parent_), 0);
    EXPECT_EQ(sink->SocketFailureText(), "");
}

// A socket's send answer comes back as it is, positive or negative, but a short send becomes
// kSocketSendFailed: with a limit of 4, "abcdef" leaves "abcd" written. A failed seek is replaced
// too, -5 becoming kSocketSeekFailed. A sendLimit of 0 means no limit. Failed writes and rewinds
// reach the parent; a "no" to the rewind question does not.
TEST_F(SinkTest, OutputRequestsAnswerAsTheSocketDoes) {
    struct Case {
        const char* name;
        std::uint32_t type;
        std::string data;
        std::uint64_t sendLimit;
        std::int32_t sendAnswer;
        bool rewindable;
        std::int32_t seekAnswer;
        std::int32_t answer;
        bool reported;
        std::string written;
    } cases[] = {
        {"whole write", 13, "abcdef", 0, 0, true, 0, 0, false, "abcdef"},
        {"socket's own positive answer", 13, "ab", 0, 7, true, 0, 7, false, "ab"},
        {"zero-length write", 13, "", 0, 0, true, 0, 0, false, ""},
        {"short write", 13, "abcdef", 4, 0, true, 0, kSocketSendFailed, true, "abcd"},
        {"failed write", 13, "abc", 0, kSocketSendFailed - 1, true, 0, kSocketSendFailed - 1, true,
         ""},
        {"can rewind", 14, "", 0, 0, true, 0, 0, false, ""},
        {"cannot rewind", 14, "", 0, 0, false, 0, kSocketSeekFailed, false, ""},
        {"rewind", 15, "", 0, 0, true, 0, 0, false, ""},
        {"failed rewind", 15, "", 0, 0, true, -5, kSocketSeekFailed, true, ""},
    };
    for (const auto& c : cases) {
        // A parent of its own starts each case with an empty error list. It lives on the stack, so
        // the extra reference keeps the sink's release from being the last.
        sinktest::Parent parent;
        parent.AddRef();
        MUDSINK* sink = NewSink();
        Socket().bytes.clear();
        Socket().sends = 0;
        Socket().sendLimit = c.sendLimit;
        Socket().sendAnswer = c.sendAnswer;
        Socket().rewindable = c.rewindable;
        Socket().seekAnswer = c.seekAnswer;
        ASSERT_EQ(sink->Open("file:///x", parameters_, &mux_, &parent), 0);
        EXPECT_EQ(sink->OnSample(c.type, 0, 0, 0, c.data.empty() ? nullptr : c.data.data(),
                                 c.data.size()),
                  c.answer)
            << c.name;
        EXPECT_EQ(Socket().bytes, c.written) << c.name;
        EXPECT_EQ(parent.Errors().size(), c.reported ? 1u : 0u) << c.name;
        // Neither a zero-length write nor the two rewind requests may reach the socket's send.
        if (c.data.empty()) EXPECT_EQ(Socket().sends, 0) << c.name;
        // Closing here makes the sink let go of the parent before it goes out of scope.
        sink->Close();
    }
}

// The coded and source types choose the encoder together. Equal types give the same id for both
// hosts (video 16 from 16 is 101), while a real conversion depends on the host: video 16 from 9 is
// 122 for the exporter and 96 for a job, audio 13 from 1 is 119 or 7. An unsupported pair fails
// without asking any module.
TEST_F(SinkTest, EncoderIdsFollowTheTypesAndTheHostValue) {
    VIDEOCONFIG video;
    AUDIOCONFIG audio;
    AUDCONFIG::AUDIOTRACK stereo = Channels({0, 1});
    struct Case {
        std::int32_t host;
        bool videoTrack;
        std::int32_t coded;
        std::int32_t source;
        std::int32_t result;
        std::int32_t asked;  // -1: nothing fabricated
    } cases[] = {
        {kHost, true, 16, 16, 0, 101},
        {0, true, 16, 16, 0, 101},
        {kHost, true, 16, 9, 0, 122},
        {0, true, 16, 9, 0, 96},
        {kHost, true, 16, 13, kFactoryVideoEncoder, -1},
        {kHost, false, 1, 1, 0, 11},
        {kHost, false, 13, 1, 0, 119},
        {0, false, 13, 1, 0, 7},
        {0, false, 13, 13, 0, 11},
        {0, false, 5, 1, kFactoryAudioEncoder, -1},
    };
    for (const auto& c : cases) {
        MUDSINK* sink = NewSink(c.host, false);
        ASSERT_EQ(OpenSink(sink), 0);
        // Cleared after opening, so that the list holds only what this one add asks for.
        Served::Get().asked.clear();
        std::int32_t result =
            c.videoTrack ? sink->AddVideoTrack(3, c.coded, c.source, 1, &video)
                         : sink->AddAudioTrack(2, c.coded, c.source, &audio, &stereo, 0, 1);
        EXPECT_EQ(result, c.result) << c.coded << "/" << c.source << " host " << c.host;
        std::vector<std::int32_t> expected;
        if (c.asked >= 0) expected.push_back(c.asked);
        EXPECT_EQ(Served::Get().asked, expected) << c.coded << "/" << c.source;
        if (c.result == 0 && c.videoTrack) {
            EXPECT_EQ(sink->VideoTracks()->GetAt(0)->encoder->GetIndex(), 3);
            // Stays 13 whether the source passed was 16 or 9: that argument picks the encoder but
            // is not what the track stores.
            EXPECT_EQ(sink->VideoTracks()->GetAt(0)->sourceType, 13);
            EXPECT_EQ(sink->VideoTracks()->GetAt(0)->codedType, c.coded);
        }
        if (c.result == 0 && !c.videoTrack)
            EXPECT_EQ(sink->AudioTracks()->GetAt(0)->encoder->GetIndex(), 2);
    }
    // A timecode or extra encoder no module serves fails with its own code.
    MUDSINK* sink = NewSink();
    ASSERT_EQ(OpenSink(sink), 0);
    // Ids 53 and 24 are the timecode and extra encoders; a fabricator that answers false stands
    // for a module that cannot supply them.
    list_->SetFabricator(53, [](std::uint32_t, void**) { return false; });
    list_->SetFabricator(24, [](std::uint32_t, void**) { return false; });
    SMPTECONFIG::SMPTECONFIG smpte;
    EXPECT_EQ(sink->AddSmpteTrack(0, &smpte), kFactorySmpteEncoder);
    EXPECT_EQ(sink->AddExtraTrack(0), kFactoryExtraEncoder);
    // The failed add must not leave a track without an encoder in the list.
    EXPECT_EQ(TRACKSUPPORT::CountOf(sink->SmpteTracks()), 0u);
}

// A map naming one channel twice is mono, so {2, 2} reads channel 2 at 2 bytes per frame. Two
// different channels make stereo at 4 bytes and keep their order: {1, 0} puts source channel 1
// first. Three channels or none are refused.
TEST_F(SinkTest, AudioChannelMapsOfOneOrTwoChannelsMakeMonoOrStereoTracks) {
    AUDIOCONFIG audio;
    audio.SetTracksText("0,1;2,3");
    audio.SetSampleRate(48000);
    struct Case {
        std::vector<std::uint32_t> map;
        std::int32_t result;
        int bytesPerFrame;
        std::vector<std::int32_t> channels;
    } cases[] = {
        {{0, 0}, 0, 2, {0}},
        {{2, 2}, 0, 2, {2}},
        {{3}, 0, 2, {3}},
        {{1, 0}, 0, 4, {1, 0}},
        {{0, 1, 2}, kRemuxBadAudioChannels, 0, {}},
        {{}, kRemuxBadAudioChannels, 0, {}},
    };
    for (const auto& c : cases) {
        MUDSINK* sink = NewSink();
        ASSERT_EQ(OpenSink(sink), 0);
        Served::Get().asked.clear();
        AUDCONFIG::AUDIOTRACK map = Channels(c.map);
        EXPECT_EQ(sink->AddAudioTrack(0, 1, 1, &audio, &map, 1, 0), c.result);
        if (c.result < 0) {
            EXPECT_TRUE(Served::Get().asked.empty()) << "refused before fabricating";
            continue;
        }
        TRACKSUPPORT::AUDIOTRACK* track = sink->AudioTracks()->GetAt(0);
        ASSERT_NE(track, nullptr);
        EXPECT_EQ(track->bytesPerFrame, c.bytesPerFrame);
        // Two tracks of two channels in the text "0,1;2,3" make four source channels, whatever the
        // map picks.
        EXPECT_EQ(track->sourceChannels, 4);
        EXPECT_EQ(track->trackMode, 1);
        std::int32_t count = 0;
        EXPECT_TRUE(track->config.GetStreamChannels(count));
        // The config counts the map's entries, not the distinct channels: {0, 0} is a mono track
        // but still gives 2 here.
        EXPECT_EQ(count, static_cast<std::int32_t>(c.map.size()));
        std::int32_t rate = 0;
        EXPECT_TRUE(track->config.GetSampleRate(rate));
        EXPECT_EQ(rate, 48000);
        // The frame size tells which derived track was made, and the unchecked casts below rely on
        // it.
        if (c.bytesPerFrame == 2) {
            EXPECT_EQ(static_cast<TRACKSUPPORT::AUDIOTRACK_MONO*>(track)->channel, c.channels[0]);
        } else {
            auto* stereo = static_cast<TRACKSUPPORT::AUDIOTRACK_STEREO*>(track);
            EXPECT_EQ(stereo->firstChannel, c.channels[0]);
            EXPECT_EQ(stereo->secondChannel, c.channels[1]);
        }
    }
}

// With an alpha second track one picture goes to both video tracks and the index passed is
// ignored, even 7. Without alpha the index selects the track: 1 reaches only the second, and 2
// matches none, which drops the picture but still answers 0.
TEST_F(SinkTest, AnAlphaSecondVideoTrackIsGivenEveryPicture) {
    struct Case {
        bool alpha;
        std::uint32_t index;
        std::vector<std::string> samples;
    } cases[] = {
        {true, 0, {"OnSample 1 0 3", "OnSample 1 1 3"}},
        {true, 7, {"OnSample 1 0 3", "OnSample 1 1 3"}},
        {false, 1, {"OnSample 1 1 3"}},
        {false, 2, {}},
    };
    for (const auto& c : cases) {
        // A multiplexer per case keeps earlier calls out of this case's log.
        sinktest::Multiplexer mux;
        mux.AddRef();
        MUDSINK* sink = NewSink();
        ASSERT_EQ(sink->Open("file:///x", parameters_, &mux, &parent_), 0);
        VIDEOCONFIG picture;
        VIDEOCONFIG matte;
        matte.SetAlpha(c.alpha);
        ASSERT_EQ(sink->AddVideoTrack(0, 16, 16, 1, &picture), 0);
        ASSERT_EQ(sink->AddVideoTrack(1, 16, 16, 1, &matte), 0);
        EXPECT_EQ(sink->SharesPictures(), c.alpha);
        ASSERT_EQ(sink->Start(16, 1, 2, 2), 0);
        EXPECT_EQ(sink->PutVideoFrame(1, c.index, 0, 399999, "pic", 3, nullptr), 0);
        EXPECT_EQ(sink->PutVideoFrame(2, 0, 0, 399999, "pic", 3, nullptr), 0);  // not video
        std::vector<std::string> samples;
        // The log also holds Initialise and Begin, so only the sample calls are kept. "OnSample 1
        // 1 3" reads as media type 1, track 1, 3 bytes.
        for (const auto& call : mux.Calls())
            if (call.rfind("OnSample", 0) == 0) samples.push_back(call);
        EXPECT_EQ(samples, c.samples) << "alpha " << c.alpha << " index " << c.index;
        sink->Close();
    }
}

TEST_F(SinkTest, AFailingEncoderInStartStillLetsTheRestInitialiseAndBeginRun) {
    // The timecode encoder is the third of the four added, so the extra encoder after it shows
    // whether Start went on.
    Served::Get().failInit = {53};
    MUDSINK* sink = NewSink();
    ASSERT_EQ(OpenSink(sink), 0);
    ASSERT_EQ(AddOneOfEach(sink), 0);
    // The literal does not fit a signed 32-bit value, hence the cast to compare it with the
    // result.
    EXPECT_EQ(sink->Start(16, 1, 2, 2), static_cast<std::int32_t>(0xB00D0099));
    EXPECT_TRUE(sink->IsStarted());
    EXPECT_EQ(mux_.Count("Initialise"), 1u);
    EXPECT_EQ(mux_.Count("Begin"), 1u);
    // The extra encoder after the failing one was initialised and delivers.
    EXPECT_EQ(sink->PutSample(4, 0, 0, 1, "blip", 4), 0);
    EXPECT_EQ(mux_.Count("OnSample 4 0 4"), 1u);
    // Start's failure was already answered there and does not come back from Stop.
    EXPECT_EQ(sink->Stop(), 0);
}

// The order is encoders, then Initialise, then Begin. With -21 and -22 the earlier -21 is
// returned, yet Begin is still called. When nothing fails, a positive answer from Begin comes
// through, as the 3 in the first case does.
TEST_F(SinkTest, StartReportsTheFirstFailureInOrderAndBeginsAnyway) {
    struct Case {
        std::int32_t videoType;
        std::int32_t initialise;
        std::int32_t begin;
        std::int32_t result;
    } cases[] = {
        {16, 0, 3, 3},
        {9, 0, 0, KelixResult::kEncoderBadVideoFormat},
        {13, -21, -22, -21},
        {16, 0, -22, -22},
    };
    for (const auto& c : cases) {
        sinktest::Multiplexer mux;
        mux.AddRef();
        mux.initialiseAnswer = c.initialise;
        mux.beginAnswer = c.begin;
        MUDSINK* sink = NewSink();
        ASSERT_EQ(sink->Open("file:///x", parameters_, &mux, &parent_), 0);
        ASSERT_EQ(AddOneOfEach(sink), 0);
        EXPECT_EQ(sink->Start(c.videoType, 1, 2, 2), c.result) << c.videoType;
        EXPECT_EQ(mux.Count("Begin"), 1u);
        // The multiplexer reads the sink's own lists.
        EXPECT_EQ(*static_cast<VIDEOTRACKLIST**>(mux.lists[0]), sink->VideoTracks());
        // Each entry of lists is the address of a list pointer, so it is cast and read once. Equal
        // pointers prove that the multiplexer sees tracks added later, which a copy would not
        // show.
        EXPECT_EQ(*static_cast<EXTRATRACKLIST**>(mux.lists[3]), sink->ExtraTracks());
        sink->Close();
    }
}

// PutSample keeps answering 0 after the refusal; the failure travels through the latch and the
// parent instead.
TEST_F(SinkTest, ARefusalByTheMultiplexerIsLatchedAndReportedOnce) {
    mux_.refuseFrom = 2;
    MUDSINK* sink = NewSink();
    ASSERT_EQ(OpenSink(sink), 0);
    ASSERT_EQ(AddOneOfEach(sink), 0);
    ASSERT_EQ(sink->Start(16, 1, 2, 2), 0);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(sink->PutSample(2, 0, i, i, "abcd", 4), 0);
    // The second sample is the refused one, and the three after it never reach the multiplexer.
    EXPECT_EQ(mux_.samples.load(), 2);
    EXPECT_TRUE(sink->IsFailed());
    EXPECT_EQ(parent_.Errors(), std::vector<std::int32_t>{mux_.refusal});
    // Side data obeys the same latch: it is dropped and answered with 0.
    EXPECT_EQ(sink->OnSideData(1, 0, 0, 1, nullptr), 0);
    EXPECT_EQ(mux_.Count("OnSideData"), 0u);
    EXPECT_EQ(sink->TakeError(), mux_.refusal);
    EXPECT_EQ(sink->Stop(), 0);
    // A failed run still has its output ended, exactly once.
    EXPECT_EQ(mux_.Count("End"), 1u);
}

TEST_F(SinkTest, ARefusedSideDataIsReportedOnceAndLatches) {
    mux_.sideDataAnswer = -9;
    MUDSINK* sink = NewSink();
    ASSERT_EQ(OpenSink(sink), 0);
    EXPECT_EQ(sink->OnSideData(1, 0, 0, 1, nullptr), 0);
    EXPECT_EQ(sink->OnSideData(2, 0, 0, 1, nullptr), 0);
    EXPECT_EQ(sink->OnSideData(9, 0, 0, 1, nullptr), 0);
    // Only the first of the three gets through; its refusal latches and the other two are
    // swallowed.
    EXPECT_EQ(mux_.Count("OnSideData"), 1u);
    EXPECT_EQ(parent_.Errors(), std::vector<std::int32_t>{-9});
    EXPECT_EQ(sink->OnSample(1, 0, 0, 1, "x", 1), 0);
    // The latch is shared, so refused side data stops samples as well.
    EXPECT_EQ(mux_.samples.load(), 0);
}

// Each encoder's end of stream must have passed through before End, and End comes before Reset, or
// the multiplexer would finish its output with data still on the way.
TEST_F(SinkTest, StopFlushesWaitsForEveryEndThenEndsAndResets) {
    MUDSINK* sink = NewSink();
    ASSERT_EQ(OpenSink(sink), 0);
    EXPECT_EQ(sink->Stop(), 0);  // open, never started: nothing done
    EXPECT_TRUE(mux_.Calls().empty());
    ASSERT_EQ(AddOneOfEach(sink), 0);
    ASSERT_EQ(sink->Start(16, 1, 2, 2), 0);
    // A positive answer, to show that Stop returns Reset's answer when End gives 0.
    mux_.resetAnswer = 4;
    EXPECT_EQ(sink->Stop(), 4);
    std::vector<std::string> calls = mux_.Calls();
    // The last six calls are the four ends, one per track, then End and Reset; Initialise and
    // Begin lie before them.
    std::vector<std::string> tail(calls.end() - 6, calls.end());
    EXPECT_EQ(tail,
              (std::vector<std::string>{"OnEndOfStream 1 0", "OnEndOfStream 2 0",
                                        "OnEndOfStream 3 0", "OnEndOfStream 4 0", "End", "Reset"}));
    EXPECT_FALSE(sink->IsStarted());
    EXPECT_EQ(TRACKSUPPORT::CountOf(sink->VideoTracks()), 1u);  // Stop keeps the tracks
    // Started again (the encoders refuse a second Initialise) and stopped
    // with a failing End: End's code comes back.
    EXPECT_EQ(sink->Start(16, 1, 2, 2), KelixResult::kEncoderAlreadyInitialised);
    // Reset still answers 4, so getting -3 back shows that a failing End takes precedence.
    mux_.endAnswer = -3;
    EXPECT_EQ(sink->Stop(), -3);
    // Close resets the multiplexer once more and empties the lists.
    sink->Close();
    // One reset from each of the two stops and one from Close.
    EXPECT_EQ(mux_.Count("Reset"), 3u);
    EXPECT_EQ(TRACKSUPPORT::CountOf(sink->VideoTracks()), 0u);
}

TEST_F(SinkTest, StopWithoutTracksEndsAndResetsAtOnce) {
    MUDSINK* sink = NewSink();
    ASSERT_EQ(OpenSink(sink), 0);
    ASSERT_EQ(sink->Start(16, 1, 2, 2), 0);
    EXPECT_EQ(sink->Stop(), 0);
    // With no track there is no end to wait for; the whole log is compared, so any extra call
    // would fail here.
    EXPECT_EQ(mux_.Calls(), (std::vector<std::string>{"Initialise", "Begin", "End", "Reset"}));
}

TEST_F(SinkTest, StopGivesUpOnAMissingEndOfStreamAfterItsLimitAndStillEndsTheOutput) {
    // The extra encoder never sends its end of stream, so one of the four ends stays outstanding.
    Served::Get().silent = {24};
    MUDSINK* sink = NewSink();
    // A short limit keeps the test from waiting out the default.
    sink->SetStopWaitLimit(150);
    ASSERT_EQ(OpenSink(sink), 0);
    ASSERT_EQ(AddOneOfEach(sink), 0);
    ASSERT_EQ(sink->Start(16, 1, 2, 2), 0);
    // An end of stream of no media type counts nothing down.
    sink->OnEndOfStream(9, 0);
    EXPECT_EQ(sink->Stop(), kRemuxInternal);
    // The ends of video, audio and timecode arrived; the stray one of type 9 was not passed on
    // either, or this would be 4.
    EXPECT_EQ(mux_.Count("OnEndOfStream"), 3u);
    EXPECT_EQ(mux_.Count("End"), 1u);
    EXPECT_EQ(mux_.Count("Reset"), 1u);
    EXPECT_EQ(parent_.Errors(), std::vector<std::int32_t>{kRemuxInternal});
    EXPECT_EQ(sink->TakeError(), kRemuxInternal);
    // The next run waits afresh.
    EXPECT_EQ(sink->Start(16, 1, 2, 2), KelixResult::kEncoderAlreadyInitialised);
    EXPECT_EQ(sink->Stop(), kRemuxInternal);  // the silent encoder still holds its track
    // A late end or sample after Close reaches nothing.
    sink->Close();
    // Counted after Close, because Close itself calls Reset.
    const std::size_t calls = mux_.Calls().size();
    sink->OnEndOfStream(4, 0);
    EXPECT_EQ(sink->OnSample(4, 0, 0, 1, "late", 4), kRemuxNotInitialised);
    EXPECT_EQ(mux_.Calls().size(), calls);
}

// A closed sink has no parent to tell, so the refusal shows only in the answer and the latch. Side
// data is the exception and answers 0.
TEST_F(SinkTest, ClosedSinksLatchSamplesButTellNobodyAndIgnoreEnds) {
    MUDSINK* sink = NewSink();
    EXPECT_EQ(sink->OnSample(1, 0, 0, 1, "x", 1), kRemuxNotInitialised);
    sink->OnEndOfStream(1, 0);
    EXPECT_EQ(sink->OnSideData(1, 0, 0, 1, nullptr), 0);
    EXPECT_EQ(sink->OnRawSample(1, 0, 0, 1, "x", 1, 0), kRemuxNotInitialised);
    EXPECT_TRUE(parent_.Errors().empty());
    EXPECT_EQ(sink->TakeError(), kRemuxNotInitialised);
    ASSERT_EQ(OpenSink(sink), 0);
    // Once open, the multiplexer's own answer to a raw sample comes back unchanged.
    EXPECT_EQ(sink->OnRawSample(1, 0, 0, 1, "x", 1, 0), 5);
    EXPECT_EQ(mux_.Count("OnRawSample 1 0"), 1u);
}

TEST_F(SinkTest, OpeningAnOpenSinkDropsItsTracks) {
    MUDSINK* sink = NewSink();
    ASSERT_EQ(OpenSink(sink), 0);
    ASSERT_EQ(AddOneOfEach(sink), 0);
    ASSERT_EQ(OpenSink(sink), 0);
    // The counts are unsigned, so a sum of 0 means that each of the four lists is empty.
    EXPECT_EQ(
        TRACKSUPPORT::CountOf(sink->VideoTracks()) + TRACKSUPPORT::CountOf(sink->AudioTracks()) +
            TRACKSUPPORT::CountOf(sink->SmpteTracks()) + TRACKSUPPORT::CountOf(sink->ExtraTracks()),
        0u);
    // The second open closed the first run, and that is where this one reset comes from.
    EXPECT_EQ(mux_.Count("Reset"), 1u);
}

}  // namespace
