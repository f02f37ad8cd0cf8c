// An emulated HID device behind the DeviceIo registry, under a user device type
// the test chooses (the device type of the COS type under test).
//
// Host side (the registered I/O functions): transfer mode 1 takes exactly one
// report of the wire's report size and notes its control kind; mode 2 returns
// one report, or 0 bytes when none is ready within the context's time-out on
// the fake clock (a context without one waits kDefaultTimeoutMs).
//
// Device side: the reports the host writes are joined into a request body
// (first report: tag, channel byte when the wire has one, 16-bit length, body;
// further reports: tag, sequence byte from 0, body) and handed to the handler;
// its reply is cut into reports the same way, on the channel it names, with
// reports of its own choosing ahead of it and a trailing report when asked.
// Everything odd the host does (wrong size, tag, channel, sequence, a first
// report in the middle of a request) is noted as a problem.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "COSAPI/DeviceIo/DeviceIo.h"
#include "emulator/serial/FakeClock.h"

namespace bvemu {

using Bytes = std::vector<uint8_t>;

// The shape of one family's reports.
struct HidWire {
    Bytes hostTag{'B', 'R', 'V', 'L'};    // starts every report the host writes
    Bytes deviceTag{'B', 'R', 'V', 'L'};  // starts every report the device sends
    bool hasChannel = true;               // a channel byte behind the tag of first reports
    size_t reportSize = 64;

    static HidWire standard() { return HidWire(); }
    // F1 out, F2 in, no channel byte, 255-byte reports.
    static HidWire legacy() {
        HidWire w;
        w.hostTag = {0xF1};
        w.deviceTag = {0xF2};
        w.hasChannel = false;
        w.reportSize = 255;
        return w;
    }
};

class FakeHidDevice {
public:
    static constexpr uint64_t kDefaultTimeoutMs = 1000;

    struct Request {
        Bytes body;
        uint8_t channel = 0;  // channel byte of its first report (0 without channels)
    };

    struct Reply {
        Bytes body;
        uint8_t channel = 0xC0;                // channel byte of the first reply report
        std::vector<Bytes> before;             // whole reports sent ahead of the reply
        bool trailer = true;                   // one trailing report after the reply
        bool silent = false;                   // no reply at all
        std::optional<size_t> declaredLength;  // length field in place of the body's size
        size_t cutLastReport = 0;              // the last reply report loses this many bytes
        uint64_t delayMs = 0;                  // the reply is ready this long after the request
    };
    using Handler = std::function<Reply(const Request &request)>;

    // Who did what, in order (for the tests of concurrent handles).
    struct Event {
        std::thread::id thread;
        bool write = false;
        uint32_t kind = 0;  // control kind of a write
        size_t length = 0;  // bytes written or returned
    };

    FakeHidDevice(FakeClock &clock, HidWire wire = HidWire::standard()) : m_clock(clock), m_wire(std::move(wire)) {}

    void setHandler(Handler handler);
    // Real time each host call takes (outside the device's lock), to widen races.
    void setCallDelay(std::chrono::microseconds delay) { m_callDelay = delay; }
    // Reports that the device sends without being asked (e.g. another channel's traffic).
    void queueReport(const Bytes &report, uint64_t delayMs = 0);
    // The reports of one reply as the device cuts them (no trailer, no reports before).
    Bytes firstReport(const Bytes &body, uint8_t channel, size_t declared) const;
    std::vector<Bytes> replyReports(const Reply &reply) const;
    const HidWire &wire() const { return m_wire; }

    uint32_t hostWrite(const _deviceContext *context, const uint8_t *data, size_t n);
    uint32_t hostRead(const _deviceContext *context, uint8_t *dst, size_t *n);

    std::vector<Request> requests() const;
    std::vector<Bytes> writtenReports() const;
    std::vector<uint32_t> writeKinds() const;
    std::vector<uint64_t> readTimeouts() const;  // time-out of each read (0: none valid)
    size_t readCalls() const;
    size_t emptyReads() const;
    size_t pendingReports() const;
    std::vector<std::string> problems() const;
    std::vector<Event> events() const;

    FakeClock &clock() { return m_clock; }

private:
    struct Outgoing {
        uint64_t at;
        Bytes report;
    };
    void problem(const std::string &what);
    void joinReport(const Bytes &report, uint32_t kind);
    void answer(const Request &request);

    FakeClock &m_clock;
    const HidWire m_wire;
    std::chrono::microseconds m_callDelay{0};
    mutable std::mutex m_mutex;
    Handler m_handler;
    // The request being joined.
    bool m_joining = false;
    Request m_partial;
    size_t m_expected = 0;
    uint8_t m_sequence = 0;

    std::deque<Outgoing> m_outgoing;
    std::vector<Request> m_requests;
    std::vector<Bytes> m_written;
    std::vector<uint32_t> m_kinds;
    std::vector<uint64_t> m_readTimeouts;
    size_t m_readCalls = 0;
    size_t m_emptyReads = 0;
    std::vector<std::string> m_problems;
    std::vector<Event> m_events;
};

// Registers the HID I/O functions under deviceType (again after someone deleted
// it); devices are found by the names attached below, whatever the type.
uint32_t registerHidDeviceType(int deviceType);
void attachHidDevice(const std::string &name, FakeHidDevice *device);
void detachHidDevice(const std::string &name);

}  // namespace bvemu
