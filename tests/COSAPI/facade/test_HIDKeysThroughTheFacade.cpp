// The HID key family through the facade: each device connected by its COS
// type (COSAPI_Connect) to its emulated device and driven through the flat
// interface, or through the instance where the facade has no entry (disk,
// reader).
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "COSAPI/COSAPI.h"
#include "COSAPI/COSAPIContext.h"
#include "COSAPI/COSAPIRecord.h"
#include "COSAPI/COSFactory.h"
#include "COSAPI/api/disk/DiskAPI.h"
#include "COSAPI/api/reader/ReaderAPI.h"
#include "COSAPI/transport/TransportSettings.h"
#include "emulator/hid/FidoKey.h"
#include "emulator/hid/HidKey.h"
#include "emulator/hid/ModuleKey.h"
#include "emulator/hid/MultiCardReader.h"
#include "emulator/hid/TavikDisk.h"
#include "emulator/hid/U2fKey.h"
#include "emulator/misc/TarskMassStorage.h"
#include "tests/COSAPI/transport/hid/HidFixture.h"

namespace {

using hidtest::Bytes;

// Fixture that connects one COS type at a time to one emulated device registered under the fixed
// name kName. TearDown undoes the steps in order: it disconnects the facade context, detaches both
// the HID and the Tarsk emulations under that name, deletes the user device type, and resets the
// transport settings so no test inherits another's.
class HIDKeysThroughTheFacade : public ::testing::Test {
protected:
    void TearDown() override {
        // m_context stays null when no test opened a connection, so no disconnect is attempted in
        // that case.
        if (m_context) {
            EXPECT_EQ(COSAPI_OK, COSAPI_DisConnect(m_context, &control));
        }
        bvemu::detachHidDevice(kName);
        bvemu::detachTarsk(kName);
        // A zero m_type means no device type was registered by this test, so there is nothing to
        // delete.
        if (m_type) DeviceIo_DeleteUserDeviceType(m_type);
        cosapi::transport::resetSettings();
    }

    // Reads the device type from the factory's row for the COS type, so the emulation is
    // registered under the same type that COSAPI_Connect will open.
    static int deviceTypeOf(_COSAPI_COSTYPE cos) { return static_cast<int>(COSFactory::row(cos)->devType); }

    // Connects the COS type to an emulated HID device with that wire and handler.
    _COSAPIContext *connect(_COSAPI_COSTYPE cos, bvemu::FakeHidDevice::Handler handler,
                            bvemu::HidWire wire = bvemu::HidWire::standard()) {
        // The type is stored before registration, so TearDown deletes it even when a later step of
        // the connection fails.
        m_type = deviceTypeOf(cos);
        EXPECT_EQ(DEVIO_OK, bvemu::registerHidDeviceType(m_type));
        // The device runs on the fixture's fake clock, the same clock that clockHook installs. The
        // fixture owns the device, and its handler answers every request.
        m_device.reset(new bvemu::FakeHidDevice(clock, wire));
        m_device->setHandler(std::move(handler));
        // Attaching under kName is what makes open() find this device by name.
        bvemu::attachHidDevice(kName, m_device.get());
        return open(cos);
    }

    // Builds an enumeration element from the COS type and kName, then connects through the facade.
    // A failure message carries the COS type. The element is value-initialised and strncpy copies
    // at most size-1 bytes, so devName always ends in a zero.
    _COSAPIContext *open(_COSAPI_COSTYPE cos) {
        _COSAPI_ENUM_ELEMENT e{};
        e.cosType = cos;
        std::strncpy(e.devName, kName, sizeof(e.devName) - 1);
        EXPECT_EQ(COSAPI_OK, COSAPI_Connect(&e, &control, &m_context)) << cos;
        return m_context;
    }

    static constexpr const char *kName = "hidkey-0001";
    bvemu::FakeClock clock;
    // Declared after clock, so it is constructed after the clock and destroyed before it.
    serialtest::ScopedFakeClock clockHook{clock};
    // The per-call device context that every facade call in the fixture passes.
    _cosDeviceContext control = hidtest::timedContext(500);
    // Owned here rather than by the connection. TearDown disconnects before the members are
    // destroyed, so the device outlives every call made on it.
    std::unique_ptr<bvemu::FakeHidDevice> m_device;
    _COSAPIContext *m_context = nullptr;
    int m_type = 0;
};

// A 16-byte PIN built by hidtest::counting from 0x30 verifies. The same bytes with a length of 15
// come back as COSAPI_ARGUMENTBAD, so the length is checked before the PIN is accepted. The lock
// then goes to the instance's disk interface, using the connection's own device handle, and the
// emulated disk records exactly one lock.
TEST_F(HIDKeysThroughTheFacade, TheTavikDiskTakesItsPinAndLocks) {
    const Bytes pin = hidtest::counting(16, 0x30);
    bvemu::TavikDisk disk(pin);
    _COSAPIContext *context = connect(183, disk.handler());
    ASSERT_NE(nullptr, context);
    EXPECT_EQ(COSAPI_OK, COSAPI_VerifyPIN(context, &control, 0, pin.data(), pin.size()));
    EXPECT_EQ(COSAPI_ARGUMENTBAD, COSAPI_VerifyPIN(context, &control, 0, pin.data(), 15));
    ASSERT_NE(nullptr, context->instance->m_diskAPI);
    EXPECT_EQ(COSAPI_OK, context->instance->m_diskAPI->lockDisk(context->deviceHandle, &control, 0));
    EXPECT_EQ(1u, disk.locks());
}

TEST_F(HIDKeysThroughTheFacade, TheU2fKeyEnrolsAndReportsItsSerialNumber) {
    bvemu::U2fKey key;
    key.setFingers({0});
    key.presses = 1;
    // The U2F key sits behind COS type 7, and its scripted finger and press let one enrolment
    // finish. COSAPI_GetEnrollFPState then reports record index 1.
    _COSAPIContext *context = connect(7, key.handler());
    ASSERT_NE(nullptr, context);
    ASSERT_EQ(COSAPI_OK, COSAPI_EnrollFP(context, &control, nullptr));
    _COSAPI_FPRecord record;
    COSAPI_InitFPRecord(&record);
    ASSERT_EQ(COSAPI_OK, COSAPI_GetEnrollFPState(context, &control, &record));
    EXPECT_EQ(1u, record.index);
    // The key's device API shares the transport: its serial-number request goes to the same key.
    bvemu::HidKey info;
    // The handler is swapped on the same attached device, without reconnecting. The serial-number
    // answer can therefore only come through the connection already opened for the fingerprint
    // calls.
    m_device->setHandler(info.handler());
    _COSAPI_DevInfo devInfo;
    ASSERT_EQ(COSAPI_OK, COSAPI_GetDeviceInfo(context, &control, 0x8, &devInfo));
    // Only the first 8 bytes of pbSerialNumber are compared with the emulated serial.
    EXPECT_EQ(info.serial, Bytes(devInfo.pbSerialNumber, devInfo.pbSerialNumber + 8));
}

TEST_F(HIDKeysThroughTheFacade, TheModuleKeyReportsItselfAndItsImage) {
    bvemu::ModuleKey key;
    // A 2500-byte image. The caller's buffer below is exactly that size, and length passes the
    // capacity in and the filled size out.
    key.image = hidtest::counting(2500);
    _COSAPIContext *context = connect(16, key.handler());
    ASSERT_NE(nullptr, context);
    _COSAPI_DevInfo info;
    ASSERT_EQ(COSAPI_OK, COSAPI_GetDeviceInfo(context, &control, 0x8018, &info));
    EXPECT_EQ(key.version, std::string(info.szVersion));
    // Only the first 4 bytes of pbFirmwareID are compared.
    EXPECT_EQ(key.firmwareId, Bytes(info.pbFirmwareID, info.pbFirmwareID + 4));
    std::vector<unsigned char> image(2500);
    size_t length = image.size();
    ASSERT_EQ(COSAPI_OK, COSAPI_GetSensorImage(context, &control, 1, image.data(), &length));
    EXPECT_EQ(key.image, image);
}

TEST_F(HIDKeysThroughTheFacade, TheMultiCardReaderPowersASlot) {
    bvemu::MultiCardReader reader;
    _COSAPIContext *context = connect(21, reader.handler());
    ASSERT_NE(nullptr, context);
    ASSERT_NE(nullptr, context->instance->m_readerAPI);
    size_t length = 0;
    // powerOn gets a null ATR buffer and a zero length, yet still reports slot 0's ATR size in
    // length, so a caller can size its buffer first.
    ASSERT_EQ(COSAPI_OK, context->instance->m_readerAPI->powerOn(context->deviceHandle, &control, 0, nullptr, &length));
    EXPECT_EQ(reader.atr[0].size(), length);
    EXPECT_TRUE(reader.powered(0));
    _COSAPI_DevInfo info;
    EXPECT_EQ(COSAPI_OK, COSAPI_GetDeviceInfo(context, &control, 0x10, &info));
    // After the power-on and the device-info query, the reader has recorded a single request.
    EXPECT_EQ(1u, reader.requests().size());
}

TEST_F(HIDKeysThroughTheFacade, TheLegacyKeyReportsItsSerialNumberAsText) {
    bvemu::HidKey key;
    // Uses the legacy HID wire. The serial number comes back as zero-terminated text in
    // pbSerialNumber, not as raw bytes.
    _COSAPIContext *context = connect(70, key.handler(), bvemu::HidWire::legacy());
    ASSERT_NE(nullptr, context);
    _COSAPI_DevInfo info;
    ASSERT_EQ(COSAPI_OK, COSAPI_GetDeviceInfo(context, &control, 0x8, &info));
    EXPECT_EQ(std::string("0123456789ABCDEF"), std::string(reinterpret_cast<const char *>(info.pbSerialNumber)));
}

TEST_F(HIDKeysThroughTheFacade, TheFidoKeyCarriesAMessage) {
    const Bytes channel = {0x0A, 0x0B, 0x0C, 0x0D};
    bvemu::FidoKey key;
    _COSAPIContext *context = connect(224, key.handler(), bvemu::FidoKey::fidoWire(channel));
    ASSERT_NE(nullptr, context);
    // The message is 15 bytes: the 4-byte channel, the three bytes 0x86 0x00 0x08, and 8 counting
    // bytes. It fits the 32-byte answer buffer, and the emulated key returns it unchanged.
    const Bytes message = hidtest::concat({channel, {0x86, 0x00, 0x08}, hidtest::counting(8)});
    unsigned char answer[32];
    size_t length = sizeof answer;
    ASSERT_EQ(COSAPI_OK, COSAPI_SendCommand(context, &control, message.data(), message.size(), answer, &length));
    EXPECT_EQ(message, Bytes(answer, answer + length));
    // This COS type has no COS-clearing operation, so the facade answers COSAPI_NOT_SUPPORTED.
    EXPECT_EQ(COSAPI_NOT_SUPPORTED, COSAPI_FPModule_ClearCOS(context, &control));
}

TEST_F(HIDKeysThroughTheFacade, TheGenericMassStorageDeviceAnswersNoRequest) {
    // The module's handler answers every transfer with an empty byte string.
    bvemu::TarskMassStorage module([](const bvemu::TarskMassStorage::Bytes &) {
        return bvemu::TarskMassStorage::Bytes{};
    });
    // The generic device sits behind the Tarsk module's I/O functions, under its own device type.
    ASSERT_EQ(DEVIO_OK, bvemu::registerTarskDeviceType());
    DeviceIoFuncList tarsk{};
    // The Tarsk function list is copied and registered again under the device type of COS 229, so
    // opening that type reaches the Tarsk emulation.
    ASSERT_EQ(DEVIO_OK, DeviceIo_GetUserDevFuncList(bvemu::kTarskDeviceType, &tarsk));
    m_type = deviceTypeOf(229);
    ASSERT_EQ(DEVIO_OK, DeviceIo_AddUserDeviceType(m_type, &tarsk));
    bvemu::attachTarsk(kName, &module);
    _COSAPIContext *context = open(229);
    ASSERT_NE(nullptr, context);
    _COSAPI_DevInfo info;
    // Every flag combination, zero included, is refused. The module's transfer list stays empty,
    // so neither the connection nor these queries sent anything to the device.
    for (unsigned int flags : {0u, 0x8u, 0x10u, 0x8000u})
        EXPECT_EQ(COSAPI_NOT_SUPPORTED, COSAPI_GetDeviceInfo(context, &control, flags, &info)) << flags;
    EXPECT_TRUE(module.transfers().empty());
}

}  // namespace
