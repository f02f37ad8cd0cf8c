// The fingerprint module inside the Tarsk mass-storage edition: the module
// state and command table of emulator/module (system, device and finger
// commands) behind a TarskMassStorage, so the same module a USB or HID test
// talks to answers behind the mass-storage request blocks.
//
//   bvemu::TarskFingerModule module(config);
//   bvemu::TarskMassStorage storage(module.handler());
//
// Besides, its device management: 0xB2 format and 0xB4 signature (as the image
// editions answer them), 0xFD to the loader with a to-loader guard (the mode
// becomes Loader) and 0xFE erase, the self-tests and 0x08.
//
// The Tarsk edition's own:
//   - corruptStatus(n): the next n status requests (0xF1) answer the
//     CRC-error status 0xFF and leave the finger script alone;
//   - image mode 3: 0x46 starts a capture of the image set with
//     setChunkedImage; 0x47 [00 00] answers 0xE0 (waiting) as often as asked,
//     then 0x00 with the chunk count; 0x47 [01 i] answers chunk i. Without a
//     capture 0x47 answers 0xFA; a malformed 0x47 0xE2.
// Every request payload is kept, in order.
#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

#include "emulator/misc/TarskMassStorage.h"
#include "emulator/module/CommandDispatcher.h"
#include "emulator/module/ModuleHost.h"

namespace bvemu {

class TarskFingerModule : public ModuleHost {
public:
    using Bytes = std::vector<uint8_t>;

    explicit TarskFingerModule(ModuleConfig config);
    TarskFingerModule(const TarskFingerModule &) = delete;
    TarskFingerModule &operator=(const TarskFingerModule &) = delete;

    TarskMassStorage::Handler handler();

    const ModuleConfig &config() const override { return m_config; }
    void reenumerateAs(ModuleMode mode) override;

    void corruptStatus(unsigned count);
    // The mode-3 image: polls answered waiting first, then the chunks.
    void setChunkedImage(unsigned waitingPolls, std::vector<Bytes> chunks);
    void addCommand(uint8_t command, CommandHandler handler);

    template <typename Function>
    auto withState(Function &&function) {
        std::lock_guard<std::recursive_mutex> guard(m_mutex);
        return function(m_state);
    }
    std::vector<Bytes> payloads() const;

private:
    Bytes answer(const Bytes &payload);
    ModuleReply imageRead(const std::vector<uint8_t> &data);

    const ModuleConfig m_config;
    mutable std::recursive_mutex m_mutex;
    ModuleState m_state;
    CommandDispatcher m_dispatcher;
    std::vector<Bytes> m_payloads;
    unsigned m_corruptStatus = 0;
    bool m_capturing = false;
    unsigned m_waitingPolls = 0;
    unsigned m_waitingLeft = 0;
    std::vector<Bytes> m_chunks;
};

}  // namespace bvemu
