// bv-emulator-harness: emulated fingerprint modules and a child command that
// reaches them through libusb, with a control channel. See emulator/README.md.
#include <signal.h>

#include <cstdio>
#include <string>
#include <vector>

#include "emulator/harness/Harness.h"
#include "emulator/usb/UsbTestbed.h"

namespace {

// Printed to stdout for --help, and to stderr after a missing or invalid argument.
constexpr const char *kUsage =
    "usage: bv-emulator-harness [--control SOCKET] [--module SPEC]... [--child-preload LIBS]\n"
    "                           [--stop-timeout MS] [-- COMMAND ARGS...]\n"
    "       bv-emulator-harness --control SOCKET --send REQUEST\n"
    "SPEC: name=A,vid=0x1234,pid=0x8050[,iface=N][,interrupt=0|1][,capacity=N][,first=N]\n"
    "      [,fwid=HEX8][,serial=HEX][,chipid=HEX][,version=TEXT][,presses=N][,mode=application|loader|boot-loader]\n";

// Arguments are scanned in pairs from the first one, so "--control S --send R" works. When a flag
// is repeated, its last value wins. Exit codes are 2 for a missing value, 1 for a failed connect,
// and 0 only for a reply starting with "ok".
int sendOne(const std::vector<std::string> &arguments) {
    std::string path, request;
    for (size_t i = 0; i + 1 < arguments.size(); i += 2) {
        if (arguments[i] == "--control") path = arguments[i + 1];
        if (arguments[i] == "--send") request = arguments[i + 1];
    }
    if (path.empty() || request.empty()) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    bvemu::HarnessClient client;
    std::string error;
    if (!client.connect(path, &error)) {
        std::fprintf(stderr, "bv-emulator-harness: %s\n", error.c_str());
        return 1;
    }
    const std::string reply = client.request(request);
    std::printf("%s\n", reply.c_str());
    // rfind from position 0 only matches a prefix, so this tests whether the reply starts with
    // "ok".
    return reply.rfind("ok", 0) == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char **argv) {
    // umockdev sends uevents only from a process under its preload.
    if (!bvemu::UsbTestbed::reexecWithPreload(argv)) {
        std::perror("bv-emulator-harness: restart with libumockdev-preload");
        return 1;
    }
    // The scan stops at "--" so that the child command's own --help or --send is never taken by
    // the harness.
    std::vector<std::string> arguments(argv + 1, argv + argc);
    for (const auto &argument : arguments) {
        if (argument == "--") break;
        if (argument == "--send") return sendOne(arguments);
        if (argument == "--help" || argument == "-h") {
            std::fputs(kUsage, stdout);
            return 0;
        }
    }

    // Before any thread exists: these signals reach the harness through its
    // signal descriptor only.
    sigset_t mask;
    sigemptyset(&mask);
    for (int number : {SIGCHLD, SIGTERM, SIGINT, SIGHUP}) sigaddset(&mask, number);
    pthread_sigmask(SIG_BLOCK, &mask, nullptr);
    // With SIGPIPE ignored, writing to a closed socket or pipe fails with an error instead of
    // ending the harness.
    signal(SIGPIPE, SIG_IGN);

    bvemu::HarnessOptions options;
    std::string error;
    if (!bvemu::HarnessOptions::parse(arguments, &options, &error)) {
        std::fprintf(stderr, "bv-emulator-harness: %s\n%s", error.c_str(), kUsage);
        return 2;
    }
    bvemu::UsbTestbed *testbed = bvemu::UsbTestbed::shared(&error);
    if (!testbed) {
        std::fprintf(stderr, "bv-emulator-harness: %s\n", error.c_str());
        return 1;
    }
    bvemu::Harness harness(*testbed, options);
    if (!harness.valid()) {
        std::fprintf(stderr, "bv-emulator-harness: %s\n", harness.error().c_str());
        return 1;
    }
    // The harness's own exit code becomes the process's exit code.
    return harness.run();
}
