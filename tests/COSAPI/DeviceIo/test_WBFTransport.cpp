// The WBF transport: against a scripted device type for its exact traffic,
// and against emulated modules through the USB transport and real libusb.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <deque>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "COSAPI/DeviceIo/DeviceIo.h"
#include "COSAPI/DeviceIo/DeviceIoSettings.h"
#include "COSAPI/DeviceIo/USBWBF.h"
#include "COSAPI/transport/BaseAPIEx_WBFKey.h"
#include "emulator/module/FingerModule.h"
#include "emulator/usb/UsbTestbed.h"
#include "support/Wait.h"

namespace {

using Bytes = std::vector<unsigned char>;
using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

// Drives BaseAPIEx_WBFKey two ways. The first is a device type registered with DeviceIo whose send
// function records every exchange in a shared script and answers from queued results. The second
// is the USB device type talking to an emulated finger module on a umockdev testbed. Scripted
// tests check framing, chunking, retries, interrupt waits and write locking against the recorded
// exchanges; USB tests check round trips, encryption, injected faults, suspend, unplug and
// threading against the module's command log. Table-driven tests call SetUp and TearDown again
// around each row so every row starts from an empty script and a new handle.
constexpr uint8_t kSystemInfo = 0xA1;

// Builds a control record whose time-out the transport is told to honour: timeoutValid is 1 and
// timeout holds milliseconds. The last test also passes 0 here, as a record that names no bound.
_cosDeviceContext timeoutContext(uint64_t ms) {
    _cosDeviceContext c{};
    c.timeoutValid = 1;
    c.timeout = ms;
    return c;
}

// Layout: the letters BRVL, the kind byte, a two-byte big-endian body length, then the body. A
// 53-byte body gets the length bytes 0x00 0x35, and a 60000-byte body gets 0xEA 0x60.
Bytes frameOf(unsigned char kind, const Bytes &body) {
    const Bytes head = {'B', 'R', 'V', 'L', kind, static_cast<unsigned char>(body.size() >> 8),
                        static_cast<unsigned char>(body.size() & 0xFF)};
    Bytes f(head.size() + body.size());
    // The inner copy returns the position just past the header in f, which is where the outer copy
    // starts writing the body.
    std::copy(body.begin(), body.end(), std::copy(head.begin(), head.end(), f.begin()));
    return f;
}

// ---- a scripted device type ------------------------------------------------------

struct Exchange {
    // One call of the scripted send: the control record's mode and kind (0 when no record came),
    // the bytes written (empty for reads) and the call time, used for order and timing checks.
    uint32_t mode;
    uint32_t kind;
    Bytes out;
    Clock::time_point at;
};

// Shared by the send function and the tests, and touched from the transport's threads as well as
// the test's, so every access holds the mutex. Each queue is consumed front first, one entry per
// call of its mode.
struct Script {
    std::mutex mutex;
    std::vector<Exchange> seen;
    std::deque<uint32_t> writeResults;                  // default OK
    std::deque<std::pair<uint32_t, Bytes>> reads;       // result and bytes; none left: timeout
    std::deque<std::pair<uint32_t, Bytes>> interrupts;  // none left: OK, empty
} g_script;
// Only its address is used, as the non-null handle scriptedConnect returns; none of the scripted
// functions look at the handle.
int g_token;

uint32_t scriptedEnum(void *, char *, size_t *bytes, size_t *count) {
    *bytes = 0;
    *count = 0;
    return DEVIO_OK;
}
uint32_t scriptedConnect(const char *, void *, void **handle) {
    *handle = &g_token;
    return DEVIO_OK;
}
uint32_t scriptedDisconnect(void *, void *) { return DEVIO_OK; }
// Every call is logged before anything else, including suspend requests and failing calls, so the
// tests' write and read counts include failed tries.
uint32_t scriptedSend(void *, _deviceContext *control, const unsigned char *out, size_t outLength, unsigned char *in,
                      size_t *inLength) {
    std::lock_guard<std::mutex> guard(g_script.mutex);
    const uint32_t mode = control ? control->mode : 0;
    g_script.seen.push_back(
        {mode, control ? control->kind : 0, out ? Bytes(out, out + outLength) : Bytes(), Clock::now()});
    // A selective-suspend request answers OK without consuming any queue, whatever its mode.
    if (control && control->kind == DEVIO_KIND_SELECTIVE_SUSPEND) return DEVIO_OK;
    if (mode == DEVIO_MODE_WRITE) {
        // No queued write result means the write succeeds.
        if (g_script.writeResults.empty()) return DEVIO_OK;
        const uint32_t r = g_script.writeResults.front();
        g_script.writeResults.pop_front();
        return r;
    }
    // Interrupt reads and plain reads each draw from their own queue.
    auto &queue = mode == DEVIO_MODE_INTERRUPT_READ ? g_script.interrupts : g_script.reads;
    // An empty queue behaves differently by mode: an interrupt read succeeds with zero bytes,
    // while a plain read times out.
    if (queue.empty()) {
        if (mode == DEVIO_MODE_INTERRUPT_READ) {
            *inLength = 0;
            return DEVIO_OK;
        }
        return DEVIO_TIMEOUT;
    }
    auto next = queue.front();
    queue.pop_front();
    // A queued failure is returned without touching the buffer or *inLength.
    if (next.first != DEVIO_OK) return next.first;
    // The entry is already popped, so a reply longer than the caller's buffer is lost and the next
    // read gets the following entry.
    if (*inLength < next.second.size()) return DEVIO_BUFFER_TOO_SMALL;
    if (!next.second.empty()) std::memcpy(in, next.second.data(), next.second.size());
    *inLength = next.second.size();
    return DEVIO_OK;
}
uint32_t scriptedReset(void *, void *, unsigned char *, size_t *) { return DEVIO_OK; }

// The function table registered under kType for each test.
const DeviceIoFuncList kScripted = {scriptedEnum, scriptedConnect, scriptedDisconnect, scriptedSend, scriptedReset};

class WBFScripted : public ::testing::Test {
protected:
    // The user device type number kScripted is registered under in SetUp and removed under in
    // TearDown.
    static constexpr int kType = 7341;
    // Also called again between the rows of a table: starts from a clean script and handle.
    void SetUp() override {
        // Releases the handle and type left by a previous row, so calling SetUp in a loop never
        // keeps two connections; on the first call handle is null and only the type deletion runs.
        TearDown();
        {
            std::lock_guard<std::mutex> guard(g_script.mutex);
            g_script.seen.clear();
            g_script.writeResults.clear();
            g_script.reads.clear();
            g_script.interrupts.clear();
        }
        // An ASSERT in a void SetUp returns early, leaving handle null for the rest of that test
        // or row.
        ASSERT_EQ(DEVIO_OK, DeviceIo_AddUserDeviceType(kType, &kScripted));
        DeviceIoEnumElement element{};
        element.deviceType = kType;
        ASSERT_EQ(DEVIO_OK, DeviceIo_Connect_Ex(&element, nullptr, &handle));
    }
    // Also called between the rows of a table, so it may run twice.
    void TearDown() override {
        if (handle) DeviceIo_DisConnect_Ex(handle, nullptr);
        handle = nullptr;
        DeviceIo_DeleteUserDeviceType(kType);
    }
    // Returns a copy taken under the lock, so callers can iterate over it while the transport
    // keeps appending.
    std::vector<Exchange> seen() {
        std::lock_guard<std::mutex> guard(g_script.mutex);
        return g_script.seen;
    }
    // Queues the answer to one plain read; a result other than DEVIO_OK makes that read fail and
    // the bytes are never delivered.
    void reply(uint32_t result, Bytes bytes = {}) {
        std::lock_guard<std::mutex> guard(g_script.mutex);
        g_script.reads.emplace_back(result, std::move(bytes));
    }

    // A reply packet of the module: status OK and the data.
    static Bytes moduleReply(const Bytes &data) {
        Bytes payload = {0x00};
        payload.insert(payload.end(), data.begin(), data.end());
        Bytes packet;
        EXPECT_EQ(COSAPI_OK, CmdProtocal_WBFKey::appendModulePacket(nullptr, payload.data(), payload.size(), nullptr,
                                                                    0, packet));
        return frameOf(0xC0, packet);
    }

    DeviceIoHandle *handle = nullptr;
};

// A command set name the WBF protocol does not frame, so sendCommand and sendOutput reject it
// before any exchange.
class UnknownSet : public CmdSet {
public:
    UnknownSet() : CmdSet("CMDSET_UKEY") {}
};

// The constructor argument is the pause in milliseconds, 0 by default. The cascade defaults are
// 53-byte chunks with two length bytes, marked 0xC1 before the last chunk and 0xC0 on it.
TEST_F(WBFScripted, ConstructionDefaults) {
    BaseAPIEx_WBFKey transport(10);
    EXPECT_NE(nullptr, dynamic_cast<CmdProtocal_WBFKey *>(transport.getProtocal()));
    const CascadeConfig &c = transport.cascadeConfig();
    EXPECT_EQ(Bytes({'B', 'R', 'V', 'L', 0xC1}), c.chunkHeader);
    EXPECT_EQ(Bytes({'B', 'R', 'V', 'L', 0xC0}), c.lastChunkHeader);
    EXPECT_EQ(2u, c.chunkLengthBytes);
    EXPECT_EQ(2u, c.lastChunkLengthBytes);
    EXPECT_EQ(53u, c.chunkSize);
    EXPECT_FALSE(transport.cascade());
    EXPECT_FALSE(transport.waitInterruptBeforeInput());
    EXPECT_EQ(nullptr, transport.activeCryptParam());
    EXPECT_EQ(nullptr, transport.feature());
    EXPECT_EQ(10u, transport.pause());
    EXPECT_EQ(CmdCryptParam::BUFFER_SIZE, transport.cryptParam().m_key.capacity());
    EXPECT_EQ(0u, BaseAPIEx_WBFKey().pause());
    EXPECT_EQ(COSAPI_OK, transport.initCommunicateMutex(nullptr, 0));
}

// The first two calls fail on the unknown command set, the third on the null request; an empty
// exchange log shows none of them wrote or read.
TEST_F(WBFScripted, UnframableRequestsNeverReachTheDevice) {
    BaseAPIEx_WBFKey transport;
    ProtocalParam_WBFKey param;
    UnknownSet unknown;
    CmdSet_SModule response;
    response.resetInData();
    EXPECT_EQ(COSAPI_CMDSET_NOT_SUPPORT, transport.sendCommand(handle, nullptr, nullptr, nullptr, &param, &unknown,
                                                               &response));
    EXPECT_EQ(COSAPI_CMDSET_NOT_SUPPORT, transport.sendOutput(handle, nullptr, nullptr, nullptr, &param, &unknown));
    EXPECT_EQ(COSAPI_ARGUMENTBAD, transport.sendCommand(handle, nullptr, nullptr, nullptr, &param, nullptr, &response));
    EXPECT_TRUE(seen().empty());
}

// Each row queues `failures` failed reads, then one good reply. A DEVIO_COMMUNICATE_FAIL read
// makes the transport write the same frame again and read again. Two failures give 3 writes and 3
// reads ending in COSAPI_OK; four give 4 of each and COSAPI_COMMUNICATE_FAIL, with the good reply
// never read. A timeout or short buffer ends the command after one try.
TEST_F(WBFScripted, WholeCommandRepeatedWhileTheReadFailsToCommunicate) {
    BaseAPIEx_WBFKey transport;
    ProtocalParam_WBFKey param;
    CmdSet_SModule request;
    ASSERT_EQ(COSAPI_OK, request.compose(kSystemInfo, nullptr, 0));
    // Written once (the no-repeat option): only the read is tried again.
    CmdControlParam once;
    // With m_noRepeatAfterWrite the frame is written once and only the read is tried again, so
    // writes stay at 1 while reads match the plain rows.
    once.m_noRepeatAfterWrite = true;
    const struct {
        const char *what;
        const CmdControlParam *control;
        int failures;
        uint32_t failure;
        uint32_t result;
        size_t writes;
        size_t reads;
    } cases[] = {
        {"two failed reads, then the reply", nullptr, 2, DEVIO_COMMUNICATE_FAIL, COSAPI_OK, 3, 3},
        {"four failed reads", nullptr, 4, DEVIO_COMMUNICATE_FAIL, COSAPI_COMMUNICATE_FAIL, 4, 4},
        {"a timeout is not repeated", nullptr, 1, DEVIO_TIMEOUT, COSAPI_DEV_TIMEOUT, 1, 1},
        {"a short buffer is not repeated", nullptr, 1, DEVIO_BUFFER_TOO_SMALL, COSAPI_BUFFER_TOO_SMALL, 1, 1},
        {"written once, two failed reads, then the reply", &once, 2, DEVIO_COMMUNICATE_FAIL, COSAPI_OK, 1, 3},
        {"written once, four failed reads", &once, 4, DEVIO_COMMUNICATE_FAIL, COSAPI_COMMUNICATE_FAIL, 1, 4},
    };
    for (const auto &c : cases) {
        // Resets the script and reconnects per row; the TearDown at the loop's end leaves handle
        // null, so the fixture's own TearDown only deletes the type again.
        SetUp();
        for (int i = 0; i < c.failures; ++i) reply(c.failure);
        reply(DEVIO_OK, moduleReply({1, 2, 3}));
        CmdSet_SModule response;
        response.resetInData();
        EXPECT_EQ(c.result, transport.sendCommand(handle, nullptr, nullptr, c.control, &param, &request, &response))
            << c.what;
        size_t writes = 0, reads = 0;
        Bytes first;
        for (const auto &e : seen()) {
            reads += e.mode == DEVIO_MODE_READ ? 1 : 0;
            if (e.mode != DEVIO_MODE_WRITE) continue;
            // The first write becomes the reference that every later write must equal byte for
            // byte.
            if (writes++ == 0) first = e.out;
            EXPECT_EQ(first, e.out) << c.what;  // the same frame every time
        }
        EXPECT_EQ(c.writes, writes) << c.what;
        EXPECT_EQ(c.reads, reads) << c.what;
        if (c.result == COSAPI_OK) {
            EXPECT_EQ(3u, response.m_inLen);
            EXPECT_EQ(0, response.m_status);
        }
        TearDown();
    }
}

// The first write result is queued as DEVIO_COMMUNICATE_FAIL. Unlike a failed read, a failed write
// is returned at once without a retry or read, so exactly one exchange is logged.
TEST_F(WBFScripted, WriteFailureReturnsAtOnceWithoutARead) {
    BaseAPIEx_WBFKey transport;
    ProtocalParam_WBFKey param;
    CmdSet_SModule request, response;
    request.compose(kSystemInfo, nullptr, 0);
    {
        std::lock_guard<std::mutex> guard(g_script.mutex);
        g_script.writeResults.push_back(DEVIO_COMMUNICATE_FAIL);
    }
    EXPECT_EQ(COSAPI_COMMUNICATE_FAIL,
              transport.sendCommand(handle, nullptr, nullptr, nullptr, &param, &request, &response));
    ASSERT_EQ(1u, seen().size());
    EXPECT_EQ(DEVIO_MODE_WRITE, seen()[0].mode);
}

// With cascade on, the 113 body bytes go out as 53, 53 and 7: two chunks of kind 0xC1 and a last
// chunk of kind 0xC0, each holding its slice of the body under its own length field.
TEST_F(WBFScripted, CascadeWritesChunksOfFiftyThreeBytes) {
    BaseAPIEx_WBFKey transport;
    transport.set_cascade_communicate(true);
    ProtocalParam_WBFKey param;
    Bytes body(113);
    for (size_t i = 0; i < body.size(); ++i) body[i] = static_cast<unsigned char>(i);
    CmdSet_BinStream request;
    ASSERT_EQ(COSAPI_OK, request.compose(body.data(), body.size()));  // a 120-byte frame
    ASSERT_EQ(COSAPI_OK, transport.sendOutput(handle, nullptr, nullptr, nullptr, &param, &request));
    const auto exchanges = seen();
    ASSERT_EQ(3u, exchanges.size());
    EXPECT_EQ(frameOf(0xC1, Bytes(body.begin(), body.begin() + 53)), exchanges[0].out);
    EXPECT_EQ(frameOf(0xC1, Bytes(body.begin() + 53, body.begin() + 106)), exchanges[1].out);
    EXPECT_EQ(frameOf(0xC0, Bytes(body.begin() + 106, body.end())), exchanges[2].out);
    for (const auto &e : exchanges) EXPECT_EQ(DEVIO_MODE_WRITE, e.mode);

    // An empty stream goes out as one empty last chunk; 53 bytes as one last chunk.
    for (size_t size : {size_t(0), size_t(53)}) {
        SetUp();
        Bytes bytes(size, 0x5A);
        // For size 0, compose gets a non-null pointer with length 0, and the expected chunk is an
        // empty 0xC0 frame with length bytes 0x00 0x00. A 53-byte stream fills exactly one chunk
        // and goes out as the last chunk, not as a 0xC1 chunk followed by an empty one.
        request.compose(size ? bytes.data() : body.data(), size);
        ASSERT_EQ(COSAPI_OK, transport.sendOutput(handle, nullptr, nullptr, nullptr, &param, &request));
        ASSERT_EQ(1u, seen().size()) << size;
        EXPECT_EQ(frameOf(0xC0, bytes), seen()[0].out) << size;
        TearDown();
    }
}

// The 0xC1 chunk of 20 bytes is followed by the 0xC0 chunk of 5. Reading stops at the 0xC0 chunk
// and the bodies are joined: 25 bytes, the first from the first chunk and the last from the
// second.
TEST_F(WBFScripted, CascadeReadsAChainIntoOneFrame) {
    BaseAPIEx_WBFKey transport;
    transport.set_cascade_communicate(true);
    ProtocalParam_WBFKey param;
    reply(DEVIO_OK, frameOf(0xC1, Bytes(20, 0x11)));
    reply(DEVIO_OK, frameOf(0xC0, Bytes(5, 0x22)));
    CmdSet_BinStream response;
    response.resetInData();
    ASSERT_EQ(COSAPI_OK, transport.sendInput(handle, nullptr, nullptr, nullptr, &param, &response));
    ASSERT_EQ(25u, response.m_inLen);
    EXPECT_EQ(0x11, response.m_inData[0]);
    EXPECT_EQ(0x22, response.m_inData[24]);
}

TEST_F(WBFScripted, CascadeReadFailures) {
    BaseAPIEx_WBFKey transport;
    transport.set_cascade_communicate(true);
    ProtocalParam_WBFKey param;
    // A 60000-byte intermediate chunk, with length bytes 0xEA 0x60.
    const Bytes fullChunk = frameOf(0xC1, Bytes(60000, 0x33));
    // Rows, in order. An empty read is rejected as a bad argument. Six bytes are shorter than the
    // seven-byte header. Kind 0xC2 is neither chunk kind. Two 60000-byte chunks exceed what the
    // transport collects, so it stops after the second read without taking the third. 60000 plus
    // 6000 makes 66000, more than the 65535 a two-byte length can state.
    const struct {
        const char *what;
        std::vector<Bytes> chunks;
        uint32_t result;
        size_t reads;
    } cases[] = {
        {"an empty read", {Bytes()}, COSAPI_ARGUMENTBAD, 1},
        {"a chunk shorter than its header", {Bytes({'B', 'R', 'V', 'L', 0xC0, 0x00})}, COSAPI_RECEIVE_DATA_INVALID, 1},
        {"a chunk with a foreign header", {frameOf(0xC2, Bytes(3, 1))}, COSAPI_RECEIVE_DATA_INVALID, 1},
        {"more than the work buffer: stops at the chunk that would not fit",
         {fullChunk, frameOf(0xC1, Bytes(60000, 0x44)), frameOf(0xC0, Bytes(1, 0))},
         COSAPI_BUFFER_TOO_SMALL,
         2},
        {"a body its length field cannot state", {fullChunk, frameOf(0xC0, Bytes(6000, 0x55))},
         COSAPI_RECEIVE_DATA_INVALID, 2},
    };
    for (const auto &c : cases) {
        SetUp();
        for (const auto &chunk : c.chunks) reply(DEVIO_OK, chunk);
        CmdSet_BinStream response;
        response.resetInData();
        EXPECT_EQ(c.result, transport.sendInput(handle, nullptr, nullptr, nullptr, &param, &response)) << c.what;
        // sendInput writes nothing here, so every logged exchange is a read.
        EXPECT_EQ(c.reads, seen().size()) << c.what;
        TearDown();
    }
}

// With the interrupt wait on, an interrupt read comes first. The empty interrupt queue answers OK
// with no bytes, so the plain read follows. In the second half, a queued interrupt timeout ends
// sendInput with COSAPI_DEV_TIMEOUT before any read, leaving one exchange.
TEST_F(WBFScripted, InterruptWaitComesBeforeEachRead) {
    BaseAPIEx_WBFKey transport;
    transport.set_wait_interrupt_before_input(true);
    ProtocalParam_WBFKey param;
    // A reply holding only the status byte.
    reply(DEVIO_OK, moduleReply({}));
    CmdSet_SModule response;
    response.resetInData();
    ASSERT_EQ(COSAPI_OK, transport.sendInput(handle, nullptr, nullptr, nullptr, &param, &response));
    ASSERT_EQ(2u, seen().size());
    EXPECT_EQ(DEVIO_MODE_INTERRUPT_READ, seen()[0].mode);
    EXPECT_EQ(DEVIO_MODE_READ, seen()[1].mode);

    // Resets the script and reconnects mid-test; the fixture's TearDown releases this second
    // handle.
    SetUp();
    {
        std::lock_guard<std::mutex> guard(g_script.mutex);
        g_script.interrupts.emplace_back(DEVIO_TIMEOUT, Bytes());
    }
    EXPECT_EQ(COSAPI_DEV_TIMEOUT, transport.sendInput(handle, nullptr, nullptr, nullptr, &param, &response));
    EXPECT_EQ(1u, seen().size());
}

// The context marks the write as a selective-suspend request, with a pointer to the idle time in
// milliseconds. The scripted send answers it with OK and records its kind.
TEST_F(WBFScripted, SelectiveSuspendRequestAndTheTimingKnobs) {
    BaseAPIEx_WBFKey transport(60);
    ProtocalParam_WBFKey param;
    CmdSet_SModule request;
    request.compose(0xFE, nullptr, 0);
    uint64_t idle = 5000;
    _cosDeviceContext context{};
    context.kind = DEVIO_KIND_SELECTIVE_SUSPEND;
    context.argument = &idle;
    auto start = Clock::now();
    ASSERT_EQ(COSAPI_OK, transport.sendOutput(handle, &context, nullptr, nullptr, &param, &request));
    EXPECT_GE(Clock::now() - start, milliseconds(55));  // the pause still applies
    ASSERT_EQ(1u, seen().size());
    EXPECT_EQ(DEVIO_KIND_SELECTIVE_SUSPEND, seen()[0].kind);
    EXPECT_EQ(DEVIO_MODE_WRITE, seen()[0].mode);

    // The delay after write holds the write lock: a second writer, started
    // once the first one's write is through, writes no sooner than the delay
    // after it. (A second writer that a busy machine starts late proves less,
    // but the test does not fail for it.)
    BaseAPIEx_WBFKey quick;
    ProtocalParam_WBFKey slow;
    // A 1000 ms delay after the write, which by the comment above is spent holding the write lock.
    slow.m_delayAfterWrite = 1000;
    std::thread first([&] { quick.sendOutput(handle, nullptr, nullptr, nullptr, &slow, &request); });
    // The first writer's write is the second logged exchange, after the suspend request; only then
    // does the main thread start the second writer.
    const auto firstWritten =
        bvtest::eventually([&] { return seen().size() >= 2; }, "the first writer's write to reach the device");
    const uint32_t second =
        firstWritten ? quick.sendOutput(handle, nullptr, nullptr, nullptr, &param, &request) : COSAPI_UNKOWN;
    first.join();
    ASSERT_TRUE(firstWritten);
    ASSERT_EQ(COSAPI_OK, second);
    const auto writes = seen();
    // Exchange 0 is the suspend request, 1 the first writer and 2 the second; the gap between the
    // last two must cover the whole delay.
    ASSERT_EQ(3u, writes.size());
    EXPECT_GE(writes[2].at - writes[1].at, milliseconds(slow.m_delayAfterWrite));
}

// ---- emulated modules over USB -----------------------------------------------------

class WBFOverUsb : public ::testing::Test {
protected:
    void SetUp() override {
        // A fatal failure in SetUp skips the test body, so without the preload every USB test
        // fails with this message.
        ASSERT_TRUE(bvemu::UsbTestbed::preloadActive()) << "run under libumockdev-preload (ctest sets LD_PRELOAD)";
        std::string error;
        // The testbed is shared between tests. Each test creates its own module on it, destroyed
        // with the fixture through the unique_ptr.
        testbed = bvemu::UsbTestbed::shared(&error);
        ASSERT_NE(nullptr, testbed) << error;
        bvemu::ModuleConfig config;
        config.name = "wbf";
        config.vendorId = BV_USB_VENDOR_ID;  // the test's configuration: the build's vendor id
        config.productId = 0x8051;
        // PlainRoundTrip finds this capacity, 80, at byte 4 of the system-info reply.
        config.capacity = 80;
        module = bvemu::FingerModule::create(*testbed, config, &error);
        ASSERT_NE(nullptr, module) << error;
        ASSERT_TRUE(connect());
    }
    void TearDown() override {
        if (handle) DeviceIo_DisConnect_Ex(handle, nullptr);
        // Puts back the settings a test changed, such as the USB transfer limit set by the last
        // test.
        cosapi::deviceio::resetSettings();
    }
    bool connect() {
        DeviceIoEnumElement element{};
        element.deviceType = DEVTYPE_USB_116;
        // Selects the device by the name the module has on the testbed; snprintf truncates to the
        // field and terminates it.
        std::snprintf(element.name, sizeof element.name, "%s", module->deviceName().c_str());
        return DeviceIo_Connect_Ex(&element, nullptr, &handle) == DEVIO_OK;
    }

    // Composes the request, with null data when none is given, clears the response and sends under
    // a time-out context. The transport's active crypt parameter, null unless a test set one,
    // decides whether the request goes out enciphered.
    uint32_t command(BaseAPIEx_WBFKey &transport, uint8_t code, CmdSet_SModule &response, uint64_t timeoutMs = 2000,
                     const Bytes &data = {}) {
        _cosDeviceContext context = timeoutContext(timeoutMs);
        ProtocalParam_WBFKey param;
        CmdSet_SModule request;
        request.compose(code, data.empty() ? nullptr : data.data(), data.size());
        response.resetInData();
        return transport.sendCommand(handle, &context, transport.activeCryptParam(), nullptr, &param, &request,
                                     &response);
    }

    // A command whose reply the module holds at `reply` has been carried out,
    // and the host's read waits for the reply.
    ::testing::AssertionResult commandWaitsForItsReply(const bvtest::Gate &reply) {
        ::testing::AssertionResult held = reply.reached();
        if (!held) return held;
        return bvtest::eventually([&] { return module->usb().pendingInTransfers(bvemu::FingerModule::kBulkIn) > 0; },
                                  "the host's read of the held reply");
    }

    // The time-out of a command whose reply the test holds: as long as the
    // test is prepared to wait, so that only the test's gate ends the wait.
    static constexpr uint64_t kHeldTimeoutMs = bvtest::kWaitDeadline.count();

    // Counts log entries for one code; a repeated command is logged once per write, so this counts
    // tries.
    size_t received(int code) {
        size_t n = 0;
        for (const auto &r : module->commandLog()) n += r.command == code;
        return n;
    }

    bvemu::UsbTestbed *testbed = nullptr;
    std::unique_ptr<bvemu::FingerModule> module;
    DeviceIoHandle *handle = nullptr;
};

// The system-info reply is 38 bytes: the test checks byte 0, the configured capacity at byte 4,
// and the text SN-wbf at bytes 6 to 11. With no crypt parameter active, the module logs the
// request as plain.
TEST_F(WBFOverUsb, PlainRoundTrip) {
    BaseAPIEx_WBFKey transport(10);
    CmdSet_SModule response;
    ASSERT_EQ(COSAPI_OK, command(transport, kSystemInfo, response));
    EXPECT_EQ(0, response.m_status);
    ASSERT_EQ(38u, response.m_inLen);
    EXPECT_EQ(0x04, response.m_inData[0]);  // the firmware id as reported
    EXPECT_EQ(80, response.m_inData[4]);
    EXPECT_EQ(0, std::memcmp(response.m_inData.get() + 6, "SN-wbf", 6));
    ASSERT_EQ(1u, module->commandLog().size());
    EXPECT_FALSE(module->commandLog()[0].enciphered);
}

// Module and transport get the same 16-byte key and IV for SM4 in CBC mode before the transport's
// parameter is made active. The module logs both commands as enciphered, and the data it
// deciphered matches what was sent.
TEST_F(WBFOverUsb, KeyedRoundTrip) {
    const Bytes key = {0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef, 0xfe, 0xdc, 0xba, 0x98, 0x76, 0x54, 0x32, 0x10};
    const Bytes iv(16, 0x3C);
    module->setChannelKey(key, iv);
    BaseAPIEx_WBFKey transport;
    ASSERT_EQ(COSAPI_OK, transport.cryptParam().setSymmKey(CMDCRYPT_ALG_SM4, CMDCRYPT_MODE_CBC, key.data(), key.size(),
                                                          iv.data(), iv.size()));
    transport.setActiveCryptParam(&transport.cryptParam());
    CmdSet_SModule response;
    // The verification over a candidate list: a command that takes data.
    ASSERT_EQ(COSAPI_OK, command(transport, 0x33, response, 2000, {0x01, 0x02}));
    EXPECT_EQ(0, response.m_status);
    EXPECT_EQ(0u, response.m_inLen);
    ASSERT_EQ(COSAPI_OK, command(transport, kSystemInfo, response, 2000));
    EXPECT_EQ(0, response.m_status);
    EXPECT_EQ(38u, response.m_inLen);
    auto log = module->commandLog();
    ASSERT_EQ(2u, log.size());
    EXPECT_TRUE(log[0].enciphered);
    EXPECT_EQ(Bytes({0x01, 0x02}), log[0].data);
    EXPECT_TRUE(log[1].enciphered);

    // A wrong key on the module side: it cannot read the request, and says so
    // with its state-invalid status alone, in plain.
    module->setChannelKey(Bytes(16, 0x77), iv);
    // The transport still returns COSAPI_OK: the failure shows only as status 0xFA in the
    // response, and the module records the problem as decipher.
    EXPECT_EQ(COSAPI_OK, command(transport, kSystemInfo, response));
    EXPECT_EQ(0xFA, response.m_status);
    EXPECT_EQ(0u, response.m_inLen);
    EXPECT_EQ("decipher", module->commandLog().back().problem);
    // Back to plain.
    transport.setActiveCryptParam(nullptr);
    EXPECT_EQ(COSAPI_OK, command(transport, kSystemInfo, response));
    EXPECT_FALSE(module->commandLog().back().enciphered);
}

// Each row injects one fault, runs one command under the row's time-out, and checks the result and
// how often the module received the command. Stalls are tried again like failed reads: two stalls
// leave the third try to succeed, four use up all the tries. Time-outs and malformed replies end
// after one try. The clean command at the end of each row shows the transport was left usable.
TEST_F(WBFOverUsb, ModuleFaultsAndWhatTheCommandAnswers) {
    BaseAPIEx_WBFKey transport;
    const struct {
        const char *fault;
        uint32_t result;
        size_t tries;
        uint64_t timeoutMs;
    } cases[] = {
        {"stall:times=2", COSAPI_OK, 3, 2000},
        {"stall:times=4", COSAPI_COMMUNICATE_FAIL, 4, 2000},
        {"no-reply", COSAPI_DEV_TIMEOUT, 1, 200},
        {"slow:amount=1500", COSAPI_DEV_TIMEOUT, 1, 150},
        {"slow:amount=100", COSAPI_OK, 1, 2000},
        {"corrupt-crc", COSAPI_RECEIVE_DATA_INVALID, 1, 2000},
        {"wrong-header", COSAPI_RECEIVE_DATA_INVALID, 1, 2000},
        {"truncate", COSAPI_RECEIVE_DATA_INVALID, 1, 2000},
        {"truncate:amount=40", COSAPI_RECEIVE_DATA_INVALID, 1, 2000},
    };
    for (const auto &c : cases) {
        module->clearCommandLog();
        bvemu::Fault fault;
        std::string error;
        ASSERT_TRUE(bvemu::Fault::parse(c.fault, &fault, &error)) << error;
        module->injectFault(fault);
        CmdSet_SModule response;
        EXPECT_EQ(c.result, command(transport, kSystemInfo, response, c.timeoutMs)) << c.fault;
        EXPECT_EQ(c.tries, received(kSystemInfo)) << c.fault;
        // A late reply must not be taken for the next command's: wait for it and drain it.
        if (std::string(c.fault).rfind("slow", 0) == 0 && c.result != COSAPI_OK) {
            _cosDeviceContext context = timeoutContext(10000);
            ProtocalParam_WBFKey param;
            transport.sendInput(handle, &context, nullptr, nullptr, &param, &response);
        }
        module->clearFaults();
        ASSERT_EQ(COSAPI_OK, command(transport, kSystemInfo, response)) << c.fault << ": the next command";
    }
}

// The 0xFE request, sent as selective suspend with 250 ms of idle time, reaches the USB transport
// but never the module.
TEST_F(WBFOverUsb, SelectiveSuspendClosesAndTheNextCommandReopens) {
    BaseAPIEx_WBFKey transport(10);
    uint64_t idle = 250;
    _cosDeviceContext context{};
    context.kind = DEVIO_KIND_SELECTIVE_SUSPEND;
    context.argument = &idle;
    ProtocalParam_WBFKey param;
    CmdSet_SModule request;
    request.compose(0xFE, nullptr, 0);
    ASSERT_EQ(COSAPI_OK, transport.sendOutput(handle, &context, nullptr, nullptr, &param, &request));
    EXPECT_TRUE(module->commandLog().empty());  // never transmitted
    // The GET_CAPABILITIES ioctl count serves as the test's count of device opens, taken before
    // the monitor closes the handle.
    const unsigned opens = module->usb().ioctlCount("GET_CAPABILITIES");
    // Reaches into the USB transport's device record to see when its monitor has closed the
    // handle.
    auto *device = static_cast<USB_WBF_LIBUSB_DEVICE *>(handle->transportHandle);
    ASSERT_TRUE(bvtest::eventually(
        [&] {
            // Takes both mutexes, out first, so m_handle is read while no transfer holds them.
            std::lock_guard<std::recursive_mutex> out(*device->m_outMutex);
            std::lock_guard<std::recursive_mutex> in(*device->m_inMutex);
            if (device->m_handle) return false;
            // The monitor reads the idle time under both mutexes: stretched
            // here, it cannot close the handle again between the write and
            // the read of a command slowed down by a busy machine.
            device->m_idleTime = 3600 * 1000;
            return true;
        },
        "the monitor to close the idle handle"));
    CmdSet_SModule response;
    ASSERT_EQ(COSAPI_OK, command(transport, kSystemInfo, response));
    // The command reopened the device exactly once.
    EXPECT_EQ(opens + 1, module->usb().ioctlCount("GET_CAPABILITIES"));
}

// The fault unplugs the module during the command. The command must fail, and since every try ends
// by its 1000 ms time-out, it must end in less than kMaxTries times that. Once the module is gone,
// the handle is closed and nulled so TearDown skips it. After the replug, enumeration must find
// exactly one device under the old name, and a new connection must work.
TEST_F(WBFOverUsb, UnplugInTheMiddleFailsCleanlyAndTheReplugWorks) {
    BaseAPIEx_WBFKey transport(10);
    module->injectFault({bvemu::FaultKind::Unplug, 1, 0, -1});
    CmdSet_SModule response;
    constexpr uint64_t kTimeoutMs = 1000;
    const auto start = Clock::now();
    const uint32_t r = command(transport, kSystemInfo, response, kTimeoutMs);
    EXPECT_NE(COSAPI_OK, r);
    // Every try ends by the command's time-out at the latest: nothing waits for a module that is gone.
    EXPECT_LT(Clock::now() - start, BaseAPIEx_WBFKey::kMaxTries * milliseconds(kTimeoutMs));
    EXPECT_NE(COSAPI_OK, command(transport, kSystemInfo, response, 300));
    ASSERT_TRUE(bvtest::eventually([&] { return !module->plugged(); }, "the module to leave the bus"));
    DeviceIo_DisConnect_Ex(handle, nullptr);
    handle = nullptr;

    ASSERT_TRUE(module->replug());
    DeviceIoEnumElement elements[4];
    size_t count = 4;
    ASSERT_EQ(DEVIO_OK, DeviceIo_EnumDevice_Ex(nullptr, elements, &count));
    ASSERT_EQ(1u, count);
    EXPECT_EQ(module->deviceName(), elements[0].name);
    ASSERT_TRUE(connect());
    ASSERT_EQ(COSAPI_OK, command(transport, kSystemInfo, response));
}

TEST_F(WBFOverUsb, CommandsOfTwoThreadsNeverInterleave) {
    BaseAPIEx_WBFKey transport;
    // An echo command: its reply data is the request data, so the second reply can be told from
    // the first by length and content.
    module->addCommand(0x55, [](bvemu::CommandContext &, const std::vector<uint8_t> &data) {
        bvemu::ModuleReply reply;
        reply.data = data;
        return reply;
    });
    // The first command's reply waits until the test lets it go, and the
    // second command must not be written before that.
    bvtest::Gate firstReply;
    module->holdReply(kSystemInfo, firstReply);
    std::atomic<uint32_t> firstResult{COSAPI_UNKOWN};
    CmdSet_SModule first;
    std::thread worker([&] { firstResult = command(transport, kSystemInfo, first, kHeldTimeoutMs); });
    const auto firstWaits = commandWaitsForItsReply(firstReply);

    std::atomic<bool> secondOnItsWay{false};
    std::atomic<uint32_t> secondResult{COSAPI_UNKOWN};
    CmdSet_SModule second;
    std::thread other([&] {
        secondOnItsWay = true;
        secondResult = command(transport, 0x55, second, kHeldTimeoutMs, {0x12, 0x34, 0x56});
    });
    const auto secondStarted =
        bvtest::eventually([&] { return secondOnItsWay.load(); }, "the second command's thread to start");
    // The time a transport that let the second command through has to show
    // it; a transport that holds it back is not timed by this.
    const bool interleaved = module->waitForCommand(0x55, milliseconds(200));
    // Taken before the gate opens, so a second command written only after the release is logged no
    // earlier than this time.
    const auto released = Clock::now();
    firstReply.open();
    // Both threads are joined before any ASSERT, so a failing assert never leaves a joinable
    // thread behind.
    worker.join();
    other.join();

    ASSERT_TRUE(firstWaits);
    ASSERT_TRUE(secondStarted);
    EXPECT_FALSE(interleaved) << "the second command was written while the first one waited for its reply";
    ASSERT_EQ(COSAPI_OK, firstResult.load());
    EXPECT_EQ(38u, first.m_inLen);
    ASSERT_EQ(COSAPI_OK, secondResult.load());
    ASSERT_EQ(3u, second.m_inLen);
    EXPECT_EQ(0x12, second.m_inData[0]);
    const auto log = module->commandLog();
    ASSERT_EQ(2u, log.size());
    EXPECT_EQ(kSystemInfo, log[0].command);
    EXPECT_EQ(0x55, log[1].command);
    EXPECT_TRUE(log[1].at >= released) << "the second command was written before the first reply was let go";
}

// While one command waits for its held reply, another thread's sendOutput of 0xF4 must go through.
// The result read before the gate opens shows the command was still waiting at that moment. The
// command then gets its own 38-byte reply, and the 0xF4 reply is read separately and holds only a
// status.
TEST_F(WBFOverUsb, AWriteGoesOutWhileACommandWaitsForItsReply) {
    BaseAPIEx_WBFKey transport;
    bvtest::Gate reply;
    module->holdReply(kSystemInfo, reply);
    std::atomic<uint32_t> result{COSAPI_UNKOWN};
    CmdSet_SModule response;
    std::thread worker([&] { result = command(transport, kSystemInfo, response, kHeldTimeoutMs); });
    const auto waits = commandWaitsForItsReply(reply);
    // An abort-like write from another thread is not held up by the waiting
    // read, and is through while the command still waits for its reply.
    _cosDeviceContext context = timeoutContext(2000);
    ProtocalParam_WBFKey param;
    CmdSet_SModule abort;
    abort.compose(0xF4, nullptr, 0);
    const uint32_t written =
        waits ? transport.sendOutput(handle, &context, nullptr, nullptr, &param, &abort) : COSAPI_UNKOWN;
    const uint32_t meanwhile = result.load();
    reply.open();
    worker.join();

    ASSERT_TRUE(waits);
    ASSERT_EQ(COSAPI_OK, written);
    EXPECT_EQ(COSAPI_UNKOWN, meanwhile);
    EXPECT_EQ(COSAPI_OK, result.load());
    EXPECT_EQ(38u, response.m_inLen);  // its own reply, not the abort's
    const auto log = module->commandLog();
    ASSERT_EQ(2u, log.size());
    EXPECT_EQ(0xF4, log[1].command);
    // The abort's reply waits behind; take it.
    CmdSet_SModule abortReply;
    abortReply.resetInData();
    EXPECT_EQ(COSAPI_OK, transport.sendInput(handle, &context, nullptr, nullptr, &param, &abortReply));
    EXPECT_EQ(0u, abortReply.m_inLen);  // a bare status, unlike the 38 bytes of 0xA1
}

// The USB transfer limit is set to 300 ms and put back by TearDown. In each pass the module leaves
// one kSystemInfo unanswered, so the first command can end only at the limit. A second command
// from another thread must then get through with its own reply. The count of two shows the
// timed-out command was not sent again.
TEST_F(WBFOverUsb, ACommandWithoutATimeOutEndsAtTheTransferLimitAndFreesTheTransport) {
    cosapi::deviceio::setUsbTransferLimitMs(300);
    BaseAPIEx_WBFKey transport;
    const _cosDeviceContext zeroTimeout = timeoutContext(0);
    // No control record, and one whose time-out is 0: neither names a bound.
    for (const _cosDeviceContext *context : {static_cast<const _cosDeviceContext *>(nullptr), &zeroTimeout}) {
        SCOPED_TRACE(context ? "time-out 0" : "no record");
        module->clearCommandLog();
        module->injectFault({bvemu::FaultKind::NoReply, 1, 0, kSystemInfo});
        CmdSet_SModule silent;
        silent.resetInData();
        // A std::async future blocks in its destructor until its task ends, so a transfer that
        // never ended would hang the test; the unplug below ends such transfers.
        auto first = std::async(std::launch::async, [&] {
            ProtocalParam_WBFKey param;
            CmdSet_SModule request;
            request.compose(kSystemInfo, nullptr, 0);
            // sendCommand takes a non-const context pointer, hence the const_cast.
            return transport.sendCommand(handle, const_cast<_cosDeviceContext *>(context), nullptr, nullptr, &param,
                                         &request, &silent);
        });
        // A second thread's command waits for the first to give up, then gets
        // its own answer. (Its window is the transfer limit, which is what is
        // under test here: a second command that a busy machine starts late
        // only finds the transport free already.)
        EXPECT_TRUE(bvtest::eventually(
            [&] {
                // Also ends when the first command has already finished, so an early failure does
                // not turn into a timeout of this wait.
                return module->usb().pendingInTransfers(bvemu::FingerModule::kBulkIn) > 0 ||
                       first.wait_for(milliseconds(0)) == std::future_status::ready;
            },
            "the first command's read"));
        CmdSet_SModule second;
        auto next = std::async(std::launch::async, [&] { return command(transport, kSystemInfo, second, 5000); });
        // Each future gets the full wait deadline.
        const bool ended = first.wait_for(bvtest::kWaitDeadline) == std::future_status::ready &&
                           next.wait_for(bvtest::kWaitDeadline) == std::future_status::ready;
        if (!ended) module->unplug();  // ends the transfers that would otherwise wait for ever
        ASSERT_TRUE(ended) << "a transfer without a time-out held the transport";
        EXPECT_EQ(COSAPI_DEV_TIMEOUT, first.get());
        EXPECT_EQ(COSAPI_OK, next.get());
        EXPECT_EQ(38u, second.m_inLen);
        EXPECT_EQ(2u, received(kSystemInfo));
    }
}

}  // namespace
