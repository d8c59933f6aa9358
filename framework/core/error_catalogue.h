#pragma once

#include <cstddef>
#include <cstdint>

// The framework's error catalogue: every framework result code with its text,
// generated from error_catalogue.txt by scripts/error-catalogue.
namespace KelixResult {

struct ErrorCatalogueEntry {
    std::int32_t code;
    const char16_t* text;
};

extern const ErrorCatalogueEntry kErrorCatalogue[];
extern const std::size_t kErrorCatalogueCount;

// The text of the first entry with exactly this code, or null.
const char16_t* CatalogueText(std::int32_t code);

}  // namespace KelixResult
