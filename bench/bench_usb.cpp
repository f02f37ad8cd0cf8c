// Round trips of the plain system-information command (0xA1) to an emulated
// module that answers at once: through the facade (COSAPI_SendCommand: the
// module's raw pass-through of a module packet, the WBF transport and its
// framing, the device I/O registry, the USB transport) against the same frame
// through raw libusb calls, in the same run.
//
// The protocol's pauses are taken out on both sides (the transport setting
// exchangePauses; the raw side has none), so what is compared is the host's
// work around the same module time. Goal: ours/raw <= 1.15.
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "COSAPI/COSAPI.h"
#include "COSAPI/DeviceIo/CommUtility/CommLog.h"
#include "COSAPI/transport/BaseAPIEx.h"
#include "COSAPI/transport/TransportSettings.h"
#include "bench/RatioReporter.h"
#include "bench/RawUsb.h"
#include "emulator/module/FingerModule.h"
#include "emulator/module/WbfWire.h"
#include "emulator/usb/UsbTestbed.h"

namespace {

// The COS type the driver's configuration connects the module under.
constexpr _COSAPI_COSTYPE kCosType = 198;

std::unique_ptr<bvemu::FingerModule> g_module;

// The module packet of 0xA1 without its CRC, as COSAPI_SendCommand takes it.
const std::vector<unsigned char> kPacket = {0xEF, 0x01, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x01, 0xA1};

void BM_SystemInfo_ours(benchmark::State &state) {
    _COSAPI_ENUM_ELEMENT element{};
    element.cosType = kCosType;
    std::snprintf(element.devName, sizeof element.devName, "%s", g_module->deviceName().c_str());
    _COSAPIContext *context = nullptr;
    if (COSAPI_Connect(&element, nullptr, &context) != COSAPI_OK) {
        state.SkipWithError("connect failed");
        return;
    }
    _cosDeviceContext control{};
    control.timeoutValid = 1;
    control.timeout = 2000;
    std::vector<unsigned char> reply(64);
    for (auto _ : state) {
        size_t length = reply.size();
        if (COSAPI_SendCommand(context, &control, kPacket.data(), kPacket.size(), reply.data(), &length) !=
            COSAPI_OK) {
            state.SkipWithError("command failed");
            break;
        }
        benchmark::DoNotOptimize(reply.data());
    }
    COSAPI_DisConnect(context, nullptr);
}
BENCHMARK(BM_SystemInfo_ours)->Name("A1_roundtrip/ours");

void BM_SystemInfo_raw(benchmark::State &state) {
    bvbench::RawUsbModule usb(g_module->address());
    if (!usb.ok()) {
        state.SkipWithError("open failed");
        return;
    }
    const std::vector<uint8_t> request = bvemu::wire::buildFrame(bvemu::wire::buildPacket({0xA1}, false));
    for (auto _ : state) {
        std::vector<uint8_t> out = request;
        if (!usb.exchange(out)) {
            state.SkipWithError("transfer failed");
            break;
        }
        benchmark::DoNotOptimize(usb.received());
    }
}
BENCHMARK(BM_SystemInfo_raw)->Name("A1_roundtrip/raw");

void discardLine(const char *, int, const char *) {}

}  // namespace

int main(int argc, char **argv) {
    // libusb meets the emulated module only under the umockdev preload.
    if (!bvemu::UsbTestbed::reexecWithPreload(argv)) {
        std::perror("bench_usb: restart with libumockdev-preload");
        return 1;
    }
    std::string error;
    bvemu::UsbTestbed *testbed = bvemu::UsbTestbed::shared(&error);
    if (!testbed) {
        std::fprintf(stderr, "bench_usb: %s\n", error.c_str());
        return 1;
    }
    bvemu::ModuleConfig config;
    config.name = "bench";
    config.vendorId = BV_USB_VENDOR_ID;
    config.productId = 0x8050;
    g_module = bvemu::FingerModule::create(*testbed, config, &error);
    if (!g_module) {
        std::fprintf(stderr, "bench_usb: %s\n", error.c_str());
        return 1;
    }
    // The library logs nothing on this road; a line that came would be
    // formatted and dropped rather than reach a console.
    (void)commutil::setLogSink(discardLine);
    cosapi::transport::setExchangePauses(false);
    const int rc = ::bvbench::runWithRatios(argc, argv);
    g_module.reset();
    return rc;
}
