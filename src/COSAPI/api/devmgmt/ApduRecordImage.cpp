/*
 * Reads a record's little-endian data length from its head and walks an image record by record,
 * failing when a head or its data runs past the end.
 */
#include "COSAPI/api/devmgmt/ApduRecordImage.h"

namespace cosapi {
namespace devmgmt {

size_t apduRecordDataLength(const unsigned char *record) {
    // Bytes 5 and 6, low byte first: 0x10 0x01 gives 272.
    return static_cast<size_t>(record[5]) | (static_cast<size_t>(record[6]) << 8);
}

bool wholeApduRecords(const unsigned char *image, size_t length) {
    size_t offset = 0;
    while (offset < length) {
        if (length - offset < kApduRecordHead) return false;
        const size_t next = kApduRecordHead + apduRecordDataLength(image + offset);
        if (length - offset < next) return false;
        offset += next;
    }
    return true;
}

}  // namespace devmgmt
}  // namespace cosapi
