#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The registry stand-in: a small file-backed store of keys and typed values,
// one file per hive under a folder that tests point elsewhere with
// KELIX_REGISTRY_DIR (default "kelix/registry" in the roaming
// application-data folder, $XDG_CONFIG_HOME or ~/.config). Key paths use "\" between names, as on
// Windows; key and value names compare without regard to ASCII case and keep the case they were
// created with. Every operation reads the hive file afresh under a shared file lock, and every
// change rewrites it whole under an exclusive lock and replaces it in one rename, so several
// processes can share a store. Results are Win32 status numbers.
namespace platform {

enum class RegistryHive { LocalMachine, CurrentUser };

// Value types, numbered as Win32 numbers them.
enum RegistryType : std::uint32_t {
    kRegNone = 0,
    kRegString = 1,
    kRegExpandString = 2,
    kRegBinary = 3,
    kRegDword = 4,
    kRegMultiString = 7,
    kRegQword = 11,
};

// Win32 status numbers.
enum RegistryStatus : long {
    kRegistryOk = 0,
    kRegistryNotFound = 2,      // ERROR_FILE_NOT_FOUND
    kRegistryAccessDenied = 5,  // ERROR_ACCESS_DENIED
    kRegistryInvalidParameter = 87,
    kRegistryMoreData = 234,  // ERROR_MORE_DATA
    kRegistryNoMoreItems = 259,
    kRegistryBadStore = 1009,  // ERROR_BADDB: the hive file cannot be read or written
};

struct RegistryValue {
    std::string name;
    std::uint32_t type = kRegNone;
    std::vector<std::uint8_t> data;
};

// The store's folder as the environment gives it now; without any of those
// folders, FallbackRegistryFolder().
std::string RegistryFolder();
// kelix-registry-<uid> in the temporary folder, made 0700 and used only while
// it belongs to this user and nobody else may write to it.
std::string FallbackRegistryFolder();

// One open key: a hive and a key path. Holds no file open between calls.
class RegistryKey {
public:
    RegistryKey() = default;

    // An existing key; kRegistryNotFound when it is not in the store.
    long Open(RegistryHive hive, const std::string& path);
    // The key, made together with every missing key on its path.
    long Create(RegistryHive hive, const std::string& path);
    void Close() { open_ = false; }
    bool IsOpen() const { return open_; }
    const std::string& Path() const { return path_; }

    // Win32 query semantics: *size holds the buffer size on entry and the
    // value's size on return; a buffer that is too small gives
    // kRegistryMoreData (nothing copied); a null buffer asks for the size.
    long QueryValue(const std::string& name, std::uint32_t* type, void* data,
                    std::uint32_t* size) const;
    long GetValue(const std::string& name, RegistryValue* value) const;
    // A string value's text up to its first NUL (kRegistryInvalidParameter for
    // another type).
    long GetString(const std::string& name, std::string* text) const;
    long GetDword(const std::string& name, std::uint32_t* value) const;

    long SetValue(const std::string& name, std::uint32_t type, const void* data,
                  std::uint32_t size);
    // Stored with its terminating NUL, as Win32 stores a string value.
    long SetString(const std::string& name, const std::string& text);
    long SetDword(const std::string& name, std::uint32_t value);
    long DeleteValue(const std::string& name);

    long ListValues(std::vector<RegistryValue>* values) const;
    // Names of the keys right below this one.
    long ListSubkeys(std::vector<std::string>* names) const;
    // Deletes the named key below this one with everything under it.
    long DeleteSubkey(const std::string& name);

private:
    RegistryHive hive_ = RegistryHive::LocalMachine;
    std::string path_;
    bool open_ = false;
};

}  // namespace platform
