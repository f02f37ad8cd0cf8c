#include "bvbio_settings.h"

#include <atomic>

namespace bvbio {
namespace settings {
namespace {

std::atomic<size_t> g_failedPollLimit{kDefaultFailedPollLimit};

}  // namespace

size_t failedPollLimit() { return g_failedPollLimit.load(); }

void setFailedPollLimitForTesting(size_t limit) { g_failedPollLimit = limit ? limit : kDefaultFailedPollLimit; }

}  // namespace settings
}  // namespace bvbio
