// The per-finger file store: one file per enrolled finger, numbered 0, 1, 2,
// ... in one folder per group under the store folder
// ("/etc/brintavel/k730r/storage/<group>/<number>"), and the reconciliation of
// those files with the module's record list. The enrolment path uses only
// findFreeIndex.
//
// A group name is 1 to 64 characters of [A-Za-z0-9_-]. The store walks its
// folders through directory descriptors and never follows a symbolic link;
// it creates folders with mode 0700 and files with mode 0600. A finger file
// is a regular file whose name is made of decimal digits; everything else in
// a group folder is ignored. Files are read up to the size of one record, and
// the lengths inside a record are checked before they are used.
//
// No locking of its own: callers serialise access to a group.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "COSAPI/COSAPI.h"

#pragma pack(push, 1)
// One stored finger, exactly as it is on disk (30893 bytes).
struct _bv_store_data {
    uint32_t reserved;                // always 0
    uint32_t firmwareId;              // the module's 4-byte firmware identification, host order
    unsigned char serialNumber[32];   // pbSerialNumber of the device information
    char name[128];                   // finger name, NUL-terminated
    uint8_t dataType;                 // FP_DATA_INDEX or FP_DATA_DATA
    uint32_t dataLength;              // host order; 4 for an index
    unsigned char data[30720];        // an index as 32 bits big-endian, or the identifier bytes; rest zero
};
#pragma pack(pop)

static_assert(sizeof(_bv_store_data) == 30893, "stored finger record layout");

// A caller's selection of stored records: 0 when `stored` belongs to it.
typedef uint32_t (*FingerStoreFilter)(const _bv_store_data *stored, void *argument);

class FingerStorage {
public:
    static constexpr size_t kMaxGroupNameLength = 64;
    static constexpr size_t kMaxPathLength = 4096;  // including the terminating NUL

    // The smallest index at or above `firstIndex` that none of the `count`
    // records (ascending by index, no repeats) holds; the index member is read
    // whatever the record's type. COSAPI_ARGUMENTBAD for a null `index`, or
    // null records with a non-zero count.
    static uint32_t findFreeIndex(uint64_t firstIndex, const _COSAPI_FPRecord *records, size_t count,
                                  uint64_t *index);
    // The same over plain ascending index values.
    static uint32_t findFreeIndex(uint64_t firstIndex, const uint64_t *indexes, size_t count, uint64_t *index);

    // 0 when every character is a decimal digit (an empty text passes);
    // COSAPI_IN_DATA_INVALID otherwise, COSAPI_ARGUMENTBAD for null.
    static uint32_t validateRecordFileName(const char *text);

    // Builds the stored record of a module record: firmware identification and
    // serial number from `info`, the name (at most 127 characters), the type
    // and the data (an index as its low 32 bits big-endian, length 4).
    // COSAPI_ARGUMENTBAD for a null argument; COSAPI_DATA_LEN_ERROR for
    // identifier bytes of length 0 or over 30720, or a name of 128 characters
    // or more; COSAPI_NOT_SUPPORTED for another record type.
    static uint32_t fpRecord2StoreData(const _COSAPI_DevInfo *info, const char *name, const _COSAPI_FPRecord *record,
                                       _bv_store_data *stored);

    // 0 when `filter` accepts the stored record and both hold the same finger;
    // a non-zero filter result is returned as it is; COSAPI_IN_DATA_INVALID for
    // different fingers (or a stored length beyond the data field);
    // COSAPI_ARGUMENTBAD for a null argument.
    static uint32_t isSameRecord(const _bv_store_data *stored, const _COSAPI_FPRecord *record,
                                 FingerStoreFilter filter, void *argument);

    // Writes the record to `path` (created with mode 0600 or truncated; a final
    // symbolic link is not followed). COSAPI_FILE_NOT_FOUND when it cannot be
    // opened, COSAPI_DATA_WRITE_ERROR when not all bytes could be written.
    static uint32_t write_file(const char *path, const _bv_store_data *stored);
    // Reads at most one record's bytes of the regular file at `path` into a
    // zeroed record (a shorter file leaves the rest zero).
    // COSAPI_FILE_NOT_FOUND when it cannot be opened or read.
    static uint32_t read_file(const char *path, _bv_store_data *stored);

    // Creates every missing folder along `path` (mode 0700), logging "mkdir %s";
    // no link along the path is followed. An empty path succeeds.
    // COSAPI_FILE_NOT_FOUND when a folder cannot be opened or created,
    // COSAPI_IN_DATA_INVALID for a path of 4096 characters or more.
    static uint32_t mkdirs(const char *path);
    // Removes the folder with its regular files and sub-folders (entries of
    // other kinds are left, and then the folder stays). COSAPI_FILE_NOT_FOUND
    // when it cannot be opened, COSAPI_UNKOWN when something cannot be removed
    // or the tree nests more than 63 folders below the folder.
    static uint32_t rmdir(const char *path);

    // Writes the record as the group's lowest free file number, creating the
    // folders. The file appears whole or not at all.
    static uint32_t storeFinger(const char *group, const _bv_store_data *stored);
    // With a null `stored`: the number of the group's finger files in *count.
    // Otherwise reads them in ascending order into the first slots and sets
    // *count to the number read; COSAPI_BUFFER_TOO_SMALL with the number in
    // *count when it is short. A missing group holds none; a file that cannot
    // be read ends with 0 and a count of 0.
    static uint32_t readFingers(const char *group, _bv_store_data *stored, size_t *count);
    // Removes every finger file of the group whose bytes equal one of the
    // `count` records, logging "deleting %s".
    static uint32_t deleteFingers(const char *group, const _bv_store_data *stored, size_t count);
    // Removes the whole store folder.
    static uint32_t deleteAllFingers();
    // Sets the name field of the group's first finger file (in folder order)
    // named `oldName` to `newName` (at most 127 characters); the file keeps its
    // number. 0 also when no file has the old name.
    static uint32_t renameFinger(const char *group, const char *oldName, const char *newName);
    // Renumbers the group's finger files to 0, 1, 2, ... in ascending order.
    static uint32_t reorderFinger(const char *group);

    // Reconciles the group with the module's records (up to 100, each preset
    // to `dataType`): a stored record of the given `name` (any name when null)
    // that the filter accepts and that no module record holds has its file
    // deleted. Then returns, for each remaining such record in file order, the
    // first module record that holds it (`getValidRecords`) or the stored
    // record itself (`getValidStores`); *count is the capacity on entry and
    // the number returned on exit; a null output only counts, a short one
    // gives COSAPI_BUFFER_TOO_SMALL with the number needed. The group is
    // taken as it is when its files are read, also when it changed after it
    // was counted; a group with a file that cannot be read counts as empty,
    // and one that keeps growing while it is read gives COSAPI_UNKOWN.
    static uint32_t getValidRecords(const char *group, _COSAPIContext *context, _COSAPI_FPDataType dataType,
                                    _COSAPI_FPRecord *records, size_t *count, FingerStoreFilter filter,
                                    void *argument, const char *name);
    static uint32_t getValidStores(const char *group, _COSAPIContext *context, _COSAPI_FPDataType dataType,
                                   _bv_store_data *stores, size_t *count, FingerStoreFilter filter, void *argument,
                                   const char *name);

    // 0 for a group name of 1 to 64 characters of [A-Za-z0-9_-];
    // COSAPI_IN_DATA_INVALID otherwise, COSAPI_ARGUMENTBAD for null.
    static uint32_t validateGroupName(const char *group);
};
