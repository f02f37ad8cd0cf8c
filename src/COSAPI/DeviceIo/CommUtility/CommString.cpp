/*
 * Converts between bytes and hex text and strips spaces on caller buffers; a null output pointer
 * turns a conversion into a size query that only sets *length.
 */
#include "COSAPI/DeviceIo/CommUtility/CommString.h"

#include <cstring>

#include "COSAPI/DeviceIo/CommUtility/CommLog.h"

namespace {

// Returns the nibble value, or -1 for any non-hex character.
int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

}  // namespace

extern "C" {

uint32_t CommUtil_String2Hex(const char *text, unsigned char *out, size_t *length) {
    if (!text || !length) return COMMUTIL_ARGUMENTBAD;
    const size_t n = std::strlen(text);
    // Empty or odd-length text is rejected before any output is written.
    if (n == 0 || n % 2 != 0) return COMMUTIL_ARGUMENTBAD;
    if (!out) {
        *length = n / 2;
        return COMMUTIL_OK;
    }
    if (*length < n / 2) return COMMUTIL_BUFFER_TOO_SMALL;
    for (size_t i = 0; i < n; i += 2) {
        int hi = hexDigit(text[i]);
        int lo = hexDigit(text[i + 1]);
        // A bad digit stops the loop with earlier bytes already written and *length unchanged.
        if (hi < 0 || lo < 0) return COMMUTIL_ARGUMENTBAD;
        // For example "0aFF" yields 0x0A then 0xFF, with *length 2.
        out[i / 2] = static_cast<unsigned char>((hi << 4) | lo);
    }
    *length = n / 2;
    return COMMUTIL_OK;
}

uint32_t CommUtil_Hex2String(const unsigned char *bytes, size_t count, char *out, size_t *length, int upperCase) {
    if (count == 0 || !bytes || !length) return COMMUTIL_ARGUMENTBAD;
    // Example: three bytes need 2 * 3 + 1 = 7 characters, the last being the NUL.
    const size_t need = 2 * count + 1;
    if (!out) {
        *length = need;
        return COMMUTIL_OK;
    }
    if (*length < need) return COMMUTIL_BUFFER_TOO_SMALL;
    // Only the value 1 selects upper case; any other value, such as 2, gives lower case.
    const char *digits = upperCase == 1 ? "0123456789ABCDEF" : "0123456789abcdef";
    for (size_t i = 0; i < count; ++i) {
        out[2 * i] = digits[bytes[i] >> 4];
        out[2 * i + 1] = digits[bytes[i] & 0x0F];
    }
    out[2 * count] = '\0';
    *length = need;
    return COMMUTIL_OK;
}

uint32_t CommUtil_TrimString(char *text) {
    if (!text || text[0] == '\0') return COMMUTIL_ARGUMENTBAD;
    char *w = text;
    for (const char *r = text; *r; ++r) {
        // The write pointer trails the read pointer, compacting in place; tabs and other
        // whitespace are kept, and an all-space string becomes empty.
        if (*r != ' ') *w++ = *r;
    }
    *w = '\0';
    return COMMUTIL_OK;
}

}  // extern "C"
