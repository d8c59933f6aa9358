/*
 * Keeps pairs of names in hash chains that can be searched from either side, loads them from
 * static lists or an XML file, and answers language code questions from three built-in tables.
 * Each pair is one allocation linked into two chains. Look-ups return pointers into the pair's own
 * text, valid until the table is rebuilt or destroyed. The built-in tables are filled once, and
 * the free functions at the end search them, going through two tables where a number has to become
 * a name first.
 */
#include "framework/media/language_table.h"

#include <cstdio>
#include <cstring>
#include <new>

#include "framework/core/basesocket.h"
#include "framework/core/xml_paths.h"

namespace {

constexpr std::int32_t kFailed = static_cast<std::int32_t>(0xB0000001u);

// Changes A to Z only, whatever the locale, so bytes of 128 and above hash and compare as they
// are.
unsigned char Lower(unsigned char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<unsigned char>(c - 'A' + 'a') : c;
}

}  // namespace

// ---- KelixLanguageTable ----

void KelixLanguageTable::Construct() {
    for (int i = 0; i < kBuckets; ++i) {
        forward_[i] = nullptr;
        reverse_[i] = nullptr;
    }
    count_ = 0;
}

void KelixLanguageTable::Destroy() {
    // Every pair is in exactly one forward chain.
    for (int i = 0; i < kBuckets; ++i) {
        LANGUAGEPAIR* pair = forward_[i];
        while (pair != nullptr) {
            LANGUAGEPAIR* next = pair->next;
            delete pair;
            pair = next;
        }
    }
    // The reverse chains still point at the freed pairs until this clears them.
    Construct();
}

// Folds case first, so names that EqualNoCase accepts share a bucket. For "en", 'e' gives 101,
// then 110 XOR 202 is 164, which leaves 37. The result stays within 0 to 126, a valid index; null
// and the empty name give 0.
int KelixLanguageTable::Hash(const char* name) {
    int h = 0;
    if (name == nullptr) return 0;
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(name); *p != 0; ++p)
        h = (Lower(*p) ^ (2 * h)) % kBuckets;
    return h;
}

bool KelixLanguageTable::EqualNoCase(const char* a, const char* b) {
    if (a == nullptr || b == nullptr) return false;
    const unsigned char* x = reinterpret_cast<const unsigned char*>(a);
    const unsigned char* y = reinterpret_cast<const unsigned char*>(b);
    for (;; ++x, ++y) {
        if (Lower(*x) != Lower(*y)) return false;
        // The two bytes are equal here, so a zero means that both names end together.
        if (*x == 0) return true;
    }
}

std::size_t KelixLanguageTable::Build(const LANGUAGEPAIRTEXT* pairs, std::size_t count) {
    // Pairs already held are freed rather than dropped, so rebuilding a
    // table does not leak them.
    Destroy();
    std::size_t added = 0;
    if (pairs == nullptr) return 0;
    for (std::size_t i = 0; i < count; ++i) {
        if (Add(pairs[i].source, pairs[i].destination)) ++added;
    }
    return added;
}

bool KelixLanguageTable::Add(const char* source, const char* destination) {
    if (source == nullptr || destination == nullptr) return false;
    // Case is ignored here too: after "en", a pair with source "EN" is refused and the first one
    // stays.
    if (Lookup(source) != nullptr) return false;
    LANGUAGEPAIR* pair = new (std::nothrow) LANGUAGEPAIR;
    if (pair == nullptr) return false;
    if (!pair->source.Assign(source) || !pair->destination.Assign(destination)) {
        delete pair;
        return false;
    }
    pair->sourceText = pair->source.CStr();
    pair->destinationText = pair->destination.CStr();
    const int forward = Hash(source);
    const int reverse = Hash(destination);
    // Linking in at the head puts the newest pair first, which ReverseLookup relies on for its tie
    // rule.
    pair->next = forward_[forward];
    forward_[forward] = pair;
    pair->nextReverse = reverse_[reverse];
    reverse_[reverse] = pair;
    ++count_;
    return true;
}

const char* KelixLanguageTable::Lookup(const char* name) const {
    if (name == nullptr) return nullptr;
    for (const LANGUAGEPAIR* pair = forward_[Hash(name)]; pair != nullptr; pair = pair->next) {
        if (EqualNoCase(pair->sourceText, name)) return pair->destinationText;
    }
    return nullptr;
}

const char* KelixLanguageTable::ReverseLookup(const char* name) const {
    if (name == nullptr) return nullptr;
    const char* best = nullptr;
    std::size_t bestLength = 0;
    for (const LANGUAGEPAIR* pair = reverse_[Hash(name)]; pair != nullptr;
         pair = pair->nextReverse) {
        if (!EqualNoCase(pair->destinationText, name)) continue;
        const std::size_t length = std::strlen(pair->sourceText);
        // Only a strictly longer source replaces the best one: lengths 2, 7 and 7 in chain order
        // give the first 7, the pair added later.
        if (best == nullptr || length > bestLength) {
            best = pair->sourceText;
            bestLength = length;
        }
    }
    return best;
}

// ---- KelixLanguageTableXML ----

KelixLanguageTableXML::KelixLanguageTableXML(const char* path) {
    if (path == nullptr) return;
    std::FILE* file = std::fopen(path, "r");
    if (file == nullptr) return;
    QXLibrary::FPSOCKET socket;
    socket.AttachFile(file);
    if (AttachSocket(&socket)) {
        std::int32_t result = 0;
        // Entries that arrive during these passes are handled while the constructor still runs, so
        // an override in a class derived from this one would not be called.
        do {
            result = ReadAndParse();
        } while (result >= 0);
        readResult_ = result == XmlResult::kEndOfFile ? 0 : result;
        DetachSocket(&socket);
    }
    std::fclose(file);
}

std::int32_t KelixLanguageTableXML::OnError(std::int32_t) {
    return 0;
}

// Collects the two names and adds the pair when the entry for the language itself comes, so that
// entry has to follow its names. The names are held in locals, so one call must bring a language
// complete. A second srcname before the language entry is a failure; pairs added earlier remain.
std::int32_t KelixLanguageTableXML::OnElements(const char*, XMLPATHVALUE* const* entries,
                                               std::size_t count) {
    STRINGBUFFER source;
    STRINGBUFFER destination;
    for (std::size_t i = 0; i < count; ++i) {
        const XMLPATHVALUE* entry = entries[i];
        if (entry == nullptr) return kFailed;
        const bool hasValue = entry->valueText != nullptr && entry->valueText[0] != 0;
        if (XmlIsPath("languages", entry) && XmlIsEmptyValue(entry)) continue;
        if (XmlIsPath("languages/language", entry) && XmlIsEmptyValue(entry)) {
            // A missing name goes in as null, which Add refuses. A repeated source is a failure
            // here, whereas Build skips it.
            if (!Add(source.IsSet() ? source.CStr() : nullptr,
                     destination.IsSet() ? destination.CStr() : nullptr))
                return kFailed;
            source.Clear();
            destination.Clear();
        } else if (XmlIsPath("languages/language/srcname", entry) && !source.IsSet() && hasValue) {
            if (!source.Assign(entry->valueText)) return kFailed;
        } else if (XmlIsPath("languages/language/dstname", entry) && !destination.IsSet() &&
                   hasValue) {
            if (!destination.Assign(entry->valueText)) return kFailed;
        } else {
            return kFailed;
        }
    }
    return 0;
}

// ---- built-in dictionaries ----

namespace {

struct BuiltInTables {
    KelixLanguageTable iso6391;
    KelixLanguageTable iso6392;
    KelixLanguageTable quickTime;

    BuiltInTables() {
        using namespace LanguageTableData;
        iso6391.Build(kLanguageToIso6391, kLanguageToIso6391Count);
        iso6392.Build(kLanguageToIso6392, kLanguageToIso6392Count);
        quickTime.Build(kLanguageToQuickTime, kLanguageToQuickTimeCount);
    }
};

// The first caller builds the tables and other threads wait until they are complete, so a static
// initialiser elsewhere may use them before kBuiltAtLoad is set.
const BuiltInTables& BuiltIn() {
    static const BuiltInTables tables;
    return tables;
}

// Builds the dictionaries while the module loads, so that later readers on
// any thread find them complete.
[[maybe_unused]] const bool kBuiltAtLoad = (BuiltIn(), true);

}  // namespace

const KelixLanguageTable& LanguageToIso6391() {
    return BuiltIn().iso6391;
}

const KelixLanguageTable& LanguageToIso6392() {
    return BuiltIn().iso6392;
}

const KelixLanguageTable& LanguageToQuickTime() {
    return BuiltIn().quickTime;
}

const char* LanguageNameFromIso6391(const char* code) {
    return LanguageToIso6391().ReverseLookup(code);
}

const char* LanguageNameFromIso6392(const char* code) {
    return LanguageToIso6392().ReverseLookup(code);
}

const char* QuickTimeLanguageCode(const char* nameOrCode) {
    return LanguageToQuickTime().Lookup(nameOrCode);
}

const char* Iso639Code(const char* text) {
    if (text == nullptr) return nullptr;
    // Turns a QuickTime number into a name; taking the longest source favours a full name over a
    // short code with the same number. Other text is looked up as it stands.
    const char* name = LanguageToQuickTime().ReverseLookup(text);
    if (name == nullptr) name = text;
    const char* code = LanguageToIso6391().Lookup(name);
    if (code == nullptr) code = LanguageToIso6392().Lookup(name);
    return code;
}
