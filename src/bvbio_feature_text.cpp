#include "bvbio_feature_text.h"

#include <cstdio>
#include <cstring>

namespace bvbio {

bool indexNamePrintable(int index, const char *name) {
    if (!name) return false;
    const int length = std::snprintf(nullptr, 0, "I:%04d(%s),", index, name);
    return length >= 0 && static_cast<size_t>(length) < kFrameworkPrintBuffer;
}

size_t utf8CutPoint(const char *text, size_t length, size_t limit) {
    if (length <= limit) return length;
    // Back up over the continuation bytes (10xxxxxx) of one character, at most
    // three, so no character is split; text that is no UTF-8 is cut as it is.
    const auto continuation = [text](size_t i) { return (static_cast<unsigned char>(text[i]) & 0xC0u) == 0x80u; };
    size_t cut = limit;
    while (cut > 0 && limit - cut < 3 && continuation(cut)) --cut;
    return continuation(cut) ? limit : cut;
}

std::string boundedText(const char *text, size_t limit) {
    if (!text) return "(null)";
    const size_t length = std::strlen(text);
    if (length <= limit) return std::string(text, length);
    return std::string(text, utf8CutPoint(text, length, limit)) + "...(cut, " + std::to_string(length) + " bytes)";
}

std::string featureLine(int uid, int biotype, const char *driver, int index, const char *name, size_t samples) {
    return "uid=" + std::to_string(uid) + ", biotype=" + std::to_string(biotype) +
           ", driver=" + boundedText(driver, kLoggedNameBytes) + ", index=" + std::to_string(index) +
           ", name=" + boundedText(name, kLoggedNameBytes) + ", samples=" + std::to_string(samples);
}

}  // namespace bvbio
