// Template files as the host folder may hold them: the reader must refuse
// anything that does not hold its record, and never read past what it holds.
// The first input byte chooses the form: odd seals the rest as an enciphered
// record body behind the format word 2 (so the checks after deciphering are
// reached), even writes the rest as the file's bytes.
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "COSAPI/DeviceIo/CommUtility/alg_enc.h"
#include "COSAPI/api/fingerprint/storage/LocalStorage_MOH.h"
#include "COSAPI/api/fingerprint/storage/StorageSettings.h"
#include "COSAPI/transport/COSReturnCode.h"

namespace {

std::string g_folder;
std::string g_file;

void removeScratch() {
    ::unlink(g_file.c_str());
    ::rmdir(g_folder.c_str());
}

// The target writes a file per input: on tmpfs when there is one.
const std::string &scratchFile() {
    if (g_file.empty()) {
        std::string pattern = std::string(::access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp") + "/bvfuzzmoh.XXXXXX";
        if (!::mkdtemp(&pattern[0])) abort();
        g_folder = pattern;
        g_file = pattern + "/00000001";
        std::atexit(removeScratch);
    }
    return g_file;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size == 0) return 0;
    std::vector<unsigned char> file;
    if (data[0] & 1) {
        unsigned char key[16], iv[16];
        cosapi::storage::storageKey(cosapi::storage::StorageKey::Template, key, iv);
        file.assign(4 + size + 16, 0);
        file[0] = 2;
        uint64_t produced = 0;
        if (size > 1 && CommUtil_sm4_cbc(key, iv, data + 1, size - 1, file.data() + 4, &produced, 1, 1) != 0) {
            __builtin_trap();
        }
        file.resize(4 + produced);
    } else {
        file.assign(data + 1, data + size);
    }
    std::FILE *out = std::fopen(scratchFile().c_str(), "wb");
    if (out == nullptr) __builtin_trap();
    if (!file.empty() && std::fwrite(file.data(), file.size(), 1, out) != 1) __builtin_trap();
    std::fclose(out);

    MOHRecord *record = nullptr;
    const uint32_t rv = LocalStorage_MOH::readRecord(scratchFile().c_str(), &record);
    if (rv == COSAPI_OK) {
        if (record == nullptr || record->idLength > kMOHIdMax) __builtin_trap();
        // Touch every byte the record claims: ASan reports a claim past the buffer.
        volatile unsigned char sum = 0;
        const unsigned char *t = mohTemplateBytes(record);
        for (uint64_t i = 0; i < record->templateLength; ++i) sum = static_cast<unsigned char>(sum + t[i]);
        for (uint32_t i = 0; i < record->idLength; ++i) sum = static_cast<unsigned char>(sum + record->id[i]);
    } else if (record != nullptr) {
        __builtin_trap();
    }
    LocalStorage_MOH::freeMOHRecord(record);
    return 0;
}
