#include "importer/net/setting_names.h"

#include <algorithm>
#include <iterator>
#include <vector>

#include "toolkit/shown_text.h"
#include "toolkit/utf.h"

namespace HLS {

namespace {

// The keys a script sets and a component reads when it acts (each download, each token
// request): a value set while the importer runs holds from then on.
const char16_t* const kNames[] = {
    u"HTTP/Auth/AccessToken",       u"HTTP/Auth/ClientID",    u"HTTP/Auth/TokenServer",
    u"HTTP/ConnectTimeoutMS",       u"HTTP/LowSpeedLimit",    u"HTTP/LowSpeedSeconds",
    u"HTTP/MaxPlaylistKB",          u"HTTP/MaxSegmentKB",     u"HTTP/Referrer",
    u"HTTP/TransferTimeoutSeconds", u"Pipeline/ActiveUpdate",
};

// The keys the importer fills from configuration files and its components read once, when
// the importer starts (the downloader, its workers and caches, the sign-in manager) or
// again at each open from the file: a script's value would never act, so it is refused,
// naming where the value is set.
const struct {
    const char16_t* name;
    const char* where;
    const char* when = "once, when it starts";
} kFromConfiguration[] = {
    {u"App/Code", "Application/Code of the importer's configuration file ingestor.xml"},
    {u"Cache/AppFolder", "WebCache/SubFolder of the importer's configuration file ingestor.xml"},
    {u"Cache/EnableExternal",
     "WebCache/ExternalCache of the importer's configuration file ingestor.xml"},
    {u"Cache/InstanceLimit",
     "WebCache/InstanceLimit of the importer's configuration file ingestor.xml"},
    {u"Cache/RootFolder", "WebCache/DiskFolder of the importer's configuration file ingestor.xml"},
    // Read again at each open, with the cache server asked whether it answers.
    {u"Cache/Socket", "Cache/Socket of the cache server's configuration file stashd.xml",
     "at each open"},
    {u"HTTP/Auth/Logging", "Web/AuthLogLevel of the importer's configuration file ingestor.xml"},
    {u"HTTP/TLS/MinVersion", "Web/TLSMinLevel of the importer's configuration file ingestor.xml"},
    {u"HTTP/WorkerCount", "Web/WorkerCount of the importer's configuration file ingestor.xml"},
};

char16_t Lower(char16_t c) {
    return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c - u'A' + u'a') : c;
}

}  // namespace

std::size_t NameDistance(std::u16string_view a, std::u16string_view b) {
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

namespace {

// The part before the last '/': "HTTP" of "HTTP/MaxSegmentKB", "HTTP/Auth" of a token's.
std::u16string_view Group(std::u16string_view name) {
    const std::size_t slash = name.rfind(u'/');
    return slash == std::u16string_view::npos ? std::u16string_view() : name.substr(0, slash);
}

bool SameText(std::u16string_view a, std::u16string_view b) {
    return a.size() == b.size() && NameDistance(a, b) == 0;
}

}  // namespace

bool IsSettingName(std::u16string_view name) {
    return std::any_of(std::begin(kNames), std::end(kNames),
                       [&](const char16_t* known) { return name == known; });
}

std::string UnknownSettingRefusal(std::u16string_view name) {
    if (IsSettingName(name)) return {};
    // A name is shown quoted, what cannot be seen in it named, up to a length a reader
    // takes in.
    constexpr std::size_t kShown = 80;
    std::string shown =
        "\"" +
        TK::ShownText(TK::Utf16ToUtf8(std::u16string(name.substr(0, kShown))), TK::ShownAs::kName) +
        "\"";
    if (name.size() > kShown) shown += "...";
    for (const auto& configured : kFromConfiguration)
        if (name == configured.name)
            return shown + " is not taken: the importer reads it " + configured.when +
                   ", from " + configured.where + "; a script's value would not act";
    // Of another letter case: pointed to, and where it is set.
    for (const auto& configured : kFromConfiguration)
        if (SameText(name, configured.name))
            return shown + " is not taken: the importer has no setting of that name; " +
                   TK::Utf16ToUtf8(configured.name) +
                   " (of another letter case) is read " + configured.when + ", from " +
                   configured.where + "; a script's value would not act";
    // Near it: names a few edits away; else those of its group; else all.
    std::vector<const char16_t*> near;
    for (const char16_t* known : kNames)
        if (NameDistance(name, known) <= 3) near.push_back(known);
    if (near.empty()) {
        for (const char16_t* known : kNames)
            if (!Group(name).empty() && SameText(Group(name), Group(known))) near.push_back(known);
    }
    if (near.empty()) near.assign(std::begin(kNames), std::end(kNames));
    std::string names;
    for (const char16_t* known : near)
        names += (names.empty() ? "" : ", ") + TK::Utf16ToUtf8(known);
    return shown + " is not taken: the importer has no setting of that name (" +
           (near.size() == std::size(kNames) ? "its settings: " : "near it: ") + names + ")";
}

}  // namespace HLS
