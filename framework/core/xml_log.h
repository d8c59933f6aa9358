#pragma once

#include <cstdarg>
#include <cstddef>

#include "framework/core/critical_section.h"
#include "framework/core/string_sockets.h"
#include "framework/core/stringbuffer.h"
#include "framework/core/xml_socket.h"

// Writes one complete "logentry" element per call and hands its text to
// OnEntry:
//   <logentry type="warning">
//    <currenttime>05-Mar-2025@09:07:03</currenttime>
//    <information>the message, escaped</information>
//   </logentry>
// Each entry is written under the log's lock, so entries never interleave.
class XMLLOG : public XMLSOCKET {
public:
    XMLLOG();
    virtual ~XMLLOG();

    // Receives each finished entry (length without the terminator).
    virtual void OnEntry(const char* text, std::size_t length) = 0;

    void BeginEntry(const char* level);
    void EndEntry();
    void WriteEntryV(const char* level, const char* format, va_list arguments);
    void WriteEntry(const char* level, const char* format, ...)
        __attribute__((format(printf, 3, 4)));
    void Error(const char* format, ...) __attribute__((format(printf, 2, 3)));
    void Status(const char* format, ...) __attribute__((format(printf, 2, 3)));
    void Warning(const char* format, ...) __attribute__((format(printf, 2, 3)));

private:
    QXLibrary::CriticalSection lock_;
    QXLibrary::XSTRINGSOCKET_WRITE sink_;
};

// Appends each entry to a file; drops entries while no path is set and when
// the file cannot be opened.
class XMLFILELOG : public XMLLOG {
public:
    XMLFILELOG() = default;
    ~XMLFILELOG() override = default;

    // Null clears the path.
    void SetPath(const char* path);
    void OnEntry(const char* text, std::size_t length) override;

private:
    QXLibrary::CriticalSection fileLock_;
    STRINGBUFFER path_;
    const char* pathText_ = nullptr;
};
