// Replies read by the loaders' device APIs: the module loader's status words,
// serial number and firmware id (DevAPI_WBFFPLoader2, APDU answers in WBF
// frames), the sensor vendor's boot loader (DevAPI_USBEgisBootLoader, raw
// answers) and the CCID loader's status words (DevAPI_CCIDFPLoader, answers
// of the reader, 61xx chains included). Whatever the device answers, each
// call answers 0 or a defined code, progress only grows up to 100, and the
// device information is filled within its fields.
//
// Input: byte 0 picks the loader and the operation; then the replies
// (tests/COSAPI/transport/ModuleReplyFuzz.h).
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "COSAPI/api/devmgmt/DevAPI_CCIDFPLoader.h"
#include "COSAPI/api/devmgmt/DevAPI_USBEgisBootLoader.h"
#include "COSAPI/api/devmgmt/DevAPI_WBFFPLoader2.h"
#include "COSAPI/transport/BaseAPIEx_WBFKey.h"
#include "tests/COSAPI/transport/ModuleReplyFuzz.h"

namespace {

constexpr int kFuzzType = 9286;
size_t g_last = 0;

void progress(void *, size_t percent) {
    if (percent > 100 || percent < g_last) __builtin_trap();
    g_last = percent;
}

// An image of two and a half loader blocks, and one of two boot-loader writes.
std::vector<unsigned char> image(size_t length) {
    std::vector<unsigned char> bytes(length);
    for (size_t i = 0; i < length; ++i) bytes[i] = static_cast<unsigned char>(i * 31 + 7);
    return bytes;
}

// Three APDU lines for the CCID loader.
const char kHexImage[] = "00A4040005A000000003\r\n80E2000002AABB\n8010000000\n";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1) return 0;
    const uint8_t selector = data[0];
    g_last = 0;
    switch (selector % 3) {
        case 0: {  // the module loader: APDU answers (data, then the status word) in WBF frames
            DeviceIoHandle *handle = modulefuzz::connect(kFuzzType, data + 1, size - 1, modulefuzz::Wrap::FrameBody);
            if (!handle) return 0;
            BaseAPIEx_WBFKey transport;
            DevAPI_WBFFPLoader2 loader(&transport);
            switch ((selector / 3) % 3) {
                case 0: {
                    _COSAPI_DevInfo info;
                    std::memset(&info, 0, sizeof(info));
                    modulefuzz::check(loader.getDeviceInfo(handle, nullptr, DevAPI_WBFFPLoader2::kSupportedDevInfo,
                                                           &info));
                    break;
                }
                case 1:
                    modulefuzz::check(loader.clearLoaderCOS(handle, nullptr));
                    break;
                default: {
                    const std::vector<unsigned char> bytes = image(2 * DevAPI_WBFFPLoader2::kBlockSize + 100);
                    modulefuzz::check(loader.updateFPModuleCOS(handle, nullptr, bytes.data(), bytes.size(), progress,
                                                               nullptr));
                    break;
                }
            }
            break;
        }
        case 1: {  // the boot loader: raw answers
            DeviceIoHandle *handle = modulefuzz::connect(kFuzzType, data + 1, size - 1, modulefuzz::Wrap::Raw);
            if (!handle) return 0;
            BaseAPIEx_WBFKey transport;
            DevAPI_USBEgisBootLoader loader(&transport);
            const std::vector<unsigned char> bytes = image(DevAPI_USBEgisBootLoader::kMaxWrite + 10);
            modulefuzz::check(
                loader.downloadFPModuleCOS(handle, nullptr, bytes.data(), bytes.size(), progress, nullptr));
            break;
        }
        default: {  // the CCID loader: the reader's answers as they come
            DeviceIoHandle *handle = modulefuzz::connect(kFuzzType, data + 1, size - 1, modulefuzz::Wrap::Raw);
            if (!handle) return 0;
            BaseAPIEx_CCIDKey transport;
            DevAPI_CCIDFPLoader loader(&transport);
            modulefuzz::check(loader.downloadCOSFile(handle, nullptr,
                                                     reinterpret_cast<const unsigned char *>(kHexImage),
                                                     sizeof(kHexImage) - 1, progress, nullptr));
            break;
        }
    }
    return 0;
}
