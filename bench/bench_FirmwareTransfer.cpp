// A firmware image sent through the module's USB loader (COS type 200): the
// facade's COSAPI_FPModule_UpdateCOS (start, one block of 4096 bytes and its
// sum per command, end, finish) against the same frames written through raw
// libusb calls with the same pauses (the loader transport's pause after every
// write and every read), in the same run. Each iteration sends the image to a
// module freshly plugged in loader mode (the finish restarts it); plugging it
// is not timed. Goal: the host's overhead, ours/raw - 1, at most 0.05.
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "COSAPI/COSAPI.h"
#include "COSAPI/COSAPIContext.h"
#include "COSAPI/DeviceIo/CommUtility/CommLog.h"
#include "COSAPI/DeviceIo/CommUtility/CommTime.h"
#include "COSAPI/DeviceIo/USBWBF.h"
#include "COSAPI/transport/BaseAPIEx_WBFKey.h"
#include "COSAPI/transport/CmdSet_APDU.h"
#include "bench/RatioReporter.h"
#include "bench/RawUsb.h"
#include "emulator/module/FingerModule.h"
#include "emulator/usb/UsbTestbed.h"

namespace {

// Passed as the COS type in connectLoader, so COSAPI_Connect opens the module's loader rather than
// its normal firmware.
constexpr _COSAPI_COSTYPE kLoader = 200;
constexpr size_t kBlock = 4096;
// 48 full blocks and 1000 bytes more, so buildFrames sends 49 blocks, the last holding 1000 image
// bytes and 3096 bytes of padding.
constexpr size_t kImageSize = 48 * kBlock + 1000;

bvemu::UsbTestbed *g_testbed = nullptr;

std::vector<unsigned char> makeImage() {
    std::vector<unsigned char> image(kImageSize);
    // The same bytes on every call, so both sides send the same image; every value stays below
    // 251.
    for (size_t i = 0; i < image.size(); ++i) image[i] = static_cast<unsigned char>((i * 7 + i / 251) % 251);
    return image;
}

// Needs g_testbed set by main; returns null, with the reason on stderr, when the module cannot be
// created.
std::unique_ptr<bvemu::FingerModule> plugLoader() {
    bvemu::ModuleConfig config;
    config.name = "bench-loader";
    config.vendorId = USBWBF_MAKER_VENDOR_ID;
    config.productId = 0x8050;
    config.mode = bvemu::ModuleMode::Loader;
    std::string error;
    std::unique_ptr<bvemu::FingerModule> module = bvemu::FingerModule::create(*g_testbed, config, &error);
    if (!module) std::fprintf(stderr, "bench_FirmwareTransfer: %s\n", error.c_str());
    return module;
}

// Returns null when the connection fails; on success the caller must call COSAPI_DisConnect.
_COSAPIContext *connectLoader(const bvemu::FingerModule &module) {
    _COSAPI_ENUM_ELEMENT element{};
    element.cosType = kLoader;
    std::snprintf(element.devName, sizeof element.devName, "%s", module.deviceName().c_str());
    _COSAPIContext *context = nullptr;
    return COSAPI_Connect(&element, nullptr, &context) == COSAPI_OK ? context : nullptr;
}

// The loader's frames for the image, framed once as the transport frames
// them, and the transport's pause.
struct Frames {
    std::vector<std::vector<unsigned char>> frames;
    unsigned long pauseMs = 0;
};

// Frames with no context and a default parameter, appending the bytes as one more frame.
bool frameRequest(CmdSet_UKeyEx2 &request, std::vector<std::vector<unsigned char>> &out) {
    CmdProtocal_WBFKey framing;
    ProtocalParam_WBFKey param;
    commutil::SecureBytes frame;
    if (framing.wrapFrame(nullptr, &param, &request, frame) != COSAPI_OK) return false;
    out.emplace_back(frame.begin(), frame.end());
    return true;
}

// Connects once only to read the transport's pause, then frames start, one command per block, end
// and finish: for kImageSize, 1 + 49 + 2 = 52 frames.
bool buildFrames(const std::vector<unsigned char> &image, Frames &frames) {
    std::unique_ptr<bvemu::FingerModule> module = plugLoader();
    if (!module) return false;
    _COSAPIContext *context = connectLoader(*module);
    if (!context) return false;
    // A transport of any other type leaves no pause to copy, and the function fails after
    // disconnecting.
    auto *transport = dynamic_cast<BaseAPIEx_WBFKey *>(context->instance->m_baseAPI.get());
    if (transport) frames.pauseMs = transport->pause();
    COSAPI_DisConnect(context, nullptr);
    if (!transport) return false;

    auto simple = [&](unsigned char ins, unsigned char p1) {
        CmdSet_UKeyEx2 request;
        return request.compose(0x00, ins, p1, 0x00, static_cast<size_t>(0)) == COSAPI_OK &&
               frameRequest(request, frames.frames);
    };
    if (!simple(0x32, 0x00)) return false;
    std::vector<unsigned char> block(kBlock + 2);
    for (size_t offset = 0; offset < image.size(); offset += kBlock) {
        // For the last block, offset is 48 * 4096 and take is 1000.
        const size_t take = std::min(kBlock, image.size() - offset);
        std::copy(image.begin() + static_cast<std::ptrdiff_t>(offset),
                  image.begin() + static_cast<std::ptrdiff_t>(offset + take), block.begin());
        // A short last block is padded with 0xFF up to kBlock.
        std::fill(block.begin() + static_cast<std::ptrdiff_t>(take), block.begin() + kBlock, 0xFF);
        unsigned sum = 0;
        // The sum covers all 4096 bytes, padding included; only its low 16 bits are kept, high
        // byte first, in the two bytes after the block.
        for (size_t i = 0; i < kBlock; ++i) sum += block[i];
        block[kBlock] = static_cast<unsigned char>(sum >> 8);
        block[kBlock + 1] = static_cast<unsigned char>(sum);
        CmdSet_UKeyEx2 request;
        if (request.compose(0x00, 0x32, 0x01, 0x00, block.data(), block.size()) != COSAPI_OK ||
            !frameRequest(request, frames.frames))
            return false;
    }
    return simple(0x32, 0x02) && simple(0x33, 0x00);
}

// A pause of 0 sleeps not at all.
void pause(unsigned long milliseconds) {
    if (milliseconds > 0) CommUtil_Sleep(static_cast<int>(milliseconds));
}

// Only COSAPI_FPModule_UpdateCOS is timed: plugging, connecting, disconnecting and unplugging run
// with timing paused.
void BM_Transfer_ours(benchmark::State &state) {
    const std::vector<unsigned char> image = makeImage();
    for (auto _ : state) {
        state.PauseTiming();
        std::unique_ptr<bvemu::FingerModule> module = plugLoader();
        _COSAPIContext *context = module ? connectLoader(*module) : nullptr;
        state.ResumeTiming();
        if (!context ||
            COSAPI_FPModule_UpdateCOS(context, nullptr, image.data(), image.size(), nullptr, nullptr) != COSAPI_OK) {
            state.SkipWithError("transfer failed");
            if (context) COSAPI_DisConnect(context, nullptr);
            // The unique_ptr unplugs the module when the loop is left.
            break;
        }
        state.PauseTiming();
        COSAPI_DisConnect(context, nullptr);
        module.reset();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_Transfer_ours)->Name("loader_transfer_200KiB/ours")->Unit(benchmark::kMillisecond);

// The frames are built once, before the loop, so framing is not timed; each iteration writes them
// to a freshly plugged module.
void BM_Transfer_raw(benchmark::State &state) {
    Frames frames;
    if (!buildFrames(makeImage(), frames)) {
        state.SkipWithError("cannot frame the image");
        return;
    }
    for (auto _ : state) {
        state.PauseTiming();
        std::unique_ptr<bvemu::FingerModule> module = plugLoader();
        // Opened at the new module's bus address; a failed plug leaves usb null, which the check
        // below reports.
        std::unique_ptr<bvbench::RawUsbModule> usb(module ? new bvbench::RawUsbModule(module->address()) : nullptr);
        state.ResumeTiming();
        if (!usb || !usb->ok()) {
            state.SkipWithError("open failed");
            break;
        }
        bool ok = true;
        // Each frame is written, then the pause, then its reply is read, then the pause again.
        for (std::vector<unsigned char> &frame : frames.frames) {
            if (!usb->write(frame)) {
                ok = false;
                break;
            }
            pause(frames.pauseMs);
            if (!usb->read()) {
                ok = false;
                break;
            }
            pause(frames.pauseMs);
        }
        if (!ok) {
            state.SkipWithError("transfer failed");
            break;
        }
        state.PauseTiming();
        // The device is closed before the module is unplugged.
        usb.reset();
        module.reset();
        state.ResumeTiming();
    }
    // The pause the raw side waited after each write and each read.
    state.counters["pause_ms"] = static_cast<double>(frames.pauseMs);
}
BENCHMARK(BM_Transfer_raw)->Name("loader_transfer_200KiB/raw")->Unit(benchmark::kMillisecond);

// Takes every log line and ignores it.
void discardLine(const char *, int, const char *) {}

}  // namespace

int main(int argc, char **argv) {
    // libusb meets the emulated module only under the umockdev preload.
    if (!bvemu::UsbTestbed::reexecWithPreload(argv)) {
        std::perror("bench_FirmwareTransfer: restart with libumockdev-preload");
        return 1;
    }
    std::string error;
    // One testbed is kept for the whole run; plugLoader plugs every module into it.
    g_testbed = bvemu::UsbTestbed::shared(&error);
    if (!g_testbed) {
        std::fprintf(stderr, "bench_FirmwareTransfer: %s\n", error.c_str());
        return 1;
    }
    // The library's log lines are formatted and dropped rather than reach a console.
    (void)commutil::setLogSink(discardLine);
    // Runs the benchmarks with the ratio reporter, so ours/raw is printed for
    // loader_transfer_200KiB.
    return ::bvbench::runWithRatios(argc, argv);
}
