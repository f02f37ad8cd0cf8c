// An emulated serial line with one device on it, reachable through the device
// I/O registry under the serial device type.
//
// Host side (the registered I/O functions): transfer mode 1 takes all bytes
// written and hands them to the device; mode 2 returns exactly the count asked
// for, or fewer once the context's time-out has passed on the fake clock
// (DEVIO_TIMEOUT when nothing at all came). Each call records the baud rate and
// line parameters of the context.
//
// Device side: a SerialPeer sees every write and answers by delivering bytes,
// at once or later on the fake clock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "COSAPI/DeviceIo/DeviceIo.h"
#include "emulator/serial/FakeClock.h"

namespace bvemu {

// The serial device type of the factory table.
constexpr int kSerialDeviceType = 20;

class SerialLine;

class SerialPeer {
public:
    virtual ~SerialPeer() = default;
    // The host wrote these bytes in one call; answer with line.deliver().
    virtual void onHostWrite(const std::vector<uint8_t> &bytes, SerialLine &line) = 0;
};

class SerialLine {
public:
    // Time-out of a read whose context carries none.
    static constexpr uint64_t kDefaultTimeoutMs = 1000;

    explicit SerialLine(FakeClock &clock) : m_clock(clock) {}

    void setPeer(SerialPeer *peer);

    // Device side: the bytes reach the host delayMs from now.
    void deliver(const std::vector<uint8_t> &bytes, uint64_t delayMs = 0);

    // Host side, as the registry's send function calls them.
    uint32_t hostWrite(const _deviceContext *context, const uint8_t *data, size_t n);
    uint32_t hostRead(const _deviceContext *context, uint8_t *dst, size_t *n);

    // What the host did.
    std::vector<std::vector<uint8_t>> writes() const;
    size_t readCalls() const;
    size_t pendingBytes() const;
    uint32_t baudRate() const;
    std::vector<uint8_t> lineParameters() const;  // the four bytes; empty when never valid
    std::vector<uint64_t> readTimeouts() const;    // time-out of each read (0: none given)

    FakeClock &clock() { return m_clock; }

private:
    struct Arrival {
        uint64_t at;
        uint8_t byte;
    };
    void noteContext(const _deviceContext *context);

    FakeClock &m_clock;
    mutable std::mutex m_mutex;
    SerialPeer *m_peer = nullptr;
    std::deque<Arrival> m_incoming;
    std::vector<std::vector<uint8_t>> m_writes;
    size_t m_readCalls = 0;
    uint32_t m_baudRate = 0;
    std::vector<uint8_t> m_lineParameters;
    std::vector<uint64_t> m_readTimeouts;
};

// Registers the serial device type's I/O functions in the registry (again
// after someone deleted it); lines are found by the names attached below.
uint32_t registerSerialDeviceType();
void attachSerialLine(const std::string &name, SerialLine *line);
void detachSerialLine(const std::string &name);

}  // namespace bvemu
