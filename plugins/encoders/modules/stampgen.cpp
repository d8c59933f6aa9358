// "stampgen": the timecode pass-through encoder, for object ids 53 and 52.
#include "plugins/encoders/encoder_module.h"
#include "plugins/encoders/smpte_encoder.h"

namespace {
constexpr std::uint32_t kIds[2] = {53, 52};
}  // namespace

const KelixPlugin::ModuleEntries& KelixPlugin::ThisModule() {
    return EncoderModule::Entries<kIds, SMPTEENCODER>();
}
