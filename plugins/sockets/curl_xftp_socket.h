#pragma once

#include "framework/core/stringbuffer.h"
#include "plugins/sockets/curl_socket.h"

namespace QXLibrary {

// The FTPS and SFTP transfer and the socket options their URLs carry:
//   "verbose"           every socket          yes/no/true/false
//   "createmissingdirs" writing sockets       yes/no/true/false
//   "securedata"        FTPS                  yes/no/true/false (TLS on data connections)
//   "cafile"            FTPS                  certificate authorities for the server's certificate
//   "tlsmax"            FTPS                  "1.2" or "1.3": highest TLS version offered
//   "publickeyfile"     SFTP                  the client's public key file
//   "privatekeyfile"    SFTP                  the client's private key file
//   "knownhostsfile"    SFTP                  known host keys (default: the user's)
// FTPS always verifies the server's certificate and host name; SFTP always
// checks the server's host key against the known hosts, and an unknown or
// changed key fails the transfer. Option values keep their values across
// later transfers of the same object.
class XFTPSOCKET : public CURLSOCKET {
public:
    XFTPSOCKET(bool ftps, bool receiver) : CURLSOCKET(true, receiver), ftps_(ftps) {}

    bool IsSftp() override { return !ftps_; }
    bool IsFtps() override { return ftps_; }

    // One option pair; false when the name or the value is not accepted here.
    bool ParseOption(const char* name, const char* value);
    CURLcode SetTransferOptions(CURL* handle) override;

    bool Verbose() const { return verbose_; }
    bool SecureData() const { return secureData_; }
    bool CreateMissingDirs() const { return createMissingDirs_; }
    const char* PublicKeyFile() const { return hasPublicKey_ ? publicKey_.CStr() : nullptr; }
    const char* PrivateKeyFile() const { return hasPrivateKey_ ? privateKey_.CStr() : nullptr; }
    const char* CaFile() const { return hasCaFile_ ? caFile_.CStr() : nullptr; }
    const char* KnownHostsFile() const { return hasKnownHosts_ ? knownHosts_.CStr() : nullptr; }
    // The libcurl TLS version ceiling (0: none).
    long TlsMax() const { return tlsMax_; }

private:
    static bool StoreText(const char* value, STRINGBUFFER* target, bool* given);

    STRINGBUFFER publicKey_;
    STRINGBUFFER privateKey_;
    STRINGBUFFER caFile_;
    STRINGBUFFER knownHosts_;
    const bool ftps_;
    bool verbose_ = false;
    bool secureData_ = true;
    bool createMissingDirs_ = true;
    bool hasPublicKey_ = false;
    bool hasPrivateKey_ = false;
    bool hasCaFile_ = false;
    bool hasKnownHosts_ = false;
    long tlsMax_ = 0;
};

}  // namespace QXLibrary
