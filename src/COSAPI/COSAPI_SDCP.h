// The secure-connection (SDCP) calls of the COSAPI function interface and the
// records that carry their byte strings.
//
// These calls move bytes between the caller and a secure-connection module;
// they verify nothing. The caller MUST check every answer itself before it
// trusts the connection: the model certificate against the CA certificates of
// the handshake record, the signatures over the keys and the firmware hash,
// and every MAC (handshake, reconnect, identify) under the keys it derived.
//
// Records made by a New function hold all their blobs, each non-empty, and
// belong to the caller, who releases them with the matching Free function.
// Blobs handed out by EnrollBegin and IdentifyConfirm are released with
// COSAPI_DataBlob_Free.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "COSAPI/COSAPIType.h"
#include "COSAPI/transport/COSReturnCode.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct _COSAPIContext _COSAPIContext;
typedef struct _cosDeviceContext _cosDeviceContext;

/* Records. A null out pointer, a null byte pointer or a zero length answers
 * COSAPI_ARGUMENTBAD and writes nothing. Free nulls the caller's pointer; a null
 * pointer or null record answers COSAPI_ARGUMENTBAD. */
uint32_t COSAPI_SDCP_Handshake_Host_New(const unsigned char *hostRandom, size_t hostRandomLength,
                                        const unsigned char *hostPublicKey, size_t hostPublicKeyLength,
                                        _COSAPI_SDCP_Handshake_Host **out);
uint32_t COSAPI_SDCP_Handshake_Host_Free(_COSAPI_SDCP_Handshake_Host **record);

/* Ten (bytes, length) pairs in the record's member order. */
uint32_t COSAPI_SDCP_Handshake_Device_New(
    const unsigned char *deviceRandom, size_t deviceRandomLength, const unsigned char *modelCertificate,
    size_t modelCertificateLength, const unsigned char *firstCACertificate, size_t firstCACertificateLength,
    const unsigned char *secondCACertificate, size_t secondCACertificateLength, const unsigned char *devicePublicKey,
    size_t devicePublicKeyLength, const unsigned char *firmwarePublicKey, size_t firmwarePublicKeyLength,
    const unsigned char *firmwareHash, size_t firmwareHashLength, const unsigned char *modelSignature,
    size_t modelSignatureLength, const unsigned char *deviceSignature, size_t deviceSignatureLength,
    const unsigned char *mac, size_t macLength, _COSAPI_SDCP_Handshake_Device **out);
uint32_t COSAPI_SDCP_Handshake_Device_Free(_COSAPI_SDCP_Handshake_Device **record);

uint32_t COSAPI_SDCP_Reconnect_Host_New(const unsigned char *hostRandom, size_t length,
                                        _COSAPI_SDCP_Reconnect_Host **out);
uint32_t COSAPI_SDCP_Reconnect_Host_Free(_COSAPI_SDCP_Reconnect_Host **record);

uint32_t COSAPI_SDCP_Reconnect_Device_New(const unsigned char *mac, size_t length,
                                          _COSAPI_SDCP_Reconnect_Device **out);
uint32_t COSAPI_SDCP_Reconnect_Device_Free(_COSAPI_SDCP_Reconnect_Device **record);

/* Calls, forwarded to the connection's fingerprint API. A null context answers
 * COSAPI_ARGUMENTBAD; a connection whose fingerprint API has no secure
 * connection answers COSAPI_NOT_SUPPORTED. */
uint32_t COSAPI_SDCP_GetCertSizes(_COSAPIContext *context, _cosDeviceContext *control, size_t *first,
                                  size_t *second, size_t *third);
uint32_t COSAPI_SDCP_ConnectSecure(_COSAPIContext *context, _cosDeviceContext *control,
                                   const _COSAPI_SDCP_Handshake_Host *host, _COSAPI_SDCP_Handshake_Device **device);
uint32_t COSAPI_SDCP_ReonnectSecure(_COSAPIContext *context, _cosDeviceContext *control,
                                    const _COSAPI_SDCP_Reconnect_Host *host, _COSAPI_SDCP_Reconnect_Device **device);
/* A blob the caller leaves in *nonce is released by the fingerprint API (the
 * pointer must be null or a blob): *nonce ends with the new nonce, or null on
 * failure. A null context or a connection without secure connection leaves it
 * as it was. */
uint32_t COSAPI_SDCP_EnrollBegin(_COSAPIContext *context, _cosDeviceContext *control, _COSAPI_DATA_BLOB **nonce);
uint32_t COSAPI_SDCP_EnrollCommit(_COSAPIContext *context, _cosDeviceContext *control,
                                  const _COSAPI_DATA_BLOB *enrollmentId);
uint32_t COSAPI_SDCP_EnrollDiscard(_COSAPIContext *context, _cosDeviceContext *control);
uint32_t COSAPI_SDCP_IdentifyConfirm(_COSAPIContext *context, _cosDeviceContext *control,
                                     const _COSAPI_DATA_BLOB *nonce, _COSAPI_DATA_BLOB **id,
                                     _COSAPI_DATA_BLOB **mac);
uint32_t COSAPI_SDCP_GetSecureFPList(_COSAPIContext *context, _cosDeviceContext *control,
                                     _COSAPI_SDCP_SecureFingerType type, _COSAPI_FPRecord *records, size_t *count);
/* Any non-zero value switches certificate protection on. */
uint32_t COSAPI_SDCP_SetCertProtect(_COSAPIContext *context, _cosDeviceContext *control, unsigned char protect);

#ifdef __cplusplus
}
#endif
