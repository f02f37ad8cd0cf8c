/*
 * Forwards each exchange of a mass-storage disk API object to whichever of its two transports it
 * was built with, testing the CommMassEx pointer first. Every send builds a fresh parameter record
 * of that transport and passes null for the channel key and control record. quorin composes the
 * request, prepares the reply's receive buffer, exchanges and maps the echoed command and status;
 * the apdu overloads stack composing and dropping the answer on top of the exchange that prepares
 * the reply buffer. Two free helpers copy a version reply into device information and wipe sets
 * that carried secrets.
 */
#include "COSAPI/api/disk/MassDiskLink.h"

#include <cstring>

#include "COSAPI/api/devmgmt/DevAPI_PassThrough.h"
#include "COSAPI/transport/BaseAPIEx_CommMassEx.h"
#include "COSAPI/transport/BaseAPIEx_DiskBV206.h"
#include "COSAPI/transport/CmdSet_APDU.h"
#include "COSAPI/transport/RecvParser.h"

namespace cosapi {
namespace massdisk {

namespace {

// A parameter record of the mass-storage transport that starts from the
// standard values.
struct StandardCommMassExParam : ProtocalParam_CommMassEx {
    // Starts from the transport's standard values rather than a default-constructed record, so
    // every exchange on CommMassEx uses the same settings.
    StandardCommMassExParam() : ProtocalParam_CommMassEx(ProtocalParam_CommMassEx::standard()) {}
};

}  // namespace

BaseAPIEx *MassDiskLink::transport() const {
    // Each constructor sets only one of the two pointers, so at most one branch applies.
    if (m_commMassEx) return m_commMassEx;
    return m_diskBV206;
}

uint32_t MassDiskLink::initCommunicateMutex(const unsigned char *name, size_t length) {
    BaseAPIEx *t = transport();
    // Without a transport nothing is initialised and COSAPI_BASEAPI_INVALID is returned.
    if (!t) return COSAPI_BASEAPI_INVALID;
    return t->initCommunicateMutex(name, length);
}

uint32_t MassDiskLink::sendCommand(void *handle, void *context, const CmdSet &request, CmdSet &reply) {
    if (m_commMassEx) {
        // A new record per call means no parameter state carries over from one exchange to the
        // next.
        StandardCommMassExParam param;
        return m_commMassEx->sendCommand(handle, context, nullptr, nullptr, &param, &request, &reply);
    }
    if (m_diskBV206) {
        ProtocalParam_DiskBV206 param;
        return m_diskBV206->sendCommand(handle, context, nullptr, nullptr, &param, &request, &reply);
    }
    return COSAPI_BASEAPI_INVALID;
}

uint32_t MassDiskLink::sendOutput(void *handle, void *context, const CmdSet &request) {
    if (m_commMassEx) {
        StandardCommMassExParam param;
        return m_commMassEx->sendOutput(handle, context, nullptr, nullptr, &param, &request);
    }
    if (m_diskBV206) {
        ProtocalParam_DiskBV206 param;
        return m_diskBV206->sendOutput(handle, context, nullptr, nullptr, &param, &request);
    }
    return COSAPI_BASEAPI_INVALID;
}

uint32_t MassDiskLink::sendInput(void *handle, void *context, CmdSet &reply) {
    if (m_commMassEx) {
        StandardCommMassExParam param;
        return m_commMassEx->sendInput(handle, context, nullptr, nullptr, &param, &reply);
    }
    if (m_diskBV206) {
        ProtocalParam_DiskBV206 param;
        return m_diskBV206->sendInput(handle, context, nullptr, nullptr, &param, &reply);
    }
    return COSAPI_BASEAPI_INVALID;
}

uint32_t MassDiskLink::quorin(void *handle, void *context, unsigned char command, unsigned char p1, unsigned char p2,
                              const unsigned char *data, size_t length, CmdSet_QuorinEx &request,
                              CmdSet_QuorinEx &reply) {
    // A compose failure returns before reply is touched; the receive buffer is reset before
    // sending, and a transport failure comes back unchanged without any status mapping.
    uint32_t rc = request.compose(command, p1, p2, data, length);
    if (rc != COSAPI_OK) return rc;
    rc = reply.resetInData();
    if (rc != COSAPI_OK) return rc;
    rc = sendCommand(handle, context, request, reply);
    if (rc != COSAPI_OK) return rc;
    // Only a completed exchange reaches the mapping; the reply data stays in reply for the caller
    // whatever status results.
    return RecvParser_QuorinEx::receiveData2COSRet(reply.m_replyCmd, reply.m_status);
}

uint32_t MassDiskLink::quorin(void *handle, void *context, unsigned char command, unsigned char p1, unsigned char p2,
                              CmdSet_QuorinEx &reply) {
    // The request set is local and carries no command data; it is discarded on return.
    CmdSet_QuorinEx request;
    return quorin(handle, context, command, p1, p2, nullptr, 0, request, reply);
}

uint32_t MassDiskLink::apdu(void *handle, void *context, const CmdSet_UKeyEx &request, CmdSet_UKeyEx &reply) {
    // The reply buffer is reset even when neither transport is set, which then answers
    // COSAPI_BASEAPI_INVALID.
    const uint32_t rc = reply.resetInData();
    if (rc != COSAPI_OK) return rc;
    if (m_commMassEx) {
        return devmgmt::apduExchange<StandardCommMassExParam>(*m_commMassEx, handle, context, nullptr, request,
                                                              reply);
    }
    if (m_diskBV206) {
        return devmgmt::apduExchange<ProtocalParam_DiskBV206>(*m_diskBV206, handle, context, nullptr, request,
                                                              reply);
    }
    return COSAPI_BASEAPI_INVALID;
}

uint32_t MassDiskLink::apdu(void *handle, void *context, unsigned char ins, const unsigned char *data, size_t length,
                            CmdSet_UKeyEx &reply) {
    CmdSet_UKeyEx request;
    // Case 3 APDU: CLA 80, P1 and P2 zero, the data as its body.
    const uint32_t rc = request.compose(SKF_DISK_CLA, ins, 0x00, 0x00, data, length);
    if (rc != COSAPI_OK) return rc;
    return apdu(handle, context, request, reply);
}

uint32_t MassDiskLink::apdu(void *handle, void *context, unsigned char ins, const unsigned char *data,
                            size_t length) {
    // The answer is dropped; only the mapped status reaches the caller.
    CmdSet_UKeyEx reply;
    return apdu(handle, context, ins, data, length, reply);
}

uint32_t MassDiskLink::raw(void *handle, void *context, const unsigned char *command, size_t length,
                           unsigned char *reply, size_t *replyLength) {
    // CommMassEx is used when set; otherwise the DiskBV206 pointer is handed to rawPassThrough.
    if (m_commMassEx) {
        return devmgmt::rawPassThrough<StandardCommMassExParam>(m_commMassEx, handle, context, nullptr, command,
                                                                length, reply, replyLength);
    }
    return devmgmt::rawPassThrough<ProtocalParam_DiskBV206>(m_diskBV206, handle, context, nullptr, command, length,
                                                            reply, replyLength);
}

uint32_t storeVersionText(const CmdSet &reply, _COSAPI_DevInfo *info) {
    // Clearing first leaves the field empty when the reply is rejected; the minus one keeps room
    // for the terminating zero, so with 128 bytes of field a 127-byte reply fits and a 128-byte
    // one fails.
    std::memset(info->szVersion, 0, sizeof(info->szVersion));
    if (reply.m_inLen > sizeof(info->szVersion) - 1) return COSAPI_RECEIVE_DATA_INVALID;
    // A zero-length reply skips the copy, so an absent receive buffer is never read.
    if (reply.m_inLen != 0) std::memcpy(info->szVersion, reply.m_inData.get(), reply.m_inLen);
    return COSAPI_OK;
}

void wipe(CmdSet_QuorinEx &set) {
    // Both buffers are wiped, the owned command copy and the receive buffer, so secret bytes sent
    // or received do not outlive the exchange.
    set.m_ownedData.wipe();
    set.m_inData.wipe();
}

}  // namespace massdisk
}  // namespace cosapi
