/*
 * Joins a fixed path to one process-wide root prefix, guarded by a mutex so that tests can move
 * the prefix while other threads build paths.
 */
#include "bvbio_paths.h"

#include <mutex>

namespace bvbio {
namespace {

std::mutex &rootMutex() {
    static std::mutex m;
    return m;
}

std::string &rootPrefix() {
    static std::string root;
    return root;
}

}  // namespace

// A null fixedPath gives the prefix alone; with no prefix set, the result is fixedPath unchanged.
std::string path(const char *fixedPath) {
    std::lock_guard<std::mutex> lock(rootMutex());
    std::string full = rootPrefix();
    if (fixedPath) full += fixedPath;
    return full;
}

// Trailing slashes are stripped, so "/tmp/x//" becomes "/tmp/x", and "/" becomes empty, which
// means the real paths.
std::string setPathRootForTesting(const std::string &root) {
    std::lock_guard<std::mutex> lock(rootMutex());
    std::string previous = rootPrefix();
    rootPrefix() = root;
    // "/tmp/x/" + "/etc/..." would give a double slash; keep the prefix bare.
    while (rootPrefix().size() > 1 && rootPrefix().back() == '/') rootPrefix().pop_back();
    if (rootPrefix() == "/") rootPrefix().clear();
    return previous;
}

}  // namespace bvbio
