/*
 * Implements device management of the Vesk disk over the shared vendor-disk link. Raw sector reads
 * and writes carry the random challenge, the authentication block and the identity record, while
 * Quorin commands carry the version and serial number. initdevice needs a fixed order:
 * communication mutex, random read, byte reversal, devAuth keyed by that random, then the
 * third-party channel. Every method but initdevice starts with checks(). genRandom reads without a
 * key and devAuth writes under a temporary AES key; the other exchanges use key().
 */
#include "COSAPI/api/devmgmt/DevAPI_VeskDisk.h"

#include <openssl/crypto.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "COSAPI/DeviceIo/CommUtility/CommBinOp.h"
#include "COSAPI/api/devmgmt/DiskDevSettings.h"
#include "COSAPI/transport/BaseAPIEx_SafeDisk.h"
#include "COSAPI/transport/CmdCryptParam.h"

using cosapi::disk::Bytes;
using cosapi::disk::kSectorSize;

namespace {

// The random begins two bytes into the sector, so a usable answer holds at least 34 bytes.
constexpr size_t kRandomOffset = 2;
// Equal to kRandomLength, so the reversed 32-byte random is exactly the key devAuth accepts.
constexpr size_t kAuthKeyLength = 32;
// The device-authentication block: platform identifier at 0, 0x0B at 32,
// vendor identifier from 33.
constexpr size_t kPlatformField = 32;
// Separates the platform field (bytes 0-31) from the vendor field (bytes 33-64).
constexpr unsigned char kAuthMarker = 0x0B;
constexpr size_t kVendorOffset = 33;
constexpr size_t kVendorField = 32;
// The disk information record in the identification answer.
constexpr size_t kDiskInfoLength = 48;

// The Vesk firmware id from a version text: "-v" at p, digits at p+2, p+4, p+5.
uint32_t firmwareIdFrom(const std::string &text, unsigned char *id) {
    // Only the first "-v" counts, and text[p+3] is skipped; for "COS-v1.23", p is 3 and the id
    // becomes {1, 0, 2, 3}.
    const size_t p = text.find("-v");
    if (p == std::string::npos || text.size() < p + 6) return COSAPI_RECEIVE_DATA_INVALID;
    id[0] = static_cast<unsigned char>(text[p + 2] - '0');
    id[1] = 0;
    id[2] = static_cast<unsigned char>(text[p + 4] - '0');
    id[3] = static_cast<unsigned char>(text[p + 5] - '0');
    return COSAPI_OK;
}

// The field must hold length+1 bytes; the 9, 17 and 21 byte texts of _Vesk_DiskInfo fit their 8,
// 16 and 20 copied bytes.
void copyText(char *field, const unsigned char *from, size_t length) {
    std::memcpy(field, from, length);
    field[length] = '\0';
}

}  // namespace

DevAPI_VeskDisk::DevAPI_VeskDisk(BaseAPIEx_Vesk *transport)
    : DevAPI_VendorDisk(cosapi::disk::VendorDiskLink(transport), true, kSupportedDevInfo) {}

DevAPI_VeskDisk::~DevAPI_VeskDisk() = default;

uint32_t DevAPI_VeskDisk::getDeviceInfo(void *handle, void *context, unsigned int flags, _COSAPI_DevInfo *info) {
    uint32_t rc = checkDevInfoRequest(flags, info);
    if (rc != COSAPI_OK) return rc;

    if (flags & COSAPI_DEVINFO_FIRMWAREID) {
        std::string text;
        rc = cosapi::diskdev::readVersionText(m_link, handle, context, key(), text);
        if (rc != COSAPI_OK) return rc;
        // On failure no id byte is written.
        rc = firmwareIdFrom(text, info->pbFirmwareID);
        if (rc != COSAPI_OK) return rc;
    }
    if (flags & COSAPI_DEVINFO_SERIALNUMBER) {
        // readCosSerial also caps the answer at 32 bytes, whatever the field's size.
        rc = cosapi::diskdev::readCosSerial(m_link, handle, context, key(), info->pbSerialNumber,
                                            sizeof(info->pbSerialNumber));
        if (rc != COSAPI_OK) return rc;
    }
    return COSAPI_OK;
}

uint32_t DevAPI_VeskDisk::initdevice(void *handle, void *context, const unsigned char *name, size_t length) {
    // Only the transport is tested here; genRandom and devAuth run checks() themselves.
    if (!m_link.present()) return COSAPI_BASEAPI_INVALID;
    // The mutex is set up before the first exchange, since every later step goes over the link.
    uint32_t rc = m_link.initCommunicateMutex(name, length);
    if (rc != COSAPI_OK) return rc;
    unsigned char random[kRandomLength];
    size_t randomLength = sizeof(random);
    rc = genRandom(handle, context, random, &randomLength);
    if (rc != COSAPI_OK) return rc;
    // Reversed in place; these reversed bytes are the AES key.
    CommUtil_ReverseData(random, randomLength);
    rc = devAuth(handle, context, random, randomLength);
    // The random is wiped on both outcomes, over the whole array.
    OPENSSL_cleanse(random, sizeof(random));
    // Any devAuth error, including its checks() and argument errors, becomes COSAPI_DEV_AUTH_FAIL.
    if (rc != COSAPI_OK) return COSAPI_DEV_AUTH_FAIL;
    // The channel's result is the result of initdevice.
    return connectThirdParty(handle, context);
}

uint32_t DevAPI_VeskDisk::genRandom(void *handle, void *context, unsigned char *buffer, size_t *length) {
    uint32_t rc = checks();
    if (rc != COSAPI_OK) return rc;
    if (!length) return COSAPI_ARGUMENTBAD;
    Bytes answer;
    // One sector read without the channel key.
    rc = m_link.rawRead(handle, context, cosapi::disk::DISK_CDB_READ_CHALLENGE_VESK, kSectorSize, nullptr, answer);
    if (rc != COSAPI_OK) return rc;
    // The length is tested before the null-buffer query, so even a size query needs a valid
    // sector.
    if (answer.size() < kRandomOffset + kRandomLength) return COSAPI_RECEIVE_DATA_INVALID;
    if (!buffer) {
        *length = kRandomLength;
        return COSAPI_OK;
    }
    if (*length < kRandomLength) return COSAPI_BUFFER_TOO_SMALL;
    std::memcpy(buffer, answer.data() + kRandomOffset, kRandomLength);
    *length = kRandomLength;
    return COSAPI_OK;
}

uint32_t DevAPI_VeskDisk::devAuth(void *handle, void *context, const unsigned char *key, size_t length) {
    uint32_t rc = checks();
    if (rc != COSAPI_OK) return rc;
    if (!key || length != kAuthKeyLength) return COSAPI_ARGUMENTBAD;
    CmdCryptParam temporary;
    // ECB takes no IV, hence the empty IV arguments.
    rc = temporary.setSymmKey(CMDCRYPT_ALG_AES256, CMDCRYPT_MODE_ECB, key, length, nullptr, 0);
    if (rc != COSAPI_OK) return rc;

    // A whole zeroed sector; identifiers longer than 32 bytes are cut, and unused bytes stay zero.
    Bytes block(kSectorSize, 0);
    const std::string platform = cosapi::diskdev::veskPlatformId();
    const std::string vendor = cosapi::diskdev::veskVendorId();
    std::memcpy(block.data(), platform.data(), std::min(platform.size(), kPlatformField));
    block[kPlatformField] = kAuthMarker;
    std::memcpy(block.data() + kVendorOffset, vendor.data(), std::min(vendor.size(), kVendorField));
    // Sent under the temporary key rather than key(); the key object lives only for this call.
    return m_link.rawWrite(handle, context, cosapi::disk::DISK_CDB_EXTERNAL_AUTH_VESK, block, &temporary);
}

uint32_t DevAPI_VeskDisk::getDiskInfo(void *handle, void *context, _Vesk_DiskInfo *info) {
    uint32_t rc = checks();
    if (rc != COSAPI_OK) return rc;
    if (!info) return COSAPI_ARGUMENTBAD;
    Bytes answer;
    rc = m_link.rawRead(handle, context, cosapi::disk::DISK_CDB_READ_IDENTITY_VESK, kSectorSize, key(), answer);
    if (rc != COSAPI_OK) return rc;
    // 48 = 2 + 2 + 8 + 16 + 20, the bytes the fields below take.
    if (answer.size() < kDiskInfoLength) return COSAPI_RECEIVE_DATA_INVALID;
    const unsigned char *a = answer.data();
    // Little-endian: a[0] = 0x34 and a[1] = 0x12 give 0x1234.
    info->firstNumber = static_cast<uint16_t>(a[0] | (a[1] << 8));
    info->secondNumber = static_cast<uint16_t>(a[2] | (a[3] << 8));
    copyText(info->firstText, a + 4, 8);
    copyText(info->secondText, a + 12, 16);
    copyText(info->thirdText, a + 28, 20);
    return COSAPI_OK;
}
