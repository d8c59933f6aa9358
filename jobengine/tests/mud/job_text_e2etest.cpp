// The job text read by the job engine: inputs opened through the readers of
// their types, outputs through their multiplexers, and every refusal with
// its own code. Media made by ffmpeg, readers and multiplexers loaded as the
// test plug-ins.
#include <filesystem>
#include <string>

#include "jobengine/mud_results.h"
#include "jobengine/mud_source.h"
#include "jobengine/tests/mud/mud_test_support.h"

namespace {

using namespace mudtest;

class JobTextTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        LoadPlugins();
        folder = new kelix_test::TempFolder("kelix_mud_job");
        wav = folder->Join("a.wav");
        bracketed = folder->Join("clip[0].wav");
        mov = folder->Join("a.mov");
        scc = folder->Join("a.scc");
        Shell(Ffmpeg("-f lavfi -i sine=sample_rate=48000 -t 1 -ac 2 -c:a pcm_s16le " +
                     kelix_test::Quote(wav)));
        Shell("cp " + kelix_test::Quote(wav) + " " + kelix_test::Quote(bracketed));
        Shell(
            Ffmpeg("-f lavfi -i testsrc2=size=320x240:rate=25 -f lavfi -i "
                   "sine=sample_rate=48000 -t 1 -map 0:v -map 1:a -map 1:a -c:v libx264 -preset "
                   "ultrafast -c:a pcm_s16le -ac 2 -timecode 10:00:00:00 " +
                   kelix_test::Quote(mov)));
        ASSERT_TRUE(kelix_test::WriteFile(scc, "Scenarist_SCC V1.0\n\n10:00:00:00\t9420 9420\n"));
    }
    static void TearDownTestSuite() { delete folder; }

    static std::string Null() { return Output("null", "file:///dev/null"); }
    static std::string Main() { return Input("mxfopatom", wav); }

    static kelix_test::TempFolder* folder;
    static std::string wav, bracketed, mov, scc;
};

kelix_test::TempFolder* JobTextTest::folder = nullptr;
std::string JobTextTest::wav, JobTextTest::bracketed, JobTextTest::mov, JobTextTest::scc;

TEST_F(JobTextTest, JobTextsOpenOrFailWithTheirCodes) {
    using namespace KelixResult;
    const struct {
        const char* name;
        std::string text;
        std::int32_t code;
    } cases[] = {
        {"mov input and null output", JobText(Input("mov", mov) + Null()), kOk},
        {"mp4 names the same reader", JobText(Input("mp4", mov) + Null()), kOk},
        {"hls reader over a file", JobText(Input("hls", mov) + Null()), kOk},
        {"mxf with both brackets reads as 17", JobText(Input("mxf", bracketed) + Null()), kOk},
        {"mxf without brackets is 16", JobText(Input("mxf", mov) + Null()), kOk},
        {"mxf with one bracket is 16", JobText(Input("mxf", folder->Join("x[.wav")) + Null()),
         Code(0xB018001C)},
        {"second main input", JobText(Main() + Input("mov", mov) + Null()), kRemuxInputDefined},
        {"any number of wav inputs",
         JobText(Main() + Input("wav", wav) + Input("wav", wav) + Input("wav", wav) + Null()), kOk},
        {"second scc input", JobText(Input("scc", scc) + Input("scc", scc) + Null()),
         kRemuxInputDefined},
        {"scc with a language", JobText(Input("scc", scc, "<language>eng</language>") + Null()),
         kRemuxSpuriousLanguage},
        {"time-out 0", JobText(Input("mov", mov, "<timeout>0</timeout>") + Null()),
         kRemuxBadInputTimeout},
        {"time-out with a unit", JobText(Input("mov", mov, "<timeout>5s</timeout>") + Null()),
         kRemuxBadInputTimeout},
        {"time-out with a sign", JobText(Input("mov", mov, "<timeout>+5</timeout>") + Null()),
         kRemuxBadInputTimeout},
        {"longest time-out", JobText(Input("mov", mov, "<timeout>2147483</timeout>") + Null()),
         kOk},
        {"time-out whose milliseconds overflow",
         JobText(Input("mov", mov, "<timeout>2147484</timeout>") + Null()), kRemuxBadInputTimeout},
        {"time-out beyond 32 bits",
         JobText(Input("mov", mov, "<timeout>99999999999999999999</timeout>") + Null()),
         kRemuxBadInputTimeout},
        {"second time-out",
         JobText(Input("mov", mov, "<timeout>5</timeout><timeout>6</timeout>") + Null()),
         kRemuxBadInputTimeout},
        {"no output after opened inputs", JobText(Input("mov", mov)), kRemuxNoOutput},
        {"empty job", "<job/>", kRemuxNoOutput},
        {"root other than job", "<jobs>" + Null() + "</jobs>", kRemuxBadXmlSyntax},
        {"unlisted input child", JobText(Input("mov", mov, "<speed>2</speed>") + Null()),
         kRemuxBadXmlSyntax},
        {"input with text",
         JobText("<input>x<type>mov</type><url>" + mov + "</url></input>" + Null()),
         kRemuxBadXmlSyntax},
        {"unlisted job child", JobText(Main() + Null() + "<colour>red</colour>"),
         kRemuxBadXmlSyntax},
        {"input type unknown", JobText(Input("avi", mov) + Null()), kRemuxBadInputType},
        {"input type is case-sensitive", JobText(Input("MOV", mov) + Null()), kRemuxBadInputType},
        {"input without type", JobText("<input><url>" + mov + "</url></input>" + Null()),
         kRemuxBadInputType},
        {"input without url", JobText("<input><type>mov</type></input>" + Null()),
         kRemuxBadInputUrl},
        {"second input url", JobText(Input("mov", mov, "<url>" + mov + "</url>") + Null()),
         kRemuxBadInputUrl},
        {"input type as attribute",
         JobText("<input type=\"mov\"><url>" + mov + "</url></input>" + Null()), kOk},
        {"avi output", JobText(Main() + Null() + Output("avi", "file:///dev/null")),
         kRemuxBadOutputType},
        {"output without url", JobText(Main() + "<output><type>null</type></output>"),
         kRemuxBadOutputUrl},
        {"output with an empty type", JobText(Main() + Output("", "file:///dev/null")),
         kRemuxBadOutputType},
        {"second muxprofile",
         JobText(Main() + Null() + "<muxprofile>a</muxprofile><muxprofile>b</muxprofile>"),
         kRemuxBadMuxProfile},
        {"second framecount",
         JobText(Main() + Null() + "<framecount>1</framecount><framecount>2</framecount>"),
         kRemuxBadFrameCount},
        {"videotype the parameters refuse",
         JobText(Main() + Null() + "<videotype>NoSuchType</videotype>"), kRemuxBadVideoType},
        {"audiotrackmode the parameters refuse",
         JobText(Main() + Null() + "<audiotrackmode>Sideways</audiotrackmode>"),
         kRemuxBadAudioTrackMode},
        {"mov input that does not open", JobText(Input("mov", folder->Join("none.mov")) + Null()),
         Code(0xB0180073)},
        {"wav input that does not open",
         JobText(Main() + Input("wav", folder->Join("none.wav")) + Null()), Code(0xB018001D)},
        {"c300 without a reader", JobText(Input("c300", mov) + Null()), Code(0xB0030052)},
        {"p2 without a reader", JobText(Input("p2", mov) + Null()), Code(0xB0030050)},
        {"pfr without a reader", JobText(Input("pfr", mov) + Null()), Code(0xB0030055)},
        // The host makes the "hls" multiplexer itself; its children come at the start.
        {"hls output", JobText(Main() + Output("hls", folder->Join("h"))), kOk},
        {"amt output without a multiplexer", JobText(Main() + Output("amt", "x")),
         Code(0xB0030053)},
        {"mov output that cannot be written",
         JobText(Main() + Output("mov", "file:///proc/kelix-none/out.mov")), Code(0xB018001F)},
        {"not XML", "<job><input>", Code(0xB0100003)},
    };
    for (const auto& c : cases) {
        Job job;
        EXPECT_EQ(job.Initialise(c.text), c.code)
            << c.name << ": " << std::hex << job.Initialise(c.text);
        // A refused job leaves nothing open.
        if (c.code < 0) {
            EXPECT_FALSE(job.mud->IsInitialised()) << c.name;
            EXPECT_FALSE(job.mud->HasMainSource()) << c.name;
            EXPECT_EQ(job.mud->SinkCount(), 0u) << c.name;
        }
    }
}

// A text that parses with an entry no job takes: the code is "bad XML syntax", the failure
// text names the entry (never an element's own text, which may be a URL with a password).
TEST_F(JobTextTest, AnEntryNoJobTakesIsNamed) {
    const struct {
        const char* name;
        std::string text;
        std::string says;
    } cases[] = {
        {"root other than job", "<jobs>" + Null() + "</jobs>",
         "the job text's root element is <jobs>, not <job>"},
        {"unlisted input child", JobText(Input("mov", mov, "<speed>2</speed>") + Null()),
         "job/input/speed: a job takes no element or attribute of that name"},
        {"unlisted job child", JobText(Main() + Null() + "<colour>red</colour>"),
         "job/colour: a job takes no element or attribute of that name"},
        {"unlisted attribute", JobText("<input kind=\"main\"><type>mov</type></input>" + Null()),
         "job/input/kind: a job takes no element or attribute of that name"},
        {"input with text",
         JobText("<input>https://user:secret@host/<type>mov</type><url>" + mov + "</url></input>" +
                 Null()),
         "job/input holds text of its own; it takes elements only"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Job job;
        EXPECT_EQ(job.Initialise(c.text), KelixResult::kRemuxBadXmlSyntax);
        EXPECT_EQ(job.mud->FailureText(), c.says);
        // The next job starts without it.
        EXPECT_EQ(job.Initialise(JobText(Main() + Null())), 0);
        EXPECT_EQ(job.mud->FailureText(), "");
    }
}

TEST_F(JobTextTest, OpenedJobHoldsItsSourcesSinksAndValues) {
    Job job;
    ASSERT_EQ(job.Initialise(JobText(
                  Input("mov", mov, "<language>eng</language><languages>fra</languages>") +
                  Input("wav", wav) + Input("wav", wav) + Input("scc", scc) + Null() +
                  Output("mov", "file://" + folder->Join("out.mov")) +
                  "<framecount>100</framecount><audiotrackmode>alltracks</audiotrackmode>"
                  "<audiobitrate>192000</audiobitrate><h264processing>disabled</h264processing>")),
              0);
    MUD* mud = job.mud.get();
    EXPECT_TRUE(mud->IsInitialised());
    EXPECT_TRUE(mud->HasMainSource());
    EXPECT_TRUE(mud->HasCaptionSource());
    EXPECT_EQ(mud->WavSourceCount(), 2u);
    EXPECT_EQ(mud->SinkCount(), 2u);
    EXPECT_FALSE(mud->HlsOutput());
    std::int32_t value = 0;
    ASSERT_TRUE(mud->FrameCount(value));
    EXPECT_EQ(value, 100);
    ASSERT_TRUE(mud->AudioBitRate(value));
    EXPECT_EQ(value, 192000);
    EXPECT_FALSE(mud->FrameOrigin(value));
    EXPECT_EQ(mud->AudioTrackMode(), 1);
    EXPECT_EQ(mud->H264Processing(), 2);
    // The two language elements joined, in order, on the input's one track.
    std::int32_t type = 0, rate = 0;
    AUDIOCONFIG audio;
    ASSERT_EQ(mud->MainSource()->GetAudio(&type, &rate, &audio), 0);
    ASSERT_EQ(audio.GetTrackCount(), 2);
    EXPECT_STREQ(audio.GetTrack(0)->GetLanguage(), "eng");
    EXPECT_STREQ(audio.GetTrack(1)->GetLanguage(), "fra");

    // CloseJob returns the engine to its defaults.
    EXPECT_EQ(mud->CloseJob(), 0);
    EXPECT_FALSE(mud->IsInitialised());
    EXPECT_FALSE(mud->HasMainSource());
    EXPECT_EQ(mud->SinkCount(), 0u);
    EXPECT_FALSE(mud->FrameCount(value));
    EXPECT_EQ(mud->AudioTrackMode(), 2);
    EXPECT_EQ(mud->H264Processing(), 3);
    EXPECT_EQ(mud->OnSample(2, 0, 0, 1, "x", 1), KelixResult::kRemuxNotInitialised);
}

TEST_F(JobTextTest, MuxProfileAndOutputUrlReachTheParametersAsEachSinkOpens) {
    const std::string url = "file://" + folder->Join("out.mxf");
    // Each output a file of its own: one file takes one output at a time.
    const std::string url2 = "file://" + folder->Join("out2.mxf");
    {
        // The profile stays for a later output without one of its own.
        Job job;
        ASSERT_EQ(job.Initialise(
                      JobText(Main() + Output("mxf:RP2027_PCM_VBE", url) + Output("mxf", url2))),
                  0);
        EXPECT_EQ(job.Parameter("MUXPROFILE"), "RP2027_PCM_VBE");
    }
    {
        // A later output's own profile takes the place of the one before.
        Job job;
        ASSERT_EQ(job.Initialise(JobText(Main() + Output("mxf:RP2027_PCM_CBE", url) +
                                         Output("mxf:RP2027_PCM_VBE", url2))),
                  0);
        EXPECT_EQ(job.Parameter("MUXPROFILE"), "RP2027_PCM_VBE");
    }
    {
        // Outputs that open their own files keep their URL in "OUTPUTURL";
        // those the sink opens clear it.
        Job job;
        const std::string hls = "file://" + folder->Join("hls/index.m3u8");
        ASSERT_EQ(job.Initialise(JobText(Main() + Output("hls-fmp4", hls))), 0);
        EXPECT_EQ(job.Parameter("OUTPUTURL"), hls);
        EXPECT_TRUE(job.mud->HlsOutput());
        ASSERT_EQ(job.Initialise(JobText(Main() + Output("hls-fmp4", hls) + Output("mxf", url))),
                  0);
        EXPECT_EQ(job.Parameter("OUTPUTURL"), "<unset>");
        EXPECT_TRUE(job.mud->HlsOutput());
    }
}

// A profile value no profile has (a slip of one letter, another name, none) would be
// written as the first profile of the input's codings with exit 0: it is refused before
// any output opens, naming the value, where it was given and the profiles there are.
TEST_F(JobTextTest, AProfileNoProfileHasIsRefusedByName) {
    const std::string url = "file://" + folder->Join("profile.mxf");
    const std::string profiles =
        " is no MXF profile; the profiles are H264_AAC, RP2027_PCM_CBE, RP2027_PCM_VBE, "
        "MPEG2_AES and DV100_AES";
    const struct {
        const char* name;
        std::string text;
        std::string says;  // "" for a job that opens
    } cases[] = {
        {"one letter off",
         JobText(Main() + Output("mxf", url) + "<muxprofile>H264_ACC</muxprofile>"),
         "job/muxprofile: \"H264_ACC\"" + profiles},
        {"another name", JobText(Main() + Output("mxf", url) + "<muxprofile>FOO</muxprofile>"),
         "job/muxprofile: \"FOO\"" + profiles},
        {"empty", JobText(Main() + Output("mxf", url) + "<muxprofile></muxprofile>"),
         "job/muxprofile: \"\"" + profiles},
        {"lower case", JobText(Main() + Output("mxf", url) + "<muxprofile>h264_aac</muxprofile>"),
         "job/muxprofile: \"h264_aac\"" + profiles},
        {"an output's own", JobText(Main() + Output("mxf:FOO", url)),
         "job/output/type: \"FOO\"" + profiles},
        {"an output's own, empty", JobText(Main() + Output("mxf:", url)),
         "job/output/type: \"\"" + profiles},
        {"a profile's name",
         JobText(Main() + Output("mxf", url) + "<muxprofile>H264_AAC</muxprofile>"), ""},
        {"another profile's name",
         JobText(Main() + Output("mxf", url) + "<muxprofile>MPEG2_AES</muxprofile>"), ""},
        // Both places take a value alike: blanks at its ends are the text's, not the value's.
        {"blanks around the element's value",
         JobText(Main() + Output("mxf", url) + "<muxprofile> H264_AAC\n</muxprofile>"), ""},
        {"blanks around an output's own", JobText(Main() + Output("mxf : H264_AAC ", url)), ""},
        // A no-break space is no blank of the text: refused, and shown as what it is.
        {"a no-break space in the element",
         JobText(Main() + Output("mxf", url) + "<muxprofile>H264_AAC\xC2\xA0</muxprofile>"),
         "job/muxprofile: \"H264_AAC<no-break space>\"" + profiles},
        {"a no-break space in an output's own",
         JobText(Main() + Output("mxf:\xC2\xA0H264_AAC", url)),
         "job/output/type: \"<no-break space>H264_AAC\"" + profiles},
        {"given twice",
         JobText(Main() + Output("mxf", url) + "<muxprofile>H264_AAC</muxprofile>" +
                 "<muxprofile>MPEG2_AES</muxprofile>"),
         "job/muxprofile: given twice; a job takes one value"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Job job;
        EXPECT_EQ(job.Initialise(c.text), c.says.empty() ? 0 : KelixResult::kRemuxBadMuxProfile);
        EXPECT_EQ(job.mud->FailureText(), c.says);
        if (!c.says.empty()) {
            EXPECT_EQ(job.mud->SinkCount(), 0u);
            EXPECT_FALSE(std::filesystem::exists(folder->Join("profile.mxf.lock")));
        }
    }
}

TEST_F(JobTextTest, TypedAddersUseTheirRows) {
    Job job;
    ASSERT_EQ(job.Initialise(JobText(Main() + Null())), 0);
    MUD* mud = job.mud.get();
    using namespace KelixResult;
    EXPECT_EQ(mud->AddMovSource(mov.c_str(), nullptr, 15), kRemuxInputDefined);
    EXPECT_EQ(mud->AddWavSource(wav.c_str(), nullptr, 15), kOk);
    EXPECT_EQ(mud->AddWavSource(folder->Join("none.wav").c_str(), nullptr, 15), Code(0xB018001D));
    EXPECT_EQ(mud->AddSccSource(scc.c_str(), nullptr, 15), kOk);
    EXPECT_EQ(mud->AddSccSource(scc.c_str(), nullptr, 15), kRemuxInputDefined);
    EXPECT_EQ(mud->AddC300Source(mov.c_str(), nullptr, 15), Code(0xB0030052));
    EXPECT_EQ(mud->AddNullSink("file:///dev/null", nullptr), kOk);
    EXPECT_EQ(mud->AddHlsSink("x", nullptr), kOk);
    EXPECT_EQ(mud->AddWavSink("x", nullptr), Code(0xB0030054));
    EXPECT_EQ(mud->AddHlsTsSink("x", nullptr), Code(0xB0030067));
    // The typed HLS adders leave the flag to the job text.
    EXPECT_EQ(mud->AddHlsFmp4Sink(("file://" + folder->Join("t.m3u8")).c_str(), nullptr), kOk);
    EXPECT_FALSE(mud->HlsOutput());
    EXPECT_EQ(mud->WavSourceCount(), 1u);
    EXPECT_EQ(mud->SinkCount(), 4u);
    // A source of an unknown kind.
    EXPECT_EQ(mud->AddSource(
                  7, wav.c_str(), nullptr, 15,
                  [] { return FabricateObjectById<IKelixDemultiplexer>(22); }, 1, 2),
              kRemuxInternal);
}

TEST_F(JobTextTest, UrlsWithADollarPassUnchanged) {
    // Job values expand only variables the document itself defines: an
    // environment value never reaches a URL.
    setenv("KELIXJOBVAR", "/etc", 1);
    const std::string odd = folder->Join("cost$(KELIXJOBVAR)$5.wav");
    Shell("cp " + kelix_test::Quote(wav) + " " + kelix_test::Quote(odd));
    Job job;
    ASSERT_EQ(job.Initialise(JobText(Input("mxfopatom", odd) + Null())), 0);
    EXPECT_TRUE(job.mud->HasMainSource());
    Job defined;
    ASSERT_EQ(defined.Initialise("<?define dir = \"" + folder->Path() + "\"?>" +
                                 JobText(Input("mxfopatom", "$(dir)/a.wav") + Null())),
              0);
}

}  // namespace

namespace {

TEST_F(JobTextTest, FirstForwardingFailureIsLatchedAndLaterSamplesDropped) {
    Job job;
    ASSERT_EQ(job.Initialise(JobText(Main() + Null())), 0);
    MUD* mud = job.mud.get();
    // A sink that was closed refuses the sample: the sample callback
    // answers 0 and keeps the first code.
    ASSERT_EQ(mud->Sinks()->GetAt(0)->Close(), 0);
    EXPECT_EQ(mud->OnSample(2, 0, 0, 100, "abcd", 4), 0);
    EXPECT_TRUE(mud->IsFailed());
    EXPECT_EQ(mud->OnSample(1, 0, 0, 100, "abcd", 4), 0);
    EXPECT_EQ(mud->OnRawSample(1, 0, 0, 100, "abcd", 4, 0), 0);
    mud->OnSampleError(KelixResult::kRemuxInternal);
    EXPECT_EQ(mud->TakeError(), KelixResult::kRemuxNotInitialised);
    EXPECT_EQ(mud->TakeError(), 0);
    // Side data of video is held for the next sample of the same span only.
    SAMPLECONFIG::SAMPLECONFIG side;
    side.SetSampleTimecode(0x10000000);
    EXPECT_EQ(mud->OnSideData(1, 0, 0, 100, &side), 0);
    EXPECT_EQ(mud->OnSideData(2, 0, 0, 100, &side), 0);
    mud->OnEndOfStream(2, 0);
    EXPECT_EQ(mud->PendingEndsOfStream(), -1);
    EXPECT_EQ(mud->CloseJob(), 0);
    EXPECT_EQ(mud->PendingEndsOfStream(), 0);
    EXPECT_FALSE(mud->IsFailed());
}

}  // namespace
