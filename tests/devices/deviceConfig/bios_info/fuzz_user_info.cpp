// The reader of the firmware's user store over any file contents: records
// are taken only where the file holds them, and every text stays terminated.
#include <stdlib.h>
#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "COSAPI/DeviceIo/CommUtility/CommLog.h"
#include "COSAPI/transport/COSReturnCode.h"
#include "bvbio_paths.h"
#include "devices/deviceConfig/bios_info/user_info.h"

// The root buffer is static because mkdtemp writes the name into it and the capture-free atexit
// lambda must still reach it at exit. Every fixed path, including the user-info file written below
// and a proc folder, then resolves under this root.
extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    commutil::setLogSink([](const char *, int, const char *) {});  // no syslog traffic
    static char root[] = "/tmp/bvfuzzbios.XXXXXX";
    if (!mkdtemp(root)) abort();
    bvbio::setPathRootForTesting(root);
    std::atexit([] {
        std::error_code ec;
        std::filesystem::remove_all(root, ec);
    });
    mkdir((std::string(root) + "/proc").c_str(), 0755);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    // parse_bios_user_info fills the records through this array of pointers, one pointer for each
    // record.
    _USER_INFO records[kBiosUserCount];
    _USER_INFO *users[kBiosUserCount];
    for (size_t i = 0; i < kBiosUserCount; ++i) users[i] = &records[i];
    size_t count = 0;
    // Parsing must report success for every input, however short or malformed, so any other result
    // traps.
    if (parse_bios_user_info(data, size, users, &count) != kBiosInfoOk) __builtin_trap();
    // Only complete records count. For example, with size = header + 2 × record + 5 the limit is
    // 2, and any size below the header gives 0.
    const size_t whole = size < kBiosInfoHeaderSize ? 0 : (size - kBiosInfoHeaderSize) / kBiosUserRecordSize;
    if (count > kBiosUserCount || count > whole) __builtin_trap();
    for (size_t i = 0; i < count; ++i) {
        // Names and blocks must stay NUL-terminated within their fields, and flags may keep only
        // the bits in 0x30.
        if (std::strlen(records[i].userName) > kBiosUserNameSize || std::strlen(records[i].block) > kBiosUserBlockSize ||
            (records[i].flags & ~0x30) != 0) {
            __builtin_trap();
        }
    }

    // The same bytes through the file.
    FILE *f = std::fopen(bvbio::path(bvbio::paths::kBiosInfoFile).c_str(), "wb");
    // A failure to write the file is an environment fault rather than a finding, so it aborts
    // instead of trapping.
    if (!f) abort();
    if (size && std::fwrite(data, 1, size, f) != size) abort();
    std::fclose(f);
    std::string name;
    std::vector<unsigned char> sn;
    // The bio id is taken from the input's last byte, so the fuzzer can steer which record is
    // looked up. An empty input uses 0.
    const uint8_t id = size ? data[size - 1] : 0;
    const uint32_t rv = get_user_name_and_sn_by_bio_id(id, name, sn);
    if (rv == COSAPI_OK) {
        // Any lookup result other than success or not-found traps, and a success must return a
        // 16-byte serial number with a name that fits its field.
        if (sn.size() != 16 || name.size() > kBiosUserNameSize) __builtin_trap();
    } else if (rv != COSAPI_DEV_DATA_NOT_FOUND) {
        __builtin_trap();
    }
    return 0;
}
