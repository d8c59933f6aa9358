#include "plugins/fmp4/web/metadata_handler.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "contract/audio_config.h"
#include "contract/smpte_config.h"
#include "contract/track_lists.h"
#include "contract/video_config.h"
#include "framework/core/plugin_list.h"
#include "framework/transport/seekable_file_sockets.h"
#include "plugins/fmp4/web/tests/web_outputs_test_support.h"
#include "testing/support/test_support.h"

namespace {

constexpr std::int32_t kNotInitialised = static_cast<std::int32_t>(0xB00E0001u);

// The sink's track lists with tracks that carry their own configuration.
class Tracks {
public:
    Tracks() {
        TRACKSUPPORT::CreateList(&video);
        TRACKSUPPORT::CreateList(&audio);
        TRACKSUPPORT::CreateList(&smpte);
    }
    ~Tracks() {
        TRACKSUPPORT::ReleaseList(video);
        TRACKSUPPORT::ReleaseList(audio);
        TRACKSUPPORT::ReleaseList(smpte);
    }
    Tracks(const Tracks&) = delete;
    Tracks& operator=(const Tracks&) = delete;

    void AddVideo(std::int32_t frameRate, std::int32_t pixelX = 1) {
        VIDCONFIG::VIDEOCONFIG config;
        config.SetDimensions(1280, 720);
        config.SetImageAspect(16, 9);
        config.SetPixelAspect(pixelX, 1);
        video->Append(new TRACKSUPPORT::VIDEOTRACK(nullptr, 16, frameRate, &config));
    }
    void AddAudio(std::int32_t channels, const char* language) {
        AUDCONFIG::AUDIOCONFIG config;
        config.SetSampleRate(48000);
        auto* entry = new AUDCONFIG::AUDIOTRACK();
        for (std::int32_t c = 0; c < channels; ++c)
            entry->AddChannel(static_cast<std::uint32_t>(c));
        if (language != nullptr) entry->SetLanguage(language);
        config.AddTrack(entry);
        if (audio->GetCount() == 0) config.SetStartTick(360000000000LL);
        audio->Append(new TRACKSUPPORT::AUDIOTRACK_MONO(nullptr, 13, &config, 1, 1, 1, 0));
    }
    void AddTimecode(std::int32_t frameRate) {
        SMPTECONFIG::SMPTECONFIG config;
        if (frameRate != 0) config.SetFrameRate(static_cast<CODEC::VIDEOFRAMERATE>(frameRate));
        smpte->Append(new TRACKSUPPORT::SMPTETRACK(nullptr, &config));
    }
    std::int32_t Open(WebVtt::METADATAHANDLER* handler, const std::string& prefix) {
        return handler->Open(prefix.c_str(), "clip", "", &video, &audio, &smpte,
                             video->GetCount() > 0, static_cast<std::int32_t>(audio->GetCount()),
                             smpte->GetCount() > 0);
    }

    VIDEOTRACKLIST* video = nullptr;
    AUDIOTRACKLIST* audio = nullptr;
    SMPTETRACKLIST* smpte = nullptr;
};

std::int32_t Feed(WebVtt::METADATAHANDLER* handler, std::uint32_t bcd) {
    const std::uint8_t bytes[4] = {
        static_cast<std::uint8_t>(bcd >> 24), static_cast<std::uint8_t>(bcd >> 16),
        static_cast<std::uint8_t>(bcd >> 8), static_cast<std::uint8_t>(bcd)};
    return handler->OnTimecodeSample(0, 0, bytes, 4);
}

// A plug-in list without module information.
class SilentList : public KelixDLL::KELIXPLUGINLIST {
public:
    bool GetModuleInfo(STRINGBUFFER*, STRINGBUFFER*) override { return false; }
    bool GetModuleTimes(STRINGBUFFER*, STRINGBUFFER*) override { return false; }
};

class MetadataXml : public ::testing::Test {
protected:
    void SetUp() override {
        previous_ = KelixDLL::CurrentPluginList;
        KelixDLL::SetPluginList(&list_);
        ASSERT_TRUE(QXLibrary::RegisterFileSocketCreators());
        list_.SetBuiltIn(true);
        prefix_ = "file://" + temp_.Path() + "/";
    }
    void TearDown() override {
        list_.SetBuiltIn(false);
        KelixDLL::SetPluginList(previous_);
    }
    std::string Path(const char* state) const {
        return temp_.Join(std::string("clip_metadata_") + state + ".xml");
    }
    // The text of an XPath expression over one file; the file must be well-formed.
    std::string XPath(const char* state, const std::string& expression) {
        std::string output;
        EXPECT_EQ(kelix_test::RunCommand("xmllint --noout " + kelix_test::Quote(Path(state)),
                                         &output, true),
                  0)
            << output;
        output.clear();
        kelix_test::RunCommand("xmllint --xpath " + kelix_test::Quote(expression) + " " +
                                   kelix_test::Quote(Path(state)),
                               &output, false);
        while (!output.empty() && output.back() == '\n') output.pop_back();
        return output;
    }

    kelix_test::TempFolder temp_;
    KelixDLL::KELIXPLUGINLIST list_;
    KelixDLL::IKelixPluginList* previous_ = nullptr;
    std::string prefix_;
};

TEST_F(MetadataXml, ThreeFramesInOneRunAndTheGoldenInitialFile) {
    Tracks tracks;
    tracks.AddVideo(1);
    tracks.AddAudio(2, "en");
    tracks.AddAudio(1, "");
    tracks.AddTimecode(1);
    WebVtt::METADATAHANDLER handler(1);
    EXPECT_EQ(Feed(&handler, 0x10000000), kNotInitialised);
    EXPECT_EQ(handler.Finish(), kNotInitialised);
    ASSERT_EQ(tracks.Open(&handler, prefix_), 0);
    for (std::uint32_t tc : {0x10000000u, 0x10000001u, 0x10000002u})
        ASSERT_EQ(Feed(&handler, tc), 0);
    ASSERT_EQ(handler.Finish(), 0);

    EXPECT_EQ(XPath("complete", "string(/metadata/@state)"), "complete");
    EXPECT_EQ(XPath("complete", "string(/metadata/video/@timecodestart)"), "10:00:00:00");
    EXPECT_EQ(XPath("complete", "string(/metadata/video/@timecodeend)"), "10:00:00:02");
    EXPECT_EQ(XPath("complete", "string(/metadata/video/@frames)"), "3");
    EXPECT_EQ(XPath("complete", "count(//timecodes/timecode)"), "1");
    EXPECT_EQ(XPath("complete", "string(//timecodes/timecode/@frames)"), "3");
    EXPECT_EQ(XPath("complete", "string(/metadata/audio/track[@id='0']/@language)"), "en");
    EXPECT_EQ(XPath("complete", "count(/metadata/audio/track[@id='1']/@language)"), "0");
    EXPECT_EQ(XPath("complete", "string(/metadata/audio/@starttick)"), "360000000000");
    EXPECT_EQ(XPath("initial", "string(/metadata/video/@timecoderate)"), "25fps");

    // The importer's input: equal to the checked-in copy but for the host's values.
    std::string initial = kelix_test::ReadFile(Path("initial"));
    for (const char* element : {"executable", "version", "local", "utc"}) {
        std::regex value("<" + std::string(element) + ">[^<]*</" + element + ">");
        initial =
            std::regex_replace(initial, value, "<" + std::string(element) + ">*</" + element + ">");
    }
    EXPECT_EQ(initial, kelix_test::ReadFile(WEBOUTPUTS_GOLDEN_DIR "/clip_metadata_initial.xml"));
}

TEST_F(MetadataXml, RunsBreakOnJumpsAndMissingTimecodes) {
    struct Case {
        const char* name;
        std::int32_t rate;
        std::vector<std::uint32_t> samples;  // 0xFFFFFFFF: a 3-byte sample, 0xFFFFFFFE: 5 bytes
        std::vector<std::pair<std::string, std::string>> runs;
        const char* end;
    } cases[] = {
        {"jump after five",
         1,
         {0x10000000, 0x10000001, 0x10000002, 0x10000003, 0x10000004, 0x11000000, 0x11000001},
         {{"10:00:00:00", "5"}, {"11:00:00:00", "2"}},
         "11:00:00:01"},
        {"drop frame",
         2,
         {0x00005928, 0x00005929, 0x00010002, 0x00010003},
         {{"00:00:59;28", "4"}},
         "00:01:00;03"},
        {"short and long samples",
         1,
         {0x10000000, 0x10000001, 0xFFFFFFFF, 0xFFFFFFFE},
         {{"10:00:00:00", "2"}, {"--:--:--:--", "2"}},
         "--:--:--:--"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Tracks tracks;
        tracks.AddVideo(c.rate);
        tracks.AddTimecode(c.rate);
        WebVtt::METADATAHANDLER handler(1);
        ASSERT_EQ(tracks.Open(&handler, prefix_), 0);
        for (std::uint32_t tc : c.samples) {
            const std::uint8_t bytes[5] = {1, 2, 3, 4, 5};
            if (tc == 0xFFFFFFFF)
                ASSERT_EQ(handler.OnTimecodeSample(0, 0, bytes, 3), 0);
            else if (tc == 0xFFFFFFFE)
                ASSERT_EQ(handler.OnTimecodeSample(0, 0, bytes, 5), 0);
            else
                ASSERT_EQ(Feed(&handler, tc), 0);
        }
        ASSERT_EQ(handler.Finish(), 0);
        EXPECT_EQ(XPath("complete", "count(//timecodes/timecode)"), std::to_string(c.runs.size()));
        for (std::size_t i = 0; i < c.runs.size(); ++i) {
            const std::string at = "(//timecodes/timecode)[" + std::to_string(i + 1) + "]";
            EXPECT_EQ(XPath("complete", "string(" + at + "/@start)"), c.runs[i].first);
            EXPECT_EQ(XPath("complete", "string(" + at + "/@frames)"), c.runs[i].second);
        }
        EXPECT_EQ(XPath("complete", "string(/metadata/video/@timecodeend)"), c.end);
        EXPECT_EQ(XPath("complete", "string(/metadata/video/@pixelaspect)"), "1/1");
    }
}

TEST_F(MetadataXml, AudioOnlyUnsetHostAndNoPixelAspect) {
    SilentList silent;
    KelixDLL::SetPluginList(&silent);
    ASSERT_TRUE(QXLibrary::RegisterFileSocketCreators());
    silent.SetBuiltIn(true);
    Tracks tracks;
    tracks.AddAudio(2, "fr");
    tracks.AddTimecode(0);  // rate undefined, no video to derive it from
    WebVtt::METADATAHANDLER handler(1);
    ASSERT_EQ(tracks.Open(&handler, prefix_), 0);
    for (std::uint32_t tc : {0x01000000u, 0x05000000u, 0x01000002u})
        ASSERT_EQ(Feed(&handler, tc), 0);
    ASSERT_EQ(handler.Finish(), 0);
    EXPECT_EQ(XPath("complete", "string(/metadata/application/executable)"), "{unset}");
    EXPECT_EQ(XPath("complete", "string(/metadata/datetime/utc)"), "{unset}");
    EXPECT_EQ(XPath("complete", "count(/metadata/video)"), "0");
    EXPECT_EQ(XPath("complete", "string(/metadata/audio/@timecodestart)"), "01:00:00:00");
    EXPECT_EQ(XPath("complete", "string(/metadata/audio/@frames)"), "3");
    silent.SetBuiltIn(false);
    KelixDLL::SetPluginList(&list_);

    Tracks square;
    square.AddVideo(1, 0);
    WebVtt::METADATAHANDLER second(1);
    ASSERT_EQ(square.Open(&second, prefix_), 0);
    ASSERT_EQ(second.Finish(), 0);
    EXPECT_EQ(XPath("complete", "count(/metadata/video/@pixelaspect)"), "0");
    EXPECT_EQ(XPath("complete", "string(/metadata/video/@timecodestart)"), "--:--:--:--");
}

TEST(MetadataLanguage, LongTextIsCutOnACharacterBoundary) {
    std::string text;
    for (int i = 0; i < 40; ++i) text += "\xC3\xA9";  // 80 bytes of two-byte characters
    const std::string kept = WebVtt::METADATAHANDLER::KeptLanguage(text.c_str());
    EXPECT_EQ(kept.size(), 62u);
    EXPECT_EQ(kept, text.substr(0, 62));
    EXPECT_EQ(WebVtt::METADATAHANDLER::KeptLanguage("en"), "en");
}

class MetadataFailures : public webtest::OutputsTest {};

TEST_F(MetadataFailures, ADeadSocketFailsTheWriteAndAClearFlagWritesNothing) {
    Tracks tracks;
    tracks.AddVideo(1);
    tracks.AddTimecode(1);
    WebVtt::METADATAHANDLER handler(1);
    ASSERT_EQ(tracks.Open(&handler, "file:///out/"), 0);
    webtest::State().failSends = true;
    EXPECT_EQ(Feed(&handler, 0x10000000), static_cast<std::int32_t>(0xB0010003u));
    webtest::State().failSends = false;
    EXPECT_EQ(Feed(&handler, 0x10000000), 0);
    webtest::State().failSends = true;
    EXPECT_EQ(handler.Finish(), static_cast<std::int32_t>(0xB0010003u));
    webtest::State().failSends = false;

    webtest::State() = webtest::Outputs();
    WebVtt::METADATAHANDLER quiet(0);
    ASSERT_EQ(tracks.Open(&quiet, "file:///out/"), 0);
    EXPECT_EQ(Feed(&quiet, 0x10000000), 0);
    EXPECT_EQ(quiet.Finish(), 0);
    EXPECT_EQ(webtest::State().fabricated, 0);
    EXPECT_TRUE(webtest::State().files.empty());
}

}  // namespace
