#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/os/registry_store.h"
#include "platform/os/service_manager.h"

// What the service manager and the service processes share: the service records in the
// registry store, and the processes behind them.
namespace platform::services::detail {

inline constexpr const char* kServicesKey = "System\\CurrentControlSet\\Services";
inline constexpr const char* kRunStatusKey = "RunStatus";
inline constexpr const char* kServiceNameVariable = "KELIX_SERVICE_NAME";

std::string ServiceKeyPath(const std::string& name);

// The run state of a service process.
struct RunRecord {
    std::uint32_t state = kStopped;
    std::uint32_t controls_accepted = 0;
    std::uint32_t exit_code = 0;
    std::uint32_t checkpoint = 0;
    std::uint32_t wait_hint = 0;
    std::uint32_t process_id = 0;
    std::uint64_t process_start = 0;  // start time of that process, against a reused id
    std::uint32_t dispatcher = 0;     // process id once its dispatcher runs
};

long ReadConfig(const std::string& name, ServiceConfig* config);
// Names of every recorded service.
long ListServices(std::vector<std::string>* names);
// A record that was never written reads as stopped.
long ReadRun(const std::string& name, RunRecord* record);
// Replaces the run record in one write; kErrorServiceDoesNotExist without the service.
long WriteRun(const std::string& name, const RunRecord& record);
// The run record, with a process that has gone reported (and recorded) as stopped.
long CurrentRun(const std::string& name, RunRecord* record);

// Value helpers over a hive image.
void PutDword(registry_detail::KeyRecord& key, const std::string& name, std::uint32_t value);
void PutQword(registry_detail::KeyRecord& key, const std::string& name, std::uint64_t value);
void PutString(registry_detail::KeyRecord& key, const std::string& name, const std::string& text,
               std::uint32_t type = kRegString);

// The start time of a live process (not a zombie); none when it is gone.
std::optional<std::uint64_t> ProcessStart(pid_t pid);
bool ProcessAlive(pid_t pid, std::uint64_t start);

// Runs argv[0] with the arguments as a process of its own session, detached from this
// one (nobody waits for it), with standard streams on /dev/null and `variable` added to
// the environment. `before_exec` runs in this process once the process id is known and
// before the program starts. Returns kOk, or kErrorFileNotFound when the program
// cannot be run.
long SpawnDetached(const std::vector<std::string>& argv, const std::string& variable,
                   const std::function<void(pid_t)>& before_exec, pid_t* pid);

}  // namespace platform::services::detail
