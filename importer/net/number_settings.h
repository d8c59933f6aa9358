#pragma once
// The importer's settings that hold whole numbers (time-outs, transfer and size limits,
// switches), read one way wherever they are read: an integer of either kind, or decimal
// text as a panel script stores every value. A value that cannot be taken (no whole
// number, empty text included, or a whole number outside the setting's range) is refused
// where it is set, with a text that names the setting, the value (quoted) and why; a
// reader given one takes the setting's default.

#include <cstdint>
#include <string>
#include <string_view>

class PropertyBag;

namespace HLS {

struct NumberSetting {
    const char16_t* name;
    std::int64_t least;
    std::int64_t most;
    std::int64_t fallback;  // when unset, or set to a value that cannot be taken
    const char* unit;       // as the range is told: "1 to 2097152 KiB"
};

// The number settings, by name (null for any other name).
const NumberSetting* FindNumberSetting(std::u16string_view name);

extern const NumberSetting kLowSpeedSeconds;         // "HTTP/LowSpeedSeconds"
extern const NumberSetting kLowSpeedLimit;           // "HTTP/LowSpeedLimit"
extern const NumberSetting kTransferTimeoutSeconds;  // "HTTP/TransferTimeoutSeconds"
extern const NumberSetting kConnectTimeoutMs;        // "HTTP/ConnectTimeoutMS"
extern const NumberSetting kMaxSegmentKB;            // "HTTP/MaxSegmentKB"
extern const NumberSetting kMaxPlaylistKB;           // "HTTP/MaxPlaylistKB"
extern const NumberSetting kActiveUpdate;            // "Pipeline/ActiveUpdate"

// Why `text` cannot be the value of the number setting `name` ("HTTP/MaxSegmentKB="abc"
// is not taken: it is no whole number of 1 to 2097152 KiB", "... ="-1" is not taken: it
// lies outside 1 to 2097152 KiB"); empty when it can, or when `name` is no number setting.
std::string NumberSettingRefusal(std::u16string_view name, std::u16string_view text);

// The setting's value in the bag; takes the bag's value lock.
std::int64_t ReadNumberSetting(PropertyBag& bag, const NumberSetting& setting);
// The same for a caller that holds the lock.
std::int64_t FindNumberSetting(PropertyBag& bag, const NumberSetting& setting);

// A size of KiB as a reader takes it: "256 MiB", "1 KiB".
std::string KibText(std::int64_t kib);

}  // namespace HLS
