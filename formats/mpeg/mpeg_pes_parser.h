#pragma once

#include <cstdint>

#include "formats/mpeg/byte_gather.h"

namespace MPEG {

// Push parser for MPEG-2 PES packets, fed with the transport payload of one
// elementary stream. Timestamps and payload reach the callbacks as they are
// read; payload and variable-length fields are pointers into the caller's
// buffer. Every position is a byte offset in the buffer of the current Feed()
// call, negative when the item began in an earlier call.
class MpegPESParser {
public:
    MpegPESParser() = default;
    virtual ~MpegPESParser() = default;
    MpegPESParser(const MpegPESParser&) = delete;
    MpegPESParser& operator=(const MpegPESParser&) = delete;

    void Feed(const uint8_t* data, int32_t length);
    // Back to waiting for a packet start code. A packet of unbounded length
    // (PES_packet_length 0) takes every byte until this is called.
    void Restart();

protected:
    virtual void OnPacketStart(int32_t position, uint8_t stream_id, uint16_t PES_packet_length) {}
    virtual void OnHeader(int32_t position, uint8_t PES_scrambling_control, uint8_t PES_priority,
                          uint8_t data_alignment_indicator, uint8_t copyright,
                          uint8_t original_or_copy, uint8_t PTS_DTS_flags, uint8_t ESCR_flag,
                          uint8_t ES_rate_flag, uint8_t DSM_trick_mode_flag,
                          uint8_t additional_copy_info_flag, uint8_t PES_CRC_flag,
                          uint8_t PES_extension_flag, uint8_t PES_header_data_length) {}
    virtual void OnPTS(int32_t position, uint64_t PTS) {}
    virtual void OnDTS(int32_t position, uint64_t DTS) {}
    virtual void OnESRate(int32_t position, uint32_t ES_rate) {}
    virtual void OnAdditionalCopyInfo(int32_t position, uint8_t additional_copy_info) {}
    virtual void OnFastForward(int32_t position, uint8_t field_id, uint8_t intra_slice_refresh,
                               uint8_t frequency_truncation) {}
    virtual void OnSlowMotion(int32_t position, uint8_t rep_cntrl) {}
    virtual void OnFreezeFrame(int32_t position, uint8_t field_id) {}
    virtual void OnFastReverse(int32_t position, uint8_t field_id, uint8_t intra_slice_refresh,
                               uint8_t frequency_truncation) {}
    virtual void OnSlowReverse(int32_t position, uint8_t rep_cntrl) {}
    virtual void OnReservedTrickMode(int32_t position, uint8_t bits) {}
    virtual void OnPreviousCRC(int32_t position, uint16_t previous_PES_packet_CRC) {}
    virtual void OnESCR(int32_t position, uint64_t ESCR_base, uint16_t ESCR_extension) {}
    virtual void OnPESPrivateData(int32_t position, const uint8_t* bytes, int32_t length) {}
    virtual void OnPackHeader(int32_t position, const uint8_t* bytes, int32_t length) {}
    virtual void OnSequenceCounter(int32_t position, uint8_t program_packet_sequence_counter,
                                   uint8_t MPEG1_MPEG2_identifier, uint8_t original_stuff_length) {}
    virtual void OnPSTDBuffer(int32_t position, uint8_t P_STD_buffer_scale,
                              uint16_t P_STD_buffer_size) {}
    virtual void OnExtensionData(int32_t position, const uint8_t* bytes, int32_t length) {}
    virtual void OnPayload(int32_t position, const uint8_t* bytes, int32_t length) {}

private:
    enum State : uint8_t {
        kStart,
        kCheckStart,
        kResync,
        kScan,
        kPacketStart,
        kHeader,
        kFields,
        kFieldData,
        kFieldBytes,
        kStuffing,
        kPayload,
        kUnbounded,
    };

    // The optional header fields, in the order they follow the header.
    enum Field : uint8_t {
        kPTSField,
        kDTSField,
        kESCRField,
        kESRateField,
        kTrickModeField,
        kCopyInfoField,
        kCRCField,
        kExtensionField,
        kPrivateDataField,
        kPackLengthField,
        kPackHeaderField,
        kSequenceCounterField,
        kPSTDBufferField,
        kExtensionLengthField,
        kExtensionDataField,
        kNoField,
    };

    bool Step(const uint8_t* data, int32_t length, int32_t& pos);
    bool NextField(int32_t pos);
    bool ScanByte(uint8_t b);
    void FieldRead(int32_t pos);
    void AfterHeader();

    State state_ = kStart;
    detail::ByteGather<8> gather_;
    int32_t skip_ = 0;
    int zeros_ = 0;  // zero bytes seen while scanning for 00 00 01

    uint8_t streamId_ = 0;
    bool bounded_ = false;
    int32_t packetLeft_ = 0;  // PES_packet_length bytes still to come
    int32_t startPos_ = 0;

    uint8_t flags1_ = 0;  // the two flag bytes of the PES header
    uint8_t flags2_ = 0;
    int32_t headerLeft_ = 0;  // PES_header_data_length bytes still to come
    uint8_t extensionFlags_ = 0;
    Field field_ = kNoField;
    int32_t bytesLeft_ = 0;  // of a variable-length field
};

}  // namespace MPEG
