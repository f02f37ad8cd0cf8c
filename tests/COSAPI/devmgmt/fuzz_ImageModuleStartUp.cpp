// Module replies read by the device APIs of the image editions (MOH160, MOH96,
// MOH, G3) and of the secure-sensor modules (MOS) at start-up and after it:
// the system parameters, the channel IV (0xB1), the channel key (0xB5), the
// module's signature over the start-up challenge (0xB4) and the device
// information. Whatever the module answers, each call answers 0 or a defined
// code, a signature that does not verify never connects a secure-sensor
// module, and no field of the device information is filled beyond its size.
//
// Input: byte 0 picks the class; then the replies (tests/COSAPI/transport/
// ModuleReplyFuzz.h), as plain module packets.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "COSAPI/api/devmgmt/DevAPI_WBFMOHFPModule.h"
#include "COSAPI/api/devmgmt/DevAPI_WBFMOSFPModule.h"
#include "COSAPI/transport/BaseAPIEx_WBFKey.h"
#include "tests/COSAPI/transport/ModuleReplyFuzz.h"

namespace {

constexpr int kFuzzType = 9285;

std::unique_ptr<DevAPI_WBFMOCFPModulePure> make(uint8_t selector, BaseAPIEx_WBFKey *transport) {
    switch (selector % 6) {
        case 0: return std::make_unique<DevAPI_WBFMOH160FPModule>(transport, 68);
        case 1: return std::make_unique<DevAPI_WBFMOH96FPModule>(transport, 69);
        case 2: return std::make_unique<DevAPI_WBFMOHFPModule>(transport, 72);
        case 3: return std::make_unique<DevAPI_WBFMOHG3FPModule>(transport, 167, 6, 6);
        default: return std::make_unique<DevAPI_WBFMOSFPModule>(transport, 54);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1) return 0;
    DeviceIoHandle *handle = modulefuzz::connect(kFuzzType, data + 1, size - 1);
    if (!handle) return 0;

    BaseAPIEx_WBFKey transport;
    std::unique_ptr<DevAPI_WBFMOCFPModulePure> api = make(data[0], &transport);
    const bool secure = data[0] % 6 >= 4;
    const unsigned char name[] = "fuzz";
    const uint32_t rc = api->initdevice(handle, nullptr, name, sizeof(name) - 1);
    modulefuzz::check(rc);
    if (transport.cryptParam().m_ivLen > CmdCryptParam::BUFFER_SIZE) __builtin_trap();
    // The fuzzer cannot sign for the module-authentication key (and cannot
    // answer under a fresh session key): a secure-sensor module never connects.
    if (secure && rc == COSAPI_OK) __builtin_trap();

    unsigned int supported = 0;
    modulefuzz::check(api->getSupportedDevInfo(&supported));
    _COSAPI_DevInfo info;
    std::memset(&info, 0, sizeof(info));
    modulefuzz::check(api->getDeviceInfo(handle, nullptr, supported, &info));
    if (std::memchr(info.szVersion, '\0', sizeof(info.szVersion)) == nullptr) __builtin_trap();

    unsigned char signature[64];
    size_t signatureLength = sizeof(signature);
    const unsigned char message[4] = {1, 2, 3, 4};
    modulefuzz::check(api->signWithSM2(handle, nullptr, message, sizeof(message), signature, &signatureLength));
    if (signatureLength > sizeof(signature)) __builtin_trap();
    return 0;
}
