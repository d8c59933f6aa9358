/*
 * Looks up a result code's text by scanning the catalogue table from its start.
 */
#include "framework/core/error_catalogue.h"

namespace KelixResult {

const char16_t* CatalogueText(std::int32_t code) {
    for (std::size_t i = 0; i < kErrorCatalogueCount; ++i) {
        if (kErrorCatalogue[i].code == code) return kErrorCatalogue[i].text;
    }
    return nullptr;
}

}  // namespace KelixResult
