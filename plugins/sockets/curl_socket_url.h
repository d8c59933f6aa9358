#pragma once

#include <utility>

#include "framework/transport/url.h"
#include "plugins/sockets/curl_socket.h"

namespace QXLibrary {

// Binds a libcurl socket class S to a URL class U. With Q = 1 the URL's query
// belongs to the resource and is sent (the URL carries no socket options);
// with Q = 0 the query carries socket options, which S::ParseOption takes,
// and is not sent. Parsing through the URL object runs the socket's ParseUrl.
template <class S, class U, int Q>
class CURLSOCKETURL : public S, public U {
public:
    template <class... Args>
    explicit CURLSOCKETURL(Args&&... args) : S(std::forward<Args>(args)...) {}
    ~CURLSOCKETURL() override { this->StopTransfer(); }

    bool Parse(const char* text) override { return ParseUrl(text); }

    bool ParseUrl(const char* text) override {
        if (!U::Parse(text)) return false;
        if constexpr (Q == 0) {
            for (int i = 0; i < U::GetOptionCount(); ++i) {
                const char* name = nullptr;
                const char* value = nullptr;
                U::GetOption(i, &name, &value);
                if (!this->ParseOption(name, value)) return false;
            }
        }
        return true;
    }
    // The scheme as written; a URL written without one still goes out with
    // this socket's own scheme, never one libcurl would guess.
    const char* GetScheme() override {
        const char* written = U::GetScheme();
        return written[0] != 0 ? written : U::GetOwnScheme();
    }
    const char* GetRawPath() override { return U::GetRawPath(); }
    const char* GetPath() override { return U::GetPath(); }
    const char* GetQuery() override {
        if constexpr (Q == 1) {
            const char* query = U::GetQuery();
            return query[0] != 0 ? query : nullptr;
        }
        return nullptr;
    }
    int GetOptionCount() override { return Q == 1 ? 0 : U::GetOptionCount(); }
    bool GetOption(int index, const char** name, const char** value) override {
        return Q == 1 ? false : U::GetOption(index, name, value);
    }
};

// A socket over URL class U whose transfer URL starts with the scheme of a
// second URL object V that is never parsed ("ftps://" goes out as "ftp://"
// with TLS asked for on the control connection).
template <class S, class U, class V, int Q>
class CURLSOCKETURLSHADOW : public CURLSOCKETURL<S, U, Q>, public V {
    using Base = CURLSOCKETURL<S, U, Q>;

public:
    template <class... Args>
    explicit CURLSOCKETURLSHADOW(Args&&... args) : Base(std::forward<Args>(args)...) {}
    ~CURLSOCKETURLSHADOW() override { this->StopTransfer(); }

    bool Parse(const char* text) override { return Base::ParseUrl(text); }
    const char* GetScheme() override { return V::GetOwnScheme(); }

    using Base::GetOption;
    using Base::GetOptionCount;
    using Base::GetPath;
    using Base::GetQuery;
    using Base::GetRawPath;
};

}  // namespace QXLibrary
