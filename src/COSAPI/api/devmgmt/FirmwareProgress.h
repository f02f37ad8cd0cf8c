// Progress of a firmware transfer as the callers' callbacks see it, and the
// image arguments of the variadic firmware operations.
#pragma once

#include <stdarg.h>
#include <stddef.h>

#include "COSAPI/COSAPIType.h"

namespace cosapi {
namespace devmgmt {

// The share of an image handled so far in percent: done ÷ total × 100 in
// double precision, truncated toward zero, at most 100; 100 for an empty image.
size_t progressPercent(size_t done, size_t total);

// Calls progress(user, percent) when a callback is given.
void reportProgress(COSAPI_ProgressFunc progress, void *user, size_t percent);

// The image arguments of downloadCOS and updateCOS, read from args in their
// fixed order: image, its length (size_t), progress callback, its argument;
// args then stands after them.
struct ImageArgs {
    const unsigned char *image;
    size_t length;
    COSAPI_ProgressFunc progress;
    void *user;
};
ImageArgs imageArgs(va_list &args);

// The arguments of updateCOS: the image arguments, then the firmware kind (an
// int). False when the kind is not 1, a fingerprint module's firmware.
bool updateArgs(va_list &args, ImageArgs *out);

}  // namespace devmgmt
}  // namespace cosapi
