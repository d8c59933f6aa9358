/*
 * Turns typed command calls into requests and replies back into the caller's variables, and serves
 * the "sendevent" event. Each command method only lists its word, inputs and outputs; Run does the
 * work under one claim of the channel, with Put for the inputs, Exchange for the answer word and
 * Get for the outputs. The order inside the braces is the order on the wire. Events take another
 * path: LookupEventOpcode turns a name into a position in kEvents, and InvokeEvent calls the
 * handler at that position.
 */
#include "framework/transport/rpc_commands.h"

namespace {

// Reads the seven parameters in wire order, stops at the first that fails and requires that
// nothing follows, so a missing or extra parameter gives kRpcMarshallFailed and OnSendEvent is not
// called.
int SendEventHandler(NQARV_Client& client, QNRpcBuffer& buffer) {
    std::uint32_t a = 0;
    std::int32_t b = 0;
    std::uint32_t c = 0;
    std::uint32_t d = 0;
    std::uint64_t e = 0;
    std::uint64_t f = 0;
    char text[QNRpcBuffer::kMaxString + 1] = {};
    if (!buffer.GetUInt(&a) || !buffer.GetInt(&b) || !buffer.GetUInt(&c) || !buffer.GetUInt(&d) ||
        !buffer.GetUInt64(&e) || !buffer.GetUInt64(&f) || !buffer.GetString(text) ||
        !buffer.ExpectEnd())
        return kRpcMarshallFailed;
    // OnSendEvent gets references to these locals, so whatever it writes to them is dropped on
    // return. Its false becomes kRpcRefused, which DispatchEvent in turn reports as false.
    return client.OnSendEvent(a, b, c, d, e, f, text) ? kRpcOk : kRpcRefused;
}

// The null handler ends the list, because the map counts entries up to it; a new event goes before
// that entry. The map keeps a pointer to this array and hands out positions in it, so "sendevent"
// is index 0.
const QNRpcMethodMap<NQARV_Client>::Entry kEvents[] = {
    {"sendevent", &SendEventHandler},
    {nullptr, nullptr},
};

// Built while the module loads, before any client can look an event up.
const QNRpcMethodMap<NQARV_Client> eventMap(kEvents);

}  // namespace

// Encodes the union member that kind_ names. The false at the end covers a kind_ outside the enum,
// which no constructor sets.
bool QNRpcIn::Put(QNRpcBuffer& buffer) const {
    switch (kind_) {
        case kInt:
            return buffer.PutInt(int_);
        case kUInt:
            return buffer.PutUInt(uint_);
        case kUInt64:
            return buffer.PutUInt64(uint64_);
        case kString:
            return buffer.PutString(text_);
        case kBlob:
            return buffer.PutBlob(*blob_);
    }
    return false;
}

// Each cast must name the type that the constructor for this kind took, since target_ no longer
// carries it. The value goes straight into the caller's variable.
bool QNRpcOut::Get(QNRpcBuffer& buffer) const {
    switch (kind_) {
        case kInt:
            return buffer.GetInt(static_cast<std::int32_t*>(target_));
        case kUInt:
            return buffer.GetUInt(static_cast<std::uint32_t*>(target_));
        case kUInt64:
            return buffer.GetUInt64(static_cast<std::uint64_t*>(target_));
        case kString:
            return buffer.GetString(static_cast<char*>(target_));
        case kBlob:
            return buffer.GetBlob(static_cast<QNRPC_BLOB*>(target_));
    }
    return false;
}

// The match is exact, case included, and index is left alone when the name is unknown.
bool NQARV_Client::LookupEventOpcode(const char* name, std::int32_t* index) {
    return eventMap.Lookup(name, index);
}

int NQARV_Client::InvokeEvent(std::int32_t index, QNRpcBuffer& buffer) {
    auto handler = eventMap.HandlerAt(index);
    // HandlerAt gives null for an index outside the list, so with one event only index 0 gets past
    // this test.
    if (handler == nullptr) {
        buffer.SetError("unknown event opcode");
        return kRpcRefused;
    }
    return handler(*this, buffer);
}

// Runs unless a subclass overrides it. The text goes to error_ directly because no buffer is
// passed in, and the false makes the event end as kRpcRefused.
bool NQARV_Client::OnSendEvent(std::uint32_t&, std::int32_t&, std::uint32_t&, std::uint32_t&,
                               std::uint64_t&, std::uint64_t&, char*) {
    error_.Set("rpc event `sendevent' not implemented");
    return false;
}

// Outputs are touched only after a "y"; on kRpcBadOutputs those before the failing one may already
// hold new values. The status is just the first output here: kRpcOk says that the reply was read
// completely, not what the status in it means.
int NQARV_Client::Run(const char* word, std::initializer_list<QNRpcIn> inputs,
                      std::initializer_list<QNRpcOut> outputs) {
    QNRpcBuffer buffer(channel_, &error_);
    // Cleared here too, because the returns that come before Exchange would otherwise keep the
    // answer of an earlier call.
    declined_ = false;
    if (channel_ == nullptr) return kRpcSendFailed;
    if (!channel_->Claim()) {
        // A failed Claim still holds the lock and is counted, so it needs its own Release.
        channel_->Release();
        return kRpcInterlock;
    }
    int result = kRpcOk;
    bool built = buffer.BeginRequest() && buffer.PutString(word);
    // After the first failure the && skips the remaining inputs and EndRequest, and the request is
    // not passed to Exchange.
    for (const QNRpcIn& input : inputs) built = built && input.Put(buffer);
    built = built && buffer.EndRequest();
    if (!built) {
        result = kRpcMarshallFailed;
    } else {
        // Exchange and not Call: the claim is already held, so the second Claim inside Call would
        // find the channel taken and end in kRpcInterlock.
        result = Exchange(buffer);
        if (result == kRpcOk) {
            bool read = true;
            for (const QNRpcOut& output : outputs) read = read && output.Get(buffer);
            // The reply has to fit exactly. With two outputs expected, "y" and one value fails in
            // Get, while "y" and three values fails in ExpectEnd; both give kRpcBadOutputs.
            if (!read || !buffer.ExpectEnd()) result = kRpcBadOutputs;
        }
    }
    // The claim lasts until the outputs are read, since they belong to the same reply. A false
    // from Release replaces even a successful result.
    return channel_->Release() ? result : kRpcInterlock;
}

// ---- the command operations, in the server's command order ----

int NQARV_Client::create_servicepoint(cstr a, i32& status, i32& id) {
    // The braces build QNRpcIn and QNRpcOut objects through their converting constructors, so the
    // C++ type of each parameter decides its encoding.
    return Run("create_servicepoint", {a}, {status, id});
}
// Both integers go out before the three strings. text needs the 256 bytes of a string output.
int NQARV_Client::create_datapoint(i32 a, i32 b, cstr c, cstr d, cstr e, i32& status, i32& id,
                                   char* text) {
    return Run("create_datapoint", {a, b, c, d, e}, {status, id, text});
}
int NQARV_Client::start(i32 id, i32& status) {
    return Run("start", {id}, {status});
}
int NQARV_Client::stop(i32 id, i32& status) {
    return Run("stop", {id}, {status});
}
int NQARV_Client::close(i32 id, i32& status) {
    return Run("close", {id}, {status});
}
int NQARV_Client::getattribute(i32 id, cstr name, i32& status, char* value) {
    return Run("getattribute", {id, name}, {status, value});
}
int NQARV_Client::setattribute(i32 id, cstr name, cstr value, i32& status) {
    return Run("setattribute", {id, name, value}, {status});
}
int NQARV_Client::create_source(cstr a, cstr b, cstr c, i32& status, i32& id) {
    return Run("create_source", {a, b, c}, {status, id});
}
int NQARV_Client::create_sink(cstr a, cstr b, i32& status, i32& id, char* text) {
    return Run("create_sink", {a, b}, {status, id, text});
}
// The one command without a status: the reply must be "y" and nothing more, or the result is
// kRpcBadOutputs.
int NQARV_Client::null() {
    return Run("null", {}, {});
}
int NQARV_Client::pause(i32 id, i32& status) {
    return Run("pause", {id}, {status});
}
// The string sits between the status and the numbers in the reply, so it is read second although
// the numbers have fixed types.
int NQARV_Client::stat(i32 id, i32& status, char* text, u64& a, u64& b, u32& c, u32& d) {
    return Run("stat", {id}, {status, text, a, b, c, d});
}
int NQARV_Client::seek(i32 id, u64 a, u64 b, i32& status) {
    return Run("seek", {id, a, b}, {status});
}
int NQARV_Client::tell(i32 id, i32& status, u64& a, u64& b) {
    return Run("tell", {id}, {status, a, b});
}
int NQARV_Client::opendir(cstr path, i32& status, i32& handle) {
    return Run("opendir", {path}, {status, handle});
}
// Five separate string outputs follow the two integers. Run passes the pointers on as they are, so
// each must point to its own 256-byte buffer.
int NQARV_Client::readdir(i32 handle, i32& status, i32& a, char* t1, char* t2, char* t3, char* t4,
                          char* t5) {
    return Run("readdir", {handle}, {status, a, t1, t2, t3, t4, t5});
}
int NQARV_Client::closedir(i32 handle, i32& status) {
    return Run("closedir", {handle}, {status});
}
// Only c and e are 64-bit; the other inputs are signed 32-bit. Swapping two of the same type still
// compiles but changes the request.
int NQARV_Client::IDXConvert(i32 a, i32 b, u64 c, i32 d, u64 e, i32 f, i32 g, i32& status,
                             u64& out) {
    return Run("IDXConvert", {a, b, c, d, e, f, g}, {status, out});
}
int NQARV_Client::IDXTell(i32 a, i32 b, i32& status, u64& out) {
    return Run("IDXTell", {a, b}, {status, out});
}
int NQARV_Client::IDXSeek(i32 a, i32 b, u64 c, i32& status) {
    return Run("IDXSeek", {a, b, c}, {status});
}
int NQARV_Client::IDXStat(i32 a, i32 b, i32& status, u64& c, u64& d) {
    return Run("IDXStat", {a, b}, {status, c, d});
}
int NQARV_Client::IDXSetSS(i32 a, i32 b, u64 c, i32 d, u64 e, i32& status) {
    return Run("IDXSetSS", {a, b, c, d, e}, {status});
}
int NQARV_Client::IDXSetRate(i32 servicepoint, i32 a, i32 b, i32& status) {
    return Run("IDXSetRate", {servicepoint, a, b}, {status});
}
// mask is unsigned and goes through PutUInt, while id goes through PutInt.
int NQARV_Client::enableevents(i32 id, u32 mask, i32& status) {
    return Run("enableevents", {id, mask}, {status});
}
int NQARV_Client::disableevents(i32 id, i32& status) {
    return Run("disableevents", {id}, {status});
}
int NQARV_Client::EstablishUserSecurity(u32 a, cstr b, cstr c, i32& status) {
    return Run("EstablishUserSecurity", {a, b, c}, {status});
}
int NQARV_Client::RequestSecurityContext(u32 a, cstr b, i32& status, char* text) {
    return Run("RequestSecurityContext", {a, b}, {status, text});
}
int NQARV_Client::EstablishSecurityContext(u32 a, cstr b, i32& status) {
    return Run("EstablishSecurityContext", {a, b}, {status});
}
int NQARV_Client::VFSCheckPath(cstr path, u32 flags, i32& status, u32& out) {
    return Run("VFSCheckPath", {path, flags}, {status, out});
}
int NQARV_Client::VFSDelete(cstr path, u32 flags, i32& status) {
    return Run("VFSDelete", {path, flags}, {status});
}
int NQARV_Client::VFSRename(cstr from, cstr to, u32 a, u32 b, i32& status) {
    return Run("VFSRename", {from, to, a, b}, {status});
}
int NQARV_Client::VFSCopy(cstr from, cstr to, u32 a, u32 b, i32& status) {
    return Run("VFSCopy", {from, to, a, b}, {status});
}
int NQARV_Client::VFSCreateDirectory(cstr path, u32 flags, i32& status) {
    return Run("VFSCreateDirectory", {path, flags}, {status});
}
int NQARV_Client::VFSCreateFile(cstr path, u32 a, u32 b, i32& status) {
    return Run("VFSCreateFile", {path, a, b}, {status});
}
int NQARV_Client::FetchAlias(u32 index, i32& status, char* t1, char* t2) {
    return Run("FetchAlias", {index}, {status, t1, t2});
}
int NQARV_Client::CreateAlias(cstr a, cstr b, i32& status) {
    return Run("CreateAlias", {a, b}, {status});
}
int NQARV_Client::GetDiskSpace(cstr path, u32 flags, i32& status, u64& out) {
    return Run("GetDiskSpace", {path, flags}, {status, out});
}
// With no inputs the request is the command word alone; the reply must hold the status and exactly
// five unsigned values.
int NQARV_Client::GetServerLimits(i32& status, u32& a, u32& b, u32& c, u32& d, u32& e) {
    return Run("GetServerLimits", {}, {status, a, b, c, d, e});
}
int NQARV_Client::SetServerLimits(u32 a, u32 b, u32 c, u32 d, u32 e, i32& status) {
    return Run("SetServerLimits", {a, b, c, d, e}, {status});
}
int NQARV_Client::getattributeEx(i32 id, cstr name, i32& status, char* value) {
    return Run("getattributeEx", {id, name}, {status, value});
}
// Sends a single string after id, where setattribute sends two.
int NQARV_Client::setattributeEx(i32 id, cstr text, i32& status) {
    return Run("setattributeEx", {id, text}, {status});
}
// Reads one string after the two integers, in place of the five that readdir reads.
int NQARV_Client::readdirEx(i32 handle, i32& status, i32& a, char* text) {
    return Run("readdirEx", {handle}, {status, a, text});
}
int NQARV_Client::reboot(i32& status) {
    return Run("reboot", {}, {status});
}
int NQARV_Client::uptime(i32& status, u32& seconds) {
    return Run("uptime", {}, {status, seconds});
}
// The caller sets up out before the call, because its capacity bounds the length the reply may
// bring.
int NQARV_Client::list_sessions(i32 a, i32 b, i32& status, BLOB& out) {
    return Run("list_sessions", {a, b}, {status, out});
}
int NQARV_Client::list_session(i32 a, cstr b, i32& status, BLOB& out) {
    return Run("list_session", {a, b}, {status, out});
}
// QNRpcIn keeps only the address of c, so the blob must stay valid and unchanged until Run
// returns.
int NQARV_Client::create_session(i32 a, cstr b, const BLOB& c, i32& status) {
    return Run("create_session", {a, b, c}, {status});
}
int NQARV_Client::delete_session(i32 a, cstr b, i32& status) {
    return Run("delete_session", {a, b}, {status});
}
int NQARV_Client::control_qndci(i32 a, i32& status) {
    return Run("control_qndci", {a}, {status});
}
int NQARV_Client::change_logfile(cstr path, i32& status) {
    return Run("change_logfile", {path}, {status});
}
int NQARV_Client::change_datetime(cstr text, i32& status) {
    return Run("change_datetime", {text}, {status});
}
int NQARV_Client::task_start(u32 a, const BLOB& b, i32& status, i32& task) {
    return Run("task_start", {a, b}, {status, task});
}
int NQARV_Client::task_status(i32 task, i32& status, u32& a, u32& b, char* text) {
    return Run("task_status", {task}, {status, a, b, text});
}
int NQARV_Client::task_close(i32 task, u32 a, i32& status) {
    return Run("task_close", {task, a}, {status});
}
// Both b and the reply are blobs here, so the reply is bounded by the capacity of out and not by
// the 255 characters of a string output.
int NQARV_Client::RequestSecurityContextEx(u32 a, const BLOB& b, i32& status, BLOB& out) {
    return Run("RequestSecurityContextEx", {a, b}, {status, out});
}
int NQARV_Client::EstablishSecurityContextEx(u32 a, const BLOB& b, i32& status) {
    return Run("EstablishSecurityContextEx", {a, b}, {status});
}
int NQARV_Client::CreateServicepointEx(const BLOB& a, i32& status, i32& id) {
    return Run("CreateServicepointEx", {a}, {status, id});
}
// Differs from create_datapoint in the word and in c, which is a blob here; the order of the
// inputs and the outputs are the same.
int NQARV_Client::CreateDatapointEx(i32 a, i32 b, const BLOB& c, cstr d, cstr e, i32& status,
                                    i32& id, char* text) {
    return Run("CreateDatapointEx", {a, b, c, d, e}, {status, id, text});
}
// Takes the same input as CreateServicepointEx and expects one more output, a blob after the id.
int NQARV_Client::create_servicepoint_blip(const BLOB& description, i32& status, i32& servicepoint,
                                           BLOB& reply) {
    return Run("create_servicepoint_blip", {description}, {status, servicepoint, reply});
}
int NQARV_Client::create_datapoint_blip(i32 servicepoint, const BLOB& description, i32& status,
                                        i32& datapoint, BLOB& reply) {
    return Run("create_datapoint_blip", {servicepoint, description}, {status, datapoint, reply});
}
// Differs from reboot only in the command word.
int NQARV_Client::forcedreboot(i32& status) {
    return Run("forcedreboot", {}, {status});
}
