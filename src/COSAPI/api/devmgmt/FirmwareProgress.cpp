/*
 * Computes and reports transfer progress and unpacks the variadic image arguments, advancing the
 * caller's va_list in place.
 */
#include "COSAPI/api/devmgmt/FirmwareProgress.h"

namespace cosapi {
namespace devmgmt {

size_t progressPercent(size_t done, size_t total) {
    if (total == 0) return 100;
    // For example, 1 of 3 gives 33.33 and returns 33; a done larger than total is capped at 100.
    const double percent = static_cast<double>(done) / static_cast<double>(total) * 100.0;
    if (percent >= 100.0) return 100;
    return static_cast<size_t>(percent);
}

void reportProgress(COSAPI_ProgressFunc progress, void *user, size_t percent) {
    if (progress) progress(user, percent);
}

ImageArgs imageArgs(va_list &args) {
    ImageArgs out;
    out.image = va_arg(args, const unsigned char *);
    out.length = va_arg(args, size_t);
    out.progress = va_arg(args, COSAPI_ProgressFunc);
    out.user = va_arg(args, void *);
    return out;
}

bool updateArgs(va_list &args, ImageArgs *out) {
    *out = imageArgs(args);
    // The kind is read after the four image arguments, so the caller must pass them in that order.
    return va_arg(args, int) == 1;
}

}  // namespace devmgmt
}  // namespace cosapi
