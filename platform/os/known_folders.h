#pragma once

#include <optional>
#include <string>

namespace platform {

// The folders the system's Windows-shaped code asks the operating system
// for, mapped to their Linux counterparts. Each is taken from an environment
// variable first (the Windows name, so tests can point it into a temporary
// tree), then from the XDG variable, then from its usual place:
//
//   LocalAppData   LOCALAPPDATA, XDG_DATA_HOME, $HOME/.local/share
//   RoamingAppData APPDATA, XDG_CONFIG_HOME, $HOME/.config
//   LocalCache     XDG_CACHE_HOME, $HOME/.cache
//   ProgramData    ALLUSERSPROFILE, PROGRAMDATA, /var/lib  (the system data folder)
//   UserProfile    USERPROFILE, HOME
//   Temp           TEMP, TMP, TMPDIR, /tmp
//
// A folder that cannot be determined (no variable and no home) is "".
enum class KnownFolder { LocalAppData, RoamingAppData, LocalCache, ProgramData, UserProfile, Temp };

std::string KnownFolderPath(KnownFolder folder);

// The value of an environment variable; nullopt when it is not set.
std::optional<std::string> EnvironmentValue(const char* name);

// The full path of the program that hosts this code (the executable), or the
// path a test set in its place.
std::string HostProgramPath();
// Makes HostProgramPath return path; "" goes back to the real program.
void SetHostProgramPath(const std::string& path);

}  // namespace platform
