/*
 * Keeps each hive as a text file that is parsed whole into a HiveImage and written back whole.
 * ReadHive and UpdateHive find the folder, check it, take the hive's lock file and then load;
 * UpdateHive also runs the caller's change and saves before the lock goes. FormatHive and
 * ParseHive are each other's counterpart and share the escaping rules, so a change to one needs
 * the same change in the other. Key records form a flat list of full paths, in which Make adds a
 * record for every missing parent.
 */
#include "platform/os/registry_store.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "platform/os/known_folders.h"

namespace platform::registry_detail {

namespace {

// The first line has to equal this exactly, or ParseHive refuses the whole file.
constexpr const char* kHeader = "KELIX-REGISTRY 1";

const char* HiveFileName(RegistryHive hive) {
    return hive == RegistryHive::LocalMachine ? "HKEY_LOCAL_MACHINE" : "HKEY_CURRENT_USER";
}

char FoldAscii(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// Bytes that would break the line form are written as %XX.
bool NeedsEscape(unsigned char c) {
    // Control characters include the newline that ends a record, and '%' is escaped because it
    // starts an escape. Bytes from 0x80 up pass through unchanged.
    return c < 0x20 || c == 0x7F || c == '%' || c == '"' || c == '[' || c == ']' || c == '=';
}

void AppendEscaped(std::string& out, const void* bytes, std::size_t n) {
    const auto* p = static_cast<const unsigned char*>(bytes);
    for (std::size_t i = 0; i < n; ++i) {
        if (NeedsEscape(p[i])) {
            // Room for '%', two hex digits and snprintf's NUL: a zero byte is written as "%00".
            char escape[4];
            std::snprintf(escape, sizeof(escape), "%%%02X", p[i]);
            out += escape;
        } else {
            out += static_cast<char>(p[i]);
        }
    }
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Reverses AppendEscaped, taking hex digits of either case: "%0A" becomes 0 * 16 + 10, the byte
// 10. On false, out may already hold the bytes before the bad escape.
bool Unescape(const std::string& text, std::vector<std::uint8_t>* out) {
    out->clear();
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out->push_back(static_cast<std::uint8_t>(text[i]));
            continue;
        }
        // Both digits must be there: "%4" has size 2, so 0 + 2 >= 2 refuses it.
        if (i + 2 >= text.size()) return false;
        int high = HexDigit(text[i + 1]);
        int low = HexDigit(text[i + 2]);
        if (high < 0 || low < 0) return false;
        out->push_back(static_cast<std::uint8_t>(high * 16 + low));
        i += 2;
    }
    return true;
}

bool UnescapeText(const std::string& text, std::string* out) {
    std::vector<std::uint8_t> bytes;
    if (!Unescape(text, &bytes)) return false;
    out->assign(bytes.begin(), bytes.end());
    return true;
}

// Creates each prefix in turn: "/a/b" gives "", which is skipped, then "/a" and "/a/b".
bool MakeFolders(const std::string& folder) {
    if (folder.empty()) return false;
    std::string partial;
    std::size_t start = 0;
    while (start <= folder.size()) {
        std::size_t slash = folder.find('/', start);
        std::size_t end = slash == std::string::npos ? folder.size() : slash;
        partial = folder.substr(0, end);
        if (!partial.empty() && mkdir(partial.c_str(), 0700) != 0 && errno != EEXIST) return false;
        if (slash == std::string::npos) break;
        start = slash + 1;
    }
    struct stat info {};
    // EEXIST also comes back for a plain file, so the end result is checked to be a folder.
    return stat(folder.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// Holds a lock file of the hive; the hive file itself is replaced by rename,
// so the lock lives on a file of its own.
class HiveLock {
public:
    HiveLock(const std::string& path, bool exclusive, bool create) {
        handle_ = open(path.c_str(), O_RDWR | O_CLOEXEC | (create ? O_CREAT : 0), 0600);
        if (handle_ < 0) return;
        // A signal may interrupt the wait, which is then taken up again. Any other error leaves
        // handle_ at -1, so callers have to ask Held() before they touch the hive.
        while (flock(handle_, exclusive ? LOCK_EX : LOCK_SH) != 0) {
            if (errno != EINTR) {
                close(handle_);
                handle_ = -1;
                return;
            }
        }
    }
    ~HiveLock() {
        if (handle_ >= 0) close(handle_);  // closing lets the lock go
    }
    HiveLock(const HiveLock&) = delete;
    HiveLock& operator=(const HiveLock&) = delete;
    bool Held() const { return handle_ >= 0; }

private:
    int handle_ = -1;
};

// A file that does not exist counts as an empty hive, but one that cannot be read or parsed is an
// error. That makes UpdateHive stop before it would replace a damaged file with a nearly empty
// one.
long LoadFile(const std::string& path, HiveImage* image) {
    image->keys.clear();
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) return errno == ENOENT ? kRegistryOk : kRegistryBadStore;
    std::string text;
    char block[4096];
    std::size_t n;
    while ((n = std::fread(block, 1, sizeof(block), file)) > 0) text.append(block, n);
    bool readError = std::ferror(file) != 0;
    std::fclose(file);
    if (readError || !ParseHive(text, image)) return kRegistryBadStore;
    return kRegistryOk;
}

long SaveFile(const std::string& folder, const std::string& path, const HiveImage& image) {
    const std::string text = FormatHive(image);
    // The temporary file lies beside the hive file, because rename() cannot cross file systems.
    // mkstemp() writes the real name over the X's.
    std::string temp = path + ".XXXXXX";
    int handle = mkstemp(temp.data());
    if (handle < 0) return kRegistryBadStore;
    bool ok = true;
    // write() may take only part of the text, so done moves on by what was written. A result of 0
    // counts as failure, which keeps the loop from spinning.
    for (std::size_t done = 0; ok && done < text.size();) {
        ssize_t n = write(handle, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        ok = n > 0;
        if (ok) done += static_cast<std::size_t>(n);
    }
    // The data is flushed before the rename, so that after a crash the hive's name does not stand
    // for contents that never reached the disk.
    ok = ok && fsync(handle) == 0;
    // close() stands on the left so that it runs even when an earlier step failed.
    ok = close(handle) == 0 && ok;
    ok = ok && rename(temp.c_str(), path.c_str()) == 0;
    if (!ok) {
        unlink(temp.c_str());
        return kRegistryBadStore;
    }
    // Make the rename itself durable.
    int folderHandle = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // A failure here is not reported: the new file is already in place.
    if (folderHandle >= 0) {
        fsync(folderHandle);
        close(folderHandle);
    }
    return kRegistryOk;
}

}  // namespace

bool SameName(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (FoldAscii(a[i]) != FoldAscii(b[i])) return false;
    return true;
}

// Empty names vanish, so "\A\\B\" becomes "A\B". On false, *normal is left unchanged.
bool NormalisePath(const std::string& path, std::string* normal) {
    std::string joined;
    std::size_t start = 0;
    for (;;) {
        std::size_t cut = path.find('\\', start);
        std::string name = path.substr(start, cut == std::string::npos ? cut : cut - start);
        for (unsigned char c : name)
            if (c < 0x20 || c == 0x7F) return false;
        if (!name.empty()) {
            if (!joined.empty()) joined += '\\';
            joined += name;
        }
        if (cut == std::string::npos) break;
        start = cut + 1;
    }
    if (joined.empty()) return false;
    *normal = joined;
    return true;
}

std::string ChildPath(const std::string& parent, const std::string& name) {
    return parent.empty() ? name : parent + "\\" + name;
}

// The pointer leads into keys and holds only until a record is added or the list is replaced.
KeyRecord* HiveImage::Find(const std::string& path) {
    for (KeyRecord& key : keys)
        if (SameName(key.path, path)) return &key;
    return nullptr;
}

// Expects a path already put through NormalisePath. For "A\B\C" it looks up or adds "A", "A\B" and
// "A\B\C", and returns the last. Each round searches again, so the pointer is still good after
// push_back has moved the records.
KeyRecord* HiveImage::Make(const std::string& path) {
    KeyRecord* made = nullptr;
    std::size_t cut = 0;
    for (;;) {
        cut = path.find('\\', cut);
        std::string prefix = path.substr(0, cut);
        made = Find(prefix);
        if (made == nullptr) {
            keys.push_back(KeyRecord{prefix, {}});
            made = &keys.back();
        }
        if (cut == std::string::npos) return made;
        ++cut;
    }
}

// A key "A" with a string value "n" holding "Hi" and its NUL becomes the lines [A] and "n"=1:Hi%00
// after the header.
std::string FormatHive(const HiveImage& image) {
    std::string out = kHeader;
    out += '\n';
    for (const KeyRecord& key : image.keys) {
        out += '[';
        AppendEscaped(out, key.path.data(), key.path.size());
        out += "]\n";
        for (const RegistryValue& value : key.values) {
            out += '"';
            AppendEscaped(out, value.name.data(), value.name.size());
            out += "\"=";
            out += std::to_string(value.type);
            out += ':';
            AppendEscaped(out, value.data.data(), value.data.size());
            out += '\n';
        }
    }
    return out;
}

bool ParseHive(const std::string& text, HiveImage* image) {
    image->keys.clear();
    std::size_t start = 0;
    bool sawHeader = false;
    KeyRecord* current = nullptr;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        // The last line may lack its newline.
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        start = end + 1;
        if (!sawHeader) {
            if (line != kHeader) return false;
            sawHeader = true;
            continue;
        }
        if (line.empty()) continue;
        if (line.front() == '[') {
            if (line.back() != ']') return false;
            std::string path;
            std::string normal;
            if (!UnescapeText(line.substr(1, line.size() - 2), &path)) return false;
            if (!NormalisePath(path, &normal)) return false;
            // A path listed twice leads to the same record, so its values are gathered there. Only
            // this call makes keys grow, and it renews current at the same time, so the pointer
            // does not go stale.
            current = image->Make(normal);
            continue;
        }
        // A value line needs a key line before it.
        if (line.front() != '"' || current == nullptr) return false;
        // The next quote surely ends the name, because a quote within a name is written as %22.
        std::size_t quote = line.find('"', 1);
        if (quote == std::string::npos || quote + 1 >= line.size() || line[quote + 1] != '=')
            return false;
        // The first colon after the type starts the data; later colons belong to the data, which
        // is why they need no escape.
        std::size_t colon = line.find(':', quote + 2);
        if (colon == std::string::npos || colon == quote + 2) return false;
        RegistryValue value;
        if (!UnescapeText(line.substr(1, quote - 1), &value.name)) return false;
        char* stop = nullptr;
        std::string typeText = line.substr(quote + 2, colon - quote - 2);
        unsigned long type = std::strtoul(typeText.c_str(), &stop, 10);
        // The whole type text has to be a number that fits 32 bits; unsigned long may be wider.
        if (stop == nullptr || *stop != 0 || type > 0xFFFFFFFFUL) return false;
        value.type = static_cast<std::uint32_t>(type);
        if (!Unescape(line.substr(colon + 1), &value.data)) return false;
        current->values.push_back(std::move(value));
    }
    // An empty file is an empty hive, but text without the header is refused.
    return sawHeader || text.empty();
}

// The fallback folder lies in the temporary folder, where anybody may have
// made it first: it is used only while it is a real folder of this user's that
// nobody else may write to (the store names libraries that get loaded).
namespace {
bool TrustedFolder(const std::string& folder) {
    if (folder != FallbackRegistryFolder()) return true;
    struct stat info {};
    // lstat() looks at the entry itself, so a symbolic link fails the folder test below. Mode 0700
    // passes, while 0770 has a bit in common with 022 and is refused.
    if (lstat(folder.c_str(), &info) != 0) return false;
    return S_ISDIR(info.st_mode) && info.st_uid == geteuid() && (info.st_mode & 022) == 0;
}
}  // namespace

long ReadHive(RegistryHive hive, HiveImage* image) {
    const std::string folder = RegistryFolder();
    const std::string path = folder + "/" + HiveFileName(hive) + ".reg";
    struct stat info {};
    // Without a folder there is nothing to lock or read: the hive is empty, and reading does not
    // create the folder.
    if (stat(folder.c_str(), &info) != 0) {
        image->keys.clear();
        return errno == ENOENT ? kRegistryOk : kRegistryBadStore;
    }
    if (!TrustedFolder(folder)) return kRegistryBadStore;
    HiveLock lock(folder + "/" + HiveFileName(hive) + ".lock", false, true);
    if (!lock.Held()) return kRegistryBadStore;
    return LoadFile(path, image);
}

// One exclusive lock spans load, change and save, so a change made by another process in between
// cannot be lost. The change must not call ReadHive or UpdateHive on the same hive: flock() locks
// belong to each opening of the file, so the inner call would wait for the outer one for ever.
long UpdateHive(RegistryHive hive, const std::function<long(HiveImage&)>& change) {
    const std::string folder = RegistryFolder();
    if (!MakeFolders(folder) || !TrustedFolder(folder)) return kRegistryBadStore;
    const std::string path = folder + "/" + HiveFileName(hive) + ".reg";
    HiveLock lock(folder + "/" + HiveFileName(hive) + ".lock", true, true);
    if (!lock.Held()) return kRegistryBadStore;
    HiveImage image;
    long status = LoadFile(path, &image);
    if (status != kRegistryOk) return status;
    status = change(image);
    // A refused change ends here, with the file untouched.
    if (status != kRegistryOk) return status;
    return SaveFile(folder, path, image);
}

}  // namespace platform::registry_detail

namespace platform {

std::string RegistryFolder() {
    const char* chosen = getenv("KELIX_REGISTRY_DIR");
    // A variable set to empty text counts as not set.
    if (chosen != nullptr && *chosen != 0) return chosen;
    const std::string config = KnownFolderPath(KnownFolder::RoamingAppData);
    if (!config.empty()) return config + "/kelix/registry";
    return FallbackRegistryFolder();
}

std::string FallbackRegistryFolder() {
    // The user id in the name gives each user a folder of their own. TrustedFolder recognises the
    // fallback by comparing with this very string.
    return KnownFolderPath(KnownFolder::Temp) + "/kelix-registry-" + std::to_string(geteuid());
}

}  // namespace platform
