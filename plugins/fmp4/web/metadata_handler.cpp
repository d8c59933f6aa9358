/*
 * Writes two XML descriptions of an output: an initial one when the first timecode sample arrives
 * and a complete one at Finish. Open gathers the video, audio and timecode settings from the track
 * lists and settles the timecode rate. OnTimecodeSample then counts frames and splits them into
 * runs of consecutive timecodes by predicting each next label. WriteFile puts this shared state
 * into either file, so the calls must come in the order Open, samples, Finish. Reset returns
 * everything to the unopened state, and Open uses it both to drop an earlier session and to undo a
 * failed start.
 */
#include "plugins/fmp4/web/metadata_handler.h"

#include <cstdio>

#include "contract/codec_enums.h"
#include "contract/track_lists.h"
#include "framework/core/result_codes.h"

namespace WebVtt {

namespace {

// Codes count from 1, so code 4 reads entry 3, "23.976fps". The 0 that Reset leaves gives the
// unknown text.
const char* FrameRateName(std::int32_t code) {
    static const char* const kNames[] = {"25fps", "29.97fps", "30fps",    "23.976fps",
                                         "24fps", "50fps",    "59.94fps", "60fps"};
    return code >= 1 && code <= 8 ? kNames[code - 1] : "{unknown video framerate}";
}

// Base and drop-frame flag of a video frame-rate code 1 to 8.
bool RateOf(std::int32_t code, std::int32_t* base, bool* dropFrame) {
    static const std::int32_t kBases[] = {25, 30, 30, 24, 24, 50, 60, 60};
    static const bool kDrop[] = {false, true, false, true, false, false, true, false};
    // A code out of range leaves both outputs untouched, so DeriveRate can pass its members
    // directly.
    if (code < 1 || code > 8) return false;
    *base = kBases[code - 1];
    *dropFrame = kDrop[code - 1];
    return true;
}

// Reads a two-digit BCD byte; the mask drops the bits above the tens digit. With mask 0x7 both
// 0x59 and 0xD9 give 5 * 10 + 9 = 59.
std::uint32_t Digit2(std::uint32_t byte, std::uint32_t tensMask) {
    return ((byte >> 4) & tensMask) * 10 + (byte & 0x0F);
}

}  // namespace

METADATAHANDLER::METADATAHANDLER(std::int32_t writeFlag)
    : initial_(writeFlag), complete_(writeFlag) {
    Reset();
}

METADATAHANDLER::~METADATAHANDLER() {
    Reset();
}

std::string METADATAHANDLER::KeptLanguage(const char* text) {
    std::string language = text != nullptr ? text : "";
    if (language.size() <= kLanguageLength) return language;
    // language[cut] is the first byte to be dropped. If it is a continuation byte, its character
    // began earlier, so the cut moves back to that character's lead byte and the whole character
    // goes.
    std::size_t cut = kLanguageLength;
    // Back off continuation bytes so no character is split.
    while (cut > 0 && (static_cast<unsigned char>(language[cut]) & 0xC0) == 0x80) --cut;
    return language.substr(0, cut);
}

void METADATAHANDLER::Reset() {
    prefix_.clear();
    baseName_.clear();
    suffix_.clear();
    audio_.clear();
    runs_.clear();
    initial_.CloseFile();
    complete_.CloseFile();
    frameRateCode_ = width_ = height_ = 0;
    displayX_ = displayY_ = pixelX_ = pixelY_ = 0;
    hasVideo_ = false;
    timecode_ = TK::Timecode::Create();
    // A neutral starting value; Predict sets the real rate and label before the timecode is used
    // for comparison.
    timecode_.SetRate(25, false);
    timecode_.Set(0, 0, 0, 0);
    predicting_ = false;
    timecodeRate_ = timecodeBase_ = 0;
    dropFrame_ = rateKnown_ = false;
    first_ = last_ = runStart_ = kNoTimecode;
    frames_ = runStartCount_ = 0;
    started_ = false;
    executable_.clear();
    version_.clear();
    local_.clear();
    utc_.clear();
    startTick_ = 0;
    startTickDefined_ = false;
    open_ = false;
    writeFailure_ = 0;
}

std::int32_t METADATAHANDLER::TakeVideo(VIDEOTRACKLIST* list) {
    const TRACKSUPPORT::VIDEOTRACK* track = TRACKSUPPORT::TrackAt(list, 0);
    if (track == nullptr) return KelixResult::kMultiplexerInternal;
    VIDCONFIG::VIDEOCONFIG config;
    std::int32_t coding = track->codedType, rate = track->frameRate;
    // An encoder's own configuration takes precedence over the one stored with the track, and
    // GetConfig may also replace the frame rate.
    if (track->encoder != nullptr) {
        if (track->encoder->GetConfig(&coding, &rate, &config) < 0)
            return KelixResult::kMultiplexerInternal;
    } else {
        config.CopyFrom(&track->config);
    }
    if (rate < 1 || rate > 8) return KelixResult::kMultiplexerInternal;
    if (!config.GetDimensions(width_, height_)) return KelixResult::kMultiplexerInternal;
    // Dimensions are required, but aspect ratios are optional: a pair of zeros makes WriteFile
    // leave the attribute out.
    if (!config.GetImageAspect(displayX_, displayY_)) displayX_ = displayY_ = 0;
    if (!config.GetPixelAspect(pixelX_, pixelY_)) pixelX_ = pixelY_ = 0;
    frameRateCode_ = rate;
    hasVideo_ = true;
    return 0;
}

std::int32_t METADATAHANDLER::TakeAudio(AUDIOTRACKLIST* list, std::int32_t count) {
    // A count of 0 succeeds and leaves audio_ empty, which later omits the audio element. One
    // track that cannot be read fails the whole Open.
    for (std::int32_t i = 0; i < count; ++i) {
        const TRACKSUPPORT::AUDIOTRACK* track =
            TRACKSUPPORT::TrackAt(list, static_cast<std::size_t>(i));
        if (track == nullptr) return KelixResult::kMultiplexerInternal;
        AUDCONFIG::AUDIOCONFIG config;
        if (track->encoder != nullptr) {
            std::int32_t coding = 0;
            // A track with the null type accepts whatever coding the encoder reports; any other
            // type must match it.
            if (track->encoder->GetConfig(&coding, &config) < 0 ||
                (track->codedType != CODEC::AUDIOTYPE_NULL && track->codedType != coding))
                return KelixResult::kMultiplexerInternal;
        } else {
            config.CopyFrom(&track->config, nullptr);
        }
        const ICodecAudioTrack* first = config.GetTrack(0);
        if (first == nullptr) return KelixResult::kMultiplexerInternal;
        audio_.push_back({i, first->GetChannelCount(), KeptLanguage(first->GetLanguage())});
        // The start tick is taken from the first track only and stands for the whole audio
        // element.
        if (i == 0) startTickDefined_ = config.GetStartTick(startTick_);
    }
    return 0;
}

std::int32_t METADATAHANDLER::TakeTimecode(SMPTETRACKLIST* list) {
    const TRACKSUPPORT::SMPTETRACK* track = TRACKSUPPORT::TrackAt(list, 0);
    if (track == nullptr) return KelixResult::kMultiplexerInternal;
    SMPTECONFIG::SMPTECONFIG config;
    if (track->encoder != nullptr) {
        std::int32_t coding = 0;
        if (track->encoder->GetConfig(&coding, &config) < 0 ||
            (track->codedType != CODEC::SMPTETYPE_NULL && track->codedType != coding))
            return KelixResult::kMultiplexerInternal;
    } else {
        config.CopyFrom(&track->config);
    }
    CODEC::VIDEOFRAMERATE rate{};
    std::int32_t base = 0;
    bool drop = false;
    // A configuration without a rate is not an error here; Open then tries to derive the rate from
    // video.
    rateKnown_ = config.GetTimecode(rate, base, drop);
    if (rateKnown_) {
        timecodeRate_ = static_cast<std::int32_t>(rate);
        timecodeBase_ = base;
        dropFrame_ = drop;
    }
    return 0;
}

void METADATAHANDLER::DeriveRate(std::int32_t code) {
    if (RateOf(code, &timecodeBase_, &dropFrame_)) {
        timecodeRate_ = code;
        rateKnown_ = true;
    }
}

std::int32_t METADATAHANDLER::Open(const char* prefix, const char* baseName, const char* suffix,
                                   VIDEOTRACKLIST** video, AUDIOTRACKLIST** audio,
                                   SMPTETRACKLIST** smpte, bool hasVideo, std::int32_t audioCount,
                                   bool hasTimecode) {
    if (open_) Reset();
    if (prefix == nullptr || baseName == nullptr || suffix == nullptr)
        return KelixResult::kMultiplexerOutOfMemory;
    prefix_ = prefix;
    baseName_ = baseName;
    suffix_ = suffix;
    VIDEOTRACKLIST* videoList = video != nullptr ? *video : nullptr;
    std::int32_t result = 0;
    // The first failure skips the remaining steps. Members already filled by then are cleared by
    // the Reset below.
    if (hasVideo) result = TakeVideo(videoList);
    if (result >= 0) result = TakeAudio(audio != nullptr ? *audio : nullptr, audioCount);
    if (result >= 0 && hasTimecode) result = TakeTimecode(smpte != nullptr ? *smpte : nullptr);
    if (result < 0) {
        Reset();
        return result;
    }
    // Fetched once per Open, so the initial and the complete file carry the same application and
    // time texts.
    ApplicationTexts texts;
    texts.Fetch();
    executable_ = texts.executable;
    version_ = texts.version;
    local_ = texts.local;
    utc_ = texts.utc;
    // The timecode track's own rate wins, then the rate of the video written here. Without video
    // in this output, the first track of the video list still supplies a rate, provided its
    // configuration has the synthetic flag set.
    if (!rateKnown_) {
        if (hasVideo_) {
            DeriveRate(frameRateCode_);
        } else if (const TRACKSUPPORT::VIDEOTRACK* track = TRACKSUPPORT::TrackAt(videoList, 0)) {
            bool synthetic = false;
            if (track->config.GetFlag6(synthetic) && synthetic) DeriveRate(track->frameRate);
        }
    }
    open_ = true;
    return 0;
}

// Starts a prediction at the given label if it is a real timecode for the current base. It needs
// timecodeBase_ and dropFrame_ to be set, so the caller checks rateKnown_ first.
void METADATAHANDLER::Predict(std::uint32_t bcd) {
    const std::uint32_t h = Digit2(bcd >> 24 & 0xFF, 0x3), m = Digit2(bcd >> 16 & 0xFF, 0x7),
                        s = Digit2(bcd >> 8 & 0xFF, 0x7), f = Digit2(bcd & 0xFF, 0x7);
    bool legal = h < 24 && m < 60 && s < 60 && f < static_cast<std::uint32_t>(timecodeBase_);
    // The range checks alone would miss bad digits: a frame byte of 0x1A reads as 10 + 10 = 20,
    // which is below 25, yet A is no decimal digit.
    for (int shift = 0; shift < 32; shift += 8)
        if (((bcd >> shift) & 0x0F) > 9) legal = false;
    // Labels that drop-frame counting skips are not timecodes.
    const std::uint32_t dropped = timecodeBase_ == 60 ? 4 : 2;
    // At base 30, 00:01:00;00 and 00:01:00;01 are refused while 00:10:00;00 is accepted; at base
    // 60 frames 0 to 3 are refused.
    if (dropFrame_ && (timecodeBase_ == 30 || timecodeBase_ == 60) && s == 0 && m % 10 != 0 &&
        f < dropped)
        legal = false;
    // predicting_ stays false, so the sample joins the current run and the next sample tries
    // again.
    if (!legal) return;
    timecode_.SetRate(static_cast<std::uint32_t>(timecodeBase_), dropFrame_);
    timecode_.Set(h, m, s, f);
    predicting_ = true;
}

std::int32_t METADATAHANDLER::OnTimecodeSample(std::int64_t, std::int64_t, const void* data,
                                               std::uint64_t length) {
    if (!open_) return KelixResult::kMultiplexerNotInitialised;
    // A sample that is not four bytes long still counts as a frame, but carries no timecode.
    std::uint32_t bcd = kNoTimecode;
    if (length == 4 && data != nullptr) {
        // The bytes come hours first: 10 20 30 04 (hex) becomes 0x10203004.
        const auto* b = static_cast<const std::uint8_t*>(data);
        bcd = static_cast<std::uint32_t>(b[0]) << 24 | static_cast<std::uint32_t>(b[1]) << 16 |
              static_cast<std::uint32_t>(b[2]) << 8 | b[3];
    }
    std::int32_t result = 0;
    // The initial file waits for the first sample because it states the first timecode. started_
    // is set before the write, so a failed write is not tried again; that sample returns before it
    // is counted.
    if (!started_) {
        started_ = true;
        first_ = runStart_ = bcd;
        runStartCount_ = frames_;
        result = WriteFile(false);
        if (result < 0) return result;
    }
    // At this point timecode_ holds the label expected for this sample, since it was advanced
    // after the previous one. A run can end only while a prediction exists; without a known rate
    // all samples fall into a single run.
    if (predicting_ && timecode_.GetBCD() != bcd) {
        // The sample at hand is not yet in frames_, so it belongs to the new run. With
        // 10:00:00:00, :01, :02 and then 11:00:00:00, frames_ is 3 at the jump and the closed run
        // gets 3 - 0 = 3 frames; the next one starts at count 3.
        runs_.push_back({runStart_, frames_ - runStartCount_});
        runStartCount_ = frames_;
        runStart_ = bcd;
        predicting_ = false;
    }
    if (!predicting_ && bcd != kNoTimecode && rateKnown_) Predict(bcd);
    // Advances to the label the next sample should carry. This must follow Predict, which sets the
    // label of the current sample.
    if (predicting_) timecode_.Increment();
    last_ = bcd;
    ++frames_;
    return result;
}

std::int32_t METADATAHANDLER::Finish(const char* beside) {
    if (!open_) return KelixResult::kMultiplexerNotInitialised;
    // The last run has no following jump to close it, so it is closed here. Without samples there
    // is no run to add.
    if (started_) runs_.push_back({runStart_, frames_ - runStartCount_});
    return WriteFile(true, beside != nullptr ? beside : "");
}

// The text lives in timecodeText_, so the pointer holds only until the next call; use it before
// asking for another timecode. BCD printed as hex gives the digits directly: 0x10203004 becomes
// 10:20:30:04, or 10:20:30;04 with drop-frame.
const char* METADATAHANDLER::TimecodeText(std::uint32_t bcd) {
    char text[32];
    const char separator = dropFrame_ ? ';' : ':';
    if (bcd == kNoTimecode)
        std::snprintf(text, sizeof text, "--:--:--%c--", separator);
    else
        std::snprintf(text, sizeof text, "%02x:%02x:%02x%c%02x", bcd >> 24 & 0xFF, bcd >> 16 & 0xFF,
                      bcd >> 8 & 0xFF, separator, bcd & 0xFF);
    timecodeText_ = text;
    return timecodeText_.c_str();
}

// The first failed write is the file's result; the writes go on so the
// file is still closed in order. A cause the output learned (a full disk,
// which a file learns at its close) says more than a failed write.
void METADATAHANDLER::Keep(std::int32_t result) {
    // A failure that is no socket cause is recorded as kSocketSendFailed whatever its own code.
    // Once a more specific cause is stored, later failures do not replace it.
    if (result >= 0) return;
    if (KelixResult::IsSocketCause(result) &&
        (writeFailure_ == 0 || writeFailure_ == KelixResult::kSocketSendFailed))
        writeFailure_ = result;
    else if (writeFailure_ == 0)
        writeFailure_ = KelixResult::kSocketSendFailed;
}

void METADATAHANDLER::WriteTimecodeAttributes(WEBXMLFILE& x, bool complete) {
    Keep(x.WriteAttribute("timecoderate", "%s", FrameRateName(timecodeRate_)));
    Keep(x.WriteAttribute("timecodestart", "%s", TimecodeText(first_)));
    // The end and the frame count are not known until Finish, so the initial file stops at the
    // start timecode.
    if (!complete) return;
    Keep(x.WriteAttribute("timecodeend", "%s", TimecodeText(last_)));
    Keep(x.WriteAttribute("frames", "%d", static_cast<std::int32_t>(frames_)));
}

std::int32_t METADATAHANDLER::WriteFile(bool complete, const char* beside) {
    WEBXMLFILE& x = complete ? complete_ : initial_;
    // Each file is judged on its own: a failure kept from the initial file does not carry over to
    // the complete one.
    writeFailure_ = 0;
    const std::string suffix = beside + suffix_;
    std::int32_t result =
        x.Open(prefix_.c_str(), baseName_.c_str(),
               complete ? "_metadata_complete" : "_metadata_initial", suffix.c_str());
    // Nothing can be written without an open output, so this failure is returned as it is and does
    // not go through Keep.
    if (result < 0) {
        x.CloseFile();
        return result;
    }
    // Attributes must be written between BeginStartTag and EndStartTag. EndStartTag(true) is used
    // for elements without content, which get no CloseElement; after EndStartTag(false) one must
    // follow.
    Keep(x.BeginStartTag("metadata"));
    Keep(x.WriteAttribute("version", "%d", 1));
    Keep(x.WriteAttribute("state", "%s", complete ? "complete" : "initial"));
    Keep(x.EndStartTag(false));
    Keep(x.OpenElement("application"));
    Keep(x.WriteElement("executable", "%s", executable_.c_str()));
    Keep(x.WriteElement("version", "%s", version_.c_str()));
    Keep(x.CloseElement("application"));
    Keep(x.OpenElement("datetime"));
    Keep(x.WriteElement("local", "%s", local_.c_str()));
    Keep(x.WriteElement("utc", "%s", utc_.c_str()));
    Keep(x.CloseElement("datetime"));
    if (hasVideo_) {
        Keep(x.BeginStartTag("video"));
        Keep(x.WriteAttribute("width", "%d", width_));
        Keep(x.WriteAttribute("height", "%d", height_));
        Keep(x.WriteAttribute("framerate", "%s", FrameRateName(frameRateCode_)));
        if (displayX_ != 0 && displayY_ != 0)
            Keep(x.WriteAttribute("displayaspect", "%d/%d", displayX_, displayY_));
        if (pixelX_ != 0 && pixelY_ != 0)
            Keep(x.WriteAttribute("pixelaspect", "%d/%d", pixelX_, pixelY_));
        // last_ and first_ still hold kNoTimecode if no sample came, and are then written as
        // dashes.
        if (rateKnown_) WriteTimecodeAttributes(x, complete);
        Keep(x.EndStartTag(false));
        Keep(x.OpenElement("timecodes"));
        // The runs are still growing when the initial file is written, so it lists just the first
        // timecode without a frame count.
        if (!complete) {
            Keep(x.BeginStartTag("timecode"));
            Keep(x.WriteAttribute("start", "%s", TimecodeText(first_)));
            Keep(x.EndStartTag(true));
        } else {
            for (const Run& run : runs_) {
                Keep(x.BeginStartTag("timecode"));
                Keep(x.WriteAttribute("start", "%s", TimecodeText(run.start)));
                Keep(x.WriteAttribute("frames", "%d", static_cast<std::int32_t>(run.frames)));
                Keep(x.EndStartTag(true));
            }
        }
        Keep(x.CloseElement("timecodes"));
        Keep(x.CloseElement("video"));
    }
    if (!audio_.empty()) {
        Keep(x.BeginStartTag("audio"));
        Keep(x.WriteAttribute("tracks", "%d", static_cast<std::int32_t>(audio_.size())));
        // With video present these attributes are on the video element instead. Here a sample is
        // enough, even if the rate is unknown; timecodeRate_ is then 0 and the unknown text is
        // written.
        if (!hasVideo_ && started_) WriteTimecodeAttributes(x, complete);
        if (startTickDefined_)
            Keep(x.WriteAttribute("starttick", "%lld", static_cast<long long>(startTick_)));
        Keep(x.EndStartTag(false));
        for (const AudioEntry& entry : audio_) {
            Keep(x.BeginStartTag("track"));
            // The id is the track's position in the audio list, counted from 0.
            Keep(x.WriteAttribute("id", "%d", entry.track));
            Keep(x.WriteAttribute("channels", "%d", entry.channels));
            if (!entry.language.empty())
                Keep(x.WriteAttribute("language", "%s", entry.language.c_str()));
            Keep(x.EndStartTag(true));
        }
        Keep(x.CloseElement("audio"));
    }
    Keep(x.CloseElement("metadata"));
    // The close goes through Keep as well, because it can report a cause that replaces a plain
    // send failure noted earlier. It must come before writeFailure_ is returned.
    Keep(x.CloseConfirmed());
    return writeFailure_;
}

}  // namespace WebVtt
