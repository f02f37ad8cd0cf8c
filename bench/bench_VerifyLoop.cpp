// One verification from its start to its final result, the emulated finger
// answering at once: through the whole stack (FingerDevice::verify, the facade,
// the module's API, its transport, libusb) against the same three module
// exchanges (abort, verify against the list, one status poll) sent as raw
// frames through libusb, in the same run.
//
// The counter "outside_fixed_waits" is the share of a verification the host
// stack spends outside the fixed waits it asks for itself (the transport's
// pauses around an exchange, the loop's hand-over waits); "fixed_waits_ms" is
// the time of those waits per verification, from which the reporter prints
// "(ours - fixed waits - raw)/fixed waits": the host's time beyond the fixed
// waits and the module's own time (goal: at most 0.05). A wait is any nanosleep() that
// code of this program or the C++ library asks for on the verifying thread
// (CommUtil_Sleep and std::this_thread::sleep_for both end there).
#include <dlfcn.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "COSAPI/COSAPI.h"
#include "COSAPI/DeviceIo/CommUtility/CommLog.h"
#include "COSAPI/DeviceIo/CommUtility/CommTime.h"
#include "COSAPI/DeviceIo/USBWBF.h"
#include "bench/RatioReporter.h"
#include "bench/RawUsb.h"
#include "devices/FingerDevice.h"
#include "emulator/module/FingerModule.h"
#include "emulator/module/WbfWire.h"
#include "emulator/usb/UsbTestbed.h"

namespace {

using Clock = std::chrono::steady_clock;

// The COS type the driver's configuration connects the module under.
constexpr _COSAPI_COSTYPE kCosType = 198;
constexpr uint32_t kConnectInfo = 0x361800u;
constexpr uint8_t kAbort = 0xF2;
constexpr uint8_t kVerifyList = 0x33;
constexpr uint8_t kPoll = 0xF1;

std::unique_ptr<bvemu::FingerModule> g_module;

// ---- the fixed waits ----------------------------------------------------------

thread_local bool t_counting = false;
thread_local uint64_t t_waitedNs = 0;

using NanosleepFunction = int (*)(const struct timespec *, struct timespec *);

NanosleepFunction realNanosleep() {
    static const NanosleepFunction function = reinterpret_cast<NanosleepFunction>(dlsym(RTLD_NEXT, "nanosleep"));
    return function;
}

const void *objectOf(const void *address) {
    Dl_info info{};
    return address && dladdr(address, &info) ? info.dli_fbase : nullptr;
}

// True when the caller is this program (CommUtil_Sleep is linked into it) or
// the C++ library (std::this_thread::sleep_for); libusb and the USB bridge
// wait for the module's answer, which is not a wait of the host stack's own.
bool ownWait(const void *caller) {
    static const void *program = objectOf(reinterpret_cast<const void *>(&CommUtil_Sleep));
    static const void *cxx = objectOf(
        dlsym(RTLD_DEFAULT, "_ZNSt11this_thread11__sleep_forENSt6chrono8durationIlSt5ratioILl1ELl1EEEENS1_IlS2_ILl1ELl1000000000EEEE"));
    const void *object = objectOf(caller);
    return object && (object == program || object == cxx);
}

}  // namespace

extern "C" int nanosleep(const struct timespec *request, struct timespec *remaining) {
    NanosleepFunction real = realNanosleep();
    if (!real) return -1;
    if (!t_counting || !ownWait(__builtin_return_address(0))) return real(request, remaining);
    const auto start = Clock::now();
    const int rc = real(request, remaining);
    t_waitedNs += static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start).count());
    return rc;
}

namespace {

void discardLine(const char *, int, const char *) {}

void pushGoodPress() {
    bvemu::FingerEvent event;
    bvemu::FingerEvent::parse("good:thumb", &event);
    g_module->pushFinger(event);
}

struct Verdict {
    uint32_t status = 0xFFFFFFFF;
    static int callback(int status, unsigned char final, const _COSAPI_VerifyFPResult *, size_t, void *user) {
        if (final) static_cast<Verdict *>(user)->status = static_cast<uint32_t>(status);
        return 0;
    }
};

// The device as the driver holds it: connected under the configured COS type,
// index records.
std::unique_ptr<FingerDevice> connectDevice() {
    _COSAPI_ENUM_ELEMENT element{};
    element.cosType = kCosType;
    std::snprintf(element.devName, sizeof element.devName, "%s", g_module->deviceName().c_str());
    std::unique_ptr<FingerDevice> device(new FingerDevice(&element));
    _COSAPIContext *context = nullptr;
    if (COSAPI_Connect(&element, nullptr, &context) != COSAPI_OK) return nullptr;
    _COSAPI_DevInfo info{};
    if (COSAPI_GetDeviceInfo(context, nullptr, kConnectInfo, &info) != COSAPI_OK) {
        COSAPI_DisConnect(context, nullptr);
        return nullptr;
    }
    device->adoptConnectionForTesting(context, &info);
    fingerDevFeature feature{};
    feature.m_fpdata_type = FP_DATA_INDEX;
    feature.m_max_total_record_count = 10;
    device->setDevFeature(feature);
    return device;
}

void BM_Verify_ours(benchmark::State &state) {
    std::unique_ptr<FingerDevice> device = connectDevice();
    if (!device) {
        state.SkipWithError("connect failed");
        return;
    }
    _COSAPI_FPRecord candidate{};
    candidate.dataType = FP_DATA_INDEX;
    candidate.index = 1;
    uint64_t totalNs = 0;
    uint64_t waitedNs = 0;
    for (auto _ : state) {
        pushGoodPress();
        Verdict verdict;
        t_waitedNs = 0;
        t_counting = true;
        const auto start = Clock::now();
        const uint32_t rc = device->verify(&candidate, 1, 3, Verdict::callback, &verdict);
        const auto end = Clock::now();
        t_counting = false;
        if (rc != COSAPI_OK || verdict.status != COSAPI_OK) {
            state.SkipWithError("verification failed");
            break;
        }
        totalNs += static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(end - start).count());
        waitedNs += t_waitedNs;
    }
    if (totalNs > 0 && state.iterations() > 0) {
        const double outside = static_cast<double>(totalNs - std::min(waitedNs, totalNs)) / static_cast<double>(totalNs);
        state.counters["outside_fixed_waits"] = benchmark::Counter(outside);
        state.counters["fixed_waits_ms"] =
            benchmark::Counter(static_cast<double>(waitedNs) / 1e6 / static_cast<double>(state.iterations()));
    }
}
BENCHMARK(BM_Verify_ours)->Name("verify_to_final/ours");

// The bytes of the driver's verification command as the module received them.
std::vector<uint8_t> verifyListData() {
    for (const auto &record : g_module->commandLog()) {
        if (record.command == kVerifyList) return record.data;
    }
    return {0x01};
}

void BM_Verify_raw(benchmark::State &state) {
    bvbench::RawUsbModule usb(g_module->address());
    if (!usb.ok()) {
        state.SkipWithError("open failed");
        return;
    }
    auto frame = [](uint8_t command, const std::vector<uint8_t> &data) {
        std::vector<uint8_t> payload(data.size() + 1);
        payload[0] = command;
        for (size_t i = 0; i < data.size(); ++i) payload[i + 1] = data[i];
        return bvemu::wire::buildFrame(bvemu::wire::buildPacket(payload, false));
    };
    const std::vector<std::vector<uint8_t>> exchanges = {
        frame(kAbort, {}), frame(kVerifyList, verifyListData()), frame(kPoll, {})};
    for (auto _ : state) {
        pushGoodPress();
        for (const std::vector<uint8_t> &out : exchanges) {
            std::vector<uint8_t> bytes = out;
            if (!usb.exchange(bytes)) {
                state.SkipWithError("transfer failed");
                break;
            }
            benchmark::DoNotOptimize(usb.received());
        }
    }
}
BENCHMARK(BM_Verify_raw)->Name("verify_to_final/raw");

}  // namespace

int main(int argc, char **argv) {
    // libusb meets the emulated module only under the umockdev preload.
    if (!bvemu::UsbTestbed::reexecWithPreload(argv)) {
        std::perror("bench_VerifyLoop: restart with libumockdev-preload");
        return 1;
    }
    std::string error;
    bvemu::UsbTestbed *testbed = bvemu::UsbTestbed::shared(&error);
    if (!testbed) {
        std::fprintf(stderr, "bench_VerifyLoop: %s\n", error.c_str());
        return 1;
    }
    bvemu::ModuleConfig config;
    config.name = "bench-verify";
    config.vendorId = BV_USB_VENDOR_ID;
    config.productId = 0x8050;
    g_module = bvemu::FingerModule::create(*testbed, config, &error);
    if (!g_module) {
        std::fprintf(stderr, "bench_VerifyLoop: %s\n", error.c_str());
        return 1;
    }
    g_module->withState([](bvemu::ModuleState &s) { s.records = {{1, "thumb"}}; });
    // The driver's log lines are formatted as usual and then dropped: this
    // machine has no syslog to take them.
    (void)commutil::setLogSink(discardLine);
    const int rc = ::bvbench::runWithRatios(argc, argv);
    g_module.reset();
    return rc;
}
