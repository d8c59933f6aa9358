/*
 * Stores named values of three kinds and tells watchers the name of a value that was set. Values
 * and watchers have a lock each: a Set call writes under the value lock, releases it, then
 * notifies under the watcher lock. The Find and Put methods take no lock and tell no watcher, so
 * their caller holds the value lock and, where watchers must know, calls Notify after unlocking.
 */
#include "importer/net/property_bag.h"

#include <algorithm>
#include <atomic>

namespace {

std::atomic<PropertyBag*> process_bag{nullptr};

}  // namespace

PropertyBag* ProcessPropertyBag() {
    return process_bag.load(std::memory_order_acquire);
}

void SetProcessPropertyBag(PropertyBag* bag) {
    // Pairs with the acquire load in ProcessPropertyBag: a thread that gets the pointer also sees
    // what was written to the bag before this store.
    process_bag.store(bag, std::memory_order_release);
}

PropertyVariant* PropertyBag::Find(const char16_t* name) {
    auto it = values_.find(name);
    return it == values_.end() ? nullptr : &it->second;
}

bool PropertyBag::GetString(const char16_t* name, std::u16string& out) {
    std::lock_guard<std::mutex> hold(values_lock_);
    const char16_t* text = FindString(name);
    if (text == nullptr) return false;
    // Copied under the lock, since a later write to the entry may invalidate the pointer.
    out = text;
    return true;
}

bool PropertyBag::GetValue(const char16_t* name, PropertyVariant& out) {
    std::lock_guard<std::mutex> hold(values_lock_);
    PropertyVariant* value = Find(name);
    if (value == nullptr) return false;
    out = *value;
    return true;
}

void PropertyBag::SetString(const char16_t* name, const char16_t* value) {
    {
        std::lock_guard<std::mutex> hold(values_lock_);
        PutString(name, value);
    }
    Notify(name);
}

void PropertyBag::SetInt(const char16_t* name, std::int32_t value) {
    {
        std::lock_guard<std::mutex> hold(values_lock_);
        PutInt(name, value);
    }
    Notify(name);
}

const char16_t* PropertyBag::FindString(const char16_t* name) {
    PropertyVariant* value = Find(name);
    auto* text = value != nullptr ? std::get_if<std::u16string>(value) : nullptr;
    return text != nullptr ? text->c_str() : nullptr;
}

std::int32_t* PropertyBag::FindInt(const char16_t* name) {
    PropertyVariant* value = Find(name);
    return value != nullptr ? std::get_if<std::int32_t>(value) : nullptr;
}

std::int32_t* PropertyBag::FindInt2(const char16_t* name) {
    PropertyVariant* value = Find(name);
    auto* number = value != nullptr ? std::get_if<PropertyInt2>(value) : nullptr;
    return number != nullptr ? &number->value : nullptr;
}

void PropertyBag::PutString(const char16_t* name, const char16_t* text) {
    // Null is stored as an empty string, so FindString then gives "" rather than null.
    PutWString(name, text != nullptr ? std::u16string(text) : std::u16string());
}

void PropertyBag::PutWString(const char16_t* name, std::u16string text) {
    values_[name] = std::move(text);
}

void PropertyBag::PutInt(const char16_t* name, std::int32_t value) {
    // The kind is replaced with the value: FindString and FindInt2 now give null for this name.
    values_[name] = value;
}

void PropertyBag::PutInt2(const char16_t* name, std::int32_t value) {
    values_[name] = PropertyInt2{value};
}

void PropertyBag::AddWatcher(Watcher* watcher) {
    std::lock_guard<std::mutex> hold(watchers_lock_);
    if (std::find(watchers_.begin(), watchers_.end(), watcher) == watchers_.end())
        watchers_.push_back(watcher);
}

void PropertyBag::RemoveWatcher(Watcher* watcher) {
    // Waits for a Notify running on another thread, so the bag no longer calls the watcher once
    // this returns.
    std::lock_guard<std::mutex> hold(watchers_lock_);
    auto it = std::find(watchers_.begin(), watchers_.end(), watcher);
    if (it != watchers_.end()) watchers_.erase(it);
}

void PropertyBag::Notify(const char16_t* name) {
    std::lock_guard<std::mutex> hold(watchers_lock_);
    // Callbacks run under the watcher lock, which is not recursive: they may read values, but must
    // not call SetString, SetInt, Notify, AddWatcher or RemoveWatcher on this bag.
    for (Watcher* watcher : watchers_) watcher->PropertyBagChanged(name);
}

std::size_t PropertyBag::Count() {
    std::lock_guard<std::mutex> hold(values_lock_);
    return values_.size();
}

std::optional<std::vector<std::uint32_t>> ParseDottedVersion(const std::u16string& text) {
    std::vector<std::uint32_t> numbers;
    std::size_t at = 0;
    while (true) {
        std::uint64_t number = 0;
        const std::size_t first = at;
        while (at < text.size() && text[at] >= u'0' && text[at] <= u'9') {
            number = number * 10 + static_cast<std::uint64_t>(text[at] - u'0');
            // Checked at each digit, so the number is at most 4294967295 before the next one and
            // the 64-bit product cannot overflow.
            if (number > 0xFFFFFFFFu) return std::nullopt;
            ++at;
        }
        // Without a digit here the text is refused, as "", "1..2" and "1." are; a fifth number is
        // refused before it is stored.
        if (at == first || numbers.size() == 4) return std::nullopt;
        numbers.push_back(static_cast<std::uint32_t>(number));
        if (at == text.size()) return numbers;
        if (text[at] != u'.') return std::nullopt;
        ++at;
    }
}
