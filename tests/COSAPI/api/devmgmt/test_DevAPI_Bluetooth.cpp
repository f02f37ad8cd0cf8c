/*
 * Checks that the Bluetooth keyboard and printer device APIs pass bytes to an emulated printer and
 * hand its answer back unchanged, and that they offer no device information. The fixture attaches
 * the reader and then gives it the printer's handler. Both DevAPIs share one BaseAPIEx_Bluetooth
 * transport and are driven through the base DevAPI interface.
 */
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "COSAPI/api/devmgmt/DevAPI_Bluetooth.h"
#include "emulator/misc/BluetoothPrinter.h"
#include "emulator/misc/OneExchangeDevices.h"
#include "tests/COSAPI/api/ReaderFixture.h"

namespace {

using tarsktest::Bytes;

class BluetoothDevAPI : public readertest::AttachedReaderTest {
protected:
    BluetoothDevAPI() : AttachedReaderTest(bvemu::kBluetoothPrinterDeviceType, "bt-device") {}
    void SetUp() override {
        AttachedReaderTest::SetUp();
        reader.setHandler(printer.handler());
    }

    bvemu::BluetoothPrinter printer;
    BaseAPIEx_Bluetooth transport;
    DevAPI_BluetoothKeyboard keyboard{&transport};
    DevAPI_BluetoothPrinter printerDev{&transport};
};

TEST_F(BluetoothDevAPI, RawBytesGoOutAndComeBackUnchanged) {
    for (DevAPI *dev : {static_cast<DevAPI *>(&keyboard), static_cast<DevAPI *>(&printerDev)}) {
        const Bytes line = {0x1B, 0x40, 'H', 'i', 0x0A};
        size_t length = 0;
        // A null answer buffer asks for the length only, which equals the line because the printer
        // echoes it.
        ASSERT_EQ(COSAPI_OK, dev->sendCommand(handle, nullptr, line.data(), line.size(), nullptr, &length));
        EXPECT_EQ(line.size(), length);
        unsigned char answer[16];
        length = sizeof(answer);
        ASSERT_EQ(COSAPI_OK, dev->sendCommand(handle, nullptr, line.data(), line.size(), answer, &length));
        EXPECT_EQ(line, Bytes(answer, answer + length));
        length = 4;
        // Four bytes are too few for the five-byte echo; the call fails and leaves length at 4.
        EXPECT_EQ(COSAPI_BUFFER_TOO_SMALL, dev->sendCommand(handle, nullptr, line.data(), line.size(), answer, &length));
        EXPECT_EQ(4u, length);
        EXPECT_EQ(COSAPI_BASEAPI_INVALID, dev->sendCommand(handle, nullptr, nullptr, size_t{2}, answer, &length));
        EXPECT_EQ(COSAPI_BASEAPI_INVALID,
                  dev->sendCommand(handle, nullptr, line.data(), line.size(), answer, static_cast<size_t *>(nullptr)));
    }
    // Three calls per device reach the printer: the length query, the full read and the one that
    // was too small. Two devices make 6; the calls with null arguments never go out.
    EXPECT_EQ(6u, printer.printed().size());

    // A failing link comes back converted.
    reader.failNext(DEVIO_TIMEOUT);
    size_t length = 0;
    const unsigned char one = 0x0A;
    // A DEVIO_TIMEOUT on the link becomes COSAPI_DEV_TIMEOUT.
    EXPECT_EQ(COSAPI_DEV_TIMEOUT, keyboard.sendCommand(handle, nullptr, &one, 1, nullptr, &length));
}

TEST_F(BluetoothDevAPI, NoDeviceInformationAndNoLock) {
    for (DevAPI *dev : {static_cast<DevAPI *>(&keyboard), static_cast<DevAPI *>(&printerDev)}) {
        unsigned int mask = 5;
        EXPECT_EQ(COSAPI_OK, dev->getSupportedDevInfo(&mask));
        EXPECT_EQ(0u, mask);
        EXPECT_EQ(COSAPI_ARGUMENTBAD, dev->getSupportedDevInfo(nullptr));
        _COSAPI_DevInfo info;
        for (unsigned int flags : {0u, COSAPI_DEVINFO_SERIALNUMBER, 0xFFFFFFFFu})
            EXPECT_EQ(COSAPI_NOT_SUPPORTED, dev->getDeviceInfo(handle, nullptr, flags, &info)) << flags;
        const unsigned char name[] = "bt-device";
        // initdevice accepts the device name, while formatDevice is NOT_SUPPORTED.
        EXPECT_EQ(COSAPI_OK, dev->initdevice(handle, nullptr, name, sizeof(name) - 1));
        EXPECT_EQ(COSAPI_NOT_SUPPORTED, dev->formatDevice(handle, nullptr, 0, nullptr, 0));
    }
    DevAPI_BluetoothKeyboard bare(nullptr);
    EXPECT_EQ(COSAPI_BASEAPI_INVALID, bare.initdevice(handle, nullptr, nullptr, 0));
    // No command reached the reader anywhere in this test.
    EXPECT_TRUE(reader.commands().empty());
}

}  // namespace
