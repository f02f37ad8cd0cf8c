/*
 * Manages a disk that authenticates the host, using vendor commands through m_link as sector-sized
 * reads and writes. getDeviceInfo reads each requested piece in turn and stops at the first
 * failure, so fields filled earlier stay written. The other operations call checks() first, and
 * writes that carry data are packed into one sector, some using key(). External authentication
 * runs getChallenge, generateAuthData and innerExternalAuth in order. The challenge is XORed with
 * 32 random bytes, encrypted with AES-256 ECB under the numbered key, and sent as the random bytes
 * followed by the ciphertext.
 */
#include "COSAPI/api/devmgmt/DevAPI_HostAuthDisk.h"

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <algorithm>
#include <cstdarg>
#include <cstring>

#include "COSAPI/DeviceIo/CommUtility/alg_enc.h"
#include "COSAPI/api/devmgmt/DiskDevSettings.h"
#include "COSAPI/transport/COSCommon.h"

using cosapi::disk::Bytes;
using cosapi::disk::kMaxReadSectors;
using cosapi::disk::kSectorSize;

namespace {

// getChallenge copies the challenge from 32 bytes into the sector answer.
constexpr size_t kChallengeOffset = 32;
constexpr size_t kChallengeLength = 32;
constexpr size_t kAuthDataLength = 64;
constexpr size_t kFirmwareIdLength = sizeof(_COSAPI_DevInfo::pbFirmwareID);
constexpr size_t kIdentityTextOffset = 4;
constexpr size_t kIdentityTextChars = 24;
// The identity record is four bytes followed by 24 characters stored two bytes apart, so the text
// needs 4 + 2 × 24 = 52 bytes.
constexpr size_t kIdentityLength = kIdentityTextOffset + 2 * kIdentityTextChars;
constexpr size_t kVersionMax = sizeof(_COSAPI_DevInfo::szVersion) - 1;
// This marker fills the single sector that diskToLoader writes.
constexpr unsigned char kBootRom[] = {'B', 'O', 'O', 'T', 'R', 'O', 'M'};

// Sector numbers must fit in 32 bits because the read and write CDB builders take uint32_t.
constexpr uint64_t kMaxSectorNumber = 0xFFFFFFFFu;

uint32_t readSerialNumber(cosapi::disk::VendorDiskLink &link, void *handle, void *context, _COSAPI_DevInfo *info) {
    Bytes answer;
    const uint32_t rc = link.rawRead(handle, context, cosapi::disk::DISK_CDB_READ_SERIAL, kSectorSize, nullptr, answer);
    if (rc != COSAPI_OK) return rc;
    return cosapi::diskdev::takeSerialRecord(answer, info);
}

uint32_t readIdentity(cosapi::disk::VendorDiskLink &link, void *handle, void *context, unsigned int flags,
                      _COSAPI_DevInfo *info) {
    Bytes answer;
    const uint32_t rc =
        link.rawRead(handle, context, cosapi::disk::DISK_CDB_READ_IDENTITY, kSectorSize, nullptr, answer);
    if (rc != COSAPI_OK) return rc;
    const bool wantText = (flags & COSAPI_DEVINFO_DISKEXTTEXT) != 0;
    // The required length depends on the flags. It is 52 bytes whenever text is requested,
    // otherwise only the firmware ID size, even if only text is requested.
    if (answer.size() < (wantText ? kIdentityLength : kFirmwareIdLength)) return COSAPI_RECEIVE_DATA_INVALID;
    if (flags & COSAPI_DEVINFO_FIRMWAREID) std::memcpy(info->pbFirmwareID, answer.data(), kFirmwareIdLength);
    if (wantText) {
        std::memset(info->szDiskExtText, 0, sizeof(info->szDiskExtText));
        // Only the first byte of each two-byte character is kept, at offsets 4, 6, … 50. Zeroing
        // first leaves any room past 24 characters as NUL.
        for (size_t i = 0; i < kIdentityTextChars; ++i)
            info->szDiskExtText[i] = static_cast<char>(answer[kIdentityTextOffset + 2 * i]);
    }
    return COSAPI_OK;
}

}  // namespace

DevAPI_HostAuthDisk::~DevAPI_HostAuthDisk() = default;

uint32_t DevAPI_HostAuthDisk::getDeviceInfo(void *handle, void *context, unsigned int flags, _COSAPI_DevInfo *info) {
    // Flags and info are validated before any read.
    uint32_t rc = checkDevInfoRequest(flags, info);
    if (rc != COSAPI_OK) return rc;

    if (flags & COSAPI_DEVINFO_SERIALNUMBER) {
        rc = readSerialNumber(m_link, handle, context, info);
        if (rc != COSAPI_OK) return rc;
    }
    if (flags & (COSAPI_DEVINFO_FIRMWAREID | COSAPI_DEVINFO_DISKEXTTEXT)) {
        rc = readIdentity(m_link, handle, context, flags, info);
        if (rc != COSAPI_OK) return rc;
    }
    if (flags & COSAPI_DEVINFO_VERSION) {
        std::string text;
        rc = cosapi::diskdev::readVersionText(m_link, handle, context, key(), text);
        if (rc != COSAPI_OK) return rc;
        if (text.size() > kVersionMax) return COSAPI_RECEIVE_DATA_INVALID;
        // Copies size() + 1 bytes so the terminator is included; over-long text was refused just
        // above.
        std::memcpy(info->szVersion, text.c_str(), text.size() + 1);
    }
    if (flags & COSAPI_DEVINFO_DISKEXTINFO) {
        rc = cosapi::diskdev::readCosSerial(m_link, handle, context, key(), info->pbDiskExtInfo,
                                            sizeof(info->pbDiskExtInfo));
        if (rc != COSAPI_OK) return rc;
    }
    return COSAPI_OK;
}

// A handshake here only runs the shared checks and sends nothing.
uint32_t DevAPI_HostAuthDisk::handshake() { return checks(); }

// ---- loader, challenge and authentication ----

uint32_t DevAPI_HostAuthDisk::clearCOS(void *handle, void *context, ...) { return diskToLoader(handle, context); }

// clearCOS routes here, so clearing switches the disk to its loader by writing the marker sector
// with key().
uint32_t DevAPI_HostAuthDisk::diskToLoader(void *handle, void *context) {
    const uint32_t rc = checks();
    if (rc != COSAPI_OK) return rc;
    return m_link.rawWrite(handle, context, cosapi::disk::DISK_CDB_TO_LOADER,
                           cosapi::disk::oneSector(kBootRom, sizeof(kBootRom)), key());
}

uint32_t DevAPI_HostAuthDisk::getChallenge(void *handle, void *context, unsigned char *buffer, size_t *length) {
    uint32_t rc = checks();
    if (rc != COSAPI_OK) return rc;
    if (!buffer || !length) return COSAPI_ARGUMENTBAD;
    Bytes answer;
    rc = m_link.rawRead(handle, context, cosapi::disk::DISK_CDB_READ_CHALLENGE, kSectorSize, nullptr, answer);
    if (rc != COSAPI_OK) return rc;
    // The size is compared against the offset before subtracting, so the subtraction cannot wrap.
    // For example, a 64-byte answer allows *length up to 32.
    if (answer.size() < kChallengeOffset || answer.size() - kChallengeOffset < *length)
        return COSAPI_RECEIVE_DATA_INVALID;
    // *length is not updated: the caller gets exactly the bytes it asked for, or an error.
    if (*length != 0) std::memcpy(buffer, answer.data() + kChallengeOffset, *length);
    return COSAPI_OK;
}

uint32_t DevAPI_HostAuthDisk::externalAuth(void *handle, void *context, ...) {
    va_list args;
    va_start(args, context);
    // The value is read as a pointer-sized integer and only its low byte is kept, so 0x105 becomes
    // key 5.
    const uintptr_t keyNumber = va_arg(args, uintptr_t);
    va_end(args);
    return externalAuth(handle, context, static_cast<unsigned char>(keyNumber & 0xFF));
}

uint32_t DevAPI_HostAuthDisk::externalAuth(void *handle, void *context, unsigned char keyNumber) {
    unsigned char challenge[kChallengeLength];
    // Requests the full 32 challenge bytes, taken from offsets 32 to 63 of the answer.
    size_t challengeLength = sizeof(challenge);
    uint32_t rc = getChallenge(handle, context, challenge, &challengeLength);
    if (rc != COSAPI_OK) return rc;
    unsigned char data[kAuthDataLength];
    size_t dataLength = sizeof(data);
    rc = generateAuthData(keyNumber, challenge, sizeof(challenge), data, &dataLength);
    if (rc != COSAPI_OK) return rc;
    return innerExternalAuth(handle, context, keyNumber, data, dataLength);
}

uint32_t DevAPI_HostAuthDisk::generateAuthData(unsigned char keyNumber, const unsigned char *challenge,
                                             size_t challengeLength, unsigned char *out, size_t *outLength) {
    uint32_t rc = checks();
    if (rc != COSAPI_OK) return rc;
    if (!challenge || !out || challengeLength != kChallengeLength || !outLength) return COSAPI_ARGUMENTBAD;
    // The output holds 64 bytes: 32 random bytes followed by 32 bytes of ciphertext.
    if (*outLength < kAuthDataLength) return COSAPI_BUFFER_TOO_SMALL;

    unsigned char r[kChallengeLength];
    if (RAND_bytes(r, static_cast<int>(sizeof(r))) != 1) return COSAPI_CRYPTO_FAIL;
    unsigned char keyBytes[cosapi::diskdev::kAuthKeyLength];
    // authKey returns false for a key number it has no key for, and that case is reported as
    // COSAPI_ARGUMENTBAD.
    if (!cosapi::diskdev::authKey(keyNumber, keyBytes)) return COSAPI_ARGUMENTBAD;

    unsigned char x[kChallengeLength];
    for (size_t i = 0; i < kChallengeLength; ++i) x[i] = challenge[i] ^ r[i];
    unsigned char e[kChallengeLength];
    uint64_t eLength = sizeof(e);
    rc = COSCommon_CommUtilRetConvert(CommUtil_aes256_ecb(keyBytes, x, sizeof(x), e, &eLength, 0, 1));
    // The key and the XOR input are wiped right after encryption, so both the error and success
    // paths below leave them cleared.
    OPENSSL_cleanse(keyBytes, sizeof(keyBytes));
    OPENSSL_cleanse(x, sizeof(x));
    if (rc != COSAPI_OK) return rc;
    // A ciphertext length other than 32 counts as a crypto failure, even if the call itself
    // succeeded.
    if (eLength != sizeof(e)) return COSAPI_CRYPTO_FAIL;
    std::memcpy(out, r, sizeof(r));
    std::memcpy(out + sizeof(r), e, sizeof(e));
    *outLength = sizeof(r) + static_cast<size_t>(eLength);
    return COSAPI_OK;
}

uint32_t DevAPI_HostAuthDisk::innerExternalAuth(void *handle, void *context, unsigned char keyNumber,
                                              const unsigned char *data, size_t length) {
    const uint32_t rc = checks();
    if (rc != COSAPI_OK) return rc;
    // The data must be strictly shorter than one sector; a full sector or more is refused.
    if (!data || length >= kSectorSize) return COSAPI_ARGUMENTBAD;
    return m_link.rawWrite(handle, context, cosapi::disk::externalAuthCdb(keyNumber),
                           cosapi::disk::oneSector(data, length), key());
}

// ---- activation and the ISO area ----

uint32_t DevAPI_HostAuthDisk::activate(void *handle, void *context, ...) {
    va_list args;
    va_start(args, context);
    // dataArgs takes the data pointer and length from the variadic list.
    const cosapi::diskdev::DataArgs a = cosapi::diskdev::dataArgs(args);
    va_end(args);
    return activate(handle, context, a.data, a.length);
}

uint32_t DevAPI_HostAuthDisk::activate(void *handle, void *context, const unsigned char *data, size_t length) {
    const uint32_t rc = checks();
    if (rc != COSAPI_OK) return rc;
    // The same one-sector size rule as authentication applies, and the write goes with key().
    if (!data || length >= kSectorSize) return COSAPI_ARGUMENTBAD;
    return m_link.rawWrite(handle, context, cosapi::disk::DISK_CDB_ACTIVATE, cosapi::disk::oneSector(data, length),
                           key());
}

uint32_t DevAPI_HostAuthDisk::writeISO(void *handle, void *context, ...) {
    va_list args;
    va_start(args, context);
    const size_t offset = va_arg(args, size_t);
    const unsigned char *data = va_arg(args, const unsigned char *);
    const size_t length = va_arg(args, size_t);
    va_end(args);
    return writeISO(handle, context, offset, data, length);
}

uint32_t DevAPI_HostAuthDisk::writeISO(void *handle, void *context, size_t offset, const unsigned char *data,
                                     size_t length) {
    const uint32_t rc = checks();
    if (rc != COSAPI_OK) return rc;
    // The offset must be sector-aligned, and both null data and a zero length are refused.
    if (!data || length == 0 || offset % kSectorSize != 0) return COSAPI_ARGUMENTBAD;
    if (offset / kSectorSize > kMaxSectorNumber) return COSAPI_ARGUMENTBAD;
    // The count is judged before it is multiplied out: the bytes of a length
    // near SIZE_MAX raised to whole sectors wrap to nothing.
    const size_t count = cosapi::disk::sectorsFor(length);
    // If the rounded-up sector count exceeds one write, the call returns COSAPI_BUFFER_TOO_SMALL
    // without sending anything.
    if (!cosapi::disk::sectorsFitOneWrite(count)) return COSAPI_BUFFER_TOO_SMALL;
    const auto cdb = cosapi::disk::writeIsoCdb(static_cast<uint32_t>(offset / kSectorSize),
                                               static_cast<uint32_t>(count));
    // wholeSectors pads the data to count sectors. This write passes no key, unlike activation and
    // authentication.
    return m_link.rawWrite(handle, context, cdb, cosapi::disk::wholeSectors(data, length), nullptr);
}

uint32_t DevAPI_HostAuthDisk::readISO(void *handle, void *context, ...) {
    va_list args;
    va_start(args, context);
    const size_t offset = va_arg(args, size_t);
    unsigned char *buffer = va_arg(args, unsigned char *);
    size_t *length = va_arg(args, size_t *);
    va_end(args);
    return readISO(handle, context, offset, buffer, length);
}

uint32_t DevAPI_HostAuthDisk::readISO(void *handle, void *context, size_t offset, unsigned char *buffer,
                                    size_t *length) {
    uint32_t rc = checks();
    if (rc != COSAPI_OK) return rc;
    // A zero length is refused. buffer may be null: the read still runs, and nothing is copied.
    if (!length || *length == 0 || offset % kSectorSize != 0) return COSAPI_ARGUMENTBAD;
    if (offset / kSectorSize > kMaxSectorNumber) return COSAPI_ARGUMENTBAD;
    const size_t count = cosapi::disk::sectorsFor(*length);
    // Counts above kMaxReadSectors are refused before anything is sent.
    if (count > kMaxReadSectors) return COSAPI_ARGUMENTBAD;
    Bytes answer;
    const auto cdb =
        cosapi::disk::readIsoCdb(static_cast<uint32_t>(offset / kSectorSize), static_cast<uint32_t>(count));
    rc = m_link.rawRead(handle, context, cdb, count * kSectorSize, nullptr, answer);
    if (rc != COSAPI_OK) return rc;
    // A short answer still copies what arrived and then reports COSAPI_RECEIVE_DATA_INVALID. For
    // example, *length 1000 with a 512-byte answer copies 512 bytes.
    const size_t copied = std::min(answer.size(), *length);
    if (buffer && copied != 0) std::memcpy(buffer, answer.data(), copied);
    return copied < *length ? COSAPI_RECEIVE_DATA_INVALID : COSAPI_OK;
}

// ---- serial number ----

uint32_t DevAPI_HostAuthDisk::writeSerialSector(void *handle, void *context, const unsigned char *serial,
                                              size_t length) {
    const uint32_t rc = checks();
    if (rc != COSAPI_OK) return rc;
    // Only a null serial is refused here. serialSector builds the sector from serial and length,
    // and no key is passed.
    if (!serial) return COSAPI_ARGUMENTBAD;
    return m_link.rawWrite(handle, context, cosapi::disk::DISK_CDB_WRITE_SERIAL,
                           cosapi::disk::serialSector(serial, length), nullptr);
}
