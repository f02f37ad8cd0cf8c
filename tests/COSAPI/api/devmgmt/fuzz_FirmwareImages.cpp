// Firmware images read by the loaders' device APIs: the CCID loader's hex text
// (DevAPI_CCIDFPLoader) and the e-wallet loader's records (DevAPI_EWalletLoader),
// played into devices that take every command. Whatever the image, the result
// is 0 or a defined COSAPI code, every APDU that goes out is whole (a short
// APDU holds exactly its Lc data bytes; an extended little-endian one its Lc),
// and progress only grows, up to 100.
//
// Input: [selector: bit 0 picks the loader] then the image.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "COSAPI/DeviceIo/DeviceIo.h"
#include "COSAPI/api/devmgmt/DevAPI_CCIDFPLoader.h"
#include "COSAPI/api/devmgmt/DevAPI_EWalletLoader.h"
#include "COSAPI/transport/TransportSettings.h"

namespace {

constexpr size_t kReport = 64;
size_t g_last = 0;
size_t g_hidBody = 0;  // body bytes of the request being written, from its first report

void check(uint32_t code) {
    if (code != COSAPI_OK && (code < COSAPI_FIRST_ERROR || code > COSAPI_LAST_ERROR)) __builtin_trap();
}

void progress(void *, size_t percent) {
    if (percent > 100 || percent < g_last) __builtin_trap();
    g_last = percent;
}

const unsigned char kOk[] = {0x90, 0x00};

uint32_t ccidSend(void *, _deviceContext *, const unsigned char *out, size_t outLength, unsigned char *in,
                  size_t *inLength) {
    if (outLength > 5 && outLength != 5u + out[4]) __builtin_trap();
    std::memcpy(in, kOk, sizeof(kOk));
    *inLength = sizeof(kOk);
    return DEVIO_OK;
}
uint32_t ccidReset(void *, void *, unsigned char *, size_t *) { return DEVIO_OK; }

// HID reports: BRVL, channel, length (2), body. The first report of a request
// declares the APDU's size; an extended little-endian APDU must match it.
uint32_t hidSend(void *, _deviceContext *context, const unsigned char *out, size_t outLength, unsigned char *in,
                 size_t *inLength) {
    if (context->mode == DEVIO_MODE_WRITE) {
        if (outLength != kReport) __builtin_trap();
        if (context->kind == DEVIO_KIND_FIRST_REPORT) {
            g_hidBody = static_cast<size_t>(out[5]) << 8 | out[6];
            const size_t lc = static_cast<size_t>(out[12]) | static_cast<size_t>(out[13]) << 8;
            if (g_hidBody != 7 + lc) __builtin_trap();
        }
        return DEVIO_OK;
    }
    unsigned char report[kReport] = {'B', 'R', 'V', 'L', 0xC0, 0x00, 0x02, 0x90, 0x00};
    std::memcpy(in, report, sizeof(report));
    *inLength = sizeof(report);
    return DEVIO_OK;
}

const DeviceIoFuncList kCcid = {nullptr, nullptr, nullptr, ccidSend, ccidReset};
const DeviceIoFuncList kHid = {nullptr, nullptr, nullptr, hidSend, nullptr};

uint64_t now(void *) { return 0; }
void pause(void *, uint32_t) {}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1) return 0;
    static const bool clockSet = [] {
        const cosapi::transport::Clock c = {now, pause, nullptr};
        cosapi::transport::setClock(&c);
        return true;
    }();
    (void)clockSet;
    // The image as its own heap block, so that any read past it is caught.
    std::vector<unsigned char> image(data + 1, data + size);
    image.shrink_to_fit();
    const unsigned char *bytes = image.empty() ? reinterpret_cast<const unsigned char *>("") : image.data();
    g_last = 0;
    if (data[0] & 1) {
        DeviceIoHandle handle = {78, nullptr, &kHid};
        BaseAPIEx_HIDKey transport(0);
        DevAPI_EWalletLoader api(&transport);
        check(api.updateFPModuleCOS(&handle, nullptr, bytes, image.size(), progress, nullptr));
    } else {
        DeviceIoHandle handle = {79, nullptr, &kCcid};
        BaseAPIEx_CCIDKey transport;
        DevAPI_CCIDFPLoader api(&transport);
        check(api.downloadCOSFile(&handle, nullptr, bytes, image.size(), progress, nullptr));
    }
    return 0;
}
