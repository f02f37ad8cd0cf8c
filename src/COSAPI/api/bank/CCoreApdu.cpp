/*
 * Implements the card's command helpers in the order an operation uses them. checkObjects guards
 * the transport and parser, and exchange builds one APDU, sends it and maps the status word.
 * appendAnswer gathers the answer data of one or more exchanges into a single buffer, and handBack
 * delivers that buffer through the caller's length-query convention. The reply object is shared
 * state: exchange fills it, and appendAnswer reads it.
 */
#include "COSAPI/api/bank/CCoreApdu.h"

#include <cstring>
#include <limits>

#include "COSAPI/transport/BaseAPIEx_CCore.h"
#include "COSAPI/transport/CmdSet_APDU.h"
#include "COSAPI/transport/RecvParser.h"

namespace cosapi {
namespace ccore {

uint32_t checkObjects(const BaseAPIEx_CCore *transport, const RecvParser_SKF *parser) {
    if (!transport) return COSAPI_BASEAPI_INVALID;
    if (!parser) return COSAPI_RECVPARSER_INVALID;
    return COSAPI_OK;
}

uint32_t exchange(BaseAPIEx_CCore &transport, void *handle, void *context, unsigned char ins, unsigned char p1,
                  unsigned char p2, const unsigned char *data, size_t length, CmdSet_UKeyEx &reply) {
    // The length is checked before compose, so 0x10000 bytes fails with no request built.
    if (length > kMaxLength16) return COSAPI_DATA_LEN_ERROR;
    CmdSet_UKeyEx request;
    // The data form also when there is no data: the card expects 00 00 00.
    uint32_t rc = request.compose(kCla, ins, p1, p2, data, length);
    if (rc != COSAPI_OK) return rc;
    // A reset failure stops the exchange before anything is sent.
    rc = reply.resetInData();
    if (rc != COSAPI_OK) return rc;
    ProtocalParam_CCore param;
    rc = transport.sendCommand(handle, context, transport.activeCryptParam(), nullptr, &param, &request, &reply);
    if (rc != COSAPI_OK) return rc;
    // The status word is mapped as an ordinary command, not a fingerprint one.
    return RecvParser_SKF::commandRet(reply.m_sw, /*fingerprintCommand=*/false);
}

void appendAnswer(const CmdSet_UKeyEx &reply, commutil::SecureBytes &joined) {
    // A null or empty answer adds nothing, so an exchange without data leaves the joined bytes as
    // they were.
    if (!reply.m_inData || reply.m_inLen == 0) return;
    joined.append(reply.m_inData.get(), reply.m_inLen);
}

uint32_t handBack(const unsigned char *bytes, size_t count, unsigned char *out, unsigned int *outLength) {
    if (!outLength) return COSAPI_ARGUMENTBAD;
    // A count above UINT_MAX cannot be stored in the 32-bit length, so it is rejected before any
    // store.
    if (count > std::numeric_limits<unsigned int>::max()) return COSAPI_DATA_LEN_ERROR;
    if (!out) {
        *outLength = static_cast<unsigned int>(count);
        return COSAPI_OK;
    }
    if (*outLength < count) return COSAPI_BUFFER_TOO_SMALL;
    // A zero count skips memcpy, so bytes may be null then.
    if (count != 0) std::memcpy(out, bytes, count);
    *outLength = static_cast<unsigned int>(count);
    return COSAPI_OK;
}

}  // namespace ccore
}  // namespace cosapi
