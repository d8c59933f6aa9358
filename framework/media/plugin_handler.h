#pragma once

#include <cstddef>

#include "framework/core/array.h"

namespace QXLibrary {

// An ordered list of plain handler pointers: neither counted nor deleted. The
// same pointer may be added twice; removal takes the first equal entry and
// keeps the order of the rest. No locking: one owner at a time.
template <typename T>
class PLUGINHANDLER {
public:
    // False for a null pointer or when the list cannot grow.
    bool AddHandler(T handler) {
        if (handler == nullptr) return false;
        return handlers_.Append(handler);
    }

    // True when an entry equal to the pointer was removed.
    bool RemoveHandler(T handler) {
        const std::size_t count = handlers_.Count();
        for (std::size_t i = 0; i < count; ++i) {
            if (*handlers_.At(i) != handler) continue;
            T* data = handlers_.Data();
            for (std::size_t j = i + 1; j < count; ++j) data[j - 1] = data[j];
            handlers_.SetCount(count - 1);
            return true;
        }
        return false;
    }

    std::size_t HandlerCount() const { return handlers_.Count(); }
    // Null beyond the count.
    T HandlerAt(std::size_t i) const { return i < handlers_.Count() ? *handlers_.At(i) : nullptr; }

private:
    ARRAY<T, 64, 64> handlers_;
};

}  // namespace QXLibrary
