// Module replies read by the match-on-chip device API: whatever the status
// bytes and data lengths, start-up, device information, signature and raw
// packets answer 0 or a defined COSAPI code, and never fill a field beyond
// its size.
//
// Input: the replies of tests/COSAPI/transport/ModuleReplyFuzz.h, as plain
// module packets.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "COSAPI/DeviceIo/DeviceIo.h"
#include "COSAPI/api/devmgmt/DevAPI_WBFMOCFPModule.h"
#include "COSAPI/transport/BaseAPIEx_WBFKey.h"
#include "tests/COSAPI/transport/ModuleReplyFuzz.h"

namespace {

constexpr int kFuzzType = 9274;
using modulefuzz::check;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    DeviceIoHandle *handle = modulefuzz::connect(kFuzzType, data, size);
    if (!handle) return 0;

    BaseAPIEx_WBFKey transport;
    DevAPI_WBFMOCFPModule api(&transport, 198, 0);
    check(api.initdevice(handle, nullptr, nullptr, 512));
    if (transport.cryptParam().m_ivLen > CmdCryptParam::BUFFER_SIZE) __builtin_trap();

    _COSAPI_DevInfo info;
    std::memset(&info, 0, sizeof(info));
    check(api.getDeviceInfo(handle, nullptr, DevAPI_WBFMOCFPModulePure::kSupportedDevInfo, &info));
    if (std::memchr(info.szVersion, '\0', sizeof(info.szVersion)) == nullptr) __builtin_trap();

    unsigned char signature[64];
    size_t signatureLength = sizeof(signature);
    const unsigned char message[4] = {1, 2, 3, 4};
    check(api.signWithSM2(handle, nullptr, message, sizeof(message), signature, &signatureLength));
    if (signatureLength > sizeof(signature)) __builtin_trap();

    const unsigned char packet[] = {0xEF, 0x01, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x01, 0xA9};
    unsigned char reply[32];
    size_t replyLength = sizeof(reply);
    check(api.sendCommand(handle, nullptr, packet, sizeof(packet), reply, &replyLength));
    if (replyLength > sizeof(reply)) __builtin_trap();
    return 0;
}
