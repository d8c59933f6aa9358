/*
 * Forwards libcurl's C callbacks to the sink or source object behind the user pointer and hands
 * its byte count back unchanged.
 */
#include "importer/net/curl_sink.h"

namespace HLS {

std::size_t CurlDataCallback(char* bytes, std::size_t size, std::size_t count, void* sink) {
    return static_cast<CurlSink*>(sink)->OnData(reinterpret_cast<const std::uint8_t*>(bytes),
                                                size * count);
}

std::size_t CurlHeaderCallback(char* text, std::size_t size, std::size_t count, void* sink) {
    return static_cast<CurlSink*>(sink)->OnHeader(text, size * count);
}

// The caller must convert to CurlSource* before void*: RequestBuffer has CurlSink as its first
// base, so the two addresses can differ.
std::size_t CurlReadCallback(char* destination, std::size_t size, std::size_t count, void* source) {
    return static_cast<CurlSource*>(source)->OnRead(reinterpret_cast<std::uint8_t*>(destination),
                                                    size * count);
}

}  // namespace HLS
