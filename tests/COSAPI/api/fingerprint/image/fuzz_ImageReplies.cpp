// Module replies read by the image-capture fingerprint APIs: whatever the
// status bytes and data lengths, images, frames and sensor parameters answer 0
// or a defined COSAPI code, never write beyond the caller's buffer and leave
// the length alone unless they answer 0.
//
// Input: the replies of tests/COSAPI/transport/ModuleReplyFuzz.h, as plain
// module packets.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "COSAPI/DeviceIo/DeviceIo.h"
#include "COSAPI/api/fingerprint/FPAPI_WBFImageModule.h"
#include "COSAPI/transport/BaseAPIEx_WBFKey.h"
#include "tests/COSAPI/transport/ModuleReplyFuzz.h"

namespace {

constexpr int kFuzzType = 9275;
using modulefuzz::check;

// An image or frame into a buffer of `size` bytes: on 0 the length fits the
// buffer, otherwise it is unchanged.
template <typename Call>
void handOver(size_t size, Call call) {
    std::vector<unsigned char> buffer(size);
    size_t length = size;
    const uint32_t rc = call(buffer.data(), &length);
    check(rc);
    if (rc == COSAPI_OK ? length > size : length != size) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    DeviceIoHandle *handle = modulefuzz::connect(kFuzzType, data, size);
    if (!handle) return 0;

    BaseAPIEx_WBFKey transport;
    FPAPI_WBFMOH96FPModule api(&transport);
    FPAPI_WBFMOSFPModule mos(&transport);
    check(api.calibrateFP(handle, nullptr));
    check(api.abortFP(handle, nullptr));
    handOver(64, [&](unsigned char *b, size_t *n) { return api.getSensorImage(handle, nullptr, 0, b, n); });
    handOver(16, [&](unsigned char *b, size_t *n) { return api.getSensorImage(handle, nullptr, 4, b, n); });
    handOver(8, [&](unsigned char *b, size_t *n) { return api.captureFrame(handle, nullptr, 2, b, n); });
    handOver(32, [&](unsigned char *b, size_t *n) { return mos.getSensorImage(handle, nullptr, 1, b, n); });
    size_t length = 0;
    check(api.getSensorImage(handle, nullptr, 2, nullptr, &length));

    const _COSAPI_FPSensorParam set{0x1234, 7, 300};
    check(api.setFPSensorParam(handle, nullptr, &set));
    _COSAPI_FPSensorParam param{0x1000, 0x1000, 0x1000};
    const uint32_t rc = api.getFPSensorParam(handle, nullptr, &param);
    check(rc);
    if (rc == COSAPI_OK ? (param.param1 > 0xFF || param.param2 > 0xFF || param.param3 > 0xFF)
                        : (param.param1 != 0x1000 || param.param2 != 0x1000 || param.param3 != 0x1000))
        __builtin_trap();
    return 0;
}
