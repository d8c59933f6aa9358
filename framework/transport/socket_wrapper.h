#pragma once

#include <new>
#include <type_traits>
#include <utility>

#include "contract/kelix_socket.h"
#include "framework/core/basesocket.h"
#include "framework/core/logx.h"
#include "framework/core/result_codes.h"
#include "framework/core/usecount.h"
#include "framework/transport/socket_failure_text.h"

// Turns a plain socket class T (a BASESOCKET and WRAPPEDSOCKET) into an
// IKelixSocket with its own count: open, receive, send and close go to T;
// seek, tell, reopen and flush are not supported by wrapped sockets; queries
// map onto T's predicates. No lock is added: T guards its own state.
template <class T>
class SOCKETWRAPPER : public QXLibrary::QXLOGX,
                      public QXLibrary::USECOUNT,
                      public ISocketFailureText,
                      public virtual IKelixSocket {
    static_assert(std::is_base_of_v<QXLibrary::BASESOCKET, T>, "T must be a BASESOCKET");
    static_assert(std::is_base_of_v<WRAPPEDSOCKET, T>, "T must be a WRAPPEDSOCKET");

public:
    // T is built in place with its class's fixed argument (receiver or sender flag).
    template <class... Args>
    explicit SOCKETWRAPPER(Args&&... args) : socket_(std::forward<Args>(args)...) {}
    ~SOCKETWRAPPER() override = default;

    // A new wrapper as its interface, with a count of 0; null when it cannot
    // be made.
    template <class... Args>
    static IKelixSocket* Create(Args&&... args) {
        auto* wrapper = new (std::nothrow) SOCKETWRAPPER(std::forward<Args>(args)...);
        return wrapper != nullptr ? wrapper->GetInterface() : nullptr;
    }

    IKelixSocket* GetInterface() override { return this; }

    // A failure the socket knows the cause of is answered with that cause.
    std::int32_t Open(const char* url) override {
        return socket_.Open(url) ? KelixResult::kOk : Failure(KelixResult::kSocketOpenFailed);
    }
    std::int32_t Recv(void* buffer, std::uint64_t count, std::uint64_t* received) override {
        std::int32_t n = socket_.Recv(buffer, count);
        if (n < 0) return KelixResult::kSocketRecvFailed;
        if (received != nullptr)
            *received = static_cast<std::uint64_t>(static_cast<std::int64_t>(n));
        return KelixResult::kOk;
    }
    std::int32_t Send(const void* data, std::uint64_t count, std::uint64_t* sent) override {
        std::int32_t n = socket_.Send(data, count);
        if (n < 0) return Failure(KelixResult::kSocketSendFailed);
        if (sent != nullptr) *sent = static_cast<std::uint64_t>(static_cast<std::int64_t>(n));
        return KelixResult::kOk;
    }
    std::int32_t Close() override {
        return socket_.Close() ? KelixResult::kOk : Failure(KelixResult::kSocketCloseFailed);
    }
    std::int32_t Seek(std::int64_t) override { return KelixResult::kSocketSeekFailed; }
    std::int32_t Tell(std::int64_t*) override { return KelixResult::kSocketTellFailed; }
    std::int32_t Reopen() override { return KelixResult::kSocketReopenFailed; }
    std::int32_t Flush() override { return KelixResult::kSocketFlushFailed; }

    bool Query(std::uint32_t kind) override {
        switch (kind) {
            case kSocketQueryForceOverwrite:
                return socket_.IsForceOverwrite();
            case kSocketQueryGrowing:
                return socket_.IsGrowing();
            case kSocketQueryReceiver:
                return socket_.IsReceiver();
            case kSocketQuerySender:
                return socket_.IsSender();
            case kSocketQueryFile:
                return socket_.IsFile();
            case kSocketQueryFtp:
                return socket_.IsFtp();
            case kSocketQueryQxServer:
                return socket_.IsQxServer();
            case kSocketQueryHttp:
                return socket_.IsHttp();
            case kSocketQueryHttps:
                return socket_.IsHttps();
            case kSocketQueryKind11:
                return socket_.IsKind11();
            case kSocketQueryKind12:
                return socket_.IsKind12();
            default:
                return false;  // 4, 5, 13 and above
        }
    }
    bool SetOption(int, std::uint64_t) override { return false; }

    // T's own account of its last failure where it keeps one.
    std::string FailureText() override {
        if constexpr (requires(T & t) { t.FailureText(); })
            return socket_.FailureText();
        else
            return std::string();
    }

    // The wrapped socket, for the classes that build on a wrapper.
    T& Socket() { return socket_; }

private:
    std::int32_t Failure(std::int32_t operation) {
        const std::int32_t cause = socket_.FailureCause();
        return KelixResult::IsSocketCause(cause) ? cause : operation;
    }

    T socket_;
};
