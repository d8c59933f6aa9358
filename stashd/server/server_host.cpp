#include "stashd/server/server_host.h"

#include <chrono>
#include <thread>

#include <boost/asio/error.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/filesystem/operations.hpp>

#include "platform/os/file_range.h"
#include "platform/os/folder_access.h"
#include "platform/os/local_peer.h"
#include "protocols/stashd/krvd_error.h"
#include "protocols/stashd/media_cache_configuration.h"
#include "stashd/server/log_rotation.h"
#include "stashd/server/process_exit.h"
#include "stashd/server/server_logging.h"
#include "stashd/server/server_options.h"
#include "stashd/server/socket_server.h"
#include "stashd/server_log.h"

namespace fs = boost::filesystem;

namespace KRVD {

namespace {

// What others may do with the folders the server makes: a server of the system account
// serves every user, who must reach its socket; a user's server serves that user alone.
platform::OthersAccess DataFolderAccess() {
    return platform::CurrentUserId() == 0 ? platform::OthersAccess::Read
                                          : platform::OthersAccess::None;
}

boost::system::error_code MakeFolders(const fs::path& folder) {
    const int error = platform::CreateFoldersWithAccess(folder.string(), DataFolderAccess());
    return boost::system::error_code(error, boost::system::system_category());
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
        KRVD_LOG(error) << invalid_text;
        EndProcess(1);
    }
    ec = MakeFolders(folder);
    if (ec) {
        KRVD_LOG(error) << "Error: Failed to create directory '" << folder << "'" << ec;
        EndProcess(1);
    }
}

// A socket file left by a server that ended without removing it is in the way of the
// bind: nobody accepts on it, so it goes. One that accepts belongs to a running server.
boost::system::error_code ClearStaleSocket(const fs::path& path) {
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
        KRVD_LOG(error) << "Another server is running on socket '" << path.string()
                        << "'. This one does not start.";
        return ConstructionFailure;
    }
    fs::remove(path, ec);
    if (ec) {
        KRVD_LOG(error) << "Unable to remove the stale socket '" << path.string()
                        << "' : " << ec.message();
        return ConstructionFailure;
    }
    KRVD_LOG(info) << "Removed the stale socket '" << path.string() << "'";
    return {};
}

void SetUpLog(MediaCacheConfiguration& configuration, const ServerOptions& options) {
    const std::uint64_t rotation = configuration.GetLogRotation();
    logging::Sink sink;
    std::string path;
    if (options.log_file) {
        path = *options.log_file;
    } else {
        const std::string folder = configuration.GetLogFolder();
        if (folder.empty()) return;
        // A log folder that is not there yet is made: without it the run would leave no log.
        if (!fs::is_directory(folder)) MakeFolders(folder);
        int counter = static_cast<int>(rotation) - 1;
        path = RotateLogFiles(fs::path(folder) / "ServerLog", counter, counter, counter).string();
    }
    sink = logging::AddFileSink(path);
    if (!sink) {
        KRVD_LOG(error) << "Unable to open the log file '" << path << "'";
        return;
    }
    logging::SetServerSink(std::move(sink));
}

}  // namespace

ServerHost::ServerHost() = default;

ServerHost::~ServerHost() = default;

boost::system::error_code ServerHost::Initialise(int argc, const char* const* argv) {
    const auto options = ParseServerOptions(argc, argv);
    if (!options) Usage(argc > 0 ? argv[0] : nullptr);
    for (int i = 0; i < options->delays; ++i)
        std::this_thread::sleep_for(std::chrono::nanoseconds(500000000));
    if (options->launch_socket) inherited_socket_ = *options->launch_socket;
    remove_stale_socket_ = options->remove_stale_socket;

    MediaCacheConfiguration configuration;
    configuration.Load();
    SetUpLog(configuration, *options);
    logging::SetVerbosity(options->verbosity ? *options->verbosity
                                             : static_cast<int>(configuration.GetLogFilter()));
    if (options->persist) configuration.SetExitOnZeroClients(0);

    socket_path_ = fs::path(std::string(configuration.GetSocket()));
    EnsureFolder(fs::path(std::string(configuration.GetDiskFolder())),
                 "Error: Configured Cache path is invalid.", true);
    if (socket_path_.has_parent_path())
        EnsureFolder(socket_path_.parent_path(), "Error: Configured Socket path is invalid.",
                     false);
    KRVD_LOG(info) << "Server starting.";

    boost::system::error_code result;
    if (remove_stale_socket_) {
        fs::remove(socket_path_, result);
    } else if (inherited_socket_ == -1) {
        result = ClearStaleSocket(socket_path_);
    }
    if (!result) {
        try {
            io_ = std::make_shared<boost::asio::io_context>();
        } catch (const std::exception& e) {
            KRVD_LOG(error) << "stashd Exception constructing io_context : " << e.what();
            result = ConstructionFailure;
        }
    }
    if (!result) {
        try {
            auto made = inherited_socket_ == -1
                            ? server::BindSocket(*io_, socket_path_.string(), configuration)
                            : server::AdoptSocket(*io_, inherited_socket_, configuration);
            std::lock_guard<std::mutex> guard(lock_);
            server_ = std::move(made);
            if (shutdown_requested_) server_->Shutdown();
        } catch (const std::exception& e) {
            KRVD_LOG(error) << "stashd Exception constructing server : " << e.what();
            result = ConstructionFailure;
        }
    }
    return result;
}

boost::system::error_code ServerHost::Run() {
    // Sessions send fetched ranges from this thread too.
    platform::file::KeepPipeSignalBlocked();
    try {
        io_->run();
        server_->JoinThreads();
        KRVD_LOG(info) << "Final Cache Shutdown";
        const boost::system::error_code saved = server_->manager().cache().SaveMap();
        if (saved)
            KRVD_LOG(error) << "Final Cache Shutdown failed to save the cache: " << saved.message();
        if (inherited_socket_ == -1) {
            boost::system::error_code ec;
            // Only the socket the server made: never a file of another kind put there.
            if (fs::status(socket_path_, ec).type() == fs::socket_file)
                fs::remove(socket_path_, ec);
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
