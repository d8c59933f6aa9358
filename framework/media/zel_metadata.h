#pragma once

#include <cstdint>

#include "contract/sample_config.h"
#include "framework/media/metadata_listeners.h"

namespace KELIX {

// One timecode of a frame: BCD timecode (hours on top), user bits, six flags
// of 0 or 1 (flag 0 of timecode 0 is the drop-frame flag).
struct TIMECODEENTRY {
    std::uint32_t timecode = 0;
    std::uint32_t userBits = 0;
    std::uint8_t flags[6] = {};
};

// The metadata values of one video frame, each with a defined flag. As a
// listener it stores every value the user-data decoder reports and lets
// later listeners see it too.
class ZELMETADATA : public QXMetaData::CQXMetaData_UserData {
public:
    static constexpr int kTimecodes = 8;
    static constexpr int kExtensions = 8;

    ZELMETADATA() = default;
    ZELMETADATA(const ZELMETADATA&) = default;
    ZELMETADATA& operator=(const ZELMETADATA&) = default;
    ~ZELMETADATA() override = default;

    // Clears every defined flag; the values keep their bytes.
    void Reset();
    // Decodes one frame's user data into the record (Reset first). What came
    // before a structural error stays defined; the outcome is not reported.
    void DecodeUserData(const void* data, std::uint64_t length);

    // Getters return the defined flag and fill the value only when defined.
    bool GetFrameNumber(std::uint32_t& value) const;
    bool GetNibbleValue(std::uint32_t& value) const;
    bool GetNibbleFlag(std::uint8_t& value) const;
    bool GetTimecode(int n, TIMECODEENTRY& entry) const;
    bool GetTimecodeExtension(int n, std::uint8_t (&bytes)[4]) const;
    bool GetShortValue(std::uint8_t (&bytes)[2]) const;
    bool GetFirstPlaneStatistics(std::uint8_t (&bytes)[3]) const;
    bool GetPlaneStatistics(std::uint8_t (&bytes)[9]) const;
    bool GetSevenBitBytes(std::uint8_t (&bytes)[8]) const;

    bool OnFrameNumber(std::uint64_t position, std::int32_t index,
                       std::uint32_t frameNumber) override;
    bool OnFrameNibble(std::uint64_t position, std::int32_t index, std::uint32_t value,
                       std::uint32_t flag) override;
    bool OnTimecode(std::uint64_t position, std::int32_t index, std::int32_t n,
                    std::uint32_t timecode, std::uint32_t userBits, std::uint32_t flag0,
                    std::uint32_t flag1, std::uint32_t flag2, std::uint32_t flag3,
                    std::uint32_t flag4, std::uint32_t flag5) override;
    bool OnTimecodeExtension(std::uint64_t position, std::int32_t index, std::int32_t n,
                             const std::uint8_t* bytes) override;
    bool OnShortValue(std::uint64_t position, std::int32_t index, std::int32_t n,
                      const std::uint8_t* bytes) override;
    bool OnFirstPlaneStatistics(std::uint64_t position, std::int32_t index, std::int32_t n,
                                const std::uint8_t* bytes) override;
    bool OnSevenBitBytes(std::uint64_t position, std::int32_t index,
                         const std::uint8_t* bytes) override;
    bool OnPlaneStatistics(std::uint64_t position, std::int32_t index, std::int32_t n,
                           const std::uint8_t* bytes) override;

protected:
    std::uint32_t frameNumber_ = 0;
    std::uint8_t frameNumberDefined_ = 0;
    std::uint32_t nibbleValue_ = 0;
    std::uint8_t nibbleValueDefined_ = 0;
    std::uint8_t nibbleFlag_ = 0;
    std::uint8_t nibbleFlagDefined_ = 0;
    TIMECODEENTRY timecodes_[kTimecodes];
    std::uint8_t timecodeDefined_[kTimecodes] = {};
    std::uint8_t extensions_[kExtensions][4] = {};
    std::uint8_t extensionDefined_[kExtensions] = {};
    std::uint8_t shortValue_[2] = {};
    std::uint8_t shortValueDefined_ = 0;
    std::uint8_t firstPlaneStatistics_[3] = {};
    std::uint8_t firstPlaneStatisticsDefined_ = 0;
    std::uint8_t planeStatistics_[9] = {};
    std::uint8_t planeStatisticsDefined_ = 0;
    std::uint8_t sevenBitBytes_[8] = {};
    std::uint8_t sevenBitBytesDefined_ = 0;
};

}  // namespace KELIX

// The metadata of one frame together with the sample configuration that
// travels with the encoded video sample; writes its values into user data.
class METADATASAMPLE : public KELIX::ZELMETADATA {
public:
    METADATASAMPLE() { Construct(); }
    METADATASAMPLE(const METADATASAMPLE&) = default;
    METADATASAMPLE& operator=(const METADATASAMPLE&) = default;
    ~METADATASAMPLE() override = default;

    // All values undefined and an empty, reset sample configuration.
    void Construct();
    // Empties the sample configuration.
    void Destroy();

    void SetFrameNumber(std::uint32_t value);
    void SetNibbleValue(std::uint32_t value);
    void SetNibbleFlag(std::uint8_t value);
    static void InitTimecodeEntry(KELIX::TIMECODEENTRY& entry, std::uint32_t timecode,
                                  std::uint32_t userBits, std::uint8_t flag0, std::uint8_t flag1,
                                  std::uint8_t flag2, std::uint8_t flag3, std::uint8_t flag4,
                                  std::uint8_t flag5);
    // n of 8 or more changes nothing.
    void SetTimecode(int n, const KELIX::TIMECODEENTRY& entry);
    // n 0 only: the nine values, statistic-major; clears the three-byte form.
    void SetPlaneStatistics(int n, const std::uint8_t* bytes);

    // Writes the values as one frame packet. Needs the frame number, the
    // nibble value and flag and timecode 0; on success the bytes are held by
    // the sample configuration and the outputs point at them.
    bool EncodeUserData(const void*& data, std::uint64_t& length);
    // Decodes user data into the record, then copies values and bytes into
    // the sample configuration.
    void SetUserData(const void* data, std::uint64_t length);

    SAMPLECONFIG::SAMPLECONFIG& GetSampleConfig() { return sampleConfig_; }
    const SAMPLECONFIG::SAMPLECONFIG& GetSampleConfig() const { return sampleConfig_; }

private:
    // Timecode 0, the statistics (nine 32-bit values, plane-major) and the
    // user-data bytes into the sample configuration.
    bool ApplyToSampleConfig(const void* data, std::uint64_t length);

    SAMPLECONFIG::SAMPLECONFIG sampleConfig_;
};
