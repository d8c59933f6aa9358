#include "plugins/sockets/socket_table.h"

#include <algorithm>
#include <iterator>

#include "framework/transport/builtin_sockets.h"
#include "plugins/sockets/curl_sockets.h"

namespace WireLink {

bool ObjectList(const std::uint32_t** ids, std::uint64_t* count) {
    if (ids == nullptr || count == nullptr) return false;
    *ids = kObjectIds;
    *count = std::size(kObjectIds);
    return true;
}

bool Fabricate(std::uint32_t id, void** object) {
    if (object == nullptr) return false;
    if (std::find(std::begin(kObjectIds), std::end(kObjectIds), id) == std::end(kObjectIds))
        return false;
    // The libcurl sockets (58 to 65) come from their creator, the rest (file,
    // own FTP client, media server) from the built-in creator every module has.
    const bool curl = id >= static_cast<std::uint32_t>(QXLibrary::kFtpsReaderObjectId) &&
                      id <= static_cast<std::uint32_t>(QXLibrary::kSftpWriterObjectId);
    void* made = nullptr;
    const bool ok = curl ? QXLibrary::FabricateCurlSocket(id, &made)
                         : QXLibrary::CreateBuiltInSocket(id, &made);
    if (!ok || made == nullptr) return false;
    *object = made;
    return true;
}

}  // namespace WireLink
