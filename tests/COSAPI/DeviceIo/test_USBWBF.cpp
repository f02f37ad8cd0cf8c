// The USB transport against emulated modules through the real libusb.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "COSAPI/DeviceIo/DeviceIo.h"
#include "COSAPI/DeviceIo/USBWBF.h"
#include "emulator/module/FingerModule.h"
#include "emulator/module/WbfWire.h"
#include "emulator/usb/UsbTestbed.h"
#include "support/Wait.h"

namespace {

using bvemu::FingerModule;
using bvemu::ModuleConfig;
using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

// The test's configuration: the maker's vendor id as the build sets it, and
// the sensor vendor's boot loader.
constexpr uint16_t kVendor = BV_USB_VENDOR_ID;
// The test expects a module with this vendor and product 0x1002 to enumerate as the boot loader
// type.
constexpr uint16_t kBootVendor = 0x1C7A;
// A command the emulated module answers with a reply of known length; the tests use it as their
// standard exchange.
constexpr uint8_t kReadSystemInfo = 0xA1;

// The command byte is built into a packet and then wrapped in a frame, which is the form the
// module reads from the wire.
std::vector<uint8_t> request(uint8_t command) {
    return bvemu::wire::buildFrame(bvemu::wire::buildPacket({command}, false));
}

// A time-out of 0 marks the control record's time-out as not valid.
_deviceContext control(uint32_t mode, uint64_t timeoutMs = 2000) {
    _deviceContext c{};
    c.mode = mode;
    c.timeoutValid = timeoutMs ? 1 : 0;
    c.timeout = timeoutMs;
    return c;
}

// Stops at the empty name that closes the list, or when the byte count runs out.
std::vector<std::string> splitNames(const char *names, size_t bytes) {
    std::vector<std::string> out;
    size_t at = 0;
    while (at < bytes && names[at]) {
        out.emplace_back(names + at);
        at += out.back().size() + 1;
    }
    return out;
}

class USBWBFTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The testbed works only with the umockdev preload library in place, so the test fails
        // early with a hint when it is missing.
        ASSERT_TRUE(bvemu::UsbTestbed::preloadActive()) << "run under libumockdev-preload (ctest sets LD_PRELOAD)";
        std::string error;
        // One testbed serves the whole process; each test adds its own modules to it.
        testbed = bvemu::UsbTestbed::shared(&error);
        ASSERT_NE(nullptr, testbed) << error;
    }

    void TearDown() override {
        // Disconnects every handle the test still holds, so a failed assertion does not leave a
        // device claimed for the next test.
        for (void *handle : handles) USBWBF_DisConnect_Ex(handle, nullptr);
    }

    FingerModule &addModule(uint16_t vendor, uint16_t product, uint8_t interfaceNumber = 0,
                            bool interruptEndpoint = true) {
        ModuleConfig config;
        // The names m0, m1 and so on keep the modules of one test apart.
        config.name = "m" + std::to_string(modules.size());
        config.vendorId = vendor;
        config.productId = product;
        config.interfaceNumber = interfaceNumber;
        config.interruptEndpoint = interruptEndpoint;
        std::string error;
        auto module = FingerModule::create(*testbed, config, &error);
        EXPECT_NE(nullptr, module) << error;
        // The module is kept here so it stays plugged for the rest of the test.
        modules.push_back(std::move(module));
        return *modules.back();
    }

    USB_WBF_LIBUSB_DEVICE *connect(const FingerModule &module) {
        void *handle = nullptr;
        // Connect takes the device name that the enumerator would list.
        EXPECT_EQ(DEVIO_OK, USBWBF_Connect_Ex(module.deviceName().c_str(), nullptr, &handle));
        if (handle) handles.push_back(handle);
        return static_cast<USB_WBF_LIBUSB_DEVICE *>(handle);
    }

    void disconnect(USB_WBF_LIBUSB_DEVICE *device) {
        // The handle is dropped from the list first, so TearDown does not disconnect it a second
        // time.
        handles.erase(std::remove(handles.begin(), handles.end(), device), handles.end());
        EXPECT_EQ(DEVIO_OK, USBWBF_DisConnect_Ex(device, nullptr));
    }

    // One write-then-read exchange of a command; the reply frame.
    uint32_t roundTrip(USB_WBF_LIBUSB_DEVICE *device, uint8_t command, std::vector<uint8_t> *reply,
                       uint64_t timeoutMs = 2000) {
        _deviceContext c = control(0, timeoutMs);
        std::vector<uint8_t> out = request(command);
        // The receive buffer is sized to the transport's own limit so any reply fits.
        std::vector<uint8_t> in(USBWBF_RECEIVE_BUFFER_SIZE);
        size_t length = in.size();
        uint32_t r = USBWBF_SendCmd_Ex(device, &c, out.data(), out.size(), in.data(), &length);
        // The vector is shrunk to the received length only on success; after a failure the caller
        // gets the buffer at full size.
        if (r == DEVIO_OK) in.resize(length);
        if (reply) *reply = in;
        return r;
    }

    // The host's read has reached the module and waits there.
    static ::testing::AssertionResult readPending(FingerModule &module) {
        // A count of pending bulk-in transfers above 0 means the host's read is queued at the
        // module.
        return bvtest::eventually([&] { return module.usb().pendingInTransfers(FingerModule::kBulkIn) > 0; },
                                  "the host's read to reach the module");
    }

    // The time-out of a read that only the test ends: the test's own patience.
    static constexpr uint64_t kWaitMs = bvtest::kWaitDeadline.count();

    // The least time after its last use that the monitor closes a handle
    // idle for `idleMs`: the tick count it compares is in whole milliseconds.
    static milliseconds idleTimeOf(uint64_t idleMs) { return milliseconds(idleMs) - milliseconds(1); }

    static bool handleClosed(USB_WBF_LIBUSB_DEVICE *device) {
        // Both mutexes are taken, as the monitor takes them, so the handle is not read while it is
        // being closed or reopened.
        std::lock_guard<std::recursive_mutex> out(*device->m_outMutex);
        std::lock_guard<std::recursive_mutex> in(*device->m_inMutex);
        return device->m_handle == nullptr;
    }

    // Stretches the idle time of a running monitor (which reads it under both
    // mutexes), so that it cannot close the handle again while a slow
    // exchange, on a busy machine, still runs.
    static void keepOpen(USB_WBF_LIBUSB_DEVICE *device) {
        std::lock_guard<std::recursive_mutex> out(*device->m_outMutex);
        std::lock_guard<std::recursive_mutex> in(*device->m_inMutex);
        // One hour, far longer than any test runs.
        device->m_idleTime = 3600 * 1000;
    }

    bvemu::UsbTestbed *testbed = nullptr;
    // Owned here so that each module outlives the handles that talk to it.
    std::vector<std::unique_ptr<FingerModule>> modules;
    // Handles that are still open; TearDown disconnects them.
    std::vector<void *> handles;
};

TEST(USBWBFResults, LibusbResultsBecomeDeviceIoCodes) {
    const struct {
        int libusb;
        uint32_t expected;
    } cases[] = {
        {0, DEVIO_OK},
        {-1, DEVIO_COMMUNICATE_FAIL},
        {-2, DEVIO_ARGUMENTBAD},
        {-3, DEVIO_PERMISSION_INVALID},
        {-4, DEVIO_COMMUNICATE_FAIL},
        {-5, DEVIO_COMMUNICATE_FAIL},
        {-6, DEVIO_DEV_BUSY},
        {-7, DEVIO_TIMEOUT},
        {-8, DEVIO_UNKOWN},
        {-9, DEVIO_COMMUNICATE_FAIL},
        {-10, DEVIO_COMMUNICATE_FAIL},
        {-11, DEVIO_HOST_MEMORY},
        {-12, DEVIO_CALL_NOT_SUPPORTED},
        {-13, DEVIO_UNKOWN},
        {-99, DEVIO_UNKOWN},
        {-100, DEVIO_UNKOWN},
        {1, DEVIO_UNKOWN},
        {7, DEVIO_UNKOWN},
    };
    // In libusb, -7 is a time-out and -11 is out of memory; they become DEVIO_TIMEOUT and
    // DEVIO_HOST_MEMORY. Positive values and codes past the known range all fall to DEVIO_UNKOWN.
    for (const auto &c : cases) EXPECT_EQ(c.expected, USBWBF_Inner_Ret_Libusb2DeviceIo(c.libusb)) << c.libusb;
}

TEST(USBWBFResults, RegistryHoldsTheUsbListsInItsBuiltInSlots) {
    // Each of the three lists has its own enumerator, while the loop below shows that all three
    // share the same connect, disconnect, send and reset.
    EXPECT_EQ(&USBWBF_EnumDevice_EgisBootloader_Ex, g_USBWBF_EgisBootloader_FuncList.enumerate);
    EXPECT_EQ(&USBWBF_EnumDevice_Common96_Ex, g_USBWBF_Common96_FuncList.enumerate);
    EXPECT_EQ(&USBWBF_EnumDevice_Ex, g_USBWBF_FuncList.enumerate);
    for (const DeviceIoFuncList *list : {&g_USBWBF_EgisBootloader_FuncList, &g_USBWBF_Common96_FuncList,
                                         &g_USBWBF_FuncList}) {
        EXPECT_EQ(&USBWBF_Connect_Ex, list->connect);
        EXPECT_EQ(&USBWBF_DisConnect_Ex, list->disconnect);
        EXPECT_EQ(&USBWBF_SendCmd_Ex, list->sendCmd);
        EXPECT_EQ(&USBWBF_Reset_Ex, list->reset);
    }
}

TEST_F(USBWBFTest, EnumerationListsTheTableDevicesWithAVendorInterface) {
    FingerModule &first = addModule(kVendor, 0x8050, 0);
    FingerModule &second = addModule(kVendor, 0x805F, 1);  // composite: HID interface 0 first
    addModule(kVendor, 0x8060);                            // outside the table
    addModule(kVendor + 1, 0x8050);                        // another vendor
    FingerModule &loader = addModule(kBootVendor, 0x1002);
    // Matching ids, but no vendor-class interface.
    bvemu::UsbDeviceShape hidOnly = bvemu::UsbDeviceShape::fingerprintModule(kVendor, 0x8051);
    hidOnly.interfaces[0].interfaceClass = 0x03;
    // Drops every OUT transfer, which is enough for a device that is only enumerated.
    struct Silent : bvemu::UsbFunction {
        void onOut(uint8_t, const uint8_t *, size_t) override {}
    } silent;
    bvemu::EmulatedUsbDevice plainHid(*testbed, hidOnly, &silent);
    ASSERT_TRUE(plainHid.plug());

    // The buffer is filled with 'x' so any byte the enumerator leaves unwritten would show up.
    std::vector<char> names(4096, 'x');
    size_t bytes = names.size();
    size_t count = 0;
    ASSERT_EQ(DEVIO_OK, USBWBF_EnumDevice_Common96_Ex(nullptr, names.data(), &bytes, &count));
    // Only the two table devices with a vendor interface count; the product outside the table, the
    // other vendor, the boot loader and the HID-only device are all left out.
    ASSERT_EQ(2u, count);
    std::vector<std::string> listed = splitNames(names.data(), bytes);
    // Sorted on both sides so the check does not depend on the order the enumerator lists devices
    // in.
    std::sort(listed.begin(), listed.end());
    std::vector<std::string> expected = {first.deviceName(), second.deviceName()};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(expected, listed);
    EXPECT_EQ(first.deviceName().size() + second.deviceName().size() + 3, bytes);  // two NULs and the closing one
    EXPECT_EQ('\0', names[bytes - 1]);
    // A name is 12 characters long, and its last two carry the interface number: 01 for the
    // composite module.
    EXPECT_EQ(12u, first.deviceName().size());
    EXPECT_EQ("01", second.deviceName().substr(10));

    // Sizes only, then a buffer one byte short.
    size_t needed = 0;
    count = 0;
    // With null names, only the needed size and the count come back.
    ASSERT_EQ(DEVIO_OK, USBWBF_EnumDevice_Common96_Ex(nullptr, nullptr, &needed, &count));
    EXPECT_EQ(bytes, needed);
    EXPECT_EQ(2u, count);
    size_t shortBytes = bytes - 1;
    // One byte short: the call is refused and sets bytes to the size it needs.
    EXPECT_EQ(DEVIO_BUFFER_TOO_SMALL, USBWBF_EnumDevice_Common96_Ex(nullptr, names.data(), &shortBytes, &count));
    EXPECT_EQ(bytes, shortBytes);

    bytes = names.size();
    // The boot loader enumerator finds only the module added with kBootVendor.
    ASSERT_EQ(DEVIO_OK, USBWBF_EnumDevice_EgisBootloader_Ex(nullptr, names.data(), &bytes, &count));
    ASSERT_EQ(1u, count);
    EXPECT_EQ(loader.deviceName(), std::string(names.data()));

    // Through the registry: the boot loader's type (slot 0) first, then the modules.
    DeviceIoEnumElement elements[8];
    count = 8;
    ASSERT_EQ(DEVIO_OK, DeviceIo_EnumDevice_Ex(nullptr, elements, &count));
    // Three devices: the boot loader, then the two table modules under DEVTYPE_USB_116.
    ASSERT_EQ(3u, count);
    EXPECT_EQ(DEVTYPE_USB_95, elements[0].deviceType);
    EXPECT_EQ(loader.deviceName(), elements[0].name);
    EXPECT_EQ(DEVTYPE_USB_116, elements[1].deviceType);
    EXPECT_EQ(DEVTYPE_USB_116, elements[2].deviceType);
}

TEST_F(USBWBFTest, NoDevicesEnumeratesEmpty) {
    char names[16];
    size_t bytes = sizeof names;
    // The count is seeded with 7 so a result of 0 shows the enumerator wrote it.
    size_t count = 7;
    ASSERT_EQ(DEVIO_OK, USBWBF_EnumDevice_Common96_Ex(nullptr, names, &bytes, &count));
    EXPECT_EQ(0u, count);
    // With no devices, bytes is 0, so an empty list gets no closing NUL.
    EXPECT_EQ(0u, bytes);
    EXPECT_EQ(DEVIO_ARGUMENTBAD, USBWBF_EnumDevice_Common96_Ex(nullptr, names, nullptr, &count));
    // The inner enumerator refuses null arguments too.
    EXPECT_EQ(DEVIO_ARGUMENTBAD, USBWBF_Inner_EnumDevice_Ex(nullptr, nullptr, nullptr, 0, nullptr, names, &bytes,
                                                            &count));
}

TEST_F(USBWBFTest, ConnectFindsTheNamedDeviceOnly) {
    FingerModule &module = addModule(kVendor, 0x8052, 1);
    void *handle = nullptr;
    EXPECT_EQ(DEVIO_ARGUMENTBAD, USBWBF_Connect_Ex(nullptr, nullptr, &handle));
    // An empty name is refused as an argument error, just like a null one.
    EXPECT_EQ(DEVIO_ARGUMENTBAD, USBWBF_Connect_Ex("", nullptr, &handle));
    EXPECT_EQ(DEVIO_ARGUMENTBAD, USBWBF_Connect_Ex(module.deviceName().c_str(), nullptr, nullptr));
    // A well-formed name with no device behind it gives DEVIO_UNKOWN.
    EXPECT_EQ(DEVIO_UNKOWN, USBWBF_Connect_Ex("0001:007f:00", nullptr, &handle));
    // The right bus position but the HID interface, not the vendor one.
    std::string hidName = module.deviceName();
    // Characters 10 and 11 hold the interface number; 00 points at the module's interface 0
    // instead of its vendor interface 1.
    hidName.replace(10, 2, "00");
    EXPECT_EQ(DEVIO_UNKOWN, USBWBF_Connect_Ex(hidName.c_str(), nullptr, &handle));
    // Failed connects leave the handle null.
    EXPECT_EQ(nullptr, handle);

    USB_WBF_LIBUSB_DEVICE *device = connect(module);
    ASSERT_NE(nullptr, device);
    EXPECT_EQ(module.deviceName(), device->m_path);
    EXPECT_EQ(kVendor, device->m_vendorId);
    EXPECT_EQ(0x8052, device->m_productId);
    EXPECT_EQ(1, device->m_interface);
    // Endpoints as the emulated module declares them; by USB convention the ones with bit 0x80 set
    // are IN endpoints.
    EXPECT_EQ(0x81, device->m_bulkIn);
    EXPECT_EQ(0x01, device->m_bulkOut);
    EXPECT_EQ(0x83, device->m_interrupt);
    // 255 means no kernel driver was detached; the next test sees 0 after a detach from interface
    // 0.
    EXPECT_EQ(255, device->m_detachedInterface);
    // Connect claims the interface exactly once.
    EXPECT_EQ(1u, module.usb().ioctlCount("CLAIMINTERFACE"));
    EXPECT_EQ(DEVIO_ARGUMENTBAD, USBWBF_DisConnect_Ex(nullptr, nullptr));
    // Reset with null answer buffers still succeeds.
    EXPECT_EQ(DEVIO_OK, USBWBF_Reset_Ex(device, nullptr, nullptr, nullptr));
}

TEST_F(USBWBFTest, ClaimDetachesABoundKernelDriver) {
    FingerModule &module = addModule(kVendor, 0x8053);
    // A kernel driver bound to interface 0 has to be detached before the claim can succeed.
    module.usb().setKernelDriverBound(0, true);
    USB_WBF_LIBUSB_DEVICE *device = connect(module);
    ASSERT_NE(nullptr, device);
    EXPECT_EQ(0, device->m_detachedInterface);
    EXPECT_FALSE(module.usb().kernelDriverBound(0));
    std::vector<uint8_t> reply;
    // Exchanges still work after the detach.
    EXPECT_EQ(DEVIO_OK, roundTrip(device, kReadSystemInfo, &reply));
}

TEST_F(USBWBFTest, ExchangesInEveryMode) {
    FingerModule &module = addModule(kVendor, 0x8054);
    USB_WBF_LIBUSB_DEVICE *device = connect(module);
    ASSERT_NE(nullptr, device);

    // Write then read in one exchange.
    std::vector<uint8_t> reply;
    ASSERT_EQ(DEVIO_OK, roundTrip(device, kReadSystemInfo, &reply));
    // The expected reply is 56 bytes long and opens with the five bytes compared below.
    ASSERT_EQ(7u + 10 + 1 + 38, reply.size());
    EXPECT_EQ(0, std::memcmp(reply.data(), "BRVL\xC0", 5));
    EXPECT_EQ(0x00, reply[8 + 7]);  // status OK

    // Write, then read, as two exchanges.
    std::vector<uint8_t> out = request(kReadSystemInfo);
    _deviceContext write = control(DEVIO_MODE_WRITE);
    // A write on its own needs no input buffer.
    ASSERT_EQ(DEVIO_OK, USBWBF_SendCmd_Ex(device, &write, out.data(), out.size(), nullptr, nullptr));
    _deviceContext read = control(DEVIO_MODE_READ);
    unsigned char small[10];
    size_t length = sizeof small;
    // Ten bytes are too few for the 56-byte reply, so the read fails, reports the length it needs
    // and drops the reply.
    EXPECT_EQ(DEVIO_BUFFER_TOO_SMALL, USBWBF_SendCmd_Ex(device, &read, nullptr, 0, small, &length));
    EXPECT_EQ(reply.size(), length);  // the needed length; the bytes are dropped
    // What the device received is wiped once it is handed over (or dropped).
    const unsigned char *kept = device->m_recvBuffer.data();
    // Checks the device's receive buffer over the reply's length, first after the dropped read and
    // again after a normal round trip.
    EXPECT_TRUE(std::all_of(kept, kept + reply.size(), [](unsigned char b) { return b == 0; }));
    ASSERT_EQ(DEVIO_OK, roundTrip(device, kReadSystemInfo, &reply));
    EXPECT_TRUE(std::all_of(kept, kept + reply.size(), [](unsigned char b) { return b == 0; }));

    // Interrupt reads: 0x83 brings what the module posts there.
    module.usb().queueIn(FingerModule::kInterruptIn, {0xEE, 0x01});
    _deviceContext interrupt = control(DEVIO_MODE_INTERRUPT_READ);
    unsigned char event[8];
    length = sizeof event;
    // The two posted bytes come back from the interrupt endpoint.
    ASSERT_EQ(DEVIO_OK, USBWBF_SendCmd_Ex(device, &interrupt, nullptr, 0, event, &length));
    EXPECT_EQ(2u, length);
    EXPECT_EQ(0xEE, event[0]);

    // Argument checks of each mode.
    EXPECT_EQ(DEVIO_ARGUMENTBAD, USBWBF_SendCmd_Ex(nullptr, &write, out.data(), out.size(), nullptr, nullptr));
    // Write mode refuses a null device or null output, read mode refuses a null buffer or a null
    // length, and a combined exchange refuses a null input buffer.
    EXPECT_EQ(DEVIO_ARGUMENTBAD, USBWBF_SendCmd_Ex(device, &write, nullptr, 0, nullptr, nullptr));
    EXPECT_EQ(DEVIO_ARGUMENTBAD, USBWBF_SendCmd_Ex(device, &read, nullptr, 0, nullptr, &length));
    EXPECT_EQ(DEVIO_ARGUMENTBAD, USBWBF_SendCmd_Ex(device, &read, nullptr, 0, event, nullptr));
    // Mode 0 is write then read, the mode roundTrip uses.
    _deviceContext both = control(0);
    EXPECT_EQ(DEVIO_ARGUMENTBAD, USBWBF_SendCmd_Ex(device, &both, out.data(), out.size(), nullptr, &length));

    // Without a control record: write then read, waiting without limit.
    std::vector<uint8_t> in(USBWBF_RECEIVE_BUFFER_SIZE);
    length = in.size();
    ASSERT_EQ(DEVIO_OK, USBWBF_SendCmd_Ex(device, nullptr, out.data(), out.size(), in.data(), &length));
    EXPECT_EQ(reply.size(), length);

    auto log = module.commandLog();
    // Four commands reached the module: the first round trip, the split write, the second round
    // trip and the exchange without a control record; the dropped read sent nothing.
    ASSERT_EQ(4u, log.size());
    for (const auto &record : log) EXPECT_EQ(kReadSystemInfo, record.command);
}

TEST_F(USBWBFTest, InterruptReadWithoutTheEndpointAnswersEmpty) {
    FingerModule &module = addModule(kVendor, 0x8055, 0, false);
    USB_WBF_LIBUSB_DEVICE *device = connect(module);
    ASSERT_NE(nullptr, device);
    // 0 marks the missing interrupt endpoint.
    EXPECT_EQ(0, device->m_interrupt);
    _deviceContext interrupt = control(DEVIO_MODE_INTERRUPT_READ);
    unsigned char event[8];
    size_t length = sizeof event;
    // Counting URB submits shows that the interrupt read returns empty without touching the
    // device.
    const unsigned submits = module.usb().ioctlCount("SUBMITURB");
    ASSERT_EQ(DEVIO_OK, USBWBF_SendCmd_Ex(device, &interrupt, nullptr, 0, event, &length));
    EXPECT_EQ(0u, length);
    EXPECT_EQ(submits, module.usb().ioctlCount("SUBMITURB"));
}

TEST_F(USBWBFTest, ReadTimesOutAndTheNextExchangeWorks) {
    FingerModule &module = addModule(kVendor, 0x8056);
    USB_WBF_LIBUSB_DEVICE *device = connect(module);
    ASSERT_NE(nullptr, device);
    // A 100 ms limit with nothing written first, so the read can only time out.
    _deviceContext read = control(DEVIO_MODE_READ, 100);
    std::vector<uint8_t> in(64);
    size_t length = in.size();
    const auto start = Clock::now();
    EXPECT_EQ(DEVIO_TIMEOUT, USBWBF_SendCmd_Ex(device, &read, nullptr, 0, in.data(), &length));
    // At least 90 ms, 10 below the limit, which allows for clock granularity.
    EXPECT_GE(Clock::now() - start, milliseconds(90));
    std::vector<uint8_t> reply;
    // The device stays usable after the time-out.
    EXPECT_EQ(DEVIO_OK, roundTrip(device, kReadSystemInfo, &reply));
}

TEST_F(USBWBFTest, FailedReadReopensTheDeviceAndIsNotRepeated) {
    FingerModule &module = addModule(kVendor, 0x8057);
    USB_WBF_LIBUSB_DEVICE *device = connect(module);
    ASSERT_NE(nullptr, device);
    // GET_CAPABILITIES counts opens of the device and CLAIMINTERFACE counts claims, so a reopen
    // shows up as one more of each.
    const unsigned opens = module.usb().ioctlCount("GET_CAPABILITIES");
    const unsigned claims = module.usb().ioctlCount("CLAIMINTERFACE");

    std::vector<uint8_t> out = request(kReadSystemInfo);
    _deviceContext write = control(DEVIO_MODE_WRITE);
    ASSERT_EQ(DEVIO_OK, USBWBF_SendCmd_Ex(device, &write, out.data(), out.size(), nullptr, nullptr));
    // Stalls the bulk-in endpoint so the next read fails.
    module.usb().stallIn(FingerModule::kBulkIn);
    _deviceContext read = control(DEVIO_MODE_READ);
    std::vector<uint8_t> in(USBWBF_RECEIVE_BUFFER_SIZE);
    size_t length = in.size();
    EXPECT_EQ(DEVIO_COMMUNICATE_FAIL, USBWBF_SendCmd_Ex(device, &read, nullptr, 0, in.data(), &length));
    // The failed read closed and reopened the device but was reported, not tried again.
    EXPECT_EQ(opens + 1, module.usb().ioctlCount("GET_CAPABILITIES"));  // closed and opened again
    EXPECT_EQ(claims + 1, module.usb().ioctlCount("CLAIMINTERFACE"));
    // The reply the stall held back is still there for the next read.
    length = in.size();
    EXPECT_EQ(DEVIO_OK, USBWBF_SendCmd_Ex(device, &read, nullptr, 0, in.data(), &length));
    // Only one command was ever sent, so the reply read here answers the original write.
    EXPECT_EQ(1u, module.commandLog().size());
}

TEST_F(USBWBFTest, WriteRetries) {
    // libusb does not repeat the claim of a claimed interface on the wire, so
    // the tries show as transfers and the reopens as new opens.
    FingerModule &module = addModule(kVendor, 0x8058);
    USB_WBF_LIBUSB_DEVICE *device = connect(module);
    ASSERT_NE(nullptr, device);
    bvemu::EmulatedUsbDevice &usb = module.usb();
    std::vector<uint8_t> out = request(kReadSystemInfo);
    // The 50 ms time-out keeps the held writes short.
    _deviceContext write = control(DEVIO_MODE_WRITE, 50);
    // A hold makes a write time out and a stall makes it fail. Two stalls lead to one reopen
    // before a third write, and two time-outs return without a reopen. Four stalls use every try
    // there is: two writes, a reopen and two more writes, after which the last failure is
    // returned.
    const struct {
        const char *what;
        int holds;
        int stalls;
        uint32_t result;
        unsigned writes;  // transfers the exchange submitted
        unsigned reopens;
        size_t taken;  // commands the module received
    } cases[] = {
        {"a timeout is written once more, a second one returned without reopening", 2, 0, DEVIO_TIMEOUT, 2, 0, 0},
        {"one timeout, then the second write goes through", 1, 0, DEVIO_OK, 2, 0, 1},
        {"one stall, then the second write goes through", 0, 1, DEVIO_OK, 2, 0, 1},
        {"two stalls: close, reopen, write again", 0, 2, DEVIO_OK, 3, 1, 1},
        {"four stalls: the recovery runs once, the last failure is returned", 0, 4, DEVIO_COMMUNICATE_FAIL, 4, 1, 0},
    };
    for (const auto &c : cases) {
        module.clearCommandLog();
        for (int i = 0; i < c.holds; ++i) usb.holdOut(FingerModule::kBulkOut);
        for (int i = 0; i < c.stalls; ++i) usb.stallOut(FingerModule::kBulkOut);
        // The counters are read per case, so each case measures only the transfers, opens and
        // commands its own write caused.
        const unsigned submits = usb.ioctlCount("SUBMITURB");
        const unsigned opens = usb.ioctlCount("GET_CAPABILITIES");
        EXPECT_EQ(c.result, USBWBF_SendCmd_Ex(device, &write, out.data(), out.size(), nullptr, nullptr)) << c.what;
        EXPECT_EQ(c.writes, usb.ioctlCount("SUBMITURB") - submits) << c.what;
        EXPECT_EQ(c.reopens, usb.ioctlCount("GET_CAPABILITIES") - opens) << c.what;
        EXPECT_EQ(c.taken, module.commandLog().size()) << c.what;
        // Drain the replies of the commands that got through.
        for (size_t i = 0; i < c.taken; ++i) {
            _deviceContext read = control(DEVIO_MODE_READ);
            std::vector<uint8_t> in(USBWBF_RECEIVE_BUFFER_SIZE);
            size_t length = in.size();
            // Each read takes one pending reply, so the next case starts with nothing queued.
            EXPECT_EQ(DEVIO_OK, USBWBF_SendCmd_Ex(device, &read, nullptr, 0, in.data(), &length));
        }
    }
}

// Write and read in one exchange: a write that fails after its retry is the
// exchange's result, and no read is tried after it.
TEST_F(USBWBFTest, AFailedWriteEndsTheExchangeBeforeItsRead) {
    FingerModule &module = addModule(kVendor, 0x8051);
    USB_WBF_LIBUSB_DEVICE *device = connect(module);
    ASSERT_NE(nullptr, device);
    bvemu::EmulatedUsbDevice &usb = module.usb();
    const struct {
        const char *what;
        int holds;
        int stalls;
        uint32_t result;
    } cases[] = {
        {"two stalls", 0, 2, DEVIO_COMMUNICATE_FAIL},
        {"two timeouts", 2, 0, DEVIO_TIMEOUT},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        module.clearCommandLog();
        for (int i = 0; i < c.holds; ++i) usb.holdOut(FingerModule::kBulkOut);
        for (int i = 0; i < c.stalls; ++i) usb.stallOut(FingerModule::kBulkOut);
        const unsigned submits = usb.ioctlCount("SUBMITURB");
        std::vector<uint8_t> reply;
        // The 100 ms time-out bounds the two held writes of the time-out case.
        EXPECT_EQ(c.result, roundTrip(device, kReadSystemInfo, &reply, 100));
        EXPECT_EQ(2u, usb.ioctlCount("SUBMITURB") - submits);  // the write and its retry, no read
        // No read was queued at the module after the failed write.
        EXPECT_EQ(0u, usb.pendingInTransfers(FingerModule::kBulkIn));
        EXPECT_TRUE(module.commandLog().empty());
    }
    // The device is still usable.
    std::vector<uint8_t> reply;
    // After both failures a normal round trip still succeeds.
    EXPECT_EQ(DEVIO_OK, roundTrip(device, kReadSystemInfo, &reply));
}

TEST_F(USBWBFTest, ReadAndWriteOfOneDeviceRunSideBySide) {
    FingerModule &module = addModule(kVendor, 0x8059);
    USB_WBF_LIBUSB_DEVICE *device = connect(module);
    ASSERT_NE(nullptr, device);
    std::atomic<uint32_t> readResult{DEVIO_UNKOWN};
    std::atomic<size_t> readLength{0};
    // Only the reply to the write ends the read: its time-out is the test's patience.
    std::thread reader([&] {
        _deviceContext read = control(DEVIO_MODE_READ, kWaitMs);
        std::vector<uint8_t> in(USBWBF_RECEIVE_BUFFER_SIZE);
        size_t length = in.size();
        readResult = USBWBF_SendCmd_Ex(device, &read, nullptr, 0, in.data(), &length);
        readLength = length;
    });
    // Waits until the read is queued at the module, so the write below really overlaps it.
    const auto reading = readPending(module);
    // The reader holds the read mutex only: the write goes through meanwhile.
    std::vector<uint8_t> out = request(kReadSystemInfo);
    _deviceContext write = control(DEVIO_MODE_WRITE);
    // A write that needed the read's mutex would wait on a read that only this write's reply can
    // end, and the read would run until kWaitMs.
    EXPECT_EQ(DEVIO_OK, USBWBF_SendCmd_Ex(device, &write, out.data(), out.size(), nullptr, nullptr));
    reader.join();
    // Asserted only after the join, because returning earlier would destroy a joinable
    // std::thread, which terminates the process.
    ASSERT_TRUE(reading);
    EXPECT_EQ(DEVIO_OK, readResult.load());
    // The reader got the full 56-byte reply to the write.
    EXPECT_EQ(7u + 10 + 1 + 38, readLength.load());
}

TEST_F(USBWBFTest, WriteRecoveryWaitsForTheReaderBeforeReplacingTheHandle) {
    FingerModule &module = addModule(kVendor, 0x805A);
    USB_WBF_LIBUSB_DEVICE *device = connect(module);
    ASSERT_NE(nullptr, device);
    bvemu::EmulatedUsbDevice &usb = module.usb();
    // The reader waits for bytes the module holds until the test lets them go.
    bvtest::Gate release;
    const std::vector<uint8_t> held = {0x5A, 0xA5, 0x01};
    // The bytes are queued now but released only when the gate opens, so the read stays in flight.
    usb.queueIn(FingerModule::kBulkIn, held, release.hold());
    std::atomic<uint32_t> readResult{DEVIO_UNKOWN};
    std::vector<uint8_t> in(USBWBF_RECEIVE_BUFFER_SIZE);
    size_t length = in.size();
    std::thread reader([&] {
        _deviceContext read = control(DEVIO_MODE_READ, kWaitMs);
        readResult = USBWBF_SendCmd_Ex(device, &read, nullptr, 0, in.data(), &length);
    });
    const auto reading = readPending(module);

    // Two stalls send the write into its close-and-reopen recovery while the
    // read is in flight: the handle must not be closed under the reader.
    usb.stallOut(FingerModule::kBulkOut);
    usb.stallOut(FingerModule::kBulkOut);
    const unsigned submits = usb.ioctlCount("SUBMITURB");
    const unsigned opens = usb.ioctlCount("GET_CAPABILITIES");
    std::atomic<uint32_t> writeResult{DEVIO_UNKOWN};
    std::thread writer([&] {
        const std::vector<uint8_t> out = request(kReadSystemInfo);
        _deviceContext write = control(DEVIO_MODE_WRITE);
        writeResult = USBWBF_SendCmd_Ex(device, &write, out.data(), out.size(), nullptr, nullptr);
    });
    // Both stalled writes are through: the writer wants the handle now.
    const auto recovering = bvtest::eventually([&] { return usb.ioctlCount("SUBMITURB") >= submits + 2; },
                                               "the writer's two stalled writes");
    // The time a writer that did not wait would take to reopen; one that
    // waits is not timed by this.
    const bool reopenedUnderTheReader =
        bvtest::waitUntil([&] { return usb.ioctlCount("GET_CAPABILITIES") != opens; }, milliseconds(200));
    // Opening the gate lets the read finish, after which the writer may reopen.
    release.open();
    reader.join();
    writer.join();

    ASSERT_TRUE(reading);
    ASSERT_TRUE(recovering);
    EXPECT_FALSE(reopenedUnderTheReader) << "the write recovery reopened the device while the read was in flight";
    ASSERT_EQ(DEVIO_OK, readResult.load());  // the reader kept its handle
    // The reader received exactly the held bytes.
    EXPECT_EQ(held, std::vector<uint8_t>(in.begin(), in.begin() + static_cast<long>(length)));
    EXPECT_EQ(DEVIO_OK, writeResult.load());
    EXPECT_EQ(opens + 1, usb.ioctlCount("GET_CAPABILITIES"));  // reopened once, after the read
    // The recovered write's command reaches the module.
    EXPECT_TRUE(module.waitForCommand(kReadSystemInfo, bvtest::kWaitDeadline));
}

TEST_F(USBWBFTest, SelectiveSuspendClosesTheIdleHandleAndTheNextExchangeReopens) {
    FingerModule &module = addModule(kVendor, 0x805B);
    USB_WBF_LIBUSB_DEVICE *device = connect(module);
    ASSERT_NE(nullptr, device);
    const unsigned submits = module.usb().ioctlCount("SUBMITURB");
    const unsigned opens = module.usb().ioctlCount("GET_CAPABILITIES");

    _deviceContext suspend = control(DEVIO_MODE_WRITE);
    suspend.kind = DEVIO_KIND_SELECTIVE_SUSPEND;  // no argument: 300 ms
    std::vector<uint8_t> out = request(0xFE);
    ASSERT_EQ(DEVIO_OK, USBWBF_SendCmd_Ex(device, &suspend, out.data(), out.size(), nullptr, nullptr));
    // The default idle time is stored on the device.
    EXPECT_EQ(usbwbf::kDefaultIdleMs, device->m_idleTime);
    EXPECT_EQ(submits, module.usb().ioctlCount("SUBMITURB"));  // nothing written
    EXPECT_TRUE(module.commandLog().empty());

    // A second request changes nothing, but counts as a use.
    uint64_t longer = 5000;
    suspend.argument = &longer;
    const auto lastUse = Clock::now();
    ASSERT_EQ(DEVIO_OK, USBWBF_SendCmd_Ex(device, &suspend, out.data(), out.size(), nullptr, nullptr));
    // The 5000 ms argument is ignored and the first request's idle time stays.
    EXPECT_EQ(usbwbf::kDefaultIdleMs, device->m_idleTime);

    // The monitor closes the handle by itself once the idle time has passed.
    ASSERT_TRUE(bvtest::eventually([&] { return handleClosed(device); }, "the monitor to close the idle handle"));
    // The close came no sooner than the idle time after the last use, allowing for the tick
    // rounding in idleTimeOf.
    EXPECT_GE(Clock::now() - lastUse, idleTimeOf(usbwbf::kDefaultIdleMs));
    // Keeps the monitor from closing the handle again while the reopen and the exchange below run.
    keepOpen(device);

    std::vector<uint8_t> reply;
    EXPECT_EQ(DEVIO_OK, roundTrip(device, kReadSystemInfo, &reply));
    // The exchange reopened the closed handle: exactly one more open.
    EXPECT_EQ(opens + 1, module.usb().ioctlCount("GET_CAPABILITIES"));
}

TEST_F(USBWBFTest, SelectiveSuspendTakesTheIdleTimeFromItsArgument) {
    FingerModule &module = addModule(kVendor, 0x805C);
    USB_WBF_LIBUSB_DEVICE *device = connect(module);
    ASSERT_NE(nullptr, device);
    // Longer than the default's 300 ms and one look of the monitor after it.
    uint64_t idle = 1000;
    _deviceContext suspend{};
    suspend.kind = DEVIO_KIND_SELECTIVE_SUSPEND;
    suspend.argument = &idle;
    const auto lastUse = Clock::now();
    // A suspend request with no frame and no input buffer is accepted.
    ASSERT_EQ(DEVIO_OK, USBWBF_SendCmd_Ex(device, &suspend, nullptr, 0, nullptr, nullptr));
    EXPECT_EQ(idle, device->m_idleTime);
    ASSERT_TRUE(bvtest::eventually([&] { return handleClosed(device); }, "the monitor to close the idle handle"));
    EXPECT_GE(Clock::now() - lastUse, idleTimeOf(idle));
}

TEST_F(USBWBFTest, UnplugDuringAnExchangeFailsCleanlyAndTheReplugWorks) {
    FingerModule &module = addModule(kVendor, 0x805D);
    const std::string firstName = module.deviceName();
    USB_WBF_LIBUSB_DEVICE *device = connect(module);
    ASSERT_NE(nullptr, device);
    // Injected before the exchange, so the round trip below meets the unplug.
    module.injectFault({bvemu::FaultKind::Unplug, 1, 0, -1});

    std::vector<uint8_t> reply;
    EXPECT_EQ(DEVIO_COMMUNICATE_FAIL, roundTrip(device, kReadSystemInfo, &reply));
    // Waits until the module has left the bus before the checks below.
    ASSERT_TRUE(bvtest::eventually([&] { return !module.plugged(); }, "the module to leave the bus"));

    // The old handle keeps failing without hanging, in every mode, and says
    // the device is gone (not a bad argument) once it cannot be reopened.
    _deviceContext read = control(DEVIO_MODE_READ);
    _deviceContext interrupt = control(DEVIO_MODE_INTERRUPT_READ);
    _deviceContext write = control(DEVIO_MODE_WRITE);
    const std::vector<uint8_t> out = request(kReadSystemInfo);
    std::vector<uint8_t> in(64);
    for (int round = 0; round < 2; ++round) {
        size_t length = in.size();
        EXPECT_EQ(DEVIO_COMMUNICATE_FAIL, USBWBF_SendCmd_Ex(device, &read, nullptr, 0, in.data(), &length)) << round;
        // After the failed read the handle is closed, since no reopen can succeed.
        EXPECT_TRUE(handleClosed(device)) << round;
        length = in.size();
        EXPECT_EQ(DEVIO_COMMUNICATE_FAIL, USBWBF_SendCmd_Ex(device, &interrupt, nullptr, 0, in.data(), &length))
            << round;
        EXPECT_EQ(DEVIO_COMMUNICATE_FAIL, USBWBF_SendCmd_Ex(device, &write, out.data(), out.size(), nullptr, nullptr))
            << round;
        // A full round trip fails the same way as the single modes.
        EXPECT_EQ(DEVIO_COMMUNICATE_FAIL, roundTrip(device, kReadSystemInfo, &reply)) << round;
    }
    // Bad arguments are still told apart from a vanished device.
    EXPECT_EQ(DEVIO_ARGUMENTBAD, USBWBF_SendCmd_Ex(device, &write, nullptr, 0, nullptr, nullptr));
    size_t count = 0;
    size_t bytes = 0;
    // The enumerator no longer lists the device.
    ASSERT_EQ(DEVIO_OK, USBWBF_EnumDevice_Common96_Ex(nullptr, nullptr, &bytes, &count));
    EXPECT_EQ(0u, count);
    // Disconnecting the dead handle still succeeds.
    disconnect(device);

    ASSERT_TRUE(module.replug());
    // A replug gives the module a new bus position, so its old name is gone.
    EXPECT_NE(firstName, module.deviceName());
    std::vector<char> names(256);
    bytes = names.size();
    ASSERT_EQ(DEVIO_OK, USBWBF_EnumDevice_Common96_Ex(nullptr, names.data(), &bytes, &count));
    ASSERT_EQ(1u, count);
    EXPECT_EQ(module.deviceName(), std::string(names.data()));
    void *handle = nullptr;
    // The old name no longer connects.
    EXPECT_NE(DEVIO_OK, USBWBF_Connect_Ex(firstName.c_str(), nullptr, &handle));
    device = connect(module);
    ASSERT_NE(nullptr, device);
    EXPECT_EQ(DEVIO_OK, roundTrip(device, kReadSystemInfo, &reply));
}

TEST_F(USBWBFTest, TwoConnectionsOfOnePathShareTheirMutexesUntilTheLastCloses) {
    FingerModule &module = addModule(kVendor, 0x805E);
    // The shared mutexes are named by a prefix for each direction followed by the device path.
    const std::string outName = "USBWBF_Lock_out_" + module.deviceName();
    const std::string inName = "USBWBF_Lock_in_" + module.deviceName();
    USB_WBF_LIBUSB_DEVICE *first = connect(module);
    USB_WBF_LIBUSB_DEVICE *second = connect(module);
    ASSERT_NE(nullptr, first);
    ASSERT_NE(nullptr, second);
    // Both connections of one path get the same pair of mutexes, and the write and read mutexes
    // differ, which lets a read and a write run side by side.
    EXPECT_EQ(first->m_outMutex, second->m_outMutex);
    EXPECT_EQ(first->m_inMutex, second->m_inMutex);
    EXPECT_NE(first->m_outMutex, first->m_inMutex);
    // Each mutex counts two users, one per connection.
    EXPECT_EQ(2, usbwbf::mutexUsers(outName));
    EXPECT_EQ(2, usbwbf::mutexUsers(inName));

    disconnect(first);
    EXPECT_EQ(1, usbwbf::mutexUsers(outName));
    EXPECT_EQ(1, usbwbf::mutexUsers(inName));
    std::vector<uint8_t> reply;
    // The remaining connection still exchanges with one user left.
    EXPECT_EQ(DEVIO_OK, roundTrip(second, kReadSystemInfo, &reply));

    disconnect(second);
    // The last disconnect leaves both mutexes with no users.
    EXPECT_EQ(0, usbwbf::mutexUsers(outName));
    EXPECT_EQ(0, usbwbf::mutexUsers(inName));
}

TEST_F(USBWBFTest, TheRegistryReachesTheModules) {
    FingerModule &module = addModule(kVendor, 0x8050);
    DeviceIoEnumElement element{};
    element.deviceType = DEVTYPE_USB_116;
    // snprintf bounds the copy to the element's name buffer.
    std::snprintf(element.name, sizeof element.name, "%s", module.deviceName().c_str());
    DeviceIoHandle *handle = nullptr;
    // The registry's DEVTYPE_USB_116 slot leads to the USB transport.
    ASSERT_EQ(DEVIO_OK, DeviceIo_Connect_Ex(&element, nullptr, &handle));
    ASSERT_NE(nullptr, handle);
    _deviceContext c = control(0);
    std::vector<uint8_t> out = request(kReadSystemInfo);
    std::vector<uint8_t> in(USBWBF_RECEIVE_BUFFER_SIZE);
    size_t length = in.size();
    EXPECT_EQ(DEVIO_OK, DeviceIo_SendCmd_Ex(handle, &c, out.data(), out.size(), in.data(), &length));
    // The 56-byte reply comes back through the registry unchanged.
    EXPECT_EQ(7u + 10 + 1 + 38, length);
    EXPECT_EQ(DEVIO_OK, DeviceIo_DisConnect_Ex(handle, nullptr));
}

}  // namespace
