#pragma once
// The process-wide store of named, typed run-time settings of the importer's web and
// cache layers. Components that must react to a change register as watchers and are
// told the name of every property a notifying write touches.

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace TK {

template <class Ch>
class PropertyWatcher {
public:
    virtual void PropertyBagChanged(const Ch* name) = 0;

protected:
    ~PropertyWatcher() = default;
};

}  // namespace TK

// The second integer kind: a distinct type, so that a lookup of one kind never finds
// a value stored as the other.
struct PropertyInt2 {
    std::int32_t value = 0;
    bool operator==(const PropertyInt2&) const = default;
};

// index 0 int, 1 int2, 2 wide string.
using PropertyVariant = std::variant<std::int32_t, PropertyInt2, std::u16string>;

class PropertyBag {
public:
    using Watcher = TK::PropertyWatcher<char16_t>;

    PropertyBag() = default;
    PropertyBag(const PropertyBag&) = delete;
    PropertyBag& operator=(const PropertyBag&) = delete;

    // Each takes the value lock itself.
    bool GetString(const char16_t* name, std::u16string& out);
    bool GetValue(const char16_t* name, PropertyVariant& out);
    void SetString(const char16_t* name, const char16_t* value);
    void SetInt(const char16_t* name, std::int32_t value);

    // For a caller that holds the value lock; pointers stay valid only while it is held
    // and the entry is not changed.
    void Lock() { values_lock_.lock(); }
    void Unlock() { values_lock_.unlock(); }
    const char16_t* FindString(const char16_t* name);
    std::int32_t* FindInt(const char16_t* name);
    std::int32_t* FindInt2(const char16_t* name);
    void PutString(const char16_t* name, const char16_t* text);
    void PutWString(const char16_t* name, std::u16string text);
    void PutInt(const char16_t* name, std::int32_t value);
    void PutInt2(const char16_t* name, std::int32_t value);

    void AddWatcher(Watcher* watcher);
    void RemoveWatcher(Watcher* watcher);
    // Tells every watcher, in registration order; the value lock must not be held.
    void Notify(const char16_t* name);

    std::size_t Count();

private:
    PropertyVariant* Find(const char16_t* name);

    std::map<std::u16string, PropertyVariant> values_;
    std::mutex values_lock_;
    std::mutex watchers_lock_;
    std::vector<Watcher*> watchers_;
};

// Scoped hold of the bag's value lock.
class PropertyBagLock {
public:
    explicit PropertyBagLock(PropertyBag& bag) : bag_(bag) { bag_.Lock(); }
    ~PropertyBagLock() { bag_.Unlock(); }
    PropertyBagLock(const PropertyBagLock&) = delete;
    PropertyBagLock& operator=(const PropertyBagLock&) = delete;

private:
    PropertyBag& bag_;
};

// The process's bag: null before the importer is initialised and after it has shut down.
PropertyBag* ProcessPropertyBag();
void SetProcessPropertyBag(PropertyBag* bag);

// A dotted version such as "1.2": at most four decimal numbers separated by '.'; none
// for any other text.
std::optional<std::vector<std::uint32_t>> ParseDottedVersion(const std::u16string& text);
