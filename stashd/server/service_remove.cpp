// Removal: stopping and deleting the services, the cache, the socket and the
// configuration.
#include <chrono>
#include <thread>

#include <boost/filesystem/operations.hpp>

#include "stashd/server/service_wrapper.h"
#include "stashd/server/win32_error.h"
#include "stashd/server_log.h"

namespace fs = boost::filesystem;
namespace services = platform::services;

namespace KRVD {

namespace {

// Rounds of 500 ms that a stop request is given.
constexpr int kStopRounds = 20;

}  // namespace

// Services go before data, so that a server is told to stop before its files are deleted. If the
// service of `kind` cannot be removed, no data is touched. With all_users the other kind's service
// is tried as well, its result unused, and the code returned at the end is that of the other
// kind's RemoveData.
boost::system::error_code WIN_Wrapper::PerformRemove(int kind, bool all_users) {
    KRVD_LOG(info) << "PerformRemove: user_remove is " << (kind == kUserKind ? "true" : "false")
                   << " all_users is " << (all_users ? 1 : 0);
    if (const auto ec = locator_.Locate()) return ec;
    const int other = kind == kUserKind ? kSystemKind : kUserKind;
    boost::system::error_code result = RemoveService(kind);
    if (all_users) RemoveService(other);
    if (result) {
        KRVD_LOG(error) << "RemoveService() failed: " << result.message();
        return result;
    }
    if (all_users) {
        boost::system::error_code ec;
        // The error code forms keep the scan from throwing. An error in opening or advancing ends
        // the scan, and the removals after it still run.
        for (fs::directory_iterator it(locator_.UsersFolder(), ec), end; !ec && it != end;
             it.increment(ec)) {
            const fs::path profile = it->path();
            const fs::path cache =
                CacheLocator::LocalDataOf(profile) / "ZEL" / "VOMB" / "MediaCache";
            // A separate code from the loop's: a profile that cannot be looked into is skipped
            // like one without a cache, and the scan goes on.
            boost::system::error_code exists;
            if (!fs::exists(cache, exists)) continue;
            KRVD_LOG(info) << "Removing user cache install from " << profile.string();
            locator_.SetProfile(profile);
            RemoveData(kind);
        }
    }
    result = RemoveData(kind);
    if (all_users) result = RemoveData(other);
    return result;
}

// Opens a manager of its own for callers that have none; InstallService calls StopAndDeleteService
// directly with the one it holds.
boost::system::error_code WIN_Wrapper::RemoveService(int kind) {
    services::Manager manager;
    if (const long status = manager.Open()) return Win32Error(status);
    const auto result = StopAndDeleteService(manager, kind);
    manager.Close();
    return result;
}

// A system service is stopped and deleted under one name. A user service is two things: a running
// instance, whose name begins with the template's and which is only stopped, and the template,
// which is only deleted.
boost::system::error_code WIN_Wrapper::StopAndDeleteService(services::Manager& manager, int kind) {
    boost::system::error_code result;
    if (kind == kUserKind) {
        // The running instance of this user, found by the template's name.
        const std::string prefix = kUserServiceName;
        // Carries the position from one EnumServices call to the next. It has to live outside the
        // loop, which asks again while the answer is kErrorMoreData; with a fresh value each round
        // would start from the beginning.
        std::uint32_t resume = 0;
        long outcome;
        bool done = false;
        do {
            std::vector<services::EnumEntry> entries;
            outcome = manager.EnumServices(services::kOwnProcess, services::kStateActive, 8192,
                                           &resume, &entries);
            KRVD_LOG(trace) << "EnumServicesStatusExA() returned "
                            << (outcome == services::kOk ? 1 : 0) << " and "
                            << Win32Error(outcome).message();
            // A failed listing is only logged and leaves result at success, so the template is
            // still deleted below.
            if (outcome != services::kOk && outcome != services::kErrorMoreData) {
                KRVD_LOG(error) << "Failed to enumerate user services : "
                                << Win32Error(outcome).message();
                break;
            }
            KRVD_LOG(trace) << "EnumServicesStatusEx() returned " << entries.size() << " services";
            for (std::size_t i = 0; i < entries.size() && !done; ++i) {
                const std::string& name = entries[i].name;
                KRVD_LOG(trace) << i << ": " << name;
                // A prefix test: the template's own name passes as well as a longer one beginning
                // with it. The first match that opens ends the search, so one instance at most is
                // stopped.
                if (name.compare(0, prefix.size(), prefix) != 0) continue;
                services::Service instance;
                const long status = manager.OpenService(name, &instance);
                if (status == services::kOk) {
                    // The result is dropped: an instance that cannot be stopped does not keep the
                    // template from being deleted.
                    StopService(instance, name);
                    instance.Close();
                    done = true;
                } else if (status != services::kErrorServiceDoesNotExist) {
                    KRVD_LOG(error) << "Failed to open service '" << name
                                    << "' for shutdown : " << Win32Error(status).message();
                    result = Win32Error(status);
                    done = true;
                }
            }
        } while (!done && outcome == services::kErrorMoreData);
    }
    const std::string name = kind == kUserKind ? kUserServiceName : kSystemServiceName;
    services::Service service;
    const long status = manager.OpenService(name, &service);
    if (status == services::kOk) {
        // A stop that fails leaves the entry in place. One that merely runs out of time returns
        // success from StopService, so the entry is then deleted.
        if (kind == kSystemKind) result = StopService(service, name);
        if (!result) result = DeleteServiceEntry(service, name);
        service.Close();
    } else if (status == services::kErrorServiceDoesNotExist) {
        // Nothing to delete counts as success, so a removal can be repeated; an error from the
        // instance search is still returned.
        KRVD_LOG(info) << "Service not installed";
    } else {
        KRVD_LOG(error) << "Failed to open service '" << name
                        << "' for shutdown and delete: " << Win32Error(status).message();
        result = Win32Error(status);
    }
    return result;
}

// Success means that the stop request was accepted or that the service was not active. It does not
// promise that the service has stopped.
boost::system::error_code WIN_Wrapper::StopService(services::Service& service,
                                                   const std::string& name) {
    KRVD_LOG(info) << "Stopping '" << name << "'";
    services::ServiceStatus status;
    long sent = service.Control(services::kControlStop, &status);
    // A service still starting takes no stop yet: wait for it to run, as a remove straight
    // after an install meets it so.
    for (int round = 0; sent == services::kErrorServiceCannotAcceptControl &&
                        status.state == services::kStartPending && round < kStopRounds;
         ++round) {
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        sent = service.Control(services::kControlStop, &status);
    }
    if (sent == services::kOk) {
        // A second allowance of about 10 seconds, so a service caught while starting can hold the
        // caller for about 20 in all. When the status cannot be read the wait ends, and the
        // warning below goes by the state in hand.
        for (int round = 0; status.state != services::kStopped && round < kStopRounds; ++round) {
            KRVD_LOG(info) << "Waiting..";
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
            if (service.QueryStatus(&status) != services::kOk) break;
        }
        if (status.state != services::kStopped)
            KRVD_LOG(warning) << "Service did not stop within time limit.";
        return {};
    }
    if (sent == services::kErrorServiceNotActive) return {};
    KRVD_LOG(warning) << "Failed to stop service '" << name << "': " << Win32Error(sent).message();
    return Win32Error(sent);
}

boost::system::error_code WIN_Wrapper::DeleteServiceEntry(services::Service& service,
                                                          const std::string& name) {
    KRVD_LOG(info) << "Deleting '" << name << "'";
    if (const long status = service.Delete()) {
        KRVD_LOG(warning) << "Failed to delete service '" << name
                          << "': " << Win32Error(status).message();
        return Win32Error(status);
    }
    return {};
}

// Errors with the socket and the cache are logged only, and each step runs whatever became of the
// one before. The code returned speaks of the configuration file alone.
boost::system::error_code WIN_Wrapper::RemoveData(int kind) {
    const fs::path cache = DataFolder(kind) / "MediaCache";
    // The socket is where the installation configured it: beside the configuration.
    const fs::path socket = DataFolder(kind) / kInstallSocketName;
    boost::system::error_code ec;
    // Only a name ending in ".socket" is deleted. The link itself is examined, not its target, so
    // a dangling link is found too, and fs::remove takes away the link and leaves the target.
    if (socket.extension() == ".socket" && fs::exists(fs::symlink_status(socket, ec))) {
        KRVD_LOG(info) << "Removing " << socket.string();
        fs::remove(socket, ec);
        if (ec) {
            KRVD_LOG(error) << "Failed to remove stashd socket: " << ec.message();
        } else {
            KRVD_LOG(info) << "Removed stashd socket.";
        }
    }
    // Guards the recursive delete: the folder holding "MediaCache" must have a name beginning with
    // "VOMB". "VOMB" and "VOMB2" pass; "VOM" or "Data" skip the cache, while the configuration is
    // still removed.
    if (cache.parent_path().filename().string().compare(0, 4, "VOMB") == 0) {
        KRVD_LOG(info) << "Removing potential cache folder at '" << cache.string() << "'";
        ec.clear();
        std::uintmax_t removed = fs::remove_all(cache, ec);
        // One more try after 200 ms. The code is cleared first and the count overwritten, so what
        // follows speaks of the second try only.
        if (ec) {
            ec.clear();
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            removed = fs::remove_all(cache, ec);
        }
        if (ec) {
            KRVD_LOG(error) << "Failed to remove cache data folder: " << ec.message();
            if (kind == kUserKind) {
                KRVD_LOG(info) << "NOTE: When removing a user service, this is expected. The user "
                                  "service will exit when\n"
                               << "you sign out. When you log back in you can remove the old cache "
                                  "by deleting this folder:\n"
                               << cache.string();
            }
        }
        // Zero means there was no folder, and the largest value is how remove_all can report an
        // error; neither is logged as a removal.
        if (removed != 0 && removed != static_cast<std::uintmax_t>(-1))
            KRVD_LOG(info) << "Removed cache data folder.";
    } else {
        KRVD_LOG(info) << "Non-standard cache data path. Data removal skipped.";
    }
    return RemoveConfiguration(kind);
}

boost::system::error_code WIN_Wrapper::RemoveConfiguration(int kind) {
    const fs::path file = DataFolder(kind) / "stashd.xml";
    boost::system::error_code ec;
    // A missing file is success, so removing twice does no harm.
    if (!fs::is_regular_file(file, ec)) return {};
    KRVD_LOG(debug) << "Removing cache configuration at " << file.string();
    fs::remove(file, ec);
    if (ec) KRVD_LOG(warning) << "Failed to remove " << file.string() << ": " << ec.message();
    return ec;
}

}  // namespace KRVD
