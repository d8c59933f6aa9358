#pragma once

#include <cstdio>
#include <string>

namespace QXLibrary {

// Process-wide settings of the libcurl sockets, read at the start of each
// transfer. A peer that does not connect within the connect time-out, or
// that moves fewer than lowSpeedLimit bytes per second for lowSpeedSeconds,
// fails the transfer instead of holding Open or Close.
struct CURLTRANSFERSETTINGS {
    long connectTimeoutMilliseconds = 30000;
    long lowSpeedLimit = 1;
    long lowSpeedSeconds = 60;
    // Certificate authorities for HTTPS and FTPS; "" uses the system's store.
    std::string caFile;
    // Known SSH host keys for SFTP; "" uses the user's ~/.ssh/known_hosts.
    std::string knownHostsFile;
    // Where a "verbose" transfer writes its (redacted) trace; null: stderr.
    std::FILE* traceStream = nullptr;
};

CURLTRANSFERSETTINGS CurlTransferSettings();
void SetCurlTransferSettings(const CURLTRANSFERSETTINGS& settings);

// The known-hosts file a transfer uses when neither its URL nor the settings
// name one.
std::string DefaultKnownHostsFile();

}  // namespace QXLibrary
