#include "importer/net/setting_names.h"

#include <algorithm>
#include <iterator>
#include <vector>

#include "toolkit/utf.h"

namespace HLS {

namespace {

// Every key a component of the importer reads: those the importer seeds from its
// configuration, those a panel script hands it, and the number settings.
const char16_t* const kNames[] = {
    u"App/Code",
    u"Cache/AppFolder",
    u"Cache/EnableExternal",
    u"Cache/InstanceLimit",
    u"Cache/RootFolder",
    u"Cache/Socket",
    u"HTTP/Auth/AccessToken",
    u"HTTP/Auth/ClientID",
    u"HTTP/Auth/Logging",
    u"HTTP/Auth/TokenServer",
    u"HTTP/ConnectTimeoutMS",
    u"HTTP/LowSpeedLimit",
    u"HTTP/LowSpeedSeconds",
    u"HTTP/MaxPlaylistKB",
    u"HTTP/MaxSegmentKB",
    u"HTTP/Referrer",
    u"HTTP/TLS/MinVersion",
    u"HTTP/TransferTimeoutSeconds",
    u"HTTP/WorkerCount",
    u"Pipeline/ActiveUpdate",
};

char16_t Lower(char16_t c) {
    return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c - u'A' + u'a') : c;
}

// Edits (a letter put in, left out or changed) from one name to the other, letter case
// aside.
std::size_t Distance(std::u16string_view a, std::u16string_view b) {
    std::vector<std::size_t> row(b.size() + 1);
    for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i) {
        std::size_t diagonal = row[0];
        row[0] = i;
        for (std::size_t j = 1; j <= b.size(); ++j) {
            const std::size_t above = row[j];
            row[j] = std::min({row[j] + 1, row[j - 1] + 1,
                               diagonal + (Lower(a[i - 1]) == Lower(b[j - 1]) ? 0 : 1)});
            diagonal = above;
        }
    }
    return row[b.size()];
}

// The part before the last '/': "HTTP" of "HTTP/MaxSegmentKB", "HTTP/Auth" of a token's.
std::u16string_view Group(std::u16string_view name) {
    const std::size_t slash = name.rfind(u'/');
    return slash == std::u16string_view::npos ? std::u16string_view() : name.substr(0, slash);
}

bool SameText(std::u16string_view a, std::u16string_view b) {
    return a.size() == b.size() && Distance(a, b) == 0;
}

}  // namespace

bool IsSettingName(std::u16string_view name) {
    return std::any_of(std::begin(kNames), std::end(kNames),
                       [&](const char16_t* known) { return name == known; });
}

std::string UnknownSettingRefusal(std::u16string_view name) {
    if (IsSettingName(name)) return {};
    // Near it: names a few edits away; else those of its group; else all.
    std::vector<const char16_t*> near;
    for (const char16_t* known : kNames)
        if (Distance(name, known) <= 3) near.push_back(known);
    if (near.empty()) {
        for (const char16_t* known : kNames)
            if (!Group(name).empty() && SameText(Group(name), Group(known))) near.push_back(known);
    }
    if (near.empty()) near.assign(std::begin(kNames), std::end(kNames));
    std::string names;
    for (const char16_t* known : near)
        names += (names.empty() ? "" : ", ") + TK::Utf16ToUtf8(known);
    // A name is shown up to a length a reader takes in.
    constexpr std::size_t kShown = 80;
    std::string shown = TK::Utf16ToUtf8(std::u16string(name.substr(0, kShown)));
    if (name.size() > kShown) shown += "...";
    return shown + " is not taken: the importer has no setting of that name (" +
           (near.size() == std::size(kNames) ? "its settings: " : "near it: ") + names + ")";
}

}  // namespace HLS
