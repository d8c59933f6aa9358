// The sources over the test demultiplexers (22 WAV and raw PCM, 21 caption
// text), loaded from their plug-in folder and fed files made by ffmpeg.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "contract/job_results.h"
#include "contract/last_error.h"
#include "contract/media_results.h"
#include "contract/source_results.h"
#include "framework/core/plugin_list.h"
#include "framework/media/parameter_set.h"
#include "jobengine/scc_source.h"
#include "jobengine/tests/audio_test_support.h"
#include "jobengine/wav_source.h"
#include "testing/support/held.h"

namespace {

using namespace audio_test;

// The flag is set after the load has worked, so a failed load is tried again by the next test. An
// ASSERT that fails here, called from the fixture's constructor, keeps gtest from running the test
// body.
void LoadDemultiplexers() {
    static bool loaded = false;
    if (loaded) return;
    ASSERT_TRUE(KelixDLL::ModulePluginList()->AddFolder(KELIX_TEST_DEMUXERS_DIR));
    loaded = true;
}

using kelix_test::Held;

class SourcesTest : public ::testing::Test {
protected:
    SourcesTest() { LoadDemultiplexers(); }

    // A 997 Hz sine at 48 kHz. The options stand before the output path, so ffmpeg applies them to
    // the file written; without a -f among them the name's extension picks the container.
    std::string Make(const std::string& name, const std::string& options, double seconds = 1,
                     int channels = 2) {
        const std::string path = folder.Join(name);
        Ffmpeg("-f lavfi -i sine=frequency=997:sample_rate=48000 -t " + std::to_string(seconds) +
               " -ac " + std::to_string(channels) + " " + options + " " + kelix_test::Quote(path));
        return path;
    }

    // Every record of a WAV source up to the limit, each decoded into the
    // recorder; the silence frames made after the end of the file.
    std::int64_t Drain(WAVSOURCE* source, const std::vector<std::int64_t>& limits) {
        std::int64_t silence = 0;
        for (std::int64_t limit : limits) {
            // Each limit is drained until the source has nothing more for it, so the limits have
            // to rise. One far limit and many close ones take the same path.
            while (KELIX::TYPEDSAMPLE* sample = source->NextSampleUpTo(limit)) {
                EXPECT_LE(sample->body.start, limit);
                const auto& payload = sample->body.payload;
                // What starts at or after the file's last tick was made by the source. The count
                // is in frames, not bytes: 3840 bytes of 16-bit stereo are 3840 / 4 = 960 frames.
                if (sample->body.start >= fileEnd)
                    silence += payload.Count() / source->InputBytesPerFrame();
                // The payload belongs to the sample, so it has to be decoded before the sample is
                // returned.
                EXPECT_EQ(source->PutSample(sample->body.start, sample->body.end, payload.Data(),
                                            payload.Count()),
                          0);
                source->ReturnSample(sample);
            }
        }
        return silence;
    }

    kelix_test::TempFolder folder{"kelix_sources"};
    Held<IKelixAttributeSet> parameters{KelixParameterSet::Create()};
    Held<Recorder> recorder{new Recorder()};
    // Last tick of a one-second file in 100 ns units, which fits the default length of Make. A
    // test that drains a longer or shorter file has to change it.
    std::int64_t fileEnd = 10000000 - 1;
};

TEST_F(SourcesTest, IntegerPcmThroughTheWavSourceMatchesFfmpeg) {
    // Raw files have no header, so ffmpeg needs format, rate and channels in read to decode them
    // again; WAV files need nothing. bytesPerFrame is the sample size times two channels, for
    // instance 3 * 2 = 6 for 24 bits.
    const struct {
        const char* name;
        const char* make;
        const char* read;
        std::int32_t bytesPerFrame;
    } forms[] = {
        {"s16le.wav", "-c:a pcm_s16le", "", 4},
        {"s24le.wav", "-c:a pcm_s24le", "", 6},
        {"s32le.wav", "-c:a pcm_s32le", "", 8},
        {"a.s16be", "-f s16be", "-f s16be -ar 48000 -ac 2 ", 4},
        {"a.s24be", "-f s24be", "-f s24be -ar 48000 -ac 2 ", 6},
        {"a.s32be", "-f s32be", "-f s32be -ar 48000 -ac 2 ", 8},
    };
    for (const auto& form : forms) {
        // The recorder is shared by all forms, so deliveries of the one before would spoil the
        // comparison.
        recorder->deliveries.clear();
        const std::string file = Make(form.name, form.make);
        const std::string reference = file + ".ref";
        ASSERT_TRUE(Ffmpeg(std::string(form.read) + "-i " + kelix_test::Quote(file) + " -f s16le " +
                           kelix_test::Quote(reference)));
        Held<WAVSOURCE> source{WAVSOURCE::Create()};
        ASSERT_EQ(source->Open(("file://" + file).c_str(), nullptr, 15, parameters.object,
                               FabricateWavDemultiplexer(), recorder.object),
                  0)
            << form.name;
        EXPECT_EQ(source->InputBytesPerFrame(), form.bytesPerFrame) << form.name;
        // The limit is the length of the file, so the recorder should hold the file's own samples
        // without added silence.
        Drain(source.object, {10000000});
        source->Flush();
        // One Flush has to give exactly one end of stream. The list is cleared afterwards for the
        // next form.
        EXPECT_EQ(recorder->ends, std::vector<std::uint32_t>(1, 2000));
        recorder->ends.clear();
        EXPECT_EQ(source->Finish(), 0) << form.name;
        const auto expected = AsSamples(kelix_test::ReadFile(reference));
        const int difference = MaxDifference(recorder->All(), expected);
        // Checked apart from the upper bound, which a negative result would also meet. One step of
        // difference is allowed because the source and ffmpeg may round differently when they
        // reduce 24 or 32 bits to 16.
        EXPECT_GE(difference, 0) << form.name;
        EXPECT_LE(difference, 1) << form.name;
        EXPECT_EQ(source->Close(), 0);
    }
}

TEST_F(SourcesTest, SilenceAfterTheFileAddsUpToTheFrame) {
    const std::string file = Make("one.wav", "-c:a pcm_s16le");
    // The fixed seed makes a failure repeatable, while the generator runs on between rounds so
    // that each gets other limits.
    std::mt19937 random(21);
    for (int round = 0; round < 4; ++round) {
        // Limits rise at random to 3 s; the file ends after 1 s.
        std::vector<std::int64_t> limits;
        for (std::int64_t at = 0; at < 30000000;) {
            // Steps of 1 to 700000 ticks, at most 70 ms. One frame at 48 kHz lasts 208.33 ticks,
            // so most limits fall inside a frame, and a rounding error at each would add up. The
            // cap makes the last limit exactly 3 s.
            at = std::min<std::int64_t>(30000000, at + 1 + random() % 700000);
            limits.push_back(at);
        }
        Held<WAVSOURCE> source{WAVSOURCE::Create()};
        ASSERT_EQ(source->Open(file.c_str(), nullptr, 15, parameters.object,
                               FabricateWavDemultiplexer(), recorder.object),
                  0);
        // Two seconds of silence at 48 kHz are 96000 frames, however the limits cut them.
        EXPECT_EQ(Drain(source.object, limits), 96000) << "round " << round;
        // Asking again with the same limit must not make more silence.
        EXPECT_EQ(source->NextSampleUpTo(30000000), nullptr);
    }
}

TEST_F(SourcesTest, WavShapesTheSourceRefuses) {
    const std::string stereo24 = Make("s24.wav", "-c:a pcm_s24le");
    const std::string six = Make("six.wav", "-c:a pcm_s16le", 0.1, 6);
    const std::string floats = Make("float.wav", "-c:a pcm_f32le", 0.1);
    // The first row is the accepted case that the others are measured against; its file with two
    // tracks selected is then refused. An expected result of 0 also chooses the checks made below.
    const struct {
        const char* what;
        std::string url;
        std::int32_t result;
    } cases[] = {
        {"24-bit stereo", stereo24, 0},
        {"two tracks", stereo24 + "#tracks=0;1", KelixResult::kRemuxBadWavFormat},
        {"six channels", six, KelixResult::kRemuxBadWavFormat},
        {"float", floats, KelixResult::kRemuxBadWavFormat},
        {"no such file", folder.Join("none.wav"), KelixResult::kSocketOpenFailed},
    };
    for (const auto& c : cases) {
        Held<WAVSOURCE> source{WAVSOURCE::Create()};
        EXPECT_EQ(source->Open(c.url.c_str(), nullptr, 15, parameters.object,
                               FabricateWavDemultiplexer(), recorder.object),
                  c.result)
            << c.what;
        EXPECT_EQ(source->IsOpen(), c.result == 0) << c.what;
        if (c.result == 0) {
            EXPECT_EQ(source->InputBytesPerSample(), 3);
            EXPECT_EQ(source->InputBytesPerFrame(), 6);
        } else {
            // A refused Open has to leave the source closed, so later calls report that it is not
            // initialised. GetAudio has to say so even with null outputs.
            EXPECT_EQ(source->SetIndex(1), KelixResult::kRemuxNotInitialised) << c.what;
            EXPECT_EQ(source->GetAudio(nullptr, nullptr, nullptr),
                      KelixResult::kRemuxNotInitialised);
        }
    }
    // The file is the one accepted above, so the missing callback alone is the reason for the
    // refusal.
    Held<WAVSOURCE> source{WAVSOURCE::Create()};
    EXPECT_EQ(source->Open(stereo24.c_str(), nullptr, 15, parameters.object,
                           FabricateWavDemultiplexer(), nullptr),
              KelixResult::kRemuxBadSampleCallback);
}

TEST_F(SourcesTest, LanguagesTextSetsTracksInOrder) {
    // The suffix selects the single track twice, which gives two tracks to put languages on.
    const std::string file = Make("two.wav", "-c:a pcm_s16le", 0.1) + "#tracks=0;1";
    // Entries go to tracks by position. An empty entry, as before the comma in ",deu", leaves its
    // track without a language but still counts, and entries beyond the second track are ignored.
    const struct {
        const char* text;
        const char* first;
        const char* second;
    } cases[] = {
        {",deu", nullptr, "deu"},
        {"eng,fra,ita,spa", "eng", "fra"},
        {"", nullptr, nullptr},
    };
    for (const auto& c : cases) {
        Held<MUDSOURCE> source{MUDSOURCE::Create()};
        ASSERT_EQ(
            source->Open(file.c_str(), c.text, 15, parameters.object, FabricateWavDemultiplexer()),
            0);
        AUDIOCONFIG audio;
        std::int32_t type = 0;
        std::int32_t rate = 0;
        ASSERT_EQ(source->GetAudio(&type, &rate, &audio), 0);
        EXPECT_EQ(type, 1);
        EXPECT_EQ(rate, 48000);
        ASSERT_EQ(audio.GetTrackCount(), 2);
        // A track without a language returns null, from which no std::string may be built, so null
        // is turned into a text that can be compared.
        auto language = [&](int t) {
            const char* l = audio.GetTrack(t)->GetLanguage();
            return std::string(l != nullptr ? l : "(none)");
        };
        EXPECT_EQ(language(0), c.first != nullptr ? c.first : "(none)") << c.text;
        EXPECT_EQ(language(1), c.second != nullptr ? c.second : "(none)") << c.text;
    }
}

// A demultiplexer that opens and then never delivers (a stalled input).
class StalledDemultiplexer : public IKelixDemultiplexer,
                             public QXLibrary::USECOUNT,
                             public ZEL::LASTERROR {
public:
    // Succeeds but puts nothing into the queues, so a reader waits until its time-out runs out.
    std::int32_t Open(const char*, IKelixAttributeSet*, IKelixTypedSampleQueuePair*) override {
        return 0;
    }
    void Close() override {}
    std::int32_t GetVideo(std::int32_t* t, std::int32_t* r, ICodecVideoConfig*) override {
        *t = *r = 0;
        return 0;
    }
    std::int32_t GetAudio(std::int32_t* t, std::int32_t* r, ICodecAudioConfig*) override {
        *t = *r = 0;
        return 0;
    }
    std::int32_t GetSmpte(std::int32_t* t, ICodecSmpteConfig*) override {
        *t = 0;
        return 0;
    }
    std::int32_t GetExtra(std::int32_t* t) override {
        *t = 0;
        return 0;
    }
    // The object is its own error holder, so the test can plant an error with SetError and see
    // whether the source passes it on.
    ZEL::ILastError* LastError() override { return this; }
};

TEST_F(SourcesTest, OpenChecksAndTheInputTimeout) {
    Held<MUDSOURCE> source{MUDSOURCE::Create()};
    // The test holds its own reference across all the Open calls, so the object is still there for
    // SetError whatever the source lets go of in between.
    auto* stalled = new StalledDemultiplexer();
    stalled->AddRef();
    EXPECT_EQ(source->Open("x", nullptr, 15, nullptr, stalled), KelixResult::kRemuxBadAttributeSet);
    EXPECT_EQ(source->Open("x", nullptr, 15, parameters.object, nullptr),
              KelixResult::kRemuxBadDemultiplexer);
    // Milliseconds of larger time-outs would not fit.
    EXPECT_EQ(source->Open("x", nullptr, 2147484, parameters.object, stalled),
              KelixResult::kRemuxBadInputTimeout);
    // The refused calls above must not leave the source half open.
    EXPECT_EQ(source->GetExtra(nullptr), KelixResult::kRemuxNotInitialised);
    // The largest time-out accepted: 2147483 s are 2147483000 ms, which fits below 2147483647,
    // while 2147484 s would be 2147484000 ms.
    ASSERT_EQ(source->Open("x", nullptr, 2147483, parameters.object, stalled), 0);
    // Opened again without a Close in between. The new time-out of one second is the one that
    // counts, which keeps the wait in NextSample short.
    ASSERT_EQ(source->Open("x", nullptr, 1, parameters.object, stalled), 0) << "opens again";
    // Null alone does not tell an end from a time-out; Finish gives the reason.
    EXPECT_EQ(source->NextSample(), nullptr);
    EXPECT_EQ(source->Finish(), KelixResult::kRemuxInputTimeout);
    stalled->SetError(-77);
    EXPECT_EQ(source->Finish(), -77) << "the demultiplexer's own error comes first";
    EXPECT_EQ(source->Close(), 0);
    stalled->Release();
}

TEST_F(SourcesTest, CaptionsMatchTheirTimecodes) {
    // The asks of a case run in order on one source. A miss must not use up a later caption:
    // nothing is found for 10:00:00:02, yet 10:00:00:03 still is. Captions older than the first
    // ask are passed over, and after midnight 00:00:00:10 has to count as later than 23:59:59:29.
    const struct {
        const char* what;
        const char* lines;
        std::vector<std::pair<const char*, const char*>> asks;  // wanted, returned or null
    } cases[] = {
        {"within the hour",
         "10:00:00:00\t9420\n10:00:00:01\t9420 c1c2\n\n10:00:00:03\t942c\n",
         {{"10:00:00:01", "10:00:00:01"},
          {"10:00:00:02", nullptr},
          {"10:00:00:03", "10:00:00:03"},
          {"10:00:00:04", nullptr}}},
        {"captions before the video's first hour",
         "00:59:58:00\t9420\n00:59:59:00\t9420\n01:00:00:00\t9420\n01:00:01:00\t9420\n",
         {{"01:00:00:00", "01:00:00:00"},
          {"01:00:00:12", nullptr},
          {"01:00:01:00", "01:00:01:00"}}},
        {"across midnight",
         "23:59:59:29\t9420\n00:00:00:10\t9420\n",
         {{"23:59:59:00", nullptr}, {"00:00:00:00", nullptr}, {"00:00:00:10", "00:00:00:10"}}},
    };
    auto bcd = [](const std::string& tc) {
        std::uint32_t word = 0;
        // Each field takes three characters with its separator, so its digits are at f * 3 and f *
        // 3 + 1. "10:00:00:03" becomes 0x10000003.
        for (int f = 0; f < 4; ++f)
            word = (word << 8) |
                   static_cast<std::uint32_t>(((tc[f * 3] - '0') << 4) | (tc[f * 3 + 1] - '0'));
        return word;
    };
    for (const auto& c : cases) {
        // The same file is written anew for each case, so the source has to be opened after the
        // write.
        const std::string path = folder.Join("c.scc");
        ASSERT_TRUE(kelix_test::WriteFile(path, std::string("Scenarist_SCC V1.0\n\n") + c.lines));
        Held<SCCSOURCE> source{SCCSOURCE::Create()};
        ASSERT_EQ(source->Open(path.c_str(), nullptr, 15, parameters.object,
                               FabricateSccDemultiplexer(), recorder.object),
                  0);
        std::int32_t extra = 0;
        EXPECT_EQ(source->GetExtra(&extra), 0);
        EXPECT_NE(extra, 0);
        for (const auto& [wanted, returned] : c.asks) {
            KELIX::TYPEDSAMPLE* sample = source->GetSampleForTimecode(bcd(wanted));
            if (returned == nullptr) {
                EXPECT_EQ(sample, nullptr) << c.what << " " << wanted;
                continue;
            }
            ASSERT_NE(sample, nullptr) << c.what << " " << wanted;
            EXPECT_EQ(sample->type, 4);
            // For captions the start is the BCD timecode word itself, not a time in ticks.
            EXPECT_EQ(sample->body.start, static_cast<std::int64_t>(bcd(returned))) << c.what;
            EXPECT_GE(sample->body.payload.Count(), 2u);
            source->ReturnSample(sample);
        }
        EXPECT_EQ(source->Finish(), 0) << c.what;
    }
}

// Distances count 100 units per second with the frame number added, so they order timecodes but
// are no frame counts. 01:00:00:00 less 00:59:59:00 gives 100. From 23:59:59:29 to 00:00:00:00 the
// plain difference is -8639929; adding a day of 8640000 gives 71. The other way, 8639800 less a
// day gives -200. Exactly half a day, 12 * 360000, stays positive.
TEST(SccSource, TimecodeDistanceFoldsTheDay) {
    const struct {
        std::uint32_t wanted;
        std::uint32_t sample;
        std::int64_t distance;
    } cases[] = {
        {0x10000001, 0x10000000, 1},    {0x10000001, 0x10000003, -2},
        {0x01000000, 0x00595900, 100},  {0x00000000, 0x23595929, 71},
        {0x23595900, 0x00000100, -200}, {0x12000000, 0x00000000, 12 * 360000},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SCCSOURCE::TimecodeDistance(c.wanted, c.sample), c.distance);
}

}  // namespace
