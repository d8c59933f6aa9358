// "-install" and "-remove" against the service-manager stand-in: the service records, the
// folders and the default configuration, the installed service serving and stopping.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "platform/os/folder_access.h"
#include "platform/os/registry.h"
#include "platform/os/service_manager.h"
#include "protocols/stashd/tests/stashd_process.h"

namespace {

using namespace stashd_test;
using namespace std::chrono_literals;
namespace services = platform::services;

// The all-users service record uses this name. The per-user name below belongs to a template
// record, and the service a signed-in user runs is found under Manager::InstanceName(kUser)
// instead.
constexpr const char* kSystem = "ZEL Cache Server";
constexpr const char* kUser = "ZEL Cache Server_User";

// The fixture runs the real program as a child process and checks its effects from outside:
// through the service manager, the registry, the file system and the server's socket. What a child
// installs is seen by manager_ in this process, so both work on the same service records.
class ServiceInstall : public ::testing::Test {
protected:
    void SetUp() override {
        tree_.Enter();
        ASSERT_EQ(manager_.Open(), services::kOk);
    }
    // The enumeration result is not checked. If nothing is listed, the loop has nothing to do and
    // teardown ends quietly.
    void TearDown() override {
        // Whatever a failed test left running goes.
        std::vector<services::EnumEntry> entries;
        std::uint32_t resume = 0;
        manager_.EnumServices(services::kOwnProcess, services::kStateActive, 1 << 20, &resume,
                              &entries);
        // A process id of 0 has to be skipped, because kill(0, SIGKILL) signals the caller's whole
        // process group and would end the test program itself.
        for (const auto& e : entries)
            if (e.status.process_id != 0) kill(static_cast<pid_t>(e.status.process_id), SIGKILL);
    }

    // Runs the program to its end; its exit code and standard output.
    std::pair<int, std::string> Run(const std::vector<std::string>& args) {
        // Each call starts a fresh process, so successive runs share only what is kept on disk and
        // in the service records. A run that has not ended after 120 s gives -1, which matches
        // none of the exit codes the tests expect. Standard error is appended to standard output,
        // so a message is found whichever stream it went to, but the order between the two streams
        // is lost.
        Program program(args, tree_.Environment(), tree_.root());
        const auto code = program.Wait(120s);
        return {code.value_or(-1), program.Out() + program.Err()};
    }

    // Gives nothing both when the service cannot be opened and when its status cannot be read. The
    // tests use an empty result as the sign that the record is gone, and they dereference the
    // result directly only after Reaches has seen the service running.
    std::optional<services::ServiceStatus> Status(const std::string& name) {
        services::Service service;
        if (manager_.OpenService(name, &service) != services::kOk) return std::nullopt;
        services::ServiceStatus status;
        if (service.QueryStatus(&status) != services::kOk) return std::nullopt;
        return status;
    }
    // Waits until the service reports the state.
    bool Reaches(const std::string& name, std::uint32_t state) {
        // Polls for up to 400 x 50 ms, about 20 s. A service that does not exist yet counts as not
        // there yet, not as a failure.
        for (int i = 0; i < 400; ++i) {
            const auto status = Status(name);
            if (status && status->state == state) return true;
            std::this_thread::sleep_for(50ms);
        }
        return false;
    }
    // Waits about 10 s (200 x 50 ms) for the process to end. A zombie counts as gone: it has
    // exited, but its /proc entry stays until its parent reaps it. In /proc/<pid>/stat the state
    // letter follows the program name's closing parenthesis, hence the search for ") Z".
    static bool ProcessGone(std::uint32_t pid) {
        for (int i = 0; i < 200; ++i) {
            if (!fs::exists("/proc/" + std::to_string(pid)) ||
                ReadText("/proc/" + std::to_string(pid) + "/stat").find(") Z") != std::string::npos)
                return true;
            std::this_thread::sleep_for(50ms);
        }
        return false;
    }
    static void ExpectNotWritableByOthers(const fs::path& path) {
        const auto access = platform::GetAccess(path.string());
        ASSERT_TRUE(access) << path;
        // 0022 covers the write bits of group and others. Read bits are not judged here, so a 0644
        // file passes.
        EXPECT_EQ(access->mode & 0022, 0u) << path;
        EXPECT_EQ(access->owner, geteuid()) << path;
    }

    // Members are destroyed in reverse order, so the manager goes before the tree.
    Tree tree_;
    services::Manager manager_;
};

TEST_F(ServiceInstall, AllUsersInstallStartsTheServiceWhichServesAndRemoveTakesEverythingAway) {
    auto [code, out] = Run({"-install"});
    ASSERT_EQ(code, 0) << out;
    EXPECT_NE(out.find("[info]: Installing ZEL Cache Server as a system service"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("[info]: Starting Service..."), std::string::npos);

    // The record.
    platform::RegistryKey key;
    // The record is read straight from the registry rather than through manager_, which checks the
    // stored values themselves.
    ASSERT_EQ(key.Open(platform::RegistryHive::LocalMachine,
                       std::string("System\\CurrentControlSet\\Services\\") + kSystem),
              platform::kRegistryOk);
    std::string text;
    ASSERT_EQ(key.GetString("Description", &text), platform::kRegistryOk);
    EXPECT_EQ(text, "ZEL VOMB Media Cache Server");
    ASSERT_EQ(key.GetString("ImagePath", &text), platform::kRegistryOk);
    // The program path is quoted as one argument and followed by "-service", the option the
    // installed service is started with.
    EXPECT_EQ(text, services::QuoteArgument(STASHD_PROGRAM) + " -service");
    std::uint32_t number = 0;
    ASSERT_EQ(key.GetDword("Type", &number), platform::kRegistryOk);
    EXPECT_EQ(number, 0x10u);
    ASSERT_EQ(key.GetDword("Start", &number), platform::kRegistryOk);
    EXPECT_EQ(number, 2u);

    // The folders and the configuration.
    const fs::path data = tree_.SystemData();
    EXPECT_TRUE(fs::is_directory(data / "MediaCache" / "Logging"));
    // The parent of the data folder is checked too, since whoever can write to a parent can rename
    // or replace what lies in it.
    for (const fs::path& p : {data.parent_path(), data, data / "MediaCache",
                              data / "MediaCache" / "Logging", data / "stashd.xml"})
        ExpectNotWritableByOthers(p);
    // Compared without a mask, so any mode bit beyond 0644 would fail too.
    EXPECT_EQ(platform::GetAccess((data / "stashd.xml").string())->mode, 0644u);
    KRVD::MediaCacheConfiguration c;
    ASSERT_TRUE(c.LoadFile((data / "stashd.xml").string()));
    EXPECT_EQ(std::string(c.GetSocket()), (data / "stashd.socket").string());
    EXPECT_EQ(std::string(c.GetDiskFolder()), (data / "MediaCache").string());
    EXPECT_EQ(std::string(c.GetLogFolder()), (data / "MediaCache" / "Logging").string());
    // 80 is the value the default configuration carries; nothing in this test sets it.
    EXPECT_EQ(c.GetClientIdleTimeoutSeconds(), 80u);

    // The service runs and serves.
    ASSERT_TRUE(Reaches(kSystem, services::kRunning));
    // Read while the service is running and kept, because the check after the stop needs the id of
    // this very process.
    const auto pid = Status(kSystem)->process_id;
    Client client;
    ASSERT_TRUE(client.Connect(data / "stashd.socket"));
    const auto bytes = Pattern(1000, 11);
    ASSERT_TRUE(client.Store("http://h/s.ts", 4096, bytes));
    auto reply = client.Fetch("http://h/s.ts", 4096, 1000);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->payload, bytes);
    client.Close();
    // The socket and its folder are the service's user's alone: nobody else may connect,
    // enter or replace it.
    EXPECT_EQ(platform::GetAccess((data / "stashd.socket").string())->owner, geteuid());
    EXPECT_EQ(platform::GetAccess((data / "stashd.socket").string())->mode & 0777, 0600u);
    // With 0700 on the folder, other users cannot reach anything inside by path, so the 0644 on
    // stashd.xml does not let them read it.
    EXPECT_EQ(platform::GetAccess(data.string())->mode & 0777, 0700u);
    ExpectNotWritableByOthers(data);

    // A stop request ends the service after it has saved its directory.
    {
        services::Service service;
        ASSERT_EQ(manager_.OpenService(kSystem, &service), services::kOk);
        services::ServiceStatus status;
        ASSERT_EQ(service.Control(services::kControlStop, &status), services::kOk);
        // An accepted stop request is only the beginning. The reported state, the end of the
        // process and the saved files are therefore checked one after the other.
        ASSERT_TRUE(Reaches(kSystem, services::kStopped));
        EXPECT_TRUE(ProcessGone(pid));
        EXPECT_TRUE(fs::exists(data / "MediaCache" / "Cache.map"));
        const std::string log = ReadText(data / "MediaCache" / "Logging" / "ServerLog0.txt");
        EXPECT_NE(log.find("Final Cache Shutdown"), std::string::npos) << log;
        // Started again so that the "-remove" further down has a running service to stop. The new
        // process gets its own id, read below.
        ASSERT_EQ(service.Start({}), services::kOk);
        ASSERT_TRUE(Reaches(kSystem, services::kRunning));
    }
    const auto restarted = Status(kSystem)->process_id;

    // A second install keeps the configuration and fails on the existing service.
    std::tie(code, out) = Run({"-install"});
    EXPECT_EQ(code, 1);
    EXPECT_NE(out.find("[warning]: Existing Cache configuration left in place. It may not be "
                       "correct!"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("[error]: CreateService() failed: The specified service already exists."),
              std::string::npos);

    std::tie(code, out) = Run({"-remove"});
    ASSERT_EQ(code, 0) << out;
    EXPECT_NE(out.find("[info]: Stopping 'ZEL Cache Server'"), std::string::npos) << out;
    EXPECT_NE(out.find("[info]: Deleting 'ZEL Cache Server'"), std::string::npos);
    EXPECT_FALSE(Status(kSystem));
    EXPECT_TRUE(ProcessGone(restarted));
    EXPECT_FALSE(fs::exists(data / "MediaCache"));
    EXPECT_FALSE(fs::exists(data / "stashd.xml"));
    EXPECT_FALSE(fs::exists(data / "stashd.socket"));

    // Removing what is no longer installed counts as success, so "-remove" can be repeated.
    std::tie(code, out) = Run({"-remove"});
    EXPECT_EQ(code, 0);
    EXPECT_NE(out.find("[info]: Service not installed"), std::string::npos) << out;
}

TEST_F(ServiceInstall, RemoveFindsALeftoverSocketWhereTheInstallPutsIt) {
    ASSERT_EQ(Run({"-install"}).first, 0);
    ASSERT_TRUE(Reaches(kSystem, services::kRunning));
    // A server that dies leaves its socket file behind.
    const auto pid = Status(kSystem)->process_id;
    // SIGKILL cannot be caught, so the server gets no chance to delete its socket. ProcessGone
    // then makes sure that "-remove" meets a dead server and not one still ending.
    ASSERT_EQ(kill(static_cast<pid_t>(pid), SIGKILL), 0);
    ASSERT_TRUE(ProcessGone(pid));
    const fs::path socket = tree_.SystemData() / "stashd.socket";
    // symlink_status looks at the directory entry itself without following a link, both here and
    // after the removal.
    ASSERT_TRUE(fs::exists(fs::symlink_status(socket)));
    auto [code, out] = Run({"-remove"});
    ASSERT_EQ(code, 0) << out;
    EXPECT_NE(out.find("[info]: Removing " + socket.string()), std::string::npos) << out;
    EXPECT_NE(out.find("[info]: Removed stashd socket."), std::string::npos);
    EXPECT_FALSE(fs::exists(fs::symlink_status(socket)));
}

TEST_F(ServiceInstall, PerUserInstallReplacesTheSystemServiceAndStartsAtSignIn) {
    ASSERT_EQ(Run({"-install"}).first, 0);
    ASSERT_TRUE(Reaches(kSystem, services::kRunning));
    const auto system_pid = Status(kSystem)->process_id;

    // Installing for the user first takes away the all-users service: its process ends, and its
    // record, configuration and cache folder disappear.
    auto [code, out] = Run({"-install", "-user"});
    ASSERT_EQ(code, 0) << out;
    EXPECT_NE(out.find("[info]: Installing ZEL Cache Server_User as a user service"),
              std::string::npos);
    EXPECT_NE(out.find("[info]: NOTE: You must 'Sign out' and back in to start the cache service "
                       "instance."),
              std::string::npos);
    EXPECT_FALSE(Status(kSystem));
    EXPECT_TRUE(ProcessGone(system_pid));
    EXPECT_FALSE(fs::exists(tree_.SystemData() / "stashd.xml"));
    EXPECT_FALSE(fs::exists(tree_.SystemData() / "MediaCache"));
    const auto templ = Status(kUser);
    ASSERT_TRUE(templ);
    EXPECT_EQ(templ->type, 0x50u);
    // The template stays stopped after the install. Only the instance created at sign-in runs.
    EXPECT_EQ(templ->state, static_cast<std::uint32_t>(services::kStopped));
    const fs::path data = tree_.UserData();
    ASSERT_TRUE(fs::exists(data / "stashd.xml"));
    ExpectNotWritableByOthers(data / "MediaCache");

    // Signing in starts this user's instance, which serves on the user's socket.
    ASSERT_EQ(manager_.StartUserServices(), services::kOk);
    const std::string instance = services::Manager::InstanceName(kUser);
    ASSERT_TRUE(Reaches(instance, services::kRunning));
    const auto pid = Status(instance)->process_id;
    Client client;
    ASSERT_TRUE(client.Connect(data / "stashd.socket"));
    ASSERT_TRUE(client.Ping());
    client.Close();

    std::tie(code, out) = Run({"-remove", "-user"});
    ASSERT_EQ(code, 0) << out;
    // The removal is asked for by template, yet the running instance is stopped under its own name
    // before the template record goes.
    EXPECT_NE(out.find("[info]: Stopping '" + instance + "'"), std::string::npos) << out;
    EXPECT_TRUE(ProcessGone(pid));
    EXPECT_FALSE(Status(kUser));
    EXPECT_FALSE(fs::exists(data / "stashd.xml"));
    EXPECT_FALSE(fs::exists(data / "MediaCache"));
    EXPECT_FALSE(fs::exists(data / "stashd.socket"));
}

TEST_F(ServiceInstall, APerUserStartWithoutItsConfigurationWritesTheDefaultFirst) {
    ASSERT_EQ(Run({"-install", "-user"}).first, 0);
    // Takes away everything the install wrote, while the service record stays. The start that
    // follows has to create the folder and the configuration itself before it can open its socket.
    fs::remove_all(tree_.UserData());
    ASSERT_EQ(manager_.StartUserServices(), services::kOk);
    const std::string instance = services::Manager::InstanceName(kUser);
    ASSERT_TRUE(Reaches(instance, services::kRunning));
    EXPECT_TRUE(fs::exists(tree_.UserData() / "stashd.xml"));
    Client client;
    ASSERT_TRUE(client.Connect(tree_.UserData() / "stashd.socket"));
    ASSERT_TRUE(client.Ping());
    client.Close();
    ASSERT_EQ(Run({"-remove", "-user"}).first, 0);
}

TEST_F(ServiceInstall, RemoveForAllUsersTakesEveryProfilesCacheAndBothServices) {
    ASSERT_EQ(Run({"-install", "-user"}).first, 0);
    // A second profile with the same folder layout as a user install, made by hand. Its stashd.xml
    // holds only "<x/>", so removal must not depend on finding usable settings in it.
    const fs::path other = tree_.root() / "users" / "other" / ".local" / "share" / "ZEL" / "VOMB";
    fs::create_directories(other / "MediaCache" / "SC_0");
    std::ofstream(other / "stashd.xml") << "<x/>";
    // "-allusers" alone is enough to select user removal: the log shows user_remove as true
    // although "-user" was not given.
    auto [code, out] = Run({"-remove", "-allusers"});
    ASSERT_EQ(code, 0) << out;
    EXPECT_NE(out.find("[info]: PerformRemove: user_remove is true all_users is 1"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("[info]: Removing user cache install from " +
                       (tree_.root() / "users" / "other").string()),
              std::string::npos);
    EXPECT_FALSE(fs::exists(other / "MediaCache"));
    EXPECT_FALSE(fs::exists(other / "stashd.xml"));
    EXPECT_FALSE(fs::exists(tree_.UserData() / "MediaCache"));
    EXPECT_FALSE(Status(kUser));
    EXPECT_FALSE(Status(kSystem));
}

TEST_F(ServiceInstall, CleanRewritesTheConfigurationWithItsOwnValuesAndTheInstallPaths) {
    const fs::path data = tree_.SystemData();
    fs::create_directories(data);
    KRVD::MediaCacheConfiguration old;
    // 33 differs from the default of 80, so finding it afterwards proves that the old value was
    // carried over. The socket path, in contrast, must be replaced by the install path.
    old.SetClientIdleTimeoutSeconds(33);
    old.SetSocket("/nowhere/old.socket");
    old.WriteFile((data / "stashd.xml").string());
    auto [code, out] = Run({"-install", "-clean"});
    ASSERT_EQ(code, 0) << out;
    KRVD::MediaCacheConfiguration c;
    ASSERT_TRUE(c.LoadFile((data / "stashd.xml").string()));
    EXPECT_EQ(c.GetClientIdleTimeoutSeconds(), 33u);
    EXPECT_EQ(std::string(c.GetSocket()), (data / "stashd.socket").string());
    // The install has started a service, and this run stops it and clears its record. On failure
    // the output of both runs is shown.
    auto [rc, rout] = Run({"-remove"});
    EXPECT_EQ(rc, 0) << out << "\n----\n" << rout;
}

TEST_F(ServiceInstall, WithoutTheRightToChangeTheServiceStoreInstallFailsAfterWritingTheData) {
    const char* setpriv = "/usr/bin/setpriv";
    // Only root may switch to another user id, so the test is skipped for anyone else.
    if (geteuid() != 0 || !fs::exists(setpriv)) GTEST_SKIP() << "needs root and setpriv";
    // "nobody" may enter the tree and write the system data folder, not the service store.
    for (const fs::path& p : {tree_.root(), tree_.root() / "users", tree_.profile()})
        fs::permissions(p, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                               fs::perms::others_read | fs::perms::others_exec);
    fs::permissions(tree_.root() / "programdata", fs::perms::all);
    // Run() takes no command prefix, so the program is started directly, under setpriv.
    // --clear-groups drops root's supplementary groups, which could otherwise still grant access.
    Program program({"-install"}, tree_.Environment(), tree_.root(), {},
                    {setpriv, "--reuid=65534", "--regid=65534", "--clear-groups"});
    // Wait gives an optional, so a run that does not end within 60 s fails this comparison as
    // well.
    EXPECT_EQ(program.Wait(60s), 1);
    const std::string out = program.Out() + program.Err();
    EXPECT_NE(out.find("[error]: OpenSCManager() failed: Access is denied."), std::string::npos)
        << out;
    // The data is written before the service manager is opened and is not rolled back when that
    // fails.
    EXPECT_TRUE(fs::exists(tree_.SystemData() / "stashd.xml"));
    EXPECT_TRUE(fs::is_directory(tree_.SystemData() / "MediaCache" / "Logging"));
    EXPECT_FALSE(Status(kSystem));
}

TEST_F(ServiceInstall, AFileWhereTheLogFolderShouldBeFailsTheInstall) {
    const fs::path media = tree_.SystemData() / "MediaCache";
    fs::create_directories(media);
    // The temporary stream is closed at the end of this statement, so the file is on disk before
    // the install runs.
    std::ofstream(media / "Logging") << "x";
    auto [code, out] = Run({"-install"});
    EXPECT_EQ(code, 1);
    EXPECT_NE(out.find("[error]:  ERROR: Data folder '" + (media / "Logging").string() +
                       "' is already present and not a folder."),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("[error]: Failed to create stashd data folders."), std::string::npos);
    // Preparing the folders comes before creating the service, so this failure leaves no record
    // behind.
    EXPECT_FALSE(Status(kSystem));
}

}  // namespace
