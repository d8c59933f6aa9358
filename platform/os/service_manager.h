#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// The service-manager stand-in. Services are records in the registry store
// (platform/os/registry.h) under HKLM "System\CurrentControlSet\Services\<name>", with
// the values Windows keeps there ("Type", "Start", "ErrorControl", "ImagePath",
// "DisplayName", "ObjectName"; a "Description" is set by the installer through the
// registry) and the run state in the key's "RunStatus" subkey. Starting a service runs
// its command line as a detached child process that knows its service name from the
// environment (KELIX_SERVICE_NAME); a stop request reaches the process as SIGTERM, which
// its control dispatcher hands to the registered control handler. Per-user services are
// templates: signing in (StartUserServices) starts the user's own instance, named after
// the template. Results are Win32 error numbers.
namespace platform::services {

enum ServiceType : std::uint32_t {
    kOwnProcess = 0x10,           // SERVICE_WIN32_OWN_PROCESS
    kUserService = 0x40,          // SERVICE_USER_SERVICE
    kUserOwnProcess = 0x50,       // SERVICE_USER_OWN_PROCESS
    kUserServiceInstance = 0x80,  // SERVICE_USERSERVICE_INSTANCE
};

enum ServiceState : std::uint32_t {
    kStopped = 1,
    kStartPending = 2,
    kStopPending = 3,
    kRunning = 4,
};

enum ServiceControl : std::uint32_t {
    kControlStop = 1,
    kControlInterrogate = 4,
    kControlShutdown = 5,
};

enum ControlsAccepted : std::uint32_t {
    kAcceptStop = 1,
    kAcceptShutdown = 4,
};

enum StartType : std::uint32_t {
    kAutoStart = 2,
    kDemandStart = 3,
    kDisabled = 4,
};

// Filters of EnumServices.
enum StateFilter : std::uint32_t {
    kStateActive = 1,
    kStateInactive = 2,
    kStateAll = 3,
};

enum Error : long {
    kOk = 0,
    kErrorFileNotFound = 2,
    kErrorAccessDenied = 5,
    kErrorInvalidHandle = 6,
    kErrorInvalidParameter = 87,
    kErrorMoreData = 234,
    kErrorServiceRequestTimeout = 1053,
    kErrorServiceAlreadyRunning = 1056,
    kErrorServiceDisabled = 1058,
    kErrorServiceDoesNotExist = 1060,
    kErrorServiceCannotAcceptControl = 1061,
    kErrorServiceNotActive = 1062,
    kErrorFailedServiceControllerConnect = 1063,
    kErrorServiceNotInExe = 1083,
    kErrorServiceExists = 1073,
    kErrorBadStore = 1009,
};

// The system's text for one of the numbers above ("" for others).
const char* ErrorText(long error);

struct ServiceStatus {
    std::uint32_t type = kOwnProcess;
    std::uint32_t state = kStopped;
    std::uint32_t controls_accepted = 0;
    std::uint32_t exit_code = 0;
    std::uint32_t checkpoint = 0;
    std::uint32_t wait_hint = 0;
    std::uint32_t process_id = 0;
};

struct ServiceConfig {
    std::string name;
    std::string display_name;
    std::uint32_t type = kOwnProcess;
    std::uint32_t start_type = kDemandStart;
    std::uint32_t error_control = 1;  // SERVICE_ERROR_NORMAL
    // The program and its arguments, split as Windows splits a command line.
    std::string command_line;
    std::string account;  // "" is LocalSystem
};

struct EnumEntry {
    std::string name;
    std::string display_name;
    ServiceStatus status;
};

// Splits a command line the way Windows does: blanks separate arguments, double quotes
// group them, \" is a quote character.
std::vector<std::string> SplitCommandLine(const std::string& line);
// One argument in the form SplitCommandLine takes back whole.
std::string QuoteArgument(const std::string& argument);

// An open service (OpenService or CreateService).
class Service {
public:
    const std::string& Name() const { return name_; }
    bool IsOpen() const { return !name_.empty(); }
    void Close() { name_.clear(); }

    // StartService: runs the command line as a detached process and returns once the
    // process has reached its control dispatcher (kErrorServiceRequestTimeout when it
    // ends or does not get there within 30 seconds). The arguments go to nobody: the
    // service's main function is given only the service name.
    long Start(const std::vector<std::string>& arguments);
    // ControlService: kControlStop sends the stop request and reports the status the
    // service then has; kControlInterrogate only reports. kErrorServiceNotActive when
    // the service is not running.
    long Control(std::uint32_t control, ServiceStatus* status);
    long QueryStatus(ServiceStatus* status);
    long QueryConfig(ServiceConfig* config);
    // DeleteService: the record goes at once; deleting a per-user template also removes
    // its instances that are not running.
    long Delete();

private:
    friend class Manager;
    std::string name_;
};

// The manager (OpenSCManager with all access).
class Manager {
public:
    // kErrorAccessDenied when this user may not change the store.
    long Open();
    bool IsOpen() const { return open_; }
    void Close() { open_ = false; }

    // kErrorServiceExists when a service of that name is recorded.
    long CreateService(const ServiceConfig& config, Service* service);
    // kErrorServiceDoesNotExist when there is none.
    long OpenService(const std::string& name, Service* service);
    // EnumServicesStatusEx: the services whose type shares a bit with `type` and whose
    // state passes `state`, in name order from *resume, as many as fit into
    // `buffer_bytes` (each costs 44 bytes plus its two names with their NULs).
    // kErrorMoreData when more follow; *resume then tells where to go on, else it is 0.
    long EnumServices(std::uint32_t type, std::uint32_t state, std::size_t buffer_bytes,
                      std::uint32_t* resume, std::vector<EnumEntry>* entries);
    // What signing in does: starts this user's instance of every automatically
    // started per-user template that has none running.
    long StartUserServices();

    // The name of this user's instance of a per-user template.
    static std::string InstanceName(const std::string& template_name);

private:
    bool open_ = false;
};

// The service process's side.
using ServiceMainFunction = void (*)(std::uint32_t argc, char** argv);
using HandlerFunction = void (*)(std::uint32_t control);
using StatusHandle = std::uintptr_t;

struct TableEntry {
    std::string name;
    ServiceMainFunction main = nullptr;
};

// StartServiceCtrlDispatcher: runs the service's main function on a new thread and
// hands stop requests to the registered handler until that function has returned.
// kErrorFailedServiceControllerConnect when the process was not started as a service.
// Blocks SIGTERM and SIGINT in the calling thread and so in every thread it starts.
long StartServiceCtrlDispatcher(const TableEntry& entry);
// RegisterServiceCtrlHandler: 0 on failure (LastError tells why).
StatusHandle RegisterServiceCtrlHandler(const std::string& name, HandlerFunction handler);
bool SetServiceStatus(StatusHandle handle, const ServiceStatus& status);
long LastError();

}  // namespace platform::services
