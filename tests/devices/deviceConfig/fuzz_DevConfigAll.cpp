// The driver configuration parser over any text; a parsed file must take an
// operation-log entry and parse again with the entry in front.
#include <stdlib.h>
#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include "COSAPI/DeviceIo/CommUtility/CommLog.h"
#include "COSAPI/transport/COSReturnCode.h"
#include "bvbio_paths.h"
#include "devices/deviceConfig/DevConfigAll.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    // "bios_fingers" makes the parser read the firmware's user store: give it
    // one under a scratch root, so that no lookup waits for a missing file.
    commutil::setLogSink([](const char *, int, const char *) {});  // no syslog traffic
    static char root[] = "/tmp/bvfuzzcfg.XXXXXX";
    if (!mkdtemp(root)) abort();
    bvbio::setPathRootForTesting(root);
    std::atexit([] {
        std::error_code ec;
        std::filesystem::remove_all(root, ec);
    });
    const std::string proc = std::string(root) + "/proc";
    mkdir(proc.c_str(), 0755);
    std::string image(5152, '\0');
    for (int i = 0; i < 10; ++i) {
        char *record = &image[32 + 512 * i];
        std::snprintf(record, 32, "user%d", i);
        record[233] = 0x20;
        record[236] = static_cast<char>(i);
    }
    FILE *f = std::fopen(bvbio::path(bvbio::paths::kBiosInfoFile).c_str(), "wb");
    if (!f || std::fwrite(image.data(), 1, image.size(), f) != image.size()) abort();
    std::fclose(f);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string text(reinterpret_cast<const char *>(data), size);
    DevConfigAll config;
    if (config.parseJson(text.c_str()) != COSAPI_OK) {
        if (config.isInited() || config.getUSBIDTableCount() || config.getOpLogCount() || *config.getJSON()) {
            __builtin_trap();  // a failed parse leaves nothing behind
        }
        return 0;
    }
    const size_t logs = config.getOpLogCount();
    const std::string sn = text.substr(0, 40);
    if (config.appendOpLog(sn.c_str(), "fuzz\"op\\") != COSAPI_OK) __builtin_trap();
    DevConfigAll again;
    if (again.parseJson(config.getJSON()) != COSAPI_OK) __builtin_trap();
    if (again.getOpLogCount() != logs + 1 || std::strcmp(again.getOpLog(0)->getSN(), sn.c_str()) != 0 ||
        std::strcmp(again.getOpLog(0)->getOperation(), "fuzz\"op\\") != 0 ||
        again.getUSBIDTableCount() != config.getUSBIDTableCount() ||
        again.getSupportCOSTypeCount() != config.getSupportCOSTypeCount()) {
        __builtin_trap();
    }
    return 0;
}
