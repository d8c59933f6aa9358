#pragma once

#include <cstddef>

// The callback record a codec library receives from its host: memory comes
// from the host, and the library reports its messages through the host.
namespace platform::codecs {

using AllocateFn = void* (*)(void* context, std::size_t size);
using ReleaseFn = void (*)(void* context, void* memory);
using ReallocateFn = void* (*)(void* context, void* memory, std::size_t size);
// Error, warning, information, progress and debug messages, printf-style.
using MessageFn = void (*)(void* context, const char* format, ...);

// 224 bytes on a 64-bit build: the context, then 27 entries.
struct CallbackRecord {
    void* context = nullptr;
    AllocateFn allocate = nullptr;
    ReleaseFn release = nullptr;
    ReallocateFn reallocate = nullptr;
    void* unused[2] = {nullptr, nullptr};
    MessageFn message[5] = {nullptr, nullptr, nullptr, nullptr, nullptr};
    void* reserved[17] = {};
};
static_assert(sizeof(CallbackRecord) == 28 * sizeof(void*));

}  // namespace platform::codecs
