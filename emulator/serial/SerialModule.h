// A fingerprint module on an emulated serial line: the module state and the
// command table of emulator/module behind module packets (ModulePacketPeer),
// so the same module a USB test talks to answers on a serial line.
//
//   bvemu::SerialModule module(config);      // ModuleConfig: identity and guards (USB ids unused)
//   line.setPeer(&module.peer());
//
// It answers the system, device and firmware commands of emulator/module
// (0xA1; 0xB0, 0xB1, 0xB5, 0xB7, 0xA7, 0xA9, 0xFC, 0xF3, 0xF4; 0xFD, 0xFE) and
// the fingerprint commands (FingerCommands.h, with the HID and serial
// modules' 32-byte index table), and the serial modules' own:
//   0xA0  baud rate index, one byte 0..4 (anything else 0xE2)
//   0xA2  serial number, 1 to 32 bytes, kept zero-padded to 32 (else 0xE2)
//   0xA5  line calibration: 0x55 0xAA repeated 100 times (any other data:
//         the record table's write, which answers 0xE2 when malformed)
// 0xB5 keys the channel (SM4-CBC with the IV of 0xB1) from the next request
// on; replies go enciphered exactly when their request came so. 0xFD and 0xFE
// switch the module at once (a serial module has no bus to leave): in loader
// or boot-loader mode every request goes to the loader the test gives
// (setLoader), or is answered 0xFA without one.
//
// A fingerprint family joins with its install function (addCommand for a
// single test); handlers see this module as their ModuleHost.
#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

#include "emulator/module/CommandDispatcher.h"
#include "emulator/module/ModuleHost.h"
#include "emulator/serial/SerialPeers.h"

namespace bvemu {

class SerialModule final : public ModuleHost {
public:
    // What only a serial module keeps.
    struct LineState {
        int baudIndex = -1;       // the last index 0xA0 took; -1 before any
        unsigned calibrations = 0;  // good calibration patterns received
    };

    explicit SerialModule(ModuleConfig config);
    ~SerialModule();
    SerialModule(const SerialModule &) = delete;
    SerialModule &operator=(const SerialModule &) = delete;

    ModulePacketPeer &peer() { return m_peer; }
    const ModulePacketPeer &peer() const { return m_peer; }

    const ModuleConfig &config() const override { return m_config; }
    void reenumerateAs(ModuleMode mode) override;

    // Reads or changes the state under the module's lock.
    template <typename Function>
    auto withState(Function &&function) {
        std::lock_guard<std::recursive_mutex> guard(m_mutex);
        return function(m_state);
    }
    LineState lineState() const;

    // Adds or replaces the handler of one command byte.
    void addCommand(uint8_t command, CommandHandler handler);
    // Answers the requests while the module runs a loader.
    void setLoader(ModulePacketPeer::Handler loader);

private:
    Bytes handle(const Bytes &payload);
    // Keys the peer as the state's channel says.
    void followChannel();

    const ModuleConfig m_config;
    mutable std::recursive_mutex m_mutex;
    ModuleState m_state;
    LineState m_line;
    CommandDispatcher m_dispatcher;
    ModulePacketPeer::Handler m_loader;
    Bytes m_peerKey;
    ModulePacketPeer m_peer;
};

}  // namespace bvemu
