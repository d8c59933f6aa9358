#pragma once

#include <cstdint>
#include <list>
#include <utility>

#include "toolkit/fsb_allocator.h"

namespace TK {

// A doubly linked list whose nodes come from a pooled allocator. Elements are
// handles: clearing releases each element's reference and returns its node.
template <class T>
class FSBList {
public:
    explicit FSBList(uint64_t blocksPerChunk = FSBAllocator<T>::kDefaultBlocksPerChunk)
        : list_(LockedFSBAllocator<T>(blocksPerChunk)) {}

    void PushBack(const T& value) { list_.push_back(value); }
    void PushBack(T&& value) { list_.push_back(std::move(value)); }
    void PushFront(const T& value) { list_.push_front(value); }
    T& Front() { return list_.front(); }
    T& Back() { return list_.back(); }
    void PopFront() { list_.pop_front(); }
    void PopBack() { list_.pop_back(); }
    bool Empty() const { return list_.empty(); }
    size_t Size() const { return list_.size(); }
    auto begin() { return list_.begin(); }
    auto end() { return list_.end(); }
    auto begin() const { return list_.begin(); }
    auto end() const { return list_.end(); }
    template <class It>
    auto Erase(It it) {
        return list_.erase(it);
    }

    // Empties the list; it stays usable.
    void Clear() { list_.clear(); }
    // Empties the list before it goes; the node allocator gives up its
    // storage reference when the list is destroyed.
    void Destroy() { list_.clear(); }

private:
    std::list<T, LockedFSBAllocator<T>> list_;
};

}  // namespace TK
