// Initialise: checks the sink's tracks against their encoders, picks the mux
// profile and fills the records the header build and the write road read.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <numeric>

#include "contract/attribute_set_interface.h"
#include "contract/codec_enums.h"
#include "contract/track_lists.h"
#include "framework/core/time_functions.h"
#include "framework/media/switch_sets.h"
#include "plugins/mxf/mux/mux_results.h"
#include "plugins/mxf/mux/mxf_multiplexer.h"

namespace MXFMux {

using namespace TRACKSUPPORT;

namespace {

// Wildcard codings. A track that declares one takes whatever its encoder reports; with another
// declared value the two must be equal. Without an encoder no such comparison takes place.
constexpr int32_t kAnyVideoCoding = 32;
constexpr int32_t kAnyAudioCoding = 14;
constexpr int32_t kAnySmpteCoding = 1;

struct Rate {
    int32_t numerator, denominator;
};

// Edit rate of a frame-rate code; false for codes outside the table.
bool EditRateOf(int32_t code, Rate& rate) {
    // Indexed by the frame-rate code: code 1 gives 25/1 and code 2 gives 30000/1001. A code
    // outside 0 to 8 leaves the caller's rate untouched.
    static const Rate kRates[] = {{1, 1},  {25, 1}, {30000, 1001}, {30, 1}, {24000, 1001},
                                  {24, 1}, {50, 1}, {60000, 1001}, {60, 1}};
    if (code < 0 || code > 8) return false;
    rate = kRates[code];
    return true;
}

// Timecode base and drop flag of a frame-rate code.
bool TimecodeBaseOf(int32_t code, uint16_t& base, uint8_t& drop) {
    struct Entry {
        uint16_t base;
        uint8_t drop;
    };
    // Indexed by the same codes as the edit rates. The base is the whole number of frames counted
    // per second, so 30000/1001 (code 2) counts with base 30 and the drop flag.
    static const Entry kBases[] = {{30, 0}, {25, 0}, {30, 1}, {30, 0}, {24, 1},
                                   {24, 0}, {50, 0}, {60, 1}, {60, 0}};
    if (code < 0 || code > 8) return false;
    base = kBases[code].base;
    drop = kBases[code].drop;
    return true;
}

// Every coding other than 24-bit and 32-bit PCM is described as 16 bits, compressed audio
// included.
int32_t QuantizationBitsOf(int32_t coding) {
    if (coding == CODEC::AUDIOTYPE_PCM24_LE || coding == CODEC::AUDIOTYPE_PCM24_BE) return 24;
    if (coding == CODEC::AUDIOTYPE_PCM32_LE || coding == CODEC::AUDIOTYPE_PCM32_BE) return 32;
    return 16;
}

// Asks the encoder for its configuration when there is one and otherwise reads the track's own. A
// missing track, or a configuration that says nothing about alpha, counts as no alpha.
bool IsAlpha(VIDEOTRACK* track) {
    if (track == nullptr) return false;
    VIDEOCONFIG config;
    if (track->encoder != nullptr) {
        std::int32_t coding = 0, rate = 0;
        track->encoder->GetConfig(&coding, &rate, &config);
    } else {
        config.CopyFrom(&track->config);
    }
    bool alpha = false;
    return config.GetAlpha(alpha) && alpha;
}

// The lists arrive as pointers to pointers; a null outer pointer is treated like a missing list.
template <class List>
List* Deref(List** list) {
    return list != nullptr ? *list : nullptr;
}

}  // namespace

// One run of Initialise: its first failure code and the codings it found.
class InitialiseRun {
public:
    explicit InitialiseRun(MXFMULTIPLEXER& mux) : m(mux) {}

    int32_t Run(IKelixAttributeSet* parameters, ICodecSampleCallback* output, VIDEOTRACKLIST* video,
                AUDIOTRACKLIST* audio, SMPTETRACKLIST* smpte, EXTRATRACKLIST* extra);

private:
    // Keeps the first failure. Once result_ is negative later codes are ignored, so a bad video
    // format followed by a bad audio track is reported as the video failure.
    void Note(int32_t code) {
        if (result_ >= 0) result_ = code;
    }
    // Ends the run and undoes it: the references taken so far are released and the multiplexer is
    // uninitialised again. The returned code is the first one noted, which may differ from the
    // argument.
    int32_t Fail(int32_t code) {
        Note(code);
        m.ResetCleanUp();
        return result_;
    }
    void ReadVideo(VIDEOTRACK* track);
    // False when the loop stopped on a failure.
    bool ReadAudio(AUDIOTRACKLIST* audio);
    bool ReadTimecode(SMPTETRACK* track);
    void FillCreationTime();

    MXFMULTIPLEXER& m;
    int32_t result_ = 0;
    // Stays false when the track is missing or contradicts its encoder. Run then chooses no
    // profile and fails.
    bool videoKnown_ = false;
    int32_t videoCoding_ = 0;
    int32_t frameRateCode_ = 0;
    bool audioKnown_ = false;
    int32_t audioCoding_ = 0;
    // Number of pictures announced by the input; -1 means unknown and leads to the footer that
    // repeats the metadata.
    int64_t frameCount_ = -1;
};

// Goes through clock_, which the constructor replaces in a deterministic run, so the creation time
// in the file is then fixed.
void InitialiseRun::FillCreationTime() {
    unsigned year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    SecondsToDateTime(m.clock_(), &year, &month, &day, &hour, &minute, &second);
    m.creationTime_ = MuxCreationTime{static_cast<uint16_t>(year),
                                      static_cast<uint8_t>(month),
                                      static_cast<uint8_t>(day),
                                      static_cast<uint8_t>(hour),
                                      static_cast<uint8_t>(minute),
                                      static_cast<uint8_t>(second),
                                      0};
}

// Fills the video record from the encoder's configuration, or from the track's own without an
// encoder. A mismatch is noted but reading goes on; Run ends the attempt later. Only a missing
// track returns early, and it has drawn its identifier by then.
void InitialiseRun::ReadVideo(VIDEOTRACK* track) {
    MuxVideoTrack& v = m.videoTrack_;
    v.trackID = m.NextIdentifier();
    if (track == nullptr) {
        Note(KelixResult::kMultiplexerBadVideoInformation);
        return;
    }
    VIDEOCONFIG config;
    std::int32_t coding = track->codedType, rate = track->frameRate;
    bool known = true;
    if (track->encoder != nullptr) {
        track->encoder->GetConfig(&coding, &rate, &config);
        // The coding may be declared as the wildcard, but the frame rate has none: it must equal
        // the encoder's rate exactly.
        if (track->codedType != kAnyVideoCoding && track->codedType != coding) {
            Note(KelixResult::kEncoderBadVideoFormat);
            known = false;
        } else if (track->frameRate != rate) {
            Note(KelixResult::kEncoderBadVideoFrameRate);
            known = false;
        }
    } else {
        config.CopyFrom(&track->config);
    }
    videoKnown_ = known;
    videoCoding_ = coding;
    frameRateCode_ = rate;
    Rate editRate{};
    if (EditRateOf(rate, editRate)) {
        v.editRateNumerator = editRate.numerator;
        v.editRateDenominator = editRate.denominator;
    }
    std::int32_t width = 1, height = 1;
    // Without usable dimensions the picture counts as 1 by 1. Both values are set together, so a
    // failed call can't leave a half-filled pair.
    if (!config.GetDimensions(width, height)) width = height = 1;
    v.storedWidth = width;
    v.storedHeight = height;
    if (!config.GetMovieDimensions(v.displayWidth, v.displayHeight)) {
        v.displayWidth = width;
        v.displayHeight = height;
    }
    std::int32_t x = 0, y = 0;
    // The aspect comes from the best source at hand: the picture's own aspect, then the pixel
    // aspect scaled by the stored size, then the plain ratio of width to height.
    if (config.GetImageAspect(x, y)) {
        v.aspectNumerator = x;
        v.aspectDenominator = y;
    } else if (config.GetPixelAspect(x, y)) {
        // Computed in 64 bits because the products can exceed 32, and reduced before narrowing.
        // For 720 by 576 with a pixel aspect of 16:15 this gives 11520:8640; the divisor 2880
        // brings it to 4:3.
        int64_t numerator = static_cast<int64_t>(x) * width;
        int64_t denominator = static_cast<int64_t>(y) * height;
        const int64_t divisor = std::gcd(numerator, denominator);
        // The divisor is 0 when both products are 0, and this test then avoids a division by zero.
        if (divisor > 1) {
            numerator /= divisor;
            denominator /= divisor;
        }
        v.aspectNumerator = static_cast<int32_t>(numerator);
        v.aspectDenominator = static_cast<int32_t>(denominator);
    } else {
        v.aspectNumerator = width;
        v.aspectDenominator = height;
    }
    std::int64_t bitRate = 0;
    if (config.GetBitRate(bitRate)) v.bitRate = static_cast<int32_t>(bitRate);
    bool interlaced = false;
    // Three states: 1 interlaced, 0 progressive, -1 not stated. Run turns the negative value into
    // an unknown picture layout. fullRange below follows the same pattern.
    v.interlaced = config.GetInterlaced(interlaced) ? (interlaced ? 1 : 0) : -1;
    CODEC::ColourStandard standard{};
    v.colourStandard = config.GetColourStandard(standard) ? static_cast<int32_t>(standard) : 0;
    bool fullRange = false;
    v.fullRange = config.GetFlag5(fullRange) ? (fullRange ? 1 : 0) : -1;
    std::uint32_t frames = 0;
    frameCount_ = config.GetUnsigned4(frames) ? static_cast<int64_t>(frames) : -1;
}

// Reads the sound tracks in order and stops at the first one that fails. Run has already limited
// audioCount_ to kMaxSoundTracks, which keeps the index within the record arrays.
bool InitialiseRun::ReadAudio(AUDIOTRACKLIST* audio) {
    MuxSoundTracks& s = m.soundTracks_;
    s.count = m.audioCount_;
    for (int32_t i = 0; i < m.audioCount_; ++i) {
        MuxSoundTrack& record = s.tracks[i];
        record.trackID = m.NextIdentifier();
        TRACKSUPPORT::AUDIOTRACK* track = TrackAt(audio, static_cast<size_t>(i));
        if (track == nullptr) {
            Note(KelixResult::kMultiplexerBadAudioInformation);
            return false;
        }
        AUDIOCONFIG config;
        std::int32_t coding = track->codedType;
        if (track->encoder != nullptr) {
            track->encoder->GetConfig(&coding, &config);
            if (track->codedType != kAnyAudioCoding && track->codedType != coding) {
                Note(KelixResult::kEncoderBadAudioFormat);
                return false;
            }
        } else {
            config.CopyFrom(&track->config, nullptr);
        }
        // The first track sets the coding and the others must match it, since one profile covers
        // them all. With no sound track audioKnown_ stays false, and Run finds no combination.
        if (i == 0) {
            audioKnown_ = true;
            audioCoding_ = coding;
        } else if (coding != audioCoding_) {
            Note(KelixResult::kMultiplexerBadAudioFormat);
            return false;
        }
        std::int32_t rate = 0, channels = 0;
        // A track that cannot be described must not leave a record of an
        // earlier run behind it.
        if (!config.GetSampleRate(rate) || !config.GetStreamChannels(channels)) {
            Note(KelixResult::kMultiplexerBadAudioInformation);
            return false;
        }
        record.sampleRateNumerator = rate;
        record.sampleRateDenominator = 1;
        record.channelCount = channels;
        record.quantizationBits = QuantizationBitsOf(coding);
        // Clearing first removes the text of an earlier run and supplies the terminator: the copy
        // below fills at most kLanguageTextSize - 1 bytes, so the last one stays zero.
        std::memset(s.language[i], 0, kLanguageTextSize);
        if (ICodecAudioTrack* first = config.GetTrack(0)) {
            const char* language = first->GetLanguage();
            if (language != nullptr && language[0] != '\0') {
                std::strncpy(s.language[i], language, kLanguageTextSize - 1);
                m.language_ = 1;
            }
        }
        std::int64_t bitRate = 0;
        // The byte rate is taken from the first track alone: 1536000 bits per second become 192000
        // bytes. An AUDBITRATE parameter replaces it in Run.
        if (i == 0 && config.GetBitRate(bitRate))
            s.averageBytesPerSecond = static_cast<int32_t>(bitRate / 8);
    }
    return true;
}

// Fills the timecode record. A mismatch with the encoder's coding is noted and ends the run later,
// while a missing track or an unsupported coding returns false at once.
bool InitialiseRun::ReadTimecode(SMPTETRACK* track) {
    MuxTimecodeTrack& t = m.timecodeTrack_;
    t.firstTrack = 1;
    t.trackID = m.NextIdentifier();
    t.origin = 0;
    if (track == nullptr) {
        Note(KelixResult::kMultiplexerBadSmpteFormat);
        return false;
    }
    SMPTECONFIG::SMPTECONFIG config;
    std::int32_t coding = track->codedType;
    if (track->encoder != nullptr) {
        track->encoder->GetConfig(&coding, &config);
        if (track->codedType != kAnySmpteCoding && track->codedType != coding)
            Note(KelixResult::kEncoderBadSmpteFormat);
    } else {
        config.CopyFrom(&track->config);
    }
    // OnFirstTimecode reads the start address from BCD bytes in the sample, so no other coding can
    // be accepted.
    if (coding != CODEC::SMPTETYPE_BCD4) {
        Note(KelixResult::kMultiplexerBadSmpteFormat);
        return false;
    }
    CODEC::VIDEOFRAMERATE rate = CODEC::VIDEOFRAMERATE_UNKNOWN;
    // The track's own frame rate is used if it is stated and not 0; otherwise the timecode follows
    // the video's rate code. ReadVideo must therefore have run before.
    const int32_t code =
        config.GetFrameRate(rate) && rate != 0 ? static_cast<int32_t>(rate) : frameRateCode_;
    TimecodeBaseOf(code, t.timecodeBase, t.dropFrame);
    return true;
}

// Works through the steps in a fixed order because later ones read what earlier ones stored: the
// tracks yield the codings, the codings choose the profile, and the profile then takes over the
// duration and edit rate. Failures inside a track are mostly noted and checked together near the
// end; the others go through Fail at once. A call on an initialised multiplexer is refused without
// touching its state.
int32_t InitialiseRun::Run(IKelixAttributeSet* parameters, ICodecSampleCallback* output,
                           VIDEOTRACKLIST* video, AUDIOTRACKLIST* audio, SMPTETRACKLIST* smpte,
                           EXTRATRACKLIST* extra) {
    // 1-3: the parameters and the output, one reference each.
    if (m.initialised_) return KelixResult::kMultiplexerAlreadyInitialised;
    if (parameters == nullptr) return Fail(KelixResult::kMultiplexerBadParameterSet);
    // The pointer is stored together with its reference, so that ResetCleanUp can release it on
    // every failure path below. The output is handled in the same way.
    m.parameters_ = parameters;
    parameters->AddRef();
    std::int32_t switches = 0;
    // A missing parameter means that no switch is set.
    if (parameters->GetNumeric("MUXCONTROLSWITCHES", &switches) < 0) switches = 0;
    if (switches & KelixSwitch::kNoAncStream) m.ancAllowed_ = 0;
    m.profile_.reset();
    if (output == nullptr) return Fail(KelixResult::kMultiplexerBadSampleCallback);
    m.output_ = output;
    output->AddRef();

    // 4-6: the track counts; an alpha (matte) second picture is left out.
    m.videoCount_ = static_cast<int32_t>(CountOf(video));
    m.audioCount_ = static_cast<int32_t>(CountOf(audio));
    m.timecodeCount_ = static_cast<int32_t>(CountOf(smpte));
    m.extraCount_ = static_cast<int32_t>(CountOf(extra));
    m.alpha_ = 0;
    m.alphaIndex_ = 0;
    // A single picture is kept even if it has alpha. With two pictures of which the second is
    // alpha, alphaIndex_ becomes 1 and videoCount_ drops to 1, and QueueSample discards the
    // samples of index 1.
    if (m.videoCount_ >= 2) {
        for (int32_t i = 0; i < m.videoCount_; ++i)
            if (IsAlpha(TrackAt(video, static_cast<size_t>(i)))) {
                m.alpha_ = 1;
                m.alphaIndex_ = i;
            }
        if (m.alpha_) --m.videoCount_;
    }
    if (m.videoCount_ > 1) return Fail(KelixResult::kMultiplexerBadVideoInformation);
    if (m.audioCount_ > kMaxSoundTracks) return Fail(KelixResult::kMultiplexerBadAudioInformation);
    m.timecodeCount_ = std::min(m.timecodeCount_, 1);
    // OnEndOfStream starts draining when this many ends have arrived: one video, two audio and one
    // timecode track make 4. It is computed after the counts have been corrected for alpha and
    // surplus timecode tracks.
    m.expectedEnds_ = m.videoCount_ + m.audioCount_ + m.timecodeCount_ + m.extraCount_;

    // 7-9.
    m.PreparePools();
    FillCreationTime();
    // Identifiers are drawn in a set order: data, video, sound, language, timecode. Moving one of
    // these calls would change the identifiers in a deterministic run's file.
    m.dataTrack_.trackID = m.NextIdentifier();

    // 10-12: video, audio, the language track and the output block.
    if (m.videoCount_ == 0)
        Note(KelixResult::kMultiplexerBadVideoFormat);
    else
        ReadVideo(TrackAt(video, 0));
    // The result can be ignored here, because a failure has already been noted and the check of
    // result_ further down ends the run.
    ReadAudio(audio);
    m.languageTrack_.trackID = m.NextIdentifier();
    std::int32_t audioKbits = 0;
    if (parameters->GetNumeric("AUDBITRATE", &audioKbits) >= 0) {
        // The byte rate is kept in 32 bits: a bit rate beyond that (or below
        // zero) cannot be described, so the run is refused.
        const std::int64_t bytes = static_cast<std::int64_t>(audioKbits) * 125;
        if (bytes < 0 || bytes > INT32_MAX)
            return Fail(KelixResult::kMultiplexerBadAudioInformation);
        m.soundTracks_.averageBytesPerSecond = static_cast<int32_t>(bytes);
    }
    if (!m.staging_.Allocate()) return Fail(KelixResult::kMultiplexerOutOfMemory);

    // 13: the profile of the two codings.
    const MuxProfile* chosen = nullptr;
    // A track failure noted earlier leaves no profile to choose. Fail below then still returns
    // that earlier code, not the missing combination.
    if (videoKnown_ && audioKnown_) {
        const char* requested = nullptr;
        if (GroupHasChoice(videoCoding_, audioCoding_) &&
            parameters->GetString("MUXPROFILE", &requested) < 0)
            requested = nullptr;
        chosen = ChooseProfile(videoCoding_, audioCoding_, requested);
    }
    if (chosen == nullptr) return Fail(KelixResult::kMultiplexerNoCombination);
    // A copy, since the steps below write this run's duration, edit rate and flags into it, and
    // the chosen record is const.
    m.profile_ = std::make_unique<MuxProfile>(*chosen);
    MuxProfile& profile = *m.profile_;

    // 14: duration, edit rate and track numbers.
    // Big-endian PCM is turned little-endian as it is written: the sound
    // labels of the file say little-endian.
    m.audioSwapBytes_ = audioCoding_ == CODEC::AUDIOTYPE_PCM16_BE   ? 2
                        : audioCoding_ == CODEC::AUDIOTYPE_PCM24_BE ? 3
                        : audioCoding_ == CODEC::AUDIOTYPE_PCM32_BE ? 4
                                                                    : 0;
    profile.duration = frameCount_;
    profile.editRateNumerator = m.videoTrack_.editRateNumerator;
    profile.editRateDenominator = m.videoTrack_.editRateDenominator;
    m.flywheel_.SetRate(profile.editRateNumerator, profile.editRateDenominator);
    m.videoTrack_.trackNumber = profile.pictureTrackNumber;
    // The scan layout goes in as one of three cases, so a configuration that doesn't state it
    // remains unknown and is not taken for progressive.
    TakeInputLayout(profile,
                    m.videoTrack_.interlaced < 0    ? PictureLayout::kUnknown
                    : m.videoTrack_.interlaced == 0 ? PictureLayout::kProgressive
                                                    : PictureLayout::kInterlaced,
                    m.videoTrack_.storedHeight);
    for (int32_t i = 0; i < m.audioCount_; ++i)
        m.soundTracks_.tracks[i].trackNumber =
            SoundTrackNumber(profile.soundTrackNumber, m.audioCount_, i);

    // 15: the first timecode track.
    if (m.timecodeCount_ > 0 && !ReadTimecode(TrackAt(smpte, 0))) return Fail(result_);

    // 16-17.
    m.ancTrack_ = profile.ancTrackAllowed && m.ancAllowed_ ? 1 : 0;
    // The profile's own step runs once the track records are complete, since it is handed them
    // along with footerMetadata_. It comes before the duration check, which thus sees the profile
    // as this step leaves it.
    if (profile.configure != nullptr) {
        ConfigureRecords records{m.creationTime_, m.videoTrack_, m.soundTracks_, m.footerMetadata_};
        profile.configure(profile, parameters, records);
    }
    // Every track failure ends the run here, so the sink's Begin that
    // follows finds nothing to write.
    if (result_ < 0) return Fail(result_);
    // An input that does not count its pictures ahead (MXF) leaves every
    // duration unknown when the header goes out. A header may state a
    // duration unknown only while it does not call itself complete; the
    // footer then repeats the header metadata with the final durations, as
    // readers that clamp a seek to the track's duration need.
    if (profile.duration < 0) {
        profile.headerComplete = 0;
        m.footerMetadata_ = 1;
    }

    // 18-20.
    m.initialised_ = 1;
    m.draining_ = 0;
    m.endedStreams_ = 0;
    m.shownPositions_ = ShownPositions();
    m.codedLayout_.Forget();
    m.refusal_ = 0;
    m.videoCoding_ = videoCoding_;
    m.constantEditUnitSize_ = 0;
    m.constantStarts_.clear();
    m.pictureSlotEnd_ = 0;
    std::fill(std::begin(m.silenceWritten_), std::end(m.silenceWritten_), 0);
    m.silencedEditUnits_ = 0;
    if (profile.partitionInterval != 0) {
        const double interval = profile.partitionInterval;
        m.partitionClock_ = 0;
        // The threshold lies one millionth below the interval, an interval of 10 giving 9.99999.
        // Edit unit lengths such as 0.04 have no exact binary form, and the margin keeps a sum of
        // them from just missing the cut.
        m.partitionThreshold_ = interval - interval / 1000000.0;
        m.editUnitDuration_ =
            static_cast<double>(profile.editRateDenominator) / profile.editRateNumerator;
    }
    m.image_ = MXF::Make<MXF::Image_Impl>();
    return result_;
}

// Holds the lock for the whole run, so samples arriving on another thread find the multiplexer
// either uninitialised or complete.
std::int32_t MXFMULTIPLEXER::Initialise(IKelixAttributeSet* parameters,
                                        ICodecSampleCallback* output, VIDEOTRACKLIST** video,
                                        AUDIOTRACKLIST** audio, SMPTETRACKLIST** smpte,
                                        EXTRATRACKLIST** extra) {
    QXLibrary::CriticalSectionGuard guard(lock_);
    InitialiseRun run(*this);
    return run.Run(parameters, output, Deref(video), Deref(audio), Deref(smpte), Deref(extra));
}

}  // namespace MXFMux
