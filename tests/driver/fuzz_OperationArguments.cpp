// The arguments a D-Bus caller hands the operations (uid, index, finger
// name), as the driver checks and logs them: the name check of an enrolment
// must agree with the framework's own print, and the driver's log line of an
// entry stays bounded and never splits a character of the name.
//
// Input: 4 bytes uid, 4 bytes index (host order), then the name (a NUL ends
// it, as in a C string from D-Bus).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "bvbio_feature_text.h"

namespace {

// The length of the framework's print of an entry's index and name.
size_t frameworkPrintLength(int index, const char *name) {
    const int n = std::snprintf(nullptr, 0, "I:%04d(%s),", index, name);
    return n < 0 ? SIZE_MAX : static_cast<size_t>(n);
}

bool continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0u) == 0x80u; }

// Whether `cut` is `whole` itself, or a prefix of `whole` followed by the cut
// mark: at most `limit` bytes, and shorter (by at most three bytes) only to
// end before a character that runs past the limit.
bool boundedPrefix(const std::string &cut, const std::string &whole, size_t limit) {
    if (cut == whole) return whole.size() <= limit;
    const size_t mark = cut.rfind("...(cut, ");
    if (mark == std::string::npos || mark > limit || mark + 3 < limit) return false;
    if (whole.compare(0, mark, cut, 0, mark) != 0) return false;
    if (mark == limit) return true;
    // Cut before a character that starts at `mark` and runs past the limit.
    if (continuation(whole[mark])) return false;
    for (size_t i = mark + 1; i <= limit; ++i) {
        if (!continuation(whole[i])) return false;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 8) return 0;
    int uid = 0;
    int index = 0;
    std::memcpy(&uid, data, 4);
    std::memcpy(&index, data + 4, 4);
    const std::string name(reinterpret_cast<const char *>(data + 8), size - 8);
    const char *text = name.c_str();  // stops at a NUL like the name the framework passes
    const std::string asPassed(text);

    const bool printable = bvbio::indexNamePrintable(index, text);
    if (printable != (frameworkPrintLength(index, text) < bvbio::kFrameworkPrintBuffer)) abort();
    if (bvbio::indexNamePrintable(index, nullptr)) abort();

    const std::string line = bvbio::featureLine(uid, 0, text, index, text, 1);
    // Two bounded texts, the numbers and the field names.
    if (line.size() > 2 * (bvbio::kLoggedNameBytes + 40) + 120) abort();
    if (!boundedPrefix(bvbio::boundedText(text, bvbio::kLoggedNameBytes), asPassed, bvbio::kLoggedNameBytes))
        abort();
    return 0;
}
