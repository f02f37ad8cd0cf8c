// Facts the driver remembers across processes and reboots, kept as entries of
// the configuration's operation log and read back as flags.
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* True when an operation-log entry's operation is exactly `name`, whatever
   its device serial number. False for a null name or when the configuration
   cannot be loaded. */
bool BVBio_Util_GetCustomFlag(const char *name);

/* Appends the entry ("0000000000000000", name) and writes the configuration
   file, unless such an operation is logged already. Nothing happens for a
   null name or when the configuration cannot be loaded; a failed append or
   write is logged, not reported. */
void BVBio_Util_SetCustomFlag(const char *name);

/* The flag "update_firmware": a firmware update through the loader has succeeded. */
bool BVBio_Util_GetUpdateFWFlag(void);
void BVBio_Util_SetUpdateFWFlag(void);

/* The flag "download_firmware": a raw-loader download has succeeded. */
bool BVBio_Util_GetDownloadFWFlag(void);
void BVBio_Util_SetDownloadFWFlag(void);

/* Calibrates a module once per configuration file. `serialNumber` is the
   module's serial number (the 32 bytes of the device information, the chip id
   after a connect), logged as upper-case hexadecimal with the operation
   "calibrate". When no such entry exists, logs "calibrating...", runs
   `calibrate(context)` (the device's calibration; its result is not used),
   appends the entry and writes the file; the entry is written whether or not
   the calibration succeeded. Returns 0, COSAPI_ARGUMENTBAD for a null serial
   number or callback, or the code of the configuration load. */
uint32_t BVBio_Util_SmartCalibrate(const unsigned char *serialNumber, size_t length,
                                   uint32_t (*calibrate)(void *context), void *context);

#ifdef __cplusplus
}
#endif
