/*
 * Sends the TAVIK lock packet over the HID transport once both the transport and the reply parser
 * are present. The transport is checked before the parser, and the parser is created and owned
 * here.
 */
#include "COSAPI/api/disk/DiskAPI_FPDiskTAVIK.h"

#include "COSAPI/api/disk/TavikPacket.h"
#include "COSAPI/transport/BaseAPIEx_HIDKey.h"

using namespace cosapi::tavik;

DiskAPI_FPDiskTAVIK::DiskAPI_FPDiskTAVIK(BaseAPIEx_HIDKey *transport)
    : m_baseAPI(transport), m_recvParser(new RecvParser_SKF) {}

DiskAPI_FPDiskTAVIK::~DiskAPI_FPDiskTAVIK() = default;

uint32_t DiskAPI_FPDiskTAVIK::lockDisk(void *handle, void *context, size_t) {
    if (!m_baseAPI) return COSAPI_BASEAPI_INVALID;
    if (!m_recvParser) return COSAPI_RECVPARSER_INVALID;
    return exchange(*m_baseAPI, handle, context, packet(TAVIK_CMD_LOCK_DISK, nullptr, 0));
}
