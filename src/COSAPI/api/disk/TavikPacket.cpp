#include "COSAPI/api/disk/TavikPacket.h"

#include "COSAPI/DeviceIo/CommUtility/alg_util.h"
#include "COSAPI/api/devmgmt/DevAPI_PassThrough.h"
#include "COSAPI/transport/BaseAPIEx_HIDKey.h"
#include "COSAPI/transport/CmdSet.h"
#include "COSAPI/transport/ProtocalParam_HIDKey.h"

namespace cosapi {
namespace tavik {

std::vector<unsigned char> packet(unsigned char command, const unsigned char *data, size_t length) {
    static const unsigned char kChallengeTail[] = {0xA4, 0x02};
    static const unsigned char kLockTail[] = {0x00, 0x00};
    if (data == nullptr) {
        // The two fixed packets: the command byte alone, then their own two bytes.
        std::vector<unsigned char> out = {0xEF, 0x01, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x01, command};
        const unsigned char *tail = command == TAVIK_CMD_GET_CHALLENGE ? kChallengeTail : kLockTail;
        out.insert(out.end(), tail, tail + 2);
        return out;
    }
    const size_t declared = length + 1;
    std::vector<unsigned char> out = {0xEF, 0x01, 0xFF, 0xFF, 0x00, 0x00, static_cast<unsigned char>(declared >> 8),
                                      static_cast<unsigned char>(declared), command};
    out.insert(out.end(), data, data + length);
    out.push_back(0x00);
    out.push_back(0x00);
    return out;
}

uint32_t exchange(BaseAPIEx_HIDKey &transport, void *handle, void *context, const std::vector<unsigned char> &packet,
                  std::vector<unsigned char> *answer) {
    CmdSet_BinStream request;
    uint32_t rc = request.compose(packet.data(), packet.size());
    if (rc != COSAPI_OK) return rc;
    CmdSet_BinStream reply;
    rc = reply.resetInData();
    if (rc != COSAPI_OK) return rc;
    ProtocalParam_HIDKey param;
    rc = transport.sendCommand(handle, context, nullptr, nullptr, &param, &request, &reply);
    if (rc != COSAPI_OK) return rc;
    if (answer) answer->assign(reply.m_inData.get(), reply.m_inData.get() + reply.m_inLen);
    rc = cosapi::devmgmt::streamStatus(reply);
    // The answer may carry a challenge: nothing of it stays in the receive buffer.
    if (reply.m_inLen != 0) OPENSSL_cleanse(reply.m_inData.get(), reply.m_inLen);
    return rc;
}

}  // namespace tavik
}  // namespace cosapi
