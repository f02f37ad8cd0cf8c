// Name lookups of the COSAPI and DeviceIo return codes and the conversions
// that carry lower-layer codes across the layer boundaries.
#pragma once

#include <stdint.h>

#include "COSAPI/DeviceIo/DeviceIo.h"
#include "COSAPI/transport/COSReturnCode.h"

#ifdef __cplusplus
extern "C" {
#endif

const char *COSCommon_GetCOSReturnString(uint32_t code);
const char *COSCommon_GetDeviceReturnString(uint32_t code);

uint32_t COSCommon_DeviceIoRetConvert(uint32_t deviceIoCode);
uint32_t COSCommon_CommUtilRetConvert(uint32_t commUtilCode);
/* DEVComm_CommUtilRetConvert (utility code to device-layer code) is DeviceIo's: DeviceIo.h. */

/* Diagnostic traces on standard output. */
uint32_t COSCommon_EntryStub(const char *tag, const char *function, int line);
uint32_t COSCommon_ExitStub(const char *tag, const char *function, int line);

#ifdef __cplusplus
}
#endif
