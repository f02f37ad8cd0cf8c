// The e-wallet loader behind a FakeHidDevice (install handler()): it takes one
// command per request, an extended APDU with little-endian lengths
// (CLA INS P1 P2 00 Lc-low Lc-high data, or the four bytes alone), on channel
// 0xC0, and answers a status word on the same channel.
//
// A well-formed command is kept and answered 9000, or the status word that
// refuseAt gave for its position (0 = the first command); anything else is
// noted as a problem and answered 6700. A loader sends no trailing report
// unless trailing(true) asks it to.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "emulator/hid/FakeHidDevice.h"

namespace bvemu {

class EWalletLoaderModel {
public:
    struct Command {
        uint8_t cla = 0, ins = 0, p1 = 0, p2 = 0;
        Bytes data;
    };

    FakeHidDevice::Handler handler();
    void refuseAt(size_t position, uint16_t sw);
    void trailing(bool on);

    std::vector<Command> commands() const;
    std::vector<std::string> problems() const;

private:
    FakeHidDevice::Reply handle(const FakeHidDevice::Request &request);

    mutable std::mutex m_mutex;
    std::map<size_t, uint16_t> m_refused;
    bool m_trailing = false;
    size_t m_count = 0;
    std::vector<Command> m_commands;
    std::vector<std::string> m_problems;
};

}  // namespace bvemu
