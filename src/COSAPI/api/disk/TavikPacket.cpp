#include "COSAPI/api/disk/TavikPacket.h"

#include "COSAPI/DeviceIo/CommUtility/alg_util.h"
#include "COSAPI/api/devmgmt/DevAPI_PassThrough.h"
#include "COSAPI/transport/BaseAPIEx_HIDKey.h"
#include "COSAPI/transport/CmdSet.h"
#include "COSAPI/transport/ProtocalParam_HIDKey.h"

namespace cosapi {
namespace tavik {

commutil::SecureBytes packet(unsigned char command, const unsigned char *data, size_t length) {
    static const unsigned char kChallengeTail[] = {0xA4, 0x02};
    // The lock command's two bytes, and the end of every packet with data.
    static const unsigned char kZeroTail[] = {0x00, 0x00};
    // The two fixed packets: the command byte alone, then their own two bytes.
    const size_t declared = data == nullptr ? 1 : length + 1;
    const unsigned char head[] = {0xEF, 0x01, 0xFF, 0xFF, 0x00, 0x00, static_cast<unsigned char>(declared >> 8),
                                  static_cast<unsigned char>(declared), command};
    commutil::SecureBytes out;
    out.reserve(sizeof head + (data == nullptr ? 2 : length + 2));
    out.append(head, sizeof head);
    if (data == nullptr) {
        out.append(command == TAVIK_CMD_GET_CHALLENGE ? kChallengeTail : kZeroTail, 2);
        return out;
    }
    out.append(data, length);
    out.append(kZeroTail, 2);
    return out;
}

uint32_t exchange(BaseAPIEx_HIDKey &transport, void *handle, void *context, const commutil::SecureBytes &packet,
                  commutil::SecureBytes *answer) {
    CmdSet_BinStream request;
    uint32_t rc = request.compose(packet.data(), packet.size());
    if (rc != COSAPI_OK) return rc;
    CmdSet_BinStream reply;
    rc = reply.resetInData();
    if (rc != COSAPI_OK) return rc;
    ProtocalParam_HIDKey param;
    rc = transport.sendCommand(handle, context, nullptr, nullptr, &param, &request, &reply);
    if (rc != COSAPI_OK) return rc;
    if (answer) answer->assign(reply.m_inData.get(), reply.m_inLen);
    // The answer may carry a challenge: the reply set's buffer wipes itself when it goes.
    return cosapi::devmgmt::streamStatus(reply);
}

}  // namespace tavik
}  // namespace cosapi
