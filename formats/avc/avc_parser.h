#pragma once

#include <cstdint>

#include "formats/avc/avc_records.h"

namespace MPEG {

// Push parser for an H.264 byte stream in the Annex B format. Bytes arrive in
// pieces of any size; the parser never buffers a NAL unit but reads its fields
// on the fly and reports them through the ...Parsed events. Emulation-
// prevention bytes are removed before parsing: the events' positions are
// offsets in the escape-free segment being parsed (MPEG4AVCParser maps them
// back to the caller's buffer). Records passed by reference are valid only
// during the event.
class AVCParser {
public:
    AVCParser();
    virtual ~AVCParser() = default;
    AVCParser(const AVCParser&) = delete;
    AVCParser& operator=(const AVCParser&) = delete;

    // mode 1: the next byte is a NAL header; mode 2: wait for a start code;
    // both keep what earlier parameter sets taught. Any other mode waits for a
    // start code and forgets the parameter sets. reportErrors switches the
    // error events on for the unit in progress. Returns 0.
    int Reset(int mode, int reportErrors);
    void Feed(const uint8_t* data, int32_t length);

    // The error-event switch every start code restores (off after construction).
    void SetSavedReportErrors(int reportErrors) { savedReportErrors_ = reportErrors != 0; }
    // Forgets a start code that may have begun at the end of the last buffer.
    void ResetStartCodeScanner();

protected:
    // During the events of a NAL unit: where its start code begins, counting the zero
    // bytes the start-code scan saw (as the delimiter's position), relative to the
    // escape-free segment being parsed.
    int32_t StartCodeStart() const { return audStart_; }

protected:
    virtual void NalUnitParsed(int32_t position, uint8_t nal_ref_idc, uint8_t nal_unit_type) {}
    virtual void AccessUnitDelimiterParsed(int32_t position, uint8_t primary_pic_type) {}
    virtual void SequenceParametersParsed(int32_t position, const AVCSequenceParameters& sps) {}
    virtual void VuiParametersParsed(const AVCVuiParameters& vui) {}
    virtual void PictureTimingParsed(int32_t position, const AVCPictureTiming& timing) {}
    virtual void EndOfSequenceParsed(int32_t position, uint8_t nal_unit_type) {}
    virtual void SliceHeaderParsed(int32_t position, const AVCSliceHeader& slice) {}
    virtual void BufferingPeriodParsed(int32_t position, const AVCBufferingPeriod& period) {}
    virtual void RecoveryPointParsed(int32_t position, const AVCRecoveryPoint& point) {}
    virtual void PictureParametersParsed(int32_t position, const AVCPictureParameters& pps) {}
    virtual void FillerDataParsed(int32_t position, uint8_t nal_unit_type) {}
    virtual void FillerBytesParsed(int32_t position, int32_t count) {}
    virtual void UserDataUnregisteredParsed(int32_t position, const uint8_t* uuid, int32_t length) {
    }
    virtual void UserDataBytesParsed(int32_t position, const uint8_t* uuid, const uint8_t* bytes,
                                     int32_t count) {}
    virtual void UnknownNalUnitParsed(int32_t position, uint8_t nal_unit_type) {}
    virtual void UnhandledSeiParsed(int32_t position, uint32_t payloadType,
                                    uint8_t payloadTypeLow) {}
    virtual void SyntaxErrorParsed(int32_t position) {}
    virtual void SeiTrailingErrorParsed(int32_t position, uint32_t bit, int32_t bitsLeft,
                                        uint32_t value) {}

    // A position relative to the segment being parsed, as a byte offset in the
    // buffer of the latest Feed() call; unchanged when the segment ring does
    // not reach back far enough.
    int32_t MapPosition(int32_t position) const;

private:
    enum Unit : uint8_t { kWait, kHeader, kSps, kPps, kSlice, kAud, kSei, kFiller };

    // Feed side: start codes, emulation prevention and the segment ring.
    void Hand(const uint8_t* bytes, int32_t offset, int32_t length, bool parse);
    void HandHeldZeros();
    void StartUnit(int32_t zeros);

    // The NAL parser.
    void Parse(const uint8_t* bytes, int32_t length);
    void Header(uint8_t b);
    void ClearUnitState();
    void ForgetParameterSets();
    void Error(int32_t position);
    // A count beyond what the syntax allows (and the records hold): the SPS is
    // damaged, so the error is raised, nothing that depends on the sequence
    // parameters is parsed until the next good SPS, and the unit is skipped.
    bool RefuseDamagedSps();
    static constexpr uint32_t kMaxCpbCountMinus1 = 31;
    static constexpr uint32_t kMaxPocCycle = 255;
    bool Bits(int n, uint32_t& value);
    bool Ue(uint32_t& value);
    bool Se(int32_t& value);
    bool Byte(uint8_t& b);
    bool Peek(uint8_t& b);
    bool SkipBytes();

    bool Sps();
    bool ScalingList(int32_t* list, int size, uint8_t& useDefault);
    bool Vui();
    bool Hrd(AVCHrdParameters& hrd);
    void SpsFieldsDone();
    void VuiDone();
    void EndSegment(int32_t length);
    bool Pps();
    bool Slice();
    // Whether the current slice's PPS carries the bottom field's order in a frame's slices.
    bool BottomOrderPresent() const {
        const int32_t id = slice_.pic_parameter_set_id;
        return id >= 0 && id < kPpsIds && bottomOrderPresent_[id];
    }
    bool Aud();
    bool Sei();
    bool BufferingPeriod();
    bool PictureTiming();
    bool RecoveryPoint();
    bool ClockTimestamp(AVCClockTimestamp& ts);
    bool ClosePayload();
    bool UserData();
    bool Filler();

    // Feed side.
    int32_t zeroRun_ = 0;    // zero bytes in the current run
    int32_t heldZeros_ = 0;  // those of them that came in earlier buffers, not yet parsed
    struct Segment {
        int32_t offset;
        int32_t length;
    };
    static constexpr int kRingSize = 60;
    Segment ring_[kRingSize] = {};
    int ringStart_ = 0;
    int ringEnd_ = 0;
    bool reportErrors_ = false;
    bool savedReportErrors_ = false;

    // Input of the segment being parsed.
    const uint8_t* in_ = nullptr;
    int32_t inPos_ = 0;
    int32_t inLen_ = 0;

    // Unit state.
    Unit unit_ = kWait;
    uint8_t nalRefIdc_ = 0;
    uint8_t nalUnitType_ = 0;
    int32_t startZeros_ = 0;  // zero bytes of the start code that began the unit
    int32_t nalStart_ = 0;    // positions kept relative to the segment being parsed
    int32_t audStart_ = 0;
    int32_t mark_ = 0;
    int64_t taken_ = 0;  // escape-free bytes of the unit read so far
    uint64_t acc_ = 0;
    int accBits_ = 0;
    int ueZeros_ = 0;
    bool uePrefixDone_ = false;

    // Resume points of the unit routines (0: not started).
    int step_ = 0;
    int subStep_ = 0;
    int listStep_ = 0;
    int hrdStep_ = 0;
    int payloadStep_ = 0;
    int clockStep_ = 0;
    int closeStep_ = 0;

    // Scratch values kept across resumptions.
    uint32_t u_ = 0;
    int32_t s_ = 0;
    uint64_t u64_ = 0;
    uint8_t b_ = 0;
    uint32_t i_ = 0;
    uint32_t j_ = 0;
    uint32_t count_ = 0;
    int32_t lastScale_ = 0;
    int32_t nextScale_ = 0;
    int scalingLists_ = 0;
    int32_t ignoredList_[64] = {};  // the 4:4:4 lists the record has no room for
    uint8_t ignoredFlag_ = 0;
    int64_t skipLeft_ = 0;
    uint32_t seiType_ = 0;
    uint32_t seiSize_ = 0;
    int64_t payloadStart_ = 0;
    bool checkClosingBits_ = true;
    uint8_t uuid_[16] = {};
    int uuidHave_ = 0;

    // Parameter-set knowledge that survives Reset modes 1 and 2.
    bool spsValid_ = false;
    bool vuiPresent_ = false;
    bool nalHrd_ = false;
    bool vclHrd_ = false;
    bool picStructPresent_ = false;
    int cpbRemovalDelayLength_ = 0;
    int dpbOutputDelayLength_ = 0;
    int timeOffsetLength_ = 24;

    // Records.
    AVCSequenceParameters sps_ = {};
    AVCVuiParameters vui_ = {};
    AVCPictureParameters pps_ = {};
    // Each PPS's bottom_field_pic_order_in_frame_present_flag, by its id (0-255).
    static constexpr int32_t kPpsIds = 256;
    bool bottomOrderPresent_[kPpsIds] = {};
    AVCSliceHeader slice_ = {};
    AVCPictureTiming timing_ = {};
    AVCRecoveryPoint recovery_ = {};
    AVCBufferingPeriod period_ = {};
};

}  // namespace MPEG
