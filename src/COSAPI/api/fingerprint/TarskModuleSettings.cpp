/*
 * Holds the two image-poll limits as separate atomics with no shared lock, so each getter and
 * setter is a single atomic load or store. resetSettings writes both defaults back one after the
 * other.
 */
#include "COSAPI/api/fingerprint/TarskModuleSettings.h"

#include <atomic>

namespace cosapi {
namespace tarsk {

namespace {

std::atomic<uint64_t> g_imagePollTimeoutMs{kDefaultImagePollTimeoutMs};
std::atomic<uint32_t> g_imagePollLimit{kDefaultImagePollLimit};

}  // namespace

uint64_t imagePollTimeoutMs() { return g_imagePollTimeoutMs.load(); }
void setImagePollTimeoutMs(uint64_t milliseconds) { g_imagePollTimeoutMs.store(milliseconds); }
uint32_t imagePollLimit() { return g_imagePollLimit.load(); }
void setImagePollLimit(uint32_t polls) { g_imagePollLimit.store(polls); }

void resetSettings() {
    g_imagePollTimeoutMs.store(kDefaultImagePollTimeoutMs);
    g_imagePollLimit.store(kDefaultImagePollLimit);
}

}  // namespace tarsk
}  // namespace cosapi
