#pragma once

#include <cstddef>

#include "framework/core/array.h"
#include "framework/core/usecount.h"

namespace QXLibrary {

// A counted list of counted elements: it holds one reference on every element.
// 64 elements inline, then heap arrays growing by 64. The list's own section
// guards only the list's count; its owner serialises Append, Clear and reads.
template <class T>
class USECOUNTEDLIST : public USECOUNT {
public:
    USECOUNTEDLIST() = default;
    ~USECOUNTEDLIST() override { Clear(); }

    // Adds the element and one reference to it; false for a null element or
    // when the array cannot grow (the element is then not counted).
    bool Append(T* element) {
        if (element == nullptr) return false;
        if (!elements_.Append(element)) return false;
        element->AddRef();
        return true;
    }
    static bool Append(USECOUNTEDLIST* list, T* element) {
        return list != nullptr && list->Append(element);
    }

    T* GetAt(std::size_t index) const {
        return index < elements_.Count() ? elements_.Data()[index] : nullptr;
    }
    std::size_t GetCount() const { return elements_.Count(); }
    std::size_t GetCapacity() const { return elements_.Capacity(); }

    // Releases every element in index order, then frees the heap array.
    void Clear() {
        for (std::size_t i = 0; i < elements_.Count(); ++i) elements_.Data()[i]->Release();
        elements_.Clear();
    }

private:
    ARRAY<T*, 64, 64> elements_;
};

}  // namespace QXLibrary
