#include "importer/net/http_cache.h"

#include <cerrno>

#include "importer/net/segment.h"
#include "importer/net/url_key.h"
#include "platform/os/cache_file.h"
#include "platform/os/directory_search.h"
#include "platform/os/file_io.h"
#include "platform/os/folder_access.h"
#include "platform/os/known_folders.h"
#include "toolkit/utf.h"

namespace HLS {

namespace {

void AppendElement(std::string& path, const std::string& element) {
    if (!path.empty() && path.back() != '/') path.push_back('/');
    path += element;
}

std::string InstanceFolder(const std::string& base, const std::string& app, std::int32_t i) {
    std::string folder = base;
    AppendElement(folder, app);
    folder.push_back(static_cast<char>('0' + (i / 10) % 10));
    folder.push_back(static_cast<char>('0' + i % 10));
    return folder;
}

// Removes the files a run that ended without closing its cache (killed) left in its
// instance folder. Only called while holding the folder's lock: no live run writes there.
void TakeBack(const std::string& folder) {
    platform::DirectorySearch search;
    if (!search.Open(folder + "/Cache_*")) return;
    platform::DirectorySearch::Entry entry;
    while (search.Next(&entry)) {
        if (!entry.isDirectory) platform::file::RemoveFile(folder + "/" + entry.name);
    }
    search.Close();
}

}  // namespace

HttpCache::~HttpCache() {
    Close();
}

std::string HttpCache::RebuildRoot(const std::u16string& root) {
    const std::string text = TK::Utf16ToUtf8(root);
    std::string path;
    if (!text.empty() && (text[0] == '/' || text[0] == '\\')) path = "/";
    std::size_t at = 0;
    while (at <= text.size()) {
        std::size_t end = text.find_first_of("/\\", at);
        if (end == std::string::npos) end = text.size();
        const std::string element = text.substr(at, end - at);
        at = end + 1;
        if (element.empty() || element == ".") continue;
        if (element.size() >= 3 && element[0] == '$' && element[1] == '{' &&
            element.back() == '}') {
            const std::string name = element.substr(2, element.size() - 3);
            AppendElement(path, platform::EnvironmentValue(name.c_str()).value_or(name));
        } else {
            AppendElement(path, element);
        }
    }
    return path;
}

std::uint32_t HttpCache::Open(TK::StreamBufferPool_Impl* pool, const std::u16string& root,
                              const std::u16string& app, std::int32_t limit) {
    pool_ = TK::StreamBufferPool_Impl::Handle(pool);
    const std::string base = RebuildRoot(root);
    const std::string app_name = TK::Utf16ToUtf8(app);
    std::uint32_t result = kCacheInaccessible;
    for (std::int32_t i = 0; i < limit; ++i) {
        const std::string folder = InstanceFolder(base, app_name, i);
        // A part that is not a folder or cannot be made shows in the lock attempt.
        platform::CreateFoldersWithAccess(folder, platform::OthersAccess::None);
        const std::string lock_path = folder + "/.lock";
        int fd = -1;
        const int error = platform::file::OpenExclusiveLock(lock_path, &fd);
        if (error == 0) {
            folder_ = folder;
            lock_path_ = lock_path;
            lock_fd_ = fd;
            lock_held_ = true;
            TakeBack(folder);
            TakeBackUnheld(base, app_name, i + 1, limit);
            return kCacheSuccess;
        }
        result = error == EWOULDBLOCK ? kCacheLocked : kCacheInaccessible;
    }
    return result;
}

// The instance folders after the one claimed that no live run holds (its lock is won at
// once) are emptied too, so that the leftovers of several killed runs do not wait for
// as many runs at once to come back. A folder a live run holds is left alone.
void HttpCache::TakeBackUnheld(const std::string& base, const std::string& app, std::int32_t from,
                               std::int32_t limit) {
    for (std::int32_t i = from; i < limit; ++i) {
        const std::string folder = InstanceFolder(base, app, i);
        platform::file::EntryStatus status;
        if (platform::file::StatusNoFollow(folder + "/.lock", &status) != 0 || !status.regular)
            continue;
        const std::string lock_path = folder + "/.lock";
        int fd = -1;
        if (platform::file::OpenExclusiveLock(lock_path, &fd) != 0) continue;
        TakeBack(folder);
        // Removed while still held, as Close does.
        platform::file::RemoveFile(lock_path);
        platform::file::Close(fd);
    }
}

std::string HttpCache::Key(const Segment_Impl& segment) {
    return segment.uri ? UrlKey(segment.uri->Text()) : std::string();
}

SegmentCache* HttpCache::FileFor(const std::string& url) {
    TK::CSGuard hold(lock_);
    auto it = files_.find(UrlKey(url));
    return it == files_.end() ? nullptr : it->second.get();
}

std::uint32_t HttpCache::Get(Segment_Impl& segment) {
    TK::CSGuard hold(lock_);
    auto it = files_.find(Key(segment));
    if (it == files_.end() || it->second->failed) return kCacheMiss;
    return it->second->Get(segment);
}

std::uint32_t HttpCache::Put(Segment_Impl& segment) {
    if (!segment.cacheable) return kCacheSuccess;
    TK::CSGuard hold(lock_);
    if (!lock_held_) return kCacheWriteFailed;
    const std::string key = Key(segment);
    auto it = files_.find(key);
    if (it == files_.end() && segment.freshen) return kCacheSuccess;  // nothing to renew
    if (it == files_.end()) {
        auto file = std::make_unique<SegmentCache>();
        const std::uint32_t opened = file->Open(folder_, ++counter_, pool_.Get());
        file->failed = opened != kCacheSuccess;
        it = files_.emplace(key, std::move(file)).first;
        if (opened != kCacheSuccess) return opened;
    }
    if (it->second->failed) return kCacheSuccess;
    return it->second->Put(segment);
}

std::uint32_t HttpCache::Close() {
    TK::CSGuard hold(lock_);
    for (auto& [key, file] : files_) file->Close();
    files_.clear();
    if (lock_held_) {
        // Removed while still held, so that no other process wins a lock on a file that
        // is about to go.
        platform::file::RemoveFile(lock_path_);
        platform::file::Close(lock_fd_);
        lock_fd_ = -1;
        lock_held_ = false;
    }
    return kCacheSuccess;
}

}  // namespace HLS
