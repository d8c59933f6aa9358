#pragma once

#include <cstdint>

#include "contract/codec_enums.h"
#include "contract/value_templates.h"
#include "framework/core/logx.h"

// A timecode track's frame rate and what follows from it: the timecode base
// (frames per timecode second) and whether the count drops frame labels.
class ICodecSmpteConfig {
public:
    virtual ~ICodecSmpteConfig() = default;

    virtual void Reset() = 0;
    // Reset, then SetFrameRate with the source's rate when it has one.
    virtual bool CopyFrom(const ICodecSmpteConfig* source) = 0;
    // Rates 1 to 8 define all three members; any other rate leaves them undefined.
    virtual void SetFrameRate(CODEC::VIDEOFRAMERATE rate) = 0;
    // True only when rate, base and drop frame are all defined.
    virtual bool GetTimecode(CODEC::VIDEOFRAMERATE& rate, std::int32_t& base,
                             bool& dropFrame) const = 0;
    virtual bool GetFrameRate(CODEC::VIDEOFRAMERATE& rate) const = 0;
};

namespace SMPTECONFIG {

class SMPTECONFIG : public ICodecSmpteConfig, public QXLibrary::QXLOGX {
public:
    SMPTECONFIG() = default;
    SMPTECONFIG(const SMPTECONFIG&) = default;
    SMPTECONFIG& operator=(const SMPTECONFIG&) = default;
    explicit SMPTECONFIG(const ICodecSmpteConfig* source) { CopyFrom(source); }
    static SMPTECONFIG ConstructFrom(const ICodecSmpteConfig* source) {
        return SMPTECONFIG(source);
    }
    ~SMPTECONFIG() override = default;

    void Reset() override;
    bool CopyFrom(const ICodecSmpteConfig* source) override;
    void SetFrameRate(CODEC::VIDEOFRAMERATE rate) override;
    bool GetTimecode(CODEC::VIDEOFRAMERATE& rate, std::int32_t& base,
                     bool& dropFrame) const override;
    bool GetFrameRate(CODEC::VIDEOFRAMERATE& rate) const override { return frameRate_.Get(rate); }

private:
    CONFIG::VALUESINGLE<CODEC::VIDEOFRAMERATE> frameRate_;
    CONFIG::VALUESINGLE<std::int32_t> timecodeBase_;
    CONFIG::VALUESINGLE<bool> dropFrame_;
};

}  // namespace SMPTECONFIG
