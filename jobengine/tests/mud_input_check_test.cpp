// The main input judged against the job's outputs: which input each output refuses, with
// which code, and what the text names.
#include "jobengine/mud_input_check.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "contract/codec_enums.h"

namespace {

using MUDINPUTCHECK::Input;
using MUDINPUTCHECK::Output;

// Checks the verdict on a job's main input from descriptions built in memory, without a media
// file. Media starts as a plain H.264 input with stereo AAC sound that both the H264_AAC and the
// fMP4 output take, and a test changes the few properties it is about. JudgeOf turns these values
// into the video and audio descriptions and passes them to Judge with the outputs, and the tests
// compare the code and the cause that come back. The last two tests call DroppedRotation and
// UnreadPictures directly, which return only a text.
struct Media {
    std::int32_t videoType = CODEC::VIDEOTYPE_H264;
    // Zero means a rate outside the table; the ratio below then tells what it is, as in the case
    // of 15/1.
    std::int32_t frameRate = 1;
    std::int32_t audioType = CODEC::AUDIOTYPE_AAC;
    // One entry for each track, holding its number of channels: {6} is a single 5.1 track, {2} a
    // stereo one, and an empty list is an input without sound.
    std::vector<int> channels{2};
    int gop = 0;                // GOP structure, 0 undefined
    int chroma = 1, depth = 8;  // chroma 0: undefined
    // A numerator of zero leaves the ratio unset in the description.
    int rateNumerator = 0, rateDenominator = 0;
};

MUDINPUTCHECK::Refusal JudgeOf(const Media& m, const std::vector<Output>& outputs,
                               std::int32_t wavTracks = 0, bool decodesPictures = true) {
    VIDEOCONFIG video;
    // Values that mean undefined are not set at all, so Judge meets the description as it is when
    // a reader found nothing.
    if (m.gop != 0) video.SetGopStructure(m.gop);
    if (m.chroma != 0)
        video.SetBytePair(static_cast<std::uint8_t>(m.chroma), static_cast<std::uint8_t>(m.depth));
    if (m.rateNumerator != 0) video.SetRatio(m.rateNumerator, m.rateDenominator);
    AUDIOCONFIG audio;
    for (int count : m.channels) {
        auto* track = new AUDIOTRACK();
        // Channels are numbered from zero within each track, so a count of 6 adds 0 to 5.
        for (int c = 0; c < count; ++c) track->AddChannel(static_cast<std::uint32_t>(c));
        audio.AddTrack(track);
    }
    Input input;
    input.videoType = m.videoType;
    input.frameRate = m.frameRate;
    // Input holds only the addresses of the two local descriptions, so they must stay alive until
    // Judge has returned.
    input.video = &video;
    input.audioType = m.audioType;
    input.audio = &audio;
    // False stands for a job with H.264 processing disabled, whose pictures pass through
    // undecoded.
    input.decodesPictures = decodesPictures;
    return MUDINPUTCHECK::Judge(input, outputs, wavTracks);
}

TEST(MudInputCheck, EachOutputRefusesWhatItDoesNotTakeNamingTheProperty) {
    const std::vector<Output> mxf{{"mxf", "H264_AAC"}};
    const std::vector<Output> anyMxf{{"mxf", ""}};
    const std::vector<Output> hls{{"hls-fmp4", ""}};
    Media pcm;
    pcm.audioType = CODEC::AUDIOTYPE_PCM24_LE;
    Media bframes;
    bframes.gop = CODEC::GOPSTRUCTURE_IBP;
    Media surround;
    surround.channels = {6};
    Media silent;
    silent.channels = {};
    Media chroma422;
    chroma422.chroma = 2;
    Media tenBits;
    tenBits.depth = 10;
    Media fifteen;
    fifteen.frameRate = 0;
    fifteen.rateNumerator = 15;
    fifteen.rateDenominator = 1;
    Media mp2;
    mp2.audioType = CODEC::AUDIOTYPE_MPEG_LAYER2;
    // The GOP variants start from the PCM input because the RP2027 profiles refuse AAC. With the
    // sound accepted, the GOP structure alone decides.
    Media pcmLongGop = pcm;
    pcmLongGop.gop = CODEC::GOPSTRUCTURE_IP;
    Media pcmIntra = pcm;
    pcmIntra.gop = CODEC::GOPSTRUCTURE_I;
    Media pcmB = pcm;
    pcmB.gop = CODEC::GOPSTRUCTURE_IBP;
    // Refused pictures share the code 0xB018000B in this table. Refused sound gets 0xB00E0015 from
    // an mxf output and 0xB00E0007 from hls-fmp4, while six channels into H264_AAC give
    // 0xB0180018. The last row shows that one refusing output is enough: the mxf output takes B
    // pictures, but the hls-fmp4 output beside it does not.
    const struct {
        const char* name;
        Media media;
        std::vector<Output> outputs;
        std::uint32_t code;  // 0: taken
        const char* says;
    } cases[] = {
        {"plain into H264_AAC", Media{}, mxf, 0, ""},
        {"plain into fMP4", Media{}, hls, 0, ""},
        {"B pictures into H264_AAC", bframes, mxf, 0, ""},
        {"B pictures into fMP4", bframes, hls, 0xB018000B, "with B pictures"},
        {"PCM into H264_AAC", pcm, mxf, 0xB00E0015,
         "sound coded as PCM 24-bit little-endian: the H264_AAC profile takes H.264 pictures "
         "with AAC sound"},
        {"PCM into an MXF of no named profile", pcm, anyMxf, 0, ""},
        {"PCM into RP2027", pcm, {{"mxf", "RP2027_PCM_CBE"}}, 0, ""},
        {"AAC into RP2027",
         Media{},
         {{"mxf", "RP2027_PCM_CBE"}},
         0xB00E0015,
         "the RP2027_PCM_CBE profile takes H.264 pictures with PCM sound"},
        // One size for every edit unit: intra pictures only.
        {"long GOP into RP2027_PCM_CBE",
         pcmLongGop,
         {{"mxf", "RP2027_PCM_CBE"}},
         0xB018000B,
         "H.264 pictures of a long GOP (P or B pictures, of varying size): the RP2027_PCM_CBE "
         "profile states one size for every edit unit and takes intra pictures of one size "
         "(AVC-Intra); RP2027_PCM_VBE takes them"},
        {"B pictures into RP2027_PCM_CBE",
         pcmB,
         {{"mxf", "RP2027_PCM_CBE"}},
         0xB018000B,
         "a long GOP"},
        {"long GOP with PCM into an MXF of no named profile", pcmLongGop, anyMxf, 0xB018000B,
         "the RP2027_PCM_CBE profile (an mxf output's for H.264 with PCM sound when the job "
         "names none)"},
        {"intra pictures into RP2027_PCM_CBE", pcmIntra, {{"mxf", "RP2027_PCM_CBE"}}, 0, ""},
        {"long GOP into RP2027_PCM_VBE", pcmLongGop, {{"mxf", "RP2027_PCM_VBE"}}, 0, ""},
        {"MPEG layer 2 into any MXF", mp2, anyMxf, 0xB00E0015, "the mxf output takes"},
        {"PCM into fMP4", pcm, hls, 0xB00E0007, "the hls-fmp4 output takes AAC sound"},
        {"5.1 into H264_AAC", surround, mxf, 0xB0180018, "has 6 channels (5.1)"},
        {"no sound into H264_AAC", silent, mxf, 0xB00E0015, "no sound: the H264_AAC profile"},
        {"no sound into fMP4", silent, hls, 0, ""},
        {"4:2:2 pictures", chroma422, hls, 0xB018000B, "4:2:2 chroma format and 8-bit"},
        {"10-bit pictures", tenBits, mxf, 0xB018000B, "4:2:0 chroma format and 10-bit"},
        {"no table rate", fifteen, mxf, 0xB018000B, "frame rate 15/1 (15.000 fps)"},
        {"B pictures into both",
         bframes,
         {{"mxf", "H264_AAC"}, {"hls-fmp4", ""}},
         0xB018000B,
         "with B pictures"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const MUDINPUTCHECK::Refusal refusal = JudgeOf(c.media, c.outputs);
        // The codes have their top bit set and are negative as signed values, so they are compared
        // unsigned to match the literals.
        EXPECT_EQ(static_cast<std::uint32_t>(refusal.code), c.code) << refusal.cause;
        // Only a piece of the cause is looked for, so the words around it can change without
        // breaking the row.
        EXPECT_NE(refusal.cause.find(c.says), std::string::npos) << refusal.cause;
    }
    // Sound from WAV inputs alone fills an MXF output.
    EXPECT_EQ(JudgeOf(silent, mxf, 1).code, 0);
}

// AVC-Intra (class 100: 4:2:2, class 50: 4:2:0, 10 bits each) is more than the job's decoder
// takes: a job of mxf outputs only is told the way through (the pictures passed on undecoded),
// which then takes them into both RP2027 profiles; a job with an hls-fmp4 output, which
// needs them decoded, is not.
TEST(MudInputCheck, AvcIntraIsTakenUndecodedAndTheRefusalNamesTheWay) {
    // This text is appended to the end of a cause, hence the semicolon it starts with.
    const std::string way =
        "; an mxf output takes them undecoded with <h264processing>disabled</h264processing> "
        "in the job (docs/jobs/mxf-avcintra.xml)";
    // Value 1 is 4:2:0 and 2 is 4:2:2. The first has the chroma format the decoder takes and is
    // refused for its ten bits alone.
    for (const int chroma : {1, 2}) {
        SCOPED_TRACE(chroma == 2 ? "class 100" : "class 50");
        Media avcIntra;
        // PCM sound and intra pictures suit both RP2027 profiles, so decoding is the one thing
        // left to refuse.
        avcIntra.audioType = CODEC::AUDIOTYPE_PCM24_LE;
        avcIntra.gop = CODEC::GOPSTRUCTURE_I;
        avcIntra.chroma = chroma;
        avcIntra.depth = 10;
        const std::string format = std::string(chroma == 2 ? "4:2:2" : "4:2:0") +
                                   " chroma format and 10-bit samples: the job decodes H.264 "
                                   "pictures of 4:2:0 chroma format and 8-bit samples only";
        // An mxf output that names no profile is judged as RP2027_PCM_CBE for H.264 with PCM
        // sound, so it belongs with the other two.
        for (const char* profile : {"RP2027_PCM_CBE", "RP2027_PCM_VBE", ""}) {
            SCOPED_TRACE(profile);
            const std::vector<Output> outputs{{"mxf", profile}};
            const MUDINPUTCHECK::Refusal decoded = JudgeOf(avcIntra, outputs);
            EXPECT_EQ(static_cast<std::uint32_t>(decoded.code), 0xB018000Bu);
            EXPECT_EQ(decoded.cause, "H.264 pictures of " + format + way);
            // The same input and outputs are taken once the last argument says that the pictures
            // are not decoded; 0 means no tracks from WAV inputs.
            EXPECT_EQ(JudgeOf(avcIntra, outputs, 0, false).code, 0);
        }
        const MUDINPUTCHECK::Refusal both =
            JudgeOf(avcIntra, {{"mxf", "RP2027_PCM_VBE"}, {"hls-fmp4", ""}});
        // Comparing the whole text shows that the advice is left off as soon as an hls-fmp4 output
        // is listed, even behind an mxf one.
        EXPECT_EQ(both.cause, "H.264 pictures of " + format);
    }
}

TEST(MudInputCheck, OnlyAnMxfOutputDropsATurn) {
    VIDEOCONFIG video;
    // A new description has no turn, and the empty text says that nothing is lost.
    EXPECT_EQ(MUDINPUTCHECK::DroppedRotation(video, {{"mxf", "H264_AAC"}}), "");
    video.SetRotation(CODEC::ROTATE_CLOCKWISE);
    // The same turn gives no text for hls-fmp4 and a sentence for mxf, so the answer depends on
    // the output as well as on the pictures.
    EXPECT_EQ(MUDINPUTCHECK::DroppedRotation(video, {{"hls-fmp4", ""}}), "");
    EXPECT_NE(MUDINPUTCHECK::DroppedRotation(video, {{"mxf", "H264_AAC"}})
                  .find("turned a quarter turn clockwise; the mxf output does not carry"),
              std::string::npos);
}

}  // namespace

// Pictures the reader hands no sample of: the coding its description names, else none, and
// what a job takes.
TEST(MudInputCheck, PicturesTheReaderDoesNotHandOnAreNamedByTheirCoding) {
    // UnreadPictures gets the description but not the outputs, so each text closes with the same
    // words whatever the job writes.
    const std::string takes = ": a job takes H.264 pictures (or MPEG-2 or DV into an mxf output)";
    const struct {
        CODEC::VIDEOTYPE found;  // VIDEOTYPE_UNKNOWN: the description names none
        std::string says;
    } cases[] = {
        {CODEC::VIDEOTYPE_H265, "HEVC (H.265) pictures" + takes},
        {CODEC::VIDEOTYPE_MOTION_JPEG, "Motion JPEG pictures" + takes},
        {CODEC::VIDEOTYPE_AV1, "AV1 pictures" + takes},
        {CODEC::VIDEOTYPE_UNKNOWN, "no picture of a known coding" + takes},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.says);
        VIDEOCONFIG video;
        // For the unknown case the type is left unset, so the description stays as it was
        // constructed.
        if (c.found != CODEC::VIDEOTYPE_UNKNOWN) video.SetVideoType(c.found);
        EXPECT_EQ(MUDINPUTCHECK::UnreadPictures(video), c.says);
    }
}
