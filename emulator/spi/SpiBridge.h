// An emulated SPI bridge with one SKF token behind it, reachable through the
// device I/O registry under device type 119.
//
// Transfer mode 1 clocks the host's bytes out to the token, which expects one
// frame "BRVL" C0 L(2) body. Mode 2 clocks n bytes in: idle bytes (00) until the
// token's reply is ready on the fake clock, then any stray bytes and the reply
// frame "BRVL" C0 L(2) body; once a reply has started, a read returns only what
// is left of it (a short count at its end).
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "COSAPI/DeviceIo/DeviceIo.h"
#include "emulator/serial/FakeClock.h"

namespace bvemu {

constexpr int kSpiDeviceType = 119;

class SpiBridge {
public:
    using Bytes = std::vector<uint8_t>;
    static constexpr uint8_t kIdle = 0x00;

    // How the token answers one request.
    struct Reply {
        Bytes body;                              // APDU response (data and status word) or raw bytes
        uint64_t readyAfterMs = 0;               // time from the request until the reply can be clocked in
        Bytes stray;                             // bytes clocked in ahead of the frame
        std::optional<uint16_t> declaredLength;  // length field in place of the body's size
        bool silent = false;                     // no reply at all
    };
    // Gets the body of each well-formed request frame.
    using Handler = std::function<Reply(const Bytes &body)>;

    explicit SpiBridge(FakeClock &clock) : m_clock(clock) {}
    void setHandler(Handler handler);

    uint32_t hostWrite(const uint8_t *data, size_t n);
    uint32_t hostRead(uint8_t *dst, size_t *n);

    std::vector<Bytes> requests() const;  // request bodies
    size_t badFrames() const;
    size_t idleReads() const;             // reads answered with idle bytes only

    FakeClock &clock() { return m_clock; }

private:
    FakeClock &m_clock;
    mutable std::mutex m_mutex;
    Handler m_handler;
    std::vector<Bytes> m_requests;
    size_t m_badFrames = 0;
    size_t m_idleReads = 0;
    uint64_t m_readyAt = 0;
    std::deque<uint8_t> m_outgoing;  // the pending reply, stray bytes first
};

// Registers device type 119's I/O functions in the registry; bridges are
// found by the names attached below.
uint32_t registerSpiDeviceType();
void attachSpiBridge(const std::string &name, SpiBridge *bridge);
void detachSpiBridge(const std::string &name);

}  // namespace bvemu
