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
#include "COSAPI/COSAPI_SDCP.h"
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

/* ---- operations on a connected device -------------------------------------
 * Each call hands its arguments, after the context's device handle and the
 * caller's control record (may be null, passed on unchanged), to one API
 * object of the connection and returns that object's code unchanged.
 * A null context answers COSAPI_ARGUMENTBAD; a connection without the API
 * object (device, PIN or fingerprint API) answers COSAPI_NOT_SUPPORTED. */

/* Device management. COSAPI_GetDeviceInfo zero-fills the record, fills
 * byCOSType itself for COSAPI_DEVINFO_COSTYPE and asks the device API for the
 * other flags; a null record answers COSAPI_ARGUMENTBAD. */
uint32_t COSAPI_GetDeviceInfo(_COSAPIContext *context, _cosDeviceContext *control, unsigned int flags,
                              _COSAPI_DevInfo *info);
uint32_t COSAPI_FormatDevice(_COSAPIContext *context, _cosDeviceContext *control, unsigned char kind,
                             const unsigned char *data, size_t length);
uint32_t COSAPI_SignWithSM2(_COSAPIContext *context, _cosDeviceContext *control, const unsigned char *data,
                            size_t length, unsigned char *signature, size_t *signatureLength);
uint32_t COSAPI_SetCommCryptKey(_COSAPIContext *context, _cosDeviceContext *control, const unsigned char *key,
                                size_t length);
uint32_t COSAPI_ImportCommCryptKey(_COSAPIContext *context, _cosDeviceContext *control, const unsigned char *key,
                                   size_t length);
uint32_t COSAPI_SwitchSerialParameter(_COSAPIContext *context, _cosDeviceContext *control, unsigned int baudRate,
                                      unsigned char dataBits, unsigned char stopBits, unsigned char parity,
                                      unsigned char flowControl);
uint32_t COSAPI_SendCommand(_COSAPIContext *context, _cosDeviceContext *control, const unsigned char *command,
                            size_t length, unsigned char *response, size_t *responseLength);
uint32_t COSAPI_SendCommandEx(_COSAPIContext *context, _cosDeviceContext *control, _COSAPI_CMDSET_TYPE type,
                              const unsigned char *command, size_t length, unsigned char *response,
                              size_t *responseLength);
uint32_t COSAPI_Shuffle(_COSAPIContext *context, _cosDeviceContext *control);
/* state 0 switches the LED off, 1 on. */
uint32_t COSAPI_Control_LED(_COSAPIContext *context, _cosDeviceContext *control, unsigned int led,
                            unsigned int state);
/* The idle time in milliseconds after which the USB transport closes an unused handle. */
uint32_t COSAPI_SetUSBSelectiveSuspend(_COSAPIContext *context, _cosDeviceContext *control, size_t setting);

/* Firmware of fingerprint modules and their loaders. The reserved values of
 * the ToLoader calls are passed on unread (callers give 0); the calls select
 * to-loader mode 1, 3 and 4. */
uint32_t COSAPI_FPModule_UpdateCOS(_COSAPIContext *context, _cosDeviceContext *control, const unsigned char *image,
                                   size_t length, COSAPI_ProgressFunc progress, void *user);
uint32_t COSAPI_FPModule_ToLoader(_COSAPIContext *context, _cosDeviceContext *control, uintptr_t reserved1,
                                  uintptr_t reserved2);
uint32_t COSAPI_FPModule_ToLoader_V2(_COSAPIContext *context, _cosDeviceContext *control, uintptr_t reserved1,
                                     uintptr_t reserved2);
uint32_t COSAPI_FPModule_ToLoader_V3(_COSAPIContext *context, _cosDeviceContext *control, uintptr_t reserved1,
                                     uintptr_t reserved2);
uint32_t COSAPI_FPModule_SetDownloadBaseAddress(_COSAPIContext *context, _cosDeviceContext *control,
                                                unsigned int address);
uint32_t COSAPI_FPModule_DownloadCOS(_COSAPIContext *context, _cosDeviceContext *control,
                                     const unsigned char *image, size_t length, COSAPI_ProgressFunc progress,
                                     void *user);
uint32_t COSAPI_FPModule_ClearCOS(_COSAPIContext *context, _cosDeviceContext *control);
uint32_t COSAPI_FPModule_WriteSN(_COSAPIContext *context, _cosDeviceContext *control, const unsigned char *serial,
                                 size_t length);
uint32_t COSAPI_FPModule_GetChallenge(_COSAPIContext *context, _cosDeviceContext *control, unsigned char *buffer,
                                      size_t *length);
uint32_t COSAPI_FPModule_Activate(_COSAPIContext *context, _cosDeviceContext *control, const unsigned char *data,
                                  size_t length);

/* PIN management. */
uint32_t COSAPI_InitPIN(_COSAPIContext *context, _cosDeviceContext *control, unsigned char kind,
                        const unsigned char *pin, size_t length);
uint32_t COSAPI_VerifyPIN(_COSAPIContext *context, _cosDeviceContext *control, unsigned char kind,
                          const unsigned char *pin, size_t length);
uint32_t COSAPI_ChangePIN(_COSAPIContext *context, _cosDeviceContext *control, unsigned char kind,
                          const unsigned char *oldPin, size_t oldLength, const unsigned char *newPin,
                          size_t newLength);
uint32_t COSAPI_GetRetryCount(_COSAPIContext *context, _cosDeviceContext *control, unsigned char kind,
                              size_t *count);
uint32_t COSAPI_GetPINInitState(_COSAPIContext *context, _cosDeviceContext *control, unsigned char kind,
                                unsigned char *state);
uint32_t COSAPI_ClearPINState(_COSAPIContext *context, _cosDeviceContext *control, unsigned char kind);
uint32_t COSAPI_GetPINVerifyState(_COSAPIContext *context, _cosDeviceContext *control, unsigned char kind,
                                  unsigned char *state);

/* Fingerprints. The driver aborts, starts an enrolment or verification, then
 * polls its state until a final code; the library enforces no order. */
uint32_t COSAPI_EnrollFP(_COSAPIContext *context, _cosDeviceContext *control,
                         const _COSAPI_EnrollFPMessage *message);
uint32_t COSAPI_GetEnrollFPStateEx(_COSAPIContext *context, _cosDeviceContext *control,
                                   const _COSAPI_GetFPStatusParam *param, _COSAPI_FPRecord *record);
uint32_t COSAPI_GetEnrollFPState(_COSAPIContext *context, _cosDeviceContext *control, _COSAPI_FPRecord *record);
uint32_t COSAPI_VerifyFP(_COSAPIContext *context, _cosDeviceContext *control,
                         const _COSAPI_VerifyFPMessage *message);
uint32_t COSAPI_GetVerifyFPStateEx(_COSAPIContext *context, _cosDeviceContext *control,
                                   const _COSAPI_GetFPStatusParam *param, _COSAPI_VerifyFPResult *results,
                                   size_t *count);
uint32_t COSAPI_GetVerifyFPState(_COSAPIContext *context, _cosDeviceContext *control,
                                 _COSAPI_VerifyFPResult *results, size_t *count);
uint32_t COSAPI_GetFPList(_COSAPIContext *context, _cosDeviceContext *control, _COSAPI_FPRecord *records,
                          size_t *count);
uint32_t COSAPI_GetFPList_BIOS(_COSAPIContext *context, _cosDeviceContext *control, _COSAPI_FPRecord *records,
                               size_t *count);
uint32_t COSAPI_AbortFP(_COSAPIContext *context, _cosDeviceContext *control);
uint32_t COSAPI_DeleteFP(_COSAPIContext *context, _cosDeviceContext *control, const _COSAPI_FPRecord *records,
                         size_t count);
uint32_t COSAPI_CalibrateFP(_COSAPIContext *context, _cosDeviceContext *control);
uint32_t COSAPI_IsFPRecordsEqual(_COSAPIContext *context, _cosDeviceContext *control, const _COSAPI_FPRecord *a,
                                 const _COSAPI_FPRecord *b);
uint32_t COSAPI_GetFPVerifyState(_COSAPIContext *context, _cosDeviceContext *control,
                                 const _COSAPI_FPRecord *record, unsigned char *state);
uint32_t COSAPI_EnrollImage(_COSAPIContext *context, _cosDeviceContext *control);
uint32_t COSAPI_GetSensorImage(_COSAPIContext *context, _cosDeviceContext *control, unsigned char mode,
                               unsigned char *buffer, size_t *length);
uint32_t COSAPI_GetEnrollFPData(_COSAPIContext *context, _cosDeviceContext *control, unsigned char *buffer,
                                size_t *length);
uint32_t COSAPI_GetEnrollFPModule(_COSAPIContext *context, _cosDeviceContext *control, unsigned char *buffer,
                                  size_t *length);
uint32_t COSAPI_ImportFPData(_COSAPIContext *context, _cosDeviceContext *control, const unsigned char *data,
                             size_t length);
uint32_t COSAPI_ImportFPModule(_COSAPIContext *context, _cosDeviceContext *control, const unsigned char *data,
                               size_t length);
uint32_t COSAPI_WriteFPName(_COSAPIContext *context, _cosDeviceContext *control, const _COSAPI_FPRecord *record,
                            const char *name);
uint32_t COSAPI_ReadFPName(_COSAPIContext *context, _cosDeviceContext *control, const _COSAPI_FPRecord *record,
                           char *buffer, size_t *length);
uint32_t COSAPI_SetFPSensorParam(_COSAPIContext *context, _cosDeviceContext *control,
                                 const _COSAPI_FPSensorParam *param);
uint32_t COSAPI_GetFPSensorParam(_COSAPIContext *context, _cosDeviceContext *control,
                                 _COSAPI_FPSensorParam *param);

#ifdef __cplusplus
}
#endif
