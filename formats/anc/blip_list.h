#pragma once

#include <atomic>
#include <cstdint>

// A counted list of tagged items (tag, 16-bit length, payload bytes), the form
// in which servicepoints and datapoints are described to the media server.
// Holders keep a BLIPLIST* and pass its address to the operations that may
// replace it: a shared list is copied before it is changed.
class BLIPLIST {
public:
    // A new empty list with one reference, or null when memory is short.
    static BLIPLIST* Create();

    // Appends one item; length is taken modulo 65536 and that many payload
    // bytes are copied. A list shared with other holders is first replaced
    // by a private copy. False when *held is null, the payload is missing for
    // a non-zero length, or memory is short (the held list is then unchanged).
    static bool Add(BLIPLIST** held, std::uint16_t tag, std::uint32_t length, const void* payload);
    // Bytes of the flat form: the sum over the items of 4 plus the payload length.
    static std::uint32_t GetSerializedSize(const BLIPLIST* list);
    // The flat form (per item: tag, length, both 16-bit little-endian, then
    // the payload; no header, no terminator), written anew into a block the
    // list owns. Valid until the next Serialize or the last release; null
    // when memory is short or there is no list.
    static const std::uint8_t* Serialize(BLIPLIST** held);
    // Drops the holder's reference and clears *held.
    static void Release(BLIPLIST** held);
    // Drops one reference; the references left (0 once the list is freed).
    static std::int32_t ReleaseRef(BLIPLIST* list);
    // Takes one more reference and returns the list.
    static BLIPLIST* AddRef(BLIPLIST* list);
    // A new list with one reference holding a copy of the source's items (its
    // flat form is not copied), or null when the source is missing or memory
    // is short.
    static BLIPLIST* Clone(const BLIPLIST* source);

    // Appends one item to this list, whoever else holds it: only a holder
    // that knows the list is its own may call it (Add copies a shared list
    // first). The length is cut to its low 16 bits and that many payload
    // bytes are kept. False when the payload is missing for a non-zero
    // length or memory is short (the list is then unchanged).
    bool AppendItem(std::uint16_t tag, std::uint32_t length, const void* payload);

    std::uint32_t ItemCount() const { return itemCount_; }
    std::int32_t References() const { return references_.load(); }

    BLIPLIST(const BLIPLIST&) = delete;
    BLIPLIST& operator=(const BLIPLIST&) = delete;

private:
    BLIPLIST() = default;
    ~BLIPLIST();

    BLIPLIST* CopyItems() const;
    bool ReserveItems(std::uint32_t bytes);
    bool ReserveOffsets(std::uint32_t count);

    std::atomic<std::int32_t> references_{1};
    // Items as stored: tag and length in host order, then the payload.
    std::uint8_t* items_ = nullptr;
    std::uint32_t itemBytes_ = 0;
    std::uint32_t itemCapacity_ = 0;
    // Offset of every item in the item block, in the order added.
    std::uint32_t* offsets_ = nullptr;
    std::uint32_t itemCount_ = 0;
    std::uint32_t offsetCapacity_ = 0;
    // The flat form's block, kept between calls.
    std::uint8_t* flat_ = nullptr;
    std::uint32_t flatCapacity_ = 0;
};
