// The progress report of a firmware image on its way into a loader.
#pragma once

#include <stddef.h>

// Logs "update firmware: <progress>" (the share sent, in percent). The driver
// passes no user data.
void update_firmware_callback(void *user, size_t progress);
