// Update images made of APDU records, as the e-wallet loader and the HID lock
// module's loader take them:
//
//   CLA | INS | P1 | P2 | reserved | L (2, little-endian) | data (L)
//
// Each record goes out as an extended APDU with little-endian lengths
// ("CMDSET_UKEYEX_LITTLEENDIAN", the reserved byte not sent), on the caller's
// context, plain, in a fresh parameter record of the loader's class; the
// loader answers with a status word, and any but 9000 stops the update with
// its mapped code (RecvParser_SKF). The image is checked whole first: a record
// running past its end (or a missing image with a length) gives
// COSAPI_ARGUMENTBAD with nothing sent. Progress (0 to 100) is reported before
// each record as its offset's share of the image, and 100 once all went
// through (an empty image sends nothing and reports 100).
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "COSAPI/COSAPIType.h"
#include "COSAPI/api/devmgmt/DevAPI_PassThrough.h"
#include "COSAPI/api/devmgmt/FirmwareProgress.h"
#include "COSAPI/transport/CmdSet_APDU.h"

namespace cosapi {
namespace devmgmt {

// CLA INS P1 P2, the reserved byte, L (2, little-endian).
constexpr size_t kApduRecordHead = 7;

// The data length of the record at `record` (its head must be there).
size_t apduRecordDataLength(const unsigned char *record);
// Every record lies wholly inside the image.
bool wholeApduRecords(const unsigned char *image, size_t length);

template <class Param, class Transport>
uint32_t playApduRecords(Transport &transport, void *handle, void *context, const unsigned char *image,
                         size_t length, COSAPI_ProgressFunc progress, void *user) {
    if (!image && length != 0) return COSAPI_ARGUMENTBAD;
    if (!wholeApduRecords(image, length)) return COSAPI_ARGUMENTBAD;
    for (size_t offset = 0; offset < length;) {
        reportProgress(progress, user, progressPercent(offset, length));
        const unsigned char *record = image + offset;
        const size_t dataLen = apduRecordDataLength(record);
        CmdSet_UKeyEx_LittleEndian request;
        uint32_t rc = request.compose(record[0], record[1], record[2], record[3], record + kApduRecordHead, dataLen);
        if (rc != COSAPI_OK) return rc;
        CmdSet_UKeyEx_LittleEndian reply;
        rc = apduExchange<Param>(transport, handle, context, nullptr, request, reply);
        if (rc != COSAPI_OK) return rc;
        offset += kApduRecordHead + dataLen;
    }
    reportProgress(progress, user, 100);
    return COSAPI_OK;
}

}  // namespace devmgmt
}  // namespace cosapi
