/*
 * Drives the fingerprint disk's boot loader through RUV read and write blocks on the simple-disk
 * transport. Every public operation first runs checks(), which only tests that the transport is
 * present. initdevice takes the communication lock and then runs the handshake. downloadCOS and
 * updateCOS unpack image triples from the variadic slots and forward them to typed overloads.
 * These write each image through downloadCOSFile in chunks and finish with switchToUserCOS;
 * updateCOS erases first.
 */
#include "COSAPI/api/devmgmt/DevAPI_FPDiskLoader.h"

#include <cstdarg>
#include <cstring>

#include "COSAPI/api/devmgmt/DevAPI_VendorDisk.h"
#include "COSAPI/api/devmgmt/DiskDevSettings.h"
#include "COSAPI/transport/BaseAPIEx_SimpleDisk.h"

using cosapi::disk::Bytes;

namespace {

// Erase parameters: 00 00, address (32-bit), 00 00; clearing the user COS: 00 00 00 00 00 00 02 00.
constexpr size_t kEraseParams = 8;
// Unlike eraseFlashData, this block leaves the address bytes 2-5 zero and sets the last two bytes
// to 02 00.
constexpr unsigned char kClearUserCOS[kEraseParams] = {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x02, 0x00};
// The boot command takes four zero parameter bytes.
constexpr unsigned char kLeaveLoader[4] = {0x00, 0x00, 0x00, 0x00};
// Flash parameters: length (16-bit), address (32-bit).
constexpr size_t kFlashParams = 6;

// The length goes low byte first, and only its low 16 bits are kept. Callers pass at most kChunk
// (0x8000), which gives 00 80. putLe32 fills bytes 2-5 with the address.
void flashParams(unsigned char *params, size_t length, uint32_t address) {
    params[0] = static_cast<unsigned char>(length);
    params[1] = static_cast<unsigned char>(length >> 8);
    cosapi::disk::putLe32(params + 2, address);
}

// The slots are read as pointer, size_t and uint32_t, in that order. va_arg does not convert
// types, so callers must pass exactly these.
DevAPI_FPDiskLoader::Image imageArg(va_list &args) {
    DevAPI_FPDiskLoader::Image image;
    image.data = va_arg(args, const unsigned char *);
    image.length = va_arg(args, size_t);
    image.address = va_arg(args, uint32_t);
    return image;
}

}  // namespace

DevAPI_FPDiskLoader::DevAPI_FPDiskLoader(BaseAPIEx_SimpleDisk *transport) : m_ruv(transport) {}

DevAPI_FPDiskLoader::~DevAPI_FPDiskLoader() = default;

uint32_t DevAPI_FPDiskLoader::checks() const { return m_ruv.present() ? COSAPI_OK : COSAPI_BASEAPI_INVALID; }

uint32_t DevAPI_FPDiskLoader::getSupportedDevInfo(unsigned int *mask) {
    if (!mask) return COSAPI_ARGUMENTBAD;
    *mask = kSupportedDevInfo;
    return COSAPI_OK;
}

uint32_t DevAPI_FPDiskLoader::getDeviceInfo(void *handle, void *context, unsigned int flags, _COSAPI_DevInfo *info) {
    uint32_t rc = checks();
    if (rc != COSAPI_OK) return rc;
    if (!info) return COSAPI_ARGUMENTBAD;
    unsigned int supported = 0;
    rc = getSupportedDevInfo(&supported);
    if (rc != COSAPI_OK) return rc;
    // A flag outside the mask is refused before anything is sent. Flags 0, or flags without the
    // serial bit, answer COSAPI_OK with info untouched and nothing sent.
    if ((flags & ~supported) != 0) return COSAPI_NOT_SUPPORTED;
    if ((flags & COSAPI_DEVINFO_SERIALNUMBER) == 0) return COSAPI_OK;

    unsigned char params[kFlashParams];
    // Reads kSerialRecordLength (32) bytes from 0x79000.
    flashParams(params, kSerialRecordLength, kSerialRecordAddress);
    Bytes record;
    rc = m_ruv.read(handle, context, cosapi::disk::RUV_CMD_READ_FLASH, params, sizeof(params), kSerialRecordLength,
                    record);
    if (rc != COSAPI_OK) return rc;
    // The result of takeSerialRecord is what the caller gets.
    return cosapi::diskdev::takeSerialRecord(record, info);
}

uint32_t DevAPI_FPDiskLoader::initdevice(void *handle, void *context, const unsigned char *name, size_t length) {
    uint32_t rc = checks();
    if (rc != COSAPI_OK) return rc;
    rc = m_ruv.initCommunicateMutex(name, length);
    if (rc != COSAPI_OK) return rc;
    return handshake(handle, context);
}

uint32_t DevAPI_FPDiskLoader::handshake(void *handle, void *context) {
    uint32_t rc = checks();
    if (rc != COSAPI_OK) return rc;
    Bytes answer;
    rc = m_ruv.read(handle, context, cosapi::disk::RUV_CMD_HANDSHAKE, cosapi::disk::RUV_HANDSHAKE_PARAMS,
                    sizeof(cosapi::disk::RUV_HANDSHAKE_PARAMS), cosapi::disk::RUV_HANDSHAKE_ANSWER, answer);
    if (rc != COSAPI_OK) return rc;
    const std::string expected = cosapi::diskdev::loaderModelCode();
    // The answer must have both the expected handshake length and the model code's length and
    // bytes. A short answer therefore also gives COSAPI_DEV_AUTH_FAIL.
    if (answer.size() != cosapi::disk::RUV_HANDSHAKE_ANSWER || answer.size() != expected.size() ||
        std::memcmp(answer.data(), expected.data(), expected.size()) != 0)
        return COSAPI_DEV_AUTH_FAIL;
    return COSAPI_OK;
}

uint32_t DevAPI_FPDiskLoader::clearCOS(void *handle, void *context, ...) { return clearUserCOS(handle, context); }

uint32_t DevAPI_FPDiskLoader::clearUserCOS(void *handle, void *context) {
    const uint32_t rc = checks();
    if (rc != COSAPI_OK) return rc;
    return m_ruv.write(handle, context, cosapi::disk::RUV_CMD_ERASE, kClearUserCOS, sizeof(kClearUserCOS));
}

uint32_t DevAPI_FPDiskLoader::eraseFlashData(void *handle, void *context, uint32_t address) {
    const uint32_t rc = checks();
    if (rc != COSAPI_OK) return rc;
    // Zero-initialised, so bytes 0-1 and 6-7 stay 00 and only the address is set.
    unsigned char params[kEraseParams] = {};
    cosapi::disk::putLe32(params + 2, address);
    return m_ruv.write(handle, context, cosapi::disk::RUV_CMD_ERASE, params, sizeof(params));
}

uint32_t DevAPI_FPDiskLoader::switchToUserCOS(void *handle, void *context) {
    const uint32_t rc = checks();
    if (rc != COSAPI_OK) return rc;
    return m_ruv.write(handle, context, cosapi::disk::RUV_CMD_BOOT, kLeaveLoader, sizeof(kLeaveLoader));
}

uint32_t DevAPI_FPDiskLoader::downloadCOSFile(void *handle, void *context, const unsigned char *data, size_t length,
                                              uint32_t address) {
    const uint32_t rc = checks();
    if (rc != COSAPI_OK) return rc;
    if (!data && length != 0) return COSAPI_ARGUMENTBAD;
    // For example, length 0x14000 at address A is written as 0x8000 bytes at A, 0x8000 bytes at
    // A+0x8000 and 0x4000 bytes at A+0x10000.
    for (size_t at = 0; at < length;) {
        const size_t chunk = length - at < kChunk ? length - at : kChunk;
        unsigned char params[kFlashParams];
        flashParams(params, chunk, static_cast<uint32_t>(address + at));
        const uint32_t written = m_ruv.write(handle, context, cosapi::disk::RUV_CMD_WRITE_FLASH, params,
                                             sizeof(params), data + at, chunk);
        // The first failed chunk ends the write; chunks already written stay in flash.
        if (written != COSAPI_OK) return written;
        at += chunk;
    }
    return COSAPI_OK;
}

uint32_t DevAPI_FPDiskLoader::updateCOSFile(void *handle, void *context, const unsigned char *data, size_t length,
                                            uint32_t address, COSAPI_ProgressFunc, void *) {
    // progress and user are dropped, so nothing is reported during the write.
    return downloadCOSFile(handle, context, data, length, address);
}

uint32_t DevAPI_FPDiskLoader::downloadCOS(void *handle, void *context, ...) {
    va_list args;
    va_start(args, context);
    // The nine slots are three images of data, length and address each.
    const Image first = imageArg(args);
    const Image second = imageArg(args);
    const Image third = imageArg(args);
    va_end(args);
    return downloadCOS(handle, context, first, second, third);
}

uint32_t DevAPI_FPDiskLoader::downloadCOS(void *handle, void *context, const Image &first, const Image &second,
                                          const Image &third) {
    uint32_t rc = checks();
    if (rc != COSAPI_OK) return rc;
    // A null image is refused before anything is sent. A non-null image of length 0 is accepted
    // and writes nothing.
    if (!first.data || !second.data || !third.data) return COSAPI_ARGUMENTBAD;
    for (const Image *image : {&first, &second, &third}) {
        rc = downloadCOSFile(handle, context, image->data, image->length, image->address);
        if (rc != COSAPI_OK) return rc;
    }
    // The loader starts the user COS only after all three images succeed.
    return switchToUserCOS(handle, context);
}

uint32_t DevAPI_FPDiskLoader::updateCOS(void *handle, void *context, ...) {
    va_list args;
    va_start(args, context);
    const Image first = imageArg(args);
    const Image second = imageArg(args);
    const COSAPI_ProgressFunc progress = va_arg(args, COSAPI_ProgressFunc);
    void *user = va_arg(args, void *);
    // mode is the last slot, after the two images, the callback and its argument.
    const int mode = va_arg(args, int);
    va_end(args);
    return updateCOS(handle, context, first, second, progress, user, mode);
}

uint32_t DevAPI_FPDiskLoader::updateCOS(void *handle, void *context, const Image &first, const Image &second,
                                        COSAPI_ProgressFunc progress, void *user, int mode) {
    uint32_t rc = checks();
    if (rc != COSAPI_OK) return rc;
    // Checked before any erase, so a wrong mode or a missing image leaves flash untouched.
    if (mode != kUpdateMode || !first.data || !second.data) return COSAPI_ARGUMENTBAD;
    // The configuration sector is erased first. The loop then erases every 0x1000 step from 0 to
    // 0x20000 inclusive: 33 sectors, 34 erases in all. The loop condition stops it at the first
    // failure.
    rc = eraseFlashData(handle, context, kConfigSector);
    for (uint32_t sector = 0; rc == COSAPI_OK && sector <= kLastCodeSector; sector += kEraseSector)
        rc = eraseFlashData(handle, context, sector);
    // rc carries the first failure, so each later step runs only while every earlier one
    // succeeded.
    if (rc == COSAPI_OK)
        rc = updateCOSFile(handle, context, first.data, first.length, first.address, progress, user);
    if (rc == COSAPI_OK)
        rc = updateCOSFile(handle, context, second.data, second.length, second.address, progress, user);
    if (rc == COSAPI_OK) rc = switchToUserCOS(handle, context);
    return rc;
}

uint32_t DevAPI_FPDiskLoader::downloadImage(void *, void *, const unsigned char *, size_t, COSAPI_ProgressFunc,
                                            void *) {
    // A missing transport is reported ahead of COSAPI_ARGUMENTBAD.
    const uint32_t rc = checks();
    return rc != COSAPI_OK ? rc : COSAPI_ARGUMENTBAD;
}

uint32_t DevAPI_FPDiskLoader::updateImage(void *, void *, const unsigned char *, size_t, COSAPI_ProgressFunc, void *,
                                          int) {
    const uint32_t rc = checks();
    return rc != COSAPI_OK ? rc : COSAPI_ARGUMENTBAD;
}

uint32_t DevAPI_FPDiskLoader::readFileData(FILE *file, unsigned char *buffer, size_t *length) {
    if (!file || !length) return COSAPI_ARGUMENTBAD;
    // The size comes from seeking to the end and telling the position.
    if (std::fseek(file, 0, SEEK_END) != 0) return COSAPI_ARGUMENTBAD;
    const long end = std::ftell(file);
    // Rewinds before checking end, so the file is back at its start on either path.
    std::rewind(file);
    if (end < 0) return COSAPI_ARGUMENTBAD;
    const size_t size = static_cast<size_t>(end);
    // With a null buffer the call is only a size query: *length receives the size and nothing is
    // read.
    if (buffer) {
        if (*length < size) {
            *length = size;
            return COSAPI_BUFFER_TOO_SMALL;
        }
        // fread may return fewer bytes than asked, so the loop continues until size bytes are
        // read. A read of 0 bytes means end of file or an error.
        for (size_t at = 0; at < size;) {
            const size_t got = std::fread(buffer + at, 1, size - at, file);
            if (got == 0) return COSAPI_DATA_LEN_ERROR;
            at += got;
        }
    }
    *length = size;
    return COSAPI_OK;
}
