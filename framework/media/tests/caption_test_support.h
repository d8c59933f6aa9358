/*
 * Helpers shared by the caption tests: a factory that keeps each CCBuffer it hands out until it is
 * returned, and a function that turns a row of cells into plain text.
 */
#pragma once

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "framework/media/caption_memory.h"

namespace caption_test {

using CAPTION::CCBuffer;
using CAPTION::CCBufferFactoryI;
using CAPTION::CCBufferI;
using CAPTION::CCBufferPair;
using CAPTION::CCBufferPairI;

// Owns plain memories and counts what comes back.
class MemoryFactory : public CCBufferFactoryI {
public:
    // Holding pointers keeps each memory at its address when the vector grows, since the pairs
    // keep raw pointers to them.
    std::vector<std::unique_ptr<CCBuffer>> live;
    int buffersDeleted = 0;
    bool supplyNothing = false;

    // The pair keeps using this factory, so the factory must outlive it.
    CCBufferPairI* CreatePair(std::int32_t slot) override { return new CCBufferPair(slot, this); }
    void DeletePair(CCBufferPairI* pair) override { delete pair; }
    CCBufferI* CreateBuffer(CCBufferPairI*) override {
        if (supplyNothing) return nullptr;
        live.push_back(std::make_unique<CCBuffer>());
        return live.back().get();
    }
    void DeleteBuffer(CCBufferI* buffer) override {
        ++buffersDeleted;
        std::erase_if(live, [buffer](const auto& held) { return held.get() == buffer; });
    }
};

// The characters of columns 1..32 of a row, empty cells as spaces, trailing
// spaces cut.
inline std::string RowText(const CCBufferI* memory, int row) {
    // Unchecked cast: the memory must really be a CCBuffer.
    const auto* buffer = static_cast<const CCBuffer*>(memory);
    std::string text;
    for (int column = 1; column <= CCBuffer::kLastColumn; ++column) {
        // The attributes above the low 16 bits are dropped.
        const std::uint32_t code = buffer->Cell(row, column) & 0xFFFF;
        text += code == 0 ? ' ' : static_cast<char>(code);
    }
    // For a blank row the search yields npos, and adding 1 wraps to 0, so the whole text is
    // erased.
    text.erase(text.find_last_not_of(' ') + 1);
    return text;
}

}  // namespace caption_test
