/*
 * Implements a registry key as no more than a hive and a path, so each operation on an open key
 * loads the hive again and looks path_ up afresh. Reads search a private image filled by ReadHive.
 * Edits run as a callback inside UpdateHive, under its exclusive lock, and the status the callback
 * returns decides whether the file is rewritten. Open or Create has to succeed first; until then
 * the operations answer kRegistryInvalidParameter. A key that was deleted while still open here
 * shows up as kRegistryNotFound.
 */
#include "platform/os/registry.h"

#include <cstring>

#include "platform/os/registry_store.h"

namespace platform {

using registry_detail::ChildPath;
using registry_detail::HiveImage;
using registry_detail::KeyRecord;
using registry_detail::NormalisePath;
using registry_detail::SameName;

namespace {

const RegistryValue* FindValue(const KeyRecord& key, const std::string& name) {
    for (const RegistryValue& value : key.values)
        if (SameName(value.name, name)) return &value;
    return nullptr;
}

// Checking for the separator keeps a mere common prefix out: "Soft\App" is below "Soft",
// "Software" is not. A path is not below itself.
bool IsBelow(const std::string& path, const std::string& parent) {
    return path.size() > parent.size() + 1 && path[parent.size()] == '\\' &&
           SameName(path.substr(0, parent.size()), parent);
}

}  // namespace

long RegistryKey::Open(RegistryHive hive, const std::string& path) {
    // Cleared first, so a failed call leaves the object closed even if it was open on another key
    // before.
    open_ = false;
    std::string normal;
    if (!NormalisePath(path, &normal)) return kRegistryInvalidParameter;
    HiveImage image;
    long status = registry_detail::ReadHive(hive, &image);
    if (status != kRegistryOk) return status;
    KeyRecord* key = image.Find(normal);
    if (key == nullptr) return kRegistryNotFound;
    hive_ = hive;
    // Takes the spelling held in the store, not the caller's. It has to be a copy, since key
    // points into the local image.
    path_ = key->path;
    open_ = true;
    return kRegistryOk;
}

long RegistryKey::Create(RegistryHive hive, const std::string& path) {
    open_ = false;
    std::string normal;
    if (!NormalisePath(path, &normal)) return kRegistryInvalidParameter;
    std::string made;
    // The image dies when UpdateHive returns, so the path is copied out inside the callback. The
    // members are set only after the status is known, because saving can still fail once the
    // callback has succeeded.
    long status = registry_detail::UpdateHive(hive, [&](HiveImage& image) {
        made = image.Make(normal)->path;
        return static_cast<long>(kRegistryOk);
    });
    if (status != kRegistryOk) return status;
    hive_ = hive;
    path_ = made;
    open_ = true;
    return kRegistryOk;
}

long RegistryKey::GetValue(const std::string& name, RegistryValue* value) const {
    if (!open_) return kRegistryInvalidParameter;
    HiveImage image;
    long status = registry_detail::ReadHive(hive_, &image);
    if (status != kRegistryOk) return status;
    KeyRecord* key = image.Find(path_);
    if (key == nullptr) return kRegistryNotFound;  // deleted meanwhile
    const RegistryValue* found = FindValue(*key, name);
    if (found == nullptr) return kRegistryNotFound;
    // With a null value the call only tells whether the name exists.
    if (value != nullptr) *value = *found;
    return kRegistryOk;
}

long RegistryKey::QueryValue(const std::string& name, std::uint32_t* type, void* data,
                             std::uint32_t* size) const {
    if (data != nullptr && size == nullptr) return kRegistryInvalidParameter;
    RegistryValue value;
    long status = GetValue(name, &value);
    if (status != kRegistryOk) return status;
    if (type != nullptr) *type = value.type;
    const auto needed = static_cast<std::uint32_t>(value.data.size());
    if (size == nullptr) return kRegistryOk;
    // The caller's room is kept before *size is overwritten with the needed size. For a 4-byte
    // value and a 2-byte buffer, *size becomes 4, *type is set, and kRegistryMoreData comes back
    // with the buffer untouched.
    const std::uint32_t room = *size;
    *size = needed;
    // Tested before the room, so asking for the size succeeds whatever *size held on entry.
    if (data == nullptr) return kRegistryOk;
    if (room < needed) return kRegistryMoreData;
    if (needed > 0) std::memcpy(data, value.data.data(), needed);
    return kRegistryOk;
}

long RegistryKey::GetString(const std::string& name, std::string* text) const {
    RegistryValue value;
    long status = GetValue(name, &value);
    if (status != kRegistryOk) return status;
    if (value.type != kRegString && value.type != kRegExpandString)
        return kRegistryInvalidParameter;
    std::string all(value.data.begin(), value.data.end());
    // The bytes 'H', 'i', 0 give "Hi". Without a NUL, find() gives npos and substr() takes all the
    // bytes.
    if (text != nullptr) *text = all.substr(0, all.find('\0'));
    return kRegistryOk;
}

long RegistryKey::GetDword(const std::string& name, std::uint32_t* result) const {
    RegistryValue value;
    long status = GetValue(name, &value);
    if (status != kRegistryOk) return status;
    if (value.type != kRegDword || value.data.size() != 4) return kRegistryInvalidParameter;
    // Stored little-endian, as Win32 stores a DWORD.
    std::uint32_t number = 0;
    // Goes from the highest byte down: 78 56 34 12 builds 0x12, 0x1234, 0x123456 and then
    // 0x12345678.
    for (int i = 3; i >= 0; --i) number = (number << 8) | value.data[static_cast<std::size_t>(i)];
    if (result != nullptr) *result = number;
    return kRegistryOk;
}

long RegistryKey::SetValue(const std::string& name, std::uint32_t type, const void* data,
                           std::uint32_t size) {
    // Null data is accepted with size 0 and stores an empty value.
    if (!open_ || (data == nullptr && size != 0)) return kRegistryInvalidParameter;
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    // Capturing by reference is sound because UpdateHive runs the callback before it returns.
    return registry_detail::UpdateHive(hive_, [&](HiveImage& image) {
        KeyRecord* key = image.Find(path_);
        if (key == nullptr) return static_cast<long>(kRegistryNotFound);
        RegistryValue fresh;
        fresh.name = name;
        fresh.type = type;
        if (size != 0) fresh.data.assign(bytes, bytes + size);
        for (RegistryValue& value : key->values) {
            if (SameName(value.name, name)) {
                // An existing value keeps its place and the spelling it was created with; only
                // type and data change.
                fresh.name = value.name;
                value = std::move(fresh);
                return static_cast<long>(kRegistryOk);
            }
        }
        key->values.push_back(std::move(fresh));
        return static_cast<long>(kRegistryOk);
    });
}

long RegistryKey::SetString(const std::string& name, const std::string& text) {
    // The extra byte is the NUL that c_str() guarantees after the text, so "Hi" is stored as 3
    // bytes.
    return SetValue(name, kRegString, text.c_str(), static_cast<std::uint32_t>(text.size() + 1));
}

long RegistryKey::SetDword(const std::string& name, std::uint32_t value) {
    // Lowest byte first whatever the machine's own byte order, matching how GetDword puts the
    // number together.
    std::uint8_t bytes[4] = {
        static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8),
        static_cast<std::uint8_t>(value >> 16), static_cast<std::uint8_t>(value >> 24)};
    return SetValue(name, kRegDword, bytes, 4);
}

long RegistryKey::DeleteValue(const std::string& name) {
    if (!open_) return kRegistryInvalidParameter;
    return registry_detail::UpdateHive(hive_, [&](HiveImage& image) {
        KeyRecord* key = image.Find(path_);
        if (key == nullptr) return static_cast<long>(kRegistryNotFound);
        for (auto it = key->values.begin(); it != key->values.end(); ++it) {
            if (SameName(it->name, name)) {
                key->values.erase(it);
                // Returns at once, as erase() has made the iterator invalid.
                return static_cast<long>(kRegistryOk);
            }
        }
        // Any status but kRegistryOk makes UpdateHive skip the save, so a missing name leaves the
        // file as it was.
        return static_cast<long>(kRegistryNotFound);
    });
}

long RegistryKey::ListValues(std::vector<RegistryValue>* values) const {
    if (!open_ || values == nullptr) return kRegistryInvalidParameter;
    HiveImage image;
    long status = registry_detail::ReadHive(hive_, &image);
    if (status != kRegistryOk) return status;
    KeyRecord* key = image.Find(path_);
    if (key == nullptr) return kRegistryNotFound;
    *values = key->values;
    return kRegistryOk;
}

long RegistryKey::ListSubkeys(std::vector<std::string>* names) const {
    if (!open_ || names == nullptr) return kRegistryInvalidParameter;
    HiveImage image;
    long status = registry_detail::ReadHive(hive_, &image);
    if (status != kRegistryOk) return status;
    // Tells a deleted key from one that merely has no subkeys, which gives an empty list.
    if (image.Find(path_) == nullptr) return kRegistryNotFound;
    names->clear();
    for (const KeyRecord& key : image.keys) {
        if (!IsBelow(key.path, path_)) continue;
        std::string rest = key.path.substr(path_.size() + 1);
        // For "A", the record "A\B" gives "B", while "A\B\C" leaves "B\C" and is skipped. Nothing
        // is lost by that, since Make gives "A\B" a record of its own.
        if (rest.find('\\') == std::string::npos) names->push_back(rest);
    }
    return kRegistryOk;
}

long RegistryKey::DeleteSubkey(const std::string& name) {
    if (!open_) return kRegistryInvalidParameter;
    std::string relative;
    // The name may itself be a path, so a key several levels down can be deleted directly.
    if (!NormalisePath(name, &relative)) return kRegistryInvalidParameter;
    const std::string target = ChildPath(path_, relative);
    return registry_detail::UpdateHive(hive_, [&](HiveImage& image) {
        if (image.Find(target) == nullptr) return static_cast<long>(kRegistryNotFound);
        std::vector<KeyRecord> kept;
        // Keeps what is neither the target nor below it. Records are moved only after both tests
        // have read their path, and the emptied originals go when kept replaces the list.
        for (KeyRecord& key : image.keys)
            if (!SameName(key.path, target) && !IsBelow(key.path, target))
                kept.push_back(std::move(key));
        image.keys = std::move(kept);
        return static_cast<long>(kRegistryOk);
    });
}

}  // namespace platform
