// The administrative commands carried in R_COMMAND requests.

#include <cstring>
#include <fstream>

#include <boost/filesystem/operations.hpp>

#include "protocols/stashd/command_blocks.h"
#include "protocols/stashd/krvd_error.h"
#include "protocols/stashd/little_endian.h"
#include "stashd/media_cache.h"
#include "stashd/server_log.h"
#include "stashd/stream_key.h"

namespace fs = boost::filesystem;

namespace KRVD {

namespace {

using boost::system::error_code;

// The text of body 1 up to its zero byte; none when body 1 holds no zero byte.
std::optional<std::string> Body1Text(std::uint64_t size1, const std::uint8_t* body1) {
    // KeyFromBody reports through this flag whether a zero byte was met; text without one is
    // refused rather than taken as it stands.
    bool terminated = false;
    const std::string_view text = KeyFromBody(body1, static_cast<std::size_t>(size1), &terminated);
    if (!terminated) return std::nullopt;
    return std::string(text);
}

// "Group/Name" or "Group\Name"; anything after a second separator is ignored.
error_code ParseParameterId(const std::string& text, ParameterId& id) {
    // Either separator works in either place. "Cache/ServerPath" gives sep 5, so the group is
    // "Cache" and the name starts at 6. "A/B\C" gives sep 1 and end 3, so the name is the one
    // character "B" and "C" is dropped. "/B" and "A/" are refused below for their empty half.
    const std::size_t sep = text.find_first_of("/\\");
    if (sep == std::string::npos) return MalformedParameterID;
    id.group = text.substr(0, sep);
    const std::size_t end = text.find_first_of("/\\", sep + 1);
    id.name = text.substr(sep + 1, end == std::string::npos ? std::string::npos : end - sep - 1);
    if (id.group.empty() || id.name.empty()) return MalformedParameterID;
    return {};
}

// The comparison is exact, case included. Both set commands answer UnknownParameterID for this
// parameter, while the commands that read do not test for it.
bool IsServerPath(const std::string& group, const std::string& name) {
    return group == "Cache" && name == "ServerPath";
}

// A text reply carries the text with its NUL.
error_code ReplyWithText(const std::string& text, ReplyBuffer& buffer) {
    // The length counts the NUL: a value "300" makes a reply of 4 bytes. Reserve comes before the
    // copy, as the reply may be longer than the request that was in the buffer.
    if (!buffer.Reserve(text.size() + 1)) return CacheReadError;
    std::memcpy(buffer.data(), text.c_str(), text.size() + 1);
    buffer.set_length(text.size() + 1);
    return {};
}

// A system errno value, not one of the KRVD codes the other refusals use.
error_code Permission() {
    return error_code(boost::system::errc::permission_denied, boost::system::system_category());
}

}  // namespace

// A peer whose credentials could not be told is refused before its uid is looked at. Uid 0 passes;
// another uid must equal the configured owner, so with no owner set only uid 0 gets through.
bool MediaCache::MayChangeState(const PeerCredentials& peer) const {
    if (!peer.known) return false;
    return peer.uid == 0 || (settings_.owner_uid && peer.uid == *settings_.owner_uid);
}

// Turns the store's megabytes into the bytes the counters use: 1024 MB << 20 is 1073741824. It
// dereferences parameters_, so a caller must have checked for null first.
void MediaCache::ReadWaterMarks() {
    high_water_ = parameters_->HighWaterMB() << 20;
    low_water_ = parameters_->LowWaterMB() << 20;
}

// Works in two passes over the type: the first settles permission, the second takes the lock where
// one is needed and runs the command. The handlers read their request from `buffer` and leave the
// reply in the same place, so each must finish parsing before it writes.
error_code MediaCache::HandleCommand(std::uint64_t size1, const std::uint8_t* body1,
                                     ReplyBuffer& buffer, const PeerCredentials& peer) {
    // Must come before any read of the head: the type is taken from bytes 8 to 11, and
    // CmdSetParameter later reads bytes 0 to 7 without a length test of its own.
    if (buffer.length() < CommandHeadSize) return MalformedCommand;
    const auto type = static_cast<std::int32_t>(GetU32(buffer.data() + 8));
    switch (type) {
        // The list shows every stream key, which may carry tokens and user information:
        // for the server's own user only, like the commands that change things.
        case CommandQueryCaches:
        case CommandDropCache:
        case CommandSetParameter:
        case CommandWriteConfiguration:
        case CommandSetParameters:
            if (!MayChangeState(peer)) {
                KRVD_LOG(warning) << "Command " << type
                                  << " refused: the peer is not the server's user.";
                return Permission();
            }
            break;
        // Reading commands need no permission. Unknown types also pass here and are refused by the
        // default of the second switch.
        default:
            break;
    }
    switch (type) {
        case CommandQueryCaches: {
            // command_lock_ is taken before directory_lock_, which the handler locks inside; code
            // that needs both must keep this order.
            std::lock_guard<std::mutex> g(command_lock_);
            return CmdQueryCaches(size1, body1, buffer);
        }
        case CommandDropCache:
            return this->CmdDropCache(buffer);
        case CommandGetConfigurationMap:
            return this->CmdGetConfigurationMap(buffer);
        case CommandGetParameter: {
            std::lock_guard<std::mutex> g(command_lock_);
            return this->CmdGetParameter(size1, body1, buffer);
        }
        case CommandSetParameter: {
            std::lock_guard<std::mutex> g(command_lock_);
            return this->CmdSetParameter(size1, body1, buffer);
        }
        case CommandWriteConfiguration: {
            std::lock_guard<std::mutex> g(command_lock_);
            return this->CmdWriteConfiguration();
        }
        // Does no work of its own: getting the lock means that a command which held it has
        // finished, and the empty success tells the client so.
        case CommandBarrier: {
            std::lock_guard<std::mutex> g(command_lock_);
            return {};
        }
        case CommandGetParameters: {
            std::lock_guard<std::mutex> g(command_lock_);
            return this->CmdGetParameters(buffer);
        }
        case CommandSetParameters: {
            std::lock_guard<std::mutex> g(command_lock_);
            return this->CmdSetParameters(buffer);
        }
        default:
            return MalformedCommand;
    }
}

error_code MediaCache::CmdQueryCaches(std::uint64_t size1, const std::uint8_t* body1,
                                      ReplyBuffer& buffer) {
    std::optional<std::string> only;
    // An empty body 1 asks for the whole directory; otherwise it must be one zero-terminated key.
    if (size1 != 0) {
        only = Body1Text(size1, body1);
        if (!only) return MalformedCommand;
    }
    std::vector<CacheListRecord> records;
    {
        // The records are copied under the lock and encoded after it is released, so requests that
        // need the directory do not wait for the reply to be built.
        std::lock_guard<std::mutex> guard(directory_lock_);
        auto add = [&records](const Entry& e) {
            records.push_back({e.record->cache_id.load(), e.record->byte_size.load(),
                               e.record->access_time.load(),
                               static_cast<std::uint32_t>(e.record->idle.load()), e.record->key});
        };
        if (only) {
            auto it = directory_.find(*only);
            // A key the directory does not hold gives an empty list, not an error.
            if (it != directory_.end()) add(it->second);
        } else {
            for (const auto& [key, entry] : directory_) add(entry);
        }
    }
    const std::uint64_t length = CacheListLength(records);
    if (!buffer.Reserve(static_cast<std::size_t>(length))) return CacheReadError;
    WriteCacheList(storage_mode_, records, buffer.data());
    buffer.set_length(static_cast<std::size_t>(length));
    return {};
}

error_code MediaCache::CmdDropCache(ReplyBuffer& buffer) {
    const std::uint64_t size = buffer.length();
    const auto at = DataBlockOffset(buffer.data(), size);
    if (!at) return MalformedCommand;
    const auto records = ReadDropList(buffer.data(), size, *at);
    if (!records) return MalformedCommand;
    for (const DropRecord& r : *records) {
        // The result goes into the request's own record, so one failed drop neither stops the
        // others nor fails the command. record_at counts from the start of the whole request, so
        // these writes must precede the move below.
        PutU64(buffer.data() + r.record_at + 8, ErrorWord(DropCache(r.key)));
    }
    // The reply is the data block alone, moved to the front. With *at 40 and size 100, 60 bytes
    // move down over their own range, which is why memmove is needed and memcpy would not do.
    std::memmove(buffer.data(), buffer.data() + *at, static_cast<std::size_t>(size - *at));
    buffer.set_length(static_cast<std::size_t>(size - *at));
    return {};
}

error_code MediaCache::CmdGetConfigurationMap(ReplyBuffer& buffer) {
    if (!parameters_) return ObjectNotInitialised;
    return ReplyWithText(parameters_->ConfigurationMap(), buffer);
}

error_code MediaCache::CmdGetParameter(std::uint64_t size1, const std::uint8_t* body1,
                                       ReplyBuffer& buffer) {
    if (!parameters_) return ObjectNotInitialised;
    const auto text = Body1Text(size1, body1);
    if (!text) return MalformedParameterID;
    ParameterId id;
    if (error_code ec = ParseParameterId(*text, id)) return ec;
    // Asked first so that an unknown parameter gets the store's own error instead of the general
    // GetStringParamFailed.
    if (error_code ec = parameters_->FindParameter(id.group, id.name)) return ec;
    const auto value = parameters_->GetString(id.group, id.name);
    // An empty value counts as a failure here, whereas CmdGetParameters returns it as a success.
    if (!value || value->empty()) return GetStringParamFailed;
    return ReplyWithText(*value, buffer);
}

error_code MediaCache::CmdSetParameter(std::uint64_t size1, const std::uint8_t* body1,
                                       ReplyBuffer& buffer) {
    if (!parameters_) return ObjectNotInitialised;
    const auto text = Body1Text(size1, body1);
    if (!text) return MalformedParameterID;
    ParameterId id;
    if (error_code ec = ParseParameterId(*text, id)) return ec;
    if (IsServerPath(id.group, id.name)) return UnknownParameterID;
    if (error_code ec = parameters_->FindParameter(id.group, id.name)) return ec;
    const std::uint64_t size = buffer.length();
    const std::uint64_t at = GetU64(buffer.data());
    // The first eight bytes of the request give the offset of the value. It must lie behind the
    // head and before the end, so size - at below is at least 1 and cannot wrap.
    if (at < CommandHeadSize || at >= size) return MalformedCommand;
    // The string is built from a bare pointer below, so its end must be proved to lie inside the
    // request. Bytes after the first NUL are ignored.
    const void* nul = std::memchr(buffer.data() + at, 0, static_cast<std::size_t>(size - at));
    if (!nul) return MalformedCommand;
    std::string value(reinterpret_cast<const char*>(buffer.data() + at));
    if (error_code ec = parameters_->ValidateParameter(id.group, id.name, value)) return ec;
    // The checked form is stored, so that an enumeration name reads back as its number.
    parameters_->SetString(id.group, id.name, value);
    buffer.set_length(0);
    return {};
}

error_code MediaCache::CmdWriteConfiguration() {
    if (!parameters_) return ObjectNotInitialised;
    const fs::path target = parameters_->ConfigurationPath();
    if (target.empty()) return MissingConfigurationPath;
    // Written beside the file and renamed over it, so the file is never left half written.
    const fs::path temp =
        target.parent_path() / fs::unique_path(target.filename().string() + ".%%%%-%%%%-%%%%.tmp");
    // Stays false when the temporary file cannot be opened, which leads to the same clean-up and
    // error as a failed write.
    bool written = false;
    {
        std::ofstream out(temp.string(), std::ios::out | std::ios::trunc);
        if (out.is_open()) {
            written = parameters_->WriteDocument(out);
            // Flushed before the stream is tested, so that an error in writing the buffered tail,
            // such as a full disk, still prevents the rename. The end of this block closes the
            // file before it is renamed.
            out.flush();
            written = written && static_cast<bool>(out);
        }
    }
    boost::system::error_code ec;
    if (written) fs::rename(temp, target, ec);
    if (!written || ec) {
        // This overwrites ec, which is harmless as the caller gets ConfigurationWriteError
        // whatever went wrong.
        fs::remove(temp, ec);
        KRVD_LOG(error) << "Failed to write the configuration to " << target.string();
        return ConfigurationWriteError;
    }
    return {};
}

error_code MediaCache::CmdGetParameters(ReplyBuffer& buffer) {
    if (!parameters_) return ObjectNotInitialised;
    const auto at = DataBlockOffset(buffer.data(), buffer.length());
    if (!at) return MalformedCommand;
    const auto ids = ReadParameterRequest(buffer.data(), buffer.length(), *at);
    if (!ids) return MalformedCommand;
    std::vector<ParameterValue> values;
    values.reserve(ids->size());
    for (const ParameterId& id : *ids) {
        ParameterValue v;
        v.group = id.group;
        v.name = id.name;
        // A parameter without a value does not fail the command: its record carries an error word
        // and the others are still answered, in the order asked.
        v.value = parameters_->GetString(id.group, id.name);
        v.error_word =
            v.value ? ErrorWord(boost::system::error_code(0, boost::system::system_category()))
                    : ErrorWord(GetStringParamFailed);
        values.push_back(std::move(v));
    }
    const std::uint64_t length = ParameterValuesLength(values);
    if (!buffer.Reserve(static_cast<std::size_t>(length))) return CacheReadError;
    WriteParameterValues(values, buffer.data());
    buffer.set_length(static_cast<std::size_t>(length));
    return {};
}

error_code MediaCache::CmdSetParameters(ReplyBuffer& buffer) {
    if (!parameters_) return ObjectNotInitialised;
    const auto at = DataBlockOffset(buffer.data(), buffer.length());
    if (!at) return MalformedCommand;
    auto values = ReadParameterValues(buffer.data(), buffer.length(), *at);
    if (!values) return MalformedCommand;
    // Every record is checked as a single setting would be, and nothing is stored unless
    // all pass.
    for (ParameterValue& v : *values) {
        if (IsServerPath(v.group, v.name)) return UnknownParameterID;
        if (error_code ec = parameters_->FindParameter(v.group, v.name)) return ec;
        // A record without a value is checked as empty text, so the validation decides whether
        // that is allowed.
        std::string value = v.value.value_or(std::string());
        if (error_code ec = parameters_->ValidateParameter(v.group, v.name, value)) return ec;
        // Keeps the checked form for the second loop and makes sure each record has a value, which
        // that loop dereferences untested.
        v.value = std::move(value);
    }
    // Reached only when the whole list has passed; nothing from here on returns an error, so the
    // list is not left half applied by a refusal.
    for (const ParameterValue& v : *values) {
        parameters_->SetString(v.group, v.name, *v.value);
        ReadWaterMarks();
    }
    buffer.set_length(0);
    return {};
}

}  // namespace KRVD
