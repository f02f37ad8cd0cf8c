/*
 * Checks the Cores of the auxiliary COS types in two ways. The first tests read COSFactory's table
 * and build each Core and instance directly. They compare the classes of the Core, the transport
 * and the API objects with rows(), check that getters make fresh objects over a single transport,
 * and check that instances are released whole. The AuxDevicesThroughTheFacade fixture then
 * registers emulated CCID readers and a block store under their device types and wraps their
 * connect and disconnect to count openings. It drives the public COSAPI functions over an emulated
 * TF card and store, and TearDown fails any test that leaves a device open.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "COSAPI/AuxDeviceCores.h"
#include "COSAPI/COSAPI.h"
#include "COSAPI/COSAPIContext.h"
#include "COSAPI/COSFactory.h"
#include "COSAPI/COSInstance.h"
#include "COSAPI/api/bank/QELMAPI_CCoreTF.h"
#include "COSAPI/api/devmgmt/DevAPI_Bluetooth.h"
#include "COSAPI/api/devmgmt/DevAPI_CCIDCommon.h"
#include "COSAPI/api/devmgmt/DevAPI_CCIDFPLoader.h"
#include "COSAPI/api/devmgmt/DevAPI_CCoreBlockDisk.h"
#include "COSAPI/api/devmgmt/DevAPI_CCoreTF.h"
#include "COSAPI/api/disk/DiskAPI_CCoreBlockDisk.h"
#include "COSAPI/api/pin/AuthAPI_CCoreTF.h"
#include "COSAPI/api/printer/PrinterAPI_BluetoothPrinter.h"
#include "COSAPI/api/reader/ReaderAPI_CCIDCommon.h"
#include "COSAPI/transport/BaseAPIEx_Bluetooth.h"
#include "COSAPI/transport/BaseAPIEx_CCIDKey.h"
#include "COSAPI/transport/BaseAPIEx_CCore.h"
#include "COSAPI/transport/COSCommon.h"
#include "emulator/misc/CryptoStore.h"
#include "emulator/misc/CryptoTFCard.h"
#include "emulator/misc/OneExchangeDevices.h"

namespace {

using bvemu::Bytes;

// Which interfaces an instance offers: A PIN, D device, K disk, P printer,
// Q bank, R reader, and ? for any other.
std::string shapeOf(const COSInstance &i) {
    // Letters are appended in a fixed order, so a shape compares as a plain string: an instance
    // with PIN, device and bank APIs gives "ADQ".
    std::string s;
    if (i.m_authAPI) s += 'A';
    if (i.m_devAPI) s += 'D';
    if (i.m_diskAPI) s += 'K';
    if (i.m_printerAPI) s += 'P';
    if (i.m_qelmAPI) s += 'Q';
    if (i.m_readerAPI) s += 'R';
    // The remaining interfaces collapse into one '?', so any of them being set makes the shape
    // differ from the table's.
    if (i.m_ewalletAPI || i.m_fpAPI || i.m_skfAPI || i.m_testAPI || i.m_taxAPI || i.m_kvrnAPI || i.m_spiAPI)
        s += '?';
    return s;
}

// This is true only when p holds an object whose dynamic type is T or derives from it; an empty
// pointer gives false.
template <class T, class U>
bool is(const std::unique_ptr<U> &p) {
    return dynamic_cast<const T *>(p.get()) != nullptr;
}

// The Cores' table: COS type, device type, Core, transport and the instance's
// shape.
struct Row {
    _COSAPI_COSTYPE cos;
    // This is the devType expected in the factory's row for cos.
    _DEV_DEVTYPE devType;
    const char *core;
    // The class checks are held as functions, so one table can name a different class on each row.
    std::function<bool(const CommonCore *)> coreIs;
    std::function<bool(const COSInstance &)> transportIs;
    // This is compared with shapeOf over the built instance.
    const char *shape;
};

template <class Core>
std::function<bool(const CommonCore *)> coreOfClass() {
    return [](const CommonCore *c) { return dynamic_cast<const Core *>(c) != nullptr; };
}
template <class Transport>
std::function<bool(const COSInstance &)> transportOfClass() {
    return [](const COSInstance &i) { return is<Transport>(i.m_baseAPI); };
}

const std::vector<Row> &rows() {
    // The table is built once on first call and shared by the tests below. Types 39 and 43 both
    // expect CCoreTFCore with the same transport and shape.
    static const std::vector<Row> r = {
        {42, 39, "BluetoothKeyboardCore", coreOfClass<BluetoothKeyboardCore>(), transportOfClass<BaseAPIEx_Bluetooth>(), "D"},
        {69, 60, "BluetoothPrinterCore", coreOfClass<BluetoothPrinterCore>(), transportOfClass<BaseAPIEx_Bluetooth>(), "DP"},
        {27, 13, "CCIDCommonCore", coreOfClass<CCIDCommonCore>(), transportOfClass<BaseAPIEx_CCIDKey>(), "DR"},
        {60, 52, "CCIDFPLoaderCore", coreOfClass<CCIDFPLoaderCore>(), transportOfClass<BaseAPIEx_CCIDKey>(), "D"},
        {44, 41, "CCoreBlockDiskCore", coreOfClass<CCoreBlockDiskCore>(),
         transportOfClass<BaseAPIEx_CCoreCryptStore>(), "DK"},
        {39, 38, "CCoreTFCore", coreOfClass<CCoreTFCore>(), transportOfClass<BaseAPIEx_CCore>(), "ADQ"},
        {43, 40, "CCoreTFCore", coreOfClass<CCoreTFCore>(), transportOfClass<BaseAPIEx_CCore>(), "ADQ"},
    };
    return r;
}

TEST(AuxDeviceCores, EachCOSTypeHasItsCoreTransportAndAPIs) {
    for (const Row &row : rows()) {
        // The lookup is dereferenced unchecked, so every cos in rows() must be present in the
        // factory's table.
        const cosapi::COSTypeRow *entry = COSFactory::row(row.cos);
        EXPECT_EQ(row.devType, entry->devType) << row.cos;
        EXPECT_STREQ(row.core, entry->coreName) << row.cos;
        EXPECT_TRUE(entry->enumerated) << row.cos;

        CommonCore *made = nullptr;
        ASSERT_EQ(COSAPI_OK, COSFactory::getCommonCore(row.cos, &made)) << row.cos;
        // Ownership is taken at once, so the Core is freed even when a later ASSERT returns early.
        std::unique_ptr<CommonCore> core(made);
        EXPECT_TRUE(row.coreIs(core.get())) << row.cos;
        // 39 and 43 share the Core, each keeping its own type.
        EXPECT_EQ(row.cos, core->getCOSType());

        // The instance is built with a null handle, outside any connection, and owned straight
        // away.
        COSInstance *instance = nullptr;
        ASSERT_EQ(COSAPI_OK, COSFactory::getCOSInstance(nullptr, row.cos, &instance)) << row.cos;
        std::unique_ptr<COSInstance> owned(instance);
        EXPECT_TRUE(row.transportIs(*instance)) << row.cos;
        EXPECT_EQ(row.shape, shapeOf(*instance)) << row.cos;
    }
}

// This test pins the concrete API classes, not just which interfaces are present.
TEST(AuxDeviceCores, TheReaderAndBluetoothAPIClasses) {
    const struct {
        _COSAPI_COSTYPE cos;
        std::function<bool(const COSInstance &)> classes;
    } cases[] = {
        {42, [](const COSInstance &i) { return is<DevAPI_BluetoothKeyboard>(i.m_devAPI); }},
        {69,
         [](const COSInstance &i) {
             return is<DevAPI_BluetoothPrinter>(i.m_devAPI) && is<PrinterAPI_BluetoothPrinter>(i.m_printerAPI);
         }},
        {27,
         [](const COSInstance &i) { return is<DevAPI_CCIDCommon>(i.m_devAPI) && is<ReaderAPI_CCIDCommon>(i.m_readerAPI); }},
        {60, [](const COSInstance &i) { return is<DevAPI_CCIDFPLoader>(i.m_devAPI); }},
    };
    for (const auto &c : cases) {
        COSInstance *instance = nullptr;
        ASSERT_EQ(COSAPI_OK, COSFactory::getCOSInstance(nullptr, c.cos, &instance));
        std::unique_ptr<COSInstance> owned(instance);
        EXPECT_TRUE(c.classes(*instance)) << c.cos;
    }
}

TEST(AuxDeviceCores, TheTFCardsAPIClasses) {
    // Both TF card types must give the same three API classes.
    for (_COSAPI_COSTYPE cos : {39u, 43u}) {
        COSInstance *instance = nullptr;
        ASSERT_EQ(COSAPI_OK, COSFactory::getCOSInstance(nullptr, cos, &instance));
        std::unique_ptr<COSInstance> owned(instance);
        EXPECT_TRUE(is<AuthAPI_CCoreTF>(instance->m_authAPI)) << cos;
        EXPECT_TRUE(is<DevAPI_CCoreTF>(instance->m_devAPI)) << cos;
        EXPECT_TRUE(is<QELMAPI_CCoreTF>(instance->m_qelmAPI)) << cos;
    }
    // Type 44 instead gets the block-disk device and disk classes.
    COSInstance *instance = nullptr;
    ASSERT_EQ(COSAPI_OK, COSFactory::getCOSInstance(nullptr, 44, &instance));
    std::unique_ptr<COSInstance> owned(instance);
    EXPECT_TRUE(is<DevAPI_CCoreBlockDisk>(instance->m_devAPI));
    EXPECT_TRUE(is<DiskAPI_CCoreBlockDisk>(instance->m_diskAPI));
}

// Each getter call builds a new object; the transport is built once and is
// the one the Core hands out (to be deleted by whoever takes it).
template <class API>
void expectTwoObjectsOverOneTransport(CommonCore &core, uint32_t (CommonCore::*getter)(API **), const char *name) {
    // The caller owns the transport from getBaseAPI and each API object below, so each goes into a
    // unique_ptr as soon as it is received.
    BaseAPIEx *before = nullptr;
    ASSERT_EQ(COSAPI_OK, core.getBaseAPI(&before)) << name;
    std::unique_ptr<BaseAPIEx> transport(before);
    API *first = nullptr;
    API *second = nullptr;
    ASSERT_EQ(COSAPI_OK, (core.*getter)(&first)) << name;
    ASSERT_EQ(COSAPI_OK, (core.*getter)(&second)) << name;
    std::unique_ptr<API> a(first), b(second);
    EXPECT_NE(nullptr, first) << name;
    // Two calls must give two distinct objects, never a cached one.
    EXPECT_NE(first, second) << name;
    BaseAPIEx *after = nullptr;
    ASSERT_EQ(COSAPI_OK, core.getBaseAPI(&after)) << name;
    // The same pointer before and after the getters means they reused the transport rather than
    // building another.
    EXPECT_EQ(before, after) << name;
    // A null out is refused with COSAPI_ARGUMENTBAD.
    EXPECT_EQ(COSAPI_ARGUMENTBAD, (core.*getter)(nullptr)) << name;
}

TEST(AuxDeviceCores, TwoGetterCallsGiveTwoObjectsOverOneTransport) {
    // A separate Core is made for each getter, so each check starts from a Core that has handed
    // nothing out yet.
    CCoreTFCore tf(39);
    expectTwoObjectsOverOneTransport(tf, &CommonCore::getDevAPI, "tf dev");
    CCoreTFCore tfAuth(43);
    expectTwoObjectsOverOneTransport(tfAuth, &CommonCore::getAuthAPI, "tf auth");
    CCoreTFCore tfBank(39);
    expectTwoObjectsOverOneTransport(tfBank, &CommonCore::getQELMAPI, "tf bank");
    CCoreBlockDiskCore store(44);
    expectTwoObjectsOverOneTransport(store, &CommonCore::getDevAPI, "store dev");
    CCoreBlockDiskCore storeDisk(44);
    expectTwoObjectsOverOneTransport(storeDisk, &CommonCore::getDiskAPI, "store disk");
    BluetoothKeyboardCore keyboard(42);
    expectTwoObjectsOverOneTransport(keyboard, &CommonCore::getDevAPI, "keyboard dev");
    BluetoothPrinterCore printer(69);
    expectTwoObjectsOverOneTransport(printer, &CommonCore::getPrinterAPI, "printer");
    CCIDCommonCore reader(27);
    expectTwoObjectsOverOneTransport(reader, &CommonCore::getReaderAPI, "reader");
    CCIDFPLoaderCore loader(60);
    expectTwoObjectsOverOneTransport(loader, &CommonCore::getDevAPI, "ccid loader dev");
}

TEST(AuxDeviceCores, TheFactoryReleasesEveryInstanceWhole) {
    // Built and released repeatedly; the leak checker sees anything kept.
    for (int round = 0; round < 3; ++round) {
        // Every row is built three times and freed through releaseCOSInstance rather than delete,
        // so the leak checker judges what the factory's release frees.
        for (const Row &row : rows()) {
            COSInstance *instance = nullptr;
            ASSERT_EQ(COSAPI_OK, COSFactory::getCOSInstance(nullptr, row.cos, &instance)) << row.cos;
            // Release is EXPECTed, not ASSERTed, so one failing row does not stop the remaining
            // rows.
            EXPECT_EQ(COSAPI_OK, COSFactory::releaseCOSInstance(instance));
        }
    }
}

// ---- through the facade, over the emulated devices --------------------------------------

int g_opens = 0;
// These are globals, so SetUp resets them before each test.
int g_closes = 0;

// Wraps the registered functions of a device type to count its connections.
template <int Family>
struct Counting {
    // This holds the list saved by wrap, to which the counting connect and disconnect forward.
    // Each Family has its own copy.
    static DeviceIoFuncList original;
    static uint32_t connect(const char *name, void *context, void **handle) {
        const uint32_t rc = original.connect(name, context, handle);
        // Only successful connects count, while every disconnect counts, so TearDown's balance
        // holds only if each disconnect pairs with a successful connect.
        if (rc == DEVIO_OK) ++g_opens;
        return rc;
    }
    static uint32_t disconnect(void *handle, void *context) {
        ++g_closes;
        return original.disconnect(handle, context);
    }
    // wrap reads the list registered for the type, swaps in the counting pair and registers the
    // copy under the same type, so later connects of that type pass through the counters.
    static void wrap(int type) {
        ASSERT_EQ(DEVIO_OK, DeviceIo_GetUserDevFuncList(type, &original));
        DeviceIoFuncList counted = original;
        counted.connect = connect;
        counted.disconnect = disconnect;
        ASSERT_EQ(DEVIO_OK, DeviceIo_AddUserDeviceType(type, &counted));
    }
};
template <int Family>
DeviceIoFuncList Counting<Family>::original;

// 13 and 52 are the devType values of rows 27 and 60, so one emulated reader answers for every
// reader-like row.
const int kReaderTypes[] = {bvemu::kTfCardDeviceType, bvemu::kTfCardDeviceType2, bvemu::kBluetoothKeyboardDeviceType,
                            bvemu::kBluetoothPrinterDeviceType, 13, 52};

class AuxDevicesThroughTheFacade : public ::testing::Test {
protected:
    void SetUp() override {
        g_opens = g_closes = 0;
        for (int type : kReaderTypes) {
            ASSERT_EQ(DEVIO_OK, bvemu::registerCcidDeviceType(type));
            // Wrapping must follow registration, so original holds the emulator's functions.
            Counting<0>::wrap(type);
        }
        ASSERT_EQ(DEVIO_OK, bvemu::registerCryptoStoreDeviceType());
        Counting<1>::wrap(bvemu::kCryptoStoreDeviceType);
        // The reader forwards commands to the card's handler, and attaching it under kCard makes
        // it the device of that name for every reader type.
        reader.setHandler(card.handler());
        bvemu::attachCcidReader(kCard, &reader);
        bvemu::attachCryptoStore(kStore, &store);
    }
    void TearDown() override {
        // Devices are detached before their types are deleted, and the balance is checked last,
        // after every test body has disconnected.
        bvemu::detachCcidReader(kCard);
        bvemu::detachCryptoStore(kStore);
        for (int type : kReaderTypes) DeviceIo_DeleteUserDeviceType(type);
        DeviceIo_DeleteUserDeviceType(bvemu::kCryptoStoreDeviceType);
        EXPECT_EQ(g_opens, g_closes) << "a device was left open";
    }

    // The zeroed element and a copy of at most sizeof(devName) - 1 bytes keep devName
    // NUL-terminated even for a long name.
    static _COSAPI_ENUM_ELEMENT element(_COSAPI_COSTYPE cos, const char *name) {
        _COSAPI_ENUM_ELEMENT e{};
        e.cosType = cos;
        std::strncpy(e.devName, name, sizeof(e.devName) - 1);
        return e;
    }

    // These device names are what enumeration must report and what element() puts into devName.
    static constexpr const char *kCard = "aux-card";
    static constexpr const char *kStore = "aux-store";
    // The card, reader and store are fresh for each test, since gtest builds a fixture object per
    // test.
    bvemu::CryptoTFCard card;
    bvemu::FakeCcidReader reader;
    bvemu::CryptoStore store;
};

TEST_F(AuxDevicesThroughTheFacade, EnumerationListsEachDeviceUnderItsCOSTypes) {
    size_t count = 0;
    // The first call passes no list and only reports the count; the second fills a list of that
    // size.
    ASSERT_EQ(COSAPI_OK, COSAPI_EnumDevice(nullptr, nullptr, &count));
    std::vector<_COSAPI_ENUM_ELEMENT> list(count);
    ASSERT_EQ(COSAPI_OK, COSAPI_EnumDevice(nullptr, list.data(), &count));
    std::set<std::pair<_COSAPI_COSTYPE, std::string>> got;
    // A set ignores the order of listing, so only which pairs appear is compared.
    for (size_t i = 0; i < count; ++i) got.emplace(list[i].cosType, list[i].devName);
    // The reader answers under every reader-like device type it is registered for.
    const std::set<std::pair<_COSAPI_COSTYPE, std::string>> expected = {
        {39, kCard}, {43, kCard}, {42, kCard}, {69, kCard}, {27, kCard}, {60, kCard}, {44, kStore},
    };
    // The card must appear under all six reader-like COS types, and the store only under 44.
    EXPECT_EQ(expected, got);
}

TEST_F(AuxDevicesThroughTheFacade, TheTFCardConnectsUnderBothTypesAndAnswers) {
    for (_COSAPI_COSTYPE cos : {39u, 43u}) {
        const _COSAPI_ENUM_ELEMENT e = element(cos, kCard);
        _COSAPIContext *context = nullptr;
        ASSERT_EQ(COSAPI_OK, COSAPI_Connect(&e, nullptr, &context)) << cos;
        const Bytes pin = card.pin();
        EXPECT_EQ(COSAPI_OK, COSAPI_VerifyPIN(context, nullptr, 0, pin.data(), pin.size())) << cos;
        size_t tries = 0;
        EXPECT_EQ(COSAPI_OK, COSAPI_GetRetryCount(context, nullptr, 0, &tries)) << cos;
        // The retry count is read right after a successful verify, and the card reports 3.
        EXPECT_EQ(3u, tries);

        const unsigned char whoAmI[] = {0x80, 0x56, 0x00, 0x00};
        unsigned char answer[32];
        size_t length = sizeof(answer);
        // The raw command goes to the card through the facade, and its answer must be 15 bytes
        // long.
        ASSERT_EQ(COSAPI_OK, COSAPI_SendCommand(context, nullptr, whoAmI, sizeof(whoAmI), answer, &length)) << cos;
        EXPECT_EQ(15u, length);

        _COSAPI_DevInfo info;
        EXPECT_EQ(COSAPI_OK, COSAPI_GetDeviceInfo(context, nullptr, COSAPI_DEVINFO_COSTYPE, &info)) << cos;
        EXPECT_EQ(cos, info.byCOSType);
        // The TF card types answer the COS type query but not the serial number query.
        EXPECT_EQ(COSAPI_NOT_SUPPORTED, COSAPI_GetDeviceInfo(context, nullptr, COSAPI_DEVINFO_SERIALNUMBER, &info));

        // The bank API talks over the connection's handle.
        unsigned char flashId[16];
        unsigned int n = sizeof(flashId);
        ASSERT_NE(nullptr, context->instance->m_qelmAPI);
        // The bank API is called directly with the context's deviceHandle, bypassing the facade.
        EXPECT_EQ(COSAPI_OK, context->instance->m_qelmAPI->getFlashID(context->deviceHandle, nullptr, flashId, &n));
        EXPECT_EQ(8u, n);
        EXPECT_EQ(COSAPI_OK, COSAPI_DisConnect(context, nullptr)) << cos;
    }
    // There is one open per COS type, and each disconnect closes it, so two opens and, by
    // TearDown, two closes.
    EXPECT_EQ(2, g_opens);
}

TEST_F(AuxDevicesThroughTheFacade, TheBlockStoreConnectsAndMovesBlocks) {
    const _COSAPI_ENUM_ELEMENT e = element(44, kStore);
    _COSAPIContext *context = nullptr;
    ASSERT_EQ(COSAPI_OK, COSAPI_Connect(&e, nullptr, &context));
    DiskAPI *disk = context->instance->m_diskAPI.get();
    ASSERT_NE(nullptr, disk);
    // This is two 512-byte blocks from block 3. The pattern i * 7 wraps modulo 256, so a shifted
    // or mixed-up block shows in the comparison.
    std::vector<unsigned char> data(2 * 512);
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<unsigned char>(i * 7);
    ASSERT_EQ(COSAPI_OK, disk->writeBlockData(context->deviceHandle, nullptr, 3, data.data(), 2));
    std::vector<unsigned char> back(data.size());
    ASSERT_EQ(COSAPI_OK, disk->readBlockData(context->deviceHandle, nullptr, 3, back.data(), 2));
    EXPECT_EQ(data, back);
    unsigned char answer[4];
    size_t length = sizeof(answer);
    const unsigned char command[] = {0x00};
    // The block store takes no raw commands, and the refusal must leave the connection usable for
    // disconnect.
    EXPECT_EQ(COSAPI_NOT_SUPPORTED, COSAPI_SendCommand(context, nullptr, command, 1, answer, &length));
    EXPECT_EQ(COSAPI_OK, COSAPI_DisConnect(context, nullptr));
}

// A card whose storage reports 4096-byte sectors: the caller still counts
// 512-byte blocks and sizes its buffers so, each request is one call, and the
// reported size is only reported.
TEST_F(AuxDevicesThroughTheFacade, TheBlockStoreCountsBlocksOf512WhateverSectorTheCardReports) {
    constexpr const char *kBigStore = "aux-store-4k";
    // The size applies only to the store built next and is restored at once, so stores made later
    // use the default.
    bvemu::setCryptoStoreBlockSize(4096);
    bvemu::CryptoStore big;
    bvemu::setCryptoStoreBlockSize(bvemu::kDefaultCryptoStoreBlockSize);
    bvemu::attachCryptoStore(kBigStore, &big);
    const _COSAPI_ENUM_ELEMENT e = element(44, kBigStore);
    _COSAPIContext *context = nullptr;
    ASSERT_EQ(COSAPI_OK, COSAPI_Connect(&e, nullptr, &context));
    DiskAPI *disk = context->instance->m_diskAPI.get();
    ASSERT_NE(nullptr, disk);
    void *handle = context->deviceHandle;

    // Eight blocks from block 8: exactly the card's second sector, in buffers of 8 x 512 bytes.
    std::vector<unsigned char> data(8 * 512);
    // The pattern i * 13 + 5 differs from the other store's, so the data read back is known to
    // come from this store.
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<unsigned char>(i * 13 + 5);
    EXPECT_EQ(COSAPI_OK, disk->writeBlockData(handle, nullptr, 8, data.data(), 8));
    std::vector<unsigned char> back(8 * 512);
    EXPECT_EQ(COSAPI_OK, disk->readBlockData(handle, nullptr, 8, back.data(), 8));
    EXPECT_EQ(data, back);
    // Block 8 at 512 bytes starts at byte 4096, the start of the card's sector 1, so the eight
    // blocks fill exactly that sector.
    EXPECT_EQ(data, big.block(1));
    size_t size = 0;
    EXPECT_EQ(COSAPI_OK, disk->getSectorSize(handle, nullptr, &size));
    // getSectorSize passes the card's 4096 through, even though the addressing above stayed in
    // 512-byte units.
    EXPECT_EQ(4096u, size);
    // One block is 512 bytes whatever the card said; the card refuses a part of its sector.
    unsigned char one[512];
    std::memset(one, 0x5A, sizeof(one));
    // A single 512-byte block is only part of a 4096-byte sector. The card refuses it with
    // DEVIO_ARGUMENTBAD, and the result arrives converted by COSCommon_DeviceIoRetConvert.
    EXPECT_EQ(COSCommon_DeviceIoRetConvert(DEVIO_ARGUMENTBAD), disk->readBlockData(handle, nullptr, 8, one, 1));
    // The refused read must leave the caller's buffer untouched.
    EXPECT_EQ(0x5A, one[0]);

    const auto calls = big.calls();
    // There are four device calls in all. Each eight-block request went as one 4096-byte call, the
    // size query carries no length, and the refused read still reached the card with 512.
    ASSERT_EQ(4u, calls.size());
    const uint32_t kinds[] = {DEVIO_KIND_BLOCK_WRITE, DEVIO_KIND_BLOCK_READ, DEVIO_KIND_BLOCK_SIZE,
                              DEVIO_KIND_BLOCK_READ};
    const uint64_t lengths[] = {4096, 4096, 0, 512};
    for (size_t i = 0; i < calls.size(); ++i) {
        EXPECT_EQ(kinds[i], calls[i].kind) << i;
        EXPECT_EQ(lengths[i], calls[i].length) << i;
    }
    EXPECT_EQ(COSAPI_OK, COSAPI_DisConnect(context, nullptr));
    // The extra store is detached here, because TearDown detaches only kCard and kStore.
    bvemu::detachCryptoStore(kBigStore);
}

TEST_F(AuxDevicesThroughTheFacade, TheReadersAndBluetoothDevicesConnectAndPassCommands) {
    const unsigned char whoAmI[] = {0x80, 0x56, 0x00, 0x00};
    // Every reader-like type except the TF ones connects to the same card under the kCard name.
    for (_COSAPI_COSTYPE cos : {42u, 69u, 27u, 60u}) {
        const _COSAPI_ENUM_ELEMENT e = element(cos, kCard);
        _COSAPIContext *context = nullptr;
        ASSERT_EQ(COSAPI_OK, COSAPI_Connect(&e, nullptr, &context)) << cos;
        unsigned char answer[32];
        size_t length = sizeof(answer);
        ASSERT_EQ(COSAPI_OK, COSAPI_SendCommand(context, nullptr, whoAmI, sizeof(whoAmI), answer, &length)) << cos;
        // All four device types pass the command through unchanged, so the card's 15-byte answer
        // comes back for each.
        EXPECT_EQ(15u, length) << cos;
        _COSAPI_DevInfo info;
        EXPECT_EQ(COSAPI_NOT_SUPPORTED, COSAPI_GetDeviceInfo(context, nullptr, COSAPI_DEVINFO_SERIALNUMBER, &info));
        EXPECT_EQ(COSAPI_OK, COSAPI_DisConnect(context, nullptr)) << cos;
    }
    // The CCID loader reset the reader when it was connected; nothing else did.
    EXPECT_EQ(1u, reader.resets());
    // There is one successful open per COS type in the loop, and TearDown checks that each was
    // closed.
    EXPECT_EQ(4, g_opens);
}

}  // namespace
