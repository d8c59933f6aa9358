/*
 * Decides from a URL's scheme and host whether a bearer token may go with a request:
 * CheckBearerScope has libcurl split the URL and asks IsLoopbackHost only for plain http.
 */
#include "importer/net/bearer_scope.h"

#include <curl/curl.h>

namespace HLS {

bool IsLoopbackHost(const std::string& host) {
    if (host == "localhost" || host == "::1" || host == "[::1]") return true;
    return host.rfind("127.", 0) == 0 && host.find_first_not_of("0123456789.") == std::string::npos;
}

BearerScope CheckBearerScope(const std::string& url, std::string* host_out) {
    CURLU* parsed = curl_url();
    if (parsed == nullptr) return BearerScope::kBadUrl;
    BearerScope result = BearerScope::kBadUrl;
    char* scheme = nullptr;
    char* host = nullptr;
    if (curl_url_set(parsed, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK &&
        curl_url_get(parsed, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
        curl_url_get(parsed, CURLUPART_HOST, &host, 0) == CURLUE_OK) {
        const std::string s(scheme);
        if (host_out != nullptr) *host_out = host;
        if (s == "https") {
            result = BearerScope::kAllowed;
        } else if (s == "http") {
            result =
                IsLoopbackHost(host) ? BearerScope::kAllowed : BearerScope::kPlainHttpElsewhere;
        }
    }
    // curl_free accepts null, so a URL that failed before either part was read needs no separate
    // path.
    curl_free(scheme);
    curl_free(host);
    curl_url_cleanup(parsed);
    return result;
}

}  // namespace HLS
