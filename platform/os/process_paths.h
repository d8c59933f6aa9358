#pragma once

#include <string>

namespace platform {

// Full path of the running executable, or "" when it cannot be read.
std::string ExecutablePath();

// Full path of the loaded module (executable or shared object) that holds the
// given code or data address, or "" when no module holds it.
std::string ModulePathOf(const void* address);

// The current folder in *folder; 0, or the errno value when it cannot be
// read (it was removed, or a folder above it may not be searched).
int CurrentFolder(std::string* folder);

// The folder part of a path ("/a/b/c.so" gives "/a/b"); "" for a bare name.
std::string FolderOf(const std::string& path);

}  // namespace platform
