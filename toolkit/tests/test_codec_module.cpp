#include <cstring>

#include "platform/codecs/mc_callbacks.h"

// Copies text into memory from the host's allocator, grows it through the
// host's reallocation and reports a message; the host releases it.
extern "C" __attribute__((visibility("default"))) char* testCodecCopy(
    platform::codecs::CallbackRecord* record, const char* text) {
    const std::size_t n = std::strlen(text) + 1;
    auto* out = static_cast<char*>(record->allocate(record->context, 1));
    out = static_cast<char*>(record->reallocate(record->context, out, n));
    std::memcpy(out, text, n);
    record->message[0](record->context, "copied %zu bytes", n);
    return out;
}
