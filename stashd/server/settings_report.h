#pragma once
// What the server tells about settings it cannot use as written: a settings file that is
// missing or damaged (the defaults then apply), and numbers that are malformed (their
// default applies) or outside their limits (the nearest limit applies).

#include <cstdint>
#include <string>
#include <vector>

namespace KRVD {

template <class Ch>
class BasicMediaCacheConfiguration;
using MediaCacheConfiguration = BasicMediaCacheConfiguration<char>;

struct NumberSetting {
    const char* group;
    const char* key;
    std::uint64_t minimum;
    std::uint64_t default_value;
    std::uint64_t maximum;
};

// Every number the server reads from its settings, with its limits.
const std::vector<NumberSetting>& ServerNumberSettings();

// One line for each number in the document that is not used as it stands.
std::vector<std::string> CheckNumberSettings(MediaCacheConfiguration& configuration);

// Loads the settings file as the search of the configuration does; the lines say which
// candidate was damaged, and that the defaults apply when none loaded.
std::vector<std::string> LoadServerSettings(MediaCacheConfiguration& configuration);

}  // namespace KRVD
