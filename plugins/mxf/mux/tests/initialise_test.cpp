/*
 * Runs the multiplexer's Initialise over track lists and checks its result code, the profile it
 * picks and the values it derives from tracks and parameters. A test fills a TrackLists, sets
 * parameters on a MuxRun, calls Initialise and reads the outcome through the multiplexer's
 * accessors. Parameters must be set before Initialise, which is where they take effect. Several
 * tests reuse one multiplexer to show what a failure releases, what a second Initialise is
 * refused, and what survives Reset.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "plugins/mxf/mux/mux_results.h"
#include "plugins/mxf/mux/tests/mux_fixture.h"

namespace {

using namespace muxtest;
using namespace KelixResult;

constexpr std::int32_t H264 = CODEC::VIDEOTYPE_H264;
constexpr std::int32_t DV = CODEC::VIDEOTYPE_DV;
constexpr std::int32_t MPEG2 = CODEC::VIDEOTYPE_MPEG2;
constexpr std::int32_t AAC = CODEC::AUDIOTYPE_AAC;
constexpr std::int32_t LPCM = CODEC::AUDIOTYPE_LPCM;
constexpr std::int32_t PCM16LE = CODEC::AUDIOTYPE_PCM16_LE;
constexpr std::int32_t PCM16BE = CODEC::AUDIOTYPE_PCM16_BE;
constexpr std::int32_t PCM24BE = CODEC::AUDIOTYPE_PCM24_BE;
constexpr std::int32_t R25 = CODEC::VIDEOFRAMERATE_25;

// The alpha flag is what sets this apart from the picture track's configuration; the size is the
// same.
VIDEOCONFIG Alpha() {
    VIDEOCONFIG config = VideoConfig(1920, 1080);
    config.SetAlpha(true);
    return config;
}

void Video(TrackLists& t, std::int32_t coding) {
    t.AddVideo(coding, R25, VideoConfig(1920, 1080));
}
void Audio(TrackLists& t, std::int32_t coding, int count = 1) {
    for (int i = 0; i < count; ++i) t.AddAudio(coding, AudioConfig(48000, 2));
}

// One row of the profile table. The track list is built by a function, so that each row starts
// from an empty TrackLists. A null profile marks a row that must fail, and result then holds the
// expected code.
struct Case {
    const char* name;
    std::function<void(TrackLists&)> tracks;
    const char* muxProfile;  // MUXPROFILE, or null
    std::int32_t result;
    const char* profile;  // the chosen profile on success
};

// Which profile the codings select, and what the track set's faults give.
// Every failure leaves the multiplexer uninitialised holding nothing.
const Case kCases[] = {
    {"h264 with two aac", [](TrackLists& t) { Video(t, H264), Audio(t, AAC, 2); }, nullptr, 0,
     "H264_AAC"},
    {"pcm24 be, VBE asked", [](TrackLists& t) { Video(t, H264), Audio(t, PCM24BE); },
     "RP2027_PCM_VBE", 0, "RP2027_PCM_VBE"},
    {"pcm24 be, lower case", [](TrackLists& t) { Video(t, H264), Audio(t, PCM24BE); },
     "rp2027_pcm_vbe", 0, "RP2027_PCM_CBE"},
    {"pcm24 be, none asked", [](TrackLists& t) { Video(t, H264), Audio(t, PCM24BE); }, nullptr, 0,
     "RP2027_PCM_CBE"},
    {"dv with lpcm", [](TrackLists& t) { Video(t, DV), Audio(t, LPCM); }, nullptr, 0, "DV100_AES"},
    {"mpeg2 with pcm le", [](TrackLists& t) { Video(t, MPEG2), Audio(t, PCM16LE); }, nullptr, 0,
     "MPEG2_AES"},
    {"dv with pcm be", [](TrackLists& t) { Video(t, DV), Audio(t, PCM16BE); }, nullptr,
     kMultiplexerNoCombination, nullptr},
    {"video only", [](TrackLists& t) { Video(t, H264); }, nullptr, kMultiplexerNoCombination,
     nullptr},
    {"audio only", [](TrackLists& t) { Audio(t, AAC); }, nullptr, kMultiplexerBadVideoFormat,
     nullptr},
    {"alpha second track",
     [](TrackLists& t) {
         // A second video track is accepted when it carries alpha. It is not counted as a picture
         // track: the test below still expects a VideoCount of 1.
         Video(t, H264);
         t.AddVideo(H264, R25, Alpha());
         Audio(t, AAC);
     },
     nullptr, 0, "H264_AAC"},
    {"three video, one alpha",
     [](TrackLists& t) {
         // Two plain tracks and one with alpha are refused, so the alpha allowance does not
         // stretch to a third track.
         Video(t, H264);
         Video(t, H264);
         t.AddVideo(H264, R25, Alpha());
         Audio(t, AAC);
     },
     nullptr, kMultiplexerBadVideoInformation, nullptr},
    {"32 audio tracks", [](TrackLists& t) { Video(t, H264), Audio(t, AAC, 32); }, nullptr, 0,
     "H264_AAC"},
    {"33 audio tracks", [](TrackLists& t) { Video(t, H264), Audio(t, AAC, 33); }, nullptr,
     kMultiplexerBadAudioInformation, nullptr},
    {"video coding disagrees",
     [](TrackLists& t) {
         // The fourth argument gives a coding that contradicts the track's own H264, and the
         // mismatch is reported with an encoder code.
         t.AddVideo(H264, R25, VideoConfig(64, 64), MPEG2);
         Audio(t, AAC);
     },
     nullptr, kEncoderBadVideoFormat, nullptr},
    {"video frame rate disagrees",
     [](TrackLists& t) {
         // Here only the frame rate contradicts the track, 50 against 25, so the result names the
         // frame rate and not the format.
         t.AddVideo(H264, R25, VideoConfig(64, 64), -1, CODEC::VIDEOFRAMERATE_50);
         Audio(t, AAC);
     },
     nullptr, kEncoderBadVideoFrameRate, nullptr},
    {"first audio coding disagrees",
     [](TrackLists& t) {
         Video(t, H264);
         t.AddAudio(AAC, AudioConfig(48000, 2), PCM16LE);
     },
     nullptr, kEncoderBadAudioFormat, nullptr},
    {"later audio coding disagrees",
     [](TrackLists& t) {
         // The first audio track is sound and the second contradicts itself, which shows that the
         // check goes past the first track.
         Video(t, H264);
         Audio(t, AAC);
         t.AddAudio(AAC, AudioConfig(48000, 2), PCM16LE);
     },
     nullptr, kEncoderBadAudioFormat, nullptr},
    {"later audio of another coding",
     [](TrackLists& t) {
         // Each track agrees with itself here, but the second differs from the first. That is a
         // fault of the set, so it gets a multiplexer code and not the encoder code of the two
         // cases above.
         Video(t, H264);
         Audio(t, AAC);
         Audio(t, PCM16LE);
     },
     nullptr, kMultiplexerBadAudioFormat, nullptr},
    {"audio without sample rate",
     [](TrackLists& t) {
         Video(t, H264);
         t.AddAudio(AAC, AudioConfig(0, 2));
     },
     nullptr, kMultiplexerBadAudioInformation, nullptr},
    {"audio without channels",
     [](TrackLists& t) {
         // The zero channel count sits on the second track, so the audio values of later tracks
         // must be checked as well.
         Video(t, H264);
         Audio(t, AAC);
         t.AddAudio(AAC, AudioConfig(48000, 0));
     },
     nullptr, kMultiplexerBadAudioInformation, nullptr},
};

TEST(MxfInitialise, ProfilesAndTrackFailuresOverRealTrackLists) {
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        TrackLists lists;
        c.tracks(lists);
        MuxRun run;
        // The parameter is left unset when the row has none. The request is matched by exact case:
        // "rp2027_pcm_vbe" is not taken as the VBE profile, and the result is the same
        // RP2027_PCM_CBE as with no request.
        if (c.muxProfile != nullptr) run.parameters->SetString("MUXPROFILE", c.muxProfile);
        EXPECT_EQ(run.Initialise(lists), c.result);
        if (c.profile != nullptr) {
            // Fatal, because the lines below dereference the profile.
            ASSERT_TRUE(run.mux->IsInitialised());
            ASSERT_NE(run.mux->Profile(), nullptr);
            EXPECT_STREQ(run.mux->Profile()->name, c.profile);
            EXPECT_EQ(run.mux->VideoCount(), 1);
        } else {
            // A failed Initialise must drop the references it took on the parameters and the
            // output, not just return the error.
            EXPECT_FALSE(run.mux->IsInitialised());
            EXPECT_FALSE(run.mux->HoldsParameters());
            EXPECT_FALSE(run.mux->HoldsOutput());
            EXPECT_EQ(run.mux->Profile(), nullptr);
            // The sink's Begin after a failed Initialise writes nothing.
            EXPECT_EQ(run.mux->Begin(), kMultiplexerNotInitialised);
            EXPECT_TRUE(run.Written().empty());
        }
    }
}

TEST(MxfInitialise, TimecodeTrackFailuresLeaveNothingHeld) {
    // Declared before the lists, so it is destroyed after them; the timecode track is made from
    // this module.
    LoadedModule stampgen("stampgen");
    // Coding 2 is the one the encoder has to report. A track coding of 1 accepts whatever the
    // encoder reports, which is why 2 with 1 succeeds. With 1 and 1 the two sides agree, but the
    // multiplexer refuses the coding. With 1 and 2 both checks would fail, and the encoder code
    // wins because that check comes first.
    struct {
        const char* name;
        std::int32_t encoderCoding;
        std::int32_t trackCoding;
        std::int32_t result;
    } cases[] = {
        {"encoder reports hh:mm:ss:ff", 2, 2, 0},
        {"any coding asked", 2, 1, 0},
        {"encoder reports another coding", 1, 1, kMultiplexerBadSmpteFormat},
        // The first failure met stays the result.
        {"both disagree", 1, 2, kEncoderBadSmpteFormat},
        {"track asks for another coding", 2, 3, kEncoderBadSmpteFormat},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TrackLists lists;
        Video(lists, H264);
        Audio(lists, AAC);
        lists.AddTimecode(stampgen, CODEC::VIDEOFRAMERATE_25, c.encoderCoding);
        // Overwritten after the track is added, so that the coding asked for can differ from the
        // one the encoder reports.
        lists.smpte->GetAt(0)->codedType = c.trackCoding;
        MuxRun run;
        EXPECT_EQ(run.Initialise(lists), c.result);
        EXPECT_EQ(run.mux->IsInitialised(), c.result == 0);
        EXPECT_EQ(run.mux->HoldsOutput(), c.result == 0);
    }
}

// Track IDs run on through data, video, sounds, language and timecode, 1 to 6 in the first run.
// The counter is not reset between runs, so the second run starts at 7.
TEST(MxfInitialise, TrackIdsAndNumbersContinueIntoASecondRun) {
    LoadedModule stampgen("stampgen");
    TrackLists lists;
    Video(lists, H264);
    Audio(lists, AAC, 2);
    lists.AddTimecode(stampgen, CODEC::VIDEOFRAMERATE_25);
    MuxRun run;
    ASSERT_EQ(run.Initialise(lists), 0);
    // A reference to the same object and not a copy, so the checks after Reset and the second
    // Initialise see the new state.
    const MXFMULTIPLEXER& m = *run.mux;
    EXPECT_EQ(m.DataTrack().trackID, 1);
    EXPECT_EQ(m.DataTrack().trackNumber, 0x17010200u);
    EXPECT_EQ(m.VideoTrack().trackID, 2);
    EXPECT_EQ(m.VideoTrack().trackNumber, 0x15010500u);
    EXPECT_EQ(m.SoundTracks().count, 2);
    EXPECT_EQ(m.SoundTracks().tracks[0].trackID, 3);
    EXPECT_EQ(m.SoundTracks().tracks[1].trackID, 4);
    // The second byte of the number is the count of sound tracks and the last byte the index: 02
    // with 00 and 01 here, and 01 with 00 for the single track of the second run.
    EXPECT_EQ(m.SoundTracks().tracks[0].trackNumber, 0x16020500u);
    EXPECT_EQ(m.SoundTracks().tracks[1].trackNumber, 0x16020501u);
    EXPECT_EQ(m.LanguageTrack().trackID, 5);
    EXPECT_EQ(m.TimecodeTrack().trackID, 6);
    EXPECT_EQ(m.TimecodeTrack().firstTrack, 1);
    // One video, two audio and one timecode track make four inputs.
    EXPECT_EQ(m.ExpectedEnds(), 4);
    EXPECT_TRUE(m.HasAncTrack());
    EXPECT_EQ(m.FooterMetadata(), 1);  // proxy-compliant files repeat the header

    // A second Initialise keeps the first configuration.
    TrackLists other;
    Video(other, DV);
    Audio(other, LPCM);
    // The refusal must come before anything is changed, hence the check that the profile is still
    // the first one.
    EXPECT_EQ(run.Initialise(other), kMultiplexerAlreadyInitialised);
    EXPECT_STREQ(m.Profile()->name, "H264_AAC");

    EXPECT_EQ(run.mux->Reset(), 0);
    EXPECT_FALSE(m.IsInitialised());
    EXPECT_FALSE(m.HoldsParameters());
    ASSERT_EQ(run.Initialise(other), 0);
    EXPECT_STREQ(m.Profile()->name, "DV100_AES");
    // The data track takes an ID even though this profile has no ANC track, so the video gets 8
    // and not 7.
    EXPECT_EQ(m.DataTrack().trackID, 7);
    EXPECT_EQ(m.VideoTrack().trackID, 8);
    EXPECT_EQ(m.SoundTracks().tracks[0].trackID, 9);
    EXPECT_EQ(m.SoundTracks().tracks[0].trackNumber, 0x16010300u);
    EXPECT_EQ(m.LanguageTrack().trackID, 10);
    EXPECT_EQ(m.VideoTrack().trackNumber, 0x18010100u);
    EXPECT_FALSE(m.HasAncTrack());     // DV100 files carry no captions
    EXPECT_EQ(m.FooterMetadata(), 1);  // kept from the first run
}

// The timecode base is the frame rate rounded up to a whole number, so 30000/1001 gives 30. The
// drop-frame flag is 1 in every row with denominator 1001, including 24000/1001, and 0 in the
// others. The edit unit duration is the inverse of the rate in seconds: 1/25 = 0.04.
TEST(MxfInitialise, FrameRateCodesGiveEditRateAndTimecodeBase) {
    LoadedModule stampgen("stampgen");
    struct {
        CODEC::VIDEOFRAMERATE rate;
        std::int32_t numerator, denominator;
        std::uint16_t base;
        std::uint8_t drop;
        double threshold;
    } cases[] = {
        {CODEC::VIDEOFRAMERATE_25, 25, 1, 25, 0, 9.99999},
        {CODEC::VIDEOFRAMERATE_29_97, 30000, 1001, 30, 1, 9.99999},
        {CODEC::VIDEOFRAMERATE_23_976, 24000, 1001, 24, 1, 9.99999},
        {CODEC::VIDEOFRAMERATE_59_94, 60000, 1001, 60, 1, 9.99999},
        {CODEC::VIDEOFRAMERATE_50, 50, 1, 50, 0, 9.99999},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.numerator);
        TrackLists lists;
        lists.AddVideo(H264, c.rate, VideoConfig(1280, 720));
        Audio(lists, AAC);
        // No rate of its own: the timecode follows the video.
        lists.AddTimecode(stampgen, CODEC::VIDEOFRAMERATE_UNKNOWN);
        MuxRun run;
        ASSERT_EQ(run.Initialise(lists), 0);
        const MXFMULTIPLEXER& m = *run.mux;
        EXPECT_EQ(m.VideoTrack().editRateNumerator, c.numerator);
        EXPECT_EQ(m.VideoTrack().editRateDenominator, c.denominator);
        EXPECT_EQ(m.Profile()->editRateNumerator, c.numerator);
        EXPECT_EQ(m.Flywheel().editRateDenominator, c.denominator);
        EXPECT_EQ(m.TimecodeTrack().timecodeBase, c.base);
        EXPECT_EQ(m.TimecodeTrack().dropFrame, c.drop);
        // Slightly below 10, the partition interval these profiles use by default, and the same at
        // every frame rate.
        EXPECT_DOUBLE_EQ(m.PartitionThreshold(), c.threshold);
        EXPECT_DOUBLE_EQ(m.EditUnitDuration(), double(c.denominator) / c.numerator);
    }
}

// Checks values derived from the track configurations. With a square pixel aspect, 1440x1080 is
// divided by 360 to give 4:3. An AUDBITRATE of 128 becomes 128 * 125 = 16000 bytes a second. The
// PCM24BE coding gives 24 bits.
TEST(MxfInitialise, PictureAndSoundValues) {
    TrackLists lists;
    VIDEOCONFIG video = VideoConfig(1440, 1080);
    video.SetPixelAspect(1, 1);
    video.SetBitRate(8000000);
    video.SetUnsigned4(250);  // expected frames
    lists.AddVideo(H264, R25, video);
    lists.AddAudio(PCM24BE, AudioConfig(48000, 2, "deu"));
    lists.AddAudio(PCM24BE, AudioConfig(48000, 1));
    MuxRun run;
    run.parameters->SetNumeric("AUDBITRATE", 128);
    ASSERT_EQ(run.Initialise(lists), 0);
    const MXFMULTIPLEXER& m = *run.mux;
    EXPECT_EQ(m.VideoTrack().aspectNumerator, 4);
    EXPECT_EQ(m.VideoTrack().aspectDenominator, 3);
    EXPECT_EQ(m.VideoTrack().storedWidth, 1440);
    EXPECT_EQ(m.VideoTrack().displayHeight, 1080);
    // The 8000000 set on the track is replaced, since PCM24BE selects an RP2027 profile.
    EXPECT_EQ(m.VideoTrack().bitRate, 100000000);  // the RP2027 configure's
    EXPECT_EQ(m.VideoTrack().mpegStreamId, 0xE0);
    EXPECT_EQ(m.Profile()->duration, 250);
    EXPECT_EQ(m.SoundTracks().averageBytesPerSecond, 16000);
    EXPECT_EQ(m.SoundTracks().tracks[0].quantizationBits, 24);
    EXPECT_EQ(m.SoundTracks().tracks[0].sampleRateNumerator, 48000);
    EXPECT_EQ(m.SoundTracks().tracks[1].channelCount, 1);
    EXPECT_STREQ(m.SoundTracks().language[0], "deu");
    EXPECT_STREQ(m.SoundTracks().language[1], "");
    // One track with a language is enough, even though the second has none.
    EXPECT_TRUE(m.HasLanguage());
    EXPECT_EQ(m.SoundTracks().tracks[1].trackNumber, 0x16020101u);

    // Without a pixel aspect the stored size is the ratio, unreduced.
    TrackLists plain;
    plain.AddVideo(H264, R25, VideoConfig(1920, 1080));
    Audio(plain, AAC);
    MuxRun second;
    ASSERT_EQ(second.Initialise(plain), 0);
    EXPECT_EQ(second.mux->VideoTrack().aspectNumerator, 1920);
    EXPECT_EQ(second.mux->VideoTrack().aspectDenominator, 1080);
    // No bit rate was set on this track, so a default of 5 * 1024 * 1024 applies. The duration of
    // -1 below likewise stands for an expected frame count that was not given.
    EXPECT_EQ(second.mux->VideoTrack().bitRate, 5242880);
    EXPECT_EQ(second.mux->Profile()->duration, -1);
}

// The byte rate is AUDBITRATE x 125 in 32 bits: the largest bit rate that
// fits is taken, one more (or a negative one) is refused, not wrapped.
TEST(MxfInitialise, AudioBitRatesAtTheLimitOfTheByteRate) {
    // 17179869 * 125 = 2147483625 still fits below 2147483647, while one more kilobit gives
    // 2147483750 and does not. The bytes column is compared only in the rows that succeed.
    const struct {
        std::int32_t kbits;
        std::int32_t result;
        std::int32_t bytes;
    } cases[] = {
        {128, 0, 16000},
        {17179869, 0, 2147483625},
        {17179870, KelixResult::kMultiplexerBadAudioInformation, 0},
        {INT32_MAX, KelixResult::kMultiplexerBadAudioInformation, 0},
        {-1, KelixResult::kMultiplexerBadAudioInformation, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.kbits);
        TrackLists lists;
        lists.AddVideo(H264, R25, VideoConfig(1920, 1080));
        Audio(lists, AAC);
        MuxRun run;
        run.parameters->SetNumeric("AUDBITRATE", c.kbits);
        ASSERT_EQ(run.Initialise(lists), c.result);
        if (c.result == 0) EXPECT_EQ(run.mux->SoundTracks().averageBytesPerSecond, c.bytes);
    }
}

TEST(MxfInitialise, ControlSwitchesAndTheH264Configure) {
    // The switches are bits: 1 is noindexing, 2 noancstream and 4 norddcompliance, so 5 is the
    // first and last together. Noindexing takes effect only alongside norddcompliance: alone it
    // leaves the indexer and the interval of 10 in place. The GOP value affects the coding label
    // only under norddcompliance, where 3 and 4 give 0x40, and 2 or none gives 0x10.
    struct {
        const char* name;
        std::int32_t switches;
        std::int32_t gop;  // VIDGOPSTRUCTURE, or 0 for none
        bool anc;
        std::uint8_t codingByte14, codingByte15;
        bool indexer;
        std::uint32_t partitionInterval;
        std::uint8_t footerMetadata;
    } cases[] = {
        {"defaults", 0, 0, true, 0x31, 0x11, true, 10, 1},
        {"noancstream", 2, 0, false, 0x31, 0x11, true, 10, 1},
        {"norddcompliance, IBBP", 4, 4, true, 0x31, 0x40, true, 10, 0},
        {"norddcompliance, IP", 4, 2, true, 0x31, 0x10, true, 10, 0},
        {"norddcompliance, no gop", 4, 0, true, 0x31, 0x10, true, 10, 0},
        {"norddcompliance and noindexing", 5, 3, true, 0x31, 0x40, false, 0, 0},
        {"noindexing alone", 1, 0, true, 0x31, 0x11, true, 10, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TrackLists lists;
        // Pictures counted ahead: the footer's metadata is the switch's alone.
        VIDEOCONFIG video = VideoConfig(1920, 1080);
        video.SetUnsigned4(250);
        lists.AddVideo(H264, R25, video);
        Audio(lists, AAC);
        MuxRun run;
        if (c.switches != 0) run.parameters->SetNumeric("MUXCONTROLSWITCHES", c.switches);
        if (c.gop != 0) run.parameters->SetNumeric("VIDGOPSTRUCTURE", c.gop);
        ASSERT_EQ(run.Initialise(lists), 0);
        const MXFMux::MuxProfile& p = *run.mux->Profile();
        EXPECT_EQ(run.mux->HasAncTrack(), c.anc);
        // The columns count label bytes from 1 and the array from 0, so byte 14 is bytes[13].
        EXPECT_EQ(p.pictureCoding.bytes[13], c.codingByte14);
        EXPECT_EQ(p.pictureCoding.bytes[14], c.codingByte15);
        EXPECT_EQ(p.indexerFactory != nullptr, c.indexer);
        EXPECT_EQ(p.partitionInterval, c.partitionInterval);
        EXPECT_EQ(p.separateBodyPartition, c.indexer ? 1 : 0);
        EXPECT_EQ(run.mux->FooterMetadata(), c.footerMetadata);
        // Bit 4 alone decides the two container labels checked below, whatever the other switches
        // are.
        const bool plain = (c.switches & 4) != 0;
        EXPECT_EQ(p.labels[0].bytes[14], plain ? 0x60 : 0x61);
        EXPECT_EQ(p.soundContainer.bytes[13], plain ? 0x17 : 0x06);
    }
}

// Pictures not counted ahead (an MXF input) leave every duration unknown in
// the header: no profile's header then calls itself complete, and the footer
// repeats the header metadata with the final durations. Counted ahead, each
// profile keeps its own header status and footer.
TEST(MxfInitialise, DurationsUnknownAtTheHeaderComeFinalInTheFooter) {
    // The last two columns hold what is expected when the pictures are counted. The track function
    // receives the video configuration as an argument because the loop decides whether it carries
    // a count.
    const struct {
        const char* name;
        std::function<void(TrackLists&, const VIDEOCONFIG&)> tracks;
        const char* muxProfile;
        std::int32_t switches;
        std::uint8_t headerCompleteCounted, footerMetadataCounted;
    } cases[] = {
        {"RP2027_PCM_CBE", [](TrackLists& t, const VIDEOCONFIG& v) { t.AddVideo(H264, R25, v), Audio(t, PCM24BE); },
         nullptr, 0, 1, 0},
        {"RP2027_PCM_VBE", [](TrackLists& t, const VIDEOCONFIG& v) { t.AddVideo(H264, R25, v), Audio(t, PCM24BE); },
         "RP2027_PCM_VBE", 0, 1, 0},
        {"H264_AAC", [](TrackLists& t, const VIDEOCONFIG& v) { t.AddVideo(H264, R25, v), Audio(t, AAC); },
         nullptr, 0, 0, 1},
        {"H264_AAC norddcompliance", [](TrackLists& t, const VIDEOCONFIG& v) { t.AddVideo(H264, R25, v), Audio(t, AAC); },
         nullptr, 4, 0, 0},
        {"DV100_AES", [](TrackLists& t, const VIDEOCONFIG& v) { t.AddVideo(DV, R25, v), Audio(t, LPCM); },
         nullptr, 0, 0, 0},
        {"MPEG2_AES", [](TrackLists& t, const VIDEOCONFIG& v) { t.AddVideo(MPEG2, R25, v), Audio(t, PCM16LE); },
         nullptr, 0, 0, 0},
    };
    for (const auto& c : cases) {
        // Uncounted, every row expects header status 0 and footer metadata 1. This holds even for
        // the norddcompliance row, whose footer has no metadata when the pictures are counted.
        for (const bool counted : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (counted ? ", counted" : ", not counted"));
            TrackLists lists;
            VIDEOCONFIG video = VideoConfig(1920, 1080);
            if (counted) video.SetUnsigned4(250);
            c.tracks(lists, video);
            MuxRun run;
            if (c.muxProfile != nullptr) run.parameters->SetString("MUXPROFILE", c.muxProfile);
            if (c.switches != 0) run.parameters->SetNumeric("MUXCONTROLSWITCHES", c.switches);
            ASSERT_EQ(run.Initialise(lists), 0);
            const MXFMux::MuxProfile& p = *run.mux->Profile();
            EXPECT_EQ(p.duration, counted ? 250 : -1);
            EXPECT_EQ(p.headerComplete, counted ? c.headerCompleteCounted : 0);
            EXPECT_EQ(run.mux->FooterMetadata(), counted ? c.footerMetadataCounted : 1);
        }
    }
}

// The second run sets the switch to 0 and still gets no ANC track: the multiplexer keeps the
// setting through Reset, and a later Initialise does not turn it back on. To get the track again,
// use a new multiplexer.
TEST(MxfInitialise, TheAncSwitchOutlivesReset) {
    TrackLists lists;
    Video(lists, H264);
    Audio(lists, AAC);
    MuxRun run;
    run.parameters->SetNumeric("MUXCONTROLSWITCHES", 2);
    ASSERT_EQ(run.Initialise(lists), 0);
    EXPECT_FALSE(run.mux->HasAncTrack());
    run.mux->Reset();
    run.parameters->SetNumeric("MUXCONTROLSWITCHES", 0);
    ASSERT_EQ(run.Initialise(lists), 0);
    EXPECT_FALSE(run.mux->HasAncTrack());
}

TEST(MxfInitialise, MissingParametersOrOutputHoldNothing) {
    TrackLists lists;
    Video(lists, H264);
    Audio(lists, AAC);
    MuxRun run;
    // The same multiplexer is used for all three calls, so a refused call must leave it ready for
    // another attempt. A missing output is reported after the parameters have been accepted, which
    // is why their reference count is checked afterwards.
    EXPECT_EQ(run.mux->Initialise(nullptr, run.output, &lists.video, &lists.audio, &lists.smpte,
                                  &lists.extra),
              kMultiplexerBadParameterSet);
    EXPECT_EQ(run.mux->Initialise(run.parameters, nullptr, &lists.video, &lists.audio, &lists.smpte,
                                  &lists.extra),
              kMultiplexerBadSampleCallback);
    EXPECT_FALSE(run.mux->HoldsParameters());
    // Only the run's own reference is left on the parameter set.
    EXPECT_EQ(run.parameters->AddRef(), 2);
    // Gives back the reference taken just above to read the count: 2 is the run's own reference
    // plus that one.
    run.parameters->Release();
    // Absent lists count as empty.
    EXPECT_EQ(run.mux->Initialise(run.parameters, run.output, nullptr, nullptr, nullptr, nullptr),
              kMultiplexerBadVideoFormat);
}

}  // namespace
