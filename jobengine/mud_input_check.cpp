/*
 * Compares what a reader described of the main input with fixed tables of what the outputs take,
 * and answers with a result code and a sentence naming the mismatch. Judge is the entry: it checks
 * the rate, the decoding and the channels once, then each mxf or hls-fmp4 output in turn, and the
 * first refusal ends the walk. The profile table serves both JudgeMxf and UnknownProfile, so the
 * check and the list of names shown to the user come from one place. Nothing is kept between
 * calls.
 */
#include "jobengine/mud_input_check.h"

#include <cstdio>
#include <cstring>
#include <utility>

#include "contract/codec_enums.h"
#include "contract/job_results.h"
#include "jobengine/mud_results.h"
#include "toolkit/shown_text.h"

namespace MUDINPUTCHECK {

namespace {

using namespace KelixResult;

// What the writers answer for the same refusals.
constexpr std::int32_t kOutputBadAudioFormat = Code(0xB00E0007);
constexpr std::int32_t kOutputNoCombination = Code(0xB00E0015);

// Text for the message only; the test itself is the zero frame rate seen in Judge.
constexpr const char* kTableRates = "23.976, 24, 25, 29.97, 30, 50, 59.94 or 60 fps";

// A range test: it holds only while the enum keeps the 16, 24 and 32-bit PCM codings of both byte
// orders together, from PCM16_LE to PCM32_BE.
bool IsPcm(std::int32_t audio) {
    return audio >= CODEC::AUDIOTYPE_PCM16_LE && audio <= CODEC::AUDIOTYPE_PCM32_BE;
}
// LPCM is named apart from the little-endian range and counts as little-endian here, whereas IsPcm
// tests its own range alone.
bool IsLittleEndianPcm(std::int32_t audio) {
    return (audio >= CODEC::AUDIOTYPE_PCM16_LE && audio <= CODEC::AUDIOTYPE_PCM32_LE) ||
           audio == CODEC::AUDIOTYPE_LPCM;
}
bool IsAac(std::int32_t audio) {
    return audio == CODEC::AUDIOTYPE_AAC;
}

// The MXF profiles a job may ask for, with the codings each writes.
struct Profile {
    const char* name;
    std::int32_t video;
    // A predicate rather than one value, since a PCM profile takes several sample sizes.
    bool (*sound)(std::int32_t audio);
    // Completes "the NAME profile takes ..." in JudgeMxf, so it must agree with the video and
    // sound fields.
    const char* takes;
};

// The order matters: for an mxf output without a profile JudgeMxf picks the first row that takes
// the codings. H.264 with PCM therefore gets RP2027_PCM_CBE, although RP2027_PCM_VBE takes the
// same codings.
constexpr Profile kProfiles[] = {
    {"H264_AAC", CODEC::VIDEOTYPE_H264, IsAac, "H.264 pictures with AAC sound"},
    {"RP2027_PCM_CBE", CODEC::VIDEOTYPE_H264, IsPcm, "H.264 pictures with PCM sound"},
    {"RP2027_PCM_VBE", CODEC::VIDEOTYPE_H264, IsPcm, "H.264 pictures with PCM sound"},
    {"MPEG2_AES", CODEC::VIDEOTYPE_MPEG2, IsLittleEndianPcm,
     "MPEG-2 pictures with little-endian PCM sound"},
    {"DV100_AES", CODEC::VIDEOTYPE_DV, IsLittleEndianPcm,
     "DV pictures with little-endian PCM sound"},
};

// The match is exact and case-sensitive, and an empty name finds nothing. The pointer leads into
// the static table, so it stays valid and is not to be freed.
const Profile* FindProfile(const std::string& name) {
    for (const Profile& profile : kProfiles)
        if (name == profile.name) return &profile;
    return nullptr;
}

std::string PictureCodingName(std::int32_t videoType) {
    switch (videoType) {
        case CODEC::VIDEOTYPE_H264:
            return "H.264";
        case CODEC::VIDEOTYPE_MPEG2:
            return "MPEG-2";
        case CODEC::VIDEOTYPE_DV:
            return "DV";
        case CODEC::VIDEOTYPE_H265:
            return "HEVC (H.265)";
        case CODEC::VIDEOTYPE_AV1:
            return "AV1";
        case CODEC::VIDEOTYPE_MPEG1:
            return "MPEG-1";
        case CODEC::VIDEOTYPE_MPEG4:
            return "MPEG-4 Part 2";
        case CODEC::VIDEOTYPE_MOTION_JPEG:
            return "Motion JPEG";
        case CODEC::VIDEOTYPE_JPEG2000:
            return "JPEG 2000";
        case CODEC::VIDEOTYPE_VC3_DNXHD:
            return "VC-3 (DNxHD)";
        case CODEC::VIDEOTYPE_PRORES:
            return "ProRes";
        default:
            // A coding without a name here still gives a usable message, with its number in place
            // of the name.
            return std::string("video type ") + std::to_string(videoType);
    }
}

std::string Decimal(double value, int places) {
    // Room enough for a frame rate; snprintf cuts a longer number off instead of writing past the
    // array.
    char text[32];
    std::snprintf(text, sizeof text, "%.*f", places, value);
    return text;
}

Refusal Refuse(std::int32_t code, std::string cause) {
    return Refusal{code, std::move(cause)};
}

// Refuses whatever it is given, so the caller must already know that the rate is not taken. The
// description only supplies the wording: a ratio of 15000/1001 reads "frame rate 15000/1001
// (14.985 fps)", while a missing one or a part that is not positive reads "an unknown frame rate".
// Checking the denominator first also keeps the division from zero.
Refusal JudgeRate(const Input& input) {
    std::int32_t numerator = 0, denominator = 0;
    std::string found = "an unknown frame rate";
    if (input.video != nullptr && input.video->GetRatio(numerator, denominator) && numerator > 0 &&
        denominator > 0)
        found = "frame rate " + std::to_string(numerator) + "/" + std::to_string(denominator) +
                " (" + Decimal(static_cast<double>(numerator) / denominator, 3) + " fps)";
    return Refuse(kRemuxBadMainVideo, "pictures at " + found + ": the job takes " + kTableRates +
                                          " (or a rate within 1/5000 of one)");
}

// Refuses only on evidence: without a video description, or with one that cannot tell its chroma
// format and depth, the input passes. Chroma 1 with depth 8 is the pair the decoder takes; chroma
// 2 with depth 10 is refused as "4:2:2 chroma format and 10-bit samples".
Refusal JudgeDecoding(const Input& input, const std::vector<Output>& outputs) {
    std::uint8_t chroma = 0, depth = 0;
    if (!input.decodesPictures || input.videoType != CODEC::VIDEOTYPE_H264 ||
        input.video == nullptr || !input.video->GetBytePair(chroma, depth) ||
        (chroma == 1 && depth == 8))
        return Refusal{};
    static const char* const kChroma[] = {"4:0:0 (grey)", "4:2:0", "4:2:2", "4:4:4"};
    // The bound keeps the index inside the four names; a larger value is shown as its number.
    const std::string format = chroma < 4 ? kChroma[chroma] : std::to_string(chroma);
    // An mxf output takes the pictures as they come (AVC-Intra into an RP2027 profile): a job
    // of mxf outputs only may pass them through undecoded.
    bool mxfOnly = !outputs.empty();
    // One output of another type clears the flag for good, so the advice to switch decoding off
    // appears only when every output is mxf. It starts false for an empty list, which would
    // otherwise count as all mxf.
    for (const Output& output : outputs) mxfOnly = mxfOnly && output.type == "mxf";
    return Refuse(kRemuxBadMainVideo,
                  "H.264 pictures of " + format + " chroma format and " + std::to_string(depth) +
                      "-bit samples: the job decodes H.264 pictures of 4:2:0 chroma format and "
                      "8-bit samples only" +
                      (mxfOnly ? "; an mxf output takes them undecoded with "
                                 "<h264processing>disabled</h264processing> in the job "
                                 "(docs/jobs/mxf-avcintra.xml)"
                               : ""));
}

// Stops at the first track that is neither mono nor stereo and numbers it from 1 for the reader of
// the message. Without an audio description there are no tracks and nothing to refuse. Tracks from
// WAV inputs are not looked at here.
Refusal JudgeChannels(const Input& input) {
    const std::int32_t tracks = input.audio != nullptr ? input.audio->GetTrackCount() : 0;
    for (std::int32_t t = 0; t < tracks; ++t) {
        const ICodecAudioTrack* track = input.audio->GetTrack(t);
        // A track that cannot be had counts as 0 channels, which keeps the null pointer from being
        // used and leads to a refusal.
        const std::int32_t channels = track != nullptr ? track->GetChannelCount() : 0;
        if (channels == 1 || channels == 2) continue;
        return Refuse(kRemuxBadAudioChannels, "sound track " + std::to_string(t + 1) + " has " +
                                                  std::to_string(channels) + " channels (" +
                                                  (channels == 6 ? "5.1" : "more than stereo") +
                                                  "): each output takes 1 or 2 channels a track");
    }
    return Refusal{};
}

// Relies on the enum order: IBP and each structure valued above it count as having B pictures. An
// unknown structure answers false, so the input is let through.
bool HasBPictures(const Input& input) {
    std::int32_t structure = 0;
    return input.video != nullptr && input.video->GetGopStructure(structure) &&
           structure >= CODEC::GOPSTRUCTURE_IBP;
}

// The caller passes whether the main input has sound of its own, not whether the job has any:
// audioType describes the main input and would say nothing of WAV tracks.
Refusal JudgeFragmentedMp4(const Input& input, bool sound) {
    if (input.videoType == CODEC::VIDEOTYPE_H264 && HasBPictures(input))
        return Refuse(kRemuxBadMainVideo,
                      "H.264 pictures with B pictures (coded out of display order): the "
                      "hls-fmp4 output takes H.264 without B pictures (an mxf output takes "
                      "them)");
    if (sound && !IsAac(input.audioType))
        return Refuse(kOutputBadAudioFormat, "sound coded as " + SoundCodingName(input.audioType) +
                                                 ": the hls-fmp4 output takes AAC sound");
    return Refusal{};
}

// Pictures a profile that states one size for every edit unit cannot hold: those of a long
// GOP, whose sizes vary and at most of which a reader cannot begin decoding.
Refusal JudgeConstantSize(const Input& input, const Profile& profile, bool named) {
    std::int32_t structure = 0;
    // The name is made a std::string so that != compares characters and not two pointers. A
    // structure that cannot be read passes, as does an I-only one.
    if (std::string(profile.name) != "RP2027_PCM_CBE" || input.videoType != CODEC::VIDEOTYPE_H264 ||
        input.video == nullptr || !input.video->GetGopStructure(structure) ||
        structure == CODEC::GOPSTRUCTURE_I)
        return Refusal{};
    // The named flag changes the wording alone: a user who asked for no profile is told why this
    // one applies.
    return Refuse(kRemuxBadMainVideo,
                  std::string("H.264 pictures of a long GOP (P or B pictures, of varying size): "
                              "the RP2027_PCM_CBE profile") +
                      (named ? ""
                             : " (an mxf output's for H.264 with PCM sound when the job "
                               "names none)") +
                      " states one size for every edit unit and takes intra pictures of one "
                      "size (AVC-Intra); RP2027_PCM_VBE takes them");
}

// The checks run from the broadest to the narrowest: any sound at all, then sound of the main
// input, then its codings against the named profile or the first fitting row, and last the picture
// sizes.
Refusal JudgeMxf(const Input& input, const Output& output, bool sound, bool ownSound) {
    const Profile* profile = FindProfile(output.profile);
    const std::string takes =
        profile != nullptr
            ? std::string("the ") + profile->name + " profile takes " + profile->takes
            : std::string(
                  "the mxf output takes H.264 pictures with AAC or PCM sound, or "
                  "MPEG-2 or DV pictures with little-endian PCM sound");
    // Comes before the profile is looked at: an mxf output needs sound from the main input or a
    // WAV input, whichever profile is asked for.
    if (!sound) return Refuse(kOutputNoCombination, "no sound: " + takes);
    // Sound of WAV inputs alone is coded as the job says, not as the main input's.
    if (!ownSound) return Refusal{};
    const std::string has = PictureCodingName(input.videoType) + " pictures with sound coded as " +
                            SoundCodingName(input.audioType);
    if (profile != nullptr) {
        // Both codings must fit. MPEG2_AES with MPEG-2 pictures and PCM16_BE sound is refused
        // here, because its predicate takes little-endian sound only.
        if (input.videoType != profile->video || !profile->sound(input.audioType))
            return Refuse(kOutputNoCombination, has + ": " + takes);
        return JudgeConstantSize(input, *profile, true);
    }
    if (!output.profile.empty()) return Refusal{};  // a profile only the writer knows
    // Without a profile the writer takes the first that takes the codings.
    for (const Profile& any : kProfiles)
        if (input.videoType == any.video && any.sound(input.audioType))
            return JudgeConstantSize(input, any, false);
    // Reached when no row fits, as for H.265 pictures with AAC sound.
    return Refuse(kOutputNoCombination, has + ": " + takes);
}

}  // namespace

// An empty result means the name is known. The empty name is not, so callers that treat a profile
// as optional must not ask about one that was never given.
std::string UnknownProfile(const std::string& name) {
    if (FindProfile(name) != nullptr) return std::string();
    std::string text = "\"" + TK::ShownText(name) + "\" is no MXF profile; the profiles are ";
    const std::size_t count = sizeof kProfiles / sizeof kProfiles[0];
    // With the five rows the separators are nothing, three commas and a final " and ": "H264_AAC,
    // RP2027_PCM_CBE, RP2027_PCM_VBE, MPEG2_AES and DV100_AES".
    for (std::size_t i = 0; i < count; ++i)
        text += std::string(i == 0 ? "" : i + 1 == count ? " and " : ", ") + kProfiles[i].name;
    return text;
}

std::string SoundCodingName(std::int32_t audioType) {
    switch (audioType) {
        case CODEC::AUDIOTYPE_AAC:
            return "AAC";
        case CODEC::AUDIOTYPE_PCM16_LE:
            return "PCM 16-bit little-endian";
        case CODEC::AUDIOTYPE_PCM24_LE:
            return "PCM 24-bit little-endian";
        case CODEC::AUDIOTYPE_PCM32_LE:
            return "PCM 32-bit little-endian";
        case CODEC::AUDIOTYPE_PCM16_BE:
            return "PCM 16-bit big-endian";
        case CODEC::AUDIOTYPE_PCM24_BE:
            return "PCM 24-bit big-endian";
        case CODEC::AUDIOTYPE_PCM32_BE:
            return "PCM 32-bit big-endian";
        case CODEC::AUDIOTYPE_LPCM:
            return "LPCM";
        default:
            return CODEC::ENUMTABLE<CODEC::AUDIOTYPE>::NameOf(audioType);
    }
}

// Both answers end with the same text, so a missing video type still tells the user what would be
// taken.
std::string UnreadPictures(const ICodecVideoConfig& video) {
    const std::string takes = ": a job takes H.264 pictures (or MPEG-2 or DV into an mxf output)";
    CODEC::VIDEOTYPE found{};
    if (video.GetVideoType(found) && found != CODEC::VIDEOTYPE_UNKNOWN)
        return PictureCodingName(found) + " pictures" + takes;
    return "no picture of a known coding" + takes;
}

Refusal Judge(const Input& input, const std::vector<Output>& outputs, std::int32_t otherTracks) {
    // A video type of 0 means no pictures, and then a rate of 0 is no reason to refuse. With
    // pictures, 0 stands for a rate outside the accepted ones.
    if (input.videoType != 0 && input.frameRate == 0) return JudgeRate(input);
    Refusal refusal = JudgeDecoding(input, outputs);
    if (refusal.code != 0) return refusal;
    refusal = JudgeChannels(input);
    if (refusal.code != 0) return refusal;
    // Two separate facts: an input without sound plus one WAV track gives ownSound false and sound
    // true, which satisfies an mxf output without testing the main input's sound coding.
    const bool ownSound = input.audio != nullptr && input.audio->GetTrackCount() > 0;
    const bool sound = ownSound || otherTracks > 0;
    // Types other than these two add no check of their own; refusal then still holds the code 0 of
    // the step before.
    for (const Output& output : outputs) {
        if (output.type == "hls-fmp4")
            refusal = JudgeFragmentedMp4(input, ownSound);
        else if (output.type == "mxf")
            refusal = JudgeMxf(input, output, sound, ownSound);
        if (refusal.code != 0) return refusal;
    }
    return Refusal{};
}

std::string DroppedRotation(const ICodecVideoConfig& video, const std::vector<Output>& outputs) {
    std::uint32_t rotation = 0;
    // The range check guards the index into kTurns below, whose entry 0 is never shown.
    if (!video.GetRotation(rotation) || rotation < 1 || rotation > 3) return std::string();
    for (const Output& output : outputs) {
        // The first mxf output settles it, so several of them still give a single warning line.
        if (output.type != "mxf") continue;
        static const char* const kTurns[] = {"", "a quarter turn clockwise", "a half turn",
                                             "a quarter turn anticlockwise"};
        return std::string("warning: the picture is shown turned ") + kTurns[rotation] +
               "; the mxf output does not carry the turn, so it plays unturned\n";
    }
    return std::string();
}

}  // namespace MUDINPUTCHECK
