#pragma once
// The program entry of stashd and its service wrapper: reads the wrapper's own options,
// then installs or removes the service, runs as a service under the service manager, or
// hands over to the console server. Options it does not handle go to the server, and
// "-service" goes as "-s".

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <boost/filesystem/path.hpp>
#include <boost/system/error_code.hpp>

#include "platform/os/service_manager.h"
#include "stashd/server/cache_locator.h"
#include "stashd/server/server_host.h"
#include "stashd/server/server_logging.h"

namespace KRVD {

// Service names of the two kinds of installation.
extern const char* const kSystemServiceName;  // "ZEL Cache Server"
extern const char* const kUserServiceName;    // "ZEL Cache Server_User"
// The socket's file name in an installed layout, beside "stashd.xml".
extern const char* const kInstallSocketName;
// Kinds: 0 all users, 1 per user.
constexpr int kSystemKind = 0;
constexpr int kUserKind = 1;

class Base_Wrapper {
public:
    virtual ~Base_Wrapper() = default;
};

class WIN_Wrapper : public Base_Wrapper {
public:
    WIN_Wrapper();
    ~WIN_Wrapper() override;

    // Runs the program; the process exit value.
    int Execute(int argc, const char* const* argv);
    // Start-up messages on standard output until the options are read.
    void AttachStartupConsole();

    // Installation and removal (members of the installation's own files).
    virtual boost::system::error_code Install(int kind, bool clean);
    virtual boost::system::error_code PerformRemove(int kind, bool all_users);
    virtual boost::system::error_code ServerRunCheck(int kind);
    // Access of the data folders and of the all-users configuration file.
    virtual boost::system::error_code CreateFolderWithAccess(const boost::filesystem::path& path);
    virtual boost::system::error_code RestrictFileAccess(const boost::filesystem::path& path);

    boost::system::error_code CreateDataFolders(int kind);
    boost::system::error_code WriteDefaultConfiguration(int kind, bool clean);
    boost::system::error_code InstallService(platform::services::Manager& manager, int kind);
    boost::system::error_code RemoveService(int kind);
    boost::system::error_code StopAndDeleteService(platform::services::Manager& manager, int kind);
    boost::system::error_code StopService(platform::services::Service& service,
                                          const std::string& name);
    boost::system::error_code DeleteServiceEntry(platform::services::Service& service,
                                                 const std::string& name);
    boost::system::error_code RemoveData(int kind);
    boost::system::error_code RemoveConfiguration(int kind);

    // The service side.
    void ServiceMain();
    void HandleControl(std::uint32_t control);

    CacheLocator& locator() { return locator_; }
    const std::vector<const char*>& forwarded() const { return forwarded_; }

private:
    // Reads the options; a value when the process is to end with it (install, remove).
    std::optional<int> ParseCommandLine(int argc, const char* const* argv);
    const char* ServiceName() const { return per_user_ ? kUserServiceName : kSystemServiceName; }
    boost::filesystem::path DataFolder(int kind) const;  // base / "ZEL/VOMB"
    void ReportStatus();

    bool per_user_ = false;
    bool no_launch_ = false;
    bool service_ = false;
    CacheLocator locator_;
    ServerHost host_;
    std::vector<const char*> forwarded_;
    logging::Sink console_sink_;
    logging::Sink second_sink_;
    platform::services::StatusHandle status_handle_ = 0;
    platform::services::ServiceStatus status_;
    std::mutex status_lock_;
};

// The program's main: 1 when entered a second time in the process.
int ProgramMain(int argc, const char* const* argv);

}  // namespace KRVD
