#pragma once

#include <cstdint>

class IKelixSocket;
class STRINGBUFFER;

// Opening sockets by URL: the scheme and the direction pick the object id,
// which the current plug-in list fabricates. Results are framework result
// codes (KelixResult); the socket comes back without a reference (count 0)
// and nothing is stored on failure.

// True when the URL starts with ASCII letters or digits followed by "://";
// the scheme text then holds those characters and "://" (case kept).
bool SplitUrlScheme(const char* url, STRINGBUFFER* scheme);
// The URL itself when it has a scheme, else "file://" + URL built in buffer;
// null for a null URL or when the buffer cannot be built.
const char* UrlWithDefaultScheme(const char* url, STRINGBUFFER* buffer);

std::int32_t OpenSocketForReading(const char* url, IKelixSocket** socket);
std::int32_t OpenSocketForWriting(const char* url, IKelixSocket** socket);
// Only "qndci://" for the exporter's application id is served (object 70).
std::int32_t OpenSocketForWritingAs(const char* url, std::uint32_t applicationId,
                                    IKelixSocket** socket);
IKelixSocket* OpenUrlForReading(const char* url);
IKelixSocket* OpenUrlForWriting(const char* url);

// The application id for which OpenSocketForWritingAs serves "qndci://".
constexpr std::uint32_t kExporterApplicationId = 65550;
