/*
 * Goes through a cache folder once, removes files whose header is cut short or not accepted, and
 * then trims what is left to a budget. The name test runs first, so other files in the folder are
 * neither opened nor counted. Files that pass are collected with size and modification time, and
 * only after the listing is closed are the oldest removed until the total fits. Each step is
 * written to a log in the same folder, whose own name fails the name test.
 */
#include "importer/base/disk_cleanup.h"

#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

#include "importer/base/file_cache.h"
#include "importer/base/folder.h"
#include "platform/os/file_io.h"
#include "platform/os/known_folders.h"
#include "platform/os/locked_file.h"
#include "toolkit/utf.h"

namespace CACHE {

namespace {

// "CacheLog.txt", rewritten at every run; without it the clean-up runs silently.
class CleanupLog {
public:
    // The old log is removed first so that the exclusive open can create a new one. If that open
    // does not succeed, fd_ is -1 and both Text and the destructor do nothing.
    explicit CleanupLog(const std::string& folder) {
        const std::string path = folder + "/CacheLog.txt";
        platform::file::RemoveFile(path);
        if (platform::file::OpenExclusive(path, &fd_) != 0) fd_ = -1;
    }
    ~CleanupLog() {
        if (fd_ >= 0) platform::file::Close(fd_);
    }
    void Text(const std::string& text) {
        if (fd_ >= 0) platform::file::Write(fd_, text.data(), text.size());
    }
    void Line(const std::string& text) { Text(text + "\n"); }

private:
    int fd_ = -1;
};

bool IsHex(char c) {
    // The cast matters for bytes above 127: where char is signed they would be negative, which the
    // character functions do not accept.
    return std::isxdigit(static_cast<unsigned char>(c)) != 0;
}
bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

// A file that passed the header check. Time and size are those read during the listing, and the
// later trimming works from them without asking the file system again.
struct GoodFile {
    int64_t modified;
    uint64_t size;
    std::string path;
};

}  // namespace

bool IsCacheFileName(const std::string& name) {
    size_t i = 0;
    const size_t n = name.size();
    for (; i < 32; ++i) {
        if (i >= n || !IsHex(name[i])) return false;
    }
    if (i >= n || name[i++] != '_') return false;
    // Optional decimal digits and "_".
    size_t j = i;
    while (j < n && IsDigit(name[j])) ++j;
    // The digits count as the optional number only if "_" follows them. After the first "_",
    // "12_C_ab.x" moves on to "C", while in "12C_ab.x" the position stays at "1", which is no kind
    // letter, and the name is refused.
    if (j > i && j < n && name[j] == '_') i = j + 1;
    if (i >= n) return false;
    const char kind = static_cast<char>(std::toupper(static_cast<unsigned char>(name[i++])));
    if (kind != 'C' && kind != 'R' && kind != 'X') return false;
    if (i >= n || name[i++] != '_') return false;
    while (i < n && IsHex(name[i])) ++i;
    // The hexadecimal digits before the dot may be absent, and so may whatever follows it: "C_."
    // is enough after the first part.
    return i < n && name[i] == '.';
}

void CleanupDiskCache(const char16_t* folderText, uint32_t budgetMegabytes) {
    const std::string folder = TK::Utf16ToUtf8(folderText ? folderText : u"");
    EnsureCacheFolder(folder);
    CleanupLog log(folder);
    log.Line("Cache cleanup begins.");

    std::vector<GoodFile> good;
    uint64_t total = 0;
    TK::Folder_Impl listing;
    TK::Folder_Impl::Entry entry;
    for (bool found = listing.FindFirst(folder, "*", entry); found;
         found = listing.FindNext(entry)) {
        if (entry.isDirectory || !IsCacheFileName(entry.name)) continue;
        const std::string path = folder + "/" + entry.name;
        platform::file::EntryStatus status;
        // The status is that of the entry itself, so a symbolic link is not regular and is left
        // alone, whatever it points to.
        if (platform::file::StatusNoFollow(path, &status) != 0 || !status.regular) continue;
        log.Text("File: " + entry.name);
        int fd = -1;
        if (platform::file::OpenSharedRead(path, &fd) != 0) {
            log.Line(" Failed to open. Skipped.");
            continue;
        }
        uint8_t bytes[CacheFileHeader::kBytes];
        int64_t got = 0;
        // A read may return fewer bytes than asked for, so reading goes on until the header is
        // full or nothing more comes.
        while (got < static_cast<int64_t>(sizeof bytes)) {
            const int64_t n = platform::file::Read(fd, bytes + got, sizeof bytes - got);
            if (n <= 0) break;
            got += n;
        }
        // Closing here covers every branch below and means the file is no longer held open by this
        // run when it is removed.
        platform::file::Close(fd);
        const char* verdict = nullptr;
        if (got < static_cast<int64_t>(sizeof bytes)) {
            verdict = " Is truncated. Deleting.";
        } else if (!CacheFileHeader::Decode(bytes).Accepted()) {
            verdict = " Has a bad persistence header. Deleting.";
        }
        if (verdict) {
            log.Line(verdict);
            const int error = platform::file::RemoveFile(path);
            if (error != 0) log.Line("Failed to remove file [Error " + std::to_string(error) + "]");
            continue;
        }
        log.Line(" Is a good cache file of " + std::to_string(status.size) + " bytes");
        good.push_back({status.modifiedNs, status.size, path});
        total += status.size;
    }
    listing.Close();

    // Whole megabytes are compared, and the division drops the rest. With a budget of 1, a total
    // of 2097151 bytes counts as 1 and stays; 2097152 counts as 2 and leads to removals.
    uint64_t totalMegabytes = total / 1048576;
    if (!good.empty() && budgetMegabytes < totalMegabytes) {
        log.Line("Over disk space budget (" + std::to_string(totalMegabytes) + " > " +
                 std::to_string(budgetMegabytes) + "). Looking to remove files...");
        // Oldest first; files with equal times keep the order in which the folder listed them.
        std::stable_sort(good.begin(), good.end(), [](const GoodFile& a, const GoodFile& b) {
            return a.modified < b.modified;
        });
        for (const GoodFile& file : good) {
            if (budgetMegabytes >= totalMegabytes) break;
            log.Line("Removing: " + file.path + ", " + std::to_string(file.size) + " bytes.");
            const int error = platform::file::RemoveFile(file.path);
            // The first removal that does not succeed ends the trimming, so newer files are not
            // deleted in place of one that could not go.
            if (error != 0) {
                log.Line("Failed to remove file [Error " + std::to_string(error) +
                         "]. Bailing out.");
                break;
            }
            total -= file.size;
            // Recomputed from the bytes, not by subtracting megabytes, so small files add up. With
            // a budget of 1024 and a total of 1030, files of 4 megabytes give 1026 and then 1022,
            // and the loop stops after two.
            totalMegabytes = total / 1048576;
        }
    } else {
        log.Line("Under disk space budget (" + std::to_string(totalMegabytes) + " < " +
                 std::to_string(budgetMegabytes) + "), No need to recover space.");
    }
    log.Line("Cache cleanup completes.");
}

std::string DefaultDiskCacheFolder() {
    std::string base = platform::KnownFolderPath(platform::KnownFolder::LocalCache);
    if (base.empty()) base = platform::KnownFolderPath(platform::KnownFolder::Temp);
    return base + "/ZEL/SampleCache";
}

}  // namespace CACHE
