/*
 * Writes fingerprint image dumps as 8-bit grey BMP files in the store's folder, and crops,
 * transposes and resamples raw 8-bit images. A dump goes through writeDump: nextPath picks the
 * first free name for the current second, the folder is created, and writeBmpCore builds the
 * header, palette and padded rows in memory and hands them to writePrivateFile. encryptFile then
 * optionally enciphers the file in place, and removeOldFiles trims the folder to the newest
 * kMaxDumps dumps. The image transforms are static and share no state. resaleBmp relies on
 * axisStep and intervalOf, which split each output pixel into weighted slices of at most four
 * source pixels, counted in 1/1024 units.
 */
#include "COSAPI/api/fingerprint/storage/LocalStorage_BMP.h"

#include <dirent.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

#include "COSAPI/COSAPIGuard.h"
#include "COSAPI/api/fingerprint/storage/StorageFiles.h"
#include "COSAPI/api/fingerprint/storage/StorageSettings.h"
#include "COSAPI/transport/COSReturnCode.h"

using cosapi::cosapiGuard;
using namespace cosapi::storage;

namespace {

// Shortest dump name: ten digits of seconds, underscore, five-digit counter and ".bmp", as in
// "0000000000_00000.bmp", is exactly 20 characters.
constexpr size_t kDumpNameMin = 20;
// The sort key is 16 characters: 10 zero-padded digits, one underscore and 5 counter digits.
// Comparing only this prefix orders dumps by time, then counter, whatever result name follows.
constexpr size_t kSortKeyLength = 16;  // seconds, underscore, counter
// Counters 0 to 9999 fit the five digits of the name.
constexpr size_t kCounterLimit = 10000;
constexpr int32_t kPixelsPerMetre = 19685;

// Resampling works in units of 1/1024 of a source pixel.
constexpr uint64_t kUnit = 1024;
// Bounds Interval::weight; axisStep refuses steps whose intervals would need a fifth slot.
constexpr size_t kMaxSpan = 4;

// Closes the directory when the DirPtr leaves scope, on every return path of removeOldFiles.
struct DirCloser {
    void operator()(DIR *d) const { ::closedir(d); }
};
using DirPtr = std::unique_ptr<DIR, DirCloser>;

// One output pixel's interval along an axis: its first source pixel and the
// weights of up to four source pixels (they sum to the step).
struct Interval {
    size_t first;
    // Number of weights used, 1 to kMaxSpan.
    size_t count;
    uint64_t weight[kMaxSpan];
};

// The step of an axis reduced (or enlarged) from src to dst pixels; 0 when
// the sizes cannot be resampled (empty, too large, or an interval that would
// cover more than four source pixels).
uint64_t axisStep(size_t src, size_t dst) {
    // The src bound keeps src * kUnit from overflowing.
    if (src == 0 || dst == 0 || src > std::numeric_limits<uint64_t>::max() / kUnit) return 0;
    const uint64_t step = static_cast<uint64_t>(src) * kUnit / dst;
    // A zero step happens only when dst exceeds src * 1024, an enlargement too large to express in
    // these units.
    if (step == 0) return 0;
    // Checks every interval in advance, so intervalOf and resaleBmp never need to check bounds.
    // Example: 256 to 160 gives step 262144 / 160 = 1638. For y = 1, start is 1638, first is 1, w0
    // = min(1638, 2048 - 1638) = 410, the rest is 1228 and count is 3.
    for (size_t y = 0; y < dst; ++y) {
        const uint64_t start = y * step;
        const uint64_t first = start / kUnit;
        const uint64_t w0 = std::min(step, (first + 1) * kUnit - start);
        const uint64_t rest = step - w0;
        const uint64_t count = 1 + (rest + kUnit - 1) / kUnit;
        // A five-to-one reduction (src 5, dst 1, step 5120) needs five source pixels and is
        // refused here.
        if (count > kMaxSpan || first + count > src) return 0;
    }
    return step;
}

// Because axisStep accepted the step, the weights always add up to exactly step. Example: step
// 1638, y = 1 gives first 1 and weights 410, 1024, 204.
Interval intervalOf(size_t y, uint64_t step) {
    Interval in{};
    const uint64_t start = y * step;
    in.first = static_cast<size_t>(start / kUnit);
    uint64_t left = step;
    const uint64_t w0 = std::min(step, (in.first + 1) * kUnit - start);
    in.weight[in.count++] = w0;
    left -= w0;
    while (left > 0 && in.count < kMaxSpan) {
        const uint64_t w = std::min(kUnit, left);
        in.weight[in.count++] = w;
        left -= w;
    }
    return in;
}

// Names of the COSAPI codes in dump file names.
struct CodeName {
    uint32_t code;
    const char *name;
};
// Each X(n, v, f) entry of the .def file expands to {v, "n"}, pairing a code value with its macro
// name as text.
constexpr CodeName kCodeNames[] = {
#define X(n, v, f) {v, #n},
#include "COSAPI/transport/COSReturnCodes.def"
#undef X
};

}  // namespace

LocalStorage_BMP::LocalStorage_BMP(const std::string &folder) : LocalStorage(folder) {}

LocalStorage_BMP::~LocalStorage_BMP() = default;

uint32_t LocalStorage_BMP::nextPath(const char *codeName, char *out, size_t *length) const {
    // length is checked before anything else, because it carries both the capacity in and the
    // needed size out.
    if (length == nullptr) return COSAPI_ARGUMENTBAD;
    return cosapiGuard([&]() -> uint32_t {
        std::string path;
        bool found = false;
        // Tries counters in order and reads the clock again on every try. The first path for which
        // fileExists fails is taken.
        for (size_t i = 0; i < kCounterLimit && !found; ++i) {
            char counter[16];
            std::snprintf(counter, sizeof(counter), "%05zd", static_cast<ssize_t>(i));
            const long seconds = static_cast<long>(wallClockSeconds());
            char name[256];
            if (codeName != nullptr) {
                // snprintf bounds the name to 256 bytes, cutting a longer result name short.
                std::snprintf(name, sizeof(name), "%010ld_%s_%s.%s", seconds, counter, codeName, "bmp");
            } else {
                std::snprintf(name, sizeof(name), "%010ld_%s.%s", seconds, counter, "bmp");
            }
            const uint32_t rv = pathOf(name, path);
            // A pathOf failure (for example the empty folder path of an unresolved store) ends the
            // search at once.
            if (rv != COSAPI_OK) return rv;
            found = fileExists(path.c_str()) != COSAPI_OK;
        }
        if (!found) return COSAPI_FILE_EXISTS;
        // The needed length counts the terminating NUL, and it is reported both for a size query
        // and on success.
        const size_t need = path.size() + 1;
        if (out == nullptr) {
            *length = need;
            return COSAPI_OK;
        }
        if (*length < need) return COSAPI_BUFFER_TOO_SMALL;
        std::memcpy(out, path.c_str(), need);
        *length = need;
        return COSAPI_OK;
    });
}

uint32_t LocalStorage_BMP::getRecordFilePath(char *out, size_t *length) const {
    return nextPath(nullptr, out, length);
}

uint32_t LocalStorage_BMP::getRecordFilePath(uint32_t code, char *out, size_t *length) const {
    return nextPath(getRetString(code), out, length);
}

uint32_t LocalStorage_BMP::validateRecordFileName(const char *name) {
    if (name == nullptr || std::strlen(name) < kDumpNameMin) return COSAPI_ARGUMENTBAD;
    // Everything after the first dot must be exactly "bmp", so a name such as "a.b.bmp" is
    // refused.
    const char *dot = std::strchr(name, '.');
    if (dot == nullptr || std::strcmp(dot + 1, "bmp") != 0) return COSAPI_ARGUMENTBAD;
    return COSAPI_OK;
}

uint32_t LocalStorage_BMP::PrepareBmpHeader(size_t width, size_t height, tagBITMAPFILEHEADER *fileHeader,
                                            tagBITMAPINFOHEADER *infoHeader, unsigned char *palette) {
    if (fileHeader == nullptr || infoHeader == nullptr || palette == nullptr) return COSAPI_ARGUMENTBAD;
    constexpr size_t kMaxSide = static_cast<size_t>(std::numeric_limits<int32_t>::max());
    if (width > kMaxSide || height > kMaxSide) return COSAPI_ARGUMENTBAD;
    // Rows are padded to a multiple of four bytes. Example: width 250 gives stride 252, so 250 x
    // 360 makes a file of 1078 + 252 * 360 = 91798 bytes.
    const uint64_t stride = (static_cast<uint64_t>(width) + 3) & ~uint64_t{3};
    // Refuses any size whose file length would not fit the 32-bit bfSize field. Dividing instead
    // of multiplying keeps the test itself from overflowing.
    if (height != 0 && stride > (std::numeric_limits<uint32_t>::max() - kPixelOffset) / height) {
        return COSAPI_ARGUMENTBAD;
    }
    const uint64_t fileSize = kPixelOffset + stride * height;

    std::memset(fileHeader, 0, sizeof(*fileHeader));
    fileHeader->bfType = 0x4D42;  // "BM"
    fileHeader->bfSize = static_cast<uint32_t>(fileSize);
    fileHeader->bfOffBits = static_cast<uint32_t>(kPixelOffset);

    std::memset(infoHeader, 0, sizeof(*infoHeader));
    infoHeader->biSize = sizeof(tagBITMAPINFOHEADER);
    infoHeader->biWidth = static_cast<int32_t>(width);
    infoHeader->biHeight = static_cast<int32_t>(height);
    infoHeader->biPlanes = 1;
    infoHeader->biBitCount = 8;
    infoHeader->biXPelsPerMeter = kPixelsPerMetre;
    infoHeader->biYPelsPerMeter = kPixelsPerMetre;

    // Palette entry i is blue, green and red all equal to i plus a zero reserved byte: a 256-step
    // grey ramp of 1024 bytes.
    for (size_t i = 0; i < 256; ++i) {
        palette[4 * i] = palette[4 * i + 1] = palette[4 * i + 2] = static_cast<unsigned char>(i);
        palette[4 * i + 3] = 0;
    }
    return COSAPI_OK;
}

uint32_t LocalStorage_BMP::writeBmpCore(const char *path, size_t width, size_t height, const unsigned char *data) {
    if (path == nullptr || data == nullptr) return COSAPI_ARGUMENTBAD;
    tagBITMAPFILEHEADER fileHeader;
    tagBITMAPINFOHEADER infoHeader;
    unsigned char palette[kPaletteSize];
    const uint32_t rv = PrepareBmpHeader(width, height, &fileHeader, &infoHeader, palette);
    if (rv != COSAPI_OK) return rv;
    return cosapiGuard([&] {
        const size_t stride = (width + 3) & ~size_t{3};
        // The buffer is zero-filled, so the padding bytes at the end of each row are written as
        // zeros. Its size equals bfSize.
        std::vector<unsigned char> file(fileHeader.bfSize, 0);
        std::memcpy(file.data(), &fileHeader, sizeof(fileHeader));
        std::memcpy(file.data() + sizeof(fileHeader), &infoHeader, sizeof(infoHeader));
        std::memcpy(file.data() + sizeof(fileHeader) + sizeof(infoHeader), palette, sizeof(palette));
        for (size_t row = 0; row < height; ++row) {
            // Source rows are packed width bytes apart, and file rows sit stride bytes apart after
            // the palette.
            std::memcpy(file.data() + kPixelOffset + row * stride, data + row * width, width);
        }
        return writePrivateFile(path, file.data(), file.size());
    });
}

uint32_t LocalStorage_BMP::removeOldFiles() const {
    if (getDirPath().empty()) return COSAPI_ARGUMENTBAD;
    return cosapiGuard([&]() -> uint32_t {
        std::vector<std::string> names;
        {
            DirPtr dir(::opendir(getDirPath().c_str()));
            if (!dir) return COSAPI_FILE_NOT_FOUND;
            while (const struct dirent *entry = ::readdir(dir.get())) {
                // Only entries that readdir reports as regular files and that pass
                // validateRecordFileName are counted. Other files are never removed.
                if (entry->d_type == DT_REG && validateRecordFileName(entry->d_name) == COSAPI_OK) {
                    names.emplace_back(entry->d_name);
                }
            }
        }
        if (names.size() <= kMaxDumps) return COSAPI_OK;
        std::sort(names.begin(), names.end(), [](const std::string &a, const std::string &b) {
            return a.compare(0, kSortKeyLength, b, 0, kSortKeyLength) < 0;
        });
        // Names are sorted oldest first, so removing the first excess entries keeps the newest
        // kMaxDumps. Example: 1003 dumps lose their 3 oldest.
        const size_t excess = names.size() - kMaxDumps;
        for (size_t i = 0; i < excess; ++i) {
            std::string path;
            if (pathOf(names[i].c_str(), path) == COSAPI_OK) removeFile(path.c_str());  // failures are skipped
        }
        return COSAPI_OK;
    });
}

uint32_t LocalStorage_BMP::writeDump(const char *codeName, size_t width, size_t height, const unsigned char *data,
                                     uint8_t encipher) const {
    // The buffer holds any path pathOf accepts, so nextPath cannot answer BUFFER_TOO_SMALL here.
    char path[kPathCapacity];
    size_t length = sizeof(path);
    uint32_t rv = nextPath(codeName, path, &length);
    if (rv != COSAPI_OK) return rv;
    // Its code is not checked: a folder that cannot be made shows up as writeBmpCore's failure.
    mkdirs(getDirPath().c_str());
    rv = writeBmpCore(path, width, height, data);
    if (rv != COSAPI_OK) return rv;
    if (encipher) {
        // The plain file is enciphered over itself, in and out being the same path.
        rv = encryptFile(path, path);
        if (rv != COSAPI_OK) return rv;
    }
    // Runs after the write so the new dump is counted. Its result does not change the answer.
    removeOldFiles();
    return COSAPI_OK;
}

uint32_t LocalStorage_BMP::writeBmpEx(size_t width, size_t height, const unsigned char *data,
                                      uint8_t encipher) const {
    return writeDump(nullptr, width, height, data, encipher);
}

uint32_t LocalStorage_BMP::writeBmpWithRetString(uint32_t code, size_t width, size_t height,
                                                 const unsigned char *data, uint8_t encipher) const {
    return writeDump(getRetString(code), width, height, data, encipher);
}

uint32_t LocalStorage_BMP::crop_image(const unsigned char *src, unsigned char *dst, size_t width, size_t height,
                                      size_t cropWidth, size_t cropHeight) {
    if (src == nullptr || dst == nullptr || height < cropHeight || width < cropWidth) return COSAPI_ARGUMENTBAD;
    // Example: width 300 and cropWidth 256 start each copied row at column 22. An odd margin
    // leaves the extra pixel on the right or bottom.
    const size_t left = (width - cropWidth) / 2;
    const size_t top = (height - cropHeight) / 2;
    for (size_t row = 0; row < cropHeight; ++row) {
        std::memcpy(dst + row * cropWidth, src + (top + row) * width + left, cropWidth);
    }
    return COSAPI_OK;
}

uint32_t LocalStorage_BMP::rotateBmp(size_t width, size_t height, const unsigned char *src, unsigned char *dst) {
    if (src == nullptr || dst == nullptr) return COSAPI_ARGUMENTBAD;
    for (size_t j = 0; j < width; ++j) {
        // dst is height pixels wide. Example: a 2 x 3 source (width 2) becomes a 3 x 2 result
        // whose row j is source column j.
        for (size_t i = 0; i < height; ++i) dst[j * height + i] = src[i * width + j];
    }
    return COSAPI_OK;
}

uint32_t LocalStorage_BMP::resaleBmp(size_t srcWidth, size_t srcHeight, const unsigned char *src, size_t dstWidth,
                                     size_t dstHeight, unsigned char *dst) {
    if (src == nullptr || dst == nullptr) return COSAPI_ARGUMENTBAD;
    const uint64_t rowStep = axisStep(srcHeight, dstHeight);
    const uint64_t columnStep = axisStep(srcWidth, dstWidth);
    if (rowStep == 0 || columnStep == 0) return COSAPI_ARGUMENTBAD;
    // dstHeight is non-zero here because axisStep accepted it. This test keeps the temp size from
    // overflowing.
    if (srcWidth > std::numeric_limits<size_t>::max() / dstHeight) return COSAPI_HOST_MEMORY;
    return cosapiGuard([&] {
        std::vector<unsigned char> temp(srcWidth * dstHeight);
        // Rows: srcWidth x srcHeight to srcWidth x dstHeight.
        for (size_t y = 0; y < dstHeight; ++y) {
            const Interval in = intervalOf(y, rowStep);
            for (size_t x = 0; x < srcWidth; ++x) {
                // Starting at half the step rounds the weighted average to nearest. Example:
                // weights 410, 1024, 204 over pixels 100, 200, 0 give (819 + 41000 + 204800) /
                // 1638 = 150.
                uint64_t sum = rowStep / 2;
                for (size_t k = 0; k < in.count; ++k) sum += in.weight[k] * src[(in.first + k) * srcWidth + x];
                temp[y * srcWidth + x] = static_cast<unsigned char>(sum / rowStep);
            }
        }
        // Columns: srcWidth x dstHeight to dstWidth x dstHeight.
        for (size_t x = 0; x < dstWidth; ++x) {
            const Interval in = intervalOf(x, columnStep);
            for (size_t y = 0; y < dstHeight; ++y) {
                uint64_t sum = columnStep / 2;
                // The second pass reads the row-resampled temp image, whose rows are still
                // srcWidth wide.
                for (size_t k = 0; k < in.count; ++k) sum += in.weight[k] * temp[y * srcWidth + in.first + k];
                dst[y * dstWidth + x] = static_cast<unsigned char>(sum / columnStep);
            }
        }
        return COSAPI_OK;
    });
}

const char *LocalStorage_BMP::getRetString(uint32_t code) {
    // These codes are answered before the table lookup, so any name the table holds for them is
    // not used. The last three all read "UNKOWN".
    switch (code) {
    case COSAPI_OK: return "OK";
    case COSAPI_DEV_FP_GOOD_FINGER: return "DEV_FP_GOOG_FINGER";
    case COSAPI_UNKOWN:
    case COSAPI_DEV_FP_VERIFY_OK_WITHOUT_AUTH:
    case COSAPI_RECV_MORE_DATA: return "UNKOWN";
    default: break;
    }
    for (const CodeName &entry : kCodeNames) {
        if (entry.code == code) return entry.name;
    }
    // A code missing from the table also reads "UNKOWN".
    return "UNKOWN";
}
