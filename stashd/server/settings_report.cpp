/*
 * Builds the messages about settings that are not used as written. LoadServerSettings loads the
 * document and explains damaged or absent files, while CheckNumberSettings compares the numbers in
 * a configuration with the table from ServerNumberSettings. Both return plain lines and log
 * nothing themselves, and an empty result means there is nothing to tell.
 */
#include "stashd/server/settings_report.h"

#include <limits>

#include "protocols/stashd/media_cache_configuration.h"
#include "stashd/media_cache_setup.h"

namespace KRVD {

const std::vector<NumberSetting>& ServerNumberSettings() {
// Keeps just the group, key and limits of each KRVD_NUMBER_SETTINGS row. The trailing comma lets
// the rows written by hand follow directly.
#define KRVD_SETTING_ROW(Getter, Setter, Type, Group, Key, Min, Default, Max) \
    {Group, Key, Min, Default, Max},
    // clang-format off
    static const std::vector<NumberSetting> settings = {
        KRVD_NUMBER_SETTINGS(KRVD_SETTING_ROW)
        {"Cache", "MaxMessageMB", MinMaxMessageMB, DefaultMaxMessageMB, MaxMaxMessageMB},
        {"Cache", "MaxClientConnections", MinMaxClientConnections, DefaultMaxClientConnections,
         MaxMaxClientConnections},
        {"Cache", "ConnectionIdleSeconds", MinConnectionIdleSeconds, DefaultConnectionIdleSeconds,
         MaxConnectionIdleSeconds},
    };
    // clang-format on
#undef KRVD_SETTING_ROW
    return settings;
}

std::vector<std::string> CheckNumberSettings(MediaCacheConfiguration& configuration) {
    std::vector<std::string> lines;
    // The full range keeps GetNumber from limiting the value, so the comparison below sees the
    // number as written.
    constexpr std::uint64_t kAll = std::numeric_limits<std::uint64_t>::max();
    for (const NumberSetting& s : ServerNumberSettings()) {
        const char* text = configuration.GetString(s.group, s.key, nullptr);
        if (text == nullptr) continue;
        const std::string name = std::string(s.group) + "/" + s.key;
        // A text that does not read as a number gives whichever default is asked for.
        const std::uint64_t value = configuration.GetNumber(s.group, s.key, 0, 0, kAll);
        // Two reads with defaults 0 and 1 tell bad text from a real number: "abc" gives 0 and then
        // 1, while "7" gives 7 both times.
        if (value != configuration.GetNumber(s.group, s.key, 0, 1, kAll)) {
            lines.push_back("Setting " + name + " '" + text +
                            "' is not a number: " + std::to_string(s.default_value) + " is used.");
        } else if (value < s.minimum || value > s.maximum) {
            // With limits 1 to 100, a value of 250 is reported as 100 and a value of 0 as 1.
            const std::uint64_t used = value < s.minimum ? s.minimum : s.maximum;
            lines.push_back("Setting " + name + " '" + text + "' is outside " +
                            std::to_string(s.minimum) + " to " + std::to_string(s.maximum) + ": " +
                            std::to_string(used) + " is used.");
        }
    }
    return lines;
}

namespace {

// " At line N: cause." for a document that does not parse, " It is ... ." for a file
// that is not read at all.
std::string Why(const std::string& why) {
    if (why.empty()) return {};
    if (why.rfind("line ", 0) == 0) return " At " + why + ".";
    std::string text = " " + why + ".";
    if (text[1] >= 'a' && text[1] <= 'z') text[1] = static_cast<char>(text[1] - 'a' + 'A');
    return text;
}

}  // namespace

std::vector<std::string> LoadServerSettings(MediaCacheConfiguration& configuration) {
    std::vector<MediaCacheConfiguration::Tried> tried;
    const bool loaded = configuration.Load(tried);
    std::vector<std::string> lines;
    std::string names;
    for (const auto& [path, what, why] : tried) {
        if (what == MediaCacheConfiguration::Candidate::Invalid)
            lines.push_back("The settings file '" + path +
                            "' is not a settings document and is not used." + Why(why));
        // Every candidate is collected, damaged ones too, but the list is shown only when none
        // loaded.
        names += (names.empty() ? "'" : ", '") + path + "'";
    }
    if (!loaded) {
        lines.push_back("No settings file was loaded" +
                        (names.empty() ? std::string() : " (looked for " + names + ")") +
                        ": every setting has its default.");
    }
    return lines;
}

}  // namespace KRVD
