#pragma once
// The format record of one stream as it travels through the decode pipeline,
// and the list of a source's streams. Both are counted and copied on write.

#include <cstdint>
#include <vector>

#include "importer/base/pooled_object.h"
#include "toolkit/id.h"
#include "toolkit/refcount.h"
#include "toolkit/timecode.h"

namespace DPIPEL {

// Presence bits of StreamProperties_I.
enum PropertyBit : uint64_t {
    PROP_TAG = 0x1,
    PROP_STREAM_INDEX = 0x2,
    PROP_TRACK_NUMBER = 0x4,
    PROP_WIDTH = 0x8,
    PROP_HEIGHT = 0x10,
    PROP_BITS_PER_SAMPLE = 0x20,
    PROP_SAMPLE_DURATION = 0x40,
    PROP_SAMPLE_RATE = 0x80,
    PROP_CHANNELS = 0x100,
    PROP_ASPECT_NUMERATOR = 0x200,
    PROP_ASPECT_DENOMINATOR = 0x400,
    PROP_STREAM_ID = 0x1000,
    PROP_DATA_RATE = 0x2000,
    PROP_DECODED_SIZE = 0x4000,
    PROP_BIT_RATE_VALUE = 0x10000,
    PROP_TIMECODE = 0x20000,
    PROP_CODEC = 0x40000,
    PROP_EDIT_RATE_NUMERATOR = 0x80000,
    PROP_EDIT_RATE_DENOMINATOR = 0x100000,
    PROP_NAME = 0x200000,
    PROP_PIXEL_LAYOUT = 0x400000,
    PROP_DECODE_MODE = 0x800000,
    PROP_SECOND_LABEL = 0x1000000,
    PROP_ALPHA = 0x2000000,
    PROP_TIMECODE_RATE = 0x4000000,
    PROP_TIMECODE_DROP_FRAME = 0x8000000,
    PROP_AUDIO_TIMECODE = 0x10000000,
    PROP_ORIENTATION = 0x20000000,
    PROP_START_TICK = 0x40000000,
};

// Media kinds of StreamProperties_I.
enum MediaKind : int32_t { MEDIA_VIDEO = 0, MEDIA_AUDIO = 1, MEDIA_DATA = 2, MEDIA_NONE = 4 };

class StreamProperties_I : public TK::TObjLocalLock, public PooledObject<StreamProperties_I, 32> {
public:
    static constexpr size_t kNameBytes = 24;

    StreamProperties_I();
    // Own lock and count; every handle shared.
    StreamProperties_I(const StreamProperties_I& other) = default;

    // A new default record in an empty handle (nothing when it holds one).
    static void Instantiate(TK::Ptr<StreamProperties_I>& handle);
    // Clones the record when it has other holders.
    static void MakeUnique(TK::Ptr<StreamProperties_I>& handle) { TK::MakeUniqueShared(handle); }

    bool Has(uint64_t bit) const { return (presence & bit) != 0; }

    int32_t mediaKind = MEDIA_NONE;
    uint64_t presence = 0;
    int32_t tag = 0;
    int32_t streamIndex = 0;
    int32_t trackNumber = 0;
    int32_t width = 0;
    int32_t height = 0;
    int32_t bitsPerSample = 0;
    int64_t sampleDuration = 0;
    int64_t sampleRate = 0;
    int32_t channels = 0;
    int32_t aspectNumerator = 0;
    int32_t aspectDenominator = 0;
    TK::Ptr<TK::TRefCountObj> object;
    TK::Ptr<TK::ID_I> streamId;
    uint32_t dataRate = 0;
    int32_t decodedSize = 0;
    int64_t value = 0;
    int32_t bitRateValue = 0;
    TK::Timecode startTimecode;
    int32_t editRateNumerator = 0;
    int32_t editRateDenominator = 0;
    char name[kNameBytes] = {};
    char secondLabel[kNameBytes] = {};
    int32_t pixelLayout = 0;
    int32_t decodeMode = 0;
    uint8_t alpha = 0;
    int32_t orientation = 0;
    int32_t timecodeRate = 0;
    int32_t timecodeDropFrame = 0;
    TK::Timecode audioStartTimecode;
    int64_t startTick = 0;
    int32_t codec = 0;
};

// Handle of stream properties; every setter makes the record unique first.
class StreamProperties_Env : public TK::Ptr<StreamProperties_I> {
public:
    using TK::Ptr<StreamProperties_I>::Ptr;
    StreamProperties_Env() = default;
    StreamProperties_Env(const TK::Ptr<StreamProperties_I>& other)
        : TK::Ptr<StreamProperties_I>(other) {}

    // A record that arrived in a message with its reference.
    static StreamProperties_Env FromMessage(uint64_t value) {
        return StreamProperties_Env(
            TK::Ptr<StreamProperties_I>::Adopt(reinterpret_cast<StreamProperties_I*>(value)));
    }
    // One new reference for a message.
    uint64_t ToMessage() const {
        if (Get()) Get()->AddRef();
        return reinterpret_cast<uint64_t>(Get());
    }

    void Instantiate() { StreamProperties_I::Instantiate(*this); }
    // The record, unique to this handle (created when empty).
    StreamProperties_I& Writable();

    void SetMediaKind(int32_t kind) { Writable().mediaKind = kind; }
    void SetTag(int32_t v) { Set(&StreamProperties_I::tag, v, PROP_TAG); }
    void SetStreamIndex(int32_t v) { Set(&StreamProperties_I::streamIndex, v, PROP_STREAM_INDEX); }
    void SetTrackNumber(int32_t v) { Set(&StreamProperties_I::trackNumber, v, PROP_TRACK_NUMBER); }
    void SetWidth(int32_t v) { Set(&StreamProperties_I::width, v, PROP_WIDTH); }
    void SetHeight(int32_t v) { Set(&StreamProperties_I::height, v, PROP_HEIGHT); }
    void SetBitsPerSample(int32_t v) {
        Set(&StreamProperties_I::bitsPerSample, v, PROP_BITS_PER_SAMPLE);
    }
    void SetSampleDuration(int64_t v) {
        Set(&StreamProperties_I::sampleDuration, v, PROP_SAMPLE_DURATION);
    }
    void SetSampleRate(int64_t v) { Set(&StreamProperties_I::sampleRate, v, PROP_SAMPLE_RATE); }
    void SetChannels(int32_t v) { Set(&StreamProperties_I::channels, v, PROP_CHANNELS); }
    void SetAspectNumerator(int32_t v) {
        Set(&StreamProperties_I::aspectNumerator, v, PROP_ASPECT_NUMERATOR);
    }
    void SetAspectDenominator(int32_t v) {
        Set(&StreamProperties_I::aspectDenominator, v, PROP_ASPECT_DENOMINATOR);
    }
    void SetStreamID(const TK::Ptr<TK::ID_I>& id) {
        Set(&StreamProperties_I::streamId, id, PROP_STREAM_ID);
    }
    void SetDataRate(uint32_t v) { Set(&StreamProperties_I::dataRate, v, PROP_DATA_RATE); }
    void SetDecodedSize(int32_t v) { Set(&StreamProperties_I::decodedSize, v, PROP_DECODED_SIZE); }
    void SetBitRateValue(int32_t v) {
        Set(&StreamProperties_I::bitRateValue, v, PROP_BIT_RATE_VALUE);
    }
    void SetTimecode(const TK::Timecode& t) {
        Set(&StreamProperties_I::startTimecode, t, PROP_TIMECODE);
    }
    void SetCodec(int32_t v) { Set(&StreamProperties_I::codec, v, PROP_CODEC); }
    void SetEditRateNumerator(int32_t v) {
        Set(&StreamProperties_I::editRateNumerator, v, PROP_EDIT_RATE_NUMERATOR);
    }
    void SetEditRateDenominator(int32_t v) {
        Set(&StreamProperties_I::editRateDenominator, v, PROP_EDIT_RATE_DENOMINATOR);
    }
    void SetPixelLayout(int32_t v) { Set(&StreamProperties_I::pixelLayout, v, PROP_PIXEL_LAYOUT); }
    void SetDecodeMode(int32_t v) { Set(&StreamProperties_I::decodeMode, v, PROP_DECODE_MODE); }
    void SetAlpha(uint8_t v) { Set(&StreamProperties_I::alpha, v, PROP_ALPHA); }
    void SetOrientation(int32_t v) { Set(&StreamProperties_I::orientation, v, PROP_ORIENTATION); }
    // Copies at most 23 characters and always ends the text.
    void SetName(const char* text);
    void SetSecondLabel(const char* text);

private:
    template <class F, class V>
    void Set(F StreamProperties_I::*field, const V& value, uint64_t bit) {
        StreamProperties_I& p = Writable();
        p.*field = value;
        p.presence |= bit;
    }
};

// The streams of one source, in the order added.
class StreamSet_I : public TK::TObjLocalLock {
public:
    StreamSet_I() = default;
    // A new list holding new references to the same records.
    StreamSet_I(const StreamSet_I& other) = default;

    static void Instantiate(TK::Ptr<StreamSet_I>& handle);
    static void MakeUnique(TK::Ptr<StreamSet_I>& handle) { TK::MakeUniqueShared(handle); }

    // The n-th stream (from 0) of a media kind, with one reference; false
    // (out untouched) when there are fewer.
    bool FindStream(int32_t mediaKind, uint32_t n, StreamProperties_Env& out);
    size_t Count();

private:
    friend class StreamSet_Env;
    std::vector<StreamProperties_Env> streams_;
};

class StreamSet_Env : public TK::Ptr<StreamSet_I> {
public:
    using TK::Ptr<StreamSet_I>::Ptr;
    StreamSet_Env() = default;
    StreamSet_Env(const TK::Ptr<StreamSet_I>& other) : TK::Ptr<StreamSet_I>(other) {}

    void Instantiate() { StreamSet_I::Instantiate(*this); }
    // Appends a new reference, cloning the set first when others hold it.
    void AddStream(const StreamProperties_Env& properties);
};

// A new identifier handle holding the 16 bytes.
TK::Ptr<TK::ID_I> MakeStreamID(const uint8_t bytes[16]);

// The timecode's user bits in the high half and its SMPTE BCD time address
// (0x25000000 when not valid) in the low half.
uint64_t GetBCD(const TK::Timecode& timecode);
// Sets rate, drop-frame and time from a BCD time address; a label that
// drop-frame counting skips moves to the first frame that exists. Returns
// whether the timecode is valid.
bool SetFromBCD(TK::Timecode& timecode, uint32_t bcd, uint32_t rate, bool dropFrame);

}  // namespace DPIPEL
