/*
 * Translates service configurations and run states to and from registry values, and starts and
 * checks the processes behind them. Reads load the machine hive anew and writes go through
 * UpdateHive, so the store is the only state shared between manager and service process. A run
 * record pairs the process id with the process start time, by which CurrentRun finds out whether
 * the process still lives and corrects the record if not. SpawnDetached holds the new process back
 * until its caller has had the chance to write that record.
 */
#include "platform/os/service_records.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <sstream>

#include "platform/os/registry.h"

namespace platform::services::detail {

using registry_detail::HiveImage;
using registry_detail::KeyRecord;

namespace {

// Reads little-endian bytes of any length, last byte first: E8 03 gives 3, then 3 * 256 + 232 =
// 1000. No data gives 0, and of more than eight bytes the first eight count.
std::uint64_t Number(const std::vector<std::uint8_t>& data) {
    std::uint64_t value = 0;
    for (std::size_t i = data.size(); i > 0; --i) value = (value << 8) | data[i - 1];
    return value;
}

// Overwrites a value of the same name in place, type included, so repeated writes do not pile up
// duplicates.
void Put(KeyRecord& key, const std::string& name, std::uint32_t type,
         std::vector<std::uint8_t> data) {
    for (RegistryValue& value : key.values) {
        if (registry_detail::SameName(value.name, name)) {
            value.type = type;
            value.data = std::move(data);
            return;
        }
    }
    key.values.push_back(RegistryValue{name, type, std::move(data)});
}

// A missing key, a missing value and a stored 0 cannot be told apart by the caller.
std::uint64_t Get(const KeyRecord* key, const std::string& name) {
    if (key == nullptr) return 0;
    for (const RegistryValue& value : key->values)
        if (registry_detail::SameName(value.name, name)) return Number(value.data);
    return 0;
}

std::string Text(const KeyRecord* key, const std::string& name) {
    if (key == nullptr) return {};
    for (const RegistryValue& value : key->values) {
        if (!registry_detail::SameName(value.name, name)) continue;
        std::string all(value.data.begin(), value.data.end());
        // PutString stores a closing NUL, which must not end up in the string. Data without one is
        // taken whole, as find then returns npos.
        return all.substr(0, all.find('\0'));
    }
    return {};
}

// Service callers expect Win32 service errors, so a key that was not found becomes a service that
// does not exist, and unknown failures become a bad store.
long FromRegistry(long status) {
    if (status == kRegistryOk) return kOk;
    if (status == kRegistryNotFound) return kErrorServiceDoesNotExist;
    if (status == kRegistryAccessDenied) return kErrorAccessDenied;
    return kErrorBadStore;
}

}  // namespace

std::string ServiceKeyPath(const std::string& name) {
    return std::string(kServicesKey) + "\\" + name;
}

void PutDword(KeyRecord& key, const std::string& name, std::uint32_t value) {
    std::vector<std::uint8_t> data(4);
    // Lowest byte first, the order Number reads back: 1000 is stored as E8 03 00 00.
    for (int i = 0; i < 4; ++i) data[static_cast<std::size_t>(i)] = (value >> (8 * i)) & 0xFF;
    Put(key, name, kRegDword, std::move(data));
}

void PutQword(KeyRecord& key, const std::string& name, std::uint64_t value) {
    std::vector<std::uint8_t> data(8);
    for (int i = 0; i < 8; ++i) data[static_cast<std::size_t>(i)] = (value >> (8 * i)) & 0xFF;
    Put(key, name, kRegQword, std::move(data));
}

void PutString(KeyRecord& key, const std::string& name, const std::string& text,
               std::uint32_t type) {
    std::vector<std::uint8_t> data(text.begin(), text.end());
    data.push_back(0);
    Put(key, name, type, std::move(data));
}

long ReadConfig(const std::string& name, ServiceConfig* config) {
    HiveImage image;
    const long status = registry_detail::ReadHive(RegistryHive::LocalMachine, &image);
    if (status != kRegistryOk) return FromRegistry(status);
    const KeyRecord* key = image.Find(ServiceKeyPath(name));
    // A key without a program is not taken for a service; ListServices applies the same test. Up
    // to here config is untouched, so a failed call leaves the caller's values alone.
    if (key == nullptr || Text(key, "ImagePath").empty()) return kErrorServiceDoesNotExist;
    // The last component of the stored path, so the name has the registry's spelling whatever the
    // caller wrote.
    config->name = key->path.substr(key->path.rfind('\\') + 1);
    config->display_name = Text(key, "DisplayName");
    config->type = static_cast<std::uint32_t>(Get(key, "Type"));
    config->start_type = static_cast<std::uint32_t>(Get(key, "Start"));
    config->error_control = static_cast<std::uint32_t>(Get(key, "ErrorControl"));
    config->command_line = Text(key, "ImagePath");
    const std::string account = Text(key, "ObjectName");
    config->account = account == "LocalSystem" ? std::string() : account;
    return kOk;
}

// Names come in the order of the hive; callers that need them sorted do it themselves, as
// EnumServices does.
long ListServices(std::vector<std::string>* names) {
    names->clear();
    HiveImage image;
    const long status = registry_detail::ReadHive(RegistryHive::LocalMachine, &image);
    if (status != kRegistryOk) return FromRegistry(status);
    const std::string prefix = std::string(kServicesKey) + "\\";
    for (const KeyRecord& key : image.keys) {
        if (key.path.size() <= prefix.size() ||
            !registry_detail::SameName(key.path.substr(0, prefix.size()), prefix))
            continue;
        const std::string rest = key.path.substr(prefix.size());
        // Only direct children of the Services key count. A backslash in the rest means a deeper
        // key, such as the run state below a service.
        if (rest.find('\\') != std::string::npos || Text(&key, "ImagePath").empty()) continue;
        names->push_back(rest);
    }
    return kOk;
}

// Returns the record as stored, without asking whether the process still exists; CurrentRun adds
// that check.
long ReadRun(const std::string& name, RunRecord* record) {
    HiveImage image;
    const long status = registry_detail::ReadHive(RegistryHive::LocalMachine, &image);
    if (status != kRegistryOk) return FromRegistry(status);
    const std::string path = ServiceKeyPath(name);
    if (image.Find(path) == nullptr) return kErrorServiceDoesNotExist;
    const KeyRecord* run = image.Find(path + "\\" + kRunStatusKey);
    *record = RunRecord{};
    // A service that was never started has no run key yet; it gets the default record and kOk.
    if (run == nullptr) return kOk;
    record->state = static_cast<std::uint32_t>(Get(run, "State"));
    // 0 is no valid state: it comes from a missing value and is read as stopped.
    if (record->state == 0) record->state = kStopped;
    record->controls_accepted = static_cast<std::uint32_t>(Get(run, "ControlsAccepted"));
    record->exit_code = static_cast<std::uint32_t>(Get(run, "ExitCode"));
    record->checkpoint = static_cast<std::uint32_t>(Get(run, "CheckPoint"));
    record->wait_hint = static_cast<std::uint32_t>(Get(run, "WaitHint"));
    record->process_id = static_cast<std::uint32_t>(Get(run, "ProcessId"));
    record->process_start = Get(run, "ProcessStart");
    record->dispatcher = static_cast<std::uint32_t>(Get(run, "Dispatcher"));
    return kOk;
}

long WriteRun(const std::string& name, const RunRecord& record) {
    const std::string path = ServiceKeyPath(name);
    const long status =
        registry_detail::UpdateHive(RegistryHive::LocalMachine, [&](HiveImage& image) {
            // A process may still report its status after its service was deleted. It then gets
            // kErrorServiceDoesNotExist and no run key is made.
            if (image.Find(path) == nullptr) return static_cast<long>(kRegistryNotFound);
            KeyRecord& run = *image.Make(path + "\\" + kRunStatusKey);
            PutDword(run, "State", record.state);
            PutDword(run, "ControlsAccepted", record.controls_accepted);
            PutDword(run, "ExitCode", record.exit_code);
            PutDword(run, "CheckPoint", record.checkpoint);
            PutDword(run, "WaitHint", record.wait_hint);
            PutDword(run, "ProcessId", record.process_id);
            PutQword(run, "ProcessStart", record.process_start);
            PutDword(run, "Dispatcher", record.dispatcher);
            return static_cast<long>(kRegistryOk);
        });
    return FromRegistry(status);
}

// The state to rely on when deciding whether a service runs. Reading can thus write to the store:
// a record whose process is gone is changed to stopped, keeping its exit code and process id.
long CurrentRun(const std::string& name, RunRecord* record) {
    const long status = ReadRun(name, record);
    if (status != kOk) return status;
    if (record->state == kStopped) return kOk;
    if (record->process_id != 0 &&
        ProcessAlive(static_cast<pid_t>(record->process_id), record->process_start))
        return kOk;
    // The process ended without reporting it: the manager notes it as stopped.
    record->state = kStopped;
    record->controls_accepted = 0;
    record->checkpoint = 0;
    record->wait_hint = 0;
    // The result is not looked at, since the caller gets the corrected record even when it could
    // not be saved.
    WriteRun(name, *record);
    return kOk;
}

// The start time tells two processes apart that had the same id one after the other. Empty means
// that there is no such running process or that its entry could not be read.
std::optional<std::uint64_t> ProcessStart(pid_t pid) {
    if (pid <= 0) return std::nullopt;
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(in, line)) return std::nullopt;
    // "pid (name) state ...": the name may hold blanks and parentheses.
    const auto close = line.rfind(')');
    if (close == std::string::npos) return std::nullopt;
    std::istringstream fields(line.substr(close + 1));
    std::string state;
    fields >> state;
    // A zombie still has its entry under /proc but runs no code any more, so it counts as ended.
    if (state == "Z" || state == "X" || state == "x") return std::nullopt;
    // Fields 4 to 21 come before the start time (field 22).
    std::string skip;
    // The state just read is field 3, so 18 fields are skipped here.
    for (int i = 4; i <= 21; ++i) fields >> skip;
    std::uint64_t start = 0;
    if (!(fields >> start)) return std::nullopt;
    return start;
}

// Process ids are reused, so the start time must match as well; a start of 0 accepts whatever
// process has the id now.
bool ProcessAlive(pid_t pid, std::uint64_t start) {
    const auto now = ProcessStart(pid);
    return now.has_value() && (start == 0 || *now == start);
}

// Forks twice, so that the service is not a child of the caller and never has to be waited for.
// Two pipes connect them: go holds the service back until before_exec has returned, and report
// brings back first the process id and then, if the exec fails, its errno.
long SpawnDetached(const std::vector<std::string>& argv, const std::string& variable,
                   const std::function<void(pid_t)>& before_exec, pid_t* pid) {
    if (argv.empty() || argv[0].empty()) return kErrorFileNotFound;
    // Everything the child needs is made before the fork: only async-signal-safe calls
    // follow it.
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    std::vector<std::string> env_texts;
    // The key keeps its equals sign, so only this exact variable is dropped and not one whose name
    // merely begins the same. Without this, a service that starts another would pass on its own
    // name next to the new one.
    const std::string key = variable.substr(0, variable.find('=') + 1);
    for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
        if (!key.empty() && std::strncmp(*e, key.c_str(), key.size()) == 0) continue;
        env_texts.emplace_back(*e);
    }
    env_texts.push_back(variable);
    std::vector<char*> env;
    for (std::string& e : env_texts) env.push_back(e.data());
    env.push_back(nullptr);

    int go[2];
    int report[2];
    // Close-on-exec does the signalling: a successful exec closes the last write end of report,
    // and the caller reads end of file.
    if (pipe2(go, O_CLOEXEC) != 0) return kErrorFileNotFound;
    if (pipe2(report, O_CLOEXEC) != 0) {
        close(go[0]);
        close(go[1]);
        return kErrorFileNotFound;
    }
    const pid_t child = fork();
    if (child < 0) {
        for (int fd : {go[0], go[1], report[0], report[1]}) close(fd);
        return kErrorFileNotFound;
    }
    if (child == 0) {
        // The intermediate process: a new session, then the service process below it,
        // which the system adopts when this one ends.
        setsid();
        const pid_t service = fork();
        // Also reached when the second fork fails; the -1 is then sent and refused by the caller's
        // test for a positive id.
        if (service != 0) {
            int value = static_cast<int>(service);
            if (write(report[1], &value, sizeof(value)) != sizeof(value)) _exit(1);
            _exit(0);
        }
        // The signal mask survives fork and exec. A caller that blocks SIGTERM, as the dispatcher
        // does, would otherwise hand that on to the new program.
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        char byte = 0;
        // Waits here until the caller has recorded the process id and sends its byte.
        if (read(go[0], &byte, 1) != 1) _exit(127);
        const int null = open("/dev/null", O_RDWR);
        if (null >= 0) {
            dup2(null, 0);
            dup2(null, 1);
            dup2(null, 2);
        }
        // No search through PATH takes place, so the first argument must be a path to the program.
        // The call returns only on failure.
        execve(args[0], args.data(), env.data());
        int error = errno;
        if (write(report[1], &error, sizeof(error)) != sizeof(error)) _exit(127);
        _exit(127);
    }
    // The caller must give up its own write end of report, or the last read below would never see
    // end of file.
    close(go[0]);
    close(report[1]);
    int status = 0;
    // Collects the intermediate process, which ends right after reporting the id, so no zombie is
    // left behind.
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    int service = 0;
    if (read(report[0], &service, sizeof(service)) != sizeof(service) || service <= 0) {
        close(go[1]);
        close(report[0]);
        return kErrorFileNotFound;
    }
    *pid = static_cast<pid_t>(service);
    // The service is alive but still blocked in its read, so its start time can be looked up and
    // the record written before the program's first instruction.
    if (before_exec) before_exec(*pid);
    const char byte = 'g';
    const bool sent = write(go[1], &byte, 1) == 1;
    close(go[1]);
    int error = 0;
    ssize_t got;
    // Blocks until the exec has either succeeded, giving 0 bytes, or failed, giving the errno. The
    // value itself is not passed on; callers just get kErrorFileNotFound.
    while ((got = read(report[0], &error, sizeof(error))) < 0 && errno == EINTR) {
    }
    close(report[0]);
    // Nothing read: the program replaced the process (the pipe closed on exec).
    if (!sent || got != 0) return kErrorFileNotFound;
    return kOk;
}

}  // namespace platform::services::detail
