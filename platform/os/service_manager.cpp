/*
 * Creates, lists, starts, stops and deletes services that exist as registry records. A Service
 * holds nothing but a name, and its methods read the configuration and run record afresh, so
 * changes made by other processes are seen. The run record is the meeting point with the service
 * process: Start writes the process id there and polls until that process has entered itself as
 * dispatcher, while Control sends a signal and polls for a changed state. Manager calls that use
 * the store refuse until Open has succeeded.
 */
#include "platform/os/service_manager.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <thread>

#include "platform/os/local_peer.h"
#include "platform/os/registry.h"
#include "platform/os/service_records.h"

namespace platform::services {

using detail::RunRecord;
using registry_detail::HiveImage;
using registry_detail::KeyRecord;

namespace {

// How long StartService waits for the process to reach its dispatcher, and in what steps.
constexpr auto kStartLimit = std::chrono::seconds(30);
// Each poll reads the registry store again, so this step trades quick answers against repeated
// reads.
constexpr auto kPollStep = std::chrono::milliseconds(50);
// How long a stop request waits for the service to answer it.
constexpr auto kControlLimit = std::chrono::seconds(1);

// Instances carry the user bit too, so the instance bit must be clear: 0x50 is a template, 0x50 |
// 0x80 = 0xD0 is an instance.
bool IsTemplate(std::uint32_t type) {
    return (type & kUserService) != 0 && (type & kUserServiceInstance) == 0;
}

// A stopped record may still hold the last process id and accepted controls; they are reported as
// 0 so that nobody signals a process that is gone. The exit code is passed on in either state.
ServiceStatus StatusOf(const ServiceConfig& config, const RunRecord& run) {
    ServiceStatus status;
    status.type = config.type;
    status.state = run.state;
    status.controls_accepted = run.state == kStopped ? 0 : run.controls_accepted;
    status.exit_code = run.exit_code;
    status.checkpoint = run.checkpoint;
    status.wait_hint = run.wait_hint;
    status.process_id = run.state == kStopped ? 0 : run.process_id;
    return status;
}

// Only the first existing folder on the way up decides. With just /var present, /var/lib/store is
// tried, then /var/lib, then /var, whose write permission is the answer. An empty path, or a
// relative one that runs out of slashes, gives false.
bool Writable(std::string folder) {
    // The store's folder, or the nearest folder above it that exists.
    while (!folder.empty()) {
        struct stat info {};
        if (stat(folder.c_str(), &info) == 0) return access(folder.c_str(), W_OK) == 0;
        const auto slash = folder.rfind('/');
        if (slash == std::string::npos) return false;
        folder = slash == 0 ? std::string("/") : folder.substr(0, slash);
        if (folder == "/") return access("/", W_OK) == 0;
    }
    return false;
}

// Records a new service and never changes an existing one. The test for the name and the writing
// happen in one update of the same image. Errors other than an existing name all become
// kErrorBadStore.
long WriteConfig(const ServiceConfig& config) {
    const std::string path = detail::ServiceKeyPath(config.name);
    const long status =
        registry_detail::UpdateHive(RegistryHive::LocalMachine, [&](HiveImage& image) {
            if (image.Find(path) != nullptr) return static_cast<long>(kErrorServiceExists);
            KeyRecord& key = *image.Make(path);
            detail::PutDword(key, "Type", config.type);
            detail::PutDword(key, "Start", config.start_type);
            detail::PutDword(key, "ErrorControl", config.error_control);
            detail::PutString(key, "ImagePath", config.command_line, kRegExpandString);
            detail::PutString(key, "DisplayName",
                              config.display_name.empty() ? config.name : config.display_name);
            // The empty account is stored under its real name; ReadConfig turns it back into an
            // empty string.
            detail::PutString(key, "ObjectName",
                              config.account.empty() ? std::string("LocalSystem") : config.account);
            return static_cast<long>(kRegistryOk);
        });
    if (status == kErrorServiceExists) return kErrorServiceExists;
    return status == kRegistryOk ? kOk : kErrorBadStore;
}

// A missing Services key means that no service is recorded, so it gives the same answer as a
// missing name.
long DeleteRecord(const std::string& name) {
    RegistryKey services;
    if (services.Open(RegistryHive::LocalMachine, detail::kServicesKey) != kRegistryOk)
        return kErrorServiceDoesNotExist;
    const long status = services.DeleteSubkey(name);
    if (status == kRegistryNotFound) return kErrorServiceDoesNotExist;
    return status == kRegistryOk ? kOk : kErrorBadStore;
}

}  // namespace

const char* ErrorText(long error) {
    switch (error) {
        case kOk:
            return "The operation completed successfully.";
        case kErrorFileNotFound:
            return "The system cannot find the file specified.";
        case kErrorAccessDenied:
            return "Access is denied.";
        case kErrorInvalidHandle:
            return "The handle is invalid.";
        case kErrorInvalidParameter:
            return "The parameter is incorrect.";
        case kErrorMoreData:
            return "More data is available.";
        case kErrorBadStore:
            return "The configuration registry database is corrupt.";
        case kErrorServiceRequestTimeout:
            return "The service did not respond to the start or control request in a timely "
                   "fashion.";
        case kErrorServiceAlreadyRunning:
            return "An instance of the service is already running.";
        case kErrorServiceDisabled:
            return "The service cannot be started, either because it is disabled or because it "
                   "has no enabled devices associated with it.";
        case kErrorServiceDoesNotExist:
            return "The specified service does not exist as an installed service.";
        case kErrorServiceCannotAcceptControl:
            return "The service cannot accept control messages at this time.";
        case kErrorServiceNotActive:
            return "The service has not been started.";
        case kErrorFailedServiceControllerConnect:
            return "The service process could not connect to the service controller.";
        case kErrorServiceExists:
            return "The specified service already exists.";
        case kErrorServiceNotInExe:
            return "The executable program that this service is configured to run in does not "
                   "implement the service.";
        default:
            return "";
    }
}

// Goes through the line once, collecting characters in current until a blank outside quotes ends
// the argument. The line a "b c" "" gives three arguments: a, then b c, then an empty one.
std::vector<std::string> SplitCommandLine(const std::string& line) {
    std::vector<std::string> out;
    std::string current;
    bool quoted = false;
    // Tells an argument that has begun from mere blanks. It is what keeps an empty pair of quotes
    // as an argument while a run of several blanks adds none.
    bool any = false;
    for (std::size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        // A backslash is special only right before a quote; elsewhere it is an ordinary character,
        // so C:\dir\app comes through unchanged.
        if (c == '\\' && i + 1 < line.size() && line[i + 1] == '"') {
            current.push_back('"');
            any = true;
            ++i;
        } else if (c == '"') {
            quoted = !quoted;
            any = true;
        } else if ((c == ' ' || c == '\t') && !quoted) {
            if (any) out.push_back(current);
            current.clear();
            any = false;
        } else {
            current.push_back(c);
            any = true;
        }
    }
    // The last argument has no blank after it. A quote left open simply runs to the end of the
    // line.
    if (any) out.push_back(current);
    return out;
}

// An empty argument must be quoted too, or splitting would lose it. The text say "hi" becomes "say
// \"hi\"", while a plain word is returned as it is.
std::string QuoteArgument(const std::string& argument) {
    if (!argument.empty() && argument.find_first_of(" \t\"") == std::string::npos) return argument;
    std::string out = "\"";
    for (char c : argument) {
        if (c == '"') out.push_back('\\');
        out.push_back(c);
    }
    out.push_back('"');
    return out;
}

long Manager::Open() {
    // Cleared first, so a failed second Open leaves the manager closed.
    open_ = false;
    if (!Writable(RegistryFolder())) return kErrorAccessDenied;
    open_ = true;
    return kOk;
}

long Manager::CreateService(const ServiceConfig& config, Service* service) {
    if (!open_) return kErrorInvalidHandle;
    // The name becomes a single component of a registry path, so separators are refused. A command
    // line without arguments would leave Start with no program to run.
    if (config.name.empty() || config.name.find_first_of("\\/") != std::string::npos ||
        SplitCommandLine(config.command_line).empty())
        return kErrorInvalidParameter;
    const long status = WriteConfig(config);
    if (status != kOk) return status;
    if (service != nullptr) service->name_ = config.name;
    return kOk;
}

long Manager::OpenService(const std::string& name, Service* service) {
    if (!open_) return kErrorInvalidHandle;
    ServiceConfig config;
    const long status = detail::ReadConfig(name, &config);
    if (status != kOk) return status;
    // Takes the spelling found in the registry path, not the one the caller passed.
    service->name_ = config.name;
    return kOk;
}

// The whole list is read, sorted and filtered at each call, and *resume is an index into that
// filtered list. Callers must therefore keep the same type and state filters from one page to the
// next; services added or removed in between shift the positions.
long Manager::EnumServices(std::uint32_t type, std::uint32_t state, std::size_t buffer_bytes,
                           std::uint32_t* resume, std::vector<EnumEntry>* entries) {
    if (!open_) return kErrorInvalidHandle;
    if (resume == nullptr || entries == nullptr) return kErrorInvalidParameter;
    entries->clear();
    std::vector<std::string> names;
    long status = detail::ListServices(&names);
    if (status != kOk) return status;
    std::sort(names.begin(), names.end());
    std::vector<EnumEntry> matching;
    for (const std::string& name : names) {
        ServiceConfig config;
        RunRecord run;
        // A service deleted since the names were listed is left out instead of failing the whole
        // call. CurrentRun also corrects records of processes that have died, so the state filter
        // sees real states.
        if (detail::ReadConfig(name, &config) != kOk || detail::CurrentRun(name, &run) != kOk)
            continue;
        if ((config.type & type) == 0) continue;
        const bool active = run.state != kStopped;
        if ((active && (state & kStateActive) == 0) || (!active && (state & kStateInactive) == 0))
            continue;
        matching.push_back(EnumEntry{config.name, config.display_name, StatusOf(config, run)});
    }
    std::size_t used = 0;
    std::size_t index = *resume;
    for (; index < matching.size(); ++index) {
        // The name svc with the display name My Service costs 44 + 3 + 1 + 10 + 1 = 59 bytes. Two
        // such entries need 118, so a buffer of 100 returns one and sets *resume to 1.
        const std::size_t cost =
            44 + matching[index].name.size() + 1 + matching[index].display_name.size() + 1;
        // When not even the first entry fits, the list stays empty and *resume keeps its value
        // with kErrorMoreData, so the caller has to come back with a larger buffer to get on.
        if (used + cost > buffer_bytes) break;
        used += cost;
        entries->push_back(matching[index]);
    }
    if (index < matching.size()) {
        *resume = static_cast<std::uint32_t>(index);
        return kErrorMoreData;
    }
    *resume = 0;
    return kOk;
}

// The suffix is the user id in hexadecimal: user 1000 gets _3e8. Delete relies on the underscore
// after the template name to find the instances.
std::string Manager::InstanceName(const std::string& template_name) {
    char suffix[16];
    std::snprintf(suffix, sizeof(suffix), "_%x", CurrentUserId());
    return template_name + suffix;
}

// One service that fails does not keep the others from starting; the result is the last failure
// met, or kOk.
long Manager::StartUserServices() {
    if (!open_) return kErrorInvalidHandle;
    std::vector<std::string> names;
    long status = detail::ListServices(&names);
    if (status != kOk) return status;
    long result = kOk;
    for (const std::string& name : names) {
        ServiceConfig config;
        // Instances from earlier sign-ins are in the list as well, but they are not templates and
        // so do not get instances of their own.
        if (detail::ReadConfig(name, &config) != kOk || !IsTemplate(config.type) ||
            config.start_type != kAutoStart)
            continue;
        ServiceConfig instance = config;
        instance.name = InstanceName(config.name);
        instance.display_name = instance.name;
        instance.type = config.type | kUserServiceInstance;
        status = WriteConfig(instance);
        // An instance recorded at an earlier sign-in is used as it stands, with the settings
        // copied from the template at that time.
        if (status != kOk && status != kErrorServiceExists) {
            result = status;
            continue;
        }
        Service service;
        service.name_ = instance.name;
        status = service.Start({});
        if (status != kOk && status != kErrorServiceAlreadyRunning) result = status;
    }
    return result;
}

// Checks the configuration, spawns the process with its service name in the environment, then
// waits for it to show up in the run record. The record must hold the new process id before the
// program runs, since the dispatcher compares it with its own.
long Service::Start(const std::vector<std::string>& arguments) {
    if (name_.empty()) return kErrorInvalidHandle;
    ServiceConfig config;
    long status = detail::ReadConfig(name_, &config);
    if (status != kOk) return status;
    if (IsTemplate(config.type)) return kErrorInvalidParameter;
    if (config.start_type == kDisabled) return kErrorServiceDisabled;
    RunRecord run;
    // CurrentRun rather than ReadRun: a service whose process died without reporting would
    // otherwise count as running and could not be started again.
    status = detail::CurrentRun(name_, &run);
    if (status != kOk) return status;
    if (run.state != kStopped) return kErrorServiceAlreadyRunning;

    pid_t pid = 0;
    long recorded = kOk;
    status = detail::SpawnDetached(
        SplitCommandLine(config.command_line),
        std::string(detail::kServiceNameVariable) + "=" + name_,
        [&](pid_t started) {
            // Runs while the new process is still held back before its exec. The callback returns
            // nothing, so its result is carried out in recorded.
            RunRecord pending;
            pending.state = kStartPending;
            pending.process_id = static_cast<std::uint32_t>(started);
            // 0 stands for an unknown start time; ProcessAlive then goes by the process id alone.
            pending.process_start = detail::ProcessStart(started).value_or(0);
            recorded = detail::WriteRun(name_, pending);
        },
        &pid);
    if (status != kOk) {
        // The callback may already have written a pending record for a program that then failed to
        // load, so it is replaced by a stopped one.
        RunRecord stopped;
        stopped.exit_code = static_cast<std::uint32_t>(kErrorFileNotFound);
        detail::WriteRun(name_, stopped);
        return status;
    }
    if (recorded != kOk) return recorded;
    const auto deadline = std::chrono::steady_clock::now() + kStartLimit;
    while (std::chrono::steady_clock::now() < deadline) {
        if (detail::CurrentRun(name_, &run) != kOk) return kErrorServiceRequestTimeout;
        // Tested before the stopped state, so a service that reached its dispatcher and finished
        // between two polls still counts as started.
        if (run.dispatcher == static_cast<std::uint32_t>(pid) && run.process_id == run.dispatcher)
            return kOk;
        // CurrentRun marks a dead process as stopped, which ends the wait early instead of using
        // up the 30 seconds.
        if (run.state == kStopped) return kErrorServiceRequestTimeout;
        std::this_thread::sleep_for(kPollStep);
    }
    return kErrorServiceRequestTimeout;
}

long Service::QueryStatus(ServiceStatus* status) {
    if (name_.empty()) return kErrorInvalidHandle;
    ServiceConfig config;
    long result = detail::ReadConfig(name_, &config);
    if (result != kOk) return result;
    RunRecord run;
    result = detail::CurrentRun(name_, &run);
    if (result != kOk) return result;
    if (status != nullptr) *status = StatusOf(config, run);
    return kOk;
}

long Service::QueryConfig(ServiceConfig* config) {
    if (name_.empty()) return kErrorInvalidHandle;
    return detail::ReadConfig(name_, config);
}

// Both controls start from a fresh status. A stop is a request only: kOk means that the signal was
// sent, and the caller reads from status how far the service has got.
long Service::Control(std::uint32_t control, ServiceStatus* status) {
    ServiceStatus now;
    long result = QueryStatus(&now);
    if (result != kOk) return result;
    if (control == kControlInterrogate) {
        if (now.state == kStopped) return kErrorServiceNotActive;
        if (status != nullptr) *status = now;
        return kOk;
    }
    if (control != kControlStop) return kErrorInvalidParameter;
    if (now.state == kStopped) {
        if (status != nullptr) *status = now;
        return kErrorServiceNotActive;
    }
    // The service itself announces this bit through SetServiceStatus. The record written by Start
    // has no controls set, so a service that has not reported yet is normally refused here.
    if ((now.controls_accepted & kAcceptStop) == 0) {
        if (status != nullptr) *status = now;
        return kErrorServiceCannotAcceptControl;
    }
    if (kill(static_cast<pid_t>(now.process_id), SIGTERM) != 0) {
        // Asked again because the process may have ended since the first query; the caller then
        // gets the corrected state.
        QueryStatus(&now);
        if (status != nullptr) *status = now;
        return kErrorServiceNotActive;
    }
    // Give the handler a moment to answer, as the system waits for it.
    const auto deadline = std::chrono::steady_clock::now() + kControlLimit;
    // Any change of state ends the wait, for example from kRunning to kStopPending. After one
    // second without a change the last status read is returned, still with kOk.
    const std::uint32_t before = now.state;
    while (std::chrono::steady_clock::now() < deadline) {
        if (QueryStatus(&now) != kOk || now.state != before) break;
        std::this_thread::sleep_for(kPollStep);
    }
    if (status != nullptr) *status = now;
    return kOk;
}

long Service::Delete() {
    if (name_.empty()) return kErrorInvalidHandle;
    ServiceConfig config;
    long status = detail::ReadConfig(name_, &config);
    if (status != kOk) return status;
    if (IsTemplate(config.type)) {
        std::vector<std::string> names;
        detail::ListServices(&names);
        for (const std::string& name : names) {
            ServiceConfig other;
            RunRecord run;
            // The rfind from position 0 is a prefix test. For a template Sync, the name Sync_3e8
            // passes and SyncHost does not; the instance bit then keeps out an ordinary service
            // that merely has a similar name.
            if (name == config.name || name.rfind(config.name + "_", 0) != 0 ||
                detail::ReadConfig(name, &other) != kOk ||
                (other.type & kUserServiceInstance) == 0 || detail::CurrentRun(name, &run) != kOk ||
                run.state != kStopped)
                continue;
            DeleteRecord(name);
        }
    }
    // The result speaks for this record alone; failures to remove instances are not reported.
    return DeleteRecord(config.name);
}

}  // namespace platform::services
