// Every fixed path of the driver, defined once. Code never spells a path
// itself: it asks for the path under the current root with bvbio::path().
#pragma once

#include <string>

namespace bvbio {
namespace paths {

// The driver's JSON configuration (in the framework's configuration folder).
constexpr const char kConfigFile[] = "/etc/biometric-auth/extra.conf.d//brintavel-k730r.json";
// The firmware setup's user store, published by the kernel.
constexpr const char kBiosInfoFile[] = "/proc/bios_info";
// The per-finger file store.
constexpr const char kFingerStoreDir[] = "/etc/brintavel/k730r/storage/";
// Host template folder of the match-on-host modules.
constexpr const char kHostTemplateDir[] = "/etc/bvfingers/biometric-fingerprint-driver-brintavel-k730r/";
// Decision data of the match-on-host algorithms.
constexpr const char kAlgorithmDir[] = "/etc/bvfingeralg/";
// Fingerprint image dumps.
constexpr const char kImageDumpDir[] = "/etc/bvbiometric/";

}  // namespace paths

// The fixed path as the process sees it: the root prefix followed by the
// path. Without a root prefix this is the path itself.
std::string path(const char *fixedPath);

// Internal, for tests: puts every fixed path under the folder `root` (an
// empty text restores the real paths). Returns the previous prefix. The
// driver library does not export it.
std::string setPathRootForTesting(const std::string &root);

}  // namespace bvbio
