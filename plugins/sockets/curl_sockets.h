#pragma once

#include <cstdint>

#include "contract/typed_creation.h"
#include "framework/core/plugin_interface.h"
#include "plugins/sockets/curl_http_socket.h"
#include "plugins/sockets/curl_socket_url.h"
#include "plugins/sockets/curl_xftp_socket.h"

namespace QXLibrary {

class HTTPSOCKET_RECV : public CURLSOCKETURL<HTTPSOCKET, HTTPURL, 1> {
public:
    HTTPSOCKET_RECV() : CURLSOCKETURL(false, true) {}
};
class HTTPSOCKET_SEND : public CURLSOCKETURL<HTTPSOCKET, HTTPURL, 1> {
public:
    HTTPSOCKET_SEND() : CURLSOCKETURL(false, false) {}
};
class HTTPSSOCKET_RECV : public CURLSOCKETURL<HTTPSOCKET, HTTPSURL, 1> {
public:
    HTTPSSOCKET_RECV() : CURLSOCKETURL(true, true) {}
};
class HTTPSSOCKET_SEND : public CURLSOCKETURL<HTTPSOCKET, HTTPSURL, 1> {
public:
    HTTPSSOCKET_SEND() : CURLSOCKETURL(true, false) {}
};
class FTPSSOCKET_RECV : public CURLSOCKETURLSHADOW<XFTPSOCKET, FTPSURL, FTPURL, 0> {
public:
    FTPSSOCKET_RECV() : CURLSOCKETURLSHADOW(true, true) {}
};
class FTPSSOCKET_SEND : public CURLSOCKETURLSHADOW<XFTPSOCKET, FTPSURL, FTPURL, 0> {
public:
    FTPSSOCKET_SEND() : CURLSOCKETURLSHADOW(true, false) {}
};
class SFTPSOCKET_RECV : public CURLSOCKETURL<XFTPSOCKET, SFTPURL, 0> {
public:
    SFTPSOCKET_RECV() : CURLSOCKETURL(false, true) {}
};
class SFTPSOCKET_SEND : public CURLSOCKETURL<XFTPSOCKET, SFTPURL, 0> {
public:
    SFTPSOCKET_SEND() : CURLSOCKETURL(false, false) {}
};

// Object ids of the libcurl sockets.
constexpr std::int32_t kFtpsReaderObjectId = KelixObjectId::kFtpsReader;
constexpr std::int32_t kFtpsWriterObjectId = KelixObjectId::kFtpsWriter;
constexpr std::int32_t kHttpReaderObjectId = KelixObjectId::kHttpReader;
constexpr std::int32_t kHttpWriterObjectId = KelixObjectId::kHttpWriter;
constexpr std::int32_t kHttpsReaderObjectId = KelixObjectId::kHttpsReader;
constexpr std::int32_t kHttpsWriterObjectId = KelixObjectId::kHttpsWriter;
constexpr std::int32_t kSftpReaderObjectId = KelixObjectId::kSftpReader;
constexpr std::int32_t kSftpWriterObjectId = KelixObjectId::kSftpWriter;

// Creates the wrapped socket of an id 58 to 65 as its IKelixSocket with a
// count of 0; false for another id or when it cannot be made.
bool FabricateCurlSocket(std::uint32_t id, void** object);

// Registers FabricateCurlSocket for the ids 58 to 65 with a plug-in list.
bool RegisterCurlSocketFabricators(KelixDLL::IKelixPluginList* list);

}  // namespace QXLibrary
