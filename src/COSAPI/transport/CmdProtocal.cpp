/*
 * Default sync-byte operations of the framing base: each answers COSAPI_NOT_SUPPORTED, so only
 * framings that override them can resynchronise.
 */
#include "COSAPI/transport/CmdProtocal.h"

uint32_t CmdProtocal::getSyncByteLen(size_t *) { return COSAPI_NOT_SUPPORTED; }

uint32_t CmdProtocal::checkSyncBytes(const unsigned char *, size_t) { return COSAPI_NOT_SUPPORTED; }

uint32_t CmdProtocal::checkSyncByte(unsigned char, size_t) { return COSAPI_NOT_SUPPORTED; }
