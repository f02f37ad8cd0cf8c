// An emulated USB bridge that performs SPI operations on a fingerprint sensor
// for the host, reachable through the DeviceIo registry under device type 93.
//
// One transfer each way. Transfer mode 1 takes one command:
//   A1 len(2) data   SPI write of len bytes      reply: status
//   A2 len(2)        SPI read of len bytes       reply: status, the bytes read
//   A3 00 01         interrupt line level        reply: status, the level
//   91 / 92          sensor reset line low / high (no reply)
//   93 / 94          chip select low / high       (no reply)
// Anything else is answered with status 01 (command failed). Mode 2 returns
// the pending reply (up to the count asked); with none pending it times out.
// The sensor's side: bytes it shifts out on reads come from a queue the test
// fills (FF once it runs dry); bytes written are kept.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "COSAPI/DeviceIo/DeviceIo.h"

namespace bvemu {

constexpr int kSensorBridgeDeviceType = 93;

class SensorBridge {
public:
    using Bytes = std::vector<uint8_t>;
    static constexpr uint8_t kStatusOk = 0x00;
    static constexpr uint8_t kStatusFailed = 0x01;

    struct Faults {
        bool statusOnly = false;    // replies to reads and level queries carry no data
        int replyStatus = -1;       // >= 0: the status byte of every reply
        uint32_t failNext = 0;      // the next transfer fails with this DeviceIo code
    };

    // One transfer as the bridge saw it.
    struct Transfer {
        uint32_t mode = 0;
        Bytes written;
        size_t asked = 0;
    };

    // Sensor side.
    void queueSensorBytes(const Bytes &bytes);
    void setInterruptLevel(uint8_t level);
    Bytes spiWritten() const;          // every byte written on the bus, in order
    int resetLevel() const;            // -1 until driven
    int chipSelectLevel() const;       // -1 until driven
    Faults &faults() { return m_faults; }

    uint32_t exchange(const _deviceContext *context, const uint8_t *out, size_t n, uint8_t *in, size_t *inLength);
    std::vector<Transfer> transfers() const;

private:
    Bytes handleCommand(const Bytes &command);

    mutable std::mutex m_mutex;
    Faults m_faults;
    std::deque<uint8_t> m_sensorOut;
    Bytes m_spiWritten;
    uint8_t m_intLevel = 0;
    int m_reset = -1;
    int m_cs = -1;
    Bytes m_pending;
    bool m_hasPending = false;
    std::vector<Transfer> m_transfers;
};

// Registers device type 93's I/O functions; bridges are found by the names
// attached below.
uint32_t registerSensorBridgeDeviceType();
void attachSensorBridge(const std::string &name, SensorBridge *bridge);
void detachSensorBridge(const std::string &name);

}  // namespace bvemu
