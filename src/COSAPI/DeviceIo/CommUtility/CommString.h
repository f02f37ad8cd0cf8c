// Conversion between bytes and hexadecimal text, and space removal.
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Parses hex text into bytes. A null output asks for the length (text length / 2). */
uint32_t CommUtil_String2Hex(const char *text, unsigned char *out, size_t *length);

/* Formats bytes as hex text with a terminating NUL (2n + 1 characters);
   upper-case digits when the flag is 1. A null output asks for the length. */
uint32_t CommUtil_Hex2String(const unsigned char *bytes, size_t count, char *out, size_t *length, int upperCase);

/* Removes every space character (0x20) in place. */
uint32_t CommUtil_TrimString(char *text);

#ifdef __cplusplus
}
#endif
