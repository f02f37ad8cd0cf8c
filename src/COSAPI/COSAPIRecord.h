// Functions that create, fill, copy and free the COSAPI records: finger
// records, enrol and verify messages, verify results and byte blobs.
//
// Arrays made by the New functions are released by the Delete function of the
// same family; a blob made by COSAPI_DataBlob_New is released by
// COSAPI_DataBlob_Free. Type-2 finger records own their identifier bytes and
// copies are deep.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "COSAPI/COSAPIType.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Finger records. */
uint32_t COSAPI_InitFPRecord(_COSAPI_FPRecord *record);
/* Does not release identifier bytes the record held: free a record before reusing it. */
uint32_t COSAPI_InitFPRecord_Index(_COSAPI_FPRecord *record, uint64_t index);
uint32_t COSAPI_InitFPRecord_Data(_COSAPI_FPRecord *record, const void *bytes, size_t length);
uint32_t COSAPI_InitFPRecord_Buffer(_COSAPI_FPRecord *record, size_t length);
uint32_t COSAPI_FreeFPRecord(_COSAPI_FPRecord *record);
uint32_t COSAPI_CopyFPRecord(_COSAPI_FPRecord *destination, const _COSAPI_FPRecord *source);
uint32_t COSAPI_NewFPRecord(size_t count, _COSAPI_FPRecord **records);
void COSAPI_DeleteFPRecord(_COSAPI_FPRecord *records, size_t count);

/* Enrol messages. */
uint32_t COSAPI_InitEnrollFPMessage(_COSAPI_EnrollFPMessage *message);
uint32_t COSAPI_FreeEnrollFPMessage(_COSAPI_EnrollFPMessage *message);
uint32_t COSAPI_NewEnrollFPMessage(size_t count, _COSAPI_EnrollFPMessage **messages);
void COSAPI_DeleteEnrollFPMessage(_COSAPI_EnrollFPMessage *messages, size_t count);

/* Verify messages; a kind-2 candidate list stays the caller's. */
uint32_t COSAPI_InitVerifyFPMessage(_COSAPI_VerifyFPMessage *message);
uint32_t COSAPI_FreeVerifyFPMessage(_COSAPI_VerifyFPMessage *message);
uint32_t COSAPI_NewVerifyFPMessage(size_t count, _COSAPI_VerifyFPMessage **messages);
void COSAPI_DeleteVerifyFPMessage(_COSAPI_VerifyFPMessage *messages, size_t count);

/* Verify results. */
uint32_t COSAPI_InitVerifyFPResult(_COSAPI_VerifyFPResult *result);
uint32_t COSAPI_FreeVerifyFPResult(_COSAPI_VerifyFPResult *result);
uint32_t COSAPI_NewVerifyFPResult(size_t count, _COSAPI_VerifyFPResult **results);
void COSAPI_DeleteVerifyFPResult(_COSAPI_VerifyFPResult *results, size_t count);

/* Byte blobs. */
uint32_t COSAPI_DataBlob_New(_COSAPI_DATA_BLOB **blob);
uint32_t COSAPI_DataBlob_Set(_COSAPI_DATA_BLOB *blob, const unsigned char *bytes, size_t length);
uint32_t COSAPI_DataBlob_Clear(_COSAPI_DATA_BLOB *blob);
uint32_t COSAPI_DataBlob_Free(_COSAPI_DATA_BLOB **blob);

#ifdef __cplusplus
}
#endif
