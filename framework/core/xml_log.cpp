/*
 * Builds each log entry in memory and hands the finished text to OnEntry. The constructor attaches
 * sink_ to the inherited XML writer, so the ordinary element methods fill its buffer. BeginEntry
 * and EndEntry must be called in pairs on one thread, since the first enters lock_ and the second
 * leaves it; WriteEntryV wraps one message in such a pair.
 */
#include "framework/core/xml_log.h"

#include <cstdio>

#include "framework/core/time_functions.h"

XMLLOG::XMLLOG() {
    AttachSocket(&sink_);
}

XMLLOG::~XMLLOG() {
    // As a member, sink_ is destroyed before the XMLSOCKET base, so the base must let go of it
    // here.
    DetachSocket(&sink_);
    sink_.SetValid(false);
    sink_.Text().Destroy();
}

void XMLLOG::BeginEntry(const char* level) {
    lock_.Enter();
    sink_.Text().Clear();
    sink_.SetValid(true);
    OpenElementWithType("logentry", level);
    WriteDateElementShort("currenttime", TimeNowLocalSeconds());
}

void XMLLOG::EndEntry() {
    CloseElement("logentry");
    if (sink_.IsOpen()) {
        STRINGBUFFER& text = sink_.Text();
        // OnEntry runs with lock_ still held. The next BeginEntry clears this buffer, so an
        // override has to copy what it wants to keep.
        if (text.AppendNul()) OnEntry(text.Data(), text.Count() - 1);
    }
    sink_.SetValid(false);
    lock_.Leave();
}

void XMLLOG::WriteEntryV(const char* level, const char* format, va_list arguments) {
    BeginEntry(level);
    WriteElementV("information", format, arguments);
    EndEntry();
}

void XMLLOG::WriteEntry(const char* level, const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    WriteEntryV(level, format, arguments);
    va_end(arguments);
}

void XMLLOG::Error(const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    WriteEntryV("error", format, arguments);
    va_end(arguments);
}

void XMLLOG::Status(const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    WriteEntryV("status", format, arguments);
    va_end(arguments);
}

void XMLLOG::Warning(const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    WriteEntryV("warning", format, arguments);
    va_end(arguments);
}

void XMLFILELOG::SetPath(const char* path) {
    // pathText_ points into path_, so the lock keeps both from changing while OnEntry opens the
    // file.
    QXLibrary::CriticalSectionGuard hold(fileLock_);
    if (path == nullptr) {
        path_.Clear();
        pathText_ = nullptr;
        return;
    }
    pathText_ = path_.Assign(path) ? path_.CStr() : nullptr;
}

void XMLFILELOG::OnEntry(const char* text, std::size_t length) {
    QXLibrary::CriticalSectionGuard hold(fileLock_);
    if (pathText_ == nullptr) return;
    std::FILE* file = std::fopen(pathText_, "a");
    if (file == nullptr) return;
    std::fwrite(text, 1, length, file);
    std::fclose(file);
}
