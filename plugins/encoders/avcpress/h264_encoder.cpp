/*
 * Drives an H.264 codec library through function pointers and feeds its output back into the
 * encoder framework. Initialise loads the library and notes the input size, Configure fills
 * settings_ and creates instance_, and Encode records a picture's side data and times before
 * handing over its pixels. Encoded bytes return through stream_, which calls OnStreamSample for
 * each access unit the library closes. Initialise must succeed before Configure, and Configure
 * before Encode; Uninitialise undoes both.
 */
#include "plugins/encoders/avcpress/h264_encoder.h"

#include <cstring>

#include "contract/attribute_set_interface.h"
#include "contract/sample_callback.h"
#include "platform/os/deterministic_run.h"
#include "plugins/encoders/avcpress/codec_library.h"
#include "plugins/encoders/avcpress/codec_results.h"
#include "plugins/encoders/encoder_results.h"

namespace avc = platform::codecs::avc;

namespace {

// The order must match the members of Entries. LoadEntries copies the addresses across as raw
// pointers and checks only the total size, so two swapped names would compile and then call one
// function through another's signature.
constexpr const char* kEntryNames[] = {"h264OutVideoNew",         "h264OutVideoInit",
                                       "h264OutVideoFree",        "h264OutVideoDefaultSettings",
                                       "h264OutVideoChkSettings", "h264OutVideoPutFrame",
                                       "h264OutVideoFlush",       "h264OutVideoDone"};

}  // namespace

std::uint32_t H264EncoderBufStream::Information(std::uint32_t, std::uint32_t identifier,
                                                void* record) {
    // The record begins with two 64-bit values, the start and end time, which Emit attaches to the
    // bytes collected so far. Other identifiers are ignored and still answered with 0.
    if (identifier == platform::codecs::kEndOfAccessUnit && record != nullptr) {
        std::int64_t times[2];
        std::memcpy(times, record, sizeof times);
        Emit(times[0], times[1]);
    }
    return 0;
}

MCVIDEOENCODER_H264::MCVIDEOENCODER_H264() : stream_(this) {
    // This pointer refers to a member of the same object, so a bytewise copy of the encoder would
    // still point at the original's times.
    frameInformation_.times = &frameTimes_;
    scratch_.reserve(256);
}

MCVIDEOENCODER_H264::~MCVIDEOENCODER_H264() {
    // Base destructors cannot reach this override, so the instance and the library are released
    // here while the members they use still exist.
    MCVIDEOENCODER_H264::Uninitialise();
}

std::int32_t MCVIDEOENCODER_H264::LoadLibrary() {
    // A module already loaded stays: an instance made by it may still live.
    return codeclibrary::LoadEntries(*this, libraryPath_, kLibrary, kEntryNames, &entries_)
               ? KelixResult::kOk
               : KelixResult::kEncoderNotInitialised;
}

std::int32_t MCVIDEOENCODER_H264::Initialise(IKelixAttributeSet* parameters,
                                             ICodecSampleCallback* output) {
    // Loading comes first, so a library that cannot be loaded or lacks an entry stops the call
    // before the base class is initialised.
    std::int32_t result = LoadLibrary();
    if (result < 0) return result;
    std::int32_t w = 0, h = 0;
    // Width and height count only as a pair. If either is missing, inputSizeGiven_ keeps its value
    // and neither member is written.
    if (parameters != nullptr && parameters->GetNumeric("VIDINPUTWIDTH", &w) >= 0 &&
        parameters->GetNumeric("VIDINPUTHEIGHT", &h) >= 0) {
        inputWidth_ = w;
        inputHeight_ = h;
        inputSizeGiven_ = true;
    }
    return VIDEOFLYWHEEL<VIDEOENCODER>::Initialise(parameters, output);
}

void MCVIDEOENCODER_H264::FreeInstance() {
    // Clearing instance_ afterwards makes repeated calls harmless, which matters because
    // Configure, its failure path and Uninitialise all come through here.
    if (instance_ != nullptr && entries_.free != nullptr) entries_.free(instance_);
    instance_ = nullptr;
}

std::int32_t MCVIDEOENCODER_H264::Uninitialise() {
    // The order matters. The instance must be freed while entries_.free still points into the
    // loaded module, and the stream is discarded once nothing writes to it. After Unload the table
    // is cleared so that no pointer into the module remains.
    VIDEOFLYWHEEL<VIDEOENCODER>::Uninitialise();
    FreeInstance();
    stream_.Discard();
    Unload();
    entries_ = Entries{};
    inputSizeGiven_ = false;
    inputWidth_ = inputHeight_ = 0;
    return KelixResult::kOk;
}

std::int32_t MCVIDEOENCODER_H264::Configure(std::int32_t format, std::int32_t frameRate,
                                            ICodecVideoConfig* config) {
    // Configuring twice is an error that also ends encoding: the instance is gone, so later Encode
    // calls return kEncoderNotInitialised.
    if (instance_ != nullptr) {
        FreeInstance();
        return KelixResult::kCodecVideoAlreadyInitialised;
    }
    std::int32_t result = VIDEOFLYWHEEL<VIDEOENCODER>::Configure(format, frameRate, config);
    if (result < 0) return result;
    SetOutputFormat(16);
    frameRateCode_ = frameRate;
    h264settings::Choices c;
    if (!h264settings::Read(config, &c)) return KelixResult::kEncoderBadVideoDimensions;
    width_ = c.width;
    height_ = c.height;
    alpha_ = c.alpha;
    // The alpha plane follows the 4:2:0 picture in the same buffer. At 1920x1080 it starts at 1920
    // * 1080 * 3 / 2 = 3110400; the cast makes the product 64-bit.
    alphaOffset_ = alpha_ ? static_cast<std::int64_t>(width_) * height_ * 3 / 2 : 0;
    // An alpha stream gets half the configured rate, so 8000000 becomes 4000000. This has to
    // precede WriteFields, which copies the rate into the record.
    if (alpha_ && c.bitRate > 0) c.bitRate /= 2;
    const h264settings::Rate rate = h264settings::RateOf(frameRate);
    rateNumerator_ = rate.numerator;
    rateDenominator_ = rate.denominator;
    rate_ = static_cast<double>(rate.numerator) / rate.denominator;

    // The record is built in layers: zeros, then the library's defaults, then the fields chosen
    // here. Calling defaults later would overwrite the choices.
    std::memset(settings_, 0, sizeof settings_);
    std::int32_t local = 0;
    lastStatus_ =
        entries_.defaults(0, width_, height_, rate.nominal, 0, Callbacks(), settings_, &local);
    std::memcpy(settings_ + avc::kWidth, &width_, 4);
    std::memcpy(settings_ + avc::kHeight, &height_, 4);
    if (lastStatus_ != 0) return KelixResult::kCodecVideoNotConfigured;
    // "SMP" 3 ("Off") keeps the library on one thread, and so does a deterministic run:
    // x264's frame threads make the bitstream depend on the number of processors.
    const bool oneThread = SmpControl() == 3 || platform::DeterministicRun();
    h264settings::WriteFields(settings_, c, rate, oneThread ? 1 : 0);
    // A stated standard wins over the guess from the picture size. With neither a standard nor an
    // input size, the colour blocks stay as the defaults left them.
    if (c.colourStandard != 0)
        h264settings::WriteStatedColour(settings_, c.colourStandard,
                                        inputSizeGiven_ ? inputWidth_ : width_,
                                        inputSizeGiven_ ? inputHeight_ : height_);
    else if (inputSizeGiven_)
        h264settings::WriteColour(settings_, inputWidth_, inputHeight_);
    // This status does not stop the configuration. LastStatus shows it if create fails; otherwise
    // the result of init replaces it.
    lastStatus_ = entries_.check(Callbacks(), settings_, 3, 0);
    instance_ = entries_.create(Callbacks(), settings_, 0, 0, 0, 0);
    if (instance_ == nullptr) return KelixResult::kCodecVideoNotFound;
    // Ties the instance to stream_, where its output will arrive. On failure the instance is freed
    // so that Encode cannot use a half-prepared one.
    lastStatus_ = entries_.init(instance_, stream_.Record(), 0);
    if (lastStatus_ != 0) {
        FreeInstance();
        return KelixResult::kCodecVideoNotConfigured;
    }
    return KelixResult::kOk;
}

std::int32_t MCVIDEOENCODER_H264::Encode(std::int64_t start, std::int64_t end, const void* picture,
                                         std::uint64_t length, ICodecSampleConfig* sideData) {
    if (instance_ == nullptr) return KelixResult::kEncoderNotInitialised;
    // The library reads the whole picture whatever length it is told.
    const auto plane = static_cast<std::uint64_t>(width_) * static_cast<std::uint64_t>(height_);
    // For 64x48 a plane is 3072 bytes, so a plain picture needs 4608 bytes and one with alpha 4608
    // + 3072 = 7680.
    const std::uint64_t needed =
        alpha_ ? static_cast<std::uint64_t>(alphaOffset_) + plane : plane * 3 / 2;
    if (picture == nullptr || length < needed) return KelixResult::kEncoderBadVideoDimensions;
    // Counted before a descriptor is taken: a library that withholds its
    // output is refused here instead of waiting for descriptors.
    std::int32_t result = Counter().CountSubmission();
    if (result < 0) return result;
    USERDATASAMPLE* descriptor = nullptr;
    result = TakeDescriptor(&descriptor);
    if (result < 0) return result;
    // The side data and times are queued before putFrame, so they are already in place if an
    // access unit comes out during that call.
    result = QueuePicture(descriptor, sideData, start, end);
    if (result < 0) return result;
    result = Timing().Push(start, end);
    if (result < 0) return result;
    frameTimes_ = {start, end, 0};
    frameInformation_.identifier = 18;
    frameInformation_.times = &frameTimes_;
    // With alpha only the alpha plane is encoded, as a grey picture; the colour planes before it
    // are skipped.
    const auto* bytes = static_cast<const std::uint8_t*>(picture) + (alpha_ ? alphaOffset_ : 0);
    lastStatus_ = entries_.putFrame(instance_, bytes, width_, width_, height_,
                                    alpha_ ? avc::kGRAY : avc::kIYUV, &frameInformation_);
    return lastStatus_ != 0 ? KelixResult::kEncoderInternal : KelixResult::kOk;
}

void MCVIDEOENCODER_H264::Flush() {
    if (instance_ != nullptr) {
        // Both calls are made even if the first fails, and one error is reported for the two. The
        // base Flush comes last, after the library has been told to finish.
        const std::int32_t flushed = entries_.flush(instance_, 0);
        const std::int32_t done = entries_.done(instance_, 0);
        if (flushed != 0 || done != 0) Report(KelixResult::kEncoderInternal);
    }
    KELIXENCODER::Flush();
}

bool MCVIDEOENCODER_H264::InsertUserData(const std::uint8_t* unit, std::uint32_t length,
                                         const std::string& data) {
    std::uint32_t position = 0, header = 0;
    const std::uint8_t* at = nullptr;
    while ((at = FindStartCode(unit, length, &position, &header)) != nullptr) {
        // The last byte of the header holds the NAL unit type in its low five bits: 1 and 5 are
        // slices, 6 is SEI. For example 0x67 gives 7, a parameter set, and the search goes on,
        // while 0x65 gives 5 and stops it. The message therefore lands after any leading parameter
        // sets.
        const int type = at[header - 1] & 0x1F;
        if (type == 1 || type == 5 || type == 6) break;
    }
    if (at == nullptr) return false;
    BuildSei(reinterpret_cast<const std::uint8_t*>(data.data()),
             static_cast<std::uint32_t>(data.size()), &sei_);
    const auto before = static_cast<std::size_t>(at - unit);
    // The new unit is put together in scratch_, whose contents last until the next insertion; the
    // input bytes are not changed.
    scratch_.clear();
    scratch_.insert(scratch_.end(), unit, at);
    scratch_.insert(scratch_.end(), sei_.begin(), sei_.end());
    scratch_.insert(scratch_.end(), unit + before, unit + length);
    return true;
}

std::int32_t MCVIDEOENCODER_H264::OnStreamSample(std::int64_t start, std::int64_t,
                                                 H264StreamSample& sample) {
    // Kept for the whole function because data may point into it until OnSample returns.
    TK::StreamBuffer_Impl::Handle copy;
    const std::uint8_t* data = nullptr;
    std::uint32_t length = 0;
    if (!TK::ContiguousBytes(sample, copy, &data, &length))
        return Report(KelixResult::kEncoderOutOfMemory);
    std::int64_t s0 = 0, e0 = 0;
    // A failure drops the access unit; it has been reported.
    std::int32_t result = RetimeAccessUnit(start, &s0, &e0);
    if (result < 0) return result;
    const std::string userData = PendingUserData();
    // A unit without a slice or SEI goes out unchanged, without the user data.
    if (!userData.empty() && InsertUserData(data, length, userData)) {
        data = scratch_.data();
        length = static_cast<std::uint32_t>(scratch_.size());
    }
    // Checked before Output() is used, since there is no output to call once the encoder is
    // uninitialised.
    if (!IsInitialised()) return Report(KelixResult::kEncoderNotInitialised);
    return Report(Output()->OnSample(KelixTrackKind::kVideo, static_cast<std::uint32_t>(GetIndex()),
                                     s0, e0, data, length));
}
