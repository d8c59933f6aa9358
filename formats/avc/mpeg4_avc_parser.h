/*
 * Turns the parser's internal events into ones an owner can relate to the bytes it fed. The base
 * class reports through the private ...Parsed overrides; one such as NalUnitParsed passes its
 * position through MapPosition and calls the matching protected On... method, which a derived
 * class may override. The other arguments go on unchanged, and this layer adds no fields of its
 * own. A mapped position refers to the latest buffer, so an owner that keeps one across Feed calls
 * must first add that buffer's offset in the stream.
 */
#pragma once

#include <cstdint>

#include "formats/avc/avc_parser.h"

namespace MPEG {

// The H.264 parser with every position mapped back to the caller's buffer:
// each On... event carries a byte offset from the start of the buffer given
// to the latest Feed() call (negative when the item began in an earlier
// buffer), counting removed emulation-prevention bytes. Owners derive from
// it and override the On... events they need.
class MPEG4AVCParser : public AVCParser {
public:
    MPEG4AVCParser() = default;

protected:
    // Adding the stream offset of the current buffer gives a stream position even for a negative
    // value: if the buffer begins at byte 14 and the item began at byte 12, position is -2 and 14
    // - 2 = 12.
    virtual void OnNalUnit(int32_t position, uint8_t nal_ref_idc, uint8_t nal_unit_type) {}
    virtual void OnAccessUnitDelimiter(int32_t position, uint8_t primary_pic_type) {}
    virtual void OnSequenceParameters(int32_t position, const AVCSequenceParameters& sps) {}
    // Comes without a position, so an owner that needs one has to take it from another event.
    virtual void OnVuiParameters(const AVCVuiParameters& vui) {}
    virtual void OnPictureTiming(int32_t position, const AVCPictureTiming& timing) {}
    virtual void OnEndOfSequence(int32_t position, uint8_t nal_unit_type) {}
    // Not every slice unit leads here: in a stream joined before its parameter sets the slice
    // headers cannot be read, so an owner that must notice each slice unit also needs OnNalUnit.
    virtual void OnSliceHeader(int32_t position, const AVCSliceHeader& slice) {}
    virtual void OnBufferingPeriod(int32_t position, const AVCBufferingPeriod& period) {}
    virtual void OnRecoveryPoint(int32_t position, const AVCRecoveryPoint& point) {}
    virtual void OnPictureParameters(int32_t position, const AVCPictureParameters& pps) {}
    virtual void OnUserDataUnregistered(int32_t position, const uint8_t* uuid, int32_t length) {}
    virtual void OnUserDataBytes(int32_t position, const uint8_t* uuid, const uint8_t* bytes,
                                 int32_t count) {}
    virtual void OnFillerData(int32_t position, uint8_t nal_unit_type) {}
    virtual void OnFillerBytes(int32_t position, int32_t count) {}
    virtual void OnUnknownNalUnit(int32_t position, uint8_t nal_unit_type) {}
    // The 8-bit payloadTypeLow cannot hold a type above 255, so telling such types apart takes
    // payloadType.
    virtual void OnUnhandledSei(int32_t position, uint32_t payloadType, uint8_t payloadTypeLow) {}
    virtual void OnSyntaxError(int32_t position) {}
    virtual void OnSeiTrailingError(int32_t position, uint32_t bit, int32_t bitsLeft,
                                    uint32_t value) {}

    // During the events of a NAL unit: where its start code's first zero byte lies (as the
    // delimiter's position), in the caller's buffer.
    int32_t StartCodePosition() const { return MapPosition(StartCodeStart()); }

private:
    // Being final, this keeps a derived class from replacing the mapping step; owners change
    // behaviour through OnNalUnit. The position is mapped during the call because the result
    // depends on the buffer being fed.
    void NalUnitParsed(int32_t position, uint8_t nal_ref_idc, uint8_t nal_unit_type) final {
        OnNalUnit(MapPosition(position), nal_ref_idc, nal_unit_type);
    }
    void AccessUnitDelimiterParsed(int32_t position, uint8_t primary_pic_type) final {
        OnAccessUnitDelimiter(MapPosition(position), primary_pic_type);
    }
    // The record is handed on by reference and not kept here, so an owner that needs it later
    // should make its own copy.
    void SequenceParametersParsed(int32_t position, const AVCSequenceParameters& sps) final {
        OnSequenceParameters(MapPosition(position), sps);
    }
    void VuiParametersParsed(const AVCVuiParameters& vui) final { OnVuiParameters(vui); }
    void PictureTimingParsed(int32_t position, const AVCPictureTiming& timing) final {
        OnPictureTiming(MapPosition(position), timing);
    }
    void EndOfSequenceParsed(int32_t position, uint8_t nal_unit_type) final {
        OnEndOfSequence(MapPosition(position), nal_unit_type);
    }
    void SliceHeaderParsed(int32_t position, const AVCSliceHeader& slice) final {
        OnSliceHeader(MapPosition(position), slice);
    }
    void BufferingPeriodParsed(int32_t position, const AVCBufferingPeriod& period) final {
        OnBufferingPeriod(MapPosition(position), period);
    }
    void RecoveryPointParsed(int32_t position, const AVCRecoveryPoint& point) final {
        OnRecoveryPoint(MapPosition(position), point);
    }
    void PictureParametersParsed(int32_t position, const AVCPictureParameters& pps) final {
        OnPictureParameters(MapPosition(position), pps);
    }
    void FillerDataParsed(int32_t position, uint8_t nal_unit_type) final {
        OnFillerData(MapPosition(position), nal_unit_type);
    }
    void FillerBytesParsed(int32_t position, int32_t count) final {
        OnFillerBytes(MapPosition(position), count);
    }
    void UserDataUnregisteredParsed(int32_t position, const uint8_t* uuid, int32_t length) final {
        OnUserDataUnregistered(MapPosition(position), uuid, length);
    }
    // Only position is mapped; count goes on as it came. Since positions include removed
    // emulation-prevention bytes, position + count need not be where the next run begins in the
    // caller's buffer.
    void UserDataBytesParsed(int32_t position, const uint8_t* uuid, const uint8_t* bytes,
                             int32_t count) final {
        OnUserDataBytes(MapPosition(position), uuid, bytes, count);
    }
    void UnknownNalUnitParsed(int32_t position, uint8_t nal_unit_type) final {
        OnUnknownNalUnit(MapPosition(position), nal_unit_type);
    }
    void UnhandledSeiParsed(int32_t position, uint32_t payloadType, uint8_t payloadTypeLow) final {
        OnUnhandledSei(MapPosition(position), payloadType, payloadTypeLow);
    }
    void SyntaxErrorParsed(int32_t position) final { OnSyntaxError(MapPosition(position)); }
    void SeiTrailingErrorParsed(int32_t position, uint32_t bit, int32_t bitsLeft,
                                uint32_t value) final {
        OnSeiTrailingError(position, bit, bitsLeft, value);
    }
};

}  // namespace MPEG
