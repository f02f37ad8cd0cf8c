// The USB bridge seen through plain libusb: the device appears with its
// descriptors, answers transfers live, stalls, babbles, unplugs and comes back
// at a new address.
#include <gtest/gtest.h>
#include <libusb.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "emulator/usb/EmulatedUsbDevice.h"
#include "emulator/usb/UsbTestbed.h"
#include "support/Wait.h"

namespace {

using bvemu::EmulatedUsbDevice;
using bvemu::UsbDeviceShape;
using bvemu::UsbTestbed;
using std::chrono::milliseconds;

constexpr uint16_t kVendor = 0x2E4A;  // any ids: the bridge knows nothing of the transport's table
constexpr uint16_t kProduct = 0x0042;

// Answers every OUT transfer on 0x01 with the bytes reversed on 0x81.
class Reverser : public bvemu::UsbFunction {
public:
    // Every write is recorded under the mutex, whatever the endpoint and even when silent, so a
    // test can count writes to a device that never answers. Only writes to 0x01 are answered, with
    // the reversed bytes queued on 0x81, and only once a device is attached and silent is off.
    void onOut(uint8_t endpoint, const uint8_t *data, size_t length) override {
        std::lock_guard<std::mutex> guard(mutex);
        writes.emplace_back(data, data + length);
        if (endpoint != 0x01 || !device || silent) return;
        std::vector<uint8_t> reply(data, data + length);
        std::reverse(reply.begin(), reply.end());
        device->queueIn(0x81, reply);
    }
    std::mutex mutex;
    // Set by makeDevice just before plugging. While it is null, writes are recorded but get no
    // reply.
    EmulatedUsbDevice *device = nullptr;
    // When set, no reply is queued, so a read on 0x81 waits until it times out or the device is
    // unplugged.
    bool silent = false;
    std::vector<std::vector<uint8_t>> writes;
};

// Owns one libusb context for the scope of a test. Each test builds it after plugging its device
// and closes its handles before the context is exited.
struct LibusbContext {
    libusb_context *ctx = nullptr;
    LibusbContext() { libusb_init(&ctx); }
    ~LibusbContext() { libusb_exit(ctx); }
};

struct DeviceListing {
    uint8_t bus;
    uint8_t address;
    uint16_t vendor;
    uint16_t product;
};

// Copies bus, address and ids out of each entry so the listing outlives the device list. A
// negative count gives an empty result, and the list is freed only when libusb filled it in.
std::vector<DeviceListing> listDevices(libusb_context *ctx) {
    std::vector<DeviceListing> out;
    libusb_device **list = nullptr;
    ssize_t count = libusb_get_device_list(ctx, &list);
    for (ssize_t i = 0; i < count; ++i) {
        libusb_device_descriptor descriptor{};
        libusb_get_device_descriptor(list[i], &descriptor);
        out.push_back({libusb_get_bus_number(list[i]), libusb_get_device_address(list[i]), descriptor.idVendor,
                       descriptor.idProduct});
    }
    if (count >= 0) libusb_free_device_list(list, 1);
    return out;
}

class UsbBridgeTest : public ::testing::Test {
protected:
    // The testbed works only with the umockdev preload library in LD_PRELOAD. A failed ASSERT here
    // stops the test before its body runs.
    void SetUp() override {
        ASSERT_TRUE(UsbTestbed::preloadActive()) << "run under libumockdev-preload (ctest sets LD_PRELOAD)";
        std::string error;
        testbed = UsbTestbed::shared(&error);
        ASSERT_NE(nullptr, testbed) << error;
    }

    // The function gets its device pointer before plug(), so the first OUT transfer can already be
    // answered. A failed plug is only an EXPECT, so the device is still returned. The function
    // must outlive the device because the device keeps a pointer to it.
    std::unique_ptr<EmulatedUsbDevice> makeDevice(UsbDeviceShape shape, Reverser &function) {
        auto device = std::make_unique<EmulatedUsbDevice>(*testbed, std::move(shape), &function);
        function.device = device.get();
        std::string error;
        EXPECT_TRUE(device->plug(&error)) << error;
        return device;
    }

    // Matches both bus number and address, since an address alone may repeat across buses. Returns
    // null when nothing matches. Freeing the list with unref does not close the handle, because
    // libusb_open holds its own reference to the device.
    libusb_device_handle *open(libusb_context *ctx, const EmulatedUsbDevice &device) {
        libusb_device **list = nullptr;
        ssize_t count = libusb_get_device_list(ctx, &list);
        libusb_device_handle *handle = nullptr;
        for (ssize_t i = 0; i < count; ++i) {
            if (libusb_get_bus_number(list[i]) == device.busNumber() &&
                libusb_get_device_address(list[i]) == device.address()) {
                EXPECT_EQ(0, libusb_open(list[i], &handle));
            }
        }
        if (count >= 0) libusb_free_device_list(list, 1);
        return handle;
    }

    UsbTestbed *testbed = nullptr;
};

TEST_F(UsbBridgeTest, DescriptorsShowTheModuleShape) {
    Reverser function;
    auto device = makeDevice(UsbDeviceShape::fingerprintModule(kVendor, kProduct, true, 0), function);
    LibusbContext usb;
    libusb_device **list = nullptr;
    ssize_t count = libusb_get_device_list(usb.ctx, &list);
    libusb_device *found = nullptr;
    for (ssize_t i = 0; i < count; ++i) {
        // Unlike open(), this matches on address alone.
        if (libusb_get_device_address(list[i]) == device->address()) found = list[i];
    }
    ASSERT_NE(nullptr, found);
    libusb_device_descriptor descriptor{};
    ASSERT_EQ(0, libusb_get_device_descriptor(found, &descriptor));
    EXPECT_EQ(kVendor, descriptor.idVendor);
    EXPECT_EQ(kProduct, descriptor.idProduct);
    libusb_config_descriptor *config = nullptr;
    ASSERT_EQ(0, libusb_get_config_descriptor(found, 0, &config));
    ASSERT_EQ(1, config->bNumInterfaces);
    const libusb_interface_descriptor &alt = config->interface[0].altsetting[0];
    // 0xFF is the vendor-specific interface class.
    EXPECT_EQ(0xFF, alt.bInterfaceClass);
    // Expected endpoints: bulk OUT 0x01, bulk IN 0x81 and an IN endpoint 0x83 whose low two
    // attribute bits mark it as interrupt.
    ASSERT_EQ(3, alt.bNumEndpoints);
    EXPECT_EQ(0x01, alt.endpoint[0].bEndpointAddress);
    EXPECT_EQ(0x81, alt.endpoint[1].bEndpointAddress);
    EXPECT_EQ(0x83, alt.endpoint[2].bEndpointAddress);
    EXPECT_EQ(LIBUSB_TRANSFER_TYPE_INTERRUPT, alt.endpoint[2].bmAttributes & 3);
    libusb_free_config_descriptor(config);
    libusb_free_device_list(list, 1);
}

TEST_F(UsbBridgeTest, BulkRoundTripsAndInterruptAndTimeout) {
    Reverser function;
    auto device = makeDevice(UsbDeviceShape::fingerprintModule(kVendor, kProduct), function);
    LibusbContext usb;
    libusb_device_handle *handle = open(usb.ctx, *device);
    ASSERT_NE(nullptr, handle);
    ASSERT_EQ(0, libusb_claim_interface(handle, 0));

    // 63, 64 and 65 sit on either side of 64 bytes. 70000 is larger than any length that fits in
    // 16 bits.
    for (int size : {1, 63, 64, 65, 4096, 70000}) {
        std::vector<uint8_t> out(static_cast<size_t>(size));
        // Each byte depends on its position and on the size, so a reply that is reordered or mixed
        // up with another size's reply does not match.
        for (size_t i = 0; i < out.size(); ++i) out[i] = static_cast<uint8_t>(i * 7 + size);
        int done = 0;
        ASSERT_EQ(0, libusb_bulk_transfer(handle, 0x01, out.data(), size, &done, 1000)) << size;
        ASSERT_EQ(size, done);
        // The buffer is larger than any request. Getting exactly size bytes from one read shows
        // that the whole reply arrives in a single transfer.
        std::vector<uint8_t> in(102400);
        ASSERT_EQ(0, libusb_bulk_transfer(handle, 0x81, in.data(), static_cast<int>(in.size()), &done, 10000));
        ASSERT_EQ(size, done);
        in.resize(static_cast<size_t>(done));
        std::reverse(out.begin(), out.end());
        EXPECT_EQ(out, in) << size;
    }

    // The test queues the event on the interrupt endpoint directly, without going through the
    // function.
    device->queueIn(0x83, {0xEE, 0x01});
    uint8_t event[8] = {};
    int done = 0;
    ASSERT_EQ(0, libusb_interrupt_transfer(handle, 0x83, event, sizeof event, &done, 10000));
    EXPECT_EQ(2, done);
    EXPECT_EQ(0xEE, event[0]);

    // Nothing queued: the read times out and libusb discards its URB.
    uint8_t in[64];
    EXPECT_EQ(LIBUSB_ERROR_TIMEOUT, libusb_bulk_transfer(handle, 0x81, in, sizeof in, &done, 100));
    // After the time-out, libusb's DISCARDURB leaves no pending read on the device. ioctlCount
    // counts the usbfs ioctls the device has seen, by name.
    EXPECT_EQ(0u, device->pendingInTransfers(0x81));
    EXPECT_GE(device->ioctlCount("DISCARDURB"), 1u);
    libusb_close(handle);
}

TEST_F(UsbBridgeTest, StallSlowReplyAndBabble) {
    Reverser function;
    auto device = makeDevice(UsbDeviceShape::fingerprintModule(kVendor, kProduct), function);
    LibusbContext usb;
    libusb_device_handle *handle = open(usb.ctx, *device);
    ASSERT_NE(nullptr, handle);
    ASSERT_EQ(0, libusb_claim_interface(handle, 0));
    uint8_t in[16];
    int done = 0;

    // The stall fails only the next read, and the bytes queued behind it are not consumed.
    device->stallIn(0x81);
    device->queueIn(0x81, {1, 2, 3});
    EXPECT_EQ(LIBUSB_ERROR_PIPE, libusb_bulk_transfer(handle, 0x81, in, sizeof in, &done, 10000));
    EXPECT_EQ(0, libusb_bulk_transfer(handle, 0x81, in, sizeof in, &done, 10000));  // the bytes stayed
    EXPECT_EQ(3, done);

    const auto start = std::chrono::steady_clock::now();
    device->queueIn(0x81, {9}, milliseconds(150));
    EXPECT_EQ(0, libusb_bulk_transfer(handle, 0x81, in, sizeof in, &done, 10000));
    // The check allows 10 ms less than the 150 ms delay, as slack for the timer.
    EXPECT_GE(std::chrono::steady_clock::now() - start, milliseconds(140));

    device->queueIn(0x81, std::vector<uint8_t>(40, 0xAB));
    // 40 queued bytes cannot fit the 16-byte buffer, so the read fails with OVERFLOW instead of
    // being cut short.
    EXPECT_EQ(LIBUSB_ERROR_OVERFLOW, libusb_bulk_transfer(handle, 0x81, in, sizeof in, &done, 10000));
    libusb_close(handle);
}

// A test that ends without opening its gate leaves nothing held, and a hold a
// device kept stays safe to use after its gate is gone.
TEST_F(UsbBridgeTest, BytesHeldAtAGateThatIsOpenOrGoneGoOutAtOnce) {
    Reverser function;
    auto device = makeDevice(UsbDeviceShape::fingerprintModule(kVendor, kProduct), function);
    LibusbContext usb;
    libusb_device_handle *handle = open(usb.ctx, *device);
    ASSERT_NE(nullptr, handle);
    ASSERT_EQ(0, libusb_claim_interface(handle, 0));

    bvtest::Gate opened;
    // Bytes held at a gate that is already open go out at once.
    opened.open();
    device->queueIn(0x81, {1}, opened.hold());
    std::optional<bvemu::Gate::Hold> kept;
    {
        bvtest::Gate gone;
        // This gate is destroyed at the end of the block without ever being opened, and that
        // releases the bytes held at it.
        device->queueIn(0x81, {2}, gone.hold());
        kept = gone.hold();
        // One arrival: the queued transfer reached the gate, and taking a second hold did not add
        // another.
        EXPECT_EQ(1, gone.arrivals());
    }
    // The hold copied from the destroyed gate still works, and the bytes pass at once.
    device->queueIn(0x81, {3}, *kept);
    // The reads return the bytes in the order they were queued, which shows that no gate delayed
    // them.
    for (uint8_t expected : {1, 2, 3}) {
        uint8_t in[16] = {};
        int done = 0;
        EXPECT_EQ(0, libusb_bulk_transfer(handle, 0x81, in, sizeof in, &done, 10000)) << int(expected);
        EXPECT_EQ(expected, in[0]);
    }
    libusb_close(handle);
}

TEST_F(UsbBridgeTest, KernelDriverMustBeDetachedBeforeClaim) {
    Reverser function;
    auto device = makeDevice(UsbDeviceShape::fingerprintModule(kVendor, kProduct), function);
    // Marks interface 0 as claimed by a kernel driver, so libusb must detach it before its own
    // claim succeeds.
    device->setKernelDriverBound(0, true);
    LibusbContext usb;
    libusb_device_handle *handle = open(usb.ctx, *device);
    ASSERT_NE(nullptr, handle);
    EXPECT_EQ(1, libusb_kernel_driver_active(handle, 0));
    EXPECT_EQ(LIBUSB_ERROR_BUSY, libusb_claim_interface(handle, 0));
    EXPECT_EQ(0, libusb_detach_kernel_driver(handle, 0));
    EXPECT_EQ(0, libusb_claim_interface(handle, 0));
    EXPECT_EQ(0, libusb_release_interface(handle, 0));
    // Reattaching after the release binds the driver again, and the device reports that binding.
    EXPECT_EQ(0, libusb_attach_kernel_driver(handle, 0));
    EXPECT_TRUE(device->kernelDriverBound(0));
    libusb_close(handle);
}

TEST_F(UsbBridgeTest, TwoDevicesAnswerIndependently) {
    Reverser first, second;
    // Only the first device answers. The second records its write and stays quiet, so a reply that
    // strayed from one device to the other would show up here.
    second.silent = true;
    auto a = makeDevice(UsbDeviceShape::fingerprintModule(kVendor, kProduct), first);
    auto b = makeDevice(UsbDeviceShape::fingerprintModule(kVendor, kProduct + 1), second);
    EXPECT_NE(a->address(), b->address());
    LibusbContext usb;
    libusb_device_handle *ha = open(usb.ctx, *a);
    libusb_device_handle *hb = open(usb.ctx, *b);
    ASSERT_NE(nullptr, ha);
    ASSERT_NE(nullptr, hb);
    uint8_t out[2] = {1, 2};
    uint8_t in[8];
    int done = 0;
    // The silent device is written first, so a mix-up would put its bytes in front of the
    // answering device's reply.
    ASSERT_EQ(0, libusb_bulk_transfer(hb, 0x01, out, 2, &done, 10000));
    ASSERT_EQ(0, libusb_bulk_transfer(ha, 0x01, out, 2, &done, 10000));
    EXPECT_EQ(0, libusb_bulk_transfer(ha, 0x81, in, sizeof in, &done, 10000));
    EXPECT_EQ(LIBUSB_ERROR_TIMEOUT, libusb_bulk_transfer(hb, 0x81, in, sizeof in, &done, 100));
    // One write shows that the second function saw only its own transfer, not the one sent to the
    // first device.
    EXPECT_EQ(1u, second.writes.size());
    libusb_close(ha);
    libusb_close(hb);
}

TEST_F(UsbBridgeTest, UnplugEndsTransfersAndReplugGivesANewAddress) {
    Reverser function;
    // Silent, so the reader's read waits until the unplug ends it.
    function.silent = true;
    auto device = makeDevice(UsbDeviceShape::fingerprintModule(kVendor, kProduct), function);
    const uint8_t firstAddress = device->address();
    LibusbContext usb;
    libusb_device_handle *handle = open(usb.ctx, *device);
    ASSERT_NE(nullptr, handle);
    ASSERT_EQ(0, libusb_claim_interface(handle, 0));

    // A read waits; the unplug ends it. Its time-out is the test's own
    // patience: nothing but the unplug is meant to end it.
    std::atomic<int> readResult{1};
    std::atomic<int> reopenResult{1};
    std::thread reader([&] {
        uint8_t in[64];
        int done = 0;
        readResult = libusb_bulk_transfer(handle, 0x81, in, sizeof in, &done,
                                          static_cast<unsigned>(bvtest::kWaitDeadline.count()));
        // At once, while the unplug may still be under way: a host that
        // reopens the device because its transfer failed finds it gone.
        libusb_device_handle *again = nullptr;
        reopenResult = libusb_open(libusb_get_device(handle), &again);
        if (again) libusb_close(again);
    });
    // The device is unplugged even if the read never arrived, because otherwise the reader thread
    // would block until its full deadline.
    const bool pending = bvtest::waitUntil([&] { return device->pendingInTransfers(0x81) > 0; });
    device->unplug();
    reader.join();
    // The assertion comes after join(), because returning early with a joinable std::thread would
    // call std::terminate.
    ASSERT_TRUE(pending) << "the read never reached the device";
    EXPECT_EQ(LIBUSB_ERROR_NO_DEVICE, readResult.load());
    EXPECT_EQ(LIBUSB_ERROR_NO_DEVICE, reopenResult.load());
    uint8_t out[1] = {0};
    int done = 0;
    // The old handle stays open, but every transfer on it now fails with NO_DEVICE.
    EXPECT_EQ(LIBUSB_ERROR_NO_DEVICE, libusb_bulk_transfer(handle, 0x01, out, 1, &done, 100));
    libusb_close(handle);
    // After the unplug, no listed device keeps the old address.
    for (const auto &d : listDevices(usb.ctx)) EXPECT_NE(firstAddress, d.address);

    ASSERT_TRUE(device->plug());
    EXPECT_NE(firstAddress, device->address());
    bool seen = false;
    for (const auto &d : listDevices(usb.ctx)) seen = seen || (d.address == device->address() && d.vendor == kVendor);
    EXPECT_TRUE(seen);
    // Replies are switched back on so the transfer on the new address is answered: {5, 6} comes
    // back reversed, with 6 first.
    function.silent = false;
    handle = open(usb.ctx, *device);
    ASSERT_NE(nullptr, handle);
    ASSERT_EQ(0, libusb_claim_interface(handle, 0));
    uint8_t two[2] = {5, 6};
    ASSERT_EQ(0, libusb_bulk_transfer(handle, 0x01, two, 2, &done, 10000));
    uint8_t in[8];
    ASSERT_EQ(0, libusb_bulk_transfer(handle, 0x81, in, sizeof in, &done, 10000));
    EXPECT_EQ(6, in[0]);
    libusb_close(handle);
}

}  // namespace
