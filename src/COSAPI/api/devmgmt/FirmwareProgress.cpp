#include "COSAPI/api/devmgmt/FirmwareProgress.h"

namespace cosapi {
namespace devmgmt {

size_t progressPercent(size_t done, size_t total) {
    if (total == 0) return 100;
    const double percent = static_cast<double>(done) / static_cast<double>(total) * 100.0;
    if (percent >= 100.0) return 100;
    return static_cast<size_t>(percent);
}

void reportProgress(COSAPI_ProgressFunc progress, void *user, size_t percent) {
    if (progress) progress(user, percent);
}

}  // namespace devmgmt
}  // namespace cosapi
