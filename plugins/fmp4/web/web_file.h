#pragma once

#include <cstdint>
#include <string>

#include "framework/core/logx.h"
#include "plugins/fmp4/web/hls_socket_handler.h"
#include "plugins/fmp4/web/kelix_socket_xml.h"

namespace WebVtt {

// The name and URL of one side file: file name = base name + name part + "."
// + extension, URL = prefix + file name + suffix. A clear write flag runs
// every step and writes nothing.
class WEBFILEBASE {
public:
    explicit WEBFILEBASE(std::int32_t writeFlag) : writeFlag_(writeFlag) {}
    virtual ~WEBFILEBASE() = default;

    // 0, or 0xB00E0008 when any part is null.
    virtual std::int32_t SetNames(const char* prefix, const char* baseName, const char* namePart,
                                  const char* extension, const char* suffix);
    // Forgets the names (the XML form's socket base has a Close of its own,
    // hence the name).
    virtual void CloseFile();

    // Null while unset.
    const char* FileName() const { return named_ ? fileName_.c_str() : nullptr; }
    const char* Url() const { return named_ ? url_.c_str() : nullptr; }
    std::int32_t WriteFlag() const { return writeFlag_; }

private:
    std::int32_t writeFlag_;
    std::string fileName_;
    std::string url_;
    bool named_ = false;
};

// The WebVTT time of a 100-ns value, "hh:mm:ss.mmm" (fields kept to their
// width, truncated); 0.
std::int32_t AppendTimestamp(std::int64_t time, std::string* buffer);

// A WebVTT file: header on Open, cue timing lines through WriteCue; the
// owner writes the payload through Writer().
class WEBVTTFILE : public WEBFILEBASE, public QXLibrary::QXLOGX {
public:
    explicit WEBVTTFILE(std::int32_t writeFlag) : WEBFILEBASE(writeFlag) {}
    std::int32_t Open(const char* prefix, const char* baseName, const char* namePart,
                      const char* suffix);
    std::int32_t WriteCue(std::int64_t start, std::int64_t end, const char* settings);
    void CloseFile() override;
    HLSSOCKETHANDLER& Writer() { return writer_; }

private:
    HLSSOCKETHANDLER writer_;
};

// An XML file: declaration on Open; the owner writes elements through the
// XML writer base, which is bound to the text writer's socket.
class WEBXMLFILE : public WEBFILEBASE, public KELIXSOCKET_XML {
public:
    explicit WEBXMLFILE(std::int32_t writeFlag) : WEBFILEBASE(writeFlag) {}
    ~WEBXMLFILE() override;
    std::int32_t Open(const char* prefix, const char* baseName, const char* namePart,
                      const char* suffix);
    void CloseFile() override;
    // CloseFile, with what the output's close answered: 0, or the failure
    // that kept bytes out of it (a file learns of a full disk at its close).
    std::int32_t CloseConfirmed();
    HLSSOCKETHANDLER& Writer() { return writer_; }
    // With the write flag clear the elements are accepted and dropped.
    std::int32_t Send(const void* data, std::uint64_t count) override;

private:
    HLSSOCKETHANDLER writer_;
};

}  // namespace WebVtt
