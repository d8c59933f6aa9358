#pragma once
// The shape of a decoder instance of the codec libraries: a table of
// function pointers first, every call taking the instance. The hosts use the
// entries at positions 3 (feed), 5 (control), 7 (finish) and 8 (release).

#include <cstddef>
#include <cstdint>
#include <new>

#include "platform/codecs/mc_callbacks.h"

namespace platform::codecs {

struct DecoderInstance;

using FeedFn = uint32_t (*)(DecoderInstance* instance, const uint8_t* bytes, uint32_t count);
using ControlFn = uint32_t (*)(DecoderInstance* instance, uint32_t value, uint32_t id, void* data,
                               uint32_t size);
using FinishFn = uint32_t (*)(DecoderInstance* instance, uint32_t mode);
using DestroyFn = void (*)(DecoderInstance* instance);
using UnusedFn = uint32_t (*)(DecoderInstance* instance);

// Entry positions in the instance's table.
enum DecoderEntry : int { DEC_FEED = 3, DEC_CONTROL = 5, DEC_FINISH = 7, DEC_RELEASE = 8 };
constexpr int kDecoderEntries = 12;

struct DecoderInstance {
    void* const* table;
};

// create(callback record, 0, 0): the instance, or null; null with errno ENOMEM when it
// could not be made for lack of memory (an allocation, its threads).
using CreateDecoderFn = DecoderInstance* (*)(CallbackRecord* record, int32_t a, int32_t b);

// Control identifiers and what they carry.
enum DecoderControl : uint32_t {
    DEC_RESET = 0x10000,
    DEC_OUTPUT_BUFFER = 0x10001,    // audio: the 12-byte output-buffer descriptor
    DEC_STATUS = 0x10003,           // answers the status bits
    DEC_AUDIO_INFO = 0x10006,       // audio: a 64-byte area
    DEC_GET_PICTURE = 0x10007,      // video: the 88-byte frame descriptor
    DEC_PICTURE_NOT_420 = 0x10008,  // video: 1 when the oldest ready picture is not 8-bit 4:2:0
    DEC_END_OUTPUT = 0x10010,
    DEC_OUTPUT_FORMAT = 0x10202,  // audio: the 128-byte output-format block
    DEC_AUDIO_SETUP = 0x10FFF,
};
constexpr uint32_t kStatusPictureReady = 0x200000;
constexpr uint32_t kStatusAudioReady = 0x1;

// The 88-byte frame descriptor that receives one picture.
struct FrameDescriptor {
    uint32_t width;
    uint32_t height;
    uint32_t fourcc;  // its four bytes in memory order: "YV12", "BGRA", "GRAY"
    uint32_t zero;
    uint8_t* planes[4];
    int32_t strides[4];
    uint8_t reserved[24];
};
static_assert(sizeof(FrameDescriptor) == 88);

// What the decoder tells of a picture it wrote into "YV12" planes as they
// were decoded, in the descriptor's reserved bytes (left 0 otherwise): this
// byte is 1 when the values span the full 0-255 range.
constexpr size_t kReservedFullRange = 0;
// This byte is 1 for a picture decoding that started at a random access point does not show
// whole yet: decoded from a recovery point (or an I picture's leading pictures) before its
// recovery frame, its references were never decoded.
constexpr size_t kReservedUnrecovered = 1;
// This byte is 1 for a picture the decoder found damaged (slices it could not decode,
// concealed from their neighbours).
constexpr size_t kReservedDamaged = 2;
// For "YV12" planes as they were decoded: the colour matrix the picture states (its
// stream's matrix_coefficients: 1 BT.709, 4 FCC, 5 or 6 BT.601, 7 SMPTE 240M, 9 or 10
// BT.2020), which a later conversion to RGB must use; 0 when it states none (BT.601).
constexpr size_t kReservedMatrix = 3;

constexpr uint32_t FourCC(const char (&text)[5]) {
    return uint32_t(uint8_t(text[0])) | uint32_t(uint8_t(text[1])) << 8 |
           uint32_t(uint8_t(text[2])) << 16 | uint32_t(uint8_t(text[3])) << 24;
}

// The 12-byte audio output-buffer descriptor.
#pragma pack(push, 4)
struct AudioOutputBuffer {
    uint8_t* data;
    uint32_t size;
};
#pragma pack(pop)
static_assert(sizeof(AudioOutputBuffer) == 12);

// Offsets in the 128-byte audio output-format block.
constexpr size_t kFormatBlockBytes = 128;
constexpr size_t kFormatPrimeDelay = 0x54;

// The entry table of a decoder: the four entries hosts call at their
// positions, every other entry answering 0.
template <FeedFn Feed, ControlFn Control, FinishFn Finish, DestroyFn Destroy>
struct DecoderTable {
    static uint32_t Unused(DecoderInstance*) { return 0; }
    static inline void* const entries[kDecoderEntries] = {
        reinterpret_cast<void*>(&Unused), reinterpret_cast<void*>(&Unused),
        reinterpret_cast<void*>(&Unused), reinterpret_cast<void*>(Feed),
        reinterpret_cast<void*>(&Unused), reinterpret_cast<void*>(Control),
        reinterpret_cast<void*>(&Unused), reinterpret_cast<void*>(Finish),
        reinterpret_cast<void*>(Destroy), reinterpret_cast<void*>(&Unused),
        reinterpret_cast<void*>(&Unused), reinterpret_cast<void*>(&Unused),
    };
};

// A decoder object in memory from the host's allocator; null without one.
template <class D>
D* NewDecoder(CallbackRecord* record, void* const* table) {
    if (record == nullptr || record->allocate == nullptr || record->release == nullptr)
        return nullptr;
    void* memory = record->allocate(record->context, sizeof(D));
    if (memory == nullptr) return nullptr;
    D* d = new (memory) D();
    d->table = table;
    d->record = record;
    return d;
}

// Ends the object and gives its memory back to the host.
template <class D>
void DeleteDecoder(D* d) {
    CallbackRecord* record = d->record;
    d->~D();
    record->release(record->context, d);
}

}  // namespace platform::codecs
