/*
 * Sets up an HLS presentation: it writes the start of the master playlist and creates a child
 * multiplexer, with a playlist of its own, for each audio and video track used. Initialise takes
 * the lock and hands over to InitialiseHeld, whose order matters because the steps pass results on
 * through members. The switches and the split output URL come first, since folder, base name and
 * query go into the file names; the video renditions then yield the picture size and aspect that
 * the thumbnails need. Negative results end the set-up and Initialise undoes it with ResetLocked,
 * but a caption, index or thumbnail writer that does not open is merely remembered.
 */
#include "plugins/fmp4/web/hls_multiplexer_master.h"

#include <algorithm>
#include <cctype>
#include <limits>

#include "contract/attribute_set_interface.h"
#include "contract/audio_config.h"
#include "contract/codec_enums.h"
#include "contract/smpte_config.h"
#include "contract/track_lists.h"
#include "contract/video_config.h"
#include "framework/media/switch_sets.h"
#include "framework/transport/output_target.h"
#include "framework/transport/socket_failure_text.h"
#include "plugins/fmp4/web/hls_master_lines.h"
#include "plugins/fmp4/web/index_generator.h"
#include "plugins/fmp4/web/web_results.h"

namespace {

constexpr std::uint32_t kNoApplicationTags = 1u << 19;  // CONTROLSWITCHES nom3u8metadata
constexpr std::uint32_t kSingleFile = 1u << 4;          // ZELSWITCHES
constexpr std::uint32_t kMultipleFiles = 1u << 5;
constexpr std::uint32_t kVideoContainsAudio = 1u << 6;
constexpr std::uint32_t kVideoOnly = 1u << 7;
constexpr std::uint32_t kDisableVideo = 1u << 8;

constexpr std::int32_t kH264 = 16, kH265 = 39, kAv1 = 40, kAac = 13;
// Both defaults stand in where a configuration gives no bit rate or one that is not positive, so
// that the bandwidth sum still counts the track.
constexpr std::int64_t kDefaultVideoBitRate = 10000000;
constexpr std::int64_t kDefaultAudioBitRate = 64000;
constexpr std::int32_t kEncoderBadAudioFormat = KelixResult::Code(0xB00D0015);

// The coding, frame-rate code and configuration a video track delivers; a
// coding or rate that differs from what the track asked for is refused.
std::int32_t VideoOutput(const TRACKSUPPORT::VIDEOTRACK& track, std::int32_t* coding,
                         std::int32_t* frameRate, VIDCONFIG::VIDEOCONFIG* config) {
    // Without an encoder the track's own declaration is what gets delivered, so there is nothing
    // to compare it with.
    if (track.encoder == nullptr) {
        *coding = track.codedType;
        *frameRate = track.frameRate;
        config->CopyFrom(&track.config);
        return 0;
    }
    const std::int32_t result = track.encoder->GetConfig(coding, frameRate, config);
    if (result < 0) return result;
    // A null coded type means the track leaves the coding to its encoder and accepts what it
    // reports. The frame rate has no such wildcard and must match exactly.
    if ((track.codedType != CODEC::VIDEOTYPE_NULL && track.codedType != *coding) ||
        track.frameRate != *frameRate)
        return KelixResult::kMultiplexerBadVideoInformation;
    return 0;
}

// The audio counterpart of VideoOutput. The outputs may already be filled when a mismatch is
// returned, so callers must look at the result before using them.
std::int32_t AudioOutput(const TRACKSUPPORT::AUDIOTRACK& track, std::int32_t* coding,
                         AUDCONFIG::AUDIOCONFIG* config) {
    if (track.encoder == nullptr) {
        *coding = track.codedType;
        config->CopyFrom(&track.config, nullptr);
        return 0;
    }
    const std::int32_t result = track.encoder->GetConfig(coding, config);
    if (result < 0) return result;
    if (track.codedType != CODEC::AUDIOTYPE_NULL && track.codedType != *coding)
        return kEncoderBadAudioFormat;
    return 0;
}

// Has no failure result: a missing track, a refused configuration and an absent or non-positive
// rate all give the default, so the caller can add the value straight into its sum.
std::int64_t AudioBitRate(const TRACKSUPPORT::AUDIOTRACK* track) {
    if (track == nullptr) return kDefaultAudioBitRate;
    std::int32_t coding = 0;
    AUDCONFIG::AUDIOCONFIG config;
    std::int64_t rate = 0;
    if (AudioOutput(*track, &coding, &config) < 0 || !config.GetBitRate(rate) || rate <= 0)
        return kDefaultAudioBitRate;
    return rate;
}

// Codes count from 1, hence the shift by one: code 4 gives 23976, while 0 or 9 gives 0.
// MakeVideoRenditions treats 0 as an unusable rate.
std::int32_t FrameRateMilli(std::int32_t code) {
    static constexpr std::int32_t kRates[] = {25000, 29970, 30000, 23976,
                                              24000, 50000, 59940, 60000};
    return code >= 1 && code <= 8 ? kRates[code - 1] : 0;
}

// Pixel aspect parts below 1000: divided by a shared 7, 5 or 3, else halved
// (rounding up) until both fit.
void ReduceAspect(std::int32_t* x, std::int32_t* y) {
    // Reduction stops as soon as both parts are below 1000, not at lowest terms: 17280:17280 goes
    // through 3456 and 1152 to 384:384. With no shared divisor precision is given up: 2000:1001
    // becomes 1000:501, then 500:251. Rounding up keeps a part of 1 from turning into 0.
    while (*x >= 1000 || *y >= 1000) {
        bool divided = false;
        for (std::int32_t d : {7, 5, 3}) {
            if (*x % d == 0 && *y % d == 0) {
                *x /= d;
                *y /= d;
                divided = true;
                break;
            }
        }
        if (!divided) {
            *x = (*x + 1) / 2;
            *y = (*y + 1) / 2;
        }
    }
}

bool EqualIgnoringCase(const std::string& a, const std::string& b) {
    // The sizes are compared first because std::equal reads as many characters from b as a has.
    // The lambda takes unsigned char since std::tolower is undefined for negative values other
    // than EOF.
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](unsigned char l, unsigned char r) {
               return std::tolower(l) == std::tolower(r);
           });
}

// Any failure of GetNumeric counts as "not set" and gives the fallback. The found flag lets a
// caller tell an attribute set to 0 from one that is absent.
std::int32_t Numeric(IKelixAttributeSet* parameters, const char* name, std::int32_t fallback,
                     bool* found = nullptr) {
    std::int32_t value = 0;
    const bool present = parameters->GetNumeric(name, &value) >= 0;
    if (found != nullptr) *found = present;
    return present ? value : fallback;
}

}  // namespace

HLSMULTIPLEXERMASTER::HLSMULTIPLEXERMASTER(const Construction& construction)
    : construction_(construction),
      captions_(construction.writeCaptions ? 1 : 0),
      thumbnails_(construction.writeThumbnails ? 1 : 0),
      metadata_(construction.writeMetadata ? 1 : 0),
      index_(construction.writeIndex) {
    ClearValues();
}

HLSMULTIPLEXERMASTER::~HLSMULTIPLEXERMASTER() {
    // ResetLocked relies on its caller for the lock; Initialise likewise holds it when it resets
    // after a failure.
    QXLibrary::CriticalSectionGuard hold(lock_);
    ResetLocked();
}

// Adds one video track to the running sum: its rate raised by half, plus the sum so far and the
// audio, and 5 percent on top of everything. With 10000000 video, nothing so far and 64000 audio,
// 15064000 becomes 15817200. The 5 percent covers soFar too, so the result depends on the number
// of calls. The arithmetic is 64-bit and is clamped at the end to fit the 32-bit bandwidth_.
std::int32_t HLSMULTIPLEXERMASTER::AddBandwidth(std::int64_t videoBitRate, std::int64_t soFar,
                                                std::int64_t audioBitRate) {
    const std::int64_t b = videoBitRate * 150 / 100 + soFar + audioBitRate;
    const std::int64_t total = b * 105 / 100;
    return static_cast<std::int32_t>(
        std::clamp<std::int64_t>(total, 0, std::numeric_limits<std::int32_t>::max()));
}

// The two file layout switches go back to their construction values, which ReadSwitches may then
// override. The aspect starts at 1:1 rather than 0:0, so it is a valid ratio even when no video
// track sets it.
void HLSMULTIPLEXERMASTER::ClearValues() {
    singleFile_ = construction_.singleFile;
    videoContainsAudio_ = construction_.videoContainsAudio;
    noApplicationTags_ = flushFiles_ = disableVideo_ = keepSyntheticVideo_ = false;
    captionsOff_ = thumbnailsOff_ = metadataOff_ = indexOff_ = false;
    folder_.clear();
    baseName_.clear();
    query_.clear();
    masterUrl_.clear();
    width_ = height_ = 0;
    aspectX_ = aspectY_ = 1;
    frameRateMilli_ = 0;
    bandwidth_ = 0;
    sequenceParameterSet_.clear();
    audioUnit_.clear();
    av1CodecString_.clear();
    waitingForSps_ = waitingForAudio_ = streamLineWritten_ = false;
    rawPictures_ = 0;
    lastPictureEnd_ = 0;
    failure_ = 0;
    captionsOpened_ = thumbnailsOpened_ = indexOpened_ = Opened();
}

std::int32_t HLSMULTIPLEXERMASTER::Initialise(IKelixAttributeSet* parameters,
                                              ICodecSampleCallback* output, VIDEOTRACKLIST** video,
                                              AUDIOTRACKLIST** audio, SMPTETRACKLIST** smpte,
                                              EXTRATRACKLIST** extra) {
    QXLibrary::CriticalSectionGuard hold(lock_);
    // These three refusals come before any member changes, so a second call on a running
    // multiplexer leaves it undisturbed.
    if (initialised_) return KelixResult::kMultiplexerAlreadyInitialised;
    if (parameters == nullptr) return KelixResult::kMultiplexerBadParameterSet;
    if (output == nullptr) return KelixResult::kMultiplexerBadSampleCallback;
    // Both pointers are kept beyond this call's arguments: the parameters are read by the set-up
    // steps, and MakeRendition passes both on to the children. Hence the references of its own.
    parameters->AddRef();
    parameters_ = parameters;
    output->AddRef();
    output_ = output;
    // A text an earlier call left on this thread is no part of this one's failure.
    QXLibrary::TakeOutputFailure();
    const std::int32_t result = InitialiseHeld(video, audio, smpte, extra);
    if (result < 0) {
        // The failure text is told before the reset, while the members still stand as the failed
        // step left them.
        TellFailureText();
        ResetLocked();
        return result;
    }
    // Set only after the whole set-up has succeeded, so a failed call is not answered with
    // "already initialised" when it is tried again.
    initialised_ = true;
    return 0;
}

void HLSMULTIPLEXERMASTER::ReadSwitches() {
    bool found = false;
    const auto control =
        static_cast<std::uint32_t>(Numeric(parameters_, "CONTROLSWITCHES", 0, &found));
    // When the attribute is absent, the values from ClearValues stay as they are.
    if (found) {
        noApplicationTags_ = (control & kNoApplicationTags) != 0;
        flushFiles_ = (control & KelixSwitch::kHlsFlushFiles) != 0;
    }
    const auto zel = static_cast<std::uint32_t>(Numeric(parameters_, "ZELSWITCHES", 0, &found));
    if (!found) return;
    const bool single = zel & kSingleFile, multiple = zel & kMultipleFiles;
    // The layout is asked for by two opposite bits, and only an unambiguous request counts. Bit 4
    // alone selects a single file and bit 5 alone several; with both or neither, the construction
    // value stays. The audio pair below works the same way.
    if (single != multiple) singleFile_ = single;
    const bool withAudio = zel & kVideoContainsAudio, videoOnly = zel & kVideoOnly;
    if (withAudio != videoOnly) videoContainsAudio_ = withAudio;
    // These two have no opposite bit, so once ZELSWITCHES is present a clear bit means off.
    disableVideo_ = (zel & kDisableVideo) != 0;
    keepSyntheticVideo_ = (zel & KelixSwitch::kKeepSyntheticVideo) != 0;
}

// Takes "out/show.m3u8?x=1" apart into folder_ "out/", baseName_ "show" and query_ "?x=1". The
// folder keeps its separator and the query its question mark, so names are built later by plain
// joining.
std::int32_t HLSMULTIPLEXERMASTER::SplitOutputUrl() {
    const char* text = nullptr;
    const std::int32_t result = parameters_->GetString("OUTPUTURL", &text);
    if (result < 0) return result;
    if (text == nullptr) return KelixResult::kMultiplexerOutOfMemory;
    std::string url = text;
    // The query is cut off before the search for a separator, because a slash inside it would
    // otherwise be taken for the end of the folder.
    const std::size_t question = url.rfind('?');
    if (question != std::string::npos) {
        query_ = url.substr(question);
        url.resize(question);
    }
    // Folders end at a separator; a ':' is part of a name ("a:b.m3u8"), or
    // every file would be named after what follows it.
    const std::size_t cut = url.find_last_of("/\\");
    folder_ = cut == std::string::npos ? std::string() : url.substr(0, cut + 1);
    baseName_ = cut == std::string::npos ? url : url.substr(cut + 1);
    // Every file is named after the base name: without one they would all
    // be hidden and nameless ("out/.m3u8", "out/_video.mp4").
    const std::string nameless = QXLibrary::NamelessTargetText(baseName_);
    if (!nameless.empty()) {
        // The message names the local path where there is one, otherwise the public form of the
        // URL.
        const std::string local = QXLibrary::LocalOutputPath(text);
        QXLibrary::NoteOutputFailureText((local.empty() ? INDEXLIB::PublicUrl(text) : local) +
                                         ": " + nameless);
        return KelixResult::kMultiplexerOpenOutputFailed;
    }
    // Only "m3u8" and the extensions given at construction are dropped, in any letter case.
    // "show.M3U8" becomes "show", but "show.v2" keeps its ending unless "v2" is among them, so a
    // dot within a title does not shorten the file names.
    const std::size_t dot = baseName_.rfind('.');
    if (dot != std::string::npos) {
        const std::string extension = baseName_.substr(dot + 1);
        bool known = EqualIgnoringCase(extension, "m3u8");
        for (const std::string& other : construction_.extensions)
            known = known || EqualIgnoringCase(extension, other);
        if (known) baseName_.resize(dot);
    }
    // Built before PrepareTarget can change query_, so masterUrl_, which the index receives, keeps
    // the query the caller gave.
    masterUrl_ = folder_ + baseName_ + ".m3u8" + query_;
    return 0;
}

// Before the first file opens. A presentation's files are all named after
// its base name, so an earlier export's files of that name would otherwise
// stand beside the new ones, its completion record and end lines claiming
// a completeness the new export may never reach. They are set aside, not
// removed: a new presentation that fails gives them back (at Reset).
std::int32_t HLSMULTIPLEXERMASTER::PrepareTarget() {
    // The names must be set before the other calls on files_, which work on this presentation's
    // files.
    files_.Set(folder_, baseName_, query_, construction_.segmentExtension);
    if (!files_.Local()) return 0;
    if (construction_.mode == 0) {
        // The hold is taken before earlier files are touched and is released here only if setting
        // them aside fails. On success it outlasts this method.
        const std::int32_t held = files_.Hold();
        if (held < 0) return held;
        const std::int32_t removed = files_.SetEarlierFilesAside();
        if (removed < 0) {
            files_.Release();
            return removed;
        }
        // Every file is made new: one that stands there again is refused, not written into.
        query_ = QXLibrary::CreatingNewFile(query_);
    } else if (construction_.writeMetadata) {
        // The other modes write beside another writer's files: only their own record goes.
        files_.Remove(baseName_ + "_metadata_complete.xml");
        files_.Remove(baseName_ + "_metadata_complete.xml" + HlsTargetFiles::kBeside);
    }
    return 0;
}

std::int32_t HLSMULTIPLEXERMASTER::WriteHeader() {
    // The name is joined again instead of using masterUrl_, because query_ may by now carry the
    // request for a new file.
    const std::string url = folder_ + baseName_ + ".m3u8" + query_;
    std::int32_t result = master_.Open(url.c_str(), construction_.mode == 0);
    if (result < 0) return result;
    // The first line is written on its own so that the application tags can go between it and the
    // remaining header lines.
    result = master_.Printf("#EXTM3U\n");
    if (result >= 0 && !noApplicationTags_) result = master_.WriteApplicationTags();
    if (result < 0) return result;
    const std::string lines = HlsMaster::HeaderLines(std::string(), false, singleFile_);
    // The header lines begin with the "#EXTM3U" line written above.
    const std::string rest = lines.substr(lines.find('\n') + 1);
    return master_.Write(rest.data(), rest.size());
}

std::int32_t HLSMULTIPLEXERMASTER::InitialiseHeld(VIDEOTRACKLIST** video, AUDIOTRACKLIST** audio,
                                                  SMPTETRACKLIST** smpte, EXTRATRACKLIST** extra) {
    ReadSwitches();
    std::int32_t result = SplitOutputUrl();
    if (result < 0) return result;
    result = PrepareTarget();
    if (result < 0) return result;
    result = WriteHeader();
    if (result < 0) return result;

    VIDEOTRACKLIST* videoList = video != nullptr ? *video : nullptr;
    // These counts, not the lists, decide what is made from here on. Setting one to zero drops
    // that kind of track while the caller's list stays untouched.
    std::int32_t v = static_cast<std::int32_t>(TRACKSUPPORT::CountOf(videoList));
    const std::int32_t a =
        static_cast<std::int32_t>(TRACKSUPPORT::CountOf(audio != nullptr ? *audio : nullptr));
    std::int32_t s =
        static_cast<std::int32_t>(TRACKSUPPORT::CountOf(smpte != nullptr ? *smpte : nullptr));
    std::int32_t e =
        static_cast<std::int32_t>(TRACKSUPPORT::CountOf(extra != nullptr ? *extra : nullptr));

    // The first video track's coding and whether it is real video.
    bool usable = false;
    // Only the first video track is examined. If its output cannot be determined it is not an
    // error here; the video merely counts as unusable.
    if (TRACKSUPPORT::VIDEOTRACK* first = TRACKSUPPORT::TrackAt(videoList, 0)) {
        std::int32_t coding = 0, rate = 0;
        VIDCONFIG::VIDEOCONFIG config;
        if (VideoOutput(*first, &coding, &rate, &config) >= 0) {
            usable = true;
            // A coding that is already known is not overwritten. OpenIndex passes this member to
            // the index rather than asking the track again.
            if (!firstVideoCodingKnown_) {
                firstVideoCoding_ = coding;
                firstVideoCodingKnown_ = true;
            }
            const void* bytes = nullptr;
            std::uint64_t length = 0;
            if (coding == kAv1 && config.GetCodecConfig(bytes, length) && bytes != nullptr)
                av1CodecString_.assign(static_cast<const std::uint8_t*>(bytes),
                                       static_cast<const std::uint8_t*>(bytes) + length);
            bool synthetic = false;
            // Synthetic video is still recorded above, coding included, but does not count as
            // usable.
            if (config.GetFlag6(synthetic) && synthetic) usable = false;
        }
    }
    // Timecode and extra tracks go together with the video, while the audio count stays, which
    // leaves an audio-only presentation. keepSyntheticVideo_ outweighs both reasons, even
    // disableVideo_.
    if (!keepSyntheticVideo_ && (disableVideo_ || !usable)) v = s = e = 0;

    // Captions need video as well as an extra track, thumbnails and index need video, and metadata
    // is written if there is either video or audio.
    captionsOff_ = v == 0 || e == 0;
    thumbnailsOff_ = indexOff_ = v == 0;
    metadataOff_ = v == 0 && a == 0;
    // A writer that does not open is reported, with the cause of its open,
    // when it is first used or at End.
    if (!captionsOff_)
        captionsOpened_ = OpenedOf(
            captions_.Open(folder_.c_str(), baseName_.c_str(), "_subtitle", query_.c_str()));
    if (!indexOff_) OpenIndex(videoList, smpte != nullptr ? *smpte : nullptr, s);

    if (v > 0) {
        const std::string line = HlsMaster::VideoMediaLine();
        result = master_.Write(line.data(), line.size());
        if (result < 0) return result;
    }
    // Audio renditions come before video, so their media lines stand ahead of a matte's in the
    // master playlist. The last argument tells whether a video line has already been written.
    result = MakeAudioRenditions(audio, a, v > 0);
    if (result < 0) return result;
    // Called even without video, because it also works out the bandwidth of an audio-only
    // presentation and refuses one with no tracks at all.
    result = MakeVideoRenditions(video, audio, v, a);
    if (result < 0) return result;
    // Set only now, as the answer depends on which renditions were really made.
    waitingForSps_ = !videoRenditions_.empty();
    waitingForAudio_ = !audioRenditions_.empty();

    // Has to follow MakeVideoRenditions, which fills in the size, aspect and colour passed to the
    // thumbnails.
    OpenThumbnails();
    if (!metadataOff_)
        metadata_.Open(folder_.c_str(), baseName_.c_str(), query_.c_str(), video, audio, smpte,
                       v > 0, a, s > 0);
    return master_.FlushBy(flushFiles_);
}

void HLSMULTIPLEXERMASTER::OpenIndex(VIDEOTRACKLIST* video, SMPTETRACKLIST* smpte,
                                     std::int32_t smpteCount) {
    std::int32_t coding = 0, rate = 0;
    VIDCONFIG::VIDEOCONFIG videoConfig;
    if (TRACKSUPPORT::VIDEOTRACK* first = TRACKSUPPORT::TrackAt(video, 0))
        VideoOutput(*first, &coding, &rate, &videoConfig);
    // Without a timecode track the index gets an empty timecode configuration.
    SMPTECONFIG::SMPTECONFIG smpteConfig;
    // smpteCount is the count after InitialiseHeld has dropped tracks, so a timecode track in the
    // list is ignored when the video was dropped.
    TRACKSUPPORT::SMPTETRACK* timecode = smpteCount > 0 ? TRACKSUPPORT::TrackAt(smpte, 0) : nullptr;
    if (timecode != nullptr && timecode->encoder != nullptr) {
        std::int32_t smpteCoding = 0;
        // A timecode encoder that cannot give its configuration does not stop the index; whatever
        // it may have filled in is cleared, as if there were no timecode track.
        if (timecode->encoder->GetConfig(&smpteCoding, &smpteConfig) < 0) smpteConfig.Reset();
    } else if (timecode != nullptr) {
        smpteConfig.CopyFrom(&timecode->config);
    }
    indexOpened_ =
        OpenedOf(index_.Open(folder_.c_str(), baseName_.c_str(), query_.c_str(), masterUrl_.c_str(),
                             firstVideoCoding_, rate, &videoConfig, &smpteConfig));
}

void HLSMULTIPLEXERMASTER::OpenThumbnails() {
    if (thumbnailsOff_) return;
    // Out-of-range settings are pulled to the nearest limit rather than refused: 0 seconds becomes
    // 1 and 5000 becomes 3600.
    const std::int32_t seconds =
        std::clamp(Numeric(parameters_, "HLSTHUMBNAILSECONDS", 10), 1, 3600);
    // 0 keeps the default thumbnail size, as when the width is not set.
    std::int32_t width = Numeric(parameters_, "HLSTHUMBNAILWIDTH", 0);
    // Zero has to skip the clamp, which would turn it into 16 and lose its meaning of "default
    // size". A width of 8 becomes 16.
    if (width != 0) width = std::clamp(width, 16, 1024);
    const std::int32_t columns = Numeric(parameters_, "HLSTHUMBNAILXCOUNT", kDefaultGrid);
    const std::int32_t rows = Numeric(parameters_, "HLSTHUMBNAILYCOUNT", kDefaultGrid);
    thumbnails_.SetPictureColour(pictureColour_, pictureFullRange_);
    thumbnailsOpened_ = OpenedOf(thumbnails_.Open(
        folder_.c_str(), baseName_.c_str(), query_.c_str(), width_, height_, aspectX_, aspectY_,
        seconds, width, std::clamp(columns, 1, 64), std::clamp(rows, 1, 64)));
}

// Creates one child multiplexer for at most one video and one audio track and appends it to the
// list. The child gets the same parameters and sample callback as the master, but its own track
// lists and a suffix that sets its files apart. On failure the list is left unchanged.
std::int32_t HLSMULTIPLEXERMASTER::MakeRendition(const char* suffix,
                                                 TRACKSUPPORT::VIDEOTRACK* video,
                                                 TRACKSUPPORT::AUDIOTRACK* audio,
                                                 std::vector<Rendition>* list) {
    HLSMULTIPLEXERBASE::Settings settings;
    settings.folder = folder_;
    settings.baseName = baseName_;
    settings.suffix = suffix;
    settings.query = query_;
    settings.singleFile = singleFile_;
    settings.noApplicationTags = noApplicationTags_;
    settings.flushFiles = flushFiles_;
    settings.mode = construction_.mode;
    Rendition made;
    made.multiplexer = CreateRendition(settings, &made.playlist);
    if (made.multiplexer == nullptr || made.playlist == nullptr)
        return KelixResult::kMultiplexerOutOfMemory;
    // This reference goes with the entry into the list on success and is given up below on
    // failure. The return above comes before it, so it has nothing to release.
    made.multiplexer->AddRef();

    VIDEOTRACKLIST* videoList = nullptr;
    AUDIOTRACKLIST* audioList = nullptr;
    SMPTETRACKLIST* smpteList = nullptr;
    EXTRATRACKLIST* extraList = nullptr;
    // Preset so that a list that cannot be created, or a track that cannot be appended, is
    // reported as out of memory: the chain below then stops short and Initialise is never called.
    std::int32_t result = KelixResult::kMultiplexerOutOfMemory;
    if (TRACKSUPPORT::CreateList(&videoList) && TRACKSUPPORT::CreateList(&audioList) &&
        TRACKSUPPORT::CreateList(&smpteList) && TRACKSUPPORT::CreateList(&extraList) &&
        (video == nullptr || videoList->Append(video)) &&
        (audio == nullptr || audioList->Append(audio)))
        result = made.multiplexer->Initialise(parameters_, output_, &videoList, &audioList,
                                              &smpteList, &extraList);
    if (result >= 0) {
        list->push_back(made);
    } else {
        made.multiplexer->Reset();
        made.multiplexer->Release();
    }
    // The lists were made for this call alone and are released on both paths. Those never created
    // are still null here.
    TRACKSUPPORT::ReleaseList(videoList);
    TRACKSUPPORT::ReleaseList(audioList);
    TRACKSUPPORT::ReleaseList(smpteList);
    TRACKSUPPORT::ReleaseList(extraList);
    // A rendition that did not come up is reported with its own failure (a
    // file it could not make names why).
    return result >= 0 ? 0 : result;
}

std::int32_t HLSMULTIPLEXERMASTER::MakeAudioRenditions(AUDIOTRACKLIST** audio, std::int32_t count,
                                                       bool withVideo) {
    AUDIOTRACKLIST* list = audio != nullptr ? *audio : nullptr;
    for (std::int32_t j = 0; j < count; ++j) {
        TRACKSUPPORT::AUDIOTRACK* track = TRACKSUPPORT::TrackAt(list, static_cast<std::size_t>(j));
        // The index lies below the count, so a missing track means count and list disagree.
        if (track == nullptr) return KelixResult::kMultiplexerInternal;
        std::int32_t coding = 0;
        AUDCONFIG::AUDIOCONFIG config;
        std::int32_t result = AudioOutput(*track, &coding, &config);
        if (result < 0) return result;
        // The coding checked is the one delivered, so a track with a null coded type passes if its
        // encoder reports AAC.
        if (coding != kAac) return KelixResult::kMultiplexerBadAudioFormat;
        const std::string suffix = "_audio" + std::to_string(j);
        // The rendition has to exist before its media line is written, because the line needs the
        // name of its playlist. Numbering by position gives "_audio0", "_audio1" and so on.
        result = MakeRendition(suffix.c_str(), nullptr, track, &audioRenditions_);
        if (result < 0) return result;
        // The language comes from the configuration's first track; without one the line is built
        // with a null language.
        const ICodecAudioTrack* group = config.GetTrack(0);
        const std::string line = HlsMaster::AudioMediaLine(
            j, group != nullptr ? group->GetLanguage() : nullptr,
            audioRenditions_.back().playlist->PlaylistName(), withVideo || j > 0);
        result = master_.Write(line.data(), line.size());
        if (result < 0) return result;
    }
    return 0;
}

std::int32_t HLSMULTIPLEXERMASTER::MakeVideoRenditions(VIDEOTRACKLIST** video,
                                                       AUDIOTRACKLIST** audio,
                                                       std::int32_t videoCount,
                                                       std::int32_t audioCount) {
    VIDEOTRACKLIST* list = video != nullptr ? *video : nullptr;
    TRACKSUPPORT::AUDIOTRACK* firstAudio =
        audioCount > 0 ? TRACKSUPPORT::TrackAt(audio != nullptr ? *audio : nullptr, 0) : nullptr;
    std::int64_t bandwidth = 0;
    for (std::int32_t i = 0; i < videoCount; ++i) {
        TRACKSUPPORT::VIDEOTRACK* track = TRACKSUPPORT::TrackAt(list, static_cast<std::size_t>(i));
        std::int32_t coding = 0, rate = 0;
        VIDCONFIG::VIDEOCONFIG config;
        if (track == nullptr || VideoOutput(*track, &coding, &rate, &config) < 0)
            return KelixResult::kMultiplexerBadVideoInformation;
        // Size, aspect and frame rate are members that each pass writes again, while the colour
        // below is taken from the first track alone.
        if (!config.GetDimensions(width_, height_))
            return KelixResult::kMultiplexerBadVideoInformation;
        CODEC::ColourStandard standard{};
        bool fullRange = false;
        if (i == 0) {
            pictureColour_ =
                config.GetColourStandard(standard) ? static_cast<std::int32_t>(standard) : 0;
            pictureFullRange_ = config.GetFlag5(fullRange) && fullRange;
        }
        if (coding != kH264 && coding != kH265 && coding != kAv1)
            return KelixResult::kMultiplexerBadVideoFormat;
        std::int32_t x = 0, y = 0;
        // A usable pixel aspect wins. Otherwise it is derived from the image aspect: 16:9 at 1440
        // by 1080 gives 16*1080 to 9*1440, that is 17280:12960, which ReduceAspect brings to
        // 384:288, or 4:3. If neither is usable, pixels count as square.
        if (config.GetPixelAspect(x, y) && x > 0 && y > 0) {
            aspectX_ = x;
            aspectY_ = y;
        } else if (config.GetImageAspect(x, y) && x > 0 && y > 0 && width_ > 0 && height_ > 0) {
            aspectX_ = x * height_;
            aspectY_ = y * width_;
        } else {
            aspectX_ = aspectY_ = 1;
        }
        ReduceAspect(&aspectX_, &aspectY_);
        frameRateMilli_ = FrameRateMilli(rate);
        // A rate code outside the table stops the whole set-up, not just this rendition.
        if (frameRateMilli_ == 0) return KelixResult::kMultiplexerBadVideoInformation;
        std::int64_t bitRate = 0;
        if (!config.GetBitRate(bitRate) || bitRate <= 0) bitRate = kDefaultVideoBitRate;
        // Only the first video rendition carries sound: an alpha matte has none.
        TRACKSUPPORT::AUDIOTRACK* carried =
            i == 0 && videoContainsAudio_ && firstAudio != nullptr ? firstAudio : nullptr;
        bandwidth =
            AddBandwidth(bitRate, bandwidth, carried != nullptr ? AudioBitRate(carried) : 0);
        const std::int32_t result =
            MakeRendition(i == 0 ? "_video" : "_alpha", track, carried, &videoRenditions_);
        if (result < 0) return result;
        // InitialiseHeld has already written the media line for the first video, so only later
        // tracks add one, after their rendition has supplied the playlist name.
        if (i > 0) {
            const std::string line =
                HlsMaster::MatteMediaLine(videoRenditions_.back().playlist->PlaylistName());
            const std::int32_t written = master_.Write(line.data(), line.size());
            if (written < 0) return written;
        }
    }
    // Without video the loop has not run and the sum is just the first audio track's rate, with
    // none of AddBandwidth's margins: 64000 stays 64000. Having no audio either leaves nothing to
    // present.
    if (videoCount == 0) {
        if (firstAudio == nullptr) return KelixResult::kMultiplexerInternal;
        bandwidth = std::min<std::int64_t>(bandwidth + AudioBitRate(firstAudio),
                                           std::numeric_limits<std::int32_t>::max());
    }
    // The cast loses nothing, since AddBandwidth and the minimum above both keep the sum within 32
    // bits.
    bandwidth_ = static_cast<std::int32_t>(bandwidth);
    return 0;
}
