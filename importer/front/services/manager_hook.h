#pragma once
// What the importer module's ManagerMessageHook answers: the host's plug-in manager
// asks it for the module's version, for an empty text, and to have the importer's
// configuration file written with every setting at its default when none exists yet.

#include <cstddef>
#include <cstdint>
#include <string>

namespace PRIM {

// Message 1's parameter.
struct ConfigurationRequest {
    char* buffer;      // receives the configuration file's path (UTF-8), or null
    std::size_t size;  // in: the buffer's size; out without a buffer: the path's size + 1
    std::int32_t* error;
    std::int32_t* status;  // 0 not written, 1 a file was found, 2 the default location
};

// The hook. moduleAnchor is an address inside the module whose version message 3
// reports; pluginFolder replaces the module's own folder when not empty (tests).
std::int32_t ManagerMessage(std::int32_t message, void* parameter, std::size_t size,
                            const void* moduleAnchor, const std::string& pluginFolder = {});

}  // namespace PRIM
