// The shared downloader's registry of download managers, one per playlist URL.
#include "importer/net/curl_downloader.h"
#include "importer/net/download_manager.h"
#include "importer/net/url_key.h"

namespace HLS {

namespace {

// Playlists of paths that differ only in case are two playlists.
std::string RegistryKey(const std::string& url) {
    return UrlKey(url);
}

}  // namespace

std::uint32_t CURLDownloader::GetDownloadManager(const URI_Impl& uri,
                                                  CountedRef<DownloadManager_Impl>& out) {
    CountedRef<DownloadManager_Impl> found;
    {
        TK::CSGuard hold(registry_lock_);
        const std::string key = RegistryKey(uri.Text());
        auto it = registry_.find(key);
        if (it != registry_.end()) {
            found = CountedRef<DownloadManager_Impl>(it->second);
        } else {
            auto* manager = new DownloadManager_Impl(this);
            manager->AddRef();  // the registry's
            registry_[key] = manager;
            const std::uint32_t result = manager->Open(uri.Text(), this);
            if (result != kDownloadSuccess) {
                registry_.erase(key);
                manager->Counted<int>::Release();
                return result;
            }
            found = CountedRef<DownloadManager_Impl>(manager);
        }
    }
    out = std::move(found);
    return kDownloadSuccess;
}

void CURLDownloader::OnRelease(const void* manager, int count) {
    if (count != 1) return;
    DownloadManager_Impl* dropped = nullptr;
    {
        TK::CSGuard hold(registry_lock_);
        const auto* m = static_cast<const DownloadManager_Impl*>(manager);
        auto it = registry_.find(RegistryKey(m->Url()));
        // Someone may have taken the manager again since its count fell to 1.
        if (it == registry_.end() || it->second != m || m->RefCount() != 1) return;
        dropped = it->second;
        registry_.erase(it);
    }
    dropped->Counted<int>::Release();
}

std::size_t CURLDownloader::RegistryCount() {
    TK::CSGuard hold(registry_lock_);
    return registry_.size();
}

}  // namespace HLS
