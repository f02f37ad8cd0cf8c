/*
 * Locks a QuorinEx disk by sending its lock command through the disk's transport binding, after
 * testing that the binding has a transport and that a status parser exists.
 */
#include "COSAPI/api/disk/DiskAPI_QuorinEx.h"

#include "COSAPI/transport/CmdSet.h"

using namespace cosapi::massdisk;

DiskAPI_QuorinEx::DiskAPI_QuorinEx(MassDiskLink link) : m_link(link), m_recvParser(new RecvParser_QuorinEx) {}

DiskAPI_QuorinEx::~DiskAPI_QuorinEx() = default;

uint32_t DiskAPI_QuorinEx::lockDisk(void *handle, void *context, size_t) {
    if (!m_link.present()) return COSAPI_BASEAPI_INVALID;
    if (!m_recvParser) return COSAPI_RECVPARSER_INVALID;
    CmdSet_QuorinEx reply;
    return m_link.quorin(handle, context, QUORIN_EX_CMD_LOCK_DISK, 0x00, 0x00, reply);
}
