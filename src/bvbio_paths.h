// Every fixed path of the driver, defined once. Code never spells a path
// itself: it asks for the path under the current root with bvbio::path().
#pragma once

#include <string>

namespace bvbio {
namespace paths {

// The driver's JSON configuration (in the framework's configuration folder).
// The build installs the default configuration at this path: cmake/Targets.cmake
// reads the folder and the file name from this line, so keep it one line.
constexpr const char kConfigFile[] = "/etc/biometric-auth/extra.conf.d//brintavel-k730r.json";
// The firmware setup's user store, published by the kernel.
constexpr const char kBiosInfoFile[] = "/proc/bios_info";
// The per-finger file store.
constexpr const char kFingerStoreDir[] = "/etc/brintavel/k730r/storage/";
// The host template, decision-data and image-dump folders of the match-on-host
// modules belong to the device library (api/fingerprint/storage/StorageSettings.h).
// Per-user runtime folders; "<uid>/bus" in one is the user's session bus.
constexpr const char kUserRuntimeDir[] = "/run/user/";

}  // namespace paths

// The fixed path as the process sees it: the root prefix followed by the
// path. Without a root prefix this is the path itself.
std::string path(const char *fixedPath);

// Internal, for tests: puts every fixed path under the folder `root` (an
// empty text restores the real paths). Returns the previous prefix. The
// driver library does not export it.
std::string setPathRootForTesting(const std::string &root);

}  // namespace bvbio
