// A match-on-chip fingerprint module behind HID reports: the module state and
// command table of emulator/module (system, device, firmware and finger
// commands) behind the module packets a FakeHidDevice joins, so the same
// module a USB or serial test talks to answers over HID.
//
//   bvemu::HidModule module(config);
//   device.setHandler(module.handler());
//
// The HID edition's own: 0x1F answers the index table as 32 bytes (indexes 0
// to 255). 0xB5 keys the channel (SM4-CBC with the IV of 0xB1) from the next
// request on; a reply goes enciphered exactly when its request came so. 0xFD
// and 0xFE switch the module at once; in loader mode every request answers
// 0xFA. Every request payload (deciphered) is kept, in order.
#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

#include "emulator/hid/FakeHidDevice.h"
#include "emulator/module/CommandDispatcher.h"
#include "emulator/module/ModuleHost.h"

namespace bvemu {

class HidModule : public ModuleHost {
public:
    static constexpr size_t kIndexTableBytes = 32;

    explicit HidModule(ModuleConfig config);
    ~HidModule();
    HidModule(const HidModule &) = delete;
    HidModule &operator=(const HidModule &) = delete;

    // The device-side handler for a FakeHidDevice.
    FakeHidDevice::Handler handler();

    const ModuleConfig &config() const override { return m_config; }
    void reenumerateAs(ModuleMode mode) override;

    template <typename Function>
    auto withState(Function &&function) {
        std::lock_guard<std::recursive_mutex> guard(m_mutex);
        return function(m_state);
    }
    // Adds or replaces the handler of one command byte.
    void addCommand(uint8_t command, CommandHandler handler);
    // Every request payload (command byte and data), deciphered.
    std::vector<Bytes> payloads() const;
    // Whether each request came enciphered.
    std::vector<bool> enciphered() const;

private:
    FakeHidDevice::Reply answer(const FakeHidDevice::Request &request);

    const ModuleConfig m_config;
    mutable std::recursive_mutex m_mutex;
    ModuleState m_state;
    CommandDispatcher m_dispatcher;
    std::vector<Bytes> m_payloads;
    std::vector<bool> m_enciphered;
};

}  // namespace bvemu
