/*
 * Callers derive from a callback interface, override the events they want and hand the object to
 * Init; the other events do nothing. The parser keeps a plain pointer, so the callback must
 * outlive the feeding. The two parsers take stream positions differently: the AVC one with each
 * Feed, the ADTS one through SetPositionBase before the inherited Feed. Both accept SetTimeBase
 * before or after Init.
 */
#pragma once

#include <cstdint>

#include "formats/avc/mpeg4_avc_parser.h"
#include "formats/mpeg/mpeg4_adts_parser.h"

// Elementary-stream parsers wrapped with a clock per track: the events of the
// H.264 and ADTS push parsers reduced to picture and frame starts with their
// times (100 ns units) and the payloads of the known user-data SEI messages.
class IAVCCallback {
public:
    // notIdr is 0 for an IDR picture and 1 otherwise. OnPictureTime follows at once for the same
    // picture.
    virtual void OnPictureStart(int32_t track, int32_t position, int32_t notIdr) {}
    virtual void OnNalStart(int32_t track, int32_t position) {}
    virtual void OnPictureTime(int32_t track, int64_t time) {}
    // mode tells which of the two known UUIDs matched, 0 or 1. size is the total that the
    // following chunks add up to, and the chunk reaching it has complete set.
    virtual void OnUserDataBegin(int32_t mode, int32_t track, int32_t position, int64_t size) {}
    virtual void OnUserDataChunk(int32_t mode, int32_t track, int32_t position,
                                 const uint8_t* bytes, int32_t count, bool complete) {}

protected:
    // Protected and not virtual, so a parser cannot delete its callback through this type;
    // ownership stays with the caller.
    ~IAVCCallback() = default;
};

class IADTSCallback {
public:
    virtual void OnFrameStart(int32_t track, int32_t position) {}
    virtual void OnFrameTime(int32_t track, int64_t time, int64_t sampleRate) {}
    // length leaves out the ADTS header, while the frameLength of OnFrameEnd includes it.
    virtual void OnFramePayload(int32_t track, int32_t position, int64_t time, int32_t length) {}
    virtual void OnFrameEnd(int32_t track, int32_t position, int64_t time, int32_t frameLength) {}

protected:
    ~IADTSCallback() = default;
};

// Lets callers use the AVC parser without naming the push parser it is built on.
class WrappedAVCParser_I {
public:
    virtual ~WrappedAVCParser_I() = default;
    virtual bool IsInitialised() const = 0;
    // The rate is numerator / denominator pictures per second, such as 30000 / 1001. A value of
    // zero or less is replaced by 1.
    virtual void Init(int32_t track, IAVCCallback* callback, int64_t numerator,
                      int64_t denominator) = 0;
    virtual void Reset(uint8_t mode) = 0;
    virtual void SetTimeBase(int64_t time) = 0;
    virtual void Feed(const uint8_t* data, int32_t length, int32_t positionBase) = 0;
    // True once a picture has started since the last Reset; SetTimeBase also clears it.
    virtual bool HasPicture() const = 0;
    virtual bool IsIdrPicture() const = 0;
    virtual int64_t GetTime() const = 0;
};

// Has no general definition, so using it with a parser type that has no specialisation does not
// compile.
template <class Parser>
class WrappedAVCParser_T;

template <>
class WrappedAVCParser_T<MPEG::MPEG4AVCParser> final : public MPEG::MPEG4AVCParser,
                                                       public WrappedAVCParser_I {
public:
    bool IsInitialised() const override { return initialised_; }
    void Init(int32_t track, IAVCCallback* callback, int64_t numerator,
              int64_t denominator) override;
    void Reset(uint8_t mode) override;
    void SetTimeBase(int64_t time) override;
    void Feed(const uint8_t* data, int32_t length, int32_t positionBase) override;
    bool HasPicture() const override { return pictureSeen_; }
    bool IsIdrPicture() const override { return idr_; }
    int64_t GetTime() const override;

protected:
    void OnNalUnit(int32_t position, uint8_t nal_ref_idc, uint8_t nal_unit_type) override;
    void OnSliceHeader(int32_t position, const MPEG::AVCSliceHeader& slice) override;
    void OnUserDataUnregistered(int32_t position, const uint8_t* uuid, int32_t length) override;
    void OnUserDataBytes(int32_t position, const uint8_t* uuid, const uint8_t* bytes,
                         int32_t count) override;

private:
    bool initialised_ = false;
    int32_t track_ = 0;
    IAVCCallback* callback_ = nullptr;
    int32_t base_ = 0;
    // Init keeps both parts of the rate above zero, because the time conversions divide by them.
    uint64_t numerator_ = 25;
    uint64_t denominator_ = 1;
    uint64_t pictures_ = 0;
    // Meaningful while pending_ is true, that is, between an early SetTimeBase and Init.
    int64_t pendingTime_ = 0;
    bool pending_ = false;
    bool idr_ = true;
    bool pictureSeen_ = false;
    // 0 or 1 for a known UUID; 2 means that the bytes are ignored, also before the first message.
    int32_t userDataMode_ = 2;
    int64_t userDataLeft_ = 0;
};

using WrappedAVCParser = WrappedAVCParser_T<MPEG::MPEG4AVCParser>;

class WrappedADTSParser final : public MPEG::MPEG4ADTSParser {
public:
    void Init(int32_t track, IADTSCallback* callback, int64_t sampleRate, int64_t samplesPerFrame);
    void SetTimeBase(int64_t time);
    // Sets the clock to zero but keeps the rate, callback and position base.
    void Reset();
    void SetPositionBase(int32_t base) { base_ = base; }
    bool IsInitialised() const { return initialised_; }

protected:
    void OnAdtsHeader(int32_t position, uint8_t, uint8_t, uint8_t, uint8_t, uint32_t, uint8_t,
                      uint8_t, uint8_t, uint8_t, uint8_t, uint8_t) override;
    void OnAdtsFrame(int32_t position, uint16_t aac_frame_length, uint16_t header_length, uint16_t,
                     uint8_t) override;
    void OnAdtsFrameEnd(int32_t position, uint16_t aac_frame_length) override;

private:
    int64_t FrameTime() const;

    bool initialised_ = false;
    bool pending_ = false;
    int32_t track_ = 0;
    IADTSCallback* callback_ = nullptr;
    int32_t base_ = 0;
    int64_t sampleRate_ = 48000;
    // Samples before the current frame; a frame adds its own when it ends.
    int64_t samples_ = 0;
    int64_t samplesPerFrame_ = 1024;
    int64_t pendingTime_ = 0;
    uint32_t payload_ = 0;  // bytes of the current frame's raw data block
};
