/*
 * Keeps a byte buffer and its defined flag in step: Set derives the flag from the length, the
 * pointer and the outcome of the copy, and the other operations read or clear it.
 */
#include "contract/value_templates.h"

namespace CONFIG {

bool VALUEBYTEARRAY::Equals(const VALUEBYTEARRAY& other) const {
    if (!defined_ && !other.defined_) return true;
    if (defined_ != other.defined_) return false;
    const std::size_t n = bytes_.Count();
    if (n == 0 || other.bytes_.Count() == 0 || n != other.bytes_.Count()) return false;
    return std::memcmp(bytes_.Data(), other.bytes_.Data(), n) == 0;
}

bool VALUEBYTEARRAY::Set(const void* data, std::uint64_t length) {
    // Length is tested before the pointer, so null with length 0 gives a defined empty array, not
    // an undefined one.
    if (length == 0) {
        bytes_.Clear();
        defined_ = true;
        return defined_;
    }
    if (data == nullptr) {
        defined_ = false;
        return defined_;
    }
    defined_ = bytes_.Assign(static_cast<const char*>(data), static_cast<std::size_t>(length));
    return defined_;
}

bool VALUEBYTEARRAY::Get(const void*& data, std::uint64_t& length) const {
    length = bytes_.Count();
    data = length == 0 ? nullptr : bytes_.Data();
    return defined_;
}

void VALUEBYTEARRAY::Reset() {
    bytes_.Clear();
    defined_ = false;
}

}  // namespace CONFIG
