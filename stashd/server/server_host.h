#pragma once
// One run of the cache server, from the console or as a service: options, configuration,
// logging, folders, the socket server; the run; the cache directory saved at the end.

#include <memory>
#include <mutex>

#include <boost/filesystem/path.hpp>
#include <boost/system/error_code.hpp>

namespace boost::asio {
class io_context;
}

namespace platform {
class HeldFolder;
}

namespace KRVD {

class server;

class ServerHost {
public:
    ServerHost();
    ~ServerHost();
    ServerHost(const ServerHost&) = delete;
    ServerHost& operator=(const ServerHost&) = delete;

    // A bad option ends the process with the usage text (exit code 1), and so does a
    // cache or socket folder that cannot be had.
    boost::system::error_code Initialise(int argc, const char* const* argv);
    // Runs the I/O context until the server has shut down, then saves the cache
    // directory and removes the socket file.
    boost::system::error_code Run();
    // The server's Shutdown (the service's stop request); a request that comes before the
    // server exists shuts it down as soon as it does. Safe from any thread.
    void Shutdown();

    const std::shared_ptr<server>& Server() const { return server_; }
    const boost::filesystem::path& SocketPath() const { return socket_path_; }

private:
    std::shared_ptr<boost::asio::io_context> io_;
    std::shared_ptr<server> server_;
    boost::filesystem::path socket_path_;
    // The socket's folder held open, and the path that reaches the socket through it.
    std::shared_ptr<const platform::HeldFolder> socket_folder_;
    boost::filesystem::path bind_path_;
    int inherited_socket_ = -1;
    bool remove_stale_socket_ = false;
    std::mutex lock_;  // the server as the stop request sees it
    bool shutdown_requested_ = false;
};

// The console run: 0, or 1 when the server could not start or its run failed.
int RunServer(int argc, const char* const* argv);

}  // namespace KRVD
