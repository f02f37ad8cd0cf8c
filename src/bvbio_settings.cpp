/*
 * Both limits live in atomics, so readers on any thread see a test's change. Each setter maps zero
 * back to its named default.
 */
#include "bvbio_settings.h"

#include <atomic>

namespace bvbio {
namespace settings {
namespace {

std::atomic<size_t> g_failedPollLimit{kDefaultFailedPollLimit};
std::atomic<size_t> g_configLogLimit{kDefaultConfigLogLimit};

}  // namespace

size_t failedPollLimit() { return g_failedPollLimit.load(); }

void setFailedPollLimitForTesting(size_t limit) { g_failedPollLimit = limit ? limit : kDefaultFailedPollLimit; }

size_t configLogLimit() { return g_configLogLimit.load(); }

void setConfigLogLimitForTesting(size_t limit) { g_configLogLimit = limit ? limit : kDefaultConfigLogLimit; }

}  // namespace settings
}  // namespace bvbio
