// The driver's side of the framework's feature database: module finger
// records to database entries and back, the user's candidates, listing,
// counting and the resynchronisation of both sides when a session opens.
#include "bvbio_database.h"

#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <memory>
#include <new>
#include <set>
#include <unordered_map>
#include <utility>
#include <vector>

#include "COSAPI/COSAPIGuard.h"
#include "COSAPI/DeviceIo/CommUtility/alg_hash.h"
#include "COSAPI/transport/COSReturnCode.h"
#include "bvbio_feature_text.h"
#include "bvbio_log.h"
#include "bvbio_notify.h"
#include "bvbio_trace.h"
#include "devices/FingerDevice.h"
#include "devices/deviceConfig/ConfigManager.h"

using bvbio::sessionOf;
using bvbio::Trace;

namespace {

constexpr size_t kRecordSize = BVBIO_DB_RECORD_SIZE;
constexpr size_t kSerialSize = BVBIO_DB_RECORD_SERIAL_SIZE;
// Base64 text of one record and its NUL.
constexpr size_t kTextSize = (kRecordSize + 2) / 3 * 4 + 1;

// A connection to the framework's database, closed when it goes.
class Database {
public:
    Database() : m_db(bio_sto_connect_db()) {}
    ~Database() { close(); }
    Database(const Database &) = delete;
    Database &operator=(const Database &) = delete;
    sqlite3 *get() const { return m_db; }
    void close() {
        if (m_db) bio_sto_disconnect_db(m_db);
        m_db = nullptr;
    }

private:
    sqlite3 *m_db;
};

struct FeatureListFree {
    void operator()(feature_info *list) const { bio_sto_free_feature_info_list(list); }
};
using FeatureList = std::unique_ptr<feature_info, FeatureListFree>;

struct RecordFree {
    void operator()(_COSAPI_FPRecord *record) const { FingerDevice::freeFPRecord(record); }
};
using RecordPtr = std::unique_ptr<_COSAPI_FPRecord, RecordFree>;

// The module's record list, released when it goes.
class ModuleList {
public:
    ModuleList() = default;
    ~ModuleList() {
        if (m_records) FingerDevice::freeFPList(m_records, m_count);
    }
    ModuleList(const ModuleList &) = delete;
    ModuleList &operator=(const ModuleList &) = delete;
    uint32_t read(FingerDevice &device) { return device.getFPList(&m_records, &m_count); }
    const _COSAPI_FPRecord *records() const { return m_records; }
    size_t count() const { return m_count; }

private:
    _COSAPI_FPRecord *m_records = nullptr;
    size_t m_count = 0;
};

// Logs each entry with the driver's own bounded line. The framework's print
// of a list aborts on a long index name, so it is never called.
void logFeatures(const feature_info *list) {
    for (const feature_info *entry = list; entry; entry = entry->next) {
        size_t samples = 0;
        for (const feature_sample *sample = entry->sample; sample; sample = sample->next) ++samples;
        BVBIO_LOG("feature: %s", bvbio::featureLine(entry->uid, entry->biotype, entry->driver, entry->index,
                                                    entry->index_name, samples)
                                     .c_str());
    }
}

// The entries of this driver (the record's biometric type and device name).
FeatureList readEntries(bio_dev *dev, sqlite3 *db, int uid, int indexStart, int indexEnd) {
    FeatureList list(bio_sto_get_feature_info(db, uid, dev->bioinfo.biotype, dev->device_name, indexStart, indexEnd));
    logFeatures(list.get());
    return list;
}

// The entries of this driver at exactly one index. The store reads an upper
// index of -1 as no bound at all, so the entries it gives for index -1 are
// narrowed to that index here.
FeatureList readIndex(bio_dev *dev, sqlite3 *db, int uid, int index) {
    FeatureList all = readEntries(dev, db, uid, index, index);
    FeatureList kept;
    feature_info **tail = nullptr;
    while (all) {
        feature_info *entry = all.release();
        all.reset(entry->next);
        entry->next = nullptr;
        FeatureList current(entry);
        if (entry->index != index) continue;  // `current` frees it
        if (tail) {
            *tail = current.release();
        } else {
            kept = std::move(current);
        }
        tail = &entry->next;
    }
    return kept;
}

// Same finger: same data type, and the same index or the same bytes.
bool sameFinger(const _COSAPI_FPRecord &a, const _COSAPI_FPRecord &b) {
    return FingerDevice::isFingerIdentical(&a, &b) == COSAPI_OK;
}

// One stored sample read for comparison: its text checked, then only the
// fields a comparison needs decoded (bvbio::SampleFields).
class StoredRecord {
public:
    uint32_t load(const feature_sample *sample) { return m_fields.load(sample ? sample->data : nullptr); }

    const unsigned char *serial() const { return m_fields.serial(); }

    // Serial-number rule: with binding on, only records of this device count.
    bool boundTo(const FingerDevice &device) const {
        if (!device.getDevFeature().m_sn_binding) return true;
        return memcmp(serial(), device.getDevInfo().pbSerialNumber, kSerialSize) == 0;
    }

    uint32_t toRecord(RecordPtr &record) const {
        _COSAPI_FPRecord *made = nullptr;
        const uint32_t rc = m_fields.toRecord(&made);
        record.reset(made);
        return rc;
    }

private:
    bvbio::SampleFields m_fields;
};

// Logs the serial numbers the listing compares.
void logSerials(const FingerDevice &device, const StoredRecord &stored) {
    BVBIO_LOG("sn_binding = %d", device.getDevFeature().m_sn_binding);
    const _COSAPI_DevInfo info = device.getDevInfo();
    BVBIO_DATA("device serial number", info.pbSerialNumber, kSerialSize);
    BVBIO_DATA("storage serial number", stored.serial(), kSerialSize);
}

// What became of one stored sample.
enum class Sample {
    Ready,        // decoded, bound to the device, converted into a record
    Rejected,     // decoded, but the serial-number rule rejects it
    Undecodable,  // not a database finger record: skipped, never a reason to delete its entry
};

// Reads one sample of `entry`: decoded into `stored` and, when the
// serial-number rule lets it count, converted into `temp`. A sample that
// cannot be decoded or converted is logged by its ids, never by its content.
Sample readSample(const FingerDevice &device, const feature_info &entry, const feature_sample *sample,
                  StoredRecord &stored, RecordPtr &temp, bool logSerialNumbers = false) {
    temp.reset();
    const uint32_t loaded = stored.load(sample);
    if (loaded == COSAPI_OK) {
        if (logSerialNumbers) logSerials(device, stored);
        if (!stored.boundTo(device)) return Sample::Rejected;
        if (stored.toRecord(temp) == COSAPI_OK) return Sample::Ready;
    }
    BVBIO_LOG("sample %llu (number %d) of uid %d, index %d cannot be decoded, skipped",
              sample ? static_cast<unsigned long long>(sample->dbid) : 0ULL, sample ? sample->no : -1, entry.uid,
              entry.index);
    return Sample::Undecodable;
}

// Position of the first module record that is the same finger, or count.
size_t findOnModule(const _COSAPI_FPRecord &temp, const ModuleList &module, const char *format) {
    for (size_t i = 0; i < module.count(); ++i) {
        const uint32_t rc = FingerDevice::isFingerIdentical(&module.records()[i], &temp);
        BVBIO_LOG(format, i, BVBio_Util_GetCOSAPIRetString(static_cast<int>(rc)));
        if (rc == COSAPI_OK) return i;
    }
    return module.count();
}

// Whether a sample holds `record` under the serial-number rule; a sample that
// cannot be read or converted is not the same finger.
bool sampleHolds(const FingerDevice &device, const feature_info &entry, StoredRecord &stored,
                 const feature_sample *sample, const _COSAPI_FPRecord &record) {
    RecordPtr temp;
    return readSample(device, entry, sample, stored, temp) == Sample::Ready && sameFinger(*temp, record);
}

// Walks the candidates of `entries`: every sample, bound to the device, that
// the module holds, in database order. `take` sees each such record.
template <class Take>
uint32_t walkCandidates(const FingerDevice &device, const feature_info *entries, const ModuleList &module,
                        Take &&take) {
    StoredRecord stored;
    for (const feature_info *entry = entries; entry; entry = entry->next) {
        for (const feature_sample *sample = entry->sample; sample; sample = sample->next) {
            RecordPtr temp;
            if (readSample(device, *entry, sample, stored, temp) != Sample::Ready) continue;
            if (findOnModule(*temp, module, "fpList %zd and tempRecord isFingerIdentical return %s") <
                module.count()) {
                const uint32_t rc = take(*temp);
                if (rc != COSAPI_OK) return rc;
            }
        }
    }
    return COSAPI_OK;
}

// Appends the invalid mark to an entry's name, in storage the framework's
// list release frees (libbiometric frees the name with free()).
uint32_t markInvalid(feature_info *entry) {
    const char *old = entry->index_name ? entry->index_name : "";
    const size_t oldLength = strlen(old);
    const size_t markLength = strlen(BVBIO_DB_INVALID_MARK);
    char *marked = static_cast<char *>(malloc(oldLength + markLength + 1));
    if (!marked) return COSAPI_HOST_MEMORY;
    memcpy(marked, old, oldLength);
    memcpy(marked + oldLength, BVBIO_DB_INVALID_MARK, markLength + 1);
    free(entry->index_name);
    entry->index_name = marked;
    return COSAPI_OK;
}

// Record synchronisation switched on for the session's module.
bool syncOn(const FingerDevice &device) { return device.getDevFeature().m_sync_device_records != 0; }

}  // namespace

uint32_t bvbio_record_2_feature_info(bio_dev *dev, int uid, int index, const char *indexName,
                                     const _COSAPI_FPRecord *record, feature_info **info) {
    FingerDevice *device = sessionOf(dev);
    if (!record || !info || !indexName || !device) return COSAPI_ARGUMENTBAD;
    return cosapi::cosapiGuard([&]() -> uint32_t {
        std::vector<unsigned char> storage(kRecordSize);
        size_t storageLength = storage.size();
        const _COSAPI_DevInfo devInfo = device->getDevInfo();
        uint32_t rc = bvbio_record_2_storage(&devInfo, record, storage.data(), &storageLength);
        if (rc != COSAPI_OK) return rc;
        std::vector<char> text(kTextSize, 0);
        uint64_t textLength = text.size();
        if (CommUtil_EncodeBase64(storage.data(), storageLength, text.data(), &textLength) != 0)
            return COSAPI_CRYPTO_FAIL;
        feature_info *made = bio_sto_new_feature_info(uid, dev->bioinfo.biotype, dev->device_name, index,
                                                      const_cast<char *>(indexName));
        if (!made) return COSAPI_HOST_MEMORY;
        made->sample = bio_sto_new_feature_sample(1, text.data());
        if (!made->sample) {
            bio_sto_free_feature_info(made);
            return COSAPI_HOST_MEMORY;
        }
        *info = made;
        return COSAPI_OK;
    });
}

uint32_t bvbio_db_write(bio_dev *dev, int uid, int index, const char *indexName, const _COSAPI_FPRecord *record) {
    Trace trace(__func__);
    if (!sessionOf(dev) || !indexName || !record) return trace.leave(COSAPI_ARGUMENTBAD);
    return trace.leave(cosapi::cosapiGuard([&]() -> uint32_t {
        feature_info *made = nullptr;
        uint32_t rc = bvbio_record_2_feature_info(dev, uid, index, indexName, record, &made);
        if (rc != COSAPI_OK) return rc;
        FeatureList entry(made);
        Database db;
        if (!db.get()) {
            BVBIO_LOG("cannot connect to the feature database");
            return COSAPI_DATA_WRITE_ERROR;
        }
        logFeatures(entry.get());
        if (bio_sto_set_feature_info(db.get(), entry.get()) != 0) {
            BVBIO_LOG("the feature database refused the entry, uid=%d, index=%d", uid, index);
            return COSAPI_DATA_WRITE_ERROR;
        }
        return COSAPI_OK;
    }));
}

namespace {

uint32_t readCandidates(bio_dev *dev, int uid, int indexStart, int indexEnd, _COSAPI_FPRecord **records,
                        size_t *count) {
    Trace trace("bvbio_db_read_range");
    FingerDevice *device = sessionOf(dev);
    if (!device || !count) return trace.leave(COSAPI_ARGUMENTBAD);
    return trace.leave(cosapi::cosapiGuard([&]() -> uint32_t {
        ModuleList module;
        uint32_t rc = module.read(*device);
        if (rc != COSAPI_OK) return rc;
        FeatureList entries;
        {
            Database db;
            if (!db.get()) return COSAPI_FILE_NOT_FOUND;
            entries = readEntries(dev, db.get(), uid, indexStart, indexEnd);
        }
        size_t found = 0;
        rc = walkCandidates(*device, entries.get(), module, [&](const _COSAPI_FPRecord &) {
            ++found;
            return COSAPI_OK;
        });
        if (rc != COSAPI_OK) return rc;
        if (!records) {
            *count = found;
            return COSAPI_OK;
        }
        if (found == 0) return COSAPI_DEV_DATA_NOT_FOUND;
        _COSAPI_FPRecord *list = nullptr;
        rc = FingerDevice::newFPList(found, &list);
        if (rc != COSAPI_OK) return rc;
        size_t copied = 0;
        rc = walkCandidates(*device, entries.get(), module, [&](const _COSAPI_FPRecord &temp) {
            if (copied == found) return COSAPI_OK;
            return FingerDevice::copyFPRecord(&temp, &list[copied++]);
        });
        if (rc != COSAPI_OK) {
            FingerDevice::freeFPList(list, found);
            return rc;
        }
        *records = list;
        *count = found;
        return COSAPI_OK;
    }));
}

}  // namespace

uint32_t bvbio_db_read_range(bio_dev *dev, int uid, int indexStart, int indexEnd, _COSAPI_FPRecord **records,
                             size_t *count) {
    return readCandidates(dev, uid, indexStart, indexEnd, records, count);
}

// The range from `index` to `index`: as the store reads an upper index of -1
// as no bound, index -1 selects every finger of the user (the framework's
// "any of my fingers").
uint32_t bvbio_db_read_single(bio_dev *dev, int uid, int index, _COSAPI_FPRecord **records, size_t *count) {
    return readCandidates(dev, uid, index, index, records, count);
}

uint32_t bvbio_db_index_entries(bio_dev *dev, int uid, int index, size_t *count) {
    Trace trace(__func__);
    if (!dev || !count) return trace.leave(COSAPI_ARGUMENTBAD);
    *count = 0;
    return trace.leave(cosapi::cosapiGuard([&]() -> uint32_t {
        Database db;
        if (!db.get()) {
            BVBIO_LOG("cannot connect to the feature database");
            return COSAPI_FILE_NOT_FOUND;
        }
        const FeatureList entries = readIndex(dev, db.get(), uid, index);
        for (const feature_info *entry = entries.get(); entry; entry = entry->next) ++*count;
        return COSAPI_OK;
    }));
}

uint32_t bvbio_db_read_infolist(bio_dev *dev, int uid, int indexStart, int indexEnd, feature_info **list) {
    Trace trace(__func__);
    FingerDevice *device = sessionOf(dev);
    if (!device || !list) return trace.leave(COSAPI_ARGUMENTBAD);
    return trace.leave(cosapi::cosapiGuard([&]() -> uint32_t {
        ModuleList module;
        uint32_t rc = module.read(*device);
        if (rc != COSAPI_OK) return rc;
        BVBIO_LOG("fpCount = %zd", module.count());
        FeatureList entries;
        {
            Database db;
            if (!db.get()) return COSAPI_FILE_NOT_FOUND;
            entries = readEntries(dev, db.get(), uid, indexStart, indexEnd);
        }
        StoredRecord stored;
        for (feature_info *entry = entries.get(); entry; entry = entry->next) {
            bool valid = true;
            for (const feature_sample *sample = entry->sample; sample && valid; sample = sample->next) {
                RecordPtr temp;
                const Sample read = readSample(*device, *entry, sample, stored, temp, true);
                if (read == Sample::Undecodable) continue;
                if (read == Sample::Rejected) {
                    valid = false;
                    break;
                }
                valid = findOnModule(*temp, module, "fpList %zd and tempRecord isFingerIdentical return %s") <
                        module.count();
            }
            if (!valid) {
                rc = markInvalid(entry);
                if (rc != COSAPI_OK) return rc;
            }
        }
        *list = entries.release();
        return COSAPI_OK;
    }));
}

uint32_t bvbio_db_read_infolist_from_verify_result(bio_dev *dev, int uid, int indexStart, int indexEnd,
                                                   const _COSAPI_VerifyFPResult *results, size_t resultCount,
                                                   feature_info **list) {
    Trace trace(__func__);
    FingerDevice *device = sessionOf(dev);
    if (!device || !list || (!results && resultCount)) return trace.leave(COSAPI_ARGUMENTBAD);
    return trace.leave(cosapi::cosapiGuard([&]() -> uint32_t {
        FeatureList entries;
        {
            Database db;
            if (!db.get()) return COSAPI_FILE_NOT_FOUND;
            entries = readEntries(dev, db.get(), uid, indexStart, indexEnd);
        }
        StoredRecord stored;
        // Keeps the entries that hold a matched record, in their order.
        FeatureList kept;
        feature_info *keptTail = nullptr;
        feature_info *rest = entries.release();
        FeatureList remaining(rest);
        while (remaining) {
            feature_info *entry = remaining.release();
            remaining.reset(entry->next);
            entry->next = nullptr;
            FeatureList current(entry);
            bool matched = false;
            for (const feature_sample *sample = entry->sample; sample && !matched; sample = sample->next) {
                RecordPtr temp;
                if (readSample(*device, *entry, sample, stored, temp) != Sample::Ready) continue;
                for (size_t i = 0; i < resultCount && !matched; ++i) {
                    const uint32_t same = FingerDevice::isFingerIdentical(&results[i].record, temp.get());
                    BVBIO_LOG("verifyResult %zd and tempRecord isFingerIdentical return %s", i,
                              BVBio_Util_GetCOSAPIRetString(static_cast<int>(same)));
                    matched = same == COSAPI_OK;
                }
            }
            if (!matched) continue;  // `current` frees the entry
            if (keptTail) {
                keptTail->next = current.release();
                keptTail = keptTail->next;
            } else {
                kept.reset(current.release());
                keptTail = kept.get();
            }
        }
        *list = kept.release();
        return COSAPI_OK;
    }));
}

uint32_t bvbio_db_delete_range(bio_dev *dev, int uid, int indexStart, int indexEnd) {
    Trace trace(__func__);
    if (!dev) return trace.leave(COSAPI_ARGUMENTBAD);
    Database db;
    if (!db.get()) {
        BVBIO_LOG("cannot connect to the feature database");
        return trace.leave(COSAPI_FILE_NOT_FOUND);
    }
    const int result = bio_sto_clean_feature_info(db.get(), uid, dev->bioinfo.biotype, dev->device_name,
                                                  indexStart, indexEnd);
    if (result != 0) BVBIO_LOG("bio_sto_clean_feature_info return %d", result);
    return trace.leave(COSAPI_OK);
}

uint32_t bvbio_db_get_record_count(bio_dev *dev, int uid, size_t *count) {
    Trace trace(__func__);
    FingerDevice *device = sessionOf(dev);
    if (!device || !count) return trace.leave(COSAPI_ARGUMENTBAD);
    *count = 0;
    return trace.leave(cosapi::cosapiGuard([&]() -> uint32_t {
        ModuleList module;
        uint32_t rc = module.read(*device);
        if (rc != COSAPI_OK) return rc;
        BVBIO_LOG("fpCount = %zd", module.count());
        FeatureList entries;
        {
            Database db;
            if (!db.get()) return COSAPI_FILE_NOT_FOUND;
            entries = readEntries(dev, db.get(), uid, 0, -1);
        }
        StoredRecord stored;
        size_t counted = 0;
        for (const feature_info *entry = entries.get(); entry; entry = entry->next) {
            for (const feature_sample *sample = entry->sample; sample; sample = sample->next) {
                RecordPtr temp;
                const Sample read = readSample(*device, *entry, sample, stored, temp, true);
                if (read == Sample::Undecodable) continue;
                if (read == Sample::Rejected) break;
                if (findOnModule(*temp, module, "fpList %zd and tempRecord isFingerIdentical return %s") ==
                    module.count())
                    break;
                ++counted;
            }
        }
        *count = counted;
        return COSAPI_OK;
    }));
}

uint32_t bvbio_check_db_info_valid(bio_dev *dev, sqlite3 *db, int uid, int index, const _COSAPI_FPRecord *record) {
    FingerDevice *device = sessionOf(dev);
    if (!device || !db || !record) return COSAPI_ARGUMENTBAD;
    return cosapi::cosapiGuard([&]() -> uint32_t {
        FeatureList entries = readIndex(dev, db, uid, index);
        StoredRecord stored;
        for (const feature_info *entry = entries.get(); entry; entry = entry->next) {
            for (const feature_sample *sample = entry->sample; sample; sample = sample->next) {
                if (sampleHolds(*device, *entry, stored, sample, *record)) return COSAPI_OK;
            }
        }
        return COSAPI_DEV_DATA_NOT_FOUND;
    });
}

namespace {

// What one stored sample holds of one module list: read (decoded, checked
// against the serial-number rule, converted) once, then compared with every
// record of the list.
struct SampleReading {
    Sample state = Sample::Undecodable;
    std::vector<size_t> holds;  // positions of the records it is the same finger as
};

// The readings of stored samples against one module list, each sample read at
// most once however often a pass asks for it.
class SampleReadings {
public:
    SampleReadings(const FingerDevice &device, const _COSAPI_FPRecord *records, size_t count)
        : m_device(device), m_records(records), m_count(count) {}
    SampleReadings(const SampleReadings &) = delete;
    SampleReadings &operator=(const SampleReadings &) = delete;

    const SampleReading &of(const feature_info &entry, const feature_sample *sample) {
        auto found = m_readings.find(sample);
        if (found != m_readings.end()) return found->second;
        SampleReading reading;
        RecordPtr temp;
        reading.state = readSample(m_device, entry, sample, m_stored, temp);
        if (reading.state == Sample::Ready) {
            for (size_t i = 0; i < m_count; ++i) {
                if (sameFinger(*temp, m_records[i])) reading.holds.push_back(i);
            }
        }
        return m_readings.emplace(sample, std::move(reading)).first->second;
    }

    // Whether these readings hold for `records` too: the same fingers in the same order.
    bool sameList(const _COSAPI_FPRecord *records, size_t count) const {
        if (count != m_count) return false;
        for (size_t i = 0; i < count; ++i) {
            if (!sameFinger(records[i], m_records[i])) return false;
        }
        return true;
    }

private:
    const FingerDevice &m_device;
    const _COSAPI_FPRecord *m_records;
    size_t m_count;
    StoredRecord m_stored;
    std::unordered_map<const feature_sample *, SampleReading> m_readings;
};

using Group = std::pair<int, int>;  // (uid, index)

// For each of the `count` records the readings were made against, the first
// entry, in list order, of a user and index whose entries hold it (null: none
// holds it). Entries of the groups in `skip` are left out.
std::vector<const feature_info *> findHolders(const feature_info *entries, size_t count, SampleReadings &readings,
                                              const std::set<Group> *skip) {
    auto skipped = [&](const feature_info &entry) { return skip && skip->count({entry.uid, entry.index}) != 0; };
    // (uid, index) of the entries holding each record.
    std::vector<std::set<Group>> groups(count);
    for (const feature_info *entry = entries; entry; entry = entry->next) {
        if (skipped(*entry)) continue;
        for (const feature_sample *sample = entry->sample; sample; sample = sample->next) {
            const SampleReading &reading = readings.of(*entry, sample);
            if (reading.state != Sample::Ready) continue;
            for (size_t i : reading.holds) groups[i].insert({entry->uid, entry->index});
        }
    }
    std::vector<const feature_info *> first(count, nullptr);
    for (size_t i = 0; i < count; ++i) {
        if (groups[i].empty()) continue;
        for (const feature_info *entry = entries; entry; entry = entry->next) {
            if (!skipped(*entry) && groups[i].count({entry->uid, entry->index})) {
                first[i] = entry;
                break;
            }
        }
    }
    return first;
}

// What the database pass of a resynchronisation leaves for the module pass
// after it: every entry of this driver as it read them, the groups it deleted
// and the samples it read against its module list.
struct Resync {
    ModuleList module;
    FeatureList entries;
    std::set<Group> removed;
    std::unique_ptr<SampleReadings> readings;
    bool complete = false;  // the database pass ran to its end
};

// Deletes the entries of this driver whose samples the module does not hold.
uint32_t databasePass(bio_dev *dev, FingerDevice &device, Resync &state) {
    const uint32_t rc = state.module.read(device);
    if (rc != COSAPI_OK) return rc;
    Database db;
    if (!db.get()) return COSAPI_FILE_NOT_FOUND;
    state.entries = readEntries(dev, db.get(), -1, 0, -1);
    state.readings.reset(new SampleReadings(device, state.module.records(), state.module.count()));
    // A user's index is kept when one sample of its entries is on the
    // module, and when one of them cannot be decoded: what the driver
    // cannot read it does not judge.
    std::set<Group> held;
    for (const feature_info *entry = state.entries.get(); entry; entry = entry->next) {
        for (const feature_sample *sample = entry->sample; sample; sample = sample->next) {
            const SampleReading &reading = state.readings->of(*entry, sample);
            if (reading.state == Sample::Undecodable || !reading.holds.empty()) {
                held.insert({entry->uid, entry->index});
                break;
            }
        }
    }
    std::set<Group> tried;
    for (const feature_info *entry = state.entries.get(); entry; entry = entry->next) {
        const Group key{entry->uid, entry->index};
        if (held.count(key) || !tried.insert(key).second) continue;
        if (bio_sto_clean_feature_info(db.get(), entry->uid, dev->bioinfo.biotype, dev->device_name, entry->index,
                                       entry->index) == 0)
            state.removed.insert(key);
        BVBIO_LOG("remove invalid info, uid=%d, index=%d", entry->uid, entry->index);
    }
    state.complete = true;
    return COSAPI_OK;
}

// Deletes the module records no entry of this driver holds. With the state a
// complete database pass left, the entries are those it read less those it
// deleted; otherwise they are read here.
uint32_t modulePass(bio_dev *dev, FingerDevice &device, Resync *state) {
    // The fingers enrolled in the firmware setup have no entries: in
    // BIOS-finger mode the module's records are left alone.
    DevConfigAll *config = nullptr;
    uint32_t rc = ConfigManager::getInstance()->getCurConfig(&config);
    if (rc != COSAPI_OK) return rc;
    if (config->getBiosFingers()->isBiosFingerMode()) {
        BVBIO_LOG("bios finger mode, device records are kept");
        return COSAPI_OK;
    }
    ModuleList module;
    rc = module.read(device);
    if (rc != COSAPI_OK) return rc;
    if (module.count() == 0) return COSAPI_OK;
    std::vector<const feature_info *> holders;
    if (state && state->complete) {
        // The readings of the database pass serve while the module lists the same fingers.
        std::unique_ptr<SampleReadings> own;
        SampleReadings *readings = state->readings.get();
        if (!readings->sameList(module.records(), module.count())) {
            own.reset(new SampleReadings(device, module.records(), module.count()));
            readings = own.get();
        }
        holders = findHolders(state->entries.get(), module.count(), *readings, &state->removed);
    } else {
        Database db;
        if (!db.get()) return COSAPI_FILE_NOT_FOUND;
        FeatureList entries = readEntries(dev, db.get(), -1, 0, -1);
        SampleReadings readings(device, module.records(), module.count());
        holders = findHolders(entries.get(), module.count(), readings, nullptr);
    }
    for (size_t i = 0; i < module.count(); ++i) {
        if (holders[i]) continue;
        const _COSAPI_FPRecord &record = module.records()[i];
        rc = device.deleteFPList(&record, 1);
        if (rc != COSAPI_OK) return rc;
        BVBIO_LOG("delete invalid device record: fpList[%zd].dataType = %d", i, static_cast<int>(record.dataType));
        if (record.dataType == FP_DATA_INDEX) {
            BVBIO_LOG("delete invalid device record: fpList[%zd].data.fingerIndex = %zd", i,
                      static_cast<size_t>(record.index));
        }
    }
    return COSAPI_OK;
}

uint32_t syncInvalidDb(bio_dev *dev, Resync &state) {
    Trace trace("bvbio_sync_invalid_db");
    FingerDevice *device = sessionOf(dev);
    if (!device) return trace.leave(COSAPI_ARGUMENTBAD);
    if (!syncOn(*device)) return trace.leave(COSAPI_OK);
    return trace.leave(cosapi::cosapiGuard([&] { return databasePass(dev, *device, state); }));
}

uint32_t syncInvalidDeviceRecord(bio_dev *dev, Resync *state) {
    Trace trace("bvbio_sync_invalid_device_record");
    FingerDevice *device = sessionOf(dev);
    if (!device) return trace.leave(COSAPI_ARGUMENTBAD);
    if (!syncOn(*device)) return trace.leave(COSAPI_OK);
    return trace.leave(cosapi::cosapiGuard([&] { return modulePass(dev, *device, state); }));
}

}  // namespace

uint32_t bvbio_check_record_valid(bio_dev *dev, sqlite3 *db, const _COSAPI_FPRecord *record, int *uid) {
    FingerDevice *device = sessionOf(dev);
    if (!device || !db || !record) return COSAPI_ARGUMENTBAD;
    return cosapi::cosapiGuard([&]() -> uint32_t {
        FeatureList entries = readEntries(dev, db, -1, 0, -1);
        SampleReadings readings(*device, record, 1);
        const std::vector<const feature_info *> holders = findHolders(entries.get(), 1, readings, nullptr);
        if (!holders[0]) return COSAPI_DEV_DATA_NOT_FOUND;
        if (uid) *uid = holders[0]->uid;
        return COSAPI_OK;
    });
}

uint32_t bvbio_get_uid_of_record(bio_dev *dev, const _COSAPI_FPRecord *record, int *uid) {
    Trace trace(__func__);
    FingerDevice *device = sessionOf(dev);
    if (!device || !record || !uid) return trace.leave(COSAPI_ARGUMENTBAD);
    if (!syncOn(*device)) return trace.leave(COSAPI_OK);
    Database db;
    if (!db.get()) return trace.leave(COSAPI_FILE_NOT_FOUND);
    return trace.leave(bvbio_check_record_valid(dev, db.get(), record, uid));
}

uint32_t bvbio_sync_invalid_db(bio_dev *dev) {
    Resync state;
    return syncInvalidDb(dev, state);
}

uint32_t bvbio_sync_invalid_device_record(bio_dev *dev) { return syncInvalidDeviceRecord(dev, nullptr); }

void bvbio_resync(bio_dev *dev, uint32_t *databaseResult, uint32_t *moduleResult) {
    Resync state;
    const uint32_t database = syncInvalidDb(dev, state);
    const uint32_t module = syncInvalidDeviceRecord(dev, &state);
    if (databaseResult) *databaseResult = database;
    if (moduleResult) *moduleResult = module;
}
