// Settings of the driver: named defaults, defined once here, that a test
// changes through the setters below (internal: the driver library does not
// export them).
#pragma once

#include <stddef.h>

namespace bvbio {
namespace settings {

// Polls of one enrol or verify operation (the check before an enrolment
// included) that may fail to reach the module before the operation ends with
// COSAPI_COMMUNICATE_FAIL, even when every reconnection works.
constexpr size_t kDefaultFailedPollLimit = 10;

size_t failedPollLimit();
// Internal, for tests. 0 restores the default.
void setFailedPollLimitForTesting(size_t limit);

// Bytes of the configuration text the "readed config" and "written config"
// lines show: a longer text is cut there (at a UTF-8 character boundary) and
// its size named, so that the line stays one syslog datagram.
constexpr size_t kDefaultConfigLogLimit = 4096;

size_t configLogLimit();
// Internal, for tests. 0 restores the default.
void setConfigLogLimitForTesting(size_t limit);

}  // namespace settings
}  // namespace bvbio
