// The host files of the match-on-host modules that the fuzz input can shape:
// the BMP writer (image sizes, pixels and the header of any size) and the
// decision-data file (any content). The writer refuses sizes the format cannot
// carry and writes exactly the header, the palette and the padded rows; the
// decision-data reader hands out exactly 64 bytes or refuses the file; dump
// names are told apart without reading past their end.
//
// Input: byte 0 picks the part; the rest is that part's bytes:
//   0  an image: width (1 byte, 1 to 256), then the pixels (the rows the input holds)
//   1  a header's width and height, 8 bytes each, little-endian
//   2  the decision-data file's bytes
//   3  a file name
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "COSAPI/api/fingerprint/storage/DecisionData.h"
#include "COSAPI/api/fingerprint/storage/LocalStorage_BMP.h"
#include "COSAPI/transport/COSReturnCode.h"

namespace {

std::string g_folder;

void removeScratch() {
    ::unlink((g_folder + "/image.bmp").c_str());
    ::unlink((g_folder + "/" + cosapi::storage::kDecisionDataFile).c_str());
    ::rmdir(g_folder.c_str());
}

// A scratch folder for the files of one process, on tmpfs when there is one.
const std::string &folder() {
    if (g_folder.empty()) {
        std::string pattern = std::string(::access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp") + "/bvfuzzbmp.XXXXXX";
        if (!::mkdtemp(&pattern[0])) abort();
        g_folder = pattern;
        std::atexit(removeScratch);
    }
    return g_folder;
}

uint64_t le64(const uint8_t *p) {
    uint64_t v = 0;
    for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
    return v;
}

void writeImage(const uint8_t *data, size_t size) {
    if (size < 1) return;
    const size_t width = static_cast<size_t>(data[0]) + 1;
    const size_t height = (size - 1) / width;
    // The pixels in a block of their own exact size, so that a read past them is caught.
    const std::vector<unsigned char> pixels(data + 1, data + 1 + width * height);
    const std::string path = folder() + "/image.bmp";
    const uint32_t rc =
        LocalStorage_BMP::writeBmpCore(path.c_str(), width, height, pixels.empty() ? nullptr : pixels.data());
    if (rc != COSAPI_OK) {
        if (height != 0) __builtin_trap();
        return;
    }
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) __builtin_trap();
    const size_t stride = (width + 3) & ~size_t{3};
    if (static_cast<size_t>(st.st_size) != LocalStorage_BMP::kPixelOffset + stride * height) __builtin_trap();
}

void prepareHeader(const uint8_t *data, size_t size) {
    if (size < 16) return;
    const uint64_t width = le64(data);
    const uint64_t height = le64(data + 8);
    tagBITMAPFILEHEADER file;
    tagBITMAPINFOHEADER info;
    unsigned char palette[LocalStorage_BMP::kPaletteSize];
    const uint32_t rc = LocalStorage_BMP::PrepareBmpHeader(width, height, &file, &info, palette);
    if (rc != COSAPI_OK) return;
    // What the header states is what the sizes make.
    const uint64_t stride = (width + 3) & ~uint64_t{3};
    if (static_cast<uint64_t>(info.biWidth) != width || static_cast<uint64_t>(info.biHeight) != height) __builtin_trap();
    if (file.bfSize != LocalStorage_BMP::kPixelOffset + stride * height) __builtin_trap();
}

void readDecision(const uint8_t *data, size_t size) {
    const std::string path = folder() + "/" + cosapi::storage::kDecisionDataFile;
    FILE *out = std::fopen(path.c_str(), "wb");
    if (!out) abort();
    if (size && std::fwrite(data, 1, size, out) != size) abort();
    std::fclose(out);
    unsigned char *block = nullptr;
    size_t length = 0;
    const uint32_t rc = cosapi::storage::readDecisionData(folder() + "/", &block, &length);
    if (rc == COSAPI_OK) {
        if (!block || length != cosapi::storage::kDecisionDataLength) __builtin_trap();
        if (size == cosapi::storage::kDecisionDataLength && std::memcmp(block, data, size) != 0) __builtin_trap();
        cosapi::storage::freeDecisionData(&block);
    } else if (block) {
        __builtin_trap();
    }
}

void checkName(const uint8_t *data, size_t size) {
    const std::string name(reinterpret_cast<const char *>(data), strnlen(reinterpret_cast<const char *>(data), size));
    (void)LocalStorage_BMP::validateRecordFileName(name.c_str());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1) return 0;
    switch (data[0] % 4) {
        case 0: writeImage(data + 1, size - 1); break;
        case 1: prepareHeader(data + 1, size - 1); break;
        case 2: readDecision(data + 1, size - 1); break;
        default: checkName(data + 1, size - 1); break;
    }
    return 0;
}
