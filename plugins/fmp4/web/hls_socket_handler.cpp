/*
 * Sends formatted lines and raw bytes to one output socket, repeating partial sends until the
 * whole length is out and counting what went. Open comes first; without it the writing calls are
 * refused. An open without writing sets open_ but not active_, and then calls succeed without
 * touching a socket. The socket is made once and reused by later opens. The rest gathers the
 * host's texts for the application tags and strips text for playlist attributes.
 */
#include "plugins/fmp4/web/hls_socket_handler.h"

#include <cstdio>

#include "contract/multiplexer_interface.h"
#include "framework/core/plugin_interface.h"
#include "framework/core/result_codes.h"
#include "framework/core/stringbuffer.h"
#include "framework/core/url_openers.h"
#include "framework/transport/socket_failure_text.h"

namespace {

constexpr std::int32_t kFactoryOutputSocket = KelixResult::Code(0xB0030008);
constexpr const char* kUnset = "{unset}";

std::string TextOrUnset(const STRINGBUFFER& buffer) {
    const char* text = buffer.CStr();
    return text == nullptr || *text == '\0' ? std::string(kUnset) : std::string(text);
}

}  // namespace

// Closes only an output still in use, then gives back the reference Open took when it made the
// socket.
HLSSOCKETHANDLER::~HLSSOCKETHANDLER() {
    if (socket_ == nullptr) return;
    if (open_ && active_) socket_->Close();
    socket_->Release();
}

std::int32_t HLSSOCKETHANDLER::Open(const char* url, bool write) {
    if (open_ && active_ && socket_ != nullptr && socket_->Close() == 0) total_ = 0;
    // Both flags drop before the new open is tried, so a failed one leaves the handler closed and
    // later writes are refused.
    open_ = false;
    active_ = false;
    if (write) {
        if (socket_ == nullptr) {
            IKelixSocket* made = nullptr;
            if (OpenSocketForWriting(url, &made) != 0 || made == nullptr)
                return kFactoryOutputSocket;
            // This reference belongs to the handler until its destructor. The socket stays even
            // when opening the URL fails, and the next Open tries again with it.
            made->AddRef();
            socket_ = made;
        }
        // A cause the socket learned (login refused, host not found, ...) is
        // what the user needs to see.
        const std::int32_t opened = socket_->Open(url);
        if (opened != 0) QXLibrary::NoteOutputFailureOf(socket_);
        if (opened != 0)
            return KelixResult::IsSocketCause(opened) ? opened
                                                      : KelixResult::kMultiplexerOpenOutputFailed;
    }
    open_ = true;
    active_ = write;
    total_ = 0;
    return 0;
}

std::int32_t HLSSOCKETHANDLER::Printf(const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    std::int32_t result = PrintfV(format, arguments);
    va_end(arguments);
    return result;
}

// Formats into a buffer that grows to the text's length, so no line is cut.
std::int32_t HLSSOCKETHANDLER::PrintfV(const char* format, va_list arguments) {
    if (!open_) return KelixResult::kMultiplexerOpenOutputFailed;
    // Measuring uses up an argument list, so it runs on a copy and the original is left for the
    // real formatting.
    va_list copy;
    va_copy(copy, arguments);
    int needed = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    if (needed < 0) return KelixResult::kMultiplexerInternal;
    // One byte more than the text, for the terminator vsnprintf writes but which is not sent:
    // "#EXTM3U\n" needs 8, gets a buffer of 9 and sends 8.
    line_.resize(static_cast<std::size_t>(needed) + 1);
    std::vsnprintf(line_.data(), line_.size(), format, arguments);
    return Write(line_.data(), static_cast<std::uint64_t>(needed));
}

std::int32_t HLSSOCKETHANDLER::Write(const void* data, std::uint64_t length) {
    if (!open_) return KelixResult::kMultiplexerOpenOutputFailed;
    // Bytes accepted without writing are not counted, so GetTotal stays 0 in that case.
    if (!active_ || length == 0) return 0;
    const auto* bytes = static_cast<const unsigned char*>(data);
    std::uint64_t done = 0;
    // A send may take only part: of 1000 bytes, 600 may go first and 400 on the next turn. total_
    // grows with each part, so it also holds what went out before a failure.
    while (done < length) {
        std::uint64_t sent = 0;
        std::int32_t result = socket_->Send(bytes + done, length - done, &sent);
        if (result < 0) return Failed(result);
        // Without this a socket that takes nothing and reports no error would keep the loop
        // running forever.
        if (sent == 0) return KelixResult::kSocketSendFailed;
        done += sent;
        total_ += sent;
    }
    return 0;
}

std::int32_t HLSSOCKETHANDLER::Failed(std::int32_t result) {
    // The file and its cause ("...: No space left on device"), for the master
    // to tell when it answers the failure.
    QXLibrary::NoteOutputFailureOf(socket_);
    return result;
}

std::int32_t HLSSOCKETHANDLER::Reopen() {
    if (!open_) return KelixResult::kMultiplexerOpenOutputFailed;
    if (active_) socket_->Reopen();
    return 0;
}

// Returns 0 whatever the socket answers; a caller that must know whether the bytes arrived uses
// Confirm.
std::int32_t HLSSOCKETHANDLER::Flush() {
    if (!open_) return KelixResult::kMultiplexerOpenOutputFailed;
    if (active_) socket_->Flush();
    return 0;
}

std::int32_t HLSSOCKETHANDLER::Confirm() {
    if (!open_) return KelixResult::kMultiplexerOpenOutputFailed;
    if (!active_ || !socket_->Query(kSocketQueryFile)) return 0;
    const std::int32_t result = socket_->Flush();
    return result < 0 ? Failed(result) : 0;
}

// After a failed close the handler still counts as open and keeps its total, so the close can be
// tried again. After a good one, a second call is refused.
std::int32_t HLSSOCKETHANDLER::Close() {
    if (!open_) return KelixResult::kMultiplexerOpenOutputFailed;
    if (active_) {
        std::int32_t result = socket_->Close();
        if (result < 0) return Failed(result);
    }
    open_ = false;
    active_ = false;
    total_ = 0;
    return 0;
}

std::int64_t HLSSOCKETHANDLER::GetTotal() const {
    if (!open_) return KelixResult::kMultiplexerOpenOutputFailed;
    return static_cast<std::int64_t>(total_);
}

// The texts are fetched before anything is printed, so a failed fetch writes none of the four
// lines, and it fails a handler that is not writing too.
std::int32_t HLSSOCKETHANDLER::WriteApplicationTags() {
    ApplicationTexts texts;
    if (!texts.Fetch()) return KelixResult::kMultiplexerInternal;
    return Printf(
        "#ZEL-APPLICATION-EXECUTABLE:%s\n#ZEL-APPLICATION-VERSION:%s\n#ZEL-DATETIME-LOCAL:%s\n"
        "#ZEL-DATETIME-UTC:%s\n",
        texts.executable.c_str(), texts.version.c_str(), texts.local.c_str(), texts.utc.c_str());
}

// The two requests stand apart: when only the times fail, executable and version keep their real
// texts, the dates read "{unset}" and the result is false.
bool ApplicationTexts::Fetch() {
    STRINGBUFFER path, release, localTime, utcTime;
    KelixDLL::IKelixPluginList* list = KelixDLL::CurrentPluginList;
    bool info = list != nullptr && list->GetModuleInfo(&path, &release);
    bool times = list != nullptr && list->GetModuleTimes(&localTime, &utcTime);
    executable = info ? TextOrUnset(path) : kUnset;
    version = info ? TextOrUnset(release) : kUnset;
    local = times ? TextOrUnset(localTime) : kUnset;
    utc = times ? TextOrUnset(utcTime) : kUnset;
    return info && times;
}

// Characters are dropped, not escaped, because a quoted playlist attribute has no escape for a
// double quote. Main, "HD" becomes Main HD, and null gives an empty text.
std::string QuotedAttributeText(const char* text) {
    std::string out;
    if (text == nullptr) return out;
    for (const char* p = text; *p != '\0'; ++p)
        if (*p != '"' && *p != ',' && *p != '\r' && *p != '\n') out.push_back(*p);
    return out;
}
