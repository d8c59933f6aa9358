#pragma once

#include <cstddef>
#include <cstdint>

#include "framework/core/logx.h"
#include "framework/core/stringbuffer.h"
#include "framework/core/xml_transaction.h"

// One source and destination name of a static pair list.
struct LANGUAGEPAIRTEXT {
    const char* source;
    const char* destination;
};

// One pair of a language table, in the forward chain of its source's bucket
// and the reverse chain of its destination's bucket. Owned by its table.
struct LANGUAGEPAIR {
    LANGUAGEPAIR* next = nullptr;
    LANGUAGEPAIR* nextReverse = nullptr;
    STRINGBUFFER source;
    STRINGBUFFER destination;
    const char* sourceText = nullptr;
    const char* destinationText = nullptr;
};

// A two-way dictionary of names with ASCII case-insensitive look-up: 127
// forward buckets keyed by source, 127 reverse buckets keyed by destination;
// a source is present at most once. No locking: filled first, read after.
class KelixLanguageTable {
public:
    static constexpr int kBuckets = 127;

    KelixLanguageTable() { Construct(); }
    virtual ~KelixLanguageTable() { Destroy(); }
    KelixLanguageTable(const KelixLanguageTable&) = delete;
    KelixLanguageTable& operator=(const KelixLanguageTable&) = delete;

    // All buckets empty.
    void Construct();
    // Frees every pair; the buckets are empty afterwards.
    void Destroy();

    // h = (tolower(c) XOR 2h) mod 127 over the bytes of the name.
    static int Hash(const char* name);
    // Same length and equal bytes after ASCII tolower; false for a null text.
    static bool EqualNoCase(const char* a, const char* b);

    // Empties the table, then adds each pair in order, skipping a pair with a
    // null name or whose source is already present. The number added.
    std::size_t Build(const LANGUAGEPAIRTEXT* pairs, std::size_t count);
    // False when either name is null, the source is present, or no memory.
    bool Add(const char* source, const char* destination);
    // The destination of the source equal to name; null when none.
    const char* Lookup(const char* name) const;
    // The longest source whose destination equals name (on equal length the
    // one added later); null when none.
    const char* ReverseLookup(const char* name) const;

    std::size_t Count() const { return count_; }

private:
    LANGUAGEPAIR* forward_[kBuckets];
    LANGUAGEPAIR* reverse_[kBuckets];
    std::size_t count_ = 0;
};

// A language table read from a file:
//   <languages><language><srcname>..</srcname><dstname>..</dstname></language>..</languages>
// The file is read once, at construction; the table keeps the pairs read up
// to the first failure, which is not reported to the owner.
class KelixLanguageTableXML : public KelixLanguageTable,
                              public XMLHANDLER,
                              public QXLibrary::QXLOGX {
public:
    // path may be null (an empty table).
    explicit KelixLanguageTableXML(const char* path);
    ~KelixLanguageTableXML() override = default;

    std::int32_t OnError(std::int32_t code) override;
    std::int32_t OnElements(const char* rootPath, XMLPATHVALUE* const* entries,
                            std::size_t count) override;

    // What reading the file came to: 0, the XML failure code, or 0xB0000001
    // for a refused entry; for diagnostics only.
    std::int32_t ReadResult() const { return readResult_; }

private:
    std::int32_t readResult_ = 0;
};

// The built-in dictionaries, built from their static lists when the module
// loads and read-only afterwards.
const KelixLanguageTable& LanguageToIso6391();
const KelixLanguageTable& LanguageToIso6392();
const KelixLanguageTable& LanguageToQuickTime();

// The English language name of an ISO 639-1 / ISO 639-2 code; null when unknown.
const char* LanguageNameFromIso6391(const char* code);
const char* LanguageNameFromIso6392(const char* code);
// The QuickTime language number (decimal text) of a name or ISO code.
const char* QuickTimeLanguageCode(const char* nameOrCode);
// The ISO 639-1 code (else ISO 639-2 code) of a language name, an ISO code or
// a QuickTime language number; null when unknown.
const char* Iso639Code(const char* text);

// The static pair lists (generated; see tools/gen_language_tables.py).
namespace LanguageTableData {
extern const LANGUAGEPAIRTEXT kLanguageToIso6391[];
extern const std::size_t kLanguageToIso6391Count;
extern const LANGUAGEPAIRTEXT kLanguageToIso6392[];
extern const std::size_t kLanguageToIso6392Count;
extern const LANGUAGEPAIRTEXT kLanguageToQuickTime[];
extern const std::size_t kLanguageToQuickTimeCount;
}  // namespace LanguageTableData
