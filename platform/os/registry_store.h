#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/os/registry.h"

// The hive files behind RegistryKey: parsing, writing and file locking.
namespace platform::registry_detail {

struct KeyRecord {
    std::string path;  // names joined by "\", as first created
    std::vector<RegistryValue> values;
};

struct HiveImage {
    std::vector<KeyRecord> keys;

    KeyRecord* Find(const std::string& path);
    // The key, with every missing key on its path added.
    KeyRecord* Make(const std::string& path);
};

// Names compare without regard to ASCII case.
bool SameName(const std::string& a, const std::string& b);
// Joins the non-empty names of a "\"-separated path; false for a path that
// holds no name or a name with a control character.
bool NormalisePath(const std::string& path, std::string* normal);
// The path of a key below another ("" parent: a top key).
std::string ChildPath(const std::string& parent, const std::string& name);

// Reads the hive under a shared lock; a missing hive file is an empty hive.
long ReadHive(RegistryHive hive, HiveImage* image);
// Reads the hive under an exclusive lock, lets change edit it and, when change
// answers kRegistryOk, writes it back before the lock is let go.
long UpdateHive(RegistryHive hive, const std::function<long(HiveImage&)>& change);

// The text form of a hive, and back; exposed for tests.
std::string FormatHive(const HiveImage& image);
bool ParseHive(const std::string& text, HiveImage* image);

}  // namespace platform::registry_detail
