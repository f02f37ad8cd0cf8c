/*
 * Emulates a HID device for the DeviceIo registry. hostWrite takes one report at a time, and
 * joinReport stitches the reports into a Request using the first report's length field and the
 * sequence bytes of later reports. answer passes the Request to the handler and cuts the Reply
 * into reports with replyReports. Those reports go onto a time-stamped queue, which hostRead
 * drains against the fake clock and the context's time-out. One mutex covers the reassembly state,
 * the queue and the logs, and the glue at the end routes registry calls to hostWrite and hostRead
 * by transfer mode.
 */
#include "emulator/hid/FakeHidDevice.h"

#include <algorithm>
#include <cstring>

#include "emulator/serial/NamedDevices.h"

namespace bvemu {

namespace {

size_t readBe16(const uint8_t *p) { return (static_cast<size_t>(p[0]) << 8) | p[1]; }

bool startsWith(const Bytes &report, const Bytes &tag) {
    return report.size() >= tag.size() && std::equal(tag.begin(), tag.end(), report.begin());
}

}  // namespace

void FakeHidDevice::setHandler(Handler handler) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_handler = std::move(handler);
}

void FakeHidDevice::queueReport(const Bytes &report, uint64_t delayMs) {
    std::lock_guard<std::mutex> lock(m_mutex);
    uint64_t at = m_clock.now() + delayMs;
    // A report is never scheduled before one already queued. The queue therefore stays in time
    // order, and hostRead only needs to look at its front.
    if (!m_outgoing.empty() && m_outgoing.back().at > at) at = m_outgoing.back().at;
    m_outgoing.push_back({at, report});
}

Bytes FakeHidDevice::firstReport(const Bytes &body, uint8_t channel, size_t declared) const {
    // The report is zero-filled, and the first part of the body goes in after the tag, the
    // optional channel and the big-endian length. On the standard wire that leaves 64 - 4 - 1 - 2
    // = 57 body bytes; on the legacy wire it leaves 255 - 1 - 2 = 252.
    Bytes report(m_wire.reportSize, 0);
    size_t pos = 0;
    std::copy(m_wire.deviceTag.begin(), m_wire.deviceTag.end(), report.begin());
    pos = m_wire.deviceTag.size();
    if (m_wire.hasChannel) report[pos++] = channel;
    report[pos++] = static_cast<uint8_t>(declared >> 8);
    report[pos++] = static_cast<uint8_t>(declared);
    const size_t take = std::min(body.size(), m_wire.reportSize - pos);
    std::copy(body.begin(), body.begin() + static_cast<std::ptrdiff_t>(take), report.begin() + static_cast<std::ptrdiff_t>(pos));
    return report;
}

std::vector<Bytes> FakeHidDevice::replyReports(const Reply &reply) const {
    std::vector<Bytes> reports;
    // declaredLength changes only the length field. The bytes sent are still cut from the real
    // body.
    const size_t declared = reply.declaredLength ? *reply.declaredLength : reply.body.size();
    reports.push_back(firstReport(reply.body, reply.channel, declared));
    const size_t header = m_wire.deviceTag.size() + (m_wire.hasChannel ? 1 : 0) + 2;
    size_t at = std::min(reply.body.size(), m_wire.reportSize - header);
    // Follow-on reports carry the tag and a sequence byte. For example, a 100-byte body on the
    // standard wire goes out as 57 bytes in the first report and 43 in a report with sequence 0,
    // which has room for 59.
    const size_t capacity = m_wire.reportSize - m_wire.deviceTag.size() - 1;
    uint8_t sequence = 0;
    while (at < reply.body.size()) {
        Bytes report(m_wire.reportSize, 0);
        std::copy(m_wire.deviceTag.begin(), m_wire.deviceTag.end(), report.begin());
        report[m_wire.deviceTag.size()] = sequence++;
        const size_t take = std::min(reply.body.size() - at, capacity);
        std::copy(reply.body.begin() + static_cast<std::ptrdiff_t>(at),
                  reply.body.begin() + static_cast<std::ptrdiff_t>(at + take),
                  report.begin() + static_cast<std::ptrdiff_t>(m_wire.deviceTag.size() + 1));
        at += take;
        reports.push_back(std::move(report));
    }
    if (reply.cutLastReport != 0) {
        Bytes &last = reports.back();
        // Trimming is capped at the report's size, so a large cutLastReport leaves an empty
        // report.
        last.resize(last.size() - std::min(reply.cutLastReport, last.size()));
    }
    return reports;
}

void FakeHidDevice::problem(const std::string &what) { m_problems.push_back(what); }

// With the lock held.
void FakeHidDevice::joinReport(const Bytes &report, uint32_t kind) {
    // A report with the wrong tag also abandons any request being joined.
    if (!startsWith(report, m_wire.hostTag)) {
        problem("tag");
        m_joining = false;
        return;
    }
    const size_t tag = m_wire.hostTag.size();
    // A report of the first-report kind always starts a new request and throws away a partial one.
    // When no request is open, any report is taken as a first report.
    if (!m_joining || kind == DEVIO_KIND_FIRST_REPORT) {
        if (m_joining) problem("first report inside a request");
        if (kind != DEVIO_KIND_FIRST_REPORT) problem("first report without kind 5");
        size_t pos = tag;
        m_partial = Request();
        if (m_wire.hasChannel) m_partial.channel = report[pos++];
        m_expected = readBe16(report.data() + pos);
        pos += 2;
        // The host's first report carries reportSize - tag - 3 body bytes, channel or not.
        const size_t take = std::min(m_expected, m_wire.reportSize - tag - 3);
        m_partial.body.assign(report.begin() + static_cast<std::ptrdiff_t>(pos),
                              report.begin() + static_cast<std::ptrdiff_t>(pos + take));
        m_sequence = 0;
        m_joining = true;
    } else {
        // A wrong sequence byte is recorded, but the bytes are still appended.
        if (report[tag] != m_sequence) problem("sequence");
        ++m_sequence;
        // The take is capped by what the length field still expects, so the zero fill at the end
        // of the last report is ignored.
        const size_t take = std::min(m_expected - m_partial.body.size(), m_wire.reportSize - tag - 1);
        m_partial.body.insert(m_partial.body.end(), report.begin() + static_cast<std::ptrdiff_t>(tag + 1),
                              report.begin() + static_cast<std::ptrdiff_t>(tag + 1 + take));
    }
    // A length field of 0 completes the request at once, with an empty body.
    if (m_partial.body.size() < m_expected) return;
    m_joining = false;
    answer(m_partial);
}

// With the lock held.
void FakeHidDevice::answer(const Request &request) {
    // The handler runs with the device lock held, so it must not call this device's locking
    // methods.
    m_requests.push_back(request);
    if (!m_handler) return;
    const Reply reply = m_handler(request);
    if (reply.silent) return;
    uint64_t at = m_clock.now() + reply.delayMs;
    if (!m_outgoing.empty() && m_outgoing.back().at > at) at = m_outgoing.back().at;
    // Every report of one reply, in the order before, body and trailer, shares one due time that
    // is no earlier than the last queued report.
    for (const Bytes &report : reply.before) m_outgoing.push_back({at, report});
    for (Bytes &report : replyReports(reply)) m_outgoing.push_back({at, std::move(report)});
    if (reply.trailer) m_outgoing.push_back({at, Bytes(m_wire.reportSize, 0)});
}

uint32_t FakeHidDevice::hostWrite(const _deviceContext *context, const uint8_t *data, size_t n) {
    // The sleep happens before the lock is taken, so concurrent host calls overlap in real time.
    if (m_callDelay.count() > 0) std::this_thread::sleep_for(m_callDelay);
    std::lock_guard<std::mutex> lock(m_mutex);
    const uint32_t kind = context ? context->kind : 0;
    // The event is logged even for writes that are then refused.
    m_events.push_back({std::this_thread::get_id(), true, kind, n});
    if (data == nullptr || n != m_wire.reportSize) {
        problem("report size " + std::to_string(n));
        return DEVIO_ARGUMENTBAD;
    }
    Bytes report(data, data + n);
    m_written.push_back(report);
    m_kinds.push_back(kind);
    joinReport(report, kind);
    return DEVIO_OK;
}

uint32_t FakeHidDevice::hostRead(const _deviceContext *context, uint8_t *dst, size_t *n) {
    if (m_callDelay.count() > 0) std::this_thread::sleep_for(m_callDelay);
    std::lock_guard<std::mutex> lock(m_mutex);
    if (n == nullptr || dst == nullptr || *n < m_wire.reportSize) {
        problem("read capacity");
        return DEVIO_ARGUMENTBAD;
    }
    ++m_readCalls;
    const bool timed = context && context->timeoutValid;
    m_readTimeouts.push_back(timed ? context->timeout : 0);
    const uint64_t timeout = timed ? context->timeout : kDefaultTimeoutMs;
    const uint64_t deadline = m_clock.now() + timeout;
    // A read returns the front report if it is due by the deadline. Otherwise the read times out:
    // the clock is taken to the deadline and the length is 0.
    if (!m_outgoing.empty() && m_outgoing.front().at <= deadline) {
        m_clock.advanceTo(m_outgoing.front().at);
        const Bytes report = std::move(m_outgoing.front().report);
        m_outgoing.pop_front();
        // An emptied report gives a length of 0, like a time-out, but it is not counted as an
        // empty read.
        if (!report.empty()) std::memcpy(dst, report.data(), report.size());
        *n = report.size();
    } else {
        m_clock.advanceTo(deadline);
        *n = 0;
        ++m_emptyReads;
    }
    m_events.push_back({std::this_thread::get_id(), false, 0, *n});
    return DEVIO_OK;
}

std::vector<FakeHidDevice::Request> FakeHidDevice::requests() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_requests;
}

std::vector<Bytes> FakeHidDevice::writtenReports() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_written;
}

std::vector<uint32_t> FakeHidDevice::writeKinds() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_kinds;
}

std::vector<uint64_t> FakeHidDevice::readTimeouts() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_readTimeouts;
}

size_t FakeHidDevice::readCalls() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_readCalls;
}

size_t FakeHidDevice::emptyReads() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_emptyReads;
}

size_t FakeHidDevice::pendingReports() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_outgoing.size();
}

std::vector<std::string> FakeHidDevice::problems() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_problems;
}

std::vector<FakeHidDevice::Event> FakeHidDevice::events() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_events;
}

// ---- registry glue ---------------------------------------------------------------

namespace {

using Devices = NamedDevices<FakeHidDevice>;

uint32_t sendReport(void *handle, _deviceContext *context, const unsigned char *out, size_t outLength,
                    unsigned char *in, size_t *inLength) {
    auto *device = static_cast<FakeHidDevice *>(handle);
    if (device == nullptr || context == nullptr) return DEVIO_ARGUMENTBAD;
    // Mode 1 writes and mode 2 reads; any other mode is refused.
    switch (context->mode) {
        case DEVIO_MODE_WRITE: return device->hostWrite(context, out, outLength);
        case DEVIO_MODE_READ: return device->hostRead(context, in, inLength);
        default: return DEVIO_CALL_NOT_SUPPORTED;
    }
}

}  // namespace

uint32_t registerHidDeviceType(int deviceType) {
    const DeviceIoFuncList list = {Devices::enumerate, Devices::connect, Devices::disconnect, sendReport, nullptr};
    return DeviceIo_AddUserDeviceType(deviceType, &list);
}

// Devices are looked up by these names, not by device type.
void attachHidDevice(const std::string &name, FakeHidDevice *device) { Devices::attach(name, device); }

void detachHidDevice(const std::string &name) { Devices::detach(name); }

}  // namespace bvemu
