/*
 * Maps a URL's scheme and the direction to an object id and has KelixDLL fabricate the socket for
 * it. OpenSocket completes a URL without a scheme to a file URL, splits off the scheme in lower
 * case and looks it up in kRoutes. Separate result codes tell a bad URL, a null argument, an
 * unknown scheme and a failed fabrication apart; the two functions that return a pointer reduce
 * all of these to null. OpenSocketForWritingAs bypasses the table and the default scheme.
 */
#include "framework/core/url_openers.h"

#include <cstring>

#include "framework/core/plugin_clients.h"
#include "framework/core/result_codes.h"
#include "framework/core/stringbuffer.h"

namespace {

struct SchemeRoute {
    const char* scheme;
    std::int32_t readId;
    std::int32_t readFailure;
    std::int32_t writeId;
    std::int32_t writeFailure;
};

// OpenSocket compares with strcmp against what SplitUrlScheme writes, so a scheme here must be in
// lower case and include "://"; an entry with a capital letter would never match.
constexpr SchemeRoute kRoutes[] = {
    {"file://", 54, KelixResult::kFactoryFileInput, 55, KelixResult::kFactoryFileOutput},
    {"http://", 60, KelixResult::kFactoryHttpInput, 61, KelixResult::kFactoryHttpOutput},
    {"https://", 62, KelixResult::kFactoryHttpsInput, 63, KelixResult::kFactoryHttpsOutput},
    {"ftp://", 56, KelixResult::kFactoryFtpInput, 57, KelixResult::kFactoryFtpOutput},
    {"sftp://", 64, KelixResult::kFactorySftpInput, 65, KelixResult::kFactorySftpOutput},
    {"ftps://", 58, KelixResult::kFactoryFtpsInput, 59, KelixResult::kFactoryFtpsOutput},
    {"qndci://", 66, KelixResult::kFactoryQndciInput, 68, KelixResult::kFactoryQndciOutput},
};

constexpr std::int32_t kExporterQndciSender = 70;

bool IsAsciiLetterOrDigit(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// Fabricates the id into socket; false when no object came back.
bool Fabricate(std::int32_t id, IKelixSocket** socket) {
    void* object = nullptr;
    // The caller's pointer is written only after this test, so a failure leaves it as it was. The
    // cast from void* is unchecked: an id used here must name an object handed out as an
    // IKelixSocket.
    if (!KelixDLL::FabricateObject(id, &object) || object == nullptr) return false;
    *socket = static_cast<IKelixSocket*>(object);
    return true;
}

std::int32_t OpenSocket(const char* url, IKelixSocket** socket, bool writing) {
    if (url == nullptr) return KelixResult::kFactoryBadUrl;
    if (socket == nullptr) return KelixResult::kFactoryNullPointer;
    STRINGBUFFER buffer;
    STRINGBUFFER scheme;
    const char* full = UrlWithDefaultScheme(url, &buffer);
    if (full == nullptr || !SplitUrlScheme(full, &scheme)) return KelixResult::kFactoryBadUrl;
    for (const SchemeRoute& route : kRoutes) {
        if (std::strcmp(scheme.CStr(), route.scheme) != 0) continue;
        if (writing)
            return Fabricate(route.writeId, socket) ? KelixResult::kOk : route.writeFailure;
        return Fabricate(route.readId, socket) ? KelixResult::kOk : route.readFailure;
    }
    return writing ? KelixResult::kFactoryUnknownSink : KelixResult::kFactoryUnknownSource;
}

}  // namespace

bool SplitUrlScheme(const char* url, STRINGBUFFER* scheme) {
    if (scheme != nullptr) scheme->Clear();
    if (url == nullptr) return false;
    std::size_t n = 0;
    while (IsAsciiLetterOrDigit(url[n])) ++n;
    if (n == 0 || std::strncmp(url + n, "://", 3) != 0) return false;
    if (scheme == nullptr) return true;
    // A scheme's letters are case-insensitive (RFC 3986): "FILE://" is routed as "file://".
    for (std::size_t i = 0; i < n; ++i) {
        // Setting bit 0x20 turns an ASCII capital into its small letter: 'F' is 0x46 and becomes
        // 0x66.
        const char c = url[i] >= 'A' && url[i] <= 'Z' ? static_cast<char>(url[i] | 0x20) : url[i];
        if (!scheme->Append(&c, 1)) return false;
    }
    return scheme->AppendText("://") && scheme->AppendNul();
}

const char* UrlWithDefaultScheme(const char* url, STRINGBUFFER* buffer) {
    if (url == nullptr) return nullptr;
    if (SplitUrlScheme(url, nullptr)) return url;
    if (buffer == nullptr) return nullptr;
    // The buffer is emptied before url is read, so url must not point into it.
    buffer->Clear();
    if (!buffer->AppendText("file://") || !buffer->AppendText(url) || !buffer->AppendNul())
        return nullptr;
    return buffer->CStr();
}

std::int32_t OpenSocketForReading(const char* url, IKelixSocket** socket) {
    return OpenSocket(url, socket, false);
}

std::int32_t OpenSocketForWriting(const char* url, IKelixSocket** socket) {
    return OpenSocket(url, socket, true);
}

std::int32_t OpenSocketForWritingAs(const char* url, std::uint32_t applicationId,
                                    IKelixSocket** socket) {
    if (url == nullptr) return KelixResult::kFactoryBadUrl;
    if (socket == nullptr) return KelixResult::kFactoryNullPointer;
    STRINGBUFFER scheme;
    // A URL without a scheme counts as a file, which is not served here.
    if (!SplitUrlScheme(url, &scheme) || std::strcmp(scheme.CStr(), "qndci://") != 0 ||
        applicationId != kExporterApplicationId)
        return KelixResult::kFactoryUnknownSink;
    return Fabricate(kExporterQndciSender, socket) ? KelixResult::kOk
                                                   : KelixResult::kFactoryQndciOutput;
}

IKelixSocket* OpenUrlForReading(const char* url) {
    IKelixSocket* socket = nullptr;
    return OpenSocketForReading(url, &socket) == KelixResult::kOk ? socket : nullptr;
}

IKelixSocket* OpenUrlForWriting(const char* url) {
    IKelixSocket* socket = nullptr;
    return OpenSocketForWriting(url, &socket) == KelixResult::kOk ? socket : nullptr;
}
