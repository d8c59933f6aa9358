/*
 * Turns the process arguments into a service set-up or removal, a run under the service manager,
 * or a console run. ProgramMain publishes one wrapper through the_wrapper and calls Execute, which
 * stops early if parsing yields an exit value. In service mode the two free functions find the
 * wrapper by that pointer and pass control to ServiceMain and HandleControl, which share status_
 * under status_lock_. Both running modes hand forwarded_ to the server code.
 */
#include "stashd/server/service_wrapper.h"

#include <atomic>
#include <string>

#include "stashd/server/server_options.h"
#include "stashd/server/win32_error.h"
#include "stashd/server_log.h"

namespace services = platform::services;

namespace KRVD {

const char* const kSystemServiceName = "ZEL Cache Server";
const char* const kUserServiceName = "ZEL Cache Server_User";
const char* const kInstallSocketName = "stashd.socket";

namespace {

std::atomic<bool> entered{false};
// The service callbacks receive no object pointer, so they reach the wrapper through this one. It
// is null outside the Execute call in ProgramMain, and a callback that finds it null does nothing.
std::atomic<WIN_Wrapper*> the_wrapper{nullptr};

void ServiceMainTrampoline(std::uint32_t, char**) {
    if (WIN_Wrapper* wrapper = the_wrapper.load()) wrapper->ServiceMain();
}

void ServiceControlHandler(std::uint32_t control) {
    if (WIN_Wrapper* wrapper = the_wrapper.load()) wrapper->HandleControl(control);
}

// Only the bare forms take the next argument: "-v3" carries its own value, so it does not match
// here.
bool IsValueOption(const std::string& arg) {
    return arg == "-v" || arg == "-l" || arg == "-launchsocket";
}

}  // namespace

WIN_Wrapper::WIN_Wrapper() {
    status_.type = services::kOwnProcess;
    status_.state = services::kStopped;
    status_.controls_accepted = services::kAcceptStop | services::kAcceptShutdown;
}

// Execute returns before its own RemoveSink calls when parsing yields an exit value, as for
// -install, so that path relies on the removal here.
WIN_Wrapper::~WIN_Wrapper() {
    logging::RemoveSink(console_sink_);
    logging::RemoveSink(second_sink_);
}

boost::filesystem::path WIN_Wrapper::DataFolder(int kind) const {
    return locator_.base(kind) / "ZEL" / "VOMB";
}

std::optional<int> WIN_Wrapper::ParseCommandLine(int argc, const char* const* argv) {
    const char* program = argc > 0 ? argv[0] : "stashd";
    // forwarded_ holds pointers, not copies, so argv has to outlive their use. For "stashd -user
    // -v 2 -service" it ends as stashd, -v, 2, -s.
    forwarded_.push_back(program);
    if (AsksForHelp(argc, argv)) Help(program);
    bool install = false, remove = false, clean = false, all_users = false;
    std::optional<int> verbosity;
    // A verbosity given on the command line applies to the parsing itself too.
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg.size() < 2 || arg.compare(0, 2, "-v") != 0) continue;
        // "-v3" and "-v 3" both give 3. An out-of-range value is passed over here because the main
        // loop reports it.
        const auto level =
            ParseInt32(arg.size() > 2 ? arg.substr(2) : (i + 1 < argc ? argv[i + 1] : ""));
        if (level && *level >= 0 && *level <= 5) logging::SetVerbosity(*level);
    }
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        KRVD_LOG(trace) << "ArgV[" << i << "] " << arg;
        if (arg.size() < 2 || arg[0] != '-') Usage(program, NotAnOption(arg));
        const char letter = arg[1];
        switch (letter) {
            case 'a':
                if (arg != "-allusers") Usage(program, UnknownOption(arg));
                if (install) Usage(program, "-allusers is used with -remove, not with -install");
                // Removal for all users works on the per-user kind, so PerformRemove gets
                // kUserKind together with all_users.
                per_user_ = all_users = true;
                continue;
            case 'c':
                if (arg != "-clean") Usage(program, UnknownOption(arg));
                if (remove) Usage(program, "-clean is used with -install, not with -remove");
                clean = true;
                continue;
            case 'i':
                if (arg != "-install") Usage(program, UnknownOption(arg));
                if (remove) Usage(program, "-install and -remove cannot be used together");
                install = true;
                continue;
            case 'n':
                if (arg != "-nolaunch") Usage(program, UnknownOption(arg));
                no_launch_ = true;
                continue;
            case 'r':
                if (arg != "-remove") Usage(program, UnknownOption(arg));
                if (install) Usage(program, "-install and -remove cannot be used together");
                remove = true;
                continue;
            case 's':
                if (arg != "-service") Usage(program, UnknownOption(arg));
                service_ = true;
                forwarded_.push_back("-s");
                continue;
            case 'u':
                if (arg != "-user") Usage(program, UnknownOption(arg));
                per_user_ = true;
                continue;
            default:
                break;
        }
        forwarded_.push_back(argv[i]);
        // Options whose value may follow as the next argument take it along.
        std::string value;
        // Stepping i past the value keeps the loop from reading it as an option, so a value may
        // begin with a dash.
        if (IsValueOption(arg) && i + 1 < argc) {
            value = argv[++i];
            forwarded_.push_back(argv[i]);
        } else if (letter == 'v') {
            value = arg.substr(2);
        }
        if (letter == 'v') {
            const auto level = ParseInt32(value);
            if (!level || *level < 0 || *level > 5) Usage(program, VerbosityProblem(value));
            verbosity = *level;
        }
    }
    if (verbosity) logging::SetVerbosity(*verbosity);
    // An error_code tests true when it holds an error, so success ends the process with 0 and
    // failure with 1.
    if (install) return Install(per_user_ ? kUserKind : kSystemKind, clean) ? 1 : 0;
    if (remove) return PerformRemove(per_user_ ? kUserKind : kSystemKind, all_users) ? 1 : 0;
    if (service_ && per_user_) {
        if (const auto ec = ServerRunCheck(kUserKind))
            KRVD_LOG(error) << "Error: ServerRunCheck() returned: " << ec.message();
    }
    return std::nullopt;
}

int WIN_Wrapper::Execute(int argc, const char* const* argv) {
    forwarded_.reserve(static_cast<std::size_t>(argc) + 2);
    if (const auto code = ParseCommandLine(argc, argv)) return *code;
    logging::RemoveSink(console_sink_);
    logging::RemoveSink(second_sink_);
    int code = 0;
    if (service_) {
        const long result =
            services::StartServiceCtrlDispatcher({ServiceName(), ServiceMainTrampoline});
        if (result != services::kOk)
            KRVD_LOG(error) << " StartServiceCtrlDispatcher() Returned Error = " << result;
    } else {
        code = RunServer(static_cast<int>(forwarded_.size()), forwarded_.data());
    }
    return code;
}

void WIN_Wrapper::AttachStartupConsole() {
    console_sink_ = logging::AddConsoleSink();
}

void WIN_Wrapper::ReportStatus() {
    services::ServiceStatus copy;
    {
        // status_lock_ is not recursive, so callers must have released it. The copy lets the
        // service manager be called without the lock held.
        std::lock_guard<std::mutex> guard(status_lock_);
        copy = status_;
    }
    services::SetServiceStatus(status_handle_, copy);
}

void WIN_Wrapper::ServiceMain() {
    {
        // Set before the handler is registered, so a control that arrives early does not report
        // the stopped state from the constructor.
        std::lock_guard<std::mutex> guard(status_lock_);
        status_.state = services::kStartPending;
    }
    status_handle_ = services::RegisterServiceCtrlHandler(ServiceName(), ServiceControlHandler);
    if (status_handle_ == 0) {
        KRVD_LOG(error) << "RegisterServiceCtrlHandler() failed: " << services::LastError();
        return;
    }
    // A failed initialisation skips the running state and goes straight to the stopped report at
    // the end.
    const auto ec = host_.Initialise(static_cast<int>(forwarded_.size()), forwarded_.data());
    if (!ec) {
        {
            std::lock_guard<std::mutex> guard(status_lock_);
            status_.exit_code = status_.checkpoint = status_.wait_hint = 0;
            status_.state = services::kRunning;
        }
        ReportStatus();
        host_.Run();
    }
    {
        std::lock_guard<std::mutex> guard(status_lock_);
        status_.state = services::kStopped;
    }
    ReportStatus();
}

void WIN_Wrapper::HandleControl(std::uint32_t control) {
    // Other controls leave the state alone and just get it reported. The guard ends with this
    // block, before ReportStatus takes the same mutex.
    if (control == services::kControlStop || control == services::kControlShutdown) {
        host_.Shutdown();
        std::lock_guard<std::mutex> guard(status_lock_);
        status_.state = services::kStopPending;
    }
    ReportStatus();
}

int ProgramMain(int argc, const char* const* argv) {
    logging::RegisterCommonAttributes();
    logging::RouteServerLog();
    // exchange sets the flag and returns its old value in one step, so just one caller sees false.
    // The flag is not cleared, so a call after the first has returned also gets 1.
    if (entered.exchange(true)) {
        KRVD_LOG(error) << "Second call to main() detected. Exiting...";
        return 1;
    }
    WIN_Wrapper wrapper;
    wrapper.AttachStartupConsole();
    logging::SetFilter(static_cast<int>(Severity::info));
    the_wrapper = &wrapper;
    const int code = wrapper.Execute(argc, argv);
    the_wrapper = nullptr;
    return code;
}

}  // namespace KRVD
