// "avcpress": the H.264 (122) and AAC (119) encoders over the codec
// libraries in the "codecs" folder beside this module.
#include "plugins/encoders/avcpress/aac_encoder.h"
#include "plugins/encoders/avcpress/h264_encoder.h"
#include "plugins/encoders/encoder_module.h"

namespace {

constexpr std::uint32_t kIds[2] = {122, 119};

// The new encoder's media interface goes out with a count of 0; an id of
// another module's leaves the out value as it was.
template <class Encoder>
bool Make(void** object) {
    auto* encoder = new (std::nothrow) Encoder();
    if (encoder == nullptr) return false;
    auto* face = encoder->GetInterface();
    *object = face;
    if (face == nullptr) delete encoder;
    return face != nullptr;
}

bool Fabricate(std::uint32_t id, void** object) {
    if (object == nullptr) return false;
    if (id == 122) return Make<MCVIDEOENCODER_H264>(object);
    if (id == 119) return Make<MCAUDIOENCODER_AAC>(object);
    return false;
}

}  // namespace

const KelixPlugin::ModuleEntries& KelixPlugin::ThisModule() {
    static const KelixPlugin::ModuleEntries entries{nullptr, nullptr,
                                                    &EncoderModule::ObjectList<kIds>, &Fabricate};
    return entries;
}
