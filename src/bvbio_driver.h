// The driver's face to the biometric framework: the exported configure entry
// and the lifecycle operations it installs in the framework's record.
#pragma once

#include <biometric_common.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Fills the framework's record from the driver configuration and installs the
   operation table. 0, or -1 (configuration missing or invalid, or a hardware
   type the driver does not drive, or "uart" without paths). Exported. */
int ops_configure(bio_dev *dev, GKeyFile *conf);

/* Logs and returns 0. */
int ops_driver_init(bio_dev *dev);
/* Releases what ops_configure allocated: the two names and the USB table. */
void ops_free(bio_dev *dev);
/* The number of modules offered to the framework: 1 or 0. Tries the firmware
   update of the first module found. */
int ops_discover(bio_dev *dev);
/* Connects the module (or confirms the connection held), calibrates it once
   per serial number and resynchronises the feature database after a fresh
   connection that follows a detach (or the first one). 0 or -1. */
int ops_open(bio_dev *dev);
/* The device stays connected; only the framework status is cycled. */
void ops_close(bio_dev *dev);
/* Hot-plug reports: attach only logs; detach asks for a resynchronisation at
   the next open that builds a fresh connection. */
void ops_attach(bio_dev *dev);
void ops_detach(bio_dev *dev);

#ifdef __cplusplus
}
#endif
