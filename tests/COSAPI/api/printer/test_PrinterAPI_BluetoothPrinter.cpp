/*
 * Tests the Bluetooth printer API against an emulated printer that answers the reader fixture's
 * commands. setPrinterConfig sends the settings text, after the byte 0x50, as one packet, and the
 * status byte of the printer's answer packet becomes the result code. A separate test shows that
 * the emulated printer refuses a packet with bytes beyond its length. Reading the configuration is
 * not supported.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "COSAPI/api/printer/PrinterAPI_BluetoothPrinter.h"
#include "COSAPI/transport/BaseAPIEx_Bluetooth.h"
#include "emulator/misc/BluetoothPrinter.h"
#include "emulator/misc/OneExchangeDevices.h"
#include "emulator/module/WbfWire.h"
#include "tests/COSAPI/api/ReaderFixture.h"

namespace {

using tarsktest::Bytes;

class BluetoothPrinterAPI : public readertest::AttachedReaderTest {
protected:
    BluetoothPrinterAPI() : AttachedReaderTest(bvemu::kBluetoothPrinterDeviceType, "bt-printer") {}
    void SetUp() override {
        AttachedReaderTest::SetUp();
        // From here on every command the reader receives is answered by the emulated printer.
        reader.setHandler(printer.handler());
    }

    bvemu::BluetoothPrinter printer;
    BaseAPIEx_Bluetooth transport;
    // Declared after the transport, so the transport already exists when the API is built on it.
    PrinterAPI_BluetoothPrinter api{&transport};
};

TEST_F(BluetoothPrinterAPI, TheSettingsTextTravelsAsCommandFifty) {
    const std::string settings = "paper=58mm;density=3";
    ASSERT_EQ(COSAPI_OK, api.setPrinterConfig(handle, nullptr, settings.c_str()));
    EXPECT_EQ(settings, printer.settings());
    ASSERT_EQ(1u, printer.packets().size());
    Bytes payload = {0x50};
    payload.insert(payload.end(), settings.begin(), settings.end());
    EXPECT_EQ(payload, printer.packets()[0]);
    // A plain packet: EF 01 FF FF 00 00, the length, the payload, its CRC.
    const Bytes sent = reader.commands()[0];
    EXPECT_EQ((Bytes{0xEF, 0x01, 0xFF, 0xFF, 0x00, 0x00, 0x00, static_cast<uint8_t>(payload.size())}),
              Bytes(sent.begin(), sent.begin() + 8));
    // Eight header bytes and two CRC bytes around the payload: here 1 + 20 = 21 payload bytes make
    // 31.
    EXPECT_EQ(payload.size() + 10, sent.size());
}

TEST_F(BluetoothPrinterAPI, TheStatusByteIsTheAnswer) {
    const struct {
        uint8_t status;
        uint32_t code;
    } cases[] = {
        {0x00, COSAPI_OK},
        {0xFC, COSAPI_COMMAND_INVALID},
        {0xE2, COSAPI_DEV_FP_COMMON_ERROR},
        {0xFA, COSAPI_DEV_STATE_INVALID},
    };
    for (const auto &c : cases) {
        printer.setStatus(c.status);
        EXPECT_EQ(c.code, api.setPrinterConfig(handle, nullptr, "x")) << int(c.status);
    }
    // An answer that is no whole packet, or a failing link.
    printer.corruptAnswers(true);
    EXPECT_EQ(COSAPI_RECEIVE_DATA_INVALID, api.setPrinterConfig(handle, nullptr, "x"));
    // A header claiming five payload bytes followed by only one byte.
    reader.pushAnswer({0xEF, 0x01, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x05, 0x00});
    EXPECT_EQ(COSAPI_RECEIVE_DATA_INVALID, api.setPrinterConfig(handle, nullptr, "x"));
    // An empty answer is also refused.
    reader.pushAnswer({});
    EXPECT_EQ(COSAPI_RECEIVE_DATA_INVALID, api.setPrinterConfig(handle, nullptr, "x"));
    reader.failNext(DEVIO_COMMUNICATE_FAIL);
    EXPECT_EQ(COSAPI_COMMUNICATE_FAIL, api.setPrinterConfig(handle, nullptr, "x"));
}

TEST(BluetoothPrinterEmulator, APacketMustFillTheBytesItCameIn) {
    bvemu::BluetoothPrinter printer;
    const auto handle = printer.handler();
    const Bytes packet = bvemu::wire::buildPacket({0x50, 'a', 'b'}, false);
    Bytes longer = packet;
    // A packet with one byte more than its length says is answered with status FF and is not
    // recorded, so only the whole packet is counted.
    longer.push_back(0x00);  // one byte more than its length says
    const struct {
        const char *what;
        Bytes request;
        uint8_t status;
    } cases[] = {
        {"a byte after the CRC", longer, 0xFF},
        {"whole", packet, 0x00},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(bvemu::wire::buildPacket({c.status}, false), handle(c.request));
    }
    EXPECT_EQ(1u, printer.packets().size());
}

TEST_F(BluetoothPrinterAPI, NoTextNoPacket) {
    // Empty or null text is refused before anything is sent, and so is any call without a
    // transport.
    EXPECT_EQ(COSAPI_ARGUMENTBAD, api.setPrinterConfig(handle, nullptr, ""));
    EXPECT_EQ(COSAPI_ARGUMENTBAD, api.setPrinterConfig(handle, nullptr, nullptr));
    PrinterAPI_BluetoothPrinter bare(nullptr);
    EXPECT_EQ(COSAPI_BASEAPI_INVALID, bare.setPrinterConfig(handle, nullptr, "x"));
    EXPECT_TRUE(reader.commands().empty());

    char buffer[32];
    // Refused whatever buffer is given, even none.
    EXPECT_EQ(COSAPI_NOT_SUPPORTED, api.getPrinterConfig(handle, nullptr, buffer, sizeof(buffer)));
    EXPECT_EQ(COSAPI_NOT_SUPPORTED, api.getPrinterConfig(handle, nullptr, nullptr, 0));
}

}  // namespace
