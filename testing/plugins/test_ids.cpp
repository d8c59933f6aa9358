#include "testing/plugins/test_ids.h"

#include <algorithm>
#include <cstdlib>
#include <string>

namespace testplugins {

std::uint32_t EncoderMediaType(std::uint32_t id) {
    switch (id) {
        case 101:
        case 122:
        case 96:
            return 1;
        case 11:
        case 119:
        case 7:
            return 2;
        case 53:
        case 52:
            return 3;
        case 24:
        case 23:
            return 4;
        default:
            return 0;
    }
}

bool IsDumpMultiplexerId(std::uint32_t id) {
    return id == kDumpMultiplexerId || id == 46 || id == 36 || id == 45;
}

std::vector<std::uint32_t> ServedIds(std::vector<std::uint32_t> fixed,
                                     bool (*accepts)(std::uint32_t id)) {
    const char* text = std::getenv(kIdsVariable);
    std::string list = text != nullptr ? text : "";
    std::size_t at = 0;
    while (at < list.size()) {
        std::size_t comma = list.find(',', at);
        if (comma == std::string::npos) comma = list.size();
        std::string item = list.substr(at, comma - at);
        at = comma + 1;
        if (item.empty() || item.find_first_not_of("0123456789") != std::string::npos ||
            item.size() > 3)
            continue;
        auto id = static_cast<std::uint32_t>(std::stoul(item));
        if (accepts(id) && std::find(fixed.begin(), fixed.end(), id) == fixed.end())
            fixed.push_back(id);
    }
    return fixed;
}

}  // namespace testplugins
