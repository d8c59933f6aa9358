#pragma once

#include <cstdint>

#include "plugins/encoders/kelix_encoder.h"

// The extra-data encoder: every sample (a blip list in extra format 2) goes
// to the output callback unchanged as type 4; the output format is the one
// Configure was given, whatever it is. Initialise and Configure may come in
// either order; samples flow once both have.
class EXTRAENCODER : public virtual IKelixExtraEncoder, public KELIXENCODER {
public:
    EXTRAENCODER() : KELIXENCODER(4) {}

    IKelixExtraEncoder* GetInterface() override { return this; }
    std::int32_t Uninitialise() override;
    std::int32_t PutSample(std::int64_t start, std::int64_t end, const void* data,
                           std::uint64_t length) override;
    std::int32_t Configure(std::int32_t format) override;
    std::int32_t GetValue(std::int32_t* format) override;

private:
    std::int32_t inputFormat_ = 0;
    std::int32_t outputFormat_ = 0;
    bool configured_ = false;
};
