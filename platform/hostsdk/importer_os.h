#pragma once

#include <cstdint>
#include <functional>
#include <string>

// What the importer needs of the operating system beside its host: the file
// handles of opened server-URL files, touching a growing file so that the
// host sees it change, the first line of a text file, the modal alert, and
// the debugging console.
namespace hostsdk {

inline constexpr std::int64_t kInvalidFileHandle = -1;

// Opens an existing regular file: access mode 0 for reading, 1 for writing,
// any other mode without read or write rights. The handle, or -1 (also for a
// FIFO, a device or a folder, refused without waiting).
std::int64_t OpenHostFile(const char16_t* path, std::int32_t accessMode);
void CloseHostFile(std::int64_t handle);
// Why OpenHostFile or ReadFirstLine refuses a path for reading: the system's text ("No such
// file or directory", "Permission denied"), "it is a folder" or "it is not a regular file";
// "" when the path opens.
std::string HostFileProblem(const char16_t* path);

// Sets the file's access and modification times to now; false when it
// cannot (missing file, no rights).
bool TouchFile(const char16_t* path);

// The text up to the first line feed (a carriage return before it is kept
// out), at most maxBytes of it; false when the file cannot be opened (opened
// false; what is not a regular file is not opened) or read. An empty first
// line gives true and "".
bool ReadFirstLine(const char16_t* path, std::string& line, bool* opened = nullptr,
                   std::size_t maxBytes = 65536);

// The modal alert with one OK button: written to standard error unless a
// hook is set (tests).
using AlertHook = std::function<void(const std::u16string& title, const std::u16string& text)>;
void ShowAlert(const char16_t* title, const char16_t* text);
void SetAlertHook(AlertHook hook);

// UTF-16 text as UTF-8 (paths and printed texts).
std::string Utf8Of(const std::u16string& text);

// Names the program a host stands in for, for the modules it loads
// afterwards (KELIX_HOST_PROGRAM in the environment).
void NameHostProgram(const std::string& path);

// The debugging console: the process's own standard streams here.
void OpenConsole();
// Prompts on standard output and reads one line of at most maxChars.
void WaitForConsoleLine(const char* prompt, std::size_t maxChars);

}  // namespace hostsdk
