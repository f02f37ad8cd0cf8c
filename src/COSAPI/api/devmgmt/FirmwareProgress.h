// Progress of a firmware transfer as the callers' callbacks see it.
#pragma once

#include <stddef.h>

#include "COSAPI/COSAPIType.h"

namespace cosapi {
namespace devmgmt {

// The share of an image handled so far in percent: done ÷ total × 100 in
// double precision, truncated toward zero, at most 100; 100 for an empty image.
size_t progressPercent(size_t done, size_t total);

// Calls progress(user, percent) when a callback is given.
void reportProgress(COSAPI_ProgressFunc progress, void *user, size_t percent);

}  // namespace devmgmt
}  // namespace cosapi
