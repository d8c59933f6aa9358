#include "importer/parsers/mxf_media_parser.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>

#include "formats/mxf/mxf_essence_codings.h"
#include "importer/base/pipeline_configuration.h"

namespace DPIPEL {

namespace {

constexpr int32_t kKindPicture = 1;
constexpr int32_t kKindSound = 2;
constexpr int32_t kKindAnc = 3;
constexpr int32_t kKindTimecode = 4;
constexpr int64_t kTicks = 10000000;

bool BeginsWith(const std::u16string& text, const char* prefix) {
    const size_t n = std::strlen(prefix);
    if (text.size() < n) return false;
    for (size_t i = 0; i < n; ++i)
        if (text[i] != static_cast<unsigned char>(prefix[i])) return false;
    return true;
}

// Five numbers of a dotted version text: digits build a number, '.' moves to
// the next, anything else (or a '.' after the fifth) ends the reading.
struct ProductVersion {
    uint16_t parts[5] = {};
    explicit ProductVersion(const std::u16string& text) {
        size_t at = 0;
        for (char16_t c : text) {
            if (c >= u'0' && c <= u'9') {
                parts[at] = static_cast<uint16_t>(parts[at] * 10 + (c - u'0'));
            } else if (c == u'.' && at < 4) {
                ++at;
            } else {
                break;
            }
        }
    }
};

// A sample holding the bytes [from, to) of another's chunks, referenced.
void CopyRange(PipelineSample* source, PipelineSample* target, uint32_t from, uint32_t to) {
    uint32_t at = 0;
    for (auto* chunk = source->FirstChunk(); chunk != nullptr; chunk = source->NextChunk(chunk)) {
        const uint32_t begin = at;
        const uint32_t end = at + chunk->length;
        at = end;
        const uint32_t a = begin > from ? begin : from;
        const uint32_t b = end < to ? end : to;
        if (a >= b) continue;
        target->AddChunk(chunk->buffer, chunk->offset + (a - begin), b - a);
    }
}

}  // namespace

MXFMediaParser::MXFMediaParser(QueueHandle owner, PipelineConfiguration* configuration)
    : MediaParser(owner, configuration) {
    st436_.AddListener(this);
    st436_.Reset(0);
}

MXFMediaParser::~MXFMediaParser() = default;

uint32_t MXFMediaParser::MaxAudio() const {
    const uint32_t n = configuration_ != nullptr ? configuration_->GetDebugMaxAudio() : 32;
    return n < kAudioWrappers ? n : kAudioWrappers;
}

int64_t MXFMediaParser::Snap(int64_t time) {
    return ((time + 55) * 90000 / kTicks) * kTicks / 90000;
}

void MXFMediaParser::ReduceAspect(uint32_t& x, uint32_t& y) {
    const uint32_t limit = x < y ? x : y;
    if (limit < 2) return;
    uint32_t best = 1;
    uint32_t c = 2;
    uint32_t k = 2;
    do {
        if (x % c == 0 && y % c == 0) {
            best = c;
        } else {
            k = k + 1;
            c = best;
        }
        c = c * k;
    } while (c <= limit);
    if (best != 1) {
        x /= best;
        y /= best;
    }
}

// ---- feeding and the header ----

int32_t MXFMediaParser::Feed(const TK::StreamBuffer_Impl::Handle& buffer) {
    if (parserState_ == kNew) parserState_ = kReadingHeader;
    input_ = buffer;
    if (!buffer) return parserState_;
    const auto length = static_cast<uint32_t>(buffer->Length());
    if (parserState_ == kReadingHeader && length > 0)
        collecting_.Get()->AddChunk(buffer, 0, length);
    MXF::MXFStreamParser::Feed(buffer->Data(), length);
    if (parserState_ == kReadingHeader && header_ && header_->Length() > 0)
        parserState_ = kHeaderComplete;
    return parserState_;
}

void MXFMediaParser::OnHeaderComplete(int32_t position, bool resolved) {
    headerOk_ = resolved;
    if (!resolved || parserState_ != kReadingHeader) return;
    // The header is what was collected before the item at the position.
    PipelineSample* collected = collecting_.Get();
    const uint32_t total = collected->TotalLength();
    const uint32_t last = input_ ? static_cast<uint32_t>(input_->Length()) : 0;
    const int64_t end = static_cast<int64_t>(total) - last + position;
    const uint32_t headerBytes = end < 0 ? 0 : static_cast<uint32_t>(end > total ? total : end);
    header_ = TK::StreamBuffer_Impl::Construct();
    if (header_->Allocate(headerBytes > 0 ? headerBytes : 1, 1, 0)) {
        collected->Read(header_->Data(), headerBytes);
        header_->Commit(headerBytes);
    }
    collecting_.Release();
    BuildStreams();
    uint32_t ignored = 0;
    if (owner_ != nullptr) owner_->Send(MSG_SERVER_SAMPLE_REQUEST, 0, 0, &ignored);
}

void MXFMediaParser::BuildStreams() {
    set_ = StreamSet_Env();
    set_.Instantiate();
    MXF::PackageRecord* package = GetSourcePackage(0);
    uint8_t material[16] = {};
    if (package != nullptr) std::memcpy(material, package->packageUID.bytes + 16, 16);
    const TK::Ptr<TK::ID_I> id = MakeStreamID(material);

    bool omneonRate = false;
    bool omneonVersion = false;
    MXF::TrackRecord* picture = FindTrack(0, kKindPicture);
    if (picture != nullptr && picture->kind != nullptr) {
        if (BeginsWith(CompanyName(), "Omneon") && BeginsWith(ProductName(), "Omneon") &&
            !VersionString().empty()) {
            omneonRate = true;
            omneonVersion = ProductVersion(VersionString()).parts[0] < 7;
        }
        refusal_ = PictureCodingRefusal(
            static_cast<MXF::PictureDescriptorRecord*>(picture->kind)->essenceCoding);
        AddVideoStream(id);
        AddStartTimecode();
        // A picture that is not read has no size to wait for.
        if (Result::Failed(refusal_)) SettlePictureSize();
        MXF::TrackRecord* anc = FindTrack(0, kKindAnc);
        if (anc != nullptr && anc->kind != nullptr) {
            StreamProperties_Env data;
            data.Instantiate();
            data.SetMediaKind(MEDIA_DATA);
            data.SetTrackNumber(static_cast<int32_t>(anc->trackNumber));
            set_.AddStream(data);
        }
    }
    AddAudioStreams(id, omneonRate, omneonVersion);
}

void MXFMediaParser::AddVideoStream(const TK::Ptr<TK::ID_I>& id) {
    MXF::TrackRecord* track = FindTrack(0, kKindPicture);
    auto* descriptor = static_cast<MXF::PictureDescriptorRecord*>(track->kind);
    StreamProperties_Env video;
    video.Instantiate();
    video.SetMediaKind(MEDIA_VIDEO);
    video.SetCodec(2);
    video.SetStreamID(id);
    video.SetTrackNumber(static_cast<int32_t>(track->trackNumber));
    const int64_t numerator = track->rateNumerator > 0 ? track->rateNumerator : 25;
    const int64_t denominator = track->rateDenominator > 0 ? track->rateDenominator : 1;
    frameDuration_ = denominator * kTicks / numerator;
    video.SetSampleDuration(frameDuration_);
    video.SetEditRateNumerator(static_cast<int32_t>(numerator));
    video.SetEditRateDenominator(static_cast<int32_t>(denominator));

    uint32_t r = descriptor->bitRate >> 10;
    displayAspect_ = false;
    if (BeginsWith(CompanyName(), "ZEL Limited") && BeginsWith(ProductName(), "Kelix MXF") &&
        !VersionString().empty()) {
        if (descriptor->bitRate >= 1024 && BeginsWith(VersionString(), "1.0"))
            r = static_cast<uint32_t>(descriptor->bitRate * 400u) >> 10;
        const ProductVersion version(VersionString());
        displayAspect_ = version.parts[0] == 1 && version.parts[1] < 3;
    }
    if (r == 0) r = 2000;
    video.Writable().value = static_cast<int64_t>(r) * denominator * 1024 / (numerator * 8);
    set_.AddStream(video);

    pictureNumber_ = track->trackNumber;
    pictureDescriptor_ = descriptor;
    // Until the first picture tells the decoded size, the display rectangle
    // when it lies inside the stored one (a wider display size is an aspect,
    // not pixels), else the stored size.
    const auto inside = [](uint32_t display, int32_t offset, uint32_t stored) {
        return display > 0 && offset >= 0 && uint64_t(offset) + display <= stored;
    };
    const uint32_t w =
        inside(descriptor->displayWidth, descriptor->displayXOffset, descriptor->storedWidth)
            ? descriptor->displayWidth
            : descriptor->storedWidth;
    const uint32_t h =
        inside(descriptor->displayHeight, descriptor->displayYOffset, descriptor->storedHeight)
            ? descriptor->displayHeight
            : descriptor->storedHeight;
    SetPictureSize(w, h);
    probeFed_ = false;
    sizeSettled_.store(false);
}

void MXFMediaParser::SetPictureSize(uint32_t w, uint32_t h) {
    StreamProperties_Env video;
    if (!set_ || !set_->FindStream(MEDIA_VIDEO, 0, video) || pictureDescriptor_ == nullptr) return;
    const MXF::PictureDescriptorRecord* descriptor = pictureDescriptor_;
    // The pixel aspect is the display aspect over the delivered size: the
    // stored size counts rows and columns the decoder crops away.
    uint32_t x = 1;
    uint32_t y = 1;
    if (descriptor->aspectNumerator != 0 && descriptor->aspectDenominator != 0) {
        const float g = static_cast<float>(h) * static_cast<float>(descriptor->aspectNumerator) /
                        static_cast<float>(descriptor->aspectDenominator);
        x = h * static_cast<uint32_t>(g);
        y = h * w;
        ReduceAspect(x, y);
    } else if (displayAspect_) {
        x = descriptor->displayWidth * h;
        y = descriptor->displayHeight * w;
        ReduceAspect(x, y);
    }
    // The set's own record: nobody holds it before the size is settled.
    StreamProperties_I* record = video.Get();
    record->width = static_cast<int32_t>(w);
    record->height = static_cast<int32_t>(h);
    record->aspectNumerator = static_cast<int32_t>(x);
    record->aspectDenominator = static_cast<int32_t>(y);
    record->presence |= PROP_WIDTH | PROP_HEIGHT | PROP_ASPECT_NUMERATOR | PROP_ASPECT_DENOMINATOR;
}

void MXFMediaParser::ProbePictureSize(MXF::TrackRecord* track, const uint8_t* data, uint32_t size) {
    if (sizeSettled_.load() || track->trackNumber != pictureNumber_) return;
    probeFed_ = true;
    sizeProbe_.Feed(data, size);
    if (!sizeProbe_.Found()) return;
    // The decoder delivers the sequence's cropped size, whatever the
    // descriptor says (ffmpeg stores 854 pictures as 864 wide).
    SetPictureSize(sizeProbe_.Width(), sizeProbe_.Height());
    SettlePictureSize();
}

void MXFMediaParser::AddStartTimecode() {
    StreamProperties_Env video;
    if (!set_->FindStream(MEDIA_VIDEO, 0, video)) return;
    const MXF::TimecodeRecord* found = nullptr;
    const auto search = [&found](const MXF::PackageRecord& package) {
        for (uint32_t i = 0; i < package.trackRefCount && found == nullptr; ++i) {
            const MXF::TrackRecord* t = package.tracks[i];
            if (t != nullptr && t->kind != nullptr && t->kind->kind == kKindTimecode)
                found = static_cast<const MXF::TimecodeRecord*>(t->kind);
        }
    };
    if (MaterialPackages().count > 0) search(MaterialPackages().records[0]);
    if (found == nullptr && SourcePackages().count > 0) search(SourcePackages().records[0]);
    if (found == nullptr || found->startTimecode < 0) return;
    StreamProperties_I* record = video.Get();
    // Labels count whole frames at the rounded rate; a component without one
    // counts at the picture's rate.
    uint32_t fps = found->roundedBase;
    if (fps == 0 && record->editRateDenominator > 0)
        fps = static_cast<uint32_t>((record->editRateNumerator + record->editRateDenominator - 1) /
                                    record->editRateDenominator);
    if (fps == 0) return;
    TK::Timecode timecode = TK::Timecode::Create();
    timecode.SetRate(fps, found->dropFrame);
    timecode.SetFrame(found->startTimecode);
    record->startTimecode = timecode;
    record->presence |= PROP_TIMECODE;
}

bool MXFMediaParser::AudioNamesDiffer(uint32_t maxAudio) const {
    if (configuration_ != nullptr && configuration_->GetPipelineForceAudioTags() != 0) return true;
    const char* reference = nullptr;
    auto* self = const_cast<MXFMediaParser*>(this);
    for (uint32_t n = 0; n < maxAudio; ++n) {
        MXF::TrackRecord* track = self->FindTrack(n, kKindSound);
        if (track == nullptr) break;
        if (track->kind == nullptr) return true;
        if (track->descriptive == nullptr || track->descriptive->text[0] == 0) continue;
        if (reference == nullptr)
            reference = track->descriptive->text;
        else if (std::strncmp(reference, track->descriptive->text,
                              sizeof track->descriptive->text) != 0)
            return true;
    }
    return false;
}

void MXFMediaParser::AddAudioStreams(const TK::Ptr<TK::ID_I>& id, bool omneonRate,
                                     bool omneonVersion) {
    const uint32_t maxAudio = MaxAudio();
    const bool differ = AudioNamesDiffer(maxAudio);
    for (uint32_t n = 0; n < maxAudio; ++n) {
        MXF::TrackRecord* track = FindTrack(n, kKindSound);
        if (track == nullptr) break;
        if (track->kind == nullptr) continue;
        auto* sound = static_cast<MXF::SoundDescriptorRecord*>(track->kind);
        if (sound->bitRate == 0)
            sound->bitRate = 16000;
        else if (omneonRate && sound->bitRate > 200000)
            sound->bitRate = 96000;
        const int64_t numerator = sound->rateNumerator > 0 ? sound->rateNumerator : 48000;
        const int64_t denominator = sound->rateDenominator > 0 ? sound->rateDenominator : 1;
        StreamProperties_Env audio;
        audio.Instantiate();
        audio.SetMediaKind(MEDIA_AUDIO);
        audio.SetCodec(5);
        audio.SetStreamID(id);
        audio.SetTrackNumber(static_cast<int32_t>(track->trackNumber));
        audio.SetBitRateValue(static_cast<int32_t>(sound->bitRate / 8));
        audio.SetSampleDuration(denominator * kTicks / numerator);
        audio.Writable().value = static_cast<int64_t>(sound->bitRate / 8) * denominator / numerator;
        audio.SetChannels(static_cast<int32_t>(sound->channelCount));
        audio.SetSampleRate(omneonVersion ? 48000 : numerator);
        audio.SetBitsPerSample(16);
        char name[StreamProperties_I::kNameBytes] = {};
        if (differ && track->descriptive != nullptr && track->descriptive->text[0] != 0)
            std::snprintf(name, sizeof name, "%.*s",
                          static_cast<int>(sizeof track->descriptive->text),
                          track->descriptive->text);
        else
            std::snprintf(name, sizeof name, "Channel %2.2d", static_cast<int>(n));
        audio.SetName(name);
        set_.AddStream(audio);
    }
}

// ---- queries and control ----

uint32_t MXFMediaParser::GetStreamSet(StreamSet_Env& set) {
    if (parserState_ != kHeaderComplete) return Result::kWrongState;
    // Handed out: the records are no longer changed.
    SettlePictureSize();
    if (!headerOk_) return Result::kHeadersWrong;
    if (Result::Failed(refusal_)) return refusal_;
    set = set_;
    return Result::kSuccess;
}

uint32_t MXFMediaParser::GetSelectedProperties(StreamProperties_Env& properties) {
    if (parserState_ != kHeaderComplete || selectedIndex_ == -1 || !set_)
        return Result::kWrongState;
    SettlePictureSize();
    // A file whose picture is not read is refused whichever stream is asked for.
    if (Result::Failed(refusal_)) return refusal_;
    return set_->FindStream(selectedKind_, static_cast<uint32_t>(selectedIndex_), properties)
               ? Result::kSuccess
               : Result::kWrongState;
}

uint32_t MXFMediaParser::SelectStream(int32_t kind, int32_t index) {
    if (!set_) set_.Instantiate();
    StreamProperties_Env found;
    int32_t chosen = index;
    if (index < 0 || !set_->FindStream(kind, static_cast<uint32_t>(index), found)) {
        if (!set_->FindStream(kind, 0, found)) return Result::kBadStreamIndex;
        chosen = 0;
    }
    selected_ = found;
    if (found->Has(PROP_TRACK_NUMBER)) selectedNumber_ = static_cast<uint32_t>(found->trackNumber);
    selectedKind_ = kind;
    selectedIndex_ = chosen;
    videoSelected_ = kind == MEDIA_VIDEO;
    ancNumber_ = 0;
    if (videoSelected_) {
        StreamProperties_Env data;
        if (set_->FindStream(MEDIA_DATA, 0, data) && data->Has(PROP_TRACK_NUMBER))
            ancNumber_ = static_cast<uint32_t>(data->trackNumber);
    }
    return Result::kSuccess;
}

uint32_t MXFMediaParser::Restart(int32_t mode) {
    MXF::MXFStreamParser::Reset(mode != 0);
    return Result::kSuccess;
}

uint32_t MXFMediaParser::SetStartTimecode(const TK::Timecode& timecode) {
    StreamProperties_Env video;
    if (!set_ || !set_->FindStream(MEDIA_VIDEO, 0, video)) return Result::kSuccess;
    // Written into the set's own record: the clip that opened the stream holds
    // this set, not a later copy. Only the first timecode is kept (the one of
    // the first frame played); readers look at the timecode only once its
    // presence bit is set, so it is never replaced under them.
    StreamProperties_I* record = video.Get();
    if (record->Has(PROP_TIMECODE)) return Result::kSuccess;
    record->startTimecode = timecode;
    std::atomic_thread_fence(std::memory_order_release);
    record->presence |= PROP_TIMECODE;
    return Result::kSuccess;
}

uint32_t MXFMediaParser::SetTimeBase(int64_t videoTime, int64_t audioTime) {
    if (selectedKind_ == MEDIA_NONE) {
        video_.SetTimeBase(videoTime);
        for (auto& audio : audio_) audio.SetTimeBase(audioTime);
    } else if (videoSelected_) {
        video_.SetTimeBase(videoTime);
    } else if (selectedIndex_ >= 0 && selectedIndex_ < static_cast<int32_t>(kAudioWrappers)) {
        audio_[selectedIndex_].SetTimeBase(audioTime);
    }
    return Result::kSuccess;
}

uint32_t MXFMediaParser::Discontinue() {
    current_.Release();
    framed_ = false;
    soundless_ = false;
    bytesBeforeRange_ = 0;
    frameNumberGiven_ = false;
    pictureSinceSeek_ = false;
    Restart(0);
    if (videoSelected_) {
        video_.Reset(0);
    } else if (selectedIndex_ >= 0 && selectedIndex_ < static_cast<int32_t>(kAudioWrappers)) {
        audio_[selectedIndex_].Reset();
        pendingAudio_.Release();
    }
    if (owner_ != nullptr) owner_->Post(MSG_DISCONTINUITY, 0, 0);
    return Result::kSuccess;
}

uint32_t MXFMediaParser::EndOfStream() {
    MXF::MXFStreamParser::Flush();
    SettlePictureSize();
    Emit(true);
    PipelineSampleHandle end;
    SampleMeta_I& meta = MetaOf(end.Get());
    meta.flags |= SAMPLE_END_OF_STREAM | SAMPLE_DURATION;
    meta.flags |= videoSelected_ ? SAMPLE_COUNTED : SAMPLE_BLOCKS;
    lastFrame_ = lastFrame_ + 1;
    meta.index = lastFrame_;
    meta.time = lastStart_ + lastDuration_;
    meta.duration = lastDuration_;
    if (!videoSelected_) meta.index = meta.time;
    if (owner_ != nullptr) owner_->Post(MSG_SAMPLE, SampleToMessage(end), 0);
    return Result::kSuccess;
}

// ---- essence ----

void MXFMediaParser::OnContentPackage(int32_t) {
    Emit(false);
}

void MXFMediaParser::OnElementStart(int32_t, uint32_t trackNumber, MXF::TrackRecord*, uint64_t,
                                    int64_t) {
    elementTrack_ = trackNumber;
    ResetAncillary();
}

void MXFMediaParser::OnElementData(int32_t position, MXF::TrackRecord* track, const uint8_t* data,
                                   uint32_t size) {
    if (track == nullptr || size == 0) return;
    ProbePictureSize(track, data, size);
    if (elementTrack_ == selectedNumber_ && track->trackNumber == selectedNumber_ &&
        selectedKind_ != MEDIA_NONE) {
        PipelineSample* sample = current_.Get();
        bytesBeforeRange_ = sample->TotalLength();
        if (input_ && position >= 0)
            sample->AddChunk(input_, static_cast<uint32_t>(position), size);
        if (videoSelected_) {
            if (!video_.IsInitialised())
                video_.Init(static_cast<int32_t>(track->index), this, track->rateNumerator,
                            track->rateDenominator);
            video_.Feed(data, static_cast<int32_t>(size), 0);
        } else if (selectedIndex_ >= 0 && selectedIndex_ < static_cast<int32_t>(kAudioWrappers)) {
            auto* sound = static_cast<MXF::SoundDescriptorRecord*>(track->kind);
            // Only AAC reaches the ADTS parser: PCM bytes would give it false frames
            // that the AAC decoder chokes on. Bytes of no frame are dropped, so such
            // sound reads as silence.
            if (sound == nullptr || !IsAacSoundCoding(sound->essenceCoding)) return;
            WrappedADTSParser& audio = audio_[selectedIndex_];
            if (!audio.IsInitialised()) {
                audio.Init(static_cast<int32_t>(track->index), this, sound->rateNumerator,
                           sound->rateDenominator == 1 ? 1024 : sound->rateDenominator);
            }
            frameStart_[selectedIndex_] = 0;
            audio.SetPositionBase(0);
            audio.Feed(data, static_cast<int32_t>(size));
        }
        return;
    }
    if (videoSelected_ && ancNumber_ != 0 && elementTrack_ == ancNumber_) st436_.Parse(data, size);
}

void MXFMediaParser::OnElementEnd(int32_t, MXF::TrackRecord* track) {
    // A first picture without a sequence parameter set leaves the
    // descriptor's size.
    if (track != nullptr && probeFed_ && track->trackNumber == pictureNumber_) SettlePictureSize();
}

void MXFMediaParser::OnPictureStart(int32_t, int32_t, int32_t notIdr) {
    SampleMeta_I& meta = Meta();
    meta.flags &= ~(SAMPLE_FIRST_DEP | SAMPLE_SECOND_DEP);
    if (notIdr == 0) {
        meta.flags |= SAMPLE_SYNC;
    } else if (keySeen_) {
        // The picture before it: the cache walks dependencies back to the key
        // picture, decoding every picture on the way.
        meta.flags |= SAMPLE_FIRST_DEP;
        meta.firstDependency = lastFrame_;
    }
}

void MXFMediaParser::OnPictureTime(int32_t, int64_t time) {
    Meta().time = Snap(time);
}

void MXFMediaParser::OnFrameStart(int32_t track, int32_t position) {
    PipelineSample* sample = current_.Get();
    const uint32_t total = sample->TotalLength();
    int64_t cut = bytesBeforeRange_ + position;
    if (cut < 0) cut = 0;
    if (cut > static_cast<int64_t>(total)) cut = total;
    if (track >= 0 && track < static_cast<int32_t>(kAudioWrappers) && position > 0)
        frameStart_[track] = position;
    // The frame ends where the next begins: the head is the finished frame.
    PipelineSampleHandle head;
    PipelineSampleHandle tail;
    CopyRange(sample, head.Get(), 0, static_cast<uint32_t>(cut));
    CopyRange(sample, tail.Get(), static_cast<uint32_t>(cut), total);
    head.Get()->Extra() = sample->Extra();
    // Negative when the cut lies inside the latest range: that range then
    // begins before the tail does. Emitting the head clears the offset, and a
    // third frame of the same range would then be cut at the wrong place.
    const int64_t tailOffset = bytesBeforeRange_ - cut;
    current_ = head;
    EmitAudio(false);
    current_ = tail;
    bytesBeforeRange_ = tailOffset;
    framed_ = true;
}

void MXFMediaParser::OnFrameTime(int32_t, int64_t time, int64_t) {
    Meta().time = Snap(time);
}

void MXFMediaParser::OnFramePayload(int32_t, int32_t, int64_t, int32_t length) {
    // A raw data block of one byte holds no channel element, only its end mark.
    soundless_ = length <= 1;
}

void MXFMediaParser::Emit(bool final) {
    if (videoSelected_) {
        PipelineSample* sample = current_.Peek();
        if (sample == nullptr || sample->TotalLength() == 0) return;
        SampleMeta_I& meta = Meta();
        meta.flags |= SAMPLE_COUNTED | SAMPLE_DURATION;
        meta.duration = frameDuration_;
        if (!frameNumberGiven_ && frameDuration_ > 0)
            meta.index = (meta.time + frameDuration_ / 2) / frameDuration_;
        // The first picture after a seek depends on the one before it in the file, not on
        // the last one posted before the seek (the end's index, once the end was read).
        if ((meta.flags & SAMPLE_FIRST_DEP) && !pictureSinceSeek_)
            meta.firstDependency = meta.index - 1;
        lastFrame_ = meta.index;
        pictureSinceSeek_ = true;
        lastStart_ = meta.time;
        lastDuration_ = meta.duration;
        if (meta.flags & SAMPLE_SYNC) {
            keySeen_ = true;
            lastKeyFrame_ = meta.index;
        }
        if (owner_ != nullptr) owner_->Post(MSG_SAMPLE, SampleToMessage(current_), 0);
        current_.Release();
        bytesBeforeRange_ = 0;
        frameNumberGiven_ = false;
        return;
    }
    EmitAudio(final);
}

void MXFMediaParser::EmitAudio(bool final) {
    PipelineSample* sample = current_.Peek();
    if (sample == nullptr || sample->TotalLength() == 0) {
        // At the end the frame held back for its duration is the last one.
        if (final) PostPendingAudio(lastDuration_);
        return;
    }
    if (!framed_) {
        // Bytes before the first frame start (after a seek, or sound that
        // is not ADTS at all) are no frame: a decoder could not use them,
        // and their time would be unknown.
        current_.Release();
        bytesBeforeRange_ = 0;
        if (final) PostPendingAudio(lastDuration_);
        return;
    }
    if (soundless_) {
        // It decodes to nothing and takes no time (writers fill content packages shorter
        // than a frame with such units): not handed on, the frame before lasts to the next.
        soundless_ = false;
        current_.Release();
        bytesBeforeRange_ = 0;
        framed_ = false;
        if (final) PostPendingAudio(lastDuration_);
        return;
    }
    SampleMeta_I& meta = Meta();
    if (pendingAudio_) PostPendingAudio(meta.time - MetaOf(pendingAudio_.Get()).time);
    meta.index = meta.time;
    meta.flags |= SAMPLE_SYNC | SAMPLE_BLOCKS;
    if (final) {
        meta.duration = lastDuration_;
        meta.flags |= SAMPLE_DURATION;
        lastFrame_ = meta.index;
        lastStart_ = meta.time;
        if (owner_ != nullptr) owner_->Post(MSG_SAMPLE, SampleToMessage(current_), 0);
    } else {
        pendingAudio_ = current_;
    }
    current_.Release();
    bytesBeforeRange_ = 0;
    framed_ = false;
}

void MXFMediaParser::PostPendingAudio(int64_t duration) {
    if (!pendingAudio_) return;
    SampleMeta_I& pending = MetaOf(pendingAudio_.Get());
    pending.duration = duration;
    pending.flags |= SAMPLE_DURATION;
    lastFrame_ = pending.index;
    lastStart_ = pending.time;
    lastDuration_ = pending.duration;
    if (owner_ != nullptr) owner_->Post(MSG_SAMPLE, SampleToMessage(pendingAudio_), 0);
    pendingAudio_.Release();
}

}  // namespace DPIPEL
