#pragma once

#include <cstdint>

#include "contract/smpte_config.h"
#include "plugins/encoders/kelix_encoder.h"

// The timecode encoder: nothing is coded. Every sample (four BCD bytes in
// smpte format 2) goes to the output callback unchanged as type 3, and the
// output format and timecode configuration are those Configure was given.
// Initialise and Configure may come in either order; samples flow once both
// have.
class SMPTEENCODER : public virtual IKelixSmpteEncoder, public KELIXENCODER {
public:
    SMPTEENCODER() : KELIXENCODER(3) {}
    ~SMPTEENCODER() override;

    IKelixSmpteEncoder* GetInterface() override { return this; }
    std::int32_t Uninitialise() override;
    std::int32_t PutSample(std::int64_t start, std::int64_t end, const void* data,
                           std::uint64_t length) override;
    std::int32_t Configure(std::int32_t format, ICodecSmpteConfig* config) override;
    std::int32_t GetConfig(std::int32_t* format, ICodecSmpteConfig* config) override;

private:
    void ResetSmpte();

    std::int32_t inputFormat_ = 0;
    std::int32_t outputFormat_ = 0;
    SMPTECONFIG::SMPTECONFIG inputConfig_;
    SMPTECONFIG::SMPTECONFIG outputConfig_;
    bool configured_ = false;
};
