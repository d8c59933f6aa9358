/*
 * Compares the loaded configuration document with the key lists and returns readable texts about
 * what does not act as written; nothing in the document is changed. The lists are expanded into a
 * set of full key paths, and the set of sections is derived from those paths, so all checks share
 * one source. Walk goes down the document against both sets, while CheckNumber asks for each
 * listed number key by name and compares its text with the row's range. Script settings use the
 * same key set to tell a name from the configuration file from one that is simply unknown.
 */
#include "importer/base/configuration_check.h"

#include <algorithm>
#include <optional>
#include <set>
#include <type_traits>

#include "importer/base/config_keys.h"
#include "importer/net/setting_names.h"
#include "toolkit/shown_text.h"
#include "toolkit/utf.h"

namespace DPIPEL {

namespace {

// Every key the importer reads, as "Section/Key" ("Diag/Net/RxHistogram/Min" under a path).
const std::set<std::u16string>& KnownKeys() {
    // Built at the first call and then shared. The language makes the start of a static local
    // happen once even if several threads arrive together, and the set is const afterwards.
    static const std::set<std::u16string> keys = [] {
        std::set<std::u16string> known;
// The names are turned into text and joined into one literal: the row FrontEnd, BufferCount gives
// u"FrontEnd/BufferCount". The remaining columns are accepted only so that the argument count fits
// the list.
#define KEY6(S, K, A, B, C, D) known.insert(u## #S u"/" u## #K);
#define KEY4(S, K, A, B) known.insert(u## #S u"/" u## #K);
#define DIAG(K, A, B) known.insert(u"Diag/Net/RxHistogram/" u## #K);
        DPIPEL_UNSIGNED_KEYS(KEY6)
        DPIPEL_SIGNED_KEYS(KEY6)
        DPIPEL_TEXT_KEYS(KEY4)
        IMPORTER_UNSIGNED_KEYS(KEY6)
        IMPORTER_TEXT_KEYS(KEY4)
        DPIPEL_DIAG_KEYS(DIAG)
#undef KEY6
#undef KEY4
#undef DIAG
        // Text keys whose defaults are made from the system's folders.
        for (const char16_t* key : {u"Cache/DiskFolder", u"WebCache/DiskFolder",
                                    u"Debug/RawDumpPath", u"Web/HttpReferrer"})
            known.insert(key);
        return known;
    }();
    return keys;
}

// Every section and path the keys lie under ("FrontEnd", "Diag", "Diag/Net", ...).
const std::set<std::u16string>& KnownSections() {
    static const std::set<std::u16string> sections = [] {
        std::set<std::u16string> known;
        // Each prefix that ends before a slash is a section. "Diag/Net/RxHistogram/Min" yields
        // "Diag", "Diag/Net" and "Diag/Net/RxHistogram", so Walk can pass through the outer nodes
        // although they hold no listed key themselves.
        for (const std::u16string& key : KnownKeys())
            for (std::size_t slash = key.find(u'/'); slash != std::u16string::npos;
                 slash = key.find(u'/', slash + 1))
                known.insert(key.substr(0, slash));
        return known;
    }();
    return sections;
}

// The names of `known` a few edits from `name` (letter case aside), else those that share
// its last part or its section.
std::string Near(const std::u16string& name, const std::set<std::u16string>& known) {
    std::vector<std::u16string> near;
    // The set is sorted, so the suggestions come out in the order of their names. With nothing
    // within a distance of three the returned text is empty and the caller's sentence simply
    // closes without a hint.
    for (const std::u16string& candidate : known)
        if (HLS::NameDistance(name, candidate) <= 3) near.push_back(candidate);
    std::string text;
    for (const std::u16string& candidate : near)
        text += (text.empty() ? "" : ", ") + TK::Utf16ToUtf8(candidate);
    return text.empty() ? std::string() : " (near it: " + text + ")";
}

std::string Shown(const std::u16string& name) {
    return "\"" + TK::ShownText(TK::Utf16ToUtf8(name), TK::ShownAs::kName) + "\"";
}

using Tree = TK::ConfigFile_I<char16_t>;

std::string UnreadSection(const std::u16string& section) {
    return "section " + Shown(section) + " is not read: the importer has no section of that name" +
           Near(section, KnownSections()) + "; the defaults of its keys hold";
}

// The node's keys and sections under `path` ("" for the root, whose attributes are no keys).
void Walk(Tree::Node& node, const std::u16string& path, std::vector<std::string>& unread) {
    // An unknown section gets a single text and is not entered, so its keys are not reported one
    // by one. Known sections are entered with their full path, which is what both sets are keyed
    // by.
    if (!path.empty()) {
        for (const auto& entry : node.values) {
            const std::u16string key = path + u"/" + entry.first;
            if (KnownKeys().count(key) == 0)
                unread.push_back("key " + Shown(key) +
                                 " is not read: the importer has no key of that name" +
                                 Near(key, KnownKeys()) + "; its default holds");
        }
    }
    for (const auto& entry : node.children) {
        const std::u16string section = path.empty() ? entry.first : path + u"/" + entry.first;
        if (KnownSections().count(section) == 0) {
            unread.push_back(UnreadSection(section));
        } else if (entry.second != nullptr) {
            Walk(*entry.second, section, unread);
        }
    }
}

// A number key's value the importer cannot take as written: no whole number (its default
// holds), or one outside its range (the nearest bound is used).
template <class Number>
void CheckNumber(TK::ConfigFile_Env<char16_t>& configuration, const char16_t* section,
                 const char16_t* key, Number least, Number fallback, Number most,
                 std::vector<std::string>& told) {
    // The null fallback tells an absent key from one that was given: an absent key has nothing to
    // report.
    const char16_t* text = configuration.GetString(section, key, nullptr);
    if (text == nullptr) return;
    const std::u16string name = std::u16string(section) + u"/" + key;
    const std::string head = "key " + Shown(name) + " has the value " + Shown(text);
    std::optional<Number> value;
    // The parser is chosen at compile time by the type of the range. AudioCodec/DecodePrimeDelay
    // needs the signed one, as its minimum and default are -1.
    if constexpr (std::is_signed_v<Number>) {
        value = TK::ParseSignedText(text);
    } else {
        value = TK::ParseUnsignedText(text);
    }
    // The three cases exclude each other, and a value equal to a bound passes. For
    // FrontEnd/BufferCount (10, 100, 1000) the text "5" is told as replaced by 10, "2000" by 1000,
    // and "x" by the default 100.
    if (!value) {
        told.push_back(head + ", which is no whole number: its default " +
                       std::to_string(fallback) + " holds");
    } else if (*value < least) {
        told.push_back(head + ", below its least " + std::to_string(least) + ": " +
                       std::to_string(least) + " is used");
    } else if (*value > most) {
        told.push_back(head + ", past its most " + std::to_string(most) + ": " +
                       std::to_string(most) + " is used");
    }
}

}  // namespace

std::vector<std::string> ValuesNotTaken(TK::ConfigFile_Env<char16_t>& configuration) {
    std::vector<std::string> told;
    if (!configuration.Instance()->HasRoot()) return told;
// The type is given explicitly because the rows hold plain int literals; otherwise the range would
// be deduced as int and the parsed value cut down to it.
#define UNSIGNED_KEY(S, K, MIN, DEF, MAX, NEW)                                              \
    CheckNumber<std::uint64_t>(configuration, u## #S, u## #K, MIN, DEF, MAX, told);
#define SIGNED_KEY(S, K, MIN, DEF, MAX, NEW) \
    CheckNumber<std::int64_t>(configuration, u## #S, u## #K, MIN, DEF, MAX, told);
    DPIPEL_UNSIGNED_KEYS(UNSIGNED_KEY)
    IMPORTER_UNSIGNED_KEYS(UNSIGNED_KEY)
    DPIPEL_SIGNED_KEYS(SIGNED_KEY)
#undef UNSIGNED_KEY
#undef SIGNED_KEY
    return told;
}

std::vector<std::string> GivenMoreThanOnce(TK::ConfigFile_Env<char16_t>& configuration) {
    std::vector<std::string> told;
    for (const std::u16string& key : configuration.Instance()->RepeatedKeys())
        told.push_back("key " + Shown(key) + " is given more than once: the last one acts");
    for (const std::u16string& section : configuration.Instance()->RepeatedSections())
        told.push_back("section " + Shown(section) +
                       " is given more than once: its keys are read from each, the last of a "
                       "key acting");
    return told;
}

// Starts from the general refusal and replaces it only if the name turns out to be a key of the
// configuration file. A setting that is known, or refused for another reason, passes through as it
// came.
std::string ScriptSettingRefusal(std::u16string_view name) {
    std::string refusal = HLS::UnknownSettingRefusal(name);
    // This depends on the exact wording of HLS::UnknownSettingRefusal. If that phrase changes
    // there, the search fails and configuration keys get the general refusal again, with no error
    // at build time.
    if (refusal.empty() || refusal.find("has no setting of that name") == std::string::npos)
        return refusal;
    for (const std::u16string& key : KnownKeys()) {
        // Equal length and distance zero mean the same name apart from letter case:
        // "frontend/buffercount" matches FrontEnd/BufferCount, 20 characters each. The length is
        // compared first because it is cheap and rules out most keys.
        if (key.size() != name.size() || HLS::NameDistance(key, name) != 0) continue;
        const std::u16string shown(name);
        return Shown(shown) + " is not taken: " +
               (key == name ? std::string("it is")
                            : "the importer has no setting of that name; " +
                                  TK::Utf16ToUtf8(key) + " (of another letter case) is") +
               " a key of the importer's configuration file ingestor.xml, read from there when "
               "the importer starts: it is set there, not by a script";
    }
    return refusal;
}

std::vector<std::string> UnreadConfiguration(TK::ConfigFile_Env<char16_t>& configuration) {
    std::vector<std::string> unread;
    Tree& document = *configuration.Instance();
    if (!document.HasRoot()) return unread;
    // The walk begins with an empty path, so top-level sections are named without a leading slash
    // and the root's own attributes are passed over.
    if (Tree::Node* root = document.GetRootNode()) Walk(*root, u"", unread);
    return unread;
}

}  // namespace DPIPEL
