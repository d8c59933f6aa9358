#pragma once

// Transfers through sockets that "wirelink" makes for the test host: the
// host's list scans the installed plug-in folder with its built-in flag
// clear, so every socket id reaches the module.

#include <gtest/gtest.h>

#include <string>

#include "contract/kelix_socket.h"
#include "framework/core/plugin_list.h"

namespace wiretest {

inline KelixDLL::KELIXPLUGINLIST& HostList() {
    return *dynamic_cast<KelixDLL::KELIXPLUGINLIST*>(KelixDLL::ModulePluginList());
}

// Loads the installed modules once; the host serves no socket of its own.
inline void LoadInstalledPlugins() {
    HostList().SetBuiltIn(false);
    if (HostList().FabricatorOf(54) == nullptr) {
        ASSERT_TRUE(HostList().AddFolder(KELIX_PLUGIN_FOLDER));
    }
    ASSERT_NE(HostList().FabricatorOf(54), nullptr);
}

// The socket of an id with one reference, or null.
inline IKelixSocket* Make(std::int32_t id) {
    void* object = nullptr;
    if (!HostList().FabricateObject(id, &object) || object == nullptr) return nullptr;
    auto* socket = static_cast<IKelixSocket*>(object);
    socket->AddRef();
    return socket;
}

// Opens the URL with a socket of the id and writes the bytes in pieces;
// the first failure (Open, Send or Close) is the result.
inline std::int32_t Upload(std::int32_t id, const std::string& url, const std::string& bytes) {
    IKelixSocket* socket = Make(id);
    if (socket == nullptr) return -1;
    std::int32_t result = socket->Open(url.c_str());
    for (std::size_t at = 0; result >= 0 && at < bytes.size();) {
        std::uint64_t sent = 0;
        std::size_t piece = std::min<std::size_t>(65537, bytes.size() - at);
        result = socket->Send(bytes.data() + at, piece, &sent);
        if (result >= 0 && sent == 0) result = -1;
        at += sent;
    }
    std::int32_t closed = socket->Close();
    socket->Release();
    return result < 0 ? result : closed;
}

// Reads the URL to its end with a socket of the id; *result gets the first failure.
inline std::string Download(std::int32_t id, const std::string& url, std::int32_t* result) {
    std::string bytes;
    IKelixSocket* socket = Make(id);
    if (socket == nullptr) {
        *result = -1;
        return bytes;
    }
    *result = socket->Open(url.c_str());
    std::string chunk(100000, '\0');
    while (*result >= 0) {
        std::uint64_t n = 0;
        *result = socket->Recv(chunk.data(), chunk.size(), &n);
        if (*result < 0 || n == 0) break;
        bytes.append(chunk.data(), n);
    }
    std::int32_t closed = socket->Close();
    if (*result >= 0) *result = closed;
    socket->Release();
    return bytes;
}

// One megabyte and a little, not a repeating block.
inline std::string MegabyteOfPattern() {
    std::string bytes((1 << 20) + 17, '\0');
    std::uint32_t x = 2463534242u;
    for (char& c : bytes) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        c = static_cast<char>(x);
    }
    return bytes;
}

}  // namespace wiretest
