// A fingerprint lock module: command packages (identifier 01, its command
// byte then data) answered with an acknowledge package (identifier 07, the
// confirmation code then data), on a serial line (peer()) or, as the USB lock
// module, behind an in-process device (handle() on the decoded package).
//
//   0xFE  to the loader: the data must be the configured guard (the lock
//         modules' own, or the modules' version-1 guard for the second lock
//         module); the module then runs its loader. Wrong data: code 0x01
//   0x1A  erase the application: data 01
//   0x0E  baud rate: 04 and the rate / 9600 (1 to 12)
//   0xFB  the version text (the second lock module)
// 0xFB takes no data. Command packages go to address FF FF FF FF. Any other
// command or address, or wrong data, answers code 0x01. refuse() makes the
// next package of a command answer a chosen code instead.
//
// While its loader runs, module commands (identifier 00, content checked by
// CRC) go to the loader the test gives (payload to reply payload) and are
// answered in identifier 00; command packages then answer 0x01.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "emulator/serial/SerialPeers.h"

namespace bvemu {

class LockModule {
public:
    struct Config {
        std::array<uint8_t, 4> toLoaderGuard = {0x4C, 0x4B, 0x52, 0xD4};  // the lock modules' guard
        std::string version = "LOCK-EMU 2.1";
        bool loaderRunning = false;  // starts in its loader
    };
    // The modules' version-1 to-loader guard (the second lock module checks it).
    static constexpr std::array<uint8_t, 4> kModuleGuardV1 = {0x4C, 0x44, 0x52, 0xA1};

    struct State {
        bool loaderRunning = false;
        bool erased = false;
        int baudDivisor = -1;  // the last rate / 9600 taken; -1 before any
        std::vector<uint8_t> commands;  // command bytes of the command packages, in order
    };

    LockModule() : LockModule(Config()) {}
    explicit LockModule(Config config);

    LockPackagePeer &peer() { return m_peer; }
    const LockPackagePeer &peer() const { return m_peer; }
    std::vector<LockPackage> handle(const LockPackage &request);

    void refuse(uint8_t command, uint8_t code);
    void setLoader(ModulePacketPeer::Handler loader);
    State state() const;

private:
    LockPackage acknowledge(uint8_t code, const std::vector<uint8_t> &data = {}) const;

    const Config m_config;
    mutable std::mutex m_mutex;
    State m_state;
    std::map<uint8_t, uint8_t> m_refusals;
    ModulePacketPeer::Handler m_loader;
    LockPackagePeer m_peer;
};

}  // namespace bvemu
