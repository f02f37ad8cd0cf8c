// A folder of fingerprint image dumps, and the image transforms the
// match-on-host modules use to bring a sensor image to the algorithm kit's
// geometry.
//
// A dump is an 8-bit grey BMP file named "<seconds>_<counter>.bmp" or
// "<seconds>_<counter>_<result name>.bmp" (seconds as at least ten digits, a
// five-digit counter), private (0600), optionally enciphered in place with the
// File storage key. The folder never keeps more than kMaxDumps dumps: every
// write removes the oldest beyond that.
//
// Images are 8 bits per pixel, rows one after the other; sizes read width x height.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>

#include "COSAPI/api/fingerprint/storage/LocalStorage.h"

#pragma pack(push, 1)
struct tagBITMAPFILEHEADER {
    uint16_t bfType;  // "BM"
    uint32_t bfSize;
    uint16_t bfReserved1;
    uint16_t bfReserved2;
    uint32_t bfOffBits;
};
struct tagBITMAPINFOHEADER {
    uint32_t biSize;
    int32_t biWidth;
    int32_t biHeight;
    uint16_t biPlanes;
    uint16_t biBitCount;
    uint32_t biCompression;
    uint32_t biSizeImage;
    int32_t biXPelsPerMeter;
    int32_t biYPelsPerMeter;
    uint32_t biClrUsed;
    uint32_t biClrImportant;
};
#pragma pack(pop)
static_assert(sizeof(tagBITMAPFILEHEADER) == 14, "BMP file header layout");
static_assert(sizeof(tagBITMAPINFOHEADER) == 40, "BMP info header layout");

class LocalStorage_BMP : public LocalStorage {
public:
    static constexpr size_t kMaxDumps = 1000;
    static constexpr size_t kPaletteSize = 1024;
    // File header, info header and palette.
    static constexpr size_t kPixelOffset = 14 + 40 + kPaletteSize;

    explicit LocalStorage_BMP(const std::string &folder);
    ~LocalStorage_BMP() override;

    // The path of the next free dump name (counter 0 to 9999 of the current
    // second; all taken: FILE_EXISTS). Null out: 0 with the needed length (path
    // length + 1); length below it: BUFFER_TOO_SMALL; otherwise the path.
    uint32_t getRecordFilePath(char *out, size_t *length) const;
    // The same with the name of a COSAPI code (getRetString) in the name.
    uint32_t getRecordFilePath(uint32_t code, char *out, size_t *length) const;
    // 0 for a dump name (at least 20 characters, "bmp" after the first dot), else ARGUMENTBAD.
    static uint32_t validateRecordFileName(const char *name);

    // Fills the two headers and the 1024-byte grey palette of a W x H image.
    // Sizes the format cannot carry (a width or height over 2^31 - 1, a file over
    // 4 GiB): ARGUMENTBAD.
    static uint32_t PrepareBmpHeader(size_t width, size_t height, tagBITMAPFILEHEADER *fileHeader,
                                     tagBITMAPINFOHEADER *infoHeader, unsigned char *palette);
    // Writes the BMP file of a W x H image (rows padded to four bytes, first row
    // first). Cannot be created: FILE_NOT_FOUND.
    static uint32_t writeBmpCore(const char *path, size_t width, size_t height, const unsigned char *data);
    // Keeps the newest kMaxDumps dumps of the folder (regular files with dump
    // names; other files stay). Folder cannot be opened: FILE_NOT_FOUND.
    uint32_t removeOldFiles() const;
    // Writes one dump (encipher non-zero: enciphered in place), then trims the folder.
    uint32_t writeBmpEx(size_t width, size_t height, const unsigned char *data, uint8_t encipher) const;
    uint32_t writeBmpWithRetString(uint32_t code, size_t width, size_t height, const unsigned char *data,
                                   uint8_t encipher) const;

    // Centred crop: starts at column (width - cropWidth) / 2, row (height - cropHeight) / 2.
    // A crop larger than the image or a null buffer: ARGUMENTBAD.
    static uint32_t crop_image(const unsigned char *src, unsigned char *dst, size_t width, size_t height,
                               size_t cropWidth, size_t cropHeight);
    // Transposition: dst is height pixels wide and width tall; dst(row j, column i) = src(row i, column j).
    static uint32_t rotateBmp(size_t width, size_t height, const unsigned char *src, unsigned char *dst);
    // Area-average resampling (rows, then columns) in units of 1/1024 source
    // pixel. Sizes for which an output pixel would cover more than four source
    // pixels along an axis, and empty sizes, are refused with ARGUMENTBAD;
    // no memory: HOST_MEMORY.
    static uint32_t resaleBmp(size_t srcWidth, size_t srcHeight, const unsigned char *src, size_t dstWidth,
                              size_t dstHeight, unsigned char *dst);

    // The name a COSAPI code carries in dump names.
    static const char *getRetString(uint32_t code);

private:
    uint32_t nextPath(const char *codeName, char *out, size_t *length) const;
    uint32_t writeDump(const char *codeName, size_t width, size_t height, const unsigned char *data,
                       uint8_t encipher) const;
};
