/*
 * Checks that the factory maps each token COS type to its device type, Core and instance layout.
 * rows() holds the expected table. The first test reads each COS type's factory row, builds the
 * Core with getCommonCore and assembles a COSInstance from it, then compares the dynamic class of
 * every member and runs the row's transport check. The other tests call Core getters directly to
 * show each call makes a new API object over one transport, enumerate a fake HID device under both
 * its COS types, and time SPI exchanges on a fake clock.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <typeindex>
#include <typeinfo>
#include <vector>

#include "COSAPI/COSAPI.h"
#include "COSAPI/COSFactory.h"
#include "COSAPI/COSInstance.h"
#include "COSAPI/TokenCores.h"
#include "COSAPI/api/devmgmt/DevAPI_6802Corvane.h"
#include "COSAPI/api/test/TestAPI_6802Corvane.h"
#include "COSAPI/api/devmgmt/DevAPI_SKFKey.h"
#include "COSAPI/api/devmgmt/DevAPI_SKFSPIKey.h"
#include "COSAPI/api/devmgmt/DevAPI_SKFSerial.h"
#include "COSAPI/api/devmgmt/DevAPI_SKFUKey.h"
#include "COSAPI/api/devmgmt/DevAPI_SKFUartUKey.h"
#include "COSAPI/api/fingerprint/skf/FPAPI_HIDMOSSKFModule.h"
#include "COSAPI/api/fingerprint/skf/FPAPI_SKFAdvSerial.h"
#include "COSAPI/api/fingerprint/skf/FPAPI_SKFAdvUKey.h"
#include "COSAPI/api/fingerprint/skf/FPAPI_SKFAdvUartUKey.h"
#include "COSAPI/api/fingerprint/skf/FPAPI_SKFKey.h"
#include "COSAPI/api/fingerprint/skf/FPAPI_SKFSPIKey.h"
#include "COSAPI/api/fingerprint/skf/FPAPI_SKFSerial.h"
#include "COSAPI/api/fingerprint/skf/FPAPI_SKFUKey.h"
#include "COSAPI/api/fingerprint/skf/FPAPI_SKFUartUKey.h"
#include "COSAPI/api/skf/SKFAPI_6802Corvane.h"
#include "COSAPI/api/skf/SKFAPI_SKFKey.h"
#include "COSAPI/api/skf/SKFAPI_SKFSPIKey.h"
#include "COSAPI/api/skf/SKFAPI_SKFSerial.h"
#include "COSAPI/api/skf/SKFAPI_SKFUKey.h"
#include "COSAPI/api/skf/SKFAPI_SKFUartUKey.h"
#include "COSAPI/transport/BaseAPIEx_6802Corvane.h"
#include "COSAPI/transport/BaseAPIEx_HIDKey.h"
#include "COSAPI/transport/BaseAPIEx_SPIKey.h"
#include "COSAPI/transport/BaseAPIEx_SerialFPModule.h"
#include "COSAPI/transport/BaseAPIEx_WBFKey.h"
#include "COSAPI/transport/TransportSettings.h"
#include "COSAPI/transport/CmdProtocal_SPIKey.h"
#include "COSAPI/transport/CmdSet_APDU.h"
#include "emulator/hid/FakeHidDevice.h"
#include "emulator/spi/SpiBridge.h"
#include "tests/COSAPI/transport/serial/LineFixture.h"
#include "FacadeFakes.h"

namespace {

// The exact class of a Core's token API and the transport it was built over.
struct TokenColumn {
    // Null means the row expects no token API, and the test then requires m_skfAPI to be null.
    const std::type_info *type = nullptr;  // none yet
    // Downcasts the built SKFAPI to the expected class and returns the transport it holds, so the
    // test can compare it with m_baseAPI; a wrong class makes the reference dynamic_cast throw
    // std::bad_cast.
    std::function<const BaseAPIEx *(SKFAPI &)> transport;
};

// Pairs typeid(Token) with a captureless getter that downcasts to Token, so one call per token
// class fills a row's skf column.
template <class Token>
TokenColumn token() {
    return {&typeid(Token), [](SKFAPI &api) -> const BaseAPIEx * { return dynamic_cast<Token &>(api).transport(); }};
}

// One row per COS type of the token Cores: the device type that carries it,
// its Core, the exact class of its transport and the transport's settings,
// the exact classes of its token, fingerprint and device APIs (none yet
// where the class has not landed). The test APIs of these Cores have not
// landed.
struct Row {
    _COSAPI_COSTYPE cos;
    _DEV_DEVTYPE devType;
    // Expected coreName in the factory table; several COS types share one Core name.
    const char *core;
    // Accepts the expected Core class or any class derived from it, since dynamic_cast succeeds
    // for subclasses.
    std::function<bool(const CommonCore *)> isCore;
    std::type_index transport;
    // Transport checks that differ per Core; each downcasts by reference, so a transport of
    // another class throws instead of passing.
    std::function<void(const BaseAPIEx &)> settings;
    TokenColumn skf;
    // Null where the instance must have no fingerprint API; in the table only row 188 has null
    // here.
    const std::type_info *fp;
    const std::type_info *dev;
};

// Null input gives false, because dynamic_cast of a null pointer yields null.
template <class Core>
std::function<bool(const CommonCore *)> is() {
    return [](const CommonCore *c) { return dynamic_cast<const Core *>(c) != nullptr; };
}

// Requires the HID transport to override the trailer exactly when imposed is true; when it does,
// the value must be 0, the report setting the factory uses, whereas SKFCore(9, 1) in the second
// test gives 1.
void hidTrailer(const BaseAPIEx &t, bool imposed) {
    const auto &hid = dynamic_cast<const BaseAPIEx_HIDKey &>(t);
    EXPECT_EQ(imposed, hid.m_overrideTrailer);
    if (imposed) {
        EXPECT_EQ(0, hid.m_trailerValue);
    }
}

// Rows passing whole expect cascade off and rows passing pieces expect it on; in both cases the
// transport must pause 0.
void cascade(const BaseAPIEx &t, bool on) {
    const auto &wbf = dynamic_cast<const BaseAPIEx_WBFKey &>(t);
    EXPECT_EQ(on, wbf.cascade());
    EXPECT_EQ(0u, wbf.pause());
}

// A function-local static built on the first call, so every test reads the same table; the three
// local lambdas are copied into the rows' std::function members.
const std::vector<Row> &rows() {
    const auto none = [](const BaseAPIEx &) {};
    const auto whole = [](const BaseAPIEx &t) { cascade(t, false); };
    const auto pieces = [](const BaseAPIEx &t) { cascade(t, true); };
    // One Core may serve several COS types (SKFUKeyCore four, SKFAdvUKeyCore two), and several
    // Cores share a token API class, so each row is checked on its own.
    static const std::vector<Row> r = {
        {9, 21, "SKFCore", is<SKFCore>(), typeid(BaseAPIEx_HIDKey), [](const BaseAPIEx &t) { hidTrailer(t, true); },
         token<SKFAPI_SKFKey>(), &typeid(FPAPI_SKFKey), &typeid(DevAPI_SKFKey)},
        {140, 21, "SKFMOSKeyCore", is<SKFMOSKeyCore>(), typeid(BaseAPIEx_HIDKey),
         [](const BaseAPIEx &t) { hidTrailer(t, false); }, token<SKFAPI_SKFKey>(),
         &typeid(FPAPI_HIDMOSSKFModule), &typeid(DevAPI_SKFKey)},
        {210, 119, "SKFSPIKeyCore", is<SKFSPIKeyCore>(), typeid(BaseAPIEx_SPIKey),
         [](const BaseAPIEx &t) { EXPECT_EQ(200u, dynamic_cast<const BaseAPIEx_SPIKey &>(t).delayAfterRead()); },
         token<SKFAPI_SKFSPIKey>(), &typeid(FPAPI_SKFSPIKey), &typeid(DevAPI_SKFSPIKey)},
        {195, 20, "SKFSerialCore", is<SKFSerialCore>(), typeid(BaseAPIEx_SerialFPModule), none,
         token<SKFAPI_SKFSerial>(), &typeid(FPAPI_SKFSerial), &typeid(DevAPI_SKFSerial)},
        {219, 20, "SKFAdvSerialCore", is<SKFAdvSerialCore>(), typeid(BaseAPIEx_SerialFPModule), none,
         token<SKFAPI_SKFSerial>(), &typeid(FPAPI_SKFAdvSerial), &typeid(DevAPI_SKFSerial)},
        {169, 105, "SKFUKeyCore", is<SKFUKeyCore>(), typeid(BaseAPIEx_WBFKey), whole, token<SKFAPI_SKFUKey>(),
         &typeid(FPAPI_SKFUKey), &typeid(DevAPI_SKFUKey)},
        {196, 113, "SKFUKeyCore", is<SKFUKeyCore>(), typeid(BaseAPIEx_WBFKey), whole, token<SKFAPI_SKFUKey>(),
         &typeid(FPAPI_SKFUKey), &typeid(DevAPI_SKFUKey)},
        {254, 135, "SKFUKeyCore", is<SKFUKeyCore>(), typeid(BaseAPIEx_WBFKey), whole, token<SKFAPI_SKFUKey>(),
         &typeid(FPAPI_SKFUKey), &typeid(DevAPI_SKFUKey)},
        {255, 136, "SKFUKeyCore", is<SKFUKeyCore>(), typeid(BaseAPIEx_WBFKey), whole, token<SKFAPI_SKFUKey>(),
         &typeid(FPAPI_SKFUKey), &typeid(DevAPI_SKFUKey)},
        {217, 105, "SKFAdvUKeyCore", is<SKFAdvUKeyCore>(), typeid(BaseAPIEx_WBFKey), whole, token<SKFAPI_SKFUKey>(),
         &typeid(FPAPI_SKFAdvUKey), &typeid(DevAPI_SKFUKey)},
        {220, 113, "SKFAdvUKeyCore", is<SKFAdvUKeyCore>(), typeid(BaseAPIEx_WBFKey), whole, token<SKFAPI_SKFUKey>(),
         &typeid(FPAPI_SKFAdvUKey), &typeid(DevAPI_SKFUKey)},
        {193, 115, "SKFUartUKeyCore", is<SKFUartUKeyCore>(), typeid(BaseAPIEx_WBFKey), pieces,
         token<SKFAPI_SKFUartUKey>(), &typeid(FPAPI_SKFUartUKey), &typeid(DevAPI_SKFUartUKey)},
        {218, 115, "SKFAdvUartUKeyCore", is<SKFAdvUartUKeyCore>(), typeid(BaseAPIEx_WBFKey), pieces,
         token<SKFAPI_SKFUartUKey>(), &typeid(FPAPI_SKFAdvUartUKey), &typeid(DevAPI_SKFUartUKey)},
        {188, 114, "Corvane6802Core", is<Corvane6802Core>(), typeid(BaseAPIEx_6802Corvane), none,
         token<SKFAPI_6802Corvane>(), nullptr, &typeid(DevAPI_6802Corvane)},
    };
    return r;
}

// Each step uses the object made by the step before: factory row, then Core, then the instance
// assembled from that Core.
TEST(TokenCores, EveryRowBuildsItsCoreTransportAndTokenAPI) {
    for (const Row &row : rows()) {
        // Tags every failure in this iteration with the COS type, since all rows run inside one
        // test.
        SCOPED_TRACE(row.cos);
        const cosapi::COSTypeRow *table = COSFactory::row(row.cos);
        // ASSERT leaves the test on a missing row, so the dereferences below never see null.
        ASSERT_NE(nullptr, table);
        EXPECT_EQ(row.devType, table->devType);
        EXPECT_STREQ(row.core, table->coreName);
        CommonCore *made = nullptr;
        ASSERT_EQ(COSAPI_OK, COSFactory::getCommonCore(row.cos, &made));
        // The test owns the Core; the unique_ptr frees it when the iteration ends, also when a
        // later ASSERT returns early.
        std::unique_ptr<CommonCore> core(made);
        EXPECT_TRUE(row.isCore(core.get()));
        // Same Core class, own COS type.
        EXPECT_EQ(row.cos, core->getCOSType());

        COSInstance *built = nullptr;
        ASSERT_EQ(COSAPI_OK, COSFactory::assembleCOSInstance(*core, &built));
        std::unique_ptr<COSInstance> instance(built);
        ASSERT_NE(nullptr, instance->m_baseAPI);
        // Compares exact dynamic classes, so a subclass of the expected transport fails.
        EXPECT_EQ(row.transport, std::type_index(facadetest::dynamicType(instance->m_baseAPI)));
        row.settings(*instance->m_baseAPI);
        if (row.skf.type) {
            ASSERT_NE(nullptr, instance->m_skfAPI);
            EXPECT_EQ(*row.skf.type, facadetest::dynamicType(instance->m_skfAPI));
            // The token API must refer to the same transport object the instance holds, compared
            // by address.
            EXPECT_EQ(instance->m_baseAPI.get(), row.skf.transport(*instance->m_skfAPI));
        } else {
            EXPECT_EQ(nullptr, instance->m_skfAPI);
        }
        if (row.fp) {
            ASSERT_NE(nullptr, instance->m_fpAPI);
            EXPECT_EQ(*row.fp, facadetest::dynamicType(instance->m_fpAPI));
        } else {
            EXPECT_EQ(nullptr, instance->m_fpAPI);
        }
        if (row.dev) {
            ASSERT_NE(nullptr, instance->m_devAPI);
            EXPECT_EQ(*row.dev, facadetest::dynamicType(instance->m_devAPI));
        } else {
            EXPECT_EQ(nullptr, instance->m_devAPI);
        }
        // Only COS type 188 expects a test API, TestAPI_6802Corvane; every other row requires
        // m_testAPI to be null.
        if (row.cos == 188) {
            ASSERT_NE(nullptr, instance->m_testAPI);
            EXPECT_EQ(typeid(TestAPI_6802Corvane), facadetest::dynamicType(instance->m_testAPI));
        } else {
            EXPECT_EQ(nullptr, instance->m_testAPI);
        }
        // No Core in the table builds a disk or auth API.
        EXPECT_EQ(nullptr, instance->m_diskAPI);
        EXPECT_EQ(nullptr, instance->m_authAPI);
    }
}

// Calls getBaseAPI first, then getSKFAPI twice, and expects two distinct token objects that both
// point at that one transport, for SKFCore and for SKFMOSKeyCore.
TEST(TokenCores, TwoGetterCallsGiveTwoTokenObjectsOverOneTransport) {
    // SKFCore takes the COS type and a report setting; SKFMOSKeyCore takes only the COS type.
    SKFCore skf(9, 0);
    SKFMOSKeyCore mos(140);
    for (CommonCore *core : {static_cast<CommonCore *>(&skf), static_cast<CommonCore *>(&mos)}) {
        BaseAPIEx *transport = nullptr;
        ASSERT_EQ(COSAPI_OK, core->getBaseAPI(&transport));
        // The caller owns what the getters return; the transport is declared before the token
        // APIs, so it is destroyed after them.
        std::unique_ptr<BaseAPIEx> owned(transport);
        SKFAPI *first = nullptr;
        SKFAPI *second = nullptr;
        ASSERT_EQ(COSAPI_OK, core->getSKFAPI(&first));
        ASSERT_EQ(COSAPI_OK, core->getSKFAPI(&second));
        std::unique_ptr<SKFAPI> a(first), b(second);
        EXPECT_NE(first, second);
        // SKFMOSKeyCore's token API is SKFAPI_SKFKey as well, so one cast serves both Cores.
        EXPECT_EQ(transport, static_cast<BaseAPIEx *>(dynamic_cast<SKFAPI_SKFKey *>(first)->transport()));
        EXPECT_EQ(transport, static_cast<BaseAPIEx *>(dynamic_cast<SKFAPI_SKFKey *>(second)->transport()));
        // A null out-pointer is rejected with COSAPI_ARGUMENTBAD.
        EXPECT_EQ(COSAPI_ARGUMENTBAD, core->getSKFAPI(nullptr));
    }
    // The report setting comes from the factory's row (0) or the constructor.
    SKFCore imposed(9, 1);
    BaseAPIEx *transport = nullptr;
    ASSERT_EQ(COSAPI_OK, imposed.getBaseAPI(&transport));
    std::unique_ptr<BaseAPIEx> owned(transport);
    // With report setting 1 the HID trailer value is 1 and the Core reports 1 back, against the 0
    // that hidTrailer expects of factory-built rows.
    EXPECT_EQ(1, static_cast<BaseAPIEx_HIDKey *>(transport)->m_trailerValue);
    EXPECT_EQ(1, imposed.reportSetting());
}

// Two fingerprint getter calls on one SKFCore give distinct FPAPI_SKFKey objects over its HID
// transport, while SKFUKeyCore's FPAPI_SKFUKey uses its own WBF transport.
TEST(TokenCores, TwoFingerprintGetterCallsGiveTwoObjectsOverOneTransport) {
    SKFCore skf(9, 0);
    SKFUKeyCore ukey(169);
    BaseAPIEx *hid = nullptr, *wbf = nullptr;
    ASSERT_EQ(COSAPI_OK, skf.getBaseAPI(&hid));
    ASSERT_EQ(COSAPI_OK, ukey.getBaseAPI(&wbf));
    // Declared before the fingerprint objects, so both transports are destroyed after them.
    std::unique_ptr<BaseAPIEx> ownedHid(hid), ownedWbf(wbf);
    FPAPI *first = nullptr, *second = nullptr, *third = nullptr;
    ASSERT_EQ(COSAPI_OK, skf.getFPAPI(&first));
    ASSERT_EQ(COSAPI_OK, skf.getFPAPI(&second));
    ASSERT_EQ(COSAPI_OK, ukey.getFPAPI(&third));
    std::unique_ptr<FPAPI> a(first), b(second), c(third);
    EXPECT_NE(first, second);
    EXPECT_EQ(hid, static_cast<BaseAPIEx *>(dynamic_cast<FPAPI_SKFKey &>(*first).transport()));
    EXPECT_EQ(hid, static_cast<BaseAPIEx *>(dynamic_cast<FPAPI_SKFKey &>(*second).transport()));
    EXPECT_EQ(wbf, static_cast<BaseAPIEx *>(dynamic_cast<FPAPI_SKFUKey &>(*third).transport()));
    EXPECT_EQ(COSAPI_ARGUMENTBAD, skf.getFPAPI(nullptr));
}

// Device type 21 carries COS types 9 and 140 in the table, so one attached fake HID device must be
// listed under both.
TEST(TokenCores, TheHidTokenIsEnumeratedUnderBothItsCosTypes) {
    bvemu::FakeClock clock;
    bvemu::FakeHidDevice device(clock);
    ASSERT_EQ(DEVIO_OK, bvemu::registerHidDeviceType(21));
    bvemu::attachHidDevice("token-enum", &device);
    size_t count = 0;
    // The first call, with a null list, only fills count; the second fills a list of that size.
    ASSERT_EQ(COSAPI_OK, COSAPI_EnumDevice(nullptr, nullptr, &count));
    std::vector<_COSAPI_ENUM_ELEMENT> list(count);
    ASSERT_EQ(COSAPI_OK, COSAPI_EnumDevice(nullptr, list.data(), &count));
    std::set<_COSAPI_COSTYPE> types;
    for (size_t i = 0; i < count; ++i) {
        // Only entries bearing this device's name count, and the set collapses repeats of one COS
        // type.
        if (std::string(list[i].devName) == "token-enum") types.insert(list[i].cosType);
    }
    // Detaches before the checks, so the registry drops its pointer to the stack-allocated device
    // before the test ends.
    bvemu::detachHidDevice("token-enum");
    EXPECT_TRUE(types.count(9));
    EXPECT_TRUE(types.count(140));
}

// Runs two SPI exchanges on a fake clock. The bridge sends the same two-byte body both times, but
// the second time declares a length of 1. The good reply takes exactly 200 longer, the
// delayAfterRead that the 210 row checks.
TEST(TokenCores, TheSpiTokenPausesAfterAGoodReplyOnly) {
    bvemu::FakeClock clock;
    // Hooks the fake clock into the transport's timing, so the time an exchange takes can be read
    // from clock.now().
    serialtest::ScopedFakeClock hook(clock);
    bvemu::SpiBridge bridge(clock);
    bool lie = false;
    // lie is captured by reference, so setting it between the exchanges changes the second reply
    // without replacing the handler.
    bridge.setHandler([&lie](const bvemu::SpiBridge::Bytes &) {
        bvemu::SpiBridge::Reply reply;
        reply.body = {0x90, 0x00};
        if (lie) reply.declaredLength = 1;  // a length that cannot hold a status word
        return reply;
    });
    ASSERT_EQ(DEVIO_OK, bvemu::registerSpiDeviceType());
    bvemu::attachSpiBridge("spi-token-core", &bridge);
    // Opens the emulated device by name; sendCommand gets this handle directly.
    DeviceIoHandle *handle = serialtest::connectByName(bvemu::kSpiDeviceType, "spi-token-core");
    ASSERT_NE(nullptr, handle);
    COSInstance *made = nullptr;
    // Builds the instance for COS type 210 with a null first argument; only its transport is used
    // below.
    ASSERT_EQ(COSAPI_OK, COSFactory::getCOSInstance(nullptr, 210, &made));
    std::unique_ptr<COSInstance> instance(made);
    auto &transport = dynamic_cast<BaseAPIEx_SPIKey &>(*instance->m_baseAPI);
    _cosDeviceContext context = serialtest::serialContext(1000);
    const auto exchange = [&]() {
        CmdSet_UKeyEx request, reply;
        request.compose(0x80, 0x04, 0x00, 0x00, 0);
        ProtocalParam_SPIKey param;
        const uint64_t start = clock.now();
        const uint32_t rc = transport.sendCommand(handle, &context, nullptr, nullptr, &param, &request, &reply);
        // Returns the status code and the fake-clock time the exchange took.
        return std::make_pair(rc, clock.now() - start);
    };
    const auto good = exchange();
    lie = true;
    const auto bad = exchange();
    EXPECT_EQ(COSAPI_OK, good.first);
    EXPECT_EQ(COSAPI_RECEIVE_DATA_INVALID, bad.first);
    // The same polling both times; the pause after the good reply only.
    EXPECT_EQ(bad.second + 200, good.second);
    // Tears down in reverse of setup: instance, then connection, then bridge.
    instance.reset();
    EXPECT_EQ(DEVIO_OK, DeviceIo_DisConnect_Ex(handle, nullptr));
    bvemu::detachSpiBridge("spi-token-core");
    cosapi::transport::resetSettings();
}

}  // namespace
