/*
 * Implements the DevAPI_VendorDisk base and the helpers its vendor-disk subclasses share. The free
 * functions in cosapi::diskdev fetch the Quorin version and serial answers through a
 * VendorDiskLink, unpack a length-prefixed serial record and read a (data, length) variadic pair.
 * The class methods run checks() first, then forward to m_link or to the third-party channel under
 * key(). The channel state lives in m_channel, which uninitdevice releases before the base DevAPI
 * closes the device.
 */
#include "COSAPI/api/devmgmt/DevAPI_VendorDisk.h"

#include <algorithm>
#include <cstdarg>
#include <cstring>

using cosapi::disk::Bytes;

namespace {
// A fixed ceiling on the serial answer, applied whatever size the caller's field has.
constexpr size_t kCosSerialMax = 32;
}  // namespace

// ---- shared answers and arguments ----

namespace cosapi {
namespace diskdev {

uint32_t readVersionText(disk::VendorDiskLink &link, void *handle, void *context, const CmdCryptParam *key,
                         std::string &text) {
    Bytes answer;
    const uint32_t rc = link.quorin(handle, context, key, disk::QUORIN_CMD_GET_VERSION, nullptr, 0, &answer);
    if (rc != COSAPI_OK) return rc;
    // With no zero byte, find returns end and the whole answer becomes the text; an empty answer
    // gives an empty text.
    const auto end = std::find(answer.begin(), answer.end(), 0);
    text.assign(answer.begin(), end);
    return COSAPI_OK;
}

uint32_t readCosSerial(disk::VendorDiskLink &link, void *handle, void *context, const CmdCryptParam *key,
                       unsigned char *field, size_t fieldSize) {
    Bytes answer;
    const uint32_t rc = link.quorin(handle, context, key, disk::QUORIN_CMD_GET_SERIAL, nullptr, 0, &answer);
    if (rc != COSAPI_OK) return rc;
    // Both limits are tested before the field is touched, so a refused answer leaves the caller's
    // field unchanged; a 20-byte answer into a 16-byte field fails although it is under 32.
    if (answer.size() > kCosSerialMax || answer.size() > fieldSize) return COSAPI_BUFFER_TOO_SMALL;
    std::memset(field, 0, fieldSize);
    // An empty answer skips the copy and leaves the field all zeros.
    if (!answer.empty()) std::memcpy(field, answer.data(), answer.size());
    return COSAPI_OK;
}

uint32_t takeSerialRecord(const Bytes &record, _COSAPI_DevInfo *info) {
    // One byte of the field is kept for the terminator written at index n.
    constexpr size_t kSerialMax = sizeof(_COSAPI_DevInfo::pbSerialNumber) - 1;
    // Cleared before any test, so every error return also leaves the field empty.
    std::memset(info->pbSerialNumber, 0, sizeof(info->pbSerialNumber));
    if (record.empty()) return COSAPI_RECEIVE_DATA_INVALID;
    const size_t n = record[0];
    if (n > kSerialMax) return COSAPI_BUFFER_TOO_SMALL;
    // The record holds at least one byte here, so size()-1 cannot wrap; a record {5, a, b, c}
    // claims five bytes but carries three and is refused.
    if (record.size() - 1 < n) return COSAPI_RECEIVE_DATA_INVALID;
    if (n != 0) std::memcpy(info->pbSerialNumber, record.data() + 1, n);
    info->pbSerialNumber[n] = 0;
    return COSAPI_OK;
}

// The pointer slot is read before the length slot, and the caller must pass the length as a
// size_t, since va_arg reads exactly that type.
DataArgs dataArgs(va_list args) {
    DataArgs out;
    out.data = va_arg(args, const unsigned char *);
    out.length = va_arg(args, size_t);
    return out;
}

}  // namespace diskdev
}  // namespace cosapi

// ---- DevAPI_VendorDisk ----

DevAPI_VendorDisk::DevAPI_VendorDisk(cosapi::disk::VendorDiskLink link, bool keyed, unsigned int supported)
    : VendorDiskParts(link, keyed), m_supported(supported) {}

DevAPI_VendorDisk::~DevAPI_VendorDisk() = default;

uint32_t DevAPI_VendorDisk::getSupportedDevInfo(unsigned int *mask) {
    // No checks() here, so the mask can be read even without a transport.
    if (!mask) return COSAPI_ARGUMENTBAD;
    *mask = m_supported;
    return COSAPI_OK;
}

uint32_t DevAPI_VendorDisk::checkDevInfoRequest(unsigned int flags, const _COSAPI_DevInfo *info) {
    uint32_t rc = checks();
    if (rc != COSAPI_OK) return rc;
    if (!info) return COSAPI_ARGUMENTBAD;
    unsigned int supported = 0;
    // The virtual call picks up a subclass's override; with a mask of 0x18, flags 0x10 pass and
    // flags 0x20 give COSAPI_NOT_SUPPORTED.
    rc = getSupportedDevInfo(&supported);
    if (rc != COSAPI_OK) return rc;
    return (flags & ~supported) != 0 ? COSAPI_NOT_SUPPORTED : COSAPI_OK;
}

uint32_t DevAPI_VendorDisk::formatDevice(void *handle, void *context, unsigned char, const unsigned char *, size_t) {
    const uint32_t rc = checks();
    if (rc != COSAPI_OK) return rc;
    // No answer buffer is given, so the link's status is the whole result.
    return m_link.quorin(handle, context, key(), cosapi::disk::QUORIN_CMD_FORMAT, nullptr, 0, nullptr);
}

uint32_t DevAPI_VendorDisk::uninitdevice(void *handle, void *context) {
    // The channel is released while the device connection is still open; DevAPI::uninitdevice then
    // closes it.
    m_channel.release(m_link, handle, context, key());
    return DevAPI::uninitdevice(handle, context);
}

uint32_t DevAPI_VendorDisk::connectThirdParty(void *handle, void *context) {
    const uint32_t rc = checks();
    if (rc != COSAPI_OK) return rc;
    // m_channel keeps the connection state that connected() reports.
    return m_channel.connect(m_link, handle, context, key());
}

uint32_t DevAPI_VendorDisk::disconnectThirdParty(void *handle, void *context) {
    const uint32_t rc = checks();
    if (rc != COSAPI_OK) return rc;
    return m_channel.disconnect(m_link, handle, context, key());
}
