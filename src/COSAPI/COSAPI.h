// The COSAPI function interface: enumeration of the attached devices by COS
// type, connection and disconnection, the COS type / device type conversions,
// the record helpers and utilities for disk device names.
//
// A caller enumerates the devices (one element per COS type a device can be
// connected under), connects an element and receives an opaque context, hands
// that context to every operation, and disconnects it. Every function returns a
// COSAPI return code (0 success) and lets no exception out.
#pragma once

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include "COSAPI/COSAPIRecord.h"
#include "COSAPI/COSAPIType.h"
#include "COSAPI/transport/COSReturnCode.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The per-call control record (transport layer); every call accepts null. */
typedef struct _cosDeviceContext _cosDeviceContext;
/* One connected device; opaque to callers. */
typedef struct _COSAPIContext _COSAPIContext;

/* Stores the low byte of the value as the library configuration; always 0. */
uint32_t COSAPI_SetLibraryConfigure(uint32_t value);

/* Lists the attached devices, one element per COS type their device type carries.
 * *count: capacity going in, number of elements coming out. A null list only
 * counts; a short list is left untouched and COSAPI_BUFFER_TOO_SMALL returned
 * with the needed count. The control record is handed to DeviceIo unchanged. */
uint32_t COSAPI_EnumDevice(_cosDeviceContext *control, _COSAPI_ENUM_ELEMENT *list, size_t *count);

/* Opens the element's device under its COS type, builds its objects and runs
 * the device API's initdevice. On failure everything is closed and freed again
 * and *context is left as it was. */
uint32_t COSAPI_Connect(const _COSAPI_ENUM_ELEMENT *element, _cosDeviceContext *control, _COSAPIContext **context);

/* Runs the device API's uninitdevice (which closes the device) and frees the
 * context whatever that returned; returns its code. */
uint32_t COSAPI_DisConnect(_COSAPIContext *context, _cosDeviceContext *control);

uint32_t COSAPI_DevTypeFromCOSType(_COSAPI_COSTYPE cosType, _DEV_DEVTYPE *devType);
/* *count gets the number of COS types; a non-null list must hold 22 entries. */
uint32_t COSAPI_COSTypesFromDevType(_DEV_DEVTYPE devType, _COSAPI_COSTYPE *list, size_t *count);

/* Builds a context owning the COS type's new COSInstance over the device handle. */
uint32_t COSAPI_Inner_InitContext(_COSAPIContext **context, void *deviceHandle, _COSAPI_COSTYPE cosType);
/* Releases the context and its COSInstance (null allowed); always 0. */
uint32_t COSAPI_Inner_FreeContext(_COSAPIContext *context);

/* Disk device names. */
bool COSAPI_Inner_IsDiskDevice(_DEV_DEVTYPE devType);
/* Splits "prefix&first&skipped&second&number...#third" into its parts. */
uint32_t COSAPI_Inner_GetDiskSeperateNames(const char *name, char *first, size_t firstSize, char *second,
                                           size_t secondSize, char *third, size_t thirdSize, size_t *number);
/* *same = 1 when the text parts of both names agree; *newer = 1 when, in
 * addition, the first name's number is below the second's. */
uint32_t BV_COSAPI_Inner_IsDiskNameNeedUpdate(const char *name1, const char *name2, unsigned char *same,
                                              unsigned char *newer);

#ifdef __cplusplus
}
#endif
