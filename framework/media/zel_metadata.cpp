/*
 * Keeps the metadata of one video frame and moves it between user-data bytes, single values and a
 * sample configuration. Reading goes through a decoder, which reports each value to the On
 * methods; they store it and set its defined flag. Writing goes the other way: EncodeUserData
 * feeds the defined values to an encoder as one frame packet. Both paths end in
 * ApplyToSampleConfig, which copies timecode 0, the statistics and the raw bytes into the
 * configuration. The defined flags are the shared state that decides what the getters return and
 * what is written.
 */
#include "framework/media/zel_metadata.h"

#include <cstring>
#include <memory>

#include "framework/media/userdata_decoder.h"
#include "framework/media/userdata_encoder.h"

namespace KELIX {

namespace {

// N is deduced from both arrays, so a getter whose output size differs from the stored field does
// not compile. An undefined field leaves the output untouched.
template <std::size_t N>
bool CopyIfDefined(std::uint8_t defined, const std::uint8_t (&from)[N], std::uint8_t (&to)[N]) {
    if (defined == 0) return false;
    std::memcpy(to, from, N);
    return true;
}

}  // namespace

void ZELMETADATA::Reset() {
    frameNumberDefined_ = 0;
    nibbleValueDefined_ = 0;
    nibbleFlagDefined_ = 0;
    std::memset(timecodeDefined_, 0, sizeof timecodeDefined_);
    std::memset(extensionDefined_, 0, sizeof extensionDefined_);
    shortValueDefined_ = 0;
    firstPlaneStatisticsDefined_ = 0;
    planeStatisticsDefined_ = 0;
    sevenBitBytesDefined_ = 0;
}

void ZELMETADATA::DecodeUserData(const void* data, std::uint64_t length) {
    // Comes before the decoder is made, so that even a failed creation leaves an empty record and
    // not the values of the previous frame.
    Reset();
    std::unique_ptr<QXMetaData::USERDATADECODER> decoder(QXMetaData::USERDATADECODER::Create());
    if (!decoder) return;
    decoder->AddHandler(this);
    decoder->DecodeFramePackets(0, 0, static_cast<const std::uint8_t*>(data), length);
    decoder->RemoveHandler(this);
}

bool ZELMETADATA::GetFrameNumber(std::uint32_t& value) const {
    if (frameNumberDefined_ != 0) value = frameNumber_;
    return frameNumberDefined_ != 0;
}

bool ZELMETADATA::GetNibbleValue(std::uint32_t& value) const {
    if (nibbleValueDefined_ != 0) value = nibbleValue_;
    return nibbleValueDefined_ != 0;
}

bool ZELMETADATA::GetNibbleFlag(std::uint8_t& value) const {
    if (nibbleFlagDefined_ != 0) value = nibbleFlag_;
    return nibbleFlagDefined_ != 0;
}

bool ZELMETADATA::GetTimecode(int n, TIMECODEENTRY& entry) const {
    // The range tests must stand before the flag test, since n indexes the flag array there.
    if (n < 0 || n >= kTimecodes || timecodeDefined_[n] == 0) return false;
    entry = timecodes_[n];
    return true;
}

bool ZELMETADATA::GetTimecodeExtension(int n, std::uint8_t (&bytes)[4]) const {
    if (n < 0 || n >= kExtensions) return false;
    return CopyIfDefined(extensionDefined_[n], extensions_[n], bytes);
}

bool ZELMETADATA::GetShortValue(std::uint8_t (&bytes)[2]) const {
    return CopyIfDefined(shortValueDefined_, shortValue_, bytes);
}

bool ZELMETADATA::GetFirstPlaneStatistics(std::uint8_t (&bytes)[3]) const {
    return CopyIfDefined(firstPlaneStatisticsDefined_, firstPlaneStatistics_, bytes);
}

bool ZELMETADATA::GetPlaneStatistics(std::uint8_t (&bytes)[9]) const {
    return CopyIfDefined(planeStatisticsDefined_, planeStatistics_, bytes);
}

bool ZELMETADATA::GetSevenBitBytes(std::uint8_t (&bytes)[8]) const {
    return CopyIfDefined(sevenBitBytesDefined_, sevenBitBytes_, bytes);
}

// The false returned here and by the other On methods is no failure: it lets later listeners have
// the value too.
bool ZELMETADATA::OnFrameNumber(std::uint64_t, std::int32_t, std::uint32_t frameNumber) {
    frameNumber_ = frameNumber;
    frameNumberDefined_ = 1;
    return false;
}

// Value and flag arrive together but get separate defined flags, because METADATASAMPLE can set
// either one alone.
bool ZELMETADATA::OnFrameNibble(std::uint64_t, std::int32_t, std::uint32_t value,
                                std::uint32_t flag) {
    nibbleValue_ = value;
    nibbleValueDefined_ = 1;
    nibbleFlag_ = static_cast<std::uint8_t>(flag);
    nibbleFlagDefined_ = 1;
    return false;
}

bool ZELMETADATA::OnTimecode(std::uint64_t, std::int32_t, std::int32_t n, std::uint32_t timecode,
                             std::uint32_t userBits, std::uint32_t flag0, std::uint32_t flag1,
                             std::uint32_t flag2, std::uint32_t flag3, std::uint32_t flag4,
                             std::uint32_t flag5) {
    // A number outside 0 to 7 is dropped without a report; a repeated one overwrites the earlier
    // entry, so the last wins.
    if (n < 0 || n >= kTimecodes) return false;
    TIMECODEENTRY& entry = timecodes_[n];
    entry.timecode = timecode;
    entry.userBits = userBits;
    const std::uint32_t flags[6] = {flag0, flag1, flag2, flag3, flag4, flag5};
    // The cast keeps the low 8 bits, which is enough for flags of 0 or 1.
    for (int i = 0; i < 6; ++i) entry.flags[i] = static_cast<std::uint8_t>(flags[i]);
    timecodeDefined_[n] = 1;
    return false;
}

bool ZELMETADATA::OnTimecodeExtension(std::uint64_t, std::int32_t, std::int32_t n,
                                      const std::uint8_t* bytes) {
    if (n < 0 || n >= kExtensions || bytes == nullptr) return false;
    std::memcpy(extensions_[n], bytes, 4);
    extensionDefined_[n] = 1;
    return false;
}

bool ZELMETADATA::OnShortValue(std::uint64_t, std::int32_t, std::int32_t n,
                               const std::uint8_t* bytes) {
    // There is one slot for this item, so any number but 0 is ignored.
    if (n != 0 || bytes == nullptr) return false;
    std::memcpy(shortValue_, bytes, sizeof shortValue_);
    shortValueDefined_ = 1;
    return false;
}

bool ZELMETADATA::OnFirstPlaneStatistics(std::uint64_t, std::int32_t, std::int32_t n,
                                         const std::uint8_t* bytes) {
    // The nine-byte form, once defined, holds these values already.
    if (n != 0 || bytes == nullptr || planeStatisticsDefined_ != 0) return false;
    std::memcpy(firstPlaneStatistics_, bytes, sizeof firstPlaneStatistics_);
    firstPlaneStatisticsDefined_ = 1;
    return false;
}

bool ZELMETADATA::OnSevenBitBytes(std::uint64_t, std::int32_t, const std::uint8_t* bytes) {
    if (bytes == nullptr) return false;
    std::memcpy(sevenBitBytes_, bytes, sizeof sevenBitBytes_);
    sevenBitBytesDefined_ = 1;
    return false;
}

bool ZELMETADATA::OnPlaneStatistics(std::uint64_t, std::int32_t, std::int32_t n,
                                    const std::uint8_t* bytes) {
    if (n != 0 || bytes == nullptr) return false;
    std::memcpy(planeStatistics_, bytes, sizeof planeStatistics_);
    planeStatisticsDefined_ = 1;
    // Together with the test in OnFirstPlaneStatistics this leaves only one form defined,
    // whichever item comes first, so EncodeUserData does not write the same values twice.
    firstPlaneStatisticsDefined_ = 0;
    return false;
}

}  // namespace KELIX

// Serves the constructor and can be called again to reuse the object for another frame.
void METADATASAMPLE::Construct() {
    Reset();
    sampleConfig_ = SAMPLECONFIG::SAMPLECONFIG();
    sampleConfig_.Reset();
}

// The frame's values and their defined flags stay as they are; Reset clears those flags. Pointers
// obtained from EncodeUserData must not be used after this, as the configuration held their bytes.
void METADATASAMPLE::Destroy() {
    sampleConfig_ = SAMPLECONFIG::SAMPLECONFIG();
}

void METADATASAMPLE::SetFrameNumber(std::uint32_t value) {
    frameNumber_ = value;
    frameNumberDefined_ = 1;
}

void METADATASAMPLE::SetNibbleValue(std::uint32_t value) {
    nibbleValue_ = value;
    nibbleValueDefined_ = 1;
}

void METADATASAMPLE::SetNibbleFlag(std::uint8_t value) {
    nibbleFlag_ = value;
    nibbleFlagDefined_ = 1;
}

// Only fills the caller's entry; the timecode becomes part of the frame when SetTimecode stores it
// and sets its flag.
void METADATASAMPLE::InitTimecodeEntry(KELIX::TIMECODEENTRY& entry, std::uint32_t timecode,
                                       std::uint32_t userBits, std::uint8_t flag0,
                                       std::uint8_t flag1, std::uint8_t flag2, std::uint8_t flag3,
                                       std::uint8_t flag4, std::uint8_t flag5) {
    entry.timecode = timecode;
    entry.userBits = userBits;
    const std::uint8_t flags[6] = {flag0, flag1, flag2, flag3, flag4, flag5};
    std::memcpy(entry.flags, flags, sizeof flags);
}

// Stores a copy, so the caller may change or reuse the entry afterwards. A negative n is ignored
// as well.
void METADATASAMPLE::SetTimecode(int n, const KELIX::TIMECODEENTRY& entry) {
    if (n < 0 || n >= kTimecodes) return;
    timecodes_[n] = entry;
    timecodeDefined_[n] = 1;
}

// Needs nine readable bytes; null or a non-zero n leaves the earlier statistics in place.
void METADATASAMPLE::SetPlaneStatistics(int n, const std::uint8_t* bytes) {
    if (n != 0 || bytes == nullptr) return;
    std::memcpy(planeStatistics_, bytes, sizeof planeStatistics_);
    planeStatisticsDefined_ = 1;
    firstPlaneStatisticsDefined_ = 0;
}

// The outputs are assigned in the last steps, so on failure they keep what the caller had in them.
// The sample configuration may have changed by then, because ApplyToSampleConfig sets the timecode
// and statistics before the bytes.
bool METADATASAMPLE::EncodeUserData(const void*& data, std::uint64_t& length) {
    if (frameNumberDefined_ == 0 || nibbleValueDefined_ == 0 || nibbleFlagDefined_ == 0 ||
        timecodeDefined_[0] == 0)
        return false;
    std::unique_ptr<QXMetaData::USERDATAENCODER> encoder(QXMetaData::USERDATAENCODER::Create());
    if (!encoder) return false;
    // Spreads an entry over the argument list of PutTimecode, for timecode 0 and the optional ones
    // alike.
    auto put = [&encoder](int n, const KELIX::TIMECODEENTRY& e) {
        return encoder->PutTimecode(n, e.timecode, e.userBits, e.flags[0], e.flags[1], e.flags[2],
                                    e.flags[3], e.flags[4], e.flags[5]);
    };
    if (!encoder->BeginFramePacket(frameNumber_)) return false;
    // Belongs to the packet header, so it has to come before the first item.
    if (!encoder->SetFrameNibble(nibbleValue_, nibbleFlag_)) return false;
    if (!put(0, timecodes_[0])) return false;
    for (int n = 1; n < kTimecodes; ++n) {
        // Each timecode goes out under its own n, so gaps survive: with 0 and 3 defined, a decoder
        // reports 0 and 3, not 0 and 1.
        if (timecodeDefined_[n] != 0 && !put(n, timecodes_[n])) return false;
    }
    for (int n = 0; n < kExtensions; ++n) {
        if (extensionDefined_[n] != 0 && !encoder->PutTimecodeExtension(n, extensions_[n]))
            return false;
    }
    if (shortValueDefined_ != 0 && !encoder->PutShortValue(0, shortValue_)) return false;
    if (firstPlaneStatisticsDefined_ != 0 &&
        !encoder->PutFirstPlaneStatistics(0, firstPlaneStatistics_))
        return false;
    if (planeStatisticsDefined_ != 0 && !encoder->PutPlaneStatistics(0, planeStatistics_))
        return false;
    if (sevenBitBytesDefined_ != 0 && !encoder->PutSevenBitBytes(sevenBitBytes_)) return false;
    // The encoder gives out the bytes only after this call; before it the pointer is null and the
    // size 0.
    if (!encoder->EndPacket()) return false;
    const std::uint8_t* bytes = encoder->GetData();
    const std::uint64_t size = encoder->GetSize();
    if (size == 0 || bytes == nullptr) return false;
    // The encoder is destroyed on return, and its bytes with it. The configuration therefore takes
    // them here, and the caller gets the pointer that the configuration reports.
    if (!ApplyToSampleConfig(bytes, size)) return false;
    const void* held = nullptr;
    std::uint64_t heldLength = 0;
    if (!sampleConfig_.GetSampleUserData(held, heldLength)) return false;
    data = held;
    length = heldLength;
    return true;
}

// The bytes go into the configuration as given, even when decoding stopped early, so it can hold
// more user data than the record has values for.
void METADATASAMPLE::SetUserData(const void* data, std::uint64_t length) {
    DecodeUserData(data, length);
    ApplyToSampleConfig(data, length);
}

bool METADATASAMPLE::ApplyToSampleConfig(const void* data, std::uint64_t length) {
    // Undefined values cause no call, so this method does not clear what the configuration already
    // had for them.
    if (timecodeDefined_[0] != 0) {
        sampleConfig_.SetSampleTimecode(timecodes_[0].timecode);
        sampleConfig_.SetSampleUserBits(timecodes_[0].userBits);
    }
    // Plane-major: statistics 1, 2, 3 of plane 1, then of plane 2, then of
    // plane 3; the item holds them statistic-major.
    std::uint32_t statistics[9] = {};
    bool haveStatistics = false;
    if (planeStatisticsDefined_ != 0) {
        // Swaps rows and columns. For plane index 2 and statistic index 1, item byte 1 * 3 + 2 = 5
        // goes to entry 2 * 3 + 1 = 7.
        for (int plane = 0; plane < 3; ++plane) {
            for (int statistic = 0; statistic < 3; ++statistic)
                statistics[plane * 3 + statistic] = planeStatistics_[statistic * 3 + plane];
        }
        haveStatistics = true;
    } else if (firstPlaneStatisticsDefined_ != 0) {
        // The three bytes are the first statistic of each plane, so they go to entries 0, 3 and 6,
        // and the other six stay 0.
        for (int plane = 0; plane < 3; ++plane)
            statistics[plane * 3] = firstPlaneStatistics_[plane];
        haveStatistics = true;
    }
    // The size is in bytes: nine 32-bit values make 36.
    if (haveStatistics) sampleConfig_.SetSampleStatistics(statistics, sizeof statistics);
    // Only the outcome of storing the bytes is returned; the calls above do not affect it.
    return sampleConfig_.SetSampleUserData(data, length);
}
