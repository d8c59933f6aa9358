#pragma once

#include <string>

#include "platform/hostsdk/exporter_host.h"

namespace EXPORTER {

// The exporter's texts are ASCII; the host takes them as UTF-16.
inline std::u16string Wide(const char* text) {
    std::u16string out;
    for (; text != nullptr && *text != 0; ++text) out.push_back(static_cast<unsigned char>(*text));
    return out;
}

// Copies into one of the host's 256-unit fields, truncating to 255 units and
// always terminating.
inline void CopyWide(const char* text, char16_t (&field)[hostsdk::kTextUnits]) {
    int i = 0;
    for (; text != nullptr && text[i] != 0 && i < hostsdk::kTextUnits - 1; ++i)
        field[i] = static_cast<unsigned char>(text[i]);
    field[i] = 0;
}

}  // namespace EXPORTER
