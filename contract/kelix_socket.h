#pragma once

#include <cstdint>

#include "framework/core/result_codes.h"
#include "framework/core/usecount.h"

// The one byte source and sink interface of the framework. Every input and
// output is created by object id and handed out as this interface with its
// own count. Operations return 0 or a Socket-facility code (KelixResult)
// and hand byte counts back through out-arguments.
class IKelixSocket : public virtual QXLibrary::IUseCount {
public:
    virtual ~IKelixSocket() = default;
    // The object's own IKelixSocket pointer, taken through the most-derived object.
    virtual IKelixSocket* GetInterface() = 0;
    virtual std::int32_t Open(const char* url) = 0;
    // 0 bytes received with result 0 means the end of the data.
    virtual std::int32_t Recv(void* buffer, std::uint64_t count, std::uint64_t* received) = 0;
    // A result of 0 with fewer bytes sent than asked is the caller's to judge.
    virtual std::int32_t Send(const void* data, std::uint64_t count, std::uint64_t* sent) = 0;
    virtual std::int32_t Close() = 0;
    virtual std::int32_t Seek(std::int64_t position) = 0;
    virtual std::int32_t Tell(std::int64_t* position) = 0;
    virtual std::int32_t Reopen() = 0;
    virtual std::int32_t Flush() = 0;
    // Yes/no question by kind number (kSocketQuery*).
    virtual bool Query(std::uint32_t kind) { return false; }
    // Option kind 1 attaches a diagnostic log (file sockets only).
    virtual bool SetOption(int kind, std::uint64_t value) { return false; }
};

// Query kinds.
enum SocketQueryKind : std::uint32_t {
    kSocketQueryForceOverwrite = 0,
    kSocketQueryGrowing = 1,
    kSocketQueryReceiver = 2,
    kSocketQuerySender = 3,
    kSocketQueryRewindable = 4,
    kSocketQueryOpen = 5,
    kSocketQueryFile = 6,
    kSocketQueryFtp = 7,
    kSocketQueryQxServer = 8,
    kSocketQueryHttp = 9,
    kSocketQueryHttps = 10,
    kSocketQueryKind11 = 11,
    kSocketQueryKind12 = 12,
    kSocketQueryDump = 13,
};

// Option kinds.
constexpr int kSocketOptionLog = 1;

// The predicates a wrapped socket class may answer; all false unless the
// class says otherwise.
class WRAPPEDSOCKET {
public:
    virtual bool IsForceOverwrite() { return false; }
    virtual bool IsGrowing() { return false; }
    virtual bool IsReceiver() { return false; }
    virtual bool IsSender() { return false; }
    virtual bool IsSecure() { return false; }
    virtual bool IsFile() { return false; }
    virtual bool IsFtp() { return false; }
    virtual bool IsSftp() { return false; }
    virtual bool IsFtps() { return false; }
    virtual bool IsQxServer() { return false; }
    virtual bool IsHttp() { return false; }
    virtual bool IsHttps() { return false; }
    virtual bool IsKind11() { return false; }
    virtual bool IsKind12() { return false; }
    // What the socket learned of why its last operation failed: a cause code
    // (KelixResult::IsSocketCause), or 0 when it knows only that it failed.
    virtual std::int32_t FailureCause() { return 0; }

protected:
    ~WRAPPEDSOCKET() = default;
};
