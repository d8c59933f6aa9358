#include "stashd/server/server_host.h"

#include <cerrno>
#include <chrono>
#include <iostream>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include <boost/asio/error.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/filesystem/operations.hpp>

#include "platform/os/folder_access.h"
#include "platform/os/held_folder.h"
#include "platform/os/local_peer.h"
#include "protocols/stashd/krvd_error.h"
#include "protocols/stashd/media_cache_configuration.h"
#include "stashd/server/log_rotation.h"
#include "stashd/server/process_exit.h"
#include "stashd/server/server_logging.h"
#include "stashd/server/server_options.h"
#include "stashd/server/settings_report.h"
#include "stashd/server/socket_server.h"
#include "stashd/server_log.h"

namespace fs = boost::filesystem;

namespace KRVD {

namespace {

// Why a folder of the server's could not be had. The system's text for too many links
// does not say that the path holds a chain longer than the system follows.
std::string FolderFault(int error) {
    if (error == ELOOP) return "the path passes through more than 40 symbolic links";
    return std::system_category().message(error);
}

// The folders the server makes are its user's alone: it serves that user and root only,
// and its socket lies in a folder nobody else can enter.
boost::system::error_code MakeFolders(const fs::path& folder) {
    const int error =
        platform::CreateFoldersWithAccess(folder.string(), platform::OthersAccess::None);
    return boost::system::error_code(error, boost::system::system_category());
}

// Logged, and written to standard error for whoever started the server by hand.
void ReportStartError(const std::string& text) {
    KRVD_LOG(error) << text;
    std::cerr << "stashd: " << text << std::endl;
}

void ReportStartWarning(const std::string& text) {
    KRVD_LOG(warning) << text;
    std::cerr << "stashd: " << text << std::endl;
}

// A folder of the server's must not let another user put a socket or a cache of theirs in
// its place, at start or later: every folder from the root to it, and it, owned by the
// server's user or root and writable by nobody else (unless only owners may remove entries,
// as in /tmp), every link on the way theirs too (its target checked as well). The folder is
// then held open, so that a rename above it cannot change what the server uses. `what`
// names the folder in the texts, `replaced` what another user could replace.
std::shared_ptr<const platform::HeldFolder> TrustedFolder(const fs::path& folder,
                                                          const std::string& what,
                                                          const std::string& replaced) {
    platform::PathFault fault;
    auto held = platform::OpenTrustedFolder(folder.string(), platform::CurrentUserId(), &fault);
    if (held) return held;
    const std::string named = what + " '" + folder.string() + "'";
    const std::string component = fault.is_folder_itself
                                      ? named
                                      : (fault.link ? "link '" + fault.at + "' on the way to the "
                                                    : "folder '" + fault.at + "' that holds the ") +
                                            named;
    using Kind = platform::PathFault::Kind;
    switch (fault.kind) {
        case Kind::Foreign:
            ReportStartError("Error: The " + component + " belongs to another user (" +
                             std::to_string(fault.owner) + ").");
            break;
        case Kind::Writable:
            ReportStartError("Error: Other users may change the " + component + " and replace " +
                             replaced + ".");
            break;
        default:
            ReportStartError("Error: Unable to open the " + named + ": '" + fault.at +
                             "': " + FolderFault(fault.error));
            break;
    }
    return nullptr;
}

// The socket's folder: as any folder of the server's. One others may enter is left as it is
// (it may be a shared one such as /run) with a warning: the socket and the peer check keep
// them out.
std::shared_ptr<const platform::HeldFolder> SocketFolder(const fs::path& folder) {
    auto held = TrustedFolder(folder, "socket's folder", "the socket");
    if (held && (held->Mode() & 077) != 0)
        KRVD_LOG(warning) << "The socket's folder '" << folder.string()
                          << "' may be entered by other users; the socket is its owner's alone.";
    return held;
}

// A folder that must exist for the server: made with its parents when missing; the
// process ends when it cannot be had.
void EnsureFolder(const fs::path& folder, const char* invalid_text, bool file_is_invalid) {
    boost::system::error_code ec;
    const fs::file_status status = fs::status(folder, ec);
    if (!ec && fs::exists(status)) {
        const bool invalid =
            file_is_invalid ? fs::is_regular_file(status) : !fs::is_directory(status);
        if (!invalid) return;
        ReportStartError(invalid_text);
        EndProcess(1);
    }
    ec = MakeFolders(folder);
    if (ec) {
        ReportStartError("Error: Failed to create directory '" + folder.string() +
                         "': " + FolderFault(ec.value()));
        EndProcess(1);
    }
}

// A socket file left by a server that ended without removing it is in the way of the
// bind: nobody accepts on it, so it goes. One that accepts belongs to a running server.
// `path` reaches it (through the held folder), `shown` names it in texts.
boost::system::error_code ClearStaleSocket(const fs::path& path, const std::string& shown) {
    boost::system::error_code ec;
    if (fs::symlink_status(path, ec).type() != fs::socket_file) return {};
    boost::asio::io_context io;
    boost::asio::local::stream_protocol::socket probe(io);
    probe.open(boost::asio::local::stream_protocol(), ec);
    if (!ec) probe.non_blocking(true, ec);
    if (!ec) probe.connect(boost::asio::local::stream_protocol::endpoint(path.string()), ec);
    // A full backlog (would block) means a server that listens too.
    if (!ec || ec == boost::asio::error::would_block || ec == boost::asio::error::try_again ||
        ec == boost::asio::error::in_progress) {
        ReportStartError("Another server is running on socket '" + shown +
                         "'. This one does not start.");
        return ConstructionFailure;
    }
    fs::remove(path, ec);
    if (ec) {
        ReportStartError("Unable to remove the stale socket '" + shown + "' : " + ec.message());
        return ConstructionFailure;
    }
    KRVD_LOG(info) << "Removed the stale socket '" << shown << "'";
    return {};
}

// Why a log file was not opened, the refusals of a file that is not the server's own named.
std::string LogFileFault(int error) {
    switch (error) {
        case ELOOP:
            return "it is a symbolic link";
        case EINVAL:
            return "it is not a regular file";
        case EPERM:
            return "it belongs to another user";
        case EMLINK:
            return "it has other names (hard links)";
        default:
            return std::system_category().message(error);
    }
}

void SetUpLog(MediaCacheConfiguration& configuration, const ServerOptions& options) {
    const std::uint64_t rotation = configuration.GetLogRotation();
    logging::Sink sink;
    std::string path;
    std::vector<std::string> problems;
    if (options.log_file) {
        path = *options.log_file;
    } else {
        const std::string folder = configuration.GetLogFolder();
        if (folder.empty()) return;
        // A log folder that is not there yet is made: without it the run would leave no log.
        if (!fs::is_directory(folder)) MakeFolders(folder);
        int counter = static_cast<int>(rotation) - 1;
        path = RotateLogFiles(fs::path(folder) / "ServerLog", counter, counter, counter, &problems)
                   .string();
    }
    int error = 0;
    sink = logging::AddFileSink(path, &error);
    if (!sink) {
        const std::string text =
            "Unable to open the log file '" + path + "': " + LogFileFault(error);
        KRVD_LOG(error) << text;
        std::cerr << "stashd: " << text << std::endl;
        for (const std::string& line : problems) ReportStartWarning(line);
        return;
    }
    logging::SetServerSink(std::move(sink));
    for (const std::string& text : problems) ReportStartWarning(text);
}

}  // namespace

ServerHost::ServerHost() = default;

ServerHost::~ServerHost() = default;

boost::system::error_code ServerHost::Initialise(int argc, const char* const* argv) {
    std::string problem;
    const auto options = ParseServerOptions(argc, argv, &problem);
    if (!options) Usage(argc > 0 ? argv[0] : nullptr, problem);
    for (int i = 0; i < options->delays; ++i)
        std::this_thread::sleep_for(std::chrono::nanoseconds(500000000));
    if (options->launch_socket) inherited_socket_ = *options->launch_socket;
    remove_stale_socket_ = options->remove_stale_socket;

    MediaCacheConfiguration configuration;
    const std::vector<std::string> settings_lines = LoadServerSettings(configuration);
    SetUpLog(configuration, *options);
    logging::SetVerbosity(options->verbosity ? *options->verbosity
                                             : static_cast<int>(configuration.GetLogFilter()));
    for (const std::string& line : settings_lines) ReportStartWarning(line);
    for (const std::string& line : CheckNumberSettings(configuration)) ReportStartWarning(line);
    if (options->persist) configuration.SetExitOnZeroClients(0);

    socket_path_ = fs::path(std::string(configuration.GetSocket()));
    // An empty name would bind a socket outside the file system, which no access protects.
    if (socket_path_.empty() && inherited_socket_ == -1) {
        ReportStartError("Error: The configured socket (Cache/Socket) is empty.");
        EndProcess(1);
    }
    const fs::path disk_folder(std::string(configuration.GetDiskFolder()));
    EnsureFolder(disk_folder, "Error: Configured Cache path is invalid.", true);
    // Another user who could swap the cache folder would have the server serve their bytes.
    std::shared_ptr<const platform::HeldFolder> cache_folder =
        TrustedFolder(disk_folder, "cache folder", "the cache");
    if (!cache_folder) EndProcess(1);
    bind_path_ = socket_path_;
    if (socket_path_.has_parent_path()) {
        EnsureFolder(socket_path_.parent_path(), "Error: Configured Socket path is invalid.",
                     false);
        if (inherited_socket_ == -1) {
            socket_folder_ = SocketFolder(socket_path_.parent_path());
            if (!socket_folder_) EndProcess(1);
            // The socket is made, probed and removed in the folder checked, whatever is
            // renamed above it.
            const std::string held = socket_folder_->DescriptorPath();
            if (!held.empty()) bind_path_ = fs::path(held) / socket_path_.filename();
        }
    }
    KRVD_LOG(info) << "Server starting.";

    boost::system::error_code result;
    if (remove_stale_socket_) {
        fs::remove(bind_path_, result);
    } else if (inherited_socket_ == -1) {
        result = ClearStaleSocket(bind_path_, socket_path_.string());
    }
    if (!result) {
        try {
            io_ = std::make_shared<boost::asio::io_context>();
        } catch (const std::exception& e) {
            ReportStartError(std::string("stashd Exception constructing io_context : ") + e.what());
            result = ConstructionFailure;
        }
    }
    if (!result) {
        try {
            auto made =
                inherited_socket_ == -1
                    ? server::BindSocket(*io_, bind_path_.string(), configuration, cache_folder)
                    : server::AdoptSocket(*io_, inherited_socket_, configuration, cache_folder);
            std::lock_guard<std::mutex> guard(lock_);
            server_ = std::move(made);
            if (shutdown_requested_) server_->Shutdown();
        } catch (const std::exception& e) {
            ReportStartError(std::string("stashd Exception constructing server : ") + e.what());
            result = ConstructionFailure;
        }
    }
    return result;
}

boost::system::error_code ServerHost::Run() {
    try {
        // The main context runs as every session thread does.
        server::RunThread(*io_);
        server_->JoinThreads();
        KRVD_LOG(info) << "Final Cache Shutdown";
        const boost::system::error_code saved = server_->manager().cache().SaveMap();
        if (saved)
            KRVD_LOG(error) << "Final Cache Shutdown failed to save the cache: " << saved.message();
        if (inherited_socket_ == -1) {
            boost::system::error_code ec;
            // Only the socket the server made: never a file of another kind put there.
            if (fs::symlink_status(bind_path_, ec).type() == fs::socket_file)
                fs::remove(bind_path_, ec);
            if (ec && ec != boost::system::errc::no_such_file_or_directory)
                KRVD_LOG(warning) << "Failed to remove socket on shutdown (" << ec.message() << ")";
        }
        return saved ? boost::system::error_code(ServerRunFailure) : make_error_code(Success);
    } catch (const std::exception& e) {
        KRVD_LOG(error) << "stashd run() Exception: " << e.what();
        return ServerRunFailure;
    }
}

void ServerHost::Shutdown() {
    std::shared_ptr<server> running;
    {
        std::lock_guard<std::mutex> guard(lock_);
        shutdown_requested_ = true;
        running = server_;
    }
    if (running) running->Shutdown();
}

int RunServer(int argc, const char* const* argv) {
    int code = 0;
    {
        ServerHost host;
        boost::system::error_code ec = host.Initialise(argc, argv);
        if (ec) {
            KRVD_LOG(error) << "Server Initialise returned " << ec.message();
            std::cerr << "stashd: Server Initialise returned " << ec.message() << std::endl;
        } else {
            ec = host.Run();
            if (ec) KRVD_LOG(error) << "Server Run() returned " << ec.message();
        }
        if (ec) code = 1;
    }
    KRVD_LOG(info) << "Server exits.";
    logging::Flush();
    return code;
}

}  // namespace KRVD
