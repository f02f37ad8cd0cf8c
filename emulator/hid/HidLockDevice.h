// The HID lock fingerprint module and its two loaders behind a FakeHidDevice
// (install handler()), answering on channel 0xC0 without a trailing report:
//
//   Module        80 FB: its version text; 80 FE with the 4-byte guard: to the
//                 loader (another guard 6A 80); 80 1A: erase
//   FPLoader      E0 04: its version text; every other command an APDU record
//                 (extended, little-endian lengths), kept
//   CommonLoader  E0 04 as an APDU: its version text; bare packets E0 02 ..
//                 go to the serial loaders' EncryptedLoader (its 3DES, its
//                 copy of the key inputs, the digest check); status 00 answers
//                 90 00, any other 6F and that status
//
// Replies are the data and a status word; an unknown command answers 6D 00,
// a malformed one or one in another form than given 67 00 (the module's
// commands and E0 04 take P1 P2 00 00, else 6A 86; the module's CLA is 80,
// else 6E 00). refuseAt makes the command at that position (0 the
// first) answer a chosen status word instead.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "emulator/hid/FakeHidDevice.h"
#include "emulator/serial/SerialLoaders.h"

namespace bvemu {

class HidLockDevice {
public:
    enum class Kind { Module, FPLoader, CommonLoader };

    struct Apdu {
        uint8_t cla = 0, ins = 0, p1 = 0, p2 = 0;
        Bytes data;
    };

    explicit HidLockDevice(Kind kind, std::string version = "LOCK-FP 2.4");

    FakeHidDevice::Handler handler();
    void refuseAt(size_t position, uint16_t sw);

    // Every request body, in order.
    std::vector<Bytes> requests() const;
    // The APDU records the FP loader kept.
    std::vector<Apdu> records() const;
    unsigned toLoaderSwitches() const;
    unsigned erasures() const;
    // The common loader's block transfer.
    EncryptedLoader::State transfer() const { return m_blocks.state(); }

    // The lock modules' to-loader guard the module checks.
    static const Bytes kToLoaderGuard;

private:
    FakeHidDevice::Reply handle(const FakeHidDevice::Request &request);
    Bytes answer(const Bytes &body);

    const Kind m_kind;
    const std::string m_version;
    mutable std::mutex m_mutex;
    std::map<size_t, uint16_t> m_refused;
    std::vector<Bytes> m_requests;
    std::vector<Apdu> m_records;
    unsigned m_toLoader = 0;
    unsigned m_erased = 0;
    EncryptedLoader m_blocks;
};

}  // namespace bvemu
