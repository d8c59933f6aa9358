#pragma once
// The segment cache of one download worker kept in the cache server: Get fetches a
// segment's bytes by its URL before it is downloaded, Put stores a downloaded segment.

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "importer/net/cache_interface.h"
#include "importer/net/cache_server_use.h"
#include "importer/net/property_bag.h"
#include "importer/net/stashd_client.h"
#include "protocols/stashd/message_header.h"
#include "toolkit/stream_buffer.h"

namespace HLS {

// Result codes of the configuration from the property bag.
constexpr std::uint32_t kBadCacheConfiguration =
    0xB2E70010u;  // "Bad or missing cache configuraion"
constexpr std::uint32_t kCachePathsFailed = 0xB2E70011u;
constexpr std::uint32_t kCacheConnectFailed = 0xB2E70012u;  // "Failed to Connect to stashd"
// A notice for the user: the configured cache server does not answer, the segments come
// from their servers alone.
constexpr std::uint32_t kCacheServerUnreachable = 0xB2E700B8u;
// A notice for the user: the configured cache server took the connection and did not
// answer within CacheServerUse::kAnswerLimit; the segments come from their servers alone.
constexpr std::uint32_t kCacheServerSilent = 0xB2E700BAu;

class ExtCache : public ICache, public KRVD::stashdClient {
public:
    // `pool` gives the buffers that fetched bytes are copied into (a take waits until
    // one is free).
    explicit ExtCache(TK::StreamBufferPool_Impl* pool);
    ~ExtCache() override;

    std::uint32_t Get(Segment_Impl& segment) override;
    std::uint32_t Put(Segment_Impl& segment) override;
    std::uint32_t Close() override;

    // The workers' shared word on the server: told when it leaves an exchange unanswered
    // (each read and write is then bounded by CacheServerUse::kAnswerLimit).
    void ReportSilenceTo(CacheServerUse* use);

    // Configures the client from the socket path and connects it: one attempt, or refusals
    // tried again until `retries` has passed.
    static std::uint32_t ApplySocketPath(const std::u16string& socket, KRVD::stashdClient& client,
                                         std::chrono::milliseconds retries = {});
    // Reads "Cache/Socket" from the property bag (its GetString copies the text under the
    // bag's lock) and applies it.
    template <class Bag>
    static std::uint32_t ApplySocketProperty(Bag& bag, KRVD::stashdClient& client) {
        std::u16string socket;
        if (!bag.GetString(u"Cache/Socket", socket) || socket.empty())
            return kBadCacheConfiguration;
        return ApplySocketPath(socket, client);
    }

    // The socket of the cache server the bag configures ("Cache/EnableExternal" on and a
    // "Cache/Socket"); empty when none is.
    template <class Bag>
    static std::u16string ConfiguredServer(Bag& bag) {
        std::u16string socket;
        PropertyVariant enabled;
        if (!bag.GetValue(u"Cache/EnableExternal", enabled) || enabled.index() != 0 ||
            std::get<0>(enabled) == 0 || !bag.GetString(u"Cache/Socket", socket))
            return {};
        return socket;
    }

    // The stream key of a segment: its URL as `UrlKey` gives it, and a NUL.
    static void BuildKey(const Segment_Impl& segment, std::vector<std::uint8_t>& key);

private:
    // One request and its reply, over a new connection where the server closed the open one.
    std::uint32_t Exchange(const std::vector<Bytes>& pieces);
    KRVD::MessageHeader request_;
    TK::StreamBufferPool_Impl::Handle pool_;
    std::vector<std::uint8_t> key_;
    CacheServerUse* use_ = nullptr;
};

}  // namespace HLS
