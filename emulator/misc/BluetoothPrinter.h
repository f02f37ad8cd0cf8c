// The Bluetooth printer behind a FakeCcidReader registered for its device type
// (OneExchangeDevices.h; install handler()). It answers within the exchange:
//
//   a module packet (EF 01 FF FF 00, flag, n (2), payload, CRC-16/KERMIT)
//       payload 50 | text   keeps the text as its settings, status 00
//       any other command   status FC
//     answered with a module packet whose payload is the status byte (or the
//     one setStatus chose); a packet with a bad CRC or length is answered
//     status FF, an enciphered one FA (it holds no key)
//   anything else: the bytes it printed, echoed back as they came
//
// corruptAnswers(true) spoils the CRC of every packet it answers.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "emulator/ccid/FakeCcidReader.h"

namespace bvemu {

class BluetoothPrinter {
public:
    FakeCcidReader::Handler handler();
    void setStatus(uint8_t status);
    void corruptAnswers(bool on);

    std::string settings() const;
    // The payloads of the packets it took, and the raw bytes it printed.
    std::vector<Bytes> packets() const;
    std::vector<Bytes> printed() const;

private:
    Bytes handle(const Bytes &bytes);

    mutable std::mutex m_mutex;
    std::optional<uint8_t> m_status;
    bool m_corrupt = false;
    std::string m_settings;
    std::vector<Bytes> m_packets;
    std::vector<Bytes> m_printed;
};

}  // namespace bvemu
