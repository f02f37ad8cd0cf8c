// The firmware images linked into this binary. The build generates the one
// definition of linkedFirmwareImages (cmake/Firmware.cmake): the images of the
// folder given at configure time for the plug-in, stand-in images for the
// test and benchmark programs, or none. The bytes live in read-only data.
#pragma once

#include <stddef.h>

struct LinkedFirmwareImage {
    const char *name;           // the firmware name, e.g. "bld_3069"
    const unsigned char *data;  // the image bytes
    size_t size;                // their number
};

// The linked images and their number in *count (0, and possibly a null
// result, when the binary carries none).
const LinkedFirmwareImage *linkedFirmwareImages(size_t *count);
