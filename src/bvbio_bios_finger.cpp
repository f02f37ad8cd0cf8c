// Fingers of the firmware setup: a user's configured BIOS finger as the
// only candidate of a verification and the only entry of the feature list.
#include "bvbio_bios_finger.h"

#include <errno.h>
#include <pwd.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <atomic>
#include <new>
#include <string>
#include <vector>

#include "COSAPI/COSAPIGuard.h"
#include "COSAPI/transport/COSReturnCode.h"
#include "bvbio_database.h"
#include "bvbio_log.h"
#include "bvbio_trace.h"
#include "devices/FingerDevice.h"
#include "devices/deviceConfig/ConfigManager.h"

using bvbio::sessionOf;
using bvbio::Trace;

namespace {

// Process-wide switch read by biosSnCheckEnforced and changed only by
// setBiosSnCheckEnforcedForTesting. Because it is atomic, its loads and the exchange do not race
// across threads.
std::atomic<bool> g_biosSnCheckEnforced{false};

// Size of the buffer an index name is formatted into.
constexpr size_t kIndexNameSize = 33;
// Number of device serial-number bytes compared and dumped; a configured serial longer than this
// never matches.
constexpr size_t kSerialSize = 32;

// The login name of a user id; false for an unknown user.
bool loginName(int uid, std::string &name) {
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(size > 0 ? static_cast<size_t>(size) : 16384);
    struct passwd entry;
    struct passwd *found = nullptr;
    for (;;) {
        const int err = getpwuid_r(static_cast<uid_t>(uid), &entry, buffer.data(), buffer.size(), &found);
        // ERANGE means the entry's strings did not fit, so the buffer doubles (16384, 32768, …
        // 1048576) and the lookup repeats. Once the buffer has reached 1 << 20 bytes, an ERANGE
        // counts as any other failure.
        if (err == ERANGE && buffer.size() < (1u << 20)) {
            buffer.resize(buffer.size() * 2);
            continue;
        }
        // getpwuid_r can return 0 yet leave found null when no entry exists, so both an error and
        // a missing user give false.
        if (err != 0 || !found || !found->pw_name) return false;
        name = found->pw_name;
        return true;
    }
}

// Builds one entry per record (record_at(i)), each put at the head of the list.
template <class RecordAt>
uint32_t recordsToList(bio_dev *dev, int uid, size_t count, RecordAt &&recordAt, feature_info **list) {
    // Entries are pushed at the head, so records 0, 1, 2 give the list 2, 1, 0: the last record
    // comes first.
    feature_info *head = nullptr;
    for (size_t i = 0; i < count; ++i) {
        char name[kIndexNameSize];
        snprintf(name, sizeof name, "finger_%d_%zd", uid, i);
        feature_info *entry = nullptr;
        const uint32_t rc = bvbio_record_2_feature_info(dev, uid, static_cast<int>(i), name, recordAt(i), &entry);
        // On the first failed conversion every entry built so far is freed and the out list is
        // nulled. The caller gets the whole list or none, along with the failing code.
        if (rc != COSAPI_OK) {
            while (head) {
                feature_info *next = head->next;
                bio_sto_free_feature_info(head);
                head = next;
            }
            *list = nullptr;
            return rc;
        }
        entry->next = head;
        head = entry;
    }
    *list = head;
    return COSAPI_OK;
}

}  // namespace

namespace bvbio {
bool biosSnCheckEnforced() { return g_biosSnCheckEnforced.load(); }
bool setBiosSnCheckEnforcedForTesting(bool enforced) { return g_biosSnCheckEnforced.exchange(enforced); }
}  // namespace bvbio

uint32_t bvbio_bios_finger_read(bio_dev *dev, int uid, _COSAPI_FPRecord **records, size_t *count) {
    Trace trace(__func__);
    FingerDevice *device = sessionOf(dev);
    // Arguments are checked before the guard. A dev that gives no FingerDevice, or a null out
    // pointer, is refused with COSAPI_ARGUMENTBAD before anything is read.
    if (!device || !records || !count) return trace.leave(COSAPI_ARGUMENTBAD);
    return trace.leave(cosapi::cosapiGuard([&]() -> uint32_t {
        std::string user;
        if (!loginName(uid, user)) {
            BVBIO_LOG("no user of uid %d", uid);
            return COSAPI_NOT_SUPPORTED;
        }
        BVBIO_LOG("user name: %s", user.c_str());
        DevConfigAll *config = nullptr;
        uint32_t rc = ConfigManager::getInstance()->getCurConfig(&config);
        if (rc != COSAPI_OK) return rc;
        const DevConfigBIOSFinger *bios = config->getBiosFingers();
        if (!bios->isBiosFingerMode()) return COSAPI_NOT_SUPPORTED;

        const std::vector<DevConfigBIOSFinger::userDetail> &users = bios->getUserDetails();
        size_t biosIndex = 0;
        while (biosIndex < users.size() && users[biosIndex].user_name != user) ++biosIndex;
        if (biosIndex == users.size()) return COSAPI_NOT_SUPPORTED;
        // A copy: the module list read below runs before the entry is used.
        const DevConfigBIOSFinger::userDetail finger = users[biosIndex];
        BVBIO_LOG("biosIndex = %zd, fingerIndex = %d", biosIndex, static_cast<int>(finger.finger_id));

        _COSAPI_FPRecord *list = nullptr;
        size_t listCount = 0;
        rc = device->getFPList(&list, &listCount);
        if (rc != COSAPI_OK) return rc;
        // Once getFPList has succeeded, this guard releases the module's list on every return
        // below, the early ones included.
        struct ListFree {
            _COSAPI_FPRecord *list;
            size_t count;
            ~ListFree() {
                if (list) FingerDevice::freeFPList(list, count);
            }
        } listFree{list, listCount};
        if (listCount == 0 || !list) return COSAPI_DEV_DATA_NOT_FOUND;
        // Only a module list whose first record has type FP_DATA_INDEX is searched; any other list
        // gives COSAPI_NOT_SUPPORTED.
        if (list[0].dataType != FP_DATA_INDEX) return COSAPI_NOT_SUPPORTED;
        size_t found = 0;
        // The first index record whose index equals the configured finger_id is taken. For
        // example, finger_id 3 picks the record with index 3 even when it is not first in the
        // list.
        while (found < listCount && !(list[found].dataType == FP_DATA_INDEX &&
                                      list[found].index == static_cast<uint64_t>(finger.finger_id)))
            ++found;
        if (found == listCount) return COSAPI_DEV_DATA_NOT_FOUND;

        const _COSAPI_DevInfo info = device->getDevInfo();
        const unsigned char *deviceSn = info.pbSerialNumber;
        // The configured serial is compared with the start of the device's 32-byte serial. A
        // 10-byte serial checks bytes 0 to 9, an empty one matches every device, and one over 32
        // bytes matches none.
        const bool snMatched =
            finger.sn.size() <= kSerialSize &&
            (finger.sn.empty() || memcmp(finger.sn.data(), deviceSn, finger.sn.size()) == 0);
        if (snMatched) {
            BVBIO_LOG("matched fpList[%zd].data.fingerIndex = %d", found, static_cast<int>(finger.finger_id));
        } else {
            BVBIO_LOG("matched fpList[%zd].data.fingerIndex = %d, but sn not matched", found,
                      static_cast<int>(finger.finger_id));
            if (!finger.sn.empty()) BVBIO_DATA("bios sn", finger.sn.data(), finger.sn.size());
            BVBIO_DATA("device sn", deviceSn, kSerialSize);
            // This is the only place a mismatch can end the read; with the setting off, control
            // falls through to the copy below.
            if (bvbio::biosSnCheckEnforced()) return COSAPI_DEV_DATA_NOT_FOUND;
        }

        _COSAPI_FPRecord *made = nullptr;
        // The found record is copied into a list of its own because ListFree releases the module's
        // list when the lambda returns.
        rc = FingerDevice::newFPList(1, &made);
        if (rc != COSAPI_OK) return rc;
        rc = FingerDevice::copyFPRecord(&list[found], made);
        if (rc != COSAPI_OK) {
            FingerDevice::freeFPList(made, 1);
            return rc;
        }
        *records = made;
        *count = 1;
        return COSAPI_OK;
    }));
}

uint32_t bvbio_bios_records_2_infolist(bio_dev *dev, int uid, const _COSAPI_FPRecord *records, size_t count,
                                       feature_info **list) {
    Trace trace(__func__);
    if (!records || !list) {
        // The out list is nulled on refused arguments. A count of 0 gives a null list and
        // COSAPI_OK.
        if (list) *list = nullptr;
        return trace.leave(COSAPI_ARGUMENTBAD);
    }
    return trace.leave(cosapi::cosapiGuard([&]() -> uint32_t {
        return recordsToList(
            dev, uid, count, [&](size_t i) { return &records[i]; }, list);
    }));
}

uint32_t bvbio_bios_verify_results_2_infolist(bio_dev *dev, int uid, const _COSAPI_VerifyFPResult *results,
                                              size_t count, feature_info **list) {
    Trace trace(__func__);
    if (!results || !list) {
        if (list) *list = nullptr;
        return trace.leave(COSAPI_ARGUMENTBAD);
    }
    return trace.leave(cosapi::cosapiGuard([&]() -> uint32_t {
        return recordsToList(
            dev, uid, count, [&](size_t i) { return &results[i].record; }, list);
    }));
}

uint32_t bvbio_bios_read_infolist(bio_dev *dev, int uid, feature_info **list) {
    Trace trace(__func__);
    if (!sessionOf(dev) || !list) return trace.leave(COSAPI_ARGUMENTBAD);
    _COSAPI_FPRecord *records = nullptr;
    size_t count = 0;
    uint32_t rc = bvbio_bios_finger_read(dev, uid, &records, &count);
    if (rc != COSAPI_OK) return trace.leave(rc);
    rc = bvbio_bios_records_2_infolist(dev, uid, records, count, list);
    // The read's list is freed whether or not the conversion succeeded, and the conversion's code
    // is returned. A failed read sets no out parameters, so it leaves nothing to free.
    FingerDevice::freeFPList(records, count);
    return trace.leave(rc);
}
