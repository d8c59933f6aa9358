#pragma once

#include <cstdarg>
#include <cstdint>
#include <string>

#include "contract/kelix_socket.h"
#include "framework/core/logx.h"

// The text writer of playlists and side files: printf-style lines of any
// length written whole to one output socket, with a byte count. A handler
// opened without writing accepts everything and writes nothing. The owner
// serialises every call.
class HLSSOCKETHANDLER : public QXLibrary::QXLOGX {
public:
    HLSSOCKETHANDLER() = default;
    ~HLSSOCKETHANDLER();
    HLSSOCKETHANDLER(const HLSSOCKETHANDLER&) = delete;
    HLSSOCKETHANDLER& operator=(const HLSSOCKETHANDLER&) = delete;

    // Closes what is open, then (write true) fabricates a writing socket once
    // and opens it on the URL. 0, 0xB0030008, a cause the socket named
    // (KelixResult::IsSocketCause) or 0xB00E0021.
    std::int32_t Open(const char* url, bool write);
    std::int32_t Printf(const char* format, ...) __attribute__((format(printf, 2, 3)));
    std::int32_t PrintfV(const char* format, va_list arguments);
    std::int32_t Write(const void* data, std::uint64_t length);
    std::int32_t Reopen();
    std::int32_t Flush();
    // Reopen when flushFiles is set, else Flush.
    std::int32_t FlushBy(bool flushFiles) { return flushFiles ? Reopen() : Flush(); }
    // Every byte written so far is in the output: 0, or the failure that
    // kept some out. A file writes behind its Send and learns of a full
    // disk only then; other outputs report their failures from Send.
    std::int32_t Confirm();
    std::int32_t Close();
    // Bytes written since the last open, or 0xB00E0021 when not open.
    std::int64_t GetTotal() const;
    // The socket while open (no new reference), else null.
    IKelixSocket* GetSocket() const { return open_ ? socket_ : nullptr; }
    // The four application tag lines; 0xB00E000C without module information.
    std::int32_t WriteApplicationTags();

    bool IsOpen() const { return open_; }
    bool IsActive() const { return active_; }

private:
    // Notes what the socket said of a failed send, flush or close as this
    // thread's output failure; answers the result.
    std::int32_t Failed(std::int32_t result);

    IKelixSocket* socket_ = nullptr;
    bool open_ = false;
    bool active_ = false;
    std::uint64_t total_ = 0;
    std::string line_;
};

// What the current plug-in list tells of the host: executable, version and
// the local and UTC date-time texts; missing texts are "{unset}".
struct ApplicationTexts {
    std::string executable;
    std::string version;
    std::string local;
    std::string utc;
    // False when the list or either request failed (the texts that came stay).
    bool Fetch();
};

// The text as written inside a quoted playlist attribute: double quotes,
// commas and line breaks left out.
std::string QuotedAttributeText(const char* text);
