/*
 * Wraps command inputs and outputs in small typed objects and offers one client method for each
 * command word. The argument's type selects the wrapper's constructor, which records a kind beside
 * the value or address; Run then calls Put or Get on the wrappers in list order. The wrappers own
 * nothing and point to the caller's strings, blobs and variables, which must live until the
 * command returns. Events come in through the two overrides and end in OnSendEvent.
 */
#pragma once

#include <cstdint>
#include <initializer_list>

#include "framework/transport/rpc_client.h"

// One input of a command, in its wire encoding.
class QNRpcIn {
public:
    // The constructors are implicit so that a braced list of plain arguments becomes a list of
    // inputs. The static type picks the encoding: a std::int32_t 5 goes through PutInt, a
    // std::uint32_t 5 through PutUInt.
    QNRpcIn(std::int32_t v) : kind_(kInt), int_(v) {}
    QNRpcIn(std::uint32_t v) : kind_(kUInt), uint_(v) {}
    QNRpcIn(std::uint64_t v) : kind_(kUInt64), uint64_(v) {}
    // Stores the pointer, not the characters.
    QNRpcIn(const char* v) : kind_(kString), text_(v) {}
    // Stores the address of the blob, so a temporary lasts only to the end of the full expression
    // that contains the Run call.
    QNRpcIn(const QNRPC_BLOB& v) : kind_(kBlob), blob_(&v) {}
    // A false makes Run give up the request with kRpcMarshallFailed.
    bool Put(QNRpcBuffer& buffer) const;

private:
    // Set by the constructor together with the matching union member; Put reads only that member.
    enum Kind { kInt, kUInt, kUInt64, kString, kBlob } kind_;
    union {
        std::int32_t int_;
        std::uint32_t uint_;
        std::uint64_t uint64_;
        const char* text_;
        const QNRPC_BLOB* blob_;
    };
};

// One output of a command: where the reply's value goes. String outputs need
// room for 255 characters and the NUL; a blob's capacity bounds its length.
class QNRpcOut {
public:
    // A non-const reference binds only to a variable of its own type, so the kind always agrees
    // with the storage behind target_.
    QNRpcOut(std::int32_t& v) : kind_(kInt), target_(&v) {}
    QNRpcOut(std::uint32_t& v) : kind_(kUInt), target_(&v) {}
    QNRpcOut(std::uint64_t& v) : kind_(kUInt64), target_(&v) {}
    // A pointer carries no size, so the caller answers for the 256 bytes a string may fill.
    QNRpcOut(char* v) : kind_(kString), target_(v) {}
    QNRpcOut(QNRPC_BLOB& v) : kind_(kBlob), target_(&v) {}
    // const although it writes: the caller's variable changes, the wrapper does not. This lets Run
    // call it on the const elements of an initializer_list.
    bool Get(QNRpcBuffer& buffer) const;

private:
    enum Kind { kInt, kUInt, kUInt64, kString, kBlob } kind_;
    // The address without its type; kind_ tells Get which type to cast it back to.
    void* target_;
};

// The media server's RPC client: one operation per command word, named as the
// word. Each takes its inputs, then references to its outputs (the status
// word first, for every command but "null"), and returns a QNRpcResult.
class NQARV_Client : public QNRpcClient {
public:
    // The channel is not owned and must stay alive while commands run. With a null channel each
    // command returns kRpcSendFailed.
    explicit NQARV_Client(QNRpcChannel* channel) : QNRpcClient(channel) {}

    // The index it yields is a position in this client's event list and is meant for InvokeEvent.
    bool LookupEventOpcode(const char* name, std::int32_t* index) override;
    // Returns the handler's result, or kRpcRefused when the index has no handler.
    int InvokeEvent(std::int32_t index, QNRpcBuffer& buffer) override;
    // The "sendevent" event; this client declines it.
    virtual bool OnSendEvent(std::uint32_t& a, std::int32_t& b, std::uint32_t& c, std::uint32_t& d,
                             std::uint64_t& e, std::uint64_t& f, char* text);

    using i32 = std::int32_t;
    using u32 = std::uint32_t;
    using u64 = std::uint64_t;
    using cstr = const char*;
    using BLOB = QNRPC_BLOB;

    // Here and in the commands below, read the outputs only when the result is kRpcOk: other
    // results may leave them untouched or partly filled.
    int create_servicepoint(cstr a, i32& status, i32& id);
    int create_datapoint(i32 a, i32 b, cstr c, cstr d, cstr e, i32& status, i32& id, char* text);
    int start(i32 id, i32& status);
    int stop(i32 id, i32& status);
    int close(i32 id, i32& status);
    int getattribute(i32 id, cstr name, i32& status, char* value);
    int setattribute(i32 id, cstr name, cstr value, i32& status);
    int create_source(cstr a, cstr b, cstr c, i32& status, i32& id);
    int create_sink(cstr a, cstr b, i32& status, i32& id, char* text);
    int null();
    int pause(i32 id, i32& status);
    int stat(i32 id, i32& status, char* text, u64& a, u64& b, u32& c, u32& d);
    int seek(i32 id, u64 a, u64 b, i32& status);
    int tell(i32 id, i32& status, u64& a, u64& b);
    int opendir(cstr path, i32& status, i32& handle);
    int readdir(i32 handle, i32& status, i32& a, char* t1, char* t2, char* t3, char* t4, char* t5);
    int closedir(i32 handle, i32& status);
    int IDXConvert(i32 a, i32 b, u64 c, i32 d, u64 e, i32 f, i32 g, i32& status, u64& out);
    int IDXTell(i32 a, i32 b, i32& status, u64& out);
    int IDXSeek(i32 a, i32 b, u64 c, i32& status);
    int IDXStat(i32 a, i32 b, i32& status, u64& c, u64& d);
    int IDXSetSS(i32 a, i32 b, u64 c, i32 d, u64 e, i32& status);
    int IDXSetRate(i32 servicepoint, i32 a, i32 b, i32& status);
    int enableevents(i32 id, u32 mask, i32& status);
    int disableevents(i32 id, i32& status);
    int EstablishUserSecurity(u32 a, cstr b, cstr c, i32& status);
    int RequestSecurityContext(u32 a, cstr b, i32& status, char* text);
    int EstablishSecurityContext(u32 a, cstr b, i32& status);
    int VFSCheckPath(cstr path, u32 flags, i32& status, u32& out);
    int VFSDelete(cstr path, u32 flags, i32& status);
    int VFSRename(cstr from, cstr to, u32 a, u32 b, i32& status);
    int VFSCopy(cstr from, cstr to, u32 a, u32 b, i32& status);
    int VFSCreateDirectory(cstr path, u32 flags, i32& status);
    int VFSCreateFile(cstr path, u32 a, u32 b, i32& status);
    int FetchAlias(u32 index, i32& status, char* t1, char* t2);
    int CreateAlias(cstr a, cstr b, i32& status);
    int GetDiskSpace(cstr path, u32 flags, i32& status, u64& out);
    int GetServerLimits(i32& status, u32& a, u32& b, u32& c, u32& d, u32& e);
    int SetServerLimits(u32 a, u32 b, u32 c, u32 d, u32 e, i32& status);
    int getattributeEx(i32 id, cstr name, i32& status, char* value);
    int setattributeEx(i32 id, cstr text, i32& status);
    int readdirEx(i32 handle, i32& status, i32& a, char* text);
    int reboot(i32& status);
    int uptime(i32& status, u32& seconds);
    int list_sessions(i32 a, i32 b, i32& status, BLOB& out);
    int list_session(i32 a, cstr b, i32& status, BLOB& out);
    int create_session(i32 a, cstr b, const BLOB& c, i32& status);
    int delete_session(i32 a, cstr b, i32& status);
    int control_qndci(i32 a, i32& status);
    int change_logfile(cstr path, i32& status);
    int change_datetime(cstr text, i32& status);
    int task_start(u32 a, const BLOB& b, i32& status, i32& task);
    int task_status(i32 task, i32& status, u32& a, u32& b, char* text);
    int task_close(i32 task, u32 a, i32& status);
    int RequestSecurityContextEx(u32 a, const BLOB& b, i32& status, BLOB& out);
    int EstablishSecurityContextEx(u32 a, const BLOB& b, i32& status);
    int CreateServicepointEx(const BLOB& a, i32& status, i32& id);
    int CreateDatapointEx(i32 a, i32 b, const BLOB& c, cstr d, cstr e, i32& status, i32& id,
                          char* text);
    int create_servicepoint_blip(const BLOB& description, i32& status, i32& servicepoint,
                                 BLOB& reply);
    int create_datapoint_blip(i32 servicepoint, const BLOB& description, i32& status,
                              i32& datapoint, BLOB& reply);
    int forcedreboot(i32& status);

protected:
    // One command: claim the channel, send the word and the inputs, exchange,
    // read the outputs and check that nothing follows.
    int Run(const char* word, std::initializer_list<QNRpcIn> inputs,
            std::initializer_list<QNRpcOut> outputs);
};
