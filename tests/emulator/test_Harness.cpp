// The harness: its options, its control requests, and the program with a
// child that reaches the modules and is restarted while they keep their state.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "emulator/harness/Harness.h"
#include "emulator/usb/UsbTestbed.h"
#include "support/Wait.h"
#include "tests/emulator/RawModuleLink.h"

// Passed to posix_spawn so the harness starts with this process's environment, including
// LD_PRELOAD and any result variable the program test has set.
extern char **environ;

namespace {

using bvemu::HarnessOptions;

// Set only by the program test just before it spawns the harness, so the harness's child inherits
// it; its presence is what makes ProbeTheModule run instead of skip.
const char *kChildResultVariable = "BV_HARNESS_PROBE_RESULT";

// Reads the whole file into a string; a file that cannot be opened yields an empty string, which
// lets lineCount report zero while a child has not yet written anything.
std::string readFile(const std::string &path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The process id keeps concurrent test runs apart: pid 4242 and "probe.sock" give
// "/tmp/bv-harness-test-4242-probe.sock".
std::string scratchPath(const std::string &name) {
    return std::string("/tmp/bv-harness-test-") + std::to_string(::getpid()) + "-" + name;
}

// Runs the harness program; its pid.
pid_t startHarness(const std::vector<std::string> &arguments) {
    // The harness program is expected in the build's test binary directory, as argv[0].
    std::vector<std::string> words = {std::string(BV_TEST_BINARY_DIR) + "/bv-emulator-harness"};
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<char *> argv;
    // argv points into the strings held by words, so words must stay alive until posix_spawn has
    // returned.
    for (auto &w : words) argv.push_back(&w[0]);
    argv.push_back(nullptr);
    pid_t pid = -1;
    // Returns -1 when the spawn fails; callers assert the pid is positive.
    if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
    return pid;
}

// Counts lines as getline sees them, so a last line without a newline still counts; a missing file
// counts zero.
size_t lineCount(const std::string &path) {
    std::istringstream lines(readFile(path));
    std::string line;
    size_t count = 0;
    while (std::getline(lines, line)) ++count;
    return count;
}

// The harness ends with `code` within the test's deadline; one still running
// then is killed.
::testing::AssertionResult exitsWith(pid_t pid, int code) {
    int status = 0;
    // Polls without blocking until the harness is reaped, or until waitpid fails for a reason
    // other than interruption.
    const bool ended = bvtest::waitUntil([&] {
        const pid_t r = ::waitpid(pid, &status, WNOHANG);
        return r == pid || (r < 0 && errno != EINTR);
    });
    if (!ended) {
        ::kill(pid, SIGKILL);
        // After SIGKILL, blocks until the process is reaped so no zombie is left, retrying when
        // interrupted.
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        return ::testing::AssertionFailure() << "waited " << bvtest::kWaitDeadline.count()
                                             << " ms for the harness to exit; killed it";
    }
    // A harness ended by a signal is mapped to 128 plus the signal number, as shells do; SIGKILL
    // (9) gives 137, so it can never pass for exit code 0 or 2.
    const int exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    if (exitCode == code) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "the harness exited with " << exitCode << ", not " << code;
}

TEST(HarnessOptions, CommandLine) {
    HarnessOptions options;
    std::string error;
    // The empty value after --child-preload is accepted as a value, and everything after "--"
    // becomes the child's command line.
    ASSERT_TRUE(HarnessOptions::parse({"--control", "/tmp/x.sock", "--module", "name=A,vid=0x1234,pid=0x8050",
                                       "--module", "name=B,vid=0x1234,pid=0x8051,iface=1", "--child-preload", "",
                                       "--stop-timeout", "500", "--", "daemon", "-f"},
                                      &options, &error))
        << error;
    EXPECT_EQ("/tmp/x.sock", options.controlPath);
    ASSERT_EQ(2u, options.modules.size());
    EXPECT_EQ("B", options.modules[1].name);
    // "iface=1" in the module spec sets interfaceNumber.
    EXPECT_EQ(1, options.modules[1].interfaceNumber);
    EXPECT_EQ("", options.childPreload);
    EXPECT_EQ(500u, options.stopTimeoutMs);
    EXPECT_EQ((std::vector<std::string>{"daemon", "-f"}), options.child);

    // Each list is refused: a module without vid, two modules named A, --control without a value,
    // an unknown option, a non-numeric stop timeout, "--" with no command, and a 200-character
    // control path.
    const std::vector<std::vector<std::string>> bad = {
        {"--module", "name=A,pid=1"},
        {"--module", "name=A,vid=1,pid=1", "--module", "name=A,vid=1,pid=2"},
        {"--control"},
        {"--colour", "red"},
        {"--stop-timeout", "soon"},
        {"--"},
        {"--control", std::string(200, 'x')},
    };
    // options and error are reused across cases; only the result is checked, with the first
    // argument labelling a failure.
    for (const auto &arguments : bad) EXPECT_FALSE(HarnessOptions::parse(arguments, &options, &error)) << arguments[0];
}

// Builds a Harness in this process on the shared umockdev testbed with two modules, so requests go
// straight to handle() without a control socket or child.
class HarnessRequests : public ::testing::Test {
protected:
    void SetUp() override {
        // The testbed works only when the test runs under the umockdev preload.
        ASSERT_TRUE(bvemu::UsbTestbed::preloadActive());
        std::string error;
        bvemu::UsbTestbed *testbed = bvemu::UsbTestbed::shared(&error);
        ASSERT_NE(nullptr, testbed) << error;
        HarnessOptions options;
        ASSERT_TRUE(HarnessOptions::parse({"--module", "name=A,vid=0x2e4a,pid=0x10", "--module",
                                           "name=B,vid=0x2e4a,pid=0x11,iface=1"},
                                          &options, &error));
        // Constructed from the shared testbed and the parsed options.
        harness = std::make_unique<bvemu::Harness>(*testbed, options);
        ASSERT_TRUE(harness->valid()) << harness->error();
    }
    std::unique_ptr<bvemu::Harness> harness;
};

TEST_F(HarnessRequests, EachRequestAndItsReply) {
    bvemu::FingerModule &a = *harness->module("A");
    const std::string list = harness->handle("list");
    // find returning 0 means the reply starts with "ok [" and A's entry comes first, carrying its
    // current device name and plugged set to true.
    EXPECT_EQ(0u, list.find("ok [{\"name\":\"A\",\"device\":\"" + a.deviceName() + "\",\"plugged\":true}"));

    EXPECT_EQ("ok", harness->handle("finger A good:right thumb"));
    EXPECT_EQ("ok", harness->handle("finger A lifted"));
    // Both fingers stay queued in the order given, and dump lists them in that order.
    EXPECT_EQ(2u, a.fingersPending());
    EXPECT_NE(std::string::npos, harness->handle("dump A").find("\"fingers\":[\"good:right thumb\",\"lifted\"]"));
    EXPECT_EQ("ok", harness->handle("clear-fingers A"));
    EXPECT_EQ(0u, a.fingersPending());
    // A fault spec is a kind followed by colon-separated settings; times=2 is stored on the single
    // fault recorded.
    EXPECT_EQ("ok", harness->handle("fault A slow:amount=10:times=2"));
    ASSERT_EQ(1u, a.faults().size());
    EXPECT_EQ(2u, a.faults()[0].times);
    EXPECT_EQ("ok", harness->handle("clear-faults A"));
    EXPECT_TRUE(a.faults().empty());
    // "key" with two 32-hex-digit values sets the channel key, which channel-key echoes back; "key
    // A" with no values clears it, after which channel-key answers "ok plain".
    EXPECT_EQ("ok", harness->handle("key A 00112233445566778899aabbccddeeff 0f0e0d0c0b0a09080706050403020100"));
    EXPECT_NE(std::string::npos, harness->handle("dump A").find("\"keyed\":true"));
    EXPECT_EQ("ok 00112233445566778899aabbccddeeff 0f0e0d0c0b0a09080706050403020100",
              harness->handle("channel-key A"));
    EXPECT_EQ("ok", harness->handle("key A"));
    EXPECT_NE(std::string::npos, harness->handle("dump A").find("\"keyed\":false"));
    EXPECT_EQ("ok plain", harness->handle("channel-key A"));

    // Replugging gives the module a new device name, which the replug reply carries after "ok ".
    const std::string old = a.deviceName();
    EXPECT_EQ("ok", harness->handle("unplug A"));
    EXPECT_FALSE(a.plugged());
    const std::string replug = harness->handle("replug A");
    EXPECT_EQ("ok " + a.deviceName(), replug);
    EXPECT_NE(old, a.deviceName());

    // A command arrives while "wait" waits for it.
    std::thread sender([&] {
        // Sends only once "wait" has registered as a waiter, so the command cannot arrive before
        // the wait starts; if that never happens nothing is sent and the wait below fails.
        if (!bvtest::waitUntil([&] { return a.commandWaiters() > 0; })) return;
        bvtest::RawModuleLink link(a.busNumber(), a.address(), 0);
        link.send(0xA1);
    });
    // Blocks inside handle() until the sender's 0xA1 reaches module A.
    EXPECT_EQ("ok", harness->handle("wait A 0xa1 30000"));
    sender.join();
    // With no sender this time, the wait ends in "error timeout".
    EXPECT_EQ("error timeout", harness->handle("wait A 0xa1 20 1"));
    // The log records command bytes in decimal: 0xA1 is 161.
    EXPECT_NE(std::string::npos, harness->handle("log A").find("\"command\":161"));
    EXPECT_EQ("ok", harness->handle("clear-log A"));
    EXPECT_EQ("ok []", harness->handle("log A"));
    // An in-process harness has no child, so "child" reports "ok none".
    EXPECT_EQ("ok none", harness->handle("child"));

    // Each is refused: empty, unknown verb, missing arguments, unknown module Z, unknown finger
    // kind, unknown fault, short key values, extra arguments, 0x1a1 (417) too large for a command
    // byte, wait without its number, and restart-child with no child.
    const char *errors[] = {"", "bogus", "finger", "finger Z lifted", "finger A wet", "fault A melt",
                            "key A 0011 2233", "clear-fingers A now", "channel-key A x", "wait A 0x1a1 10",
                            "wait A 0xa1", "unplug A now", "restart-child"};
    for (const char *request : errors) EXPECT_EQ(0u, harness->handle(request).find("error")) << request;
    // The help text is an "ok " reply.
    EXPECT_EQ(0u, harness->handle("help").find("ok "));
}

// Runs only as the harness's child: finds the module through libusb, asks it
// for its system information and writes what it saw to a file.
TEST(HarnessChild, ProbeTheModule) {
    // Only the program test sets this variable for the child it launches, so ordinary runs skip.
    const char *result = std::getenv(kChildResultVariable);
    if (!result) GTEST_SKIP() << "runs as the harness's child only";
    std::ofstream out(result);
    libusb_context *context = nullptr;
    // libusb sees the emulated modules because the harness starts the child with the umockdev
    // preload passed through --child-preload.
    libusb_init(&context);
    libusb_device **list = nullptr;
    const ssize_t count = libusb_get_device_list(context, &list);
    for (ssize_t i = 0; i < count; ++i) {
        libusb_device_descriptor descriptor{};
        libusb_get_device_descriptor(list[i], &descriptor);
        // Only devices with the emulated modules' vendor id are probed.
        if (descriptor.idVendor != 0x2e4a) continue;
        bvtest::RawModuleLink link(libusb_get_bus_number(list[i]), libusb_get_device_address(list[i]), 0);
        std::vector<uint8_t> reply, data;
        uint8_t status = 0xEE;
        // A module that answers system information writes its product id in hex and the reply's
        // data size in decimal, e.g. product 0x0020 with 38 bytes gives "found 20 status 0 data
        // 38".
        if (link.send(0xA1) == 0 && link.read(&reply) == 0 && bvtest::RawModuleLink::parseReply(reply, &status, &data))
            out << "found " << std::hex << descriptor.idProduct << " status " << int(status) << " data "
                << std::dec << data.size() << "\n";
    }
    // The list exists only when the count is not negative; the 1 also drops the list's device
    // references.
    if (count >= 0) libusb_free_device_list(list, 1);
    libusb_exit(context);
}

TEST(HarnessProgram, ChildSeesTheModulesAndItsStatusIsTheHarnesss) {
    const std::string control = scratchPath("probe.sock");
    const std::string result = scratchPath("probe.txt");
    ::unlink(result.c_str());
    // Set before the spawn so the harness and its child inherit it, then unset at once so later
    // tests in this process do not run as the child.
    setenv(kChildResultVariable, result.c_str(), 1);
    // The test's own preload is handed on as --child-preload, or an empty value when none is set.
    const char *preload = std::getenv("LD_PRELOAD");
    char self[4096] = {};
    // The path of this test binary, so the child can rerun it; size minus one and the zeroed
    // buffer keep it NUL-terminated.
    ASSERT_GT(::readlink("/proc/self/exe", self, sizeof self - 1), 0);
    const pid_t harness =
        startHarness({"--control", control, "--module", "name=A,vid=0x2e4a,pid=0x0020", "--child-preload",
                      preload ? preload : "", "--", self, "--gtest_filter=HarnessChild.ProbeTheModule"});
    unsetenv(kChildResultVariable);
    ASSERT_GT(harness, 0);
    // The child ends on its own after probing, and the harness is expected to exit with the
    // child's status.
    EXPECT_TRUE(exitsWith(harness, 0));
    // One module was found: product 0x20, status 0, 38 bytes of system information.
    EXPECT_EQ("found 20 status 0 data 38\n", readFile(result));
    ::unlink(result.c_str());
}

TEST(HarnessProgram, RestartTheChildUnplugReplugAndQuit) {
    const std::string control = scratchPath("restart.sock");
    const std::string pids = scratchPath("pids.txt");
    const std::string environment = scratchPath("env.txt");
    ::unlink(pids.c_str());
    // The pid line comes last: once it is there, so is the environment line.
    const std::string script = "echo \"$LD_PRELOAD|${UMOCKDEV_DIR:+set}\" > " + environment + "; echo $$ >> " +
                               pids + "; exec sleep 30";
    const pid_t harness = startHarness({"--control", control, "--module", "name=A,vid=0x2e4a,pid=0x0030",
                                        "--stop-timeout", "2000", "--", "/bin/sh", "-c", script});
    ASSERT_GT(harness, 0);
    bvemu::HarnessClient client;
    std::string error;
    // Retries until the harness has created its control socket.
    ASSERT_TRUE(bvtest::eventually([&] { return client.connect(control, &error); }, "the harness's control channel"))
        << error;

    const std::string first = client.request("child");
    ASSERT_EQ(0u, first.find("ok ")) << first;
    EXPECT_NE("ok none", first);
    // Waits until the first child has run its script before restarting it.
    ASSERT_TRUE(bvtest::eventually([&] { return lineCount(pids) >= 1; }, "the first child's pid line"));
    EXPECT_EQ(0u, client.request("finger A good:index").find("ok"));
    const std::string restarted = client.request("restart-child");
    ASSERT_EQ(0u, restarted.find("ok ")) << restarted;
    // A different reply means a new child process replaced the first.
    EXPECT_NE(first, restarted);
    ASSERT_TRUE(bvtest::eventually([&] { return lineCount(pids) >= 2; }, "the restarted child's pid line"));
    // The module kept its state over the restart.
    EXPECT_NE(std::string::npos, client.request("dump A").find("\"fingers\":[\"good:index\"]"));

    // Taken before the unplug so the replugged device name can be checked against it.
    const std::string device = client.request("list");
    EXPECT_EQ("ok", client.request("unplug A"));
    EXPECT_NE(std::string::npos, client.request("list").find("\"plugged\":false"));
    const std::string replug = client.request("replug A");
    ASSERT_EQ(0u, replug.find("ok 0001:"));
    // substr(3) drops "ok ", leaving the new device name, which must not appear in the earlier
    // list.
    EXPECT_EQ(std::string::npos, device.find(replug.substr(3)));

    EXPECT_EQ("ok", client.request("quit"));
    EXPECT_TRUE(exitsWith(harness, 0));
    // Both children started; each had the umockdev preload and the testbed.
    EXPECT_EQ(2u, lineCount(pids));
    // Each child overwrites this file with ">", so it holds the restarted child's line; "set"
    // means UMOCKDEV_DIR was non-empty.
    EXPECT_EQ("libumockdev-preload.so.0|set\n", readFile(environment));
    ::unlink(pids.c_str());
    ::unlink(environment.c_str());
}

TEST(HarnessProgram, BadOptionsExitWithUsage) {
    // A module spec without vid and pid is a usage error, which the program reports with exit code
    // 2.
    const pid_t harness = startHarness({"--module", "name=A"});
    ASSERT_GT(harness, 0);
    EXPECT_TRUE(exitsWith(harness, 2));
}

}  // namespace
