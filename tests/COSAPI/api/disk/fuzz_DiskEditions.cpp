// Disk answers read by the editions of the vendor-command disks: the secure
// disk's device management, the Safe2 disk's sectors, LUNs and PINs, the QMTR
// disk's lock rules, PIN reload and fingers, and the test COS's restart.
// Whatever the answers hold, every operation gives 0 or a defined COSAPI code,
// reports no more entries or bytes than the caller's buffer holds and writes
// no name beyond its buffer.
//
// Input: one flags byte (bit 0: the Safe2 disk's framed answers come
// enciphered under the transport's key; bit 1: the QMTR disk's do), then the
// answers of DiskReplyFuzz.h.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "COSAPI/COSAPIRecord.h"
#include "COSAPI/api/devmgmt/DevAPI_FPDiskTestCOS.h"
#include "COSAPI/api/devmgmt/DevAPI_SafeDisk.h"
#include "COSAPI/api/disk/DiskAPI_FPDiskQMTR.h"
#include "COSAPI/api/disk/DiskAPI_SafeDisk.h"
#include "COSAPI/api/fingerprint/disk/FPAPI_FPDiskQMTR.h"
#include "COSAPI/api/pin/AuthAPI_FPDiskQMTR.h"
#include "COSAPI/api/pin/AuthAPI_Safe2Disk.h"
#include "COSAPI/transport/BaseAPIEx_SafeDisk.h"
#include "DiskReplyFuzz.h"

namespace {

using diskfuzz::check;

constexpr int kFuzzType = 9277;

void checkCount(uint32_t rc, size_t count, size_t capacity) {
    check(rc);
    if (rc == COSAPI_OK && count > capacity) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1) return 0;
    const unsigned flags = data[0];
    DeviceIoHandle *handle = diskfuzz::connect(kFuzzType, data + 1, size - 1);
    if (!handle) return 0;

    // The secure disk's device management and the Safe2 edition.
    diskfuzz::answers().keyed = (flags & 1) != 0;
    BaseAPIEx_SafeDisk safe;
    DevAPI_SafeDisk dev(&safe);
    _COSAPI_DevInfo info;
    std::memset(&info, 0, sizeof(info));
    check(dev.getDeviceInfo(handle, nullptr, DevAPI_SafeDisk::kSupportedDevInfo, &info));
    if (std::memchr(info.pbSerialNumber, '\0', sizeof(info.pbSerialNumber)) == nullptr) __builtin_trap();
    unsigned char buffer[600];
    size_t length = 16;
    checkCount(dev.getChallenge(handle, nullptr, buffer, &length), length, 16);
    check(dev.externalAuth(handle, nullptr, DevAPI_SafeDisk::kOpenKeyNumber));
    const unsigned char serial[] = {'S', 'N', '0', '1'};
    check(dev.writeSN(handle, nullptr, serial, sizeof(serial)));
    const unsigned char apdu[] = {0x00, 0x84, 0x00, 0x00, 0x08};
    length = 20;
    checkCount(dev.rawCommandEx(handle, nullptr, COSAPI_CMDSET_TYPE_UKEYBIN, apdu, sizeof(apdu), buffer, &length), length,
               20);
    check(dev.formatDevice(handle, nullptr, 0, nullptr, 0));

    DiskAPI_Safe2Disk safe2(&safe);
    check(safe2.readBlockData(handle, nullptr, 0, buffer, 1));
    _COSAPI_LunInfo luns[3];
    size_t count = 3;
    checkCount(safe2.getPartitionInfo(handle, nullptr, luns, &count), count, 3);
    AuthAPI_Safe2Disk safe2Auth(&safe);
    const unsigned char pin[] = {'1', '2', '3', '4', '5', '6'};
    check(safe2Auth.verifyPIN(handle, nullptr, 1, pin, sizeof(pin)));
    size_t retries = 0;
    check(safe2Auth.getRetryCount(handle, nullptr, 1, &retries));
    unsigned char state = 0;
    check(safe2Auth.getPINInitState(handle, nullptr, 1, &state));
    check(safe2Auth.changePIN(handle, nullptr, 1, pin, sizeof(pin), pin, sizeof(pin)));

    // The QMTR edition: lock rules, the PIN reload and the fingers.
    diskfuzz::answers().keyed = (flags & 2) != 0;
    BaseAPIEx_VeskBV veskBV;
    DiskAPI_FPDiskQMTR qmtr(&veskBV);
    size_t sector = 0;
    check(qmtr.getSectorSize(handle, nullptr, &sector));
    count = 3;
    checkCount(qmtr.getPartitionInfo(handle, nullptr, luns, &count), count, 3);
    check(qmtr.lockDisk(handle, nullptr, 1));
    check(qmtr.getLockStatus(handle, nullptr, 1, &state));
    check(qmtr.unlockDisk(handle, nullptr, 1));
    AuthAPI_FPDiskQMTR qmtrAuth(&veskBV);
    check(qmtrAuth.reloadPIN(handle, nullptr, 1, pin, sizeof(pin), 2, pin, sizeof(pin)));
    check(qmtrAuth.getPINVerifyState(handle, nullptr, 1, &state));
    FPAPI_FPDiskQMTR fp(&veskBV);
    check(fp.enrollFP(handle, nullptr, nullptr));
    _COSAPI_FPRecord fresh{};
    check(fp.getEnrollFPState(handle, nullptr, nullptr, &fresh));
    _COSAPI_FPRecord records[3] = {};
    count = 3;
    checkCount(fp.getFPList(handle, nullptr, records, &count), count, 3);
    _COSAPI_VerifyFPResult results[2] = {};
    count = 2;
    checkCount(fp.getVerifyFPState(handle, nullptr, nullptr, results, &count), count, 2);
    char name[10];
    length = sizeof(name);
    _COSAPI_FPRecord finger{};
    COSAPI_InitFPRecord_Index(&finger, 1);
    const uint32_t rc = fp.readFPName(handle, nullptr, &finger, name, &length);
    check(rc);
    if (rc == COSAPI_OK && (length > sizeof(name) || length == 0 || name[length - 1] != '\0')) __builtin_trap();

    // The test COS's restart over the disk's own block transport.
    diskfuzz::answers().keyed = false;
    DevAPI_FPDiskTestCOS test(&veskBV);
    check(test.reboot(handle, nullptr));
    COSAPI_FreeFPRecord(&fresh);
    return 0;
}
