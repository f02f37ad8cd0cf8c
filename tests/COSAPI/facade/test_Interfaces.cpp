/*
 * Checks the default implementation of every interface: each operation answers
 * COSAPI_NOT_SUPPORTED and writes nothing into its arguments. The check fills an Args block with
 * 0x5A and compares it byte for byte after each call. Further tests cover fingerprint record
 * comparison and FPAPI::findDiff, which lists the entries of one list absent from another, in both
 * its record and its number form. The last test covers DevAPI_Default::uninitdevice closing a
 * DeviceIo connection through a fake device type and mapping the closing result into a COSAPI
 * code.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "COSAPI/COSAPIRecord.h"
#include "COSAPI/DeviceIo/DeviceIo.h"
#include "COSAPI/api/bank/QELMAPI.h"
#include "COSAPI/api/devmgmt/DevAPI.h"
#include "COSAPI/api/disk/DiskAPI.h"
#include "COSAPI/api/fingerprint/FPAPI.h"
#include "COSAPI/api/kvrn/KVRNAPI.h"
#include "COSAPI/api/pin/AuthAPI.h"
#include "COSAPI/api/printer/PrinterAPI.h"
#include "COSAPI/api/reader/ReaderAPI.h"
#include "COSAPI/api/spi/SPIAPI.h"
#include "COSAPI/api/tax/TaxAPI.h"
#include "COSAPI/api/test/TestAPI.h"
#include "COSAPI/transport/COSReturnCode.h"

namespace {

// Arguments every default is called with. They are filled with a pattern
// before the calls; a default must leave every one of them as it was.
struct Args {
    // Every out-parameter kind used by the defaults has a member here. Calls sharing a member,
    // such as get_cert_sizes passing &a.size three times, still show any write.
    unsigned char bytes[16];
    char text[16];
    size_t size;
    unsigned int word;
    unsigned int words[4];
    unsigned char byte;
    _COSAPI_FPRecord record;
    _COSAPI_VerifyFPResult result;
    _COSAPI_FPSensorParam sensor;
    _COSAPI_DevInfo info;
    _COSAPI_LunInfo lun;
    // The three pointer members also hold the pattern, so a default that assigned a new pointer
    // through them would change the block.
    _COSAPI_DATA_BLOB *blob;
    _COSAPI_SDCP_Handshake_Device *handshake;
    _COSAPI_SDCP_Reconnect_Device *reconnect;

    // The whole object, padding included, is set to 0x5A, so untouched can compare raw bytes
    // without being misled by padding.
    Args() { std::memset(static_cast<void *>(this), 0x5A, sizeof(*this)); }
};

bool untouched(const Args &a) {
    // A freshly built Args carries the exact pattern that every call's block started with.
    Args pattern;
    return std::memcmp(&a, &pattern, sizeof(Args)) == 0;
}

void *const kHandle = reinterpret_cast<void *>(0x1000);  // never dereferenced by a default

using Call = std::pair<std::string, std::function<uint32_t(Args &)>>;

void expectAllUnsupported(const std::vector<Call> &calls) {
    for (const auto &c : calls) {
        // Each call gets its own fresh Args, so a write by one call cannot be blamed on the next.
        Args a;
        EXPECT_EQ(COSAPI_NOT_SUPPORTED, c.second(a)) << c.first;
        EXPECT_TRUE(untouched(a)) << c.first << " wrote into its arguments";
    }
}

TEST(InterfaceDefaultsTest, FingerprintOperationsAnswerNotSupported) {
    FPAPI_Default fp;
    void *h = kHandle;
    // The static_casts on nullptr and the unsigned short selectors pick between overloads of the
    // same name, so both forms of enrollFP, verifyFP, getFPList and the others are covered.
    const std::vector<Call> calls = {
        {"enrollFP", [&](Args &) { return fp.enrollFP(h, nullptr, static_cast<const _COSAPI_EnrollFPMessage *>(nullptr)); }},
        {"getEnrollFPState", [&](Args &a) { return fp.getEnrollFPState(h, nullptr, nullptr, &a.record); }},
        {"verifyFP", [&](Args &) { return fp.verifyFP(h, nullptr, static_cast<const _COSAPI_VerifyFPMessage *>(nullptr)); }},
        {"getVerifyFPState", [&](Args &a) { return fp.getVerifyFPState(h, nullptr, nullptr, &a.result, &a.size); }},
        {"abortFP", [&](Args &) { return fp.abortFP(h, nullptr); }},
        {"calibrateFP", [&](Args &) { return fp.calibrateFP(h, nullptr); }},
        {"getFPList", [&](Args &a) { return fp.getFPList(h, nullptr, &a.record, &a.size); }},
        {"getFPListBios", [&](Args &a) { return fp.getFPListBios(h, nullptr, &a.record, &a.size); }},
        {"deleteFP", [&](Args &a) { return fp.deleteFP(h, nullptr, &a.record, 1); }},
        {"getEnrollFPData", [&](Args &a) { return fp.getEnrollFPData(h, nullptr, a.bytes, &a.size); }},
        {"getEnrollFPModule", [&](Args &a) { return fp.getEnrollFPModule(h, nullptr, a.bytes, &a.size); }},
        {"importFPData", [&](Args &a) { return fp.importFPData(h, nullptr, a.bytes, 4); }},
        {"importFPModule", [&](Args &a) { return fp.importFPModule(h, nullptr, a.bytes, 4); }},
        {"enrollImage", [&](Args &) { return fp.enrollImage(h, nullptr); }},
        {"getSensorImage", [&](Args &a) { return fp.getSensorImage(h, nullptr, 1, a.bytes, &a.size); }},
        {"writeFPName", [&](Args &a) { return fp.writeFPName(h, nullptr, &a.record, "x"); }},
        {"readFPName", [&](Args &a) { return fp.readFPName(h, nullptr, &a.record, a.text, &a.size); }},
        {"getFPVerifyState", [&](Args &a) { return fp.getFPVerifyState(h, nullptr, &a.record, &a.byte); }},
        {"setFPSensorParam", [&](Args &a) { return fp.setFPSensorParam(h, nullptr, &a.sensor); }},
        {"getFPSensorParam", [&](Args &a) { return fp.getFPSensorParam(h, nullptr, &a.sensor); }},
        {"get_cert_sizes", [&](Args &a) { return fp.get_cert_sizes(h, nullptr, &a.size, &a.size, &a.size); }},
        {"connect_secure", [&](Args &a) { return fp.connect_secure(h, nullptr, nullptr, &a.handshake); }},
        {"reconnect_secure", [&](Args &a) { return fp.reconnect_secure(h, nullptr, nullptr, &a.reconnect); }},
        {"enroll_begin", [&](Args &a) { return fp.enroll_begin(h, nullptr, &a.blob); }},
        {"enroll_commit", [&](Args &a) { return fp.enroll_commit(h, nullptr, a.blob); }},
        {"enroll_discard", [&](Args &) { return fp.enroll_discard(h, nullptr); }},
        {"identify_confirm", [&](Args &a) { return fp.identify_confirm(h, nullptr, a.blob, &a.blob, &a.blob); }},
        {"get_secure_fp_list", [&](Args &a) { return fp.get_secure_fp_list(h, nullptr, 3, &a.record, &a.size); }},
        {"set_cert_protect", [&](Args &) { return fp.set_cert_protect(h, nullptr, true); }},
        {"verifyFP selector", [&](Args &) { return fp.verifyFP(h, nullptr, static_cast<unsigned short>(1)); }},
        {"getFPList selector", [&](Args &a) { return fp.getFPList(h, nullptr, static_cast<unsigned short>(1), 0, a.words, &a.size); }},
        {"enrollFP selector", [&](Args &) { return fp.enrollFP(h, nullptr, static_cast<unsigned short>(1), 0); }},
        {"getEnrollFPState selector", [&](Args &a) { return fp.getEnrollFPState(h, nullptr, static_cast<unsigned short>(1), &a.word); }},
        {"verifyFP_v2", [&](Args &) { return fp.verifyFP_v2(h, nullptr, 1, 0); }},
        {"getVerifyFPState selector", [&](Args &a) { return fp.getVerifyFPState(h, nullptr, static_cast<unsigned short>(1), a.words, &a.size); }},
        {"abortFP selector", [&](Args &) { return fp.abortFP(h, nullptr, static_cast<unsigned short>(1)); }},
        {"deleteFP selector", [&](Args &a) { return fp.deleteFP(h, nullptr, static_cast<unsigned short>(1), a.words, 2); }},
    };
    expectAllUnsupported(calls);
}

TEST(InterfaceDefaultsTest, DeviceOperationsAnswerNotSupported) {
    DevAPI_Default dev;
    void *h = kHandle;
    // The size_t{} and uintptr_t{} wrappers fix argument types so each call resolves to the
    // intended overload.
    const std::vector<Call> calls = {
        {"getSupportedDevInfo", [&](Args &a) { return dev.getSupportedDevInfo(&a.word); }},
        {"getDeviceInfo", [&](Args &a) { return dev.getDeviceInfo(h, nullptr, 0x18, &a.info); }},
        {"formatDevice", [&](Args &a) { return dev.formatDevice(h, nullptr, 1, a.bytes, 4); }},
        {"signWithSM2", [&](Args &a) { return dev.signWithSM2(h, nullptr, a.bytes, 4, a.bytes, &a.size); }},
        {"clearCOS", [&](Args &) { return dev.clearCOS(h, nullptr); }},
        {"downloadCOS", [&](Args &a) { return dev.downloadCOS(h, nullptr, a.bytes, size_t{4}, nullptr, nullptr); }},
        {"updateCOS", [&](Args &a) { return dev.updateCOS(h, nullptr, a.bytes, size_t{4}, nullptr, nullptr, 1); }},
        {"toLoader", [&](Args &) { return dev.toLoader(h, nullptr, uintptr_t{0}, uintptr_t{0}, 1); }},
        {"getChallenge", [&](Args &a) { return dev.getChallenge(h, nullptr, a.bytes, &a.size); }},
        {"externalAuth", [&](Args &) { return dev.externalAuth(h, nullptr, uintptr_t{1}); }},
        {"activate", [&](Args &a) { return dev.activate(h, nullptr, a.bytes, size_t{4}); }},
        {"writeISO", [&](Args &a) { return dev.writeISO(h, nullptr, size_t{0}, a.bytes, size_t{4}); }},
        {"readISO", [&](Args &a) { return dev.readISO(h, nullptr, size_t{0}, a.bytes, &a.size); }},
        {"writeSN", [&](Args &a) { return dev.writeSN(h, nullptr, a.bytes, size_t{4}); }},
        {"switchSerialParameter", [&](Args &) { return dev.switchSerialParameter(h, nullptr, 115200, 8, 1, 0, 0); }},
        {"setCommCryptKey", [&](Args &a) { return dev.setCommCryptKey(h, nullptr, a.bytes, 16); }},
        {"importCommCryptKey", [&](Args &a) { return dev.importCommCryptKey(h, nullptr, a.bytes, 16); }},
        {"sendCommand", [&](Args &a) { return dev.sendCommand(h, nullptr, a.bytes, size_t{4}, a.bytes, &a.size); }},
        {"sendCommandEx", [&](Args &a) { return dev.sendCommandEx(h, nullptr, COSAPI_CMDSET_TYPE_SMODULE, a.bytes, size_t{4}, a.bytes, &a.size); }},
        {"shuffle", [&](Args &) { return dev.shuffle(h, nullptr); }},
        {"setUSBSelectiveSuspend", [&](Args &) { return dev.setUSBSelectiveSuspend(h, nullptr, 300); }},
        {"setBaseAddress", [&](Args &) { return dev.setBaseAddress(h, nullptr, 0x8000); }},
        {"controlLED", [&](Args &) { return dev.controlLED(h, nullptr, 0, 0); }},
    };
    expectAllUnsupported(calls);

    // initdevice is the one device default that answers COSAPI_OK, and it still writes nothing
    // into its buffer.
    Args a;
    EXPECT_EQ(COSAPI_OK, dev.initdevice(h, nullptr, a.bytes, sizeof(a.bytes)));
    EXPECT_TRUE(untouched(a));
}

TEST(InterfaceDefaultsTest, OtherInterfacesAnswerNotSupported) {
    AuthAPI_Default pin;
    DiskAPI_Default disk;
    ReaderAPI_Default reader;
    TestAPI_Default test;
    TaxAPI_Default tax;
    KVRNAPI_Default kvrn;
    SPIAPI_Default spi;
    PrinterAPI_Default printer;
    QELMAPI_Default bank;
    void *h = kHandle;
    // Covers the PIN, disk, reader, test, tax, KVRN, SPI, printer and bank defaults with the same
    // two rules. The shared a.bytes buffer serves as both input and output where a call takes
    // both.
    const std::vector<Call> calls = {
        {"initPIN", [&](Args &a) { return pin.initPIN(h, nullptr, 1, a.bytes, 6); }},
        {"verifyPIN", [&](Args &a) { return pin.verifyPIN(h, nullptr, 1, a.bytes, 6); }},
        {"changePIN", [&](Args &a) { return pin.changePIN(h, nullptr, 1, a.bytes, 6, a.bytes, 6); }},
        {"reloadPIN", [&](Args &a) { return pin.reloadPIN(h, nullptr, 1, a.bytes, 6, 0, a.bytes, 6); }},
        {"getRetryCount", [&](Args &a) { return pin.getRetryCount(h, nullptr, 1, &a.size); }},
        {"getPINInitState", [&](Args &a) { return pin.getPINInitState(h, nullptr, 1, &a.byte); }},
        {"clearPINState", [&](Args &) { return pin.clearPINState(h, nullptr, 1); }},
        {"getPINVerifyState", [&](Args &a) { return pin.getPINVerifyState(h, nullptr, 1, &a.byte); }},
        {"readBlockData", [&](Args &a) { return disk.readBlockData(h, nullptr, 0, a.bytes, 16); }},
        {"writeBlockData", [&](Args &a) { return disk.writeBlockData(h, nullptr, 0, a.bytes, 16); }},
        {"getSectorSize", [&](Args &a) { return disk.getSectorSize(h, nullptr, &a.size); }},
        {"lockDisk", [&](Args &) { return disk.lockDisk(h, nullptr, 1); }},
        {"unlockDisk", [&](Args &) { return disk.unlockDisk(h, nullptr, 1); }},
        {"getPartitionInfo", [&](Args &a) { return disk.getPartitionInfo(h, nullptr, &a.lun, &a.size); }},
        {"setPartitionInfo", [&](Args &a) { return disk.setPartitionInfo(h, nullptr, &a.lun, 1); }},
        {"getLockStatus", [&](Args &a) { return disk.getLockStatus(h, nullptr, 1, &a.byte); }},
        {"formatDisk", [&](Args &) { return disk.formatDisk(h, nullptr, 1); }},
        {"powerOn", [&](Args &a) { return reader.powerOn(h, nullptr, 0, a.bytes, &a.size); }},
        {"powerOff", [&](Args &) { return reader.powerOff(h, nullptr, 0); }},
        {"sendAPDU", [&](Args &a) { return reader.sendAPDU(h, nullptr, 0, a.bytes, 4, a.bytes, &a.size); }},
        {"warmReset", [&](Args &a) { return reader.warmReset(h, nullptr, 0, a.bytes, &a.size); }},
        {"coldReset", [&](Args &a) { return reader.coldReset(h, nullptr, 0, a.bytes, &a.size); }},
        {"testSM4", [&](Args &) { return test.testSM4(h, nullptr, 1); }},
        {"testSM2", [&](Args &a) { return test.testSM2(h, nullptr, a.bytes, &a.size); }},
        {"checkDeviceValid", [&](Args &) { return test.checkDeviceValid(h, nullptr); }},
        {"writeIndexFile", [&](Args &a) { return test.writeIndexFile(h, nullptr, 1, 2, a.bytes); }},
        {"getQuantumKeyUsage", [&](Args &a) { return test.getQuantumKeyUsage(h, nullptr, 1, &a.word); }},
        {"tax getChallenge", [&](Args &a) { return tax.getChallenge(h, nullptr, a.bytes, 8); }},
        {"initKey", [&](Args &a) { return tax.initKey(h, nullptr, a.bytes, 8); }},
        {"importManagePubKey", [&](Args &a) { return tax.importManagePubKey(h, nullptr, a.bytes, 8); }},
        {"readProtectPubKey", [&](Args &a) { return tax.readProtectPubKey(h, nullptr, a.bytes, &a.size); }},
        {"exportKeys", [&](Args &a) { return tax.exportKeys(h, nullptr, 1, a.bytes, &a.size); }},
        {"internalAuth", [&](Args &a) { return tax.internalAuth(h, nullptr, a.bytes, 8, a.bytes, &a.size); }},
        {"openDiskOnline", [&](Args &a) { return tax.openDiskOnline(h, nullptr, a.bytes, 8, a.bytes, &a.size); }},
        {"openDiskOffline", [&](Args &a) { return tax.openDiskOffline(h, nullptr, a.bytes, 8, a.bytes, &a.size); }},
        {"tax externalAuth", [&](Args &a) { return tax.externalAuth(h, nullptr, 1, a.bytes, 8, a.bytes, 8); }},
        {"getAuthState", [&](Args &a) { return tax.getAuthState(h, nullptr, 1, &a.word); }},
        {"clearAuthState", [&](Args &) { return tax.clearAuthState(h, nullptr); }},
        {"setWorkMode", [&](Args &) { return tax.setWorkMode(h, nullptr, 1); }},
        {"getWorkMode", [&](Args &a) { return tax.getWorkMode(h, nullptr, &a.byte); }},
        {"setSelfData", [&](Args &a) { return kvrn.setSelfData(h, nullptr, a.bytes, 8); }},
        {"setTemplate", [&](Args &a) { return kvrn.setTemplate(h, nullptr, &a.record, a.bytes, 8); }},
        {"getTemplate", [&](Args &a) { return kvrn.getTemplate(h, nullptr, &a.record, a.bytes, &a.size); }},
        {"setHash", [&](Args &a) { return kvrn.setHash(h, nullptr, &a.record, a.bytes, 8); }},
        {"getHash", [&](Args &a) { return kvrn.getHash(h, nullptr, &a.record, a.bytes, &a.size); }},
        {"setFingerName", [&](Args &a) { return kvrn.setFingerName(h, nullptr, &a.record, "n"); }},
        {"getFingerName", [&](Args &a) { return kvrn.getFingerName(h, nullptr, &a.record, a.text, &a.size); }},
        {"sendFidoCommand", [&](Args &a) { return kvrn.sendFidoCommand(h, nullptr, a.bytes, 4, a.bytes, &a.size); }},
        {"setMultiFingerFlag", [&](Args &) { return kvrn.setMultiFingerFlag(h, nullptr, 1); }},
        {"getMultiFingerFlag", [&](Args &a) { return kvrn.getMultiFingerFlag(h, nullptr, &a.byte); }},
        {"sensorSetReset", [&](Args &) { return spi.sensorSetReset(h, nullptr, 1); }},
        {"setCS", [&](Args &) { return spi.setCS(h, nullptr, 1); }},
        {"spiWrite", [&](Args &a) { return spi.spiWrite(h, nullptr, a.bytes, 4); }},
        {"spiRead", [&](Args &a) { return spi.spiRead(h, nullptr, a.bytes, &a.size); }},
        {"getIntLevel", [&](Args &a) { return spi.getIntLevel(h, nullptr, &a.byte); }},
        {"setPrinterConfig", [&](Args &) { return printer.setPrinterConfig(h, nullptr, "speed=1"); }},
        {"getPrinterConfig", [&](Args &a) { return printer.getPrinterConfig(h, nullptr, a.text, sizeof(a.text)); }},
        {"getKeyID", [&](Args &a) { return bank.getKeyID(h, nullptr, 1, a.bytes, &a.word); }},
        {"keyLoaded", [&](Args &a) { return bank.keyLoaded(h, nullptr, 1, a.bytes); }},
        {"genKeyPair", [&](Args &) { return bank.genKeyPair(h, nullptr, 1, 0, 1024); }},
        {"exportPubKey", [&](Args &a) { return bank.exportPubKey(h, nullptr, 1, a.bytes, &a.word); }},
        {"importMainKey", [&](Args &a) { return bank.importMainKey(h, nullptr, a.bytes, a.bytes, 16, 16, 1); }},
        {"importWorkKey", [&](Args &a) { return bank.importWorkKey(h, nullptr, a.bytes, a.bytes, 16, 16, 1, 0, 0); }},
        {"encryptWithWorkKey", [&](Args &a) { return bank.encryptWithWorkKey(h, nullptr, a.bytes, 4, a.bytes, a.bytes, &a.word); }},
        {"decryptWithWorkKey", [&](Args &a) { return bank.decryptWithWorkKey(h, nullptr, a.bytes, 4, a.bytes, a.bytes, &a.word); }},
        {"destroySEKey", [&](Args &) { return bank.destroySEKey(h, nullptr); }},
        {"whoAmI", [&](Args &a) { return bank.whoAmI(h, nullptr, a.bytes, &a.word); }},
        {"getFlashID", [&](Args &a) { return bank.getFlashID(h, nullptr, a.bytes, &a.word); }},
        {"writeCert", [&](Args &a) { return bank.writeCert(h, nullptr, 1, a.bytes, 4); }},
        {"deleteCert", [&](Args &) { return bank.deleteCert(h, nullptr, 1); }},
        {"readCert", [&](Args &a) { return bank.readCert(h, nullptr, 1, a.bytes, &a.word); }},
        {"getFreeSpaceSize", [&](Args &a) { return bank.getFreeSpaceSize(h, nullptr, &a.word); }},
        {"deleteAllCerts", [&](Args &) { return bank.deleteAllCerts(h, nullptr); }},
    };
    expectAllUnsupported(calls);
}

// ---- record comparison and list differences --------------------------------

_COSAPI_FPRecord indexRecord(uint64_t index) {
    _COSAPI_FPRecord r{};
    COSAPI_InitFPRecord_Index(&r, index);
    return r;
}

TEST(FPRecordCompareTest, ComparesByTypeIndexAndBytes) {
    // shorter matches the first two bytes of one, so only the length separates d1 from d4.
    const unsigned char one[] = {1, 2, 3}, other[] = {1, 2, 4}, shorter[] = {1, 2};
    _COSAPI_FPRecord d1{}, d2{}, d3{}, d4{};
    COSAPI_InitFPRecord_Data(&d1, one, 3);
    COSAPI_InitFPRecord_Data(&d2, one, 3);
    COSAPI_InitFPRecord_Data(&d3, other, 3);
    COSAPI_InitFPRecord_Data(&d4, shorter, 2);
    const _COSAPI_FPRecord i5 = indexRecord(5), i5b = indexRecord(5), i6 = indexRecord(6);
    _COSAPI_FPRecord empty{}, odd{};
    // A type value that is neither an index nor a data type, used to show that such records are
    // refused.
    odd.dataType = 9;

    // Equal records give COSAPI_OK, and records of one type that differ give
    // COSAPI_DEV_FP_COMMON_ERROR. Mixed types, empty records, unknown types and null pointers give
    // COSAPI_ARGUMENTBAD.
    struct Case {
        const char *name;
        const _COSAPI_FPRecord *a, *b;
        uint32_t expected;
    } cases[] = {
        {"equal indexes", &i5, &i5b, COSAPI_OK},
        {"different indexes", &i5, &i6, COSAPI_DEV_FP_COMMON_ERROR},
        {"equal bytes", &d1, &d2, COSAPI_OK},
        {"different bytes", &d1, &d3, COSAPI_DEV_FP_COMMON_ERROR},
        {"different lengths", &d1, &d4, COSAPI_DEV_FP_COMMON_ERROR},
        {"index against data", &i5, &d1, COSAPI_ARGUMENTBAD},
        {"both empty", &empty, &empty, COSAPI_ARGUMENTBAD},
        {"unknown type", &odd, &odd, COSAPI_ARGUMENTBAD},
        {"null first", nullptr, &i5, COSAPI_ARGUMENTBAD},
        {"null second", &i5, nullptr, COSAPI_ARGUMENTBAD},
    };
    FPAPI_Default fp;
    for (const auto &c : cases) {
        // The static comparison and the default instance's comparison must agree on every case.
        EXPECT_EQ(c.expected, FPAPI::isFPRecordsIdentical(c.a, c.b)) << c.name;
        EXPECT_EQ(c.expected, fp.isFPRecordsEqual(kHandle, nullptr, c.a, c.b)) << c.name;
    }
    // Only the data records are passed to COSAPI_FreeFPRecord; the index records are not.
    for (auto *r : {&d1, &d2, &d3, &d4}) COSAPI_FreeFPRecord(r);
}

// Fixture with lists a = {1, 2, 3, 4, 5} and b = {2, 4} of index records, and four output slots.
// TearDown frees all four slots, whatever findDiff wrote into them.
class FindDiffTest : public ::testing::Test {
protected:
    // a = {1, 2, 3, 4, 5}, b = {2, 4}: differences 1, 3, 5.
    void SetUp() override {
        for (uint64_t i : {1, 2, 3, 4, 5}) a.push_back(indexRecord(i));
        for (uint64_t i : {2, 4}) b.push_back(indexRecord(i));
        // The output slots start as data records: the copy must release them.
        const unsigned char junk[] = {9, 9};
        for (auto &r : out) {
            r = _COSAPI_FPRecord{};
            COSAPI_InitFPRecord_Data(&r, junk, sizeof(junk));
        }
    }
    void TearDown() override {
        for (auto &r : out) COSAPI_FreeFPRecord(&r);
    }
    std::vector<_COSAPI_FPRecord> a, b;
    _COSAPI_FPRecord out[4];
};

// Capacity 2 against 3 differences: the call answers COSAPI_BUFFER_TOO_SMALL, sets count to the
// full 3 and fills the two slots it has with 1 and 3. Slot 2 keeps its data record.
TEST_F(FindDiffTest, ShortOutputReportsTheFullCount) {
    size_t count = 2;
    EXPECT_EQ(COSAPI_BUFFER_TOO_SMALL, FPAPI::findDiff(a.data(), a.size(), b.data(), b.size(), out, &count));
    EXPECT_EQ(3u, count);
    EXPECT_EQ(1u, out[0].index);
    EXPECT_EQ(3u, out[1].index);
    EXPECT_EQ(FP_DATA_DATA, out[2].dataType);  // beyond the capacity: untouched
}

// With capacity 3, the differences 1, 3 and 5 are copied in a's order as index records, replacing
// the data records the slots held.
TEST_F(FindDiffTest, ExactCapacityCopiesEveryDifference) {
    size_t count = 3;
    ASSERT_EQ(COSAPI_OK, FPAPI::findDiff(a.data(), a.size(), b.data(), b.size(), out, &count));
    ASSERT_EQ(3u, count);
    EXPECT_EQ(FP_DATA_INDEX, out[0].dataType);
    EXPECT_EQ((std::vector<uint64_t>{1, 3, 5}), (std::vector<uint64_t>{out[0].index, out[1].index, out[2].index}));
}

// A null b of size 0 and a null output only count the differences: all five entries of a, whatever
// count held before.
TEST_F(FindDiffTest, EmptySecondListMakesEverythingADifference) {
    size_t count = 99;
    EXPECT_EQ(COSAPI_OK, FPAPI::findDiff(a.data(), a.size(), nullptr, 0, nullptr, &count));
    EXPECT_EQ(5u, count);
}

// A list of size 0 yields 0 differences even with a non-null pointer. A null list with a non-zero
// size, or a null count, is refused.
TEST_F(FindDiffTest, ArgumentRules) {
    size_t count = 7;
    EXPECT_EQ(COSAPI_OK, FPAPI::findDiff(a.data(), 0, b.data(), b.size(), nullptr, &count));
    EXPECT_EQ(0u, count);
    EXPECT_EQ(COSAPI_ARGUMENTBAD, FPAPI::findDiff(nullptr, 1, b.data(), b.size(), out, &count));
    EXPECT_EQ(COSAPI_ARGUMENTBAD, FPAPI::findDiff(a.data(), a.size(), b.data(), b.size(), out, nullptr));
    EXPECT_EQ(COSAPI_ARGUMENTBAD, FPAPI::findDiff(a.data(), a.size(), nullptr, 1, out, &count));
}

TEST_F(FindDiffTest, FailedCopyStopsWithoutWritingTheCount) {
    // The first entry of a is the first difference, so the copy fails at once. count keeps its
    // input value of 4 instead of being written.
    a[0].dataType = 9;  // a record the copy refuses; no record of b equals it
    size_t count = 4;
    EXPECT_EQ(COSAPI_ARGUMENTBAD, FPAPI::findDiff(a.data(), a.size(), b.data(), b.size(), out, &count));
    EXPECT_EQ(4u, count);
}

TEST(FindDiffNumbersTest, NumberFormFollowsTheSameRules) {
    // The differences are 10 and 12. The 99 appears only in b and is not counted, since only
    // entries of a missing from b are reported.
    const unsigned int a[] = {10, 11, 12, 13}, b[] = {11, 13, 99};
    unsigned int out[2] = {0, 0};
    size_t count = 1;
    // With capacity 1, only 10 is written. count reports the full 2, and out[1] keeps its 0.
    EXPECT_EQ(COSAPI_BUFFER_TOO_SMALL, FPAPI::findDiff(a, 4, b, 3, out, &count));
    EXPECT_EQ(2u, count);
    EXPECT_EQ(10u, out[0]);
    EXPECT_EQ(0u, out[1]);
    count = 2;
    EXPECT_EQ(COSAPI_OK, FPAPI::findDiff(a, 4, b, 3, out, &count));
    EXPECT_EQ(12u, out[1]);
    count = 0;
    EXPECT_EQ(COSAPI_OK, FPAPI::findDiff(a, 4, nullptr, 0, nullptr, &count));
    EXPECT_EQ(4u, count);
    // A null second list with size 2 is refused, even though an empty count-only call was accepted
    // above.
    EXPECT_EQ(COSAPI_ARGUMENTBAD, FPAPI::findDiff(a, 4, nullptr, 2, out, &count));
}

// ---- closing the connection ---------------------------------------------------

int g_disconnects = 0;
uint32_t g_disconnectResult = DEVIO_OK;
int g_token = 0;

uint32_t fakeConnect(const char *, void *, void **handle) {
    *handle = &g_token;
    return DEVIO_OK;
}
uint32_t fakeDisconnect(void *, void *) {
    ++g_disconnects;
    return g_disconnectResult;
}

TEST(DevAPIUninitTest, DefaultClosesTheConnectionAndConvertsFailures) {
    constexpr int kType = 4801;
    // Only the connect and disconnect slots of the function list are filled.
    const DeviceIoFuncList list = {nullptr, fakeConnect, fakeDisconnect, nullptr, nullptr};
    // A user device type registered just for this test; it is deleted at the end.
    ASSERT_EQ(DEVIO_OK, DeviceIo_AddUserDeviceType(kType, &list));
    DeviceIoEnumElement element{};
    element.deviceType = kType;
    std::strcpy(element.name, "fake");
    DeviceIoHandle *handle = nullptr;
    ASSERT_EQ(DEVIO_OK, DeviceIo_Connect_Ex(&element, nullptr, &handle));

    DevAPI_Default dev;
    g_disconnects = 0;
    // The fake disconnect first fails with DEVIO_TIMEOUT, which the default maps to
    // COSAPI_DEV_TIMEOUT.
    g_disconnectResult = DEVIO_TIMEOUT;
    EXPECT_EQ(COSAPI_DEV_TIMEOUT, dev.uninitdevice(handle, nullptr));  // the handle stays open
    g_disconnectResult = DEVIO_OK;
    EXPECT_EQ(COSAPI_OK, dev.uninitdevice(handle, nullptr));  // and is released now
    // Both calls reached the device's disconnect function, the failed one included.
    EXPECT_EQ(2, g_disconnects);
    DeviceIo_DeleteUserDeviceType(kType);
}

}  // namespace
