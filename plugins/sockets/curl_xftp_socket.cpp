#include "plugins/sockets/curl_xftp_socket.h"

#include <cstring>
#include <string>

#include "plugins/sockets/curl_settings.h"

namespace QXLibrary {

bool XFTPSOCKET::StoreText(const char* value, STRINGBUFFER* target, bool* given) {
    if (value == nullptr || value[0] == 0) return false;
    if (!target->Assign(value)) return false;
    *given = true;
    return true;
}

bool XFTPSOCKET::ParseOption(const char* name, const char* value) {
    if (name == nullptr) return false;
    if (std::strcmp(name, "verbose") == 0) return ParseBool(value, &verbose_);
    if (std::strcmp(name, "createmissingdirs") == 0)
        return !receiver_ && ParseBool(value, &createMissingDirs_);
    if (std::strcmp(name, "publickeyfile") == 0)
        return !ftps_ && StoreText(value, &publicKey_, &hasPublicKey_);
    if (std::strcmp(name, "privatekeyfile") == 0)
        return !ftps_ && StoreText(value, &privateKey_, &hasPrivateKey_);
    if (std::strcmp(name, "knownhostsfile") == 0)
        return !ftps_ && StoreText(value, &knownHosts_, &hasKnownHosts_);
    if (std::strcmp(name, "securedata") == 0) return ftps_ && ParseBool(value, &secureData_);
    if (std::strcmp(name, "cafile") == 0) return ftps_ && StoreText(value, &caFile_, &hasCaFile_);
    if (std::strcmp(name, "tlsmax") == 0) {
        if (!ftps_ || value == nullptr) return false;
        if (std::strcmp(value, "1.2") == 0) {
            tlsMax_ = CURL_SSLVERSION_MAX_TLSv1_2;
        } else if (std::strcmp(value, "1.3") == 0) {
            tlsMax_ = CURL_SSLVERSION_MAX_TLSv1_3;
        } else {
            return false;
        }
        return true;
    }
    return false;
}

CURLcode XFTPSOCKET::SetTransferOptions(CURL* handle) {
    CURLcode code = curl_easy_setopt(handle, CURLOPT_VERBOSE, verbose_ ? 1L : 0L);
    if (code == CURLE_OK && !receiver_)
        code = curl_easy_setopt(handle, CURLOPT_FTP_CREATE_MISSING_DIRS,
                                createMissingDirs_ ? static_cast<long>(CURLFTP_CREATE_DIR)
                                                   : static_cast<long>(CURLFTP_CREATE_DIR_NONE));
    if (code != CURLE_OK) return code;
    if (ftps_) {
        // Explicit TLS on the FTP port; the server proves who it is.
        code = curl_easy_setopt(handle, CURLOPT_USE_SSL,
                                secureData_ ? static_cast<long>(CURLUSESSL_ALL)
                                            : static_cast<long>(CURLUSESSL_CONTROL));
        if (code == CURLE_OK) code = curl_easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, 1L);
        if (code == CURLE_OK) code = curl_easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, 2L);
        if (code == CURLE_OK && hasCaFile_)
            code = curl_easy_setopt(handle, CURLOPT_CAINFO, caFile_.CStr());
        if (code == CURLE_OK && tlsMax_ != 0)
            code = curl_easy_setopt(handle, CURLOPT_SSLVERSION,
                                    static_cast<long>(CURL_SSLVERSION_DEFAULT) | tlsMax_);
        return code;
    }
    if (hasPublicKey_)
        code = curl_easy_setopt(handle, CURLOPT_SSH_PUBLIC_KEYFILE, publicKey_.CStr());
    if (code == CURLE_OK && hasPrivateKey_)
        code = curl_easy_setopt(handle, CURLOPT_SSH_PRIVATE_KEYFILE, privateKey_.CStr());
    if (code != CURLE_OK) return code;
    // Host keys are always checked; without a key function libcurl refuses
    // an unknown or changed key.
    std::string knownHosts;
    if (hasKnownHosts_) {
        knownHosts = knownHosts_.CStr();
    } else {
        knownHosts = CurlTransferSettings().knownHostsFile;
        if (knownHosts.empty()) knownHosts = DefaultKnownHostsFile();
    }
    return curl_easy_setopt(handle, CURLOPT_SSH_KNOWNHOSTS, knownHosts.c_str());
}

}  // namespace QXLibrary
