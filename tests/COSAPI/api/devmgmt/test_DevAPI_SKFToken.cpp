// Device management of the SKF tokens, each as its Core builds it over its
// real transport with the emulated token behind it: the information record
// and the module's version text, the firmware erase behind its guard, the raw
// pass-through.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "COSAPI/api/devmgmt/DevAPI_SKFKey.h"
#include "COSAPI/api/devmgmt/DevAPI_SKFSPIKey.h"
#include "COSAPI/api/devmgmt/DevAPI_SKFSerial.h"
#include "COSAPI/api/devmgmt/DevAPI_SKFUKey.h"
#include "COSAPI/api/devmgmt/DevAPI_SKFUartUKey.h"
#include "COSAPI/api/devmgmt/DevMgmtSettings.h"
#include "tests/COSAPI/api/fingerprint/skf/FingerRig.h"

namespace {

using skffptest::Bytes;
using skffptest::FingerRig;
using bvemu::token::TokenFault;
using bvemu::token::TokenFaultKind;

// Every one of these five bits is answered from the record the token returns for 80 04. The
// version needs a separate request, as later tests show.
constexpr unsigned int kRecordBits = COSAPI_DEVINFO_SERIALNUMBER | COSAPI_DEVINFO_FIRMWAREID |
                                     COSAPI_DEVINFO_CAPACITY | COSAPI_DEVINFO_FIRSTINDEX | COSAPI_DEVINFO_ENROLLCOUNT;

// Used to prove that getDeviceInfo left a zero-initialised record untouched.
bool allZero(const _COSAPI_DevInfo &info) {
    const auto *bytes = reinterpret_cast<const unsigned char *>(&info);
    for (size_t i = 0; i < sizeof info; ++i) {
        if (bytes[i] != 0) return false;
    }
    return true;
}

// The token's information record as it answers 80 04.
Bytes infoRecord(FingerRig &rig) {
    // Asks the emulated token directly, bypassing the API, and strips the two status bytes.
    // rig.forget() then keeps this exchange out of the commands the test later counts.
    Bytes reply = rig.token().exchange({0x80, 0x04, 0x00, 0x00, 0x00, 0x00, 0x00});
    reply.resize(reply.size() - 2);
    rig.forget();
    return reply;
}

// Stores on the token the guard that the host derives from its current setting, so clearCOS sends
// a guard the token accepts until a test changes the setting.
void hostGuardOnToken(FingerRig &rig) {
    Bytes guard(cosapi::devmgmt::kTokenEraseGuardLength);
    cosapi::devmgmt::tokenEraseGuard(guard.data());
    rig.token().withState([&](bvemu::token::TokenState &s) { s.settings.eraseGuard = guard; });
}

class HidTokenDevice : public ::testing::Test {
protected:
    // Resetting the settings keeps one test's erase guard from reaching the next.
    void TearDown() override { cosapi::devmgmt::resetSettings(); }
    skffptest::HidFingerRig rig{9};
    // A reference to the DevAPI the rig's instance built, so each test exercises the class its
    // Core chose.
    DevAPI &dev = *rig.instance().m_devAPI;
    void *h = rig.handle();
    void *c = rig.context();
};

// The serial is the 32 bytes at offsets 164 to 195 of the 234-byte record. The firmware ID takes
// offsets 198 and 199 and then two zeros. Capacity, first index and the enrolment counts come out
// as the fixed figures 10, 0, 10 and 8.
TEST_F(HidTokenDevice, TheRecordGivesSerialFirmwareAndTheFixedFigures) {
    const Bytes record = infoRecord(rig);
    ASSERT_EQ(234u, record.size());
    _COSAPI_DevInfo info{};
    ASSERT_EQ(COSAPI_OK, dev.getDeviceInfo(h, c, kRecordBits, &info));
    EXPECT_EQ(Bytes(record.begin() + 164, record.begin() + 196), Bytes(info.pbSerialNumber, info.pbSerialNumber + 32));
    EXPECT_EQ((Bytes{record[198], record[199], 0, 0}), Bytes(info.pbFirmwareID, info.pbFirmwareID + 4));
    EXPECT_EQ((Bytes{0x02, 0x03}), Bytes(info.pbFirmwareID, info.pbFirmwareID + 2));
    EXPECT_EQ(10u, info.ulCapacity);
    EXPECT_EQ(0u, info.ulFirstIndex);
    EXPECT_EQ(10u, info.ulEnrollCount);
    EXPECT_EQ(8u, info.ulEnrollCountEx);
    unsigned int mask = 0;
    ASSERT_EQ(COSAPI_OK, dev.getSupportedDevInfo(&mask));
    EXPECT_EQ(0x129818u, mask);
    EXPECT_EQ(COSAPI_ARGUMENTBAD, dev.getSupportedDevInfo(nullptr));
}

// Flags of 0 still fetch the record but copy nothing from it, whereas an unsupported bit is
// refused before any command is sent.
TEST_F(HidTokenDevice, TheRequestGoesOutForNoBitButNotForAnUnsupportedOne) {
    _COSAPI_DevInfo info{};
    ASSERT_EQ(COSAPI_OK, dev.getDeviceInfo(h, c, 0, &info));
    ASSERT_EQ(1u, rig.commands().size());
    EXPECT_EQ((Bytes{0x80, 0x04, 0x00, 0x00, 0x00, 0x00, 0x00}), rig.commands()[0]);
    EXPECT_TRUE(allZero(info));
    rig.forget();
    EXPECT_EQ(COSAPI_NOT_SUPPORTED, dev.getDeviceInfo(h, c, COSAPI_DEVINFO_PRODUCTID, &info));
    EXPECT_TRUE(rig.commands().empty());
}

TEST_F(HidTokenDevice, AFailedOrShortRecordWritesNothing) {
    struct Case {
        TokenFault fault;
        uint32_t rc;
    };
    // In both cases the record stays all zero. In the 199-byte case the serial at offsets 164 to
    // 195 is complete, yet it is not written either, so nothing is copied until the record passes
    // its length check.
    TokenFault refused;
    refused.ins = 0x04;
    refused.status = 0x6A82;
    TokenFault shorter;
    shorter.kind = TokenFaultKind::Truncate;
    shorter.ins = 0x04;
    shorter.amount = 35;  // 199 bytes: the firmware version's second byte is missing
    for (const Case &k : {Case{refused, COSAPI_FILE_NOT_FOUND}, Case{shorter, COSAPI_RECEIVE_DATA_INVALID}}) {
        rig.token().injectFault(k.fault);
        _COSAPI_DevInfo info{};
        EXPECT_EQ(k.rc, dev.getDeviceInfo(h, c, kRecordBits, &info));
        EXPECT_TRUE(allZero(info));
    }
}

TEST_F(HidTokenDevice, TheModuleVersionTextTakesAtMost127Bytes) {
    // Lengths 16 and 127 pass and 128 fails. Capacity, asked in the same call, is filled each
    // time, so a too-long version does not undo fields written before it.
    for (size_t length : {size_t(16), size_t(127), size_t(128)}) {
        SCOPED_TRACE(length);
        const std::string text(length, 'v');
        rig.token().withState([&](bvemu::token::TokenState &s) { s.settings.moduleVersion = text; });
        _COSAPI_DevInfo info{};
        const uint32_t rc = dev.getDeviceInfo(h, c, COSAPI_DEVINFO_VERSION | COSAPI_DEVINFO_CAPACITY, &info);
        EXPECT_EQ(10u, info.ulCapacity);  // written before the version is asked for
        if (length > 127) {
            EXPECT_EQ(COSAPI_RECEIVE_DATA_INVALID, rc);
        } else {
            ASSERT_EQ(COSAPI_OK, rc);
            EXPECT_EQ(text, std::string(info.szVersion));
        }
    }
}

TEST_F(HidTokenDevice, TheEraseCarriesTheGuardOfTheSetting) {
    hostGuardOnToken(rig);
    ASSERT_EQ(COSAPI_OK, dev.clearCOS(h, c));
    ASSERT_EQ(1u, rig.commands().size());
    // This 32 must match kTokenEraseGuardLength, which hostGuardOnToken uses, for the expected
    // command to line up with the one sent.
    Bytes guard(32);
    cosapi::devmgmt::tokenEraseGuard(guard.data());
    Bytes expected = {0x80, 0xED, 0x00, 0x00, 0x00, 0x00, 0x20};
    expected.insert(expected.end(), guard.begin(), guard.end());
    EXPECT_EQ(expected, rig.commands()[0]);
    EXPECT_EQ(1u, rig.token().withState([](bvemu::token::TokenState &s) { return s.firmwareErases; }));
    // Another guard in the setting: the token refuses it.
    guard[0] ^= 0xFF;
    // The setting accepts the full 32 bytes but rejects 31. The flipped guard therefore stays in
    // force and the token refuses it.
    ASSERT_TRUE(cosapi::devmgmt::setTokenEraseGuard(guard.data(), guard.size()));
    EXPECT_FALSE(cosapi::devmgmt::setTokenEraseGuard(guard.data(), 31));
    EXPECT_EQ(COSAPI_IN_DATA_INVALID, dev.clearCOS(h, c));
}

// The emulated token echoes raw bytes, so three bytes in give three back. A null buffer only
// reports the length, and a length of 2 fails, leaving 2 in length rather than the 3 needed.
TEST_F(HidTokenDevice, RawBytesComeBackAsTheFramingDeliversThem) {
    const unsigned char command[] = {0x01, 0x02, 0x03};
    size_t length = 0;
    unsigned char *none = nullptr;
    ASSERT_EQ(COSAPI_OK, dev.sendCommand(h, c, command, sizeof command, none, &length));
    EXPECT_EQ(3u, length);
    unsigned char reply[3] = {};
    length = 2;
    EXPECT_EQ(COSAPI_BUFFER_TOO_SMALL, dev.sendCommand(h, c, command, sizeof command, reply, &length));
    EXPECT_EQ(2u, length);
    length = 3;
    ASSERT_EQ(COSAPI_OK, dev.sendCommand(h, c, command, sizeof command, reply, &length));
    EXPECT_EQ(Bytes(command, command + 3), Bytes(reply, reply + 3));
    // A null command of length 0 is refused before anything is sent.
    EXPECT_EQ(COSAPI_BASEAPI_INVALID,
              dev.sendCommand(h, c, static_cast<const unsigned char *>(nullptr), size_t(0), reply, &length));
}

// Each row builds a rig over a different transport and checks which DevAPI class its Core picked.
// The serial token and the USB token built as DevAPI_SKFUartUKey answer clearCOS with
// COSAPI_NOT_SUPPORTED and send nothing. The other three send one erase command.
TEST(TokenDevices, EachCoreBuildsItsClassAndOnlyTheErasingOnesErase) {
    struct Row {
        std::function<std::unique_ptr<FingerRig>()> make;
        const std::type_info &dev;
        bool erases;
    };
    const std::vector<Row> rows = {
        {[] { return std::unique_ptr<FingerRig>(new skffptest::HidFingerRig(140)); }, typeid(DevAPI_SKFKey), true},
        {[] { return std::unique_ptr<FingerRig>(new skffptest::SpiFingerRig); }, typeid(DevAPI_SKFSPIKey), true},
        {[] { return std::unique_ptr<FingerRig>(new skffptest::SerialFingerRig(195)); }, typeid(DevAPI_SKFSerial),
         false},
        {[] { return std::unique_ptr<FingerRig>(new skffptest::UsbFingerRig(169)); }, typeid(DevAPI_SKFUKey), true},
        {[] { return std::unique_ptr<FingerRig>(new skffptest::UsbFingerRig(193)); }, typeid(DevAPI_SKFUartUKey),
         false},
    };
    for (size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(i);
        auto rig = rows[i].make();
        ASSERT_NE(nullptr, rig->handle());
        DevAPI &dev = *rig->instance().m_devAPI;
        // typeid on a reference to the polymorphic DevAPI gives the dynamic class.
        EXPECT_EQ(rows[i].dev, typeid(dev));
        hostGuardOnToken(*rig);
        EXPECT_EQ(rows[i].erases ? COSAPI_OK : COSAPI_NOT_SUPPORTED, dev.clearCOS(rig->handle(), rig->context()));
        EXPECT_EQ(rows[i].erases ? 1u : 0u, rig->commands().size());
        // Every binding reads the record.
        _COSAPI_DevInfo info{};
        ASSERT_EQ(COSAPI_OK, dev.getDeviceInfo(rig->handle(), rig->context(), COSAPI_DEVINFO_SERIALNUMBER, &info));
        // The first 17 bytes of the serial field are compared as text with the emulator's default
        // serial.
        EXPECT_EQ(bvemu::token::kDefaultSerialNumber,
                  std::string(reinterpret_cast<char *>(info.pbSerialNumber), 17));
    }
}

TEST(TokenDevices, TheSpiTokenHasNoModulePacketButKeepsTheFieldsItWrote) {
    skffptest::SpiFingerRig rig;
    DevAPI &dev = *rig.instance().m_devAPI;
    _COSAPI_DevInfo info{};
    const unsigned int bits = COSAPI_DEVINFO_VERSION | COSAPI_DEVINFO_SERIALNUMBER;
    // The version request fails with COSAPI_CMDSET_NOT_SUPPORT, but the serial, copied from the
    // record before it, stays in place.
    EXPECT_EQ(COSAPI_CMDSET_NOT_SUPPORT, dev.getDeviceInfo(rig.handle(), rig.context(), bits, &info));
    EXPECT_EQ(bvemu::token::kDefaultSerialNumber, std::string(reinterpret_cast<char *>(info.pbSerialNumber), 17));
    hostGuardOnToken(rig);
    // The SPI token's user erase is reached only by casting to its concrete class.
    EXPECT_EQ(COSAPI_OK, dynamic_cast<DevAPI_SKFSPIKey &>(dev).clearUserCOS(rig.handle(), rig.context()));
}

TEST(TokenDevices, TheSerialTokenPassesARawApduInAModulePacket) {
    skffptest::SerialFingerRig rig(195);
    DevAPI &dev = *rig.instance().m_devAPI;
    const unsigned char apdu[] = {0x80, 0xF6, 0x80, 0x00, 0x00, 0x00, 0x00};
    // With indexes 3 and 4 enrolled, the passed-through command answers 03 04 plus the status.
    // length is cut from 8 to the 4 bytes returned.
    rig.enrolled({3, 4});
    unsigned char reply[8] = {};
    size_t length = sizeof reply;
    ASSERT_EQ(COSAPI_OK, dev.sendCommand(rig.handle(), rig.context(), apdu, sizeof apdu, reply, &length));
    EXPECT_EQ((Bytes{0x03, 0x04, 0x90, 0x00}), Bytes(reply, reply + length));
}

}  // namespace
