// Device information of the module key and the multi-card reader against their
// emulated devices, and of the generic mass-storage device.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "COSAPI/api/devmgmt/DevAPI_HIDKey.h"
#include "COSAPI/api/devmgmt/DevAPI_ModuleKey.h"
#include "COSAPI/transport/BaseAPIEx_HIDKey.h"
#include "COSAPI/transport/BaseAPIEx_TarskModule.h"
#include "emulator/hid/ModuleKey.h"
#include "emulator/hid/MultiCardReader.h"
#include "tests/COSAPI/transport/hid/HidFixture.h"

namespace {

using hidtest::Bytes;

// The three request headers the module key should receive. The cases below compare the key's
// traffic against them, so the order listed there is the order in which getDeviceInfo must send
// them.
const Bytes kFirmware = {0x80, 0x3A, 0x00, 0x00, 0x00, 0x00, 0x00};
const Bytes kSerial = {0x80, 0x39, 0x00, 0x00, 0x00, 0x00, 0x00};
const Bytes kVersion = {0xFE, 0x77, 0x00, 0x00, 0x00, 0x00, 0x00};

// Appends the success status 90 00 to a reply body, so a scripted answer fails only on its length.
Bytes withOk(const Bytes &data) { return hidtest::concat({data, {0x90, 0x00}}); }

// Binds the emulated module key to the base fixture's HID device, with the module-key API talking
// to it through a HID key transport.
class ModuleKeyDevTest : public hidtest::HidDeviceTest {
protected:
    void SetUp() override {
        hidtest::HidDeviceTest::SetUp();
        device.setHandler(key.handler());
        // Filling the record with 0xFF first shows which bytes getDeviceInfo wrote and which it
        // left alone.
        std::memset(&info, 0xFF, sizeof info);
    }
    bvemu::ModuleKey key;
    BaseAPIEx_HIDKey transport;
    DevAPI_ModuleKey api{&transport};
    _COSAPI_DevInfo info;
};

// Bit 0x8 sends the serial request, 0x10 the firmware request and 0x8000 the version request.
// Whatever the combination, the order is firmware, serial, version. Flags of 0 send nothing and
// still succeed.
TEST_F(ModuleKeyDevTest, EachBitAskedSendsItsRequestInOrder) {
    unsigned int mask = 0;
    ASSERT_EQ(COSAPI_OK, api.getSupportedDevInfo(&mask));
    // 0x8018 is exactly the union of the three bits used by the cases.
    EXPECT_EQ(0x8018u, mask);
    struct Case {
        unsigned int flags;
        std::vector<Bytes> sent;
    } cases[] = {
        {0, {}},
        {0x8, {kSerial}},
        {0x8010, {kFirmware, kVersion}},
        {0x8018, {kFirmware, kSerial, kVersion}},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(COSAPI_OK, api.getDeviceInfo(handle, &context, c.flags, &info)) << c.flags;
        // Each case compares the whole of fresh(), so each call must yield only the requests made
        // since the previous call.
        EXPECT_EQ(c.sent, key.fresh()) << c.flags;
    }
    // The last case asked for all three bits, so the record now holds the emulator's firmware ID,
    // serial and version.
    EXPECT_EQ(key.firmwareId, Bytes(info.pbFirmwareID, info.pbFirmwareID + 4));
    // The first 8 bytes of the serial number are written, the rest stays.
    EXPECT_EQ(hidtest::concat({key.serial, Bytes(24, 0xFF)}), Bytes(info.pbSerialNumber, info.pbSerialNumber + 32));
    EXPECT_EQ(key.version, std::string(info.szVersion));

    // 0x8002 adds a bit outside the mask to a supported one. The whole call is refused, and the
    // check below shows not even the version request went out.
    EXPECT_EQ(COSAPI_NOT_SUPPORTED, api.getDeviceInfo(handle, &context, 0x8002, &info));
    EXPECT_EQ(COSAPI_ARGUMENTBAD, api.getDeviceInfo(handle, &context, 0x8, nullptr));
    EXPECT_TRUE(key.fresh().empty());
    EXPECT_TRUE(device.problems().empty());
}

TEST_F(ModuleKeyDevTest, RepliesOutsideTheirBoundsAreInvalid) {
    struct Case {
        const char *what;
        unsigned int flags;
        Bytes prefix, answer;
        uint32_t rc;
        size_t sent;
    } cases[] = {
        {"80 3A of 3 bytes", 0x8018, {0x80, 0x3A}, withOk({1, 2, 3}), COSAPI_RECEIVE_DATA_INVALID, 1},
        {"80 39 of 33 bytes", 0x8018, {0x80, 0x39}, withOk(Bytes(33, 7)), COSAPI_RECEIVE_DATA_INVALID, 2},
        {"80 39 of 7 bytes", 0x8, {0x80, 0x39}, withOk(Bytes(7, 7)), COSAPI_RECEIVE_DATA_INVALID, 1},
        {"FE 77 of 128 bytes", 0x8000, {0xFE, 0x77}, withOk(Bytes(128, 'v')), COSAPI_RECEIVE_DATA_INVALID, 1},
        {"a refused 80 3A", 0x8010, {0x80, 0x3A}, {0x6A, 0x82}, 0, 1},
    };
    // The sent counts show where each call stops. Under 0x8018, a bad firmware reply ends the call
    // after one request, while a bad serial reply comes second. A 7-byte serial is too short and
    // 33 bytes too long, whereas the 8-byte default and 32 bytes pass. A 128-byte version is
    // rejected.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::memset(&info, 0xEE, sizeof info);
        key.script(c.prefix, c.answer);
        const uint32_t rc = api.getDeviceInfo(handle, &context, c.flags, &info);
        // A zero in the table only requires failure; it does not pin which code a refused status
        // maps to.
        if (c.rc) {
            EXPECT_EQ(c.rc, rc);
        } else {
            EXPECT_NE(COSAPI_OK, rc);
        }
        EXPECT_EQ(c.sent, key.fresh().size());
    }
    // A 3-byte firmware reply writes nothing; the 33-byte serial reply comes after the firmware was written.
    EXPECT_EQ(Bytes(4, 0xEE), Bytes(info.pbFirmwareID, info.pbFirmwareID + 4));
    // Flags 0x18 ask for the firmware ID and then the serial. The serial reply is bad, yet the
    // firmware ID written before it remains, so fields are filled one reply at a time.
    std::memset(&info, 0xEE, sizeof info);
    key.script({0x80, 0x39}, withOk(Bytes(33, 7)));
    EXPECT_EQ(COSAPI_RECEIVE_DATA_INVALID, api.getDeviceInfo(handle, &context, 0x18, &info));
    EXPECT_EQ(key.firmwareId, Bytes(info.pbFirmwareID, info.pbFirmwareID + 4));
    // 127 bytes of version fill the field with its NUL; 32 bytes of serial number are taken.
    key.script({0xFE, 0x77}, withOk(Bytes(127, 'v')));
    key.script({0x80, 0x39}, withOk(hidtest::counting(32)));
    ASSERT_EQ(COSAPI_OK, api.getDeviceInfo(handle, &context, 0x8008, &info));
    EXPECT_EQ(std::string(127, 'v'), std::string(info.szVersion));
    // Only the first 8 of the 32 counted bytes are compared.
    EXPECT_EQ(hidtest::counting(8), Bytes(info.pbSerialNumber, info.pbSerialNumber + 8));
}

TEST_F(ModuleKeyDevTest, TheKeyRefusesItsCommandsWithOtherHeadersOrCases) {
    // Sent raw (through the HID key's pass-through on the same link), as the host never sends them.
    key.addFinger(0);
    const std::vector<hidtest::RawAnswer> cases = {
        {"firmware id P1", {0x80, 0x3A, 0x01, 0x00, 0x00, 0x00, 0x00}, {0x6A, 0x86}},
        {"serial P2", {0x80, 0x39, 0x00, 0x01, 0x00, 0x00, 0x00}, {0x6A, 0x86}},
        {"serial without Le", {0x80, 0x39, 0x00, 0x00}, {0x67, 0x00}},
        {"version P1", {0xFE, 0x77, 0x01, 0x00, 0x00, 0x00, 0x00}, {0x6A, 0x86}},
        {"state P1 2", {0xFE, 0x75, 0x02, 0x00, 0x00, 0x00, 0x01}, {0x6A, 0x86}},
        {"list P1 00", {0xFE, 0x76, 0x00, 0x00, 0x00, 0x00, 0x00}, {0x6A, 0x86}},
        {"delete all with P2", {0xFE, 0x73, 0x00, 0x01, 0x00, 0x00, 0x00}, {0x6A, 0x86}},
        {"delete one without data", {0xFE, 0x73, 0x01, 0x01, 0x00, 0x00, 0x00}, {0x67, 0x00}},
        {"import with Le", {0xFE, 0x7E, 0x00, 0x00, 0x00, 0x00, 0x01, 0xAA, 0x00, 0x00}, {0x67, 0x00}},
        {"image P1 2", {0xFE, 0x79, 0x02, 0x00, 0x00, 0x00, 0x00}, {0x6A, 0x86}},
        {"unknown", {0xFE, 0x70, 0x00, 0x00, 0x00, 0x00, 0x00}, {0x6D, 0x00}},
    };
    // DevAPI_HIDKey sends the bytes unchanged over the same transport, so headers the module-key
    // API would not build still reach the key.
    DevAPI_HIDKey raw{&transport};
    hidtest::expectRawAnswers(raw, handle, context, cases);
    EXPECT_EQ(1u, key.fingers().size());
    EXPECT_EQ(0u, key.imageEnrolments());
}

// The reader advertises only bit 0x10 and returns a zero firmware ID. Because reader.requests()
// stays empty, the information calls and the null check all ran without device traffic.
TEST_F(ModuleKeyDevTest, TheMultiCardReaderAnswersWithoutTraffic) {
    bvemu::MultiCardReader reader;
    device.setHandler(reader.handler());
    DevAPI_HIDMultiCard multi(&transport);
    ASSERT_NE(nullptr, multi.feature());
    unsigned int mask = 0;
    ASSERT_EQ(COSAPI_OK, multi.getSupportedDevInfo(&mask));
    EXPECT_EQ(0x10u, mask);
    EXPECT_EQ(COSAPI_NOT_SUPPORTED, multi.getDeviceInfo(handle, &context, 0x8, &info));
    ASSERT_EQ(COSAPI_OK, multi.getDeviceInfo(handle, &context, 0x10, &info));
    EXPECT_EQ(Bytes(4, 0), Bytes(info.pbFirmwareID, info.pbFirmwareID + 4));
    EXPECT_EQ(COSAPI_ARGUMENTBAD, multi.getDeviceInfo(handle, &context, 0x10, nullptr));
    EXPECT_TRUE(reader.requests().empty());

    // sizeof name - 1 drops the terminating NUL, passing 15 bytes.
    const char name[] = "multi-card-test";
    ASSERT_EQ(COSAPI_OK, multi.initdevice(handle, &context, reinterpret_cast<const unsigned char *>(name),
                                          sizeof name - 1));
    // After initdevice, the transport's communication lock holds a handle.
    EXPECT_NE(nullptr, transport.m_commLock.handle());
    // A reader API built without a transport refuses both calls with COSAPI_BASEAPI_INVALID.
    DevAPI_HIDMultiCard none(nullptr);
    EXPECT_EQ(COSAPI_BASEAPI_INVALID, none.getDeviceInfo(handle, &context, 0x10, &info));
    EXPECT_EQ(COSAPI_BASEAPI_INVALID, none.initdevice(handle, &context, nullptr, 0));
}

// The mass-storage API supports no bit: the mask drops from 7 to 0, and flags of 0 are unsupported
// too, unlike the module key. With a null record the call still reports COSAPI_NOT_SUPPORTED, not
// a bad argument, so the support check comes first.
TEST(MassCommon, AnswersNoInformationRequest) {
    BaseAPIEx_TarskModule transport;
    DevAPI_MassCommon api(&transport);
    unsigned int mask = 7;
    ASSERT_EQ(COSAPI_OK, api.getSupportedDevInfo(&mask));
    EXPECT_EQ(0u, mask);
    EXPECT_EQ(COSAPI_ARGUMENTBAD, api.getSupportedDevInfo(nullptr));
    _COSAPI_DevInfo info{};
    for (unsigned int flags : {0u, 0x8u, 0x10u, 0x8000u})
        EXPECT_EQ(COSAPI_NOT_SUPPORTED, api.getDeviceInfo(nullptr, nullptr, flags, &info)) << flags;
    EXPECT_EQ(COSAPI_NOT_SUPPORTED, api.getDeviceInfo(nullptr, nullptr, 0, nullptr));
    EXPECT_EQ(COSAPI_OK, api.initdevice(nullptr, nullptr, nullptr, 0));
}

}  // namespace
