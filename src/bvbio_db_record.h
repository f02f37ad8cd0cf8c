// The database finger record: the binary form, Base64-encoded, in which the
// driver keeps a module finger record as the one sample of a framework
// feature entry.
//
//   offset  width      content
//   0       u32 host   format marker, 1 (never checked on reading)
//   4       4 bytes    firmware identification of the device (never checked)
//   8       32 bytes   device serial number at the time of writing
//   40      u8         data type of the finger record (1 index, 2 bytes)
//   41      u32 host   length of the finger data (4 for an index), unaligned
//   45      30720      finger data: the index big-endian, or the bytes; rest 0
//
// Stored samples are outside input: every length in them is checked here.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "COSAPI/COSAPIType.h"

#ifdef __cplusplus
extern "C" {
#endif

#define BVBIO_DB_RECORD_SIZE 30765u
#define BVBIO_DB_RECORD_SERIAL_OFFSET 8u
#define BVBIO_DB_RECORD_SERIAL_SIZE 32u
#define BVBIO_DB_RECORD_DATA_OFFSET 45u
#define BVBIO_DB_RECORD_DATA_SIZE 30720u

/* Builds the database finger record of `record` with the device's firmware
   identification and serial number into `storage` (*storageLength bytes
   going in, at least BVBIO_DB_RECORD_SIZE; the record's size coming out).
   COSAPI_ARGUMENTBAD for a null argument, COSAPI_BUFFER_TOO_SMALL for a short
   buffer, COSAPI_IN_DATA_INVALID for identifier bytes longer than the data
   field (BVBIO_DB_RECORD_DATA_SIZE) or a data record without its bytes. */
uint32_t bvbio_record_2_storage(const _COSAPI_DevInfo *devInfo, const _COSAPI_FPRecord *record,
                                unsigned char *storage, size_t *storageLength);

/* Decodes the Base64 text of a stored sample into `storage`
   (BVBIO_DB_RECORD_SIZE bytes): at most the record's size is kept, a shorter
   record leaves the rest zero. COSAPI_IN_DATA_INVALID for a null text or one
   that is not whole groups of the Base64 alphabet with '=' padding only at
   its end. */
uint32_t bvbio_sample_2_storage(const char *text, unsigned char *storage);

/* Turns a database finger record (`length` bytes, at most
   BVBIO_DB_RECORD_SIZE read; a shorter one reads as zero-filled) into a new
   module record, released with COSAPI_DeleteFPRecord(record, 1)
   (FingerDevice::freeFPRecord). Type 1 gives an index record and needs a
   stored length of at least 4; any other type an identifier record of the
   stored length. A stored length above the data field is refused. Both
   refusals are COSAPI_IN_DATA_INVALID, with *record null. */
uint32_t bvbio_storage_2_record(const unsigned char *storage, size_t length, _COSAPI_FPRecord **record);

#ifdef __cplusplus
}

namespace bvbio {

// A stored sample read only as far as comparing it with module records needs.
// The whole text is checked as bvbio_sample_2_storage checks it, but only the
// record's header (serial number, data type, stored length) and the finger
// data its stored length covers are decoded; serial() and toRecord() give
// what bvbio_sample_2_storage followed by bvbio_storage_2_record gives from
// the whole record. The text must stay as it is while the reader is used.
class SampleFields {
public:
    // 0, or COSAPI_IN_DATA_INVALID for a text bvbio_sample_2_storage refuses
    // (none, or not Base64); logs what bvbio_sample_2_storage logs.
    uint32_t load(const char *text);
    // The record's serial number (BVBIO_DB_RECORD_SERIAL_SIZE bytes).
    const unsigned char *serial() const { return m_head + BVBIO_DB_RECORD_SERIAL_OFFSET; }
    // A new module record, or COSAPI_IN_DATA_INVALID (with *record null) as
    // bvbio_storage_2_record refuses the record.
    uint32_t toRecord(_COSAPI_FPRecord **record) const;

private:
    const char *m_text = nullptr;
    size_t m_textLength = 0;
    size_t m_recordLength = 0;  // bytes of the record the text holds, at most its size
    unsigned char m_head[BVBIO_DB_RECORD_DATA_OFFSET + 4] = {};
};

}  // namespace bvbio
#endif
