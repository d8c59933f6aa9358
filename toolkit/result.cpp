/*
 * Turns packed result values into texts and manages the text records that results share. Tables
 * are kept by category in one registry, where lookups share a lock and registration takes it
 * alone. GetMessage asks the registry first and otherwise builds a text from the numbers. Each
 * result with texts holds one count on its record, and the last to let go deletes it.
 */
#include "toolkit/result.h"

#include <map>
#include <mutex>
#include <new>
#include <shared_mutex>

namespace TK {

namespace {

const ErrorTextEntry kGenericTable[] = {{14, u"Out of memory"}};

// Must stay in ascending code order, since Find halves the range by comparing codes.
const ErrorTextEntry kSocketTable[] = {
    {12000, u"SOCKERR_SOCKETERR"},      {12001, u"SOCKERR_BADPROTOCOL"},
    {12002, u"SOCKERR_BADADDRESS"},     {12003, u"SOCKERR_BADSOCKVER"},
    {12004, u"SOCKERR_SOCKUNAVAIL"},    {12005, u"SOCKERR_ALREADYOPEN"},
    {12006, u"SOCKERR_NOTOPEN"},        {12007, u"SOCKERR_NOTCONNECTED"},
    {12008, u"SOCKERR_NOTLISTENING"},   {12009, u"SOCKERR_TOOMANYLISTENS"},
    {12010, u"SOCKERR_TIMEDOUT"},       {12011, u"SOCKERR_WOULDBLOCK"},
    {12012, u"SOCKERR_BUFFERTOOSMALL"}, {12013, u"SOCKERR_MALLOC"},
    {12014, u"SOCKERR_UNIMPLEMENTED"},  {12015, u"SOCKERR_ADDRINUSE"},
    {12016, u"SOCKERR_NOTSUPPORTED"},   {12017, u"SOCKERR_INTERRUPTED"},
    {12018, u"SOCKERR_NETDOWN"},        {12019, u"SOCKERR_CONNREFUSED"},
    {12020, u"SOCKERR_CONNABORTED"},    {12021, u"SOCKERR_CONNRESET"},
};

const ErrorTextEntry kXmlTable[] = {
    {512, u"XML_UNDOCUMENTED_ERROR"},
    {513, u"XML_PARSE_ERROR"},
    {514, u"XML_ELEMENT_NOT_EXPECTED"},
    {515, u"XML_ATTRIBUTE_NOT_EXPECTED"},
};

struct TableRef {
    size_t count;
    const ErrorTextEntry* entries;
};

class Registry {
public:
    Registry() {
        Add(7, std::size(kGenericTable), kGenericTable);
        Add(0x1103, std::size(kSocketTable), kSocketTable);
        Add(0x1104, std::size(kXmlTable), kXmlTable);
    }

    // Keeps only the pointer, so the table must stay in place after registration. ErrorText::Find
    // reaches categories up to 0x1FFF, the width of that field in a result value.
    void Add(uint16_t category, size_t count, const ErrorTextEntry* table) {
        std::unique_lock lock(mutex_);
        tables_.emplace(category, TableRef{count, table});
    }

    const char16_t* Find(uint16_t category, uint16_t code) const {
        std::shared_lock lock(mutex_);
        auto [begin, end] = tables_.equal_range(category);
        for (auto it = begin; it != end; ++it) {
            const TableRef& t = it->second;
            if (t.count == 0 || t.entries == nullptr) continue;
            // Signed, because high drops to -1 when the code is below the first entry: with the
            // four XML entries, code 511 tries index 1, then 0, then ends. Code 515 tries 1, 2 and
            // 3. A miss moves on to the category's next table.
            long low = 0, high = static_cast<long>(t.count) - 1;
            while (low <= high) {
                long middle = (low + high) / 2;
                uint16_t c = t.entries[middle].code;
                if (c < code) {
                    low = middle + 1;
                } else if (c > code) {
                    high = middle - 1;
                } else {
                    return t.entries[middle].text;
                }
            }
        }
        return nullptr;
    }

private:
    mutable std::shared_mutex mutex_;
    std::multimap<uint16_t, TableRef> tables_;  // equal keys keep insertion order
};

Registry& TheRegistry() {
    static Registry registry;
    return registry;
}

// The built-in tables are there from static initialisation on.
[[maybe_unused]] const Registry& builtIn = TheRegistry();

}  // namespace

ResultT::ResultT(const ResultT& other) : value_(other.value_), texts_(other.texts_) {
    if (texts_) texts_->count.fetch_add(1, std::memory_order_relaxed);
}

ResultT& ResultT::operator=(const ResultT& other) {
    // Without this check, releasing the texts would also clear other.texts_ and self-assignment
    // would lose them.
    if (this != &other) {
        if (other.texts_) other.texts_->count.fetch_add(1, std::memory_order_relaxed);
        ReleaseTexts();
        value_ = other.value_;
        texts_ = other.texts_;
    }
    return *this;
}

void ResultT::SetTexts(const std::u16string& message, const std::u16string& detail) {
    auto* texts = new Texts;
    texts->message = message;
    texts->detail = detail;
    // Released only once the new record is filled; copies sharing the old record keep it.
    ReleaseTexts();
    texts_ = texts;
}

void ResultT::ReleaseTexts() {
    Texts* texts = texts_;
    texts_ = nullptr;
    // fetch_sub gives the count before the decrement, so 1 marks the last holder.
    if (texts && texts->count.fetch_sub(1, std::memory_order_acq_rel) == 1) delete texts;
}

StringWPtr ResultT::GetMessage(uint32_t value) {
    if (const char16_t* text = ErrorText::Find(value)) return StringW::Create(text);
    // With no entry for it, 0xA0050003 gives "Unknown category 5 error 3".
    return StringW::Format(u"Unknown category %d error %d", static_cast<int>(Category(value)),
                           static_cast<int>(Code(value)));
}

namespace ErrorText {

void RegisterCategory(uint16_t category, size_t count, const ErrorTextEntry* table) {
    TheRegistry().Add(category, count, table);
}

// For example, 0xB1032EEA splits into category 0x1103 and code 12010, which finds
// SOCKERR_TIMEDOUT.
const char16_t* Find(uint32_t value) {
    return TheRegistry().Find(static_cast<uint16_t>(ResultT::Category(value)),
                              static_cast<uint16_t>(ResultT::Code(value)));
}

}  // namespace ErrorText

}  // namespace TK
