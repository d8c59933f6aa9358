#pragma once
// The disk cache of one importer process: claims one instance folder under a root
// (kept apart from other processes by an exclusively locked ".lock" file) and keeps one
// file per resource URL there. Everything it wrote goes when it closes; what a run that
// never closed (killed) left is taken back by the next run that claims the folder.

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>

#include "importer/net/cache_interface.h"
#include "importer/net/segment_cache.h"
#include "toolkit/stream_buffer.h"
#include "toolkit/tk_lock.h"

namespace HLS {

constexpr std::uint32_t kCacheLocked = 0xB2E70008u;        // "Unable to lock cache folder"
constexpr std::uint32_t kCacheInaccessible = 0xB2E70009u;  // "Unable to access cache folder"

class HttpCache final : public ICache {
public:
    HttpCache() = default;
    ~HttpCache() override;
    HttpCache(const HttpCache&) = delete;
    HttpCache& operator=(const HttpCache&) = delete;

    // Claims the first free instance folder root/app00, root/app01, ... below the limit.
    // Root elements written ${NAME} stand for that environment variable's value.
    std::uint32_t Open(TK::StreamBufferPool_Impl* pool, const std::u16string& root,
                       const std::u16string& app, std::int32_t limit);
    std::uint32_t Get(Segment_Impl& segment) override;
    std::uint32_t Put(Segment_Impl& segment) override;
    std::uint32_t Close() override;

    const std::string& Folder() const { return folder_; }
    bool LockHeld() const { return lock_held_; }
    // The file kept for a URL (keyed as `UrlKey` gives it), or null.
    SegmentCache* FileFor(const std::string& url);

    // The root with its environment references replaced and "." elements dropped.
    static std::string RebuildRoot(const std::u16string& root);

private:
    static std::string Key(const Segment_Impl& segment);
    static void TakeBackUnheld(const std::string& base, const std::string& app, std::int32_t from,
                               std::int32_t limit);

    std::int32_t counter_ = 0;
    TK::StreamBufferPool_Impl::Handle pool_;
    std::string folder_;
    std::string lock_path_;
    bool lock_held_ = false;
    int lock_fd_ = -1;
    TK::CriticalSection lock_;
    std::unordered_map<std::string, std::unique_ptr<SegmentCache>> files_;
};

}  // namespace HLS
