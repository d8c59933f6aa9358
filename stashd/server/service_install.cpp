// Installation: data folders, default configuration, the service record.
#include <fstream>

#include <boost/filesystem/operations.hpp>

#include "platform/os/folder_access.h"
#include "platform/os/local_peer.h"
#include "platform/os/registry.h"
#include "protocols/stashd/media_cache_configuration.h"
#include "stashd/server/service_wrapper.h"
#include "stashd/server/win32_error.h"
#include "stashd/server_log.h"

namespace fs = boost::filesystem;
namespace services = platform::services;

namespace KRVD {

namespace {

// Wraps a plain system error number; zero would read as success, so callers pass non-zero values
// only.
boost::system::error_code SystemError(int value) {
    return boost::system::error_code(value, boost::system::system_category());
}

// The folders of an installation are the service's user's alone: the service serves
// that user and root only, and its socket lies in a folder nobody else can enter.
platform::OthersAccess InstallAccess() {
    return platform::OthersAccess::None;
}

}  // namespace

// Reports success in every case, so a caller that must know whether the folder is there has to
// find out by a later step, as CreateDataFolders does with the error of its own creation call.
boost::system::error_code WIN_Wrapper::CreateFolderWithAccess(const fs::path& path) {
    boost::system::error_code ec;
    // symlink_status does not follow links, so a link counts as present even when its target is
    // missing. Whatever is present is left with the access it has.
    if (fs::exists(fs::symlink_status(path, ec))) return {};
    const fs::path parent = path.parent_path();
    if (!parent.empty() && !fs::exists(parent, ec))
        platform::CreateFoldersWithAccess(parent.string(), InstallAccess());
    platform::CreateFolderWithAccess(path.string(), InstallAccess());
    return {};
}

boost::system::error_code WIN_Wrapper::RestrictFileAccess(const fs::path& path) {
    platform::SetAccess(path.string(), platform::OthersAccess::Read);
    return {};
}

// The order matters: the paths come from locator_, the configuration is written into the data
// folders, and a system service is started at the end of InstallService, when its configuration
// must already be on disk. The first failure ends the installation, and what earlier steps made
// stays.
boost::system::error_code WIN_Wrapper::Install(int kind, bool clean) {
    if (const auto ec = locator_.Locate()) return ec;
    if (const auto ec = CreateDataFolders(kind)) {
        KRVD_LOG(error) << "Failed to create stashd data folders.";
        return ec;
    }
    if (const auto ec = WriteDefaultConfiguration(kind, clean)) return ec;
    services::Manager manager;
    if (const long status = manager.Open()) {
        KRVD_LOG(error) << "OpenSCManager() failed: " << Win32Error(status).message();
        return Win32Error(status);
    }
    const auto result = InstallService(manager, kind);
    manager.Close();
    return result;
}

boost::system::error_code WIN_Wrapper::CreateDataFolders(int kind) {
    CreateFolderWithAccess(locator_.base(kind) / "ZEL");
    const fs::path logging = DataFolder(kind) / "MediaCache" / "Logging";
    boost::system::error_code ec;
    const fs::file_status status = fs::status(logging, ec);
    // A folder from an earlier installation is accepted as it is; its access is not set again.
    if (fs::is_directory(status)) return {};
    if (fs::is_regular_file(status)) {
        KRVD_LOG(error) << " ERROR: Data folder '" << logging.string()
                        << "' is already present and not a folder.";
        return SystemError(17);
    }
    KRVD_LOG(debug) << "Creating cache data folder '" << logging.string() << "'";
    const int error = platform::CreateFoldersWithAccess(logging.string(), InstallAccess());
    if (error != 0) {
        KRVD_LOG(error) << " ERROR: Failed to create '" << logging.string() << "' data folder.";
        return SystemError(error);
    }
    return {};
}

boost::system::error_code WIN_Wrapper::WriteDefaultConfiguration(int kind, bool clean) {
    const fs::path folder = DataFolder(kind);
    const fs::path file = folder / "stashd.xml";
    KRVD_LOG(debug) << "Setting up cache configuration at " << file.string();
    MediaCacheConfiguration configuration;
    // LoadFile runs even with `clean`, as it stands first in the condition. A file that loads is
    // kept unless `clean` is set; a missing file or one that does not load is written anew in both
    // cases.
    if (configuration.LoadFile(file.string()) && !clean) {
        KRVD_LOG(warning) << "Existing Cache configuration left in place. It may not be correct!";
        return {};
    }
    // Opening with trunc empties the old file at once, so a failure after this point does not
    // bring it back.
    std::ofstream out(file.string(), std::ios::out | std::ios::trunc | std::ios::binary);
    if (!out) {
        KRVD_LOG(error) << "Unable to write to configuration file";
        return SystemError(1);
    }
    configuration.StoreCurrentValues();
    configuration.SetDiskFolder((folder / "MediaCache").string().c_str());
    configuration.SetLogFolder((folder / "MediaCache" / "Logging").string().c_str());
    // RemoveData builds this same path from DataFolder and kInstallSocketName and does not read it
    // from the configuration; the two must stay in step.
    configuration.SetSocket((folder / kInstallSocketName).string().c_str());
    configuration.WriteDocument(out);
    // Closing writes out what the stream still buffers and sets the fail state if that goes wrong,
    // so the test has to follow it.
    out.close();
    // A document that did not reach the disk whole is a failure, not an installation.
    if (!out) {
        KRVD_LOG(error) << "Failed to write to configuration file";
        return SystemError(5);
    }
    // Only the system kind's file is opened to reading by others; the user kind's keeps the access
    // it was created with.
    if (kind == kSystemKind) RestrictFileAccess(file);
    return {};
}

boost::system::error_code WIN_Wrapper::InstallService(services::Manager& manager, int kind) {
    // The program path is quoted: a path with blanks must not name another program.
    std::string command = services::QuoteArgument(locator_.program().string()) + " -service";
    if (kind == kUserKind) command += " -user";
    const int other = kind == kUserKind ? kSystemKind : kUserKind;
    // A user and a system installation do not stand side by side: installing one stops and deletes
    // the other and removes its cache, socket and configuration. The results are not looked at, so
    // a failure here does not hold up the new installation.
    StopAndDeleteService(manager, other);
    RemoveData(other);

    const char* name = kind == kUserKind ? kUserServiceName : kSystemServiceName;
    KRVD_LOG(info) << "Installing " << name << " as a " << (kind == kUserKind ? "user" : "system")
                   << " service";
    services::ServiceConfig config;
    config.name = name;
    config.display_name = name;
    config.type = kind == kUserKind ? services::kUserOwnProcess : services::kOwnProcess;
    config.start_type = services::kAutoStart;
    config.error_control = 1;
    config.command_line = command;
    services::Service service;
    if (const long status = manager.CreateService(config, &service)) {
        KRVD_LOG(error) << "CreateService() failed: " << Win32Error(status).message();
        return Win32Error(status);
    }
    // The service exists from here on, and later failures are recorded without undoing it. A
    // system service is started even when its description could not be set; if the start fails
    // too, its error replaces the earlier one. An error from this method therefore does not mean
    // that nothing was installed.
    boost::system::error_code result;
    platform::RegistryKey key;
    const std::string path = std::string("System\\CurrentControlSet\\Services\\") + name;
    if (const long status = key.Open(platform::RegistryHive::LocalMachine, path)) {
        KRVD_LOG(error) << "RegOpenKeyEx() failed: " << Win32Error(status).message();
        result = Win32Error(status);
    } else {
        if (const long set = key.SetString("Description", "ZEL VOMB Media Cache Server")) {
            KRVD_LOG(error) << "RegSetValueEx() failed: " << Win32Error(set).message();
            result = Win32Error(set);
        }
        key.Close();
    }
    if (kind == kUserKind) {
        KRVD_LOG(info) << "NOTE: You must 'Sign out' and back in to start the cache service "
                          "instance.";
    } else {
        KRVD_LOG(info) << "Starting Service...";
        if (const long status = service.Start({"stashd.exe", "-service"})) {
            result = Win32Error(status);
            KRVD_LOG(warning) << "Failed to start Windows Service: " << result.message();
        }
    }
    service.Close();
    return result;
}

boost::system::error_code WIN_Wrapper::ServerRunCheck(int kind) {
    if (const auto ec = locator_.Locate()) return ec;
    boost::system::error_code ec;
    // The configuration file stands for the whole setup: where it is present, no folder is checked
    // or made. Otherwise both are created as in an installation, but no service is registered.
    if (fs::is_regular_file(DataFolder(kind) / "stashd.xml", ec)) return {};
    if (const auto made = CreateDataFolders(kind)) {
        KRVD_LOG(error) << "Failed to create user-service folders: " << made.message();
        return made;
    }
    return WriteDefaultConfiguration(kind, false);
}

}  // namespace KRVD
