// Round trips of the plain system-information command (0xA1) to an emulated
// module that answers at once: through the whole stack (the WBF transport's
// sendCommand, its framing, the device I/O registry and the USB transport)
// against the same bytes through raw libusb calls, in the same run.
#include <libusb.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "COSAPI/DeviceIo/DeviceIo.h"
#include "COSAPI/DeviceIo/USBWBF.h"
#include "COSAPI/transport/BaseAPIEx_WBFKey.h"
#include "bench/RatioReporter.h"
#include "emulator/module/FingerModule.h"
#include "emulator/module/WbfWire.h"
#include "emulator/usb/UsbTestbed.h"

namespace {

std::unique_ptr<bvemu::FingerModule> g_module;

std::vector<uint8_t> systemInfoRequest() {
    return bvemu::wire::buildFrame(bvemu::wire::buildPacket({0xA1}, false));
}

void BM_SystemInfo_ours(benchmark::State &state) {
    DeviceIoEnumElement element{};
    element.deviceType = DEVTYPE_USB_116;
    std::snprintf(element.name, sizeof element.name, "%s", g_module->deviceName().c_str());
    DeviceIoHandle *handle = nullptr;
    if (DeviceIo_Connect_Ex(&element, nullptr, &handle) != DEVIO_OK) {
        state.SkipWithError("connect failed");
        return;
    }
    BaseAPIEx_WBFKey transport;  // no pause: the module answers at once
    _cosDeviceContext context{};
    context.timeoutValid = 1;
    context.timeout = 2000;
    CmdSet_SModule request;
    request.compose(0xA1, nullptr, 0);
    CmdSet_SModule response;
    for (auto _ : state) {
        ProtocalParam_WBFKey param;
        response.resetInData();
        if (transport.sendCommand(handle, &context, nullptr, nullptr, &param, &request, &response) != COSAPI_OK) {
            state.SkipWithError("command failed");
            break;
        }
        benchmark::DoNotOptimize(response.m_status);
    }
    DeviceIo_DisConnect_Ex(handle, nullptr);
}
BENCHMARK(BM_SystemInfo_ours)->Name("A1_roundtrip/ours");

void BM_SystemInfo_raw(benchmark::State &state) {
    libusb_context *context = nullptr;
    libusb_init(&context);
    libusb_device **list = nullptr;
    libusb_device_handle *handle = nullptr;
    const ssize_t count = libusb_get_device_list(context, &list);
    for (ssize_t i = 0; i < count; ++i) {
        if (libusb_get_device_address(list[i]) == g_module->address()) libusb_open(list[i], &handle);
    }
    if (count >= 0) libusb_free_device_list(list, 1);
    if (!handle || libusb_claim_interface(handle, 0) != 0) {
        state.SkipWithError("open failed");
        if (handle) libusb_close(handle);
        libusb_exit(context);
        return;
    }
    std::vector<uint8_t> out = systemInfoRequest();
    std::vector<uint8_t> in(USBWBF_RECEIVE_BUFFER_SIZE);
    for (auto _ : state) {
        int done = 0;
        if (libusb_bulk_transfer(handle, 0x01, out.data(), static_cast<int>(out.size()), &done, 2000) != 0 ||
            libusb_bulk_transfer(handle, 0x81, in.data(), static_cast<int>(in.size()), &done, 2000) != 0) {
            state.SkipWithError("transfer failed");
            break;
        }
        benchmark::DoNotOptimize(done);
    }
    libusb_close(handle);
    libusb_exit(context);
}
BENCHMARK(BM_SystemInfo_raw)->Name("A1_roundtrip/raw");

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
    ::benchmark::Initialize(&argc, argv);
    if (::benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    ::bvbench::RatioReporter reporter;
    ::benchmark::RunSpecifiedBenchmarks(&reporter);
    ::benchmark::Shutdown();
    g_module.reset();
    return 0;
}
