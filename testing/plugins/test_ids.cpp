/*
 * Sorts object ids by kind and builds the list of ids that a test module serves. ServedIds starts
 * from the module's fixed ids and adds those of the environment variable that pass the caller's
 * filter; IsDumpMultiplexerId has the signature such a filter needs.
 */
#include "testing/plugins/test_ids.h"

#include <algorithm>
#include <cstdlib>
#include <string>

#include "contract/sample_callback.h"
#include "contract/typed_creation.h"

namespace testplugins {

std::uint32_t EncoderMediaType(std::uint32_t id) {
    switch (id) {
        case KelixObjectId::kVideoPassThroughEncoder:
        case KelixObjectId::kH264Encoder:
        case KelixObjectId::kGenericH264Encoder:
            return KelixTrackKind::kVideo;
        case KelixObjectId::kAudioPassThroughEncoder:
        case KelixObjectId::kAacEncoder:
        case KelixObjectId::kGenericAacEncoder:
            return KelixTrackKind::kAudio;
        case KelixObjectId::kSmpteEncoder:
        case KelixObjectId::kSmptePassThroughEncoder:
            return KelixTrackKind::kTimecode;
        case KelixObjectId::kExtraEncoder:
        case KelixObjectId::kExtraPassThroughEncoder:
            return KelixTrackKind::kExtra;
        default:
            return 0;
    }
}

bool IsDumpMultiplexerId(std::uint32_t id) {
    // The multiplexer's own id counts here as well as the borrowed ones.
    return id == kDumpMultiplexerId || id == KelixObjectId::kMxfMultiplexer ||
           id == KelixObjectId::kHlsFmp4Multiplexer || id == KelixObjectId::kHlsTsMultiplexer;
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
        // After the last item this lies past the end of the list, which ends the loop.
        at = comma + 1;
        // Anything but one to three digits is skipped, blanks included, so stoul never meets text
        // it would throw on: "122, 53,,9999" offers only 122.
        if (item.empty() || item.find_first_not_of("0123456789") != std::string::npos ||
            item.size() > 3)
            continue;
        auto id = static_cast<std::uint32_t>(std::stoul(item));
        // The search also covers ids added by this loop, so a repeated id is served once. The
        // fixed ids stay without being put to accepts.
        if (accepts(id) && std::find(fixed.begin(), fixed.end(), id) == fixed.end())
            fixed.push_back(id);
    }
    return fixed;
}

}  // namespace testplugins
