/*
 * Takes coded pictures and sound through callbacks and turns them into a fragmented MP4 stream.
 * Initialise builds a QT::TRACKINFO for each listed track. From then on OnSideData stores what
 * belongs to a coming sample, OnSample queues the sample with its payload and lets CutFragment
 * decide whether a fragment is due, and End writes out the rest and the trailer. Finished boxes
 * leave through the virtual Emit. The callbacks and control calls hold lock_ while they run, so
 * the helpers they call here do not take it again.
 */
#include "plugins/fmp4/moof_multiplexer.h"

#include <new>

#include "contract/attribute_set_interface.h"
#include "contract/track_lists.h"
#include "framework/core/time_functions.h"
#include "platform/os/deterministic_run.h"

namespace {

constexpr std::int64_t kUnits = 10000000;  // 100 ns units per second

std::int32_t Clamp(std::int32_t value, std::int32_t low, std::int32_t high) {
    return value < low ? low : value > high ? high : value;
}

// The movie timescale of a video frame-rate code, 0 for an unlisted code.
std::int32_t TimescaleOf(std::int32_t frameRate) {
    switch (frameRate) {
        case 1:
            return 25000;
        case 2:
        case 3:
            return 30000;
        case 4:
        case 5:
            return 24000;
        case 6:
            return 50000;
        case 7:
        case 8:
            return 60000;
        default:
            return 0;
    }
}

// Gives 0 for a coding without a fixed sample width, which makes constantSampleSize 0 in
// AddAudioTrack.
std::int32_t BitsPerSample(std::int32_t coding) {
    switch (coding) {
        case 1:
        case 4:
            return 16;
        case 2:
        case 5:
            return 24;
        case 3:
        case 6:
            return 32;
        default:
            return 0;
    }
}

// The coding, frame-rate code and configuration a video track will deliver.
std::int32_t VideoOutput(const TRACKSUPPORT::VIDEOTRACK& track, std::int32_t* coding,
                         std::int32_t* frameRate, VIDCONFIG::VIDEOCONFIG* config) {
    // Without an encoder the samples arrive already coded, so the track's own description is what
    // will be delivered.
    if (track.encoder == nullptr) {
        *coding = track.codedType;
        *frameRate = track.frameRate;
        config->CopyFrom(&track.config);
        return KelixResult::kOk;
    }
    const std::int32_t result = track.encoder->GetConfig(coding, frameRate, config);
    if (result < 0) return result;
    // A codedType of 32 accepts whatever coding the encoder reports; another value has to match
    // it. The frame rate has to match in either case.
    if (track.codedType != 32 && track.codedType != *coding)
        return KelixResult::kEncoderBadVideoFormat;
    if (track.frameRate != *frameRate) return KelixResult::kEncoderBadVideoFrameRate;
    return KelixResult::kOk;
}

std::int32_t AudioOutput(const TRACKSUPPORT::AUDIOTRACK& track, std::int32_t* coding,
                         AUDCONFIG::AUDIOCONFIG* config) {
    if (track.encoder == nullptr) {
        *coding = track.codedType;
        config->CopyFrom(&track.config, nullptr);
        return KelixResult::kOk;
    }
    const std::int32_t result = track.encoder->GetConfig(coding, config);
    if (result < 0) return result;
    // Here 14 is the value that accepts the encoder's own coding.
    if (track.codedType != 14 && track.codedType != *coding)
        return KelixResult::kEncoderBadAudioFormat;
    return KelixResult::kOk;
}

}  // namespace

// The shared IUseCount and ICodecSampleCallback parts are virtual or plain
// bases that C++ builds once whatever the caller says, so the second
// argument only records how the object was made.
MOOFMULTIPLEXER::MOOFMULTIPLEXER(bool hls, bool) : hls_(hls) {
    ResetLocked();
}

// Gives back the references to the parameters and the output if they are still held.
MOOFMULTIPLEXER::~MOOFMULTIPLEXER() {
    ResetLocked();
}

// Shifts the epoch from 1970 to 1904, 24107 days of 86400 seconds: Unix time 0 becomes 2082844800.
std::uint64_t MOOFMULTIPLEXER::MovieTimeFromUnix(std::int64_t unixSeconds) {
    constexpr std::int64_t k1904To1970 = 2082844800;
    return static_cast<std::uint64_t>(unixSeconds + k1904To1970);
}

// The index counts within one kind, not across all tracks. Another kind or an index past the end
// gives null, which the callbacks treat as a track to ignore.
QT::TRACKINFO* MOOFMULTIPLEXER::Track(std::int32_t kind, std::uint32_t index) const {
    const auto& list = kind == QT::kVideoTrack ? videoTracks_ : audioTracks_;
    if (kind != QT::kVideoTrack && kind != QT::kAudioTrack) return nullptr;
    return index < list.size() ? list[index].get() : nullptr;
}

std::int32_t MOOFMULTIPLEXER::Reset() {
    QXLibrary::CriticalSectionGuard hold(lock_);
    return ResetLocked();
}

// Expects lock_ to be held, except in the constructor and destructor, where the object is not
// shared. It also serves as the cleanup after a failed Initialise, so it must cope with a
// half-built state.
std::int32_t MOOFMULTIPLEXER::ResetLocked() {
    // The format counts its times from 1904 in UTC.
    creationTime_ = MovieTimeFromUnix(platform::StampedUtcSeconds(TimeNowUtcSeconds()));
    if (parameters_ != nullptr) parameters_->Release();
    parameters_ = nullptr;
    if (output_ != nullptr) output_->Release();
    output_ = nullptr;
    // tracks_ holds plain pointers to objects owned by the two lists below, so it is emptied
    // before they are.
    tracks_.clear();
    videoTracks_.clear();
    audioTracks_.clear();
    videoTrackCount_ = audioTrackCount_ = trackCount_ = 0;
    movieTimescale_ = 0;
    nextTrackId_ = 1;
    headerBuffer_.Free();
    mdatBuffer_.Free();
    bytesWritten_ = 0;
    videoCoding_ = audioCoding_ = 0;
    videoCodingSet_ = audioCodingSet_ = false;
    latestEnd_ = fragmentStart_ = 0;
    sequenceNumber_ = 0;
    movieDuration_ = 0;
    headerWritten_ = initialised_ = false;
    return KelixResult::kOk;
}

// In HLS form HLSFRAGMENTSECONDS wins over MP4FRAGMENTSECONDS; with neither set the length is 6 s
// for HLS and 10 s otherwise. Whatever is found is limited to 1 to 60 s.
void MOOFMULTIPLEXER::ReadFragmentLengths() {
    std::int32_t seconds = 0;
    bool found = hls_ && parameters_->GetNumeric("HLSFRAGMENTSECONDS", &seconds) >= 0;
    if (!found) found = parameters_->GetNumeric("MP4FRAGMENTSECONDS", &seconds) >= 0;
    if (!found) seconds = hls_ ? 6 : 10;
    fragmentSeconds_ = Clamp(seconds, 1, 60);
    fragmentLength_ = fragmentSeconds_ * kUnits;

    std::int32_t startSeconds = 0, startCount = 0;
    // The short starting fragments exist only in HLS form and need both values; if either is
    // missing, both count as 0.
    if (!hls_ || parameters_->GetNumeric("HLSSTARTFRAGMENTSECONDS", &startSeconds) < 0 ||
        parameters_->GetNumeric("HLSSTARTFRAGMENTCOUNT", &startCount) < 0) {
        startSeconds = startCount = 0;
    }
    startSeconds_ = Clamp(startSeconds, 1, 60);
    startLength_ = startSeconds_ * kUnits;
    // The clamp turns a missing start length into 1 s, so the count alone switches the feature
    // off. Starting fragments apply only when shorter than the normal ones: 2 s against 6 s with a
    // count of 3 gives three, while 8 s against 6 s gives none.
    startFragmentCount_ = startLength_ < fragmentLength_ && startCount > 0 ? startCount : 0;
    fragmentsCut_ = 0;
}

std::int32_t MOOFMULTIPLEXER::Initialise(IKelixAttributeSet* parameters,
                                         ICodecSampleCallback* output, VIDEOTRACKLIST** video,
                                         AUDIOTRACKLIST** audio, SMPTETRACKLIST**,
                                         EXTRATRACKLIST**) {
    QXLibrary::CriticalSectionGuard hold(lock_);
    if (initialised_) return KelixResult::kMultiplexerAlreadyInitialised;
    std::int32_t result;
    try {
        result = InitialiseLocked(parameters, output, video, audio);
    } catch (const std::bad_alloc&) {
        result = KelixResult::kMultiplexerOutOfMemory;
    }
    // Releases the references already taken and drops the tracks already added, so that Initialise
    // can be called again.
    if (result < 0) ResetLocked();
    return result;
}

// Video tracks are added before audio tracks for two reasons: the audio tracks copy the movie
// timescale that the video sets, and WriteFragment looks for its cutting point in the first track,
// which should be a picture track when there is one.
std::int32_t MOOFMULTIPLEXER::InitialiseLocked(IKelixAttributeSet* parameters,
                                               ICodecSampleCallback* output, VIDEOTRACKLIST** video,
                                               AUDIOTRACKLIST** audio) {
    if (parameters == nullptr) return KelixResult::kMultiplexerBadParameterSet;
    if (output == nullptr) return KelixResult::kMultiplexerBadSampleCallback;
    // Each reference is counted as soon as the pointer is stored, so ResetLocked can release it
    // after a failure at any later step.
    parameters_ = parameters;
    parameters_->AddRef();
    output_ = output;
    output_->AddRef();
    ReadFragmentLengths();

    VIDEOTRACKLIST* videoList = video != nullptr ? *video : nullptr;
    for (std::size_t i = 0; i < TRACKSUPPORT::CountOf(videoList); ++i) {
        const TRACKSUPPORT::VIDEOTRACK* track = TRACKSUPPORT::TrackAt(videoList, i);
        if (track == nullptr) return KelixResult::kMultiplexerBadVideoInfo;
        const std::int32_t result = AddVideoTrack(*track, static_cast<std::int32_t>(i));
        if (result < 0) return result;
    }
    // Without a video track the movie counts in milliseconds.
    if (movieTimescale_ == 0) movieTimescale_ = 1000;
    AUDIOTRACKLIST* audioList = audio != nullptr ? *audio : nullptr;
    for (std::size_t i = 0; i < TRACKSUPPORT::CountOf(audioList); ++i) {
        const TRACKSUPPORT::AUDIOTRACK* track = TRACKSUPPORT::TrackAt(audioList, i);
        if (track == nullptr) return KelixResult::kMultiplexerBadAudioInfo;
        const std::int32_t result = AddAudioTrack(*track, static_cast<std::int32_t>(i));
        if (result < 0) return result;
    }
    // H.265 has no sample entry and no payload form here: refusing it beats
    // writing a file that nothing can play.
    if (videoTrackCount_ > 0 && videoCoding_ != 16 && videoCoding_ != 40)
        return KelixResult::kMultiplexerBadVideoFormat;
    // One check covers all tracks of a kind, because AddVideoTrack and AddAudioTrack refuse a
    // track whose coding differs from the first one's.
    if (audioTrackCount_ > 0 && audioCoding_ != 13) return KelixResult::kMultiplexerBadAudioFormat;
    if (trackCount_ == 0) return KelixResult::kMultiplexerNoTracks;
    initialised_ = true;
    return KelixResult::kOk;
}

// Builds one video track from what its encoder, or the track itself, says it will deliver. A
// failure part way is left to Initialise, which resets everything.
std::int32_t MOOFMULTIPLEXER::AddVideoTrack(const TRACKSUPPORT::VIDEOTRACK& source,
                                            std::int32_t index) {
    std::int32_t coding = 0, frameRate = 0;
    VIDCONFIG::VIDEOCONFIG config;
    std::int32_t result = VideoOutput(source, &coding, &frameRate, &config);
    if (result < 0) return result;
    if (!videoCodingSet_) {
        videoCoding_ = coding;
        videoCodingSet_ = true;
    } else if (coding != videoCoding_) {
        return KelixResult::kMultiplexerBadVideoFormat;
    }
    movieTimescale_ = TimescaleOf(frameRate);
    std::int32_t width = 0, height = 0;
    // A timescale of 0 means that TimescaleOf does not list the frame-rate code; it would later be
    // used as a divisor.
    if (movieTimescale_ == 0 || !config.GetDimensions(width, height))
        return KelixResult::kMultiplexerBadVideoInfo;
    std::int32_t displayWidth = width, displayHeight = height, x = 0, y = 0;
    // The display size comes from the pixel aspect if there is one, otherwise from the movie
    // dimensions, otherwise from the coded size. A width of 1440 with an aspect of 4:3 is shown
    // 1440 * 4 / 3 = 1920 wide. The product is taken in 64 bits so it cannot overflow.
    const bool aspect = config.GetPixelAspect(x, y) && y != 0;
    if (aspect) {
        displayWidth = static_cast<std::int32_t>(static_cast<std::int64_t>(width) * x / y);
    } else if (!config.GetMovieDimensions(displayWidth, displayHeight)) {
        displayWidth = width;
        displayHeight = height;
    }
    QT::TRACKCONSTANTS constants;
    constants.kind = QT::kVideoTrack;
    constants.index = index;
    // A picture track counts its media time in movie units, so its two timescales are equal.
    constants.mediaTimescale = constants.movieTimescale = movieTimescale_;
    constants.creationTime = creationTime_;
    constants.trackId = nextTrackId_;
    constants.hls = hls_;
    auto track = std::make_unique<QT::TRACKINFO>(constants, &headerBuffer_, &mdatBuffer_);
    const void* privateData = nullptr;
    std::uint64_t privateLength = 0;
    if (config.GetCodecConfig(privateData, privateLength) &&
        !track->SetPrivateData(privateData, privateLength))
        return KelixResult::kMultiplexerOutOfMemory;
    std::uint32_t rotation = 0;
    if (!config.GetRotation(rotation)) rotation = 0;
    track->Configure(coding, frameRate, static_cast<std::uint32_t>(width),
                     static_cast<std::uint32_t>(height), static_cast<std::uint32_t>(displayWidth),
                     static_cast<std::uint32_t>(displayHeight), rotation);
    if (aspect) {
        track->stream.aspectX = static_cast<std::uint32_t>(x);
        track->stream.aspectY = static_cast<std::uint32_t>(y);
        track->stream.aspectDefined = true;
    }
    // The plain pointer stays valid after the move below, since only the ownership moves and not
    // the object.
    tracks_.push_back(track.get());
    videoTracks_.push_back(std::move(track));
    ++trackCount_;
    ++videoTrackCount_;
    ++nextTrackId_;
    return KelixResult::kOk;
}

std::int32_t MOOFMULTIPLEXER::AddAudioTrack(const TRACKSUPPORT::AUDIOTRACK& source,
                                            std::int32_t index) {
    std::int32_t coding = 0;
    AUDCONFIG::AUDIOCONFIG config;
    std::int32_t result = AudioOutput(source, &coding, &config);
    if (result < 0) return result;
    if (!audioCodingSet_) {
        audioCoding_ = coding;
        audioCodingSet_ = true;
    } else if (coding != audioCoding_) {
        return KelixResult::kMultiplexerBadAudioFormat;
    }
    std::int32_t channels = 0, rate = 0;
    // The rate becomes the media timescale, so zero or less is refused.
    if (!config.GetStreamChannels(channels) || !config.GetSampleRate(rate) || rate <= 0)
        return KelixResult::kMultiplexerBadAudioInfo;
    const std::int32_t bits = BitsPerSample(coding);
    QT::TRACKCONSTANTS constants;
    constants.kind = QT::kAudioTrack;
    constants.index = index;
    // One media tick is one sound sample: at 48000 Hz a second is 48000 ticks.
    constants.mediaTimescale = rate;
    constants.movieTimescale = movieTimescale_;
    constants.creationTime = creationTime_;
    constants.trackId = nextTrackId_;
    // Bytes of one sample across all channels: 16 bits and 2 channels give 4. Coding 13, the one
    // InitialiseLocked accepts, has no fixed width and gives 0, for which ConstantSamplesPerChunk
    // returns false.
    constants.constantSampleSize = bits * channels / 8;
    constants.alternateGroup = source.trackMode;
    constants.enabled = source.trackFlag != 0;
    constants.hls = hls_;
    auto track = std::make_unique<QT::TRACKINFO>(constants, &headerBuffer_, &mdatBuffer_);
    track->stream.audioCoding = coding;
    if (config.GetTrackCount() > 0 && config.GetTrack(0) != nullptr &&
        config.GetTrack(0)->GetLanguage() != nullptr)
        track->stream.language = config.GetTrack(0)->GetLanguage();
    track->stream.channels = channels;
    track->stream.bitsPerSample = bits;
    track->stream.sampleRate = rate;
    std::int64_t bitRate = 0;
    track->stream.bitRate = config.GetBitRate(bitRate) ? bitRate : 0;
    tracks_.push_back(track.get());
    audioTracks_.push_back(std::move(track));
    ++trackCount_;
    ++audioTrackCount_;
    ++nextTrackId_;
    return KelixResult::kOk;
}

// Only checks the state; the header is written by the first cut, once samples have arrived.
std::int32_t MOOFMULTIPLEXER::Begin() {
    QXLibrary::CriticalSectionGuard hold(lock_);
    return initialised_ ? KelixResult::kOk : KelixResult::kMultiplexerNotInitialised;
}

std::int32_t MOOFMULTIPLEXER::End() {
    QXLibrary::CriticalSectionGuard hold(lock_);
    if (!initialised_) return KelixResult::kMultiplexerNotInitialised;
    try {
        // The forced cut empties the queues before the trailer is written. If it fails, the
        // trailer is left out and the failure is returned.
        const std::int32_t result = CutFragment(true);
        return result < 0 ? result : WriteTrailer();
    } catch (const std::bad_alloc&) {
        return KelixResult::kMultiplexerOutOfMemory;
    }
}

void MOOFMULTIPLEXER::OnError(std::int32_t code) {
    QXLibrary::CriticalSectionGuard hold(lock_);
    if (output_ != nullptr) output_->OnError(code);
}

// Settles the ended track's durations but cuts nothing, as other tracks may still deliver; what is
// queued goes out with a later cut or with End.
void MOOFMULTIPLEXER::OnEndOfStream(std::uint32_t type, std::uint32_t index) {
    QXLibrary::CriticalSectionGuard hold(lock_);
    if (QT::TRACKINFO* track = Track(static_cast<std::int32_t>(type), index)) {
        track->CloseDurations();
        track->CountCompositionRepeats();
    }
}

std::int32_t MOOFMULTIPLEXER::OnSideData(std::uint32_t type, std::uint32_t index,
                                         std::int64_t start, std::int64_t end,
                                         ICodecSampleConfig* config) {
    // Under the lock like OnSample, which reads and clears what this stores.
    QXLibrary::CriticalSectionGuard hold(lock_);
    if (!initialised_) return KelixResult::kMultiplexerNotInitialised;
    // Side data for an unknown track is ignored and still reported as success, as OnSample does
    // with its samples.
    if (QT::TRACKINFO* track = Track(static_cast<std::int32_t>(type), index))
        track->SetSideData(start, end, config);
    return KelixResult::kOk;
}

std::int32_t MOOFMULTIPLEXER::OnSample(std::uint32_t type, std::uint32_t index, std::int64_t start,
                                       std::int64_t end, const void* data, std::uint64_t length) {
    QXLibrary::CriticalSectionGuard hold(lock_);
    if (!initialised_) return KelixResult::kMultiplexerNotInitialised;
    QT::TRACKINFO* track = Track(static_cast<std::int32_t>(type), index);
    QT::QUEUEDSAMPLE taken;
    // Taken before the lateness test below, so the side data of a dropped sample does not stay
    // behind for the next one.
    if (track != nullptr) track->TakeSideData(start, end, &taken);
    if (track == nullptr) return KelixResult::kOk;
    if (start < fragmentStart_) {
        // A sample from before the fragment being filled came too late.
        if (headerWritten_) return KelixResult::kOk;
        // Before the first fragment: a track that starts early (an AAC
        // coder's priming, stamped before the picture) opens it, and the
        // track's edit list skips the lead.
        fragmentStart_ = start;
    }
    try {
        if (!track->receivedSample) track->NoteFirstSample(start);
        // The track's queue owns the sample from here on; the pointer is only used to fill it in
        // place, before CutFragment may pop it and free it.
        QT::QUEUEDSAMPLE* sample = track->Enqueue(start, end);
        if (sample == nullptr) return KelixResult::kMultiplexerOutOfMemory;
        sample->key = taken.key;
        sample->keyDefined = taken.keyDefined;
        sample->offset = taken.offset;
        sample->offsetDefined = taken.offsetDefined;
        const std::int32_t result =
            TakePayload(type, track, sample, static_cast<const std::uint8_t*>(data), length);
        if (result < 0) return result;
        // Any sample can complete a fragment, so a failure to write the header or a fragment
        // reaches the caller as the result of this sample.
        return CutFragment(false);
    } catch (const std::bad_alloc&) {
        return KelixResult::kMultiplexerOutOfMemory;
    }
}

// Fills the payload in the form the file stores. Video of coding 16 is converted by the track,
// other video is copied unchanged, and sound has its ADTS header taken off.
std::int32_t MOOFMULTIPLEXER::TakePayload(std::uint32_t type, QT::TRACKINFO* track,
                                          QT::QUEUEDSAMPLE* sample, const std::uint8_t* data,
                                          std::uint64_t length) {
    // A sample has to fit the 32-bit size fields of its fragment.
    if (length > LargestBox()) return KelixResult::kMultiplexerInternal;
    if (type == QT::kVideoTrack) {
        if (videoCoding_ == 16) {
            bool key = false;
            const std::int32_t result = track->ConvertAccessUnit(
                data, static_cast<std::uint32_t>(length), &sample->payload, &key);
            // The conversion has looked at the access unit itself, so its answer replaces the key
            // flag from the side data.
            sample->key = key;
            sample->keyDefined = true;
            return result;
        }
        // AV1 temporal units are stored as they come.
        if (!sample->keyDefined) sample->key = false;
        sample->keyDefined = true;
        if (data != nullptr) sample->payload.assign(data, data + length);
        return KelixResult::kOk;
    }
    NALUNITSUPPORT::AdtsResult adts;
    const std::int32_t result = NALUNITSUPPORT::CheckAdts(data, length, &adts);
    if (result < 0) return result;
    // A frame that came with a header is marked as a key sample; otherwise the flag from the side
    // data stands.
    if (adts.hadHeader) {
        sample->key = true;
        sample->keyDefined = true;
    }
    if (adts.payload != nullptr) sample->payload.assign(adts.payload, adts.payload + adts.length);
    return KelixResult::kOk;
}

// The standalone form: bytes go to the output callback as write requests, with index and times set
// to 0. output_ is set from Initialise until the next reset, and writing happens only in between.
std::int32_t MOOFMULTIPLEXER::Emit(const void* data, std::uint64_t length) {
    return output_->OnSample(KelixOutputRequest::kWrite, 0, 0, 0, data, length);
}
