// Disk answers read by the vendor-command disk APIs: whatever the lengths,
// counts and texts in the answers, device information, challenge, random,
// ISO and sector reads, LUN tables, lock states and the Vesk disk record
// answer 0 or a defined COSAPI code, never fill a field beyond its size and
// never report more entries than the caller's array holds.
//
// Input: the answers of DiskReplyFuzz.h, read in clear.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "COSAPI/api/devmgmt/DevAPI_FPDiskBase.h"
#include "COSAPI/api/devmgmt/DevAPI_VeskDisk.h"
#include "COSAPI/api/disk/DiskAPI_FPDiskBase.h"
#include "COSAPI/api/disk/DiskAPI_SafeDisk.h"
#include "COSAPI/api/disk/DiskAPI_VeskDisk.h"
#include "COSAPI/transport/BaseAPIEx_SafeDisk.h"
#include "DiskReplyFuzz.h"

namespace {

using diskfuzz::check;

constexpr int kFuzzType = 9275;

void terminated(const char *text, size_t size) {
    if (std::memchr(text, '\0', size) == nullptr) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    DeviceIoHandle *handle = diskfuzz::connect(kFuzzType, data, size);
    if (!handle) return 0;

    // In clear: the Alcor edition and the secure disks' sectors.
    BaseAPIEx_VeskBV veskBV;
    DevAPI_FPDiskBase dev(&veskBV, false);
    _COSAPI_DevInfo info;
    std::memset(&info, 0, sizeof(info));
    check(dev.getDeviceInfo(handle, nullptr, DevAPI_FPDiskBase::kSupportedDevInfo, &info));
    terminated(info.szVersion, sizeof(info.szVersion));
    terminated(reinterpret_cast<const char *>(info.pbSerialNumber), sizeof(info.pbSerialNumber));
    unsigned char buffer[600];
    size_t length = 40;
    check(dev.getChallenge(handle, nullptr, buffer, &length));
    length = sizeof(buffer);
    check(dev.readISO(handle, nullptr, size_t{0}, buffer, &length));
    if (length != sizeof(buffer)) __builtin_trap();

    DiskAPI_FPDiskBase disk(&veskBV, false);
    _COSAPI_LunInfo luns[4];
    size_t count = 4;
    uint32_t rc = disk.getPartitionInfo(handle, nullptr, luns, &count);
    check(rc);
    if (rc == COSAPI_OK && count > 4) __builtin_trap();
    unsigned char state = 0;
    check(disk.getLockStatus(handle, nullptr, 1, &state));
    check(disk.lockDisk(handle, nullptr, 0));

    BaseAPIEx_SafeDisk safe;
    DiskAPI_SafeDisk sectors(&safe);
    check(sectors.readBlockData(handle, nullptr, 0, buffer, 1));

    // Under the Vesk key: whatever arrives is deciphered first.
    BaseAPIEx_Vesk vesk;
    DevAPI_VeskDisk veskDev(&vesk);
    check(veskDev.getDeviceInfo(handle, nullptr, DevAPI_VeskDisk::kSupportedDevInfo, &info));
    _Vesk_DiskInfo record;
    std::memset(&record, 0x7E, sizeof(record));
    rc = veskDev.getDiskInfo(handle, nullptr, &record);
    check(rc);
    if (rc == COSAPI_OK) {
        terminated(record.firstText, sizeof(record.firstText));
        terminated(record.secondText, sizeof(record.secondText));
        terminated(record.thirdText, sizeof(record.thirdText));
    }
    length = 32;
    check(veskDev.genRandom(handle, nullptr, buffer, &length));
    if (length > 32) __builtin_trap();
    DiskAPI_VeskDisk veskDisk(&vesk);
    count = 4;
    rc = veskDisk.getPartitionInfo(handle, nullptr, luns, &count);
    check(rc);
    if (rc == COSAPI_OK && count > 4) __builtin_trap();
    _VeskUSBDevLunInfoAll all{};
    rc = veskDisk.getAllPartitionInfo(handle, nullptr, &all);
    check(rc);
    if (rc == COSAPI_OK && all.count > 4) __builtin_trap();
    return 0;
}
