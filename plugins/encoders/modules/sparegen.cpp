// "sparegen": the extra-data pass-through encoder, for object ids 24 and 23.
#include "plugins/encoders/encoder_module.h"
#include "plugins/encoders/extra_encoder.h"

namespace {
constexpr std::uint32_t kIds[2] = {24, 23};
}  // namespace

const KelixPlugin::ModuleEntries& KelixPlugin::ThisModule() {
    return EncoderModule::Entries<kIds, EXTRAENCODER>();
}
