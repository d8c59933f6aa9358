/*
 * Runs the service manager against a throwaway registry store and a real helper program, and
 * checks its command-line and error-text helpers on their own. The fixture makes a temporary
 * directory, points the store and the helper's marker file into it through environment variables,
 * and only then opens the manager. Tests that run a service create it from Config, start it and
 * poll its state with WaitForState, since the helper reports from another process. TearDown kills
 * what is still active before it removes the directory.
 */
#include "platform/os/service_manager.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/os/registry.h"

namespace services = platform::services;
namespace fs = std::filesystem;

namespace {

// GoogleTest builds a new fixture object for each test, so the directory and the manager are not
// shared between tests. The environment variables belong to the whole process, which is why
// TearDown unsets them.
class ServiceManager : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/kelix-services-test-XXXXXX";
        // mkdtemp replaces the X's in place, so the pattern has to be a writable array and base_
        // can be taken from it only afterwards.
        ASSERT_NE(mkdtemp(pattern), nullptr);
        base_ = pattern;
        setenv("KELIX_REGISTRY_DIR", (base_ / "store").c_str(), 1);
        marker_ = base_ / "marker.txt";
        // The helper program reads this path from its own environment, so it must be set before a
        // service is started.
        setenv("TEST_SERVICE_MARKER", marker_.c_str(), 1);
        ASSERT_EQ(manager_.Open(), services::kOk);
    }
    void TearDown() override {
        // Stop whatever a failed test left running.
        std::vector<services::EnumEntry> entries;
        std::uint32_t resume = 0;
        manager_.EnumServices(services::kOwnProcess, services::kStateActive, 1 << 20, &resume,
                              &entries);
        // An id of 0 has to be skipped: kill with pid 0 signals the caller's whole process group,
        // which would end the test run itself.
        for (const auto& e : entries)
            if (e.status.process_id != 0) kill(static_cast<pid_t>(e.status.process_id), SIGKILL);
        unsetenv("KELIX_REGISTRY_DIR");
        unsetenv("TEST_SERVICE_MARKER");
        // With an error code remove_all does not throw, so a leftover file cannot turn the cleanup
        // into a test failure.
        std::error_code ec;
        fs::remove_all(base_, ec);
    }

    services::ServiceConfig Config(const std::string& name,
                                   std::uint32_t type = services::kOwnProcess) {
        services::ServiceConfig config;
        config.name = name;
        config.display_name = name;
        config.type = type;
        config.start_type = services::kAutoStart;
        // Quoting keeps a program path with spaces as one argument; the unquoted "-service"
        // becomes the second.
        config.command_line = services::QuoteArgument(KELIX_TEST_SERVICE_PROGRAM) + " -service";
        return config;
    }

    // Polls up to 200 times, 50 ms apart, so about 10 seconds. Returns 0 if a query fails, and on
    // timeout the last state seen, so the caller's failed comparison prints where the service got
    // stuck.
    std::uint32_t WaitForState(services::Service& service, std::uint32_t state) {
        services::ServiceStatus status;
        for (int i = 0; i < 200; ++i) {
            if (service.QueryStatus(&status) != services::kOk) return 0;
            if (status.state == state) return state;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return status.state;
    }

    // Gives the whole marker file, or an empty string if the helper has not written it yet.
    std::string Marker() {
        std::ifstream in(marker_);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    fs::path base_;
    fs::path marker_;
    services::Manager manager_;
};

TEST_F(ServiceManager, CreateOpenDeleteKeepsTheRecordInTheRegistryStore) {
    services::Service service;
    ASSERT_EQ(manager_.CreateService(Config("Alpha Service"), &service), services::kOk);
    EXPECT_EQ(manager_.CreateService(Config("Alpha Service"), nullptr),
              services::kErrorServiceExists);

    platform::RegistryKey key;
    ASSERT_EQ(key.Open(platform::RegistryHive::LocalMachine,
                       "System\\CurrentControlSet\\Services\\Alpha Service"),
              platform::kRegistryOk);
    std::uint32_t type = 0;
    EXPECT_EQ(key.GetDword("Type", &type), platform::kRegistryOk);
    // Compares the stored number itself rather than the constant, so a changed value of
    // kOwnProcess would show up here.
    EXPECT_EQ(type, 0x10u);
    // Written straight into the service's key, beside the manager's own values; it must still be
    // there after the service has been opened and queried.
    ASSERT_EQ(key.SetString("Description", "What it does"), platform::kRegistryOk);

    services::Service opened;
    // The lookup ignores case, while the config gives back the name as it was created.
    ASSERT_EQ(manager_.OpenService("alpha service", &opened), services::kOk);
    services::ServiceConfig config;
    ASSERT_EQ(opened.QueryConfig(&config), services::kOk);
    EXPECT_EQ(config.name, "Alpha Service");
    EXPECT_EQ(config.start_type, static_cast<std::uint32_t>(services::kAutoStart));
    EXPECT_EQ(services::SplitCommandLine(config.command_line),
              (std::vector<std::string>{KELIX_TEST_SERVICE_PROGRAM, "-service"}));
    std::string description;
    EXPECT_EQ(key.GetString("Description", &description), platform::kRegistryOk);
    EXPECT_EQ(description, "What it does");

    services::ServiceStatus status;
    ASSERT_EQ(opened.QueryStatus(&status), services::kOk);
    EXPECT_EQ(status.state, static_cast<std::uint32_t>(services::kStopped));
    EXPECT_EQ(opened.Control(services::kControlStop, &status), services::kErrorServiceNotActive);

    ASSERT_EQ(opened.Delete(), services::kOk);
    // The name is gone at once, although service, opened and key are all still in scope.
    EXPECT_EQ(manager_.OpenService("Alpha Service", &opened), services::kErrorServiceDoesNotExist);
}

TEST_F(ServiceManager, StartRunsTheProgramAndStopReachesItsHandler) {
    services::Service service;
    ASSERT_EQ(manager_.CreateService(Config("Beta Service"), &service), services::kOk);
    ASSERT_EQ(service.Start({"beta", "-service"}), services::kOk);
    ASSERT_EQ(WaitForState(service, services::kRunning),
              static_cast<std::uint32_t>(services::kRunning));
    EXPECT_EQ(service.Start({}), services::kErrorServiceAlreadyRunning);
    // The helper notes the argv[0] its main function receives. That is the name in its dispatcher
    // table, "Test Service", and neither the "beta" given to Start nor the service's name. Reading
    // it here needs no wait, because the helper writes the note before it reports running.
    EXPECT_NE(Marker().find("running Test Service"), std::string::npos);

    std::vector<services::EnumEntry> entries;
    std::uint32_t resume = 0;
    ASSERT_EQ(manager_.EnumServices(services::kOwnProcess, services::kStateActive, 8192, &resume,
                                    &entries),
              services::kOk);
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].name, "Beta Service");
    EXPECT_NE(entries[0].status.process_id, 0u);

    services::ServiceStatus status;
    ASSERT_EQ(service.Control(services::kControlStop, &status), services::kOk);
    // The helper reports stop pending from its handler and stopped about 100 ms later, so the test
    // only asks that the service has left the running state.
    EXPECT_NE(status.state, static_cast<std::uint32_t>(services::kRunning));
    ASSERT_EQ(WaitForState(service, services::kStopped),
              static_cast<std::uint32_t>(services::kStopped));
    EXPECT_NE(Marker().find("stopped"), std::string::npos);
    EXPECT_EQ(service.Control(services::kControlStop, &status), services::kErrorServiceNotActive);
    // The vector still holds the Beta entry from the first call, so finding it empty also shows
    // that the call replaces the contents instead of adding to them.
    ASSERT_EQ(manager_.EnumServices(services::kOwnProcess, services::kStateActive, 8192, &resume,
                                    &entries),
              services::kOk);
    EXPECT_TRUE(entries.empty());
}

TEST_F(ServiceManager, AProcessThatDiesIsReportedStopped) {
    services::Service service;
    ASSERT_EQ(manager_.CreateService(Config("Gamma Service"), &service), services::kOk);
    ASSERT_EQ(service.Start({}), services::kOk);
    ASSERT_EQ(WaitForState(service, services::kRunning),
              static_cast<std::uint32_t>(services::kRunning));
    services::ServiceStatus status;
    ASSERT_EQ(service.QueryStatus(&status), services::kOk);
    // SIGKILL cannot be caught, so the helper has no chance to report a stop; the stopped state
    // must come from the manager's side noticing that the process is gone.
    ASSERT_EQ(kill(static_cast<pid_t>(status.process_id), SIGKILL), 0);
    EXPECT_EQ(WaitForState(service, services::kStopped),
              static_cast<std::uint32_t>(services::kStopped));
}

TEST_F(ServiceManager, AMissingProgramCannotStart) {
    services::ServiceConfig config = Config("Delta Service");
    config.command_line = (base_ / "no such program").string();
    // The path contains spaces. Unquoted it would split after "no", and the test would look for a
    // different file than the one it means.
    config.command_line = services::QuoteArgument(config.command_line) + " -service";
    services::Service service;
    // Creating the service succeeds because the program is not looked for until Start.
    ASSERT_EQ(manager_.CreateService(config, &service), services::kOk);
    EXPECT_EQ(service.Start({}), services::kErrorFileNotFound);
    services::ServiceStatus status;
    ASSERT_EQ(service.QueryStatus(&status), services::kOk);
    EXPECT_EQ(status.state, static_cast<std::uint32_t>(services::kStopped));
}

TEST_F(ServiceManager, PerUserTemplatesStartOneInstancePerUser) {
    services::Service templ;
    ASSERT_EQ(manager_.CreateService(Config("Epsilon_User", services::kUserOwnProcess), &templ),
              services::kOk);
    // The template itself cannot be started; StartUserServices makes the instance that runs.
    EXPECT_EQ(templ.Start({}), services::kErrorInvalidParameter);
    ASSERT_EQ(manager_.StartUserServices(), services::kOk);

    const std::string instance = services::Manager::InstanceName("Epsilon_User");
    // rfind from position 0 can match only at the very start, so this is a prefix test.
    EXPECT_EQ(instance.rfind("Epsilon_User_", 0), 0u);
    services::Service running;
    ASSERT_EQ(manager_.OpenService(instance, &running), services::kOk);
    ASSERT_EQ(WaitForState(running, services::kRunning),
              static_cast<std::uint32_t>(services::kRunning));

    // The running instance is found by its prefix among the active own-process services.
    std::vector<services::EnumEntry> entries;
    std::uint32_t resume = 0;
    ASSERT_EQ(manager_.EnumServices(services::kOwnProcess, services::kStateActive, 8192, &resume,
                                    &entries),
              services::kOk);
    // The instance is listed under kOwnProcess although its template was created as
    // kUserOwnProcess. The template is not counted, since it is not active.
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].name, instance);

    services::ServiceStatus status;
    ASSERT_EQ(running.Control(services::kControlStop, &status), services::kOk);
    ASSERT_EQ(WaitForState(running, services::kStopped),
              static_cast<std::uint32_t>(services::kStopped));
    ASSERT_EQ(templ.Delete(), services::kOk);
    // Deleting the template takes its stopped instance with it, so no separate Delete is needed
    // for the instance.
    EXPECT_EQ(manager_.OpenService(instance, &running), services::kErrorServiceDoesNotExist);
}

TEST_F(ServiceManager, EnumerationGoesOnWhereASmallBufferEnded) {
    for (const char* name : {"S1", "S2", "S3"})
        ASSERT_EQ(manager_.CreateService(Config(name), nullptr), services::kOk);
    std::vector<std::string> seen;
    // Carries the position from one call to the next, so it lives outside the loop. An entry takes
    // 50 bytes and the buffer has 60; the 10 left over cannot hold another. S1 and S2 therefore
    // each come with kErrorMoreData and S3 with kOk, which makes three calls.
    std::uint32_t resume = 0;
    long result;
    int calls = 0;
    // The limit of 10 calls ends the loop even if the resume position never advances.
    do {
        std::vector<services::EnumEntry> entries;
        // Room for one entry of two-letter names: 44 + 3 + 3.
        result = manager_.EnumServices(services::kOwnProcess, services::kStateAll, 60, &resume,
                                       &entries);
        for (const auto& e : entries) seen.push_back(e.name);
        ++calls;
    } while (result == services::kErrorMoreData && calls < 10);
    EXPECT_EQ(result, services::kOk);
    EXPECT_EQ(calls, 3);
    EXPECT_EQ(seen, (std::vector<std::string>{"S1", "S2", "S3"}));
}

TEST_F(ServiceManager, ADispatcherOutsideTheManagerCannotConnect) {
    // Cleared first, so the result does not depend on the environment the tests were started from.
    unsetenv("KELIX_SERVICE_NAME");
    services::TableEntry entry{"x", [](std::uint32_t, char**) {}};
    EXPECT_EQ(services::StartServiceCtrlDispatcher(entry),
              services::kErrorFailedServiceControllerConnect);
    // A handle of 0 means failure and the reason is kept in LastError, so that is read right
    // after, before another call can change it.
    EXPECT_EQ(services::RegisterServiceCtrlHandler("x", [](std::uint32_t) {}), 0u);
    EXPECT_EQ(services::LastError(), services::kErrorServiceNotInExe);
}

TEST(ServiceCommandLine, SplitsAndQuotesAsWindowsDoes) {
    // The cases cover runs of spaces and tabs, a quoted path with a space, an empty pair of quotes
    // that still counts as an argument, and backslash-quote as a literal quote. Without the C++
    // escapes the last line reads say \"hi\" and gives say and "hi", quotes included.
    struct Case {
        std::string line;
        std::vector<std::string> args;
    } cases[] = {
        {"prog -service", {"prog", "-service"}},
        {"\"/opt/My Apps/prog\" -service -user", {"/opt/My Apps/prog", "-service", "-user"}},
        {"  a\t b  ", {"a", "b"}},
        {"\"\" x", {"", "x"}},
        {"say \\\"hi\\\"", {"say", "\"hi\""}},
    };
    for (const auto& c : cases) EXPECT_EQ(services::SplitCommandLine(c.line), c.args) << c.line;
    // Quoting and splitting must give the argument back unchanged. The word after it shows up a
    // quote left open, which would swallow "next", and an empty argument that got lost.
    for (const std::string arg : {"plain", "with space", "quote\"d", ""}) {
        EXPECT_EQ(services::SplitCommandLine(services::QuoteArgument(arg) + " next"),
                  (std::vector<std::string>{arg, "next"}));
    }
}

TEST(ServiceErrors, TextsOfTheNumbersTheCallersTest) {
    EXPECT_STREQ(services::ErrorText(1060),
                 "The specified service does not exist as an installed service.");
    EXPECT_STREQ(services::ErrorText(1062), "The service has not been started.");
    EXPECT_STREQ(services::ErrorText(5), "Access is denied.");
    // An unknown number gives an empty string, not null; EXPECT_STREQ tells the two apart.
    EXPECT_STREQ(services::ErrorText(4242), "");
}

}  // namespace
