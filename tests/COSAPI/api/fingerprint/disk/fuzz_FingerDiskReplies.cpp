// Disk answers read by the fingerprint, PIN, tax, module-firmware and loader
// objects of the SCSI fingerprint disks: whatever the lengths, statuses and
// bytes in the answers, the operations answer 0 or a defined COSAPI code,
// never report more entries than the caller's array holds, never write a
// name beyond the caller's buffer and always terminate it.
//
// Input: the answers of DiskReplyFuzz.h; the framed answers of the keyed
// objects come enciphered under the transport's key.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "COSAPI/COSAPIRecord.h"
#include "COSAPI/api/devmgmt/DevAPI_FPDiskLoader.h"
#include "COSAPI/api/devmgmt/DevAPI_FPDiskQMTR.h"
#include "COSAPI/api/fingerprint/disk/FPAPI_FPDiskBase.h"
#include "COSAPI/api/pin/AuthAPI_FPDiskBase.h"
#include "COSAPI/api/tax/TaxAPI_TaxDisk.h"
#include "COSAPI/transport/BaseAPIEx_SafeDisk.h"
#include "COSAPI/transport/BaseAPIEx_SimpleDisk.h"
#include "../../disk/DiskReplyFuzz.h"

namespace {

using diskfuzz::check;

constexpr int kFuzzType = 9276;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    DeviceIoHandle *handle = diskfuzz::connect(kFuzzType, data, size);
    if (!handle) return 0;

    // In clear: the Alcor edition's fingers and PINs.
    diskfuzz::answers().keyed = false;
    BaseAPIEx_VeskBV veskBV;
    FPAPI_FPDiskBase fp(&veskBV, false);
    _COSAPI_FPRecord records[4] = {};
    size_t count = 4;
    uint32_t rc = fp.getFPList(handle, nullptr, records, &count);
    check(rc);
    if (rc == COSAPI_OK && count > 4) __builtin_trap();
    check(fp.enrollFP(handle, nullptr, nullptr));
    _COSAPI_FPRecord fresh{};
    check(fp.getEnrollFPState(handle, nullptr, nullptr, &fresh));
    _COSAPI_VerifyFPResult results[3] = {};
    count = 3;
    rc = fp.getVerifyFPState(handle, nullptr, nullptr, results, &count);
    check(rc);
    if (rc == COSAPI_OK && count > 3) __builtin_trap();
    _COSAPI_FPRecord finger{};
    COSAPI_InitFPRecord_Index(&finger, 2);
    char name[12];
    std::memset(name, 'x', sizeof(name));
    size_t length = sizeof(name);
    rc = fp.readFPName(handle, nullptr, &finger, name, &length);
    check(rc);
    if (rc == COSAPI_OK && (length > sizeof(name) || name[length - 1] != '\0')) __builtin_trap();
    unsigned char state = 0;
    check(fp.getFPVerifyState(handle, nullptr, &finger, &state));

    AuthAPI_FPDiskBase auth(&veskBV, false);
    size_t retries = 0;
    check(auth.getRetryCount(handle, nullptr, 0, &retries));
    check(auth.getPINInitState(handle, nullptr, 0, &state));
    check(auth.getPINVerifyState(handle, nullptr, 0, &state));

    // Under the channel key: the tax application and the module firmware.
    diskfuzz::answers().keyed = true;
    TaxAPI_TaxDisk tax(&veskBV);
    unsigned char buffer[64];
    check(tax.getChallenge(handle, nullptr, buffer, 16));
    length = sizeof(buffer);
    rc = tax.exportKeys(handle, nullptr, 1, buffer, &length);
    check(rc);
    if (rc == COSAPI_OK && length > sizeof(buffer)) __builtin_trap();
    unsigned int authState = 0;
    check(tax.getAuthState(handle, nullptr, 2, &authState));
    check(tax.getWorkMode(handle, nullptr, &state));
    DevAPI_FPDiskQMTR qmtr(&veskBV);
    const unsigned char image[] = {0x55, 0xAA, 0x00, 0x30, 0x00, 0x00, 0x00, 0x01, 0x09,
                                   0x55, 0xAA, 0x00, 0x31, 0x00, 0x00, 0x00, 0x00};
    check(qmtr.updateFPModuleCOS(handle, nullptr, image, sizeof(image), nullptr, nullptr));

    // The loader's raw answers.
    diskfuzz::answers().keyed = false;
    BaseAPIEx_SimpleDisk simple;
    DevAPI_FPDiskLoader loader(&simple);
    check(loader.handshake(handle, nullptr));
    _COSAPI_DevInfo info;
    std::memset(&info, 0, sizeof(info));
    check(loader.getDeviceInfo(handle, nullptr, 0x8, &info));
    if (std::memchr(info.pbSerialNumber, '\0', sizeof(info.pbSerialNumber)) == nullptr) __builtin_trap();

    COSAPI_FreeFPRecord(&fresh);
    return 0;
}
