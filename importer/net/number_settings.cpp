#include "importer/net/number_settings.h"

#include <iterator>
#include <limits>
#include <optional>

#include "importer/net/property_bag.h"
#include "toolkit/shown_text.h"
#include "toolkit/utf.h"

namespace HLS {

// Sizes are counted in 32 bits: at most 2 GiB.
const NumberSetting kLowSpeedSeconds{u"HTTP/LowSpeedSeconds", 1, 100000, 60, "s"};
const NumberSetting kLowSpeedLimit{u"HTTP/LowSpeedLimit", 1, 0x7FFFFFFF, 1, "bytes a second"};
const NumberSetting kTransferTimeoutSeconds{u"HTTP/TransferTimeoutSeconds", 1, 100000, 300, "s"};
const NumberSetting kConnectTimeoutMs{u"HTTP/ConnectTimeoutMS", 1, 0x7FFFFFFF, 30000, "ms"};
const NumberSetting kMaxSegmentKB{u"HTTP/MaxSegmentKB", 1, 2 << 20, 256 << 10, "KiB"};
const NumberSetting kMaxPlaylistKB{u"HTTP/MaxPlaylistKB", 1, 2 << 20, 32 << 10, "KiB"};
const NumberSetting kActiveUpdate{u"Pipeline/ActiveUpdate", 0, 1, 0, ""};

namespace {

const NumberSetting* const kAll[] = {&kLowSpeedSeconds,  &kLowSpeedLimit, &kTransferTimeoutSeconds,
                                     &kConnectTimeoutMs, &kMaxSegmentKB,  &kMaxPlaylistKB,
                                     &kActiveUpdate};

// Decimal digits after an optional minus sign; none for anything else. A value past 18
// digits is read as the farthest one of its sign: it lies outside every range.
std::optional<std::int64_t> WholeNumber(std::u16string_view text) {
    const bool negative = !text.empty() && text.front() == u'-';
    if (negative) text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    std::int64_t value = 0;
    bool past = false;
    for (const char16_t c : text) {
        if (c < u'0' || c > u'9') return std::nullopt;
        if (value > 99999999999999999) past = true;  // 18 digits
        if (!past) value = value * 10 + (c - u'0');
    }
    if (past) value = std::numeric_limits<std::int64_t>::max();
    return negative ? -value : value;
}

std::string RangeText(const NumberSetting& setting) {
    std::string range = std::to_string(setting.least) + " to " + std::to_string(setting.most);
    if (setting.unit[0] != '\0') range += std::string(" ") + setting.unit;
    return range;
}

bool Within(const NumberSetting& setting, std::int64_t value) {
    return value >= setting.least && value <= setting.most;
}

}  // namespace

const NumberSetting* FindNumberSetting(std::u16string_view name) {
    for (const NumberSetting* setting : kAll)
        if (name == setting->name) return setting;
    return nullptr;
}

std::string NumberSettingRefusal(std::u16string_view name, std::u16string_view text) {
    const NumberSetting* setting = FindNumberSetting(name);
    if (setting == nullptr) return {};
    const auto value = WholeNumber(text);
    if (value && Within(*setting, *value)) return {};
    // A value is shown quoted (an empty one, spaces in it), up to a length a reader takes in.
    constexpr std::size_t kShown = 40;
    std::string shown =
        "\"" + TK::ShownText(TK::Utf16ToUtf8(std::u16string(text.substr(0, kShown)))) + "\"";
    if (text.size() > kShown) shown += "...";
    std::string refusal = TK::Utf16ToUtf8(std::u16string(name)) + "=" + shown + " is not taken: " +
                          (value ? "it lies outside " : "it is no whole number of ") +
                          RangeText(*setting);
    // An empty value does not clear a number setting: its default is a value of its own.
    if (text.empty()) refusal += " (its default: " + std::to_string(setting->fallback) + ")";
    return refusal;
}

std::int64_t FindNumberSetting(PropertyBag& bag, const NumberSetting& setting) {
    std::optional<std::int64_t> value;
    if (const std::int32_t* n = bag.FindInt(setting.name)) {
        value = *n;
    } else if (const std::int32_t* n2 = bag.FindInt2(setting.name)) {
        value = *n2;
    } else if (const char16_t* text = bag.FindString(setting.name)) {
        value = WholeNumber(text);
    }
    return value && Within(setting, *value) ? *value : setting.fallback;
}

std::int64_t ReadNumberSetting(PropertyBag& bag, const NumberSetting& setting) {
    PropertyBagLock hold(bag);
    return FindNumberSetting(bag, setting);
}

std::string KibText(std::int64_t kib) {
    if (kib >= 1024 && kib % 1024 == 0) return std::to_string(kib / 1024) + " MiB";
    return std::to_string(kib) + " KiB";
}

}  // namespace HLS
