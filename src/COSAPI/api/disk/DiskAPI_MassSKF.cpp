/*
 * Carries the SKF disk's block read, block write, partition query and format as APDU exchanges
 * over a MassDiskLink, each behind ready(), which checks the link and then the reply parser. Reads
 * and writes send an 8-byte big-endian address-and-length prefix built by blockCommand, and writes
 * append the data after it. The sector size is answered locally, and the one partition's size
 * comes from a 4-byte big-endian reply.
 */
#include "COSAPI/api/disk/DiskAPI_MassSKF.h"

#include <cstring>
#include <vector>

#include "COSAPI/COSAPIGuard.h"
#include "COSAPI/DeviceIo/CommUtility/CommBytes.h"
#include "COSAPI/api/disk/MassDiskSettings.h"
#include "COSAPI/transport/CmdSet_APDU.h"

using namespace cosapi::massdisk;

namespace {

// Address and length travel as 32-bit fields, so larger values are refused instead of losing their
// high bits.
constexpr uint64_t kMax32 = 0xFFFFFFFFull;
constexpr size_t kSizeAnswerLength = 4;
// The fields of the one partition record: mask, number, type.
constexpr uint32_t kLunFieldMask = 0;
constexpr uint32_t kLunNumber = 0;
constexpr uint32_t kLunType = 8;

// Address and length as the disk reads them, then the data.
std::vector<unsigned char> blockCommand(size_t address, size_t length, const unsigned char *data, size_t dataLength) {
    // Example: address 0x10, length 3 with three data bytes gives 11 bytes: 00 00 00 10 00 00 00
    // 03 followed by the data.
    std::vector<unsigned char> out(8 + dataLength);
    commutil::ByteWriter fields(out.data(), out.size());
    fields.be32(static_cast<uint32_t>(address));
    fields.be32(static_cast<uint32_t>(length));
    fields.bytes(data, dataLength);
    return out;
}

}  // namespace

DiskAPI_MassSKF::DiskAPI_MassSKF(MassDiskLink link) : m_link(link), m_recvParser(new RecvParser_SKF) {}

DiskAPI_MassSKF::~DiskAPI_MassSKF() = default;

uint32_t DiskAPI_MassSKF::ready() const {
    if (!m_link.present()) return COSAPI_BASEAPI_INVALID;
    if (!m_recvParser) return COSAPI_RECVPARSER_INVALID;
    return COSAPI_OK;
}

uint32_t DiskAPI_MassSKF::readBlockData(void *handle, void *context, size_t address, unsigned char *buffer,
                                        size_t length) {
    uint32_t rc = ready();
    if (rc != COSAPI_OK) return rc;
    // A zero length is accepted for reads, unlike writes.
    if (!buffer || address > kMax32 || length > kMax32) return COSAPI_ARGUMENTBAD;
    return cosapi::cosapiGuard([&]() -> uint32_t {
        // A read sends only the 8-byte prefix.
        const std::vector<unsigned char> data = blockCommand(address, length, nullptr, 0);
        CmdSet_UKeyEx reply;
        const uint32_t rc = m_link.apdu(handle, context, SKF_DISK_INS_READ_BLOCK, data.data(), data.size(), reply);
        if (rc != COSAPI_OK) return rc;
        // A reply longer than the caller's length fails with the buffer untouched. A shorter reply
        // is copied as it is, and its length is not reported back.
        if (reply.m_inLen > length) return COSAPI_BUFFER_TOO_SMALL;
        if (reply.m_inLen != 0) std::memcpy(buffer, reply.m_inData.get(), reply.m_inLen);
        return COSAPI_OK;
    });
}

uint32_t DiskAPI_MassSKF::writeBlockData(void *handle, void *context, size_t address, const unsigned char *data,
                                         size_t length) {
    uint32_t rc = ready();
    if (rc != COSAPI_OK) return rc;
    if (!data || length == 0 || address > kMax32 || length > kMax32) return COSAPI_ARGUMENTBAD;
    // The size cap gives its own code, separate from COSAPI_ARGUMENTBAD for malformed arguments.
    if (length > kMaxWriteLength) return COSAPI_DATA_LEN_ERROR;
    return cosapi::cosapiGuard([&]() -> uint32_t {
        const std::vector<unsigned char> command = blockCommand(address, length, data, length);
        return m_link.apdu(handle, context, SKF_DISK_INS_WRITE_BLOCK, command.data(), command.size());
    });
}

uint32_t DiskAPI_MassSKF::getSectorSize(void *, void *, size_t *size) {
    if (!size) return COSAPI_ARGUMENTBAD;
    *size = 1;
    return COSAPI_OK;
}

uint32_t DiskAPI_MassSKF::getPartitionInfo(void *handle, void *context, _COSAPI_LunInfo *list, size_t *count) {
    uint32_t rc = ready();
    if (rc != COSAPI_OK) return rc;
    if (!count) return COSAPI_ARGUMENTBAD;
    // A null list only asks for the count, and no exchange takes place.
    if (!list) {
        *count = 1;
        return COSAPI_OK;
    }
    // A zero-capacity list reports the one entry needed without contacting the device.
    if (*count == 0) {
        *count = 1;
        return COSAPI_BUFFER_TOO_SMALL;
    }
    CmdSet_UKeyEx request;
    request.compose(SKF_DISK_CLA, SKF_DISK_INS_GET_LUN_INFO, 0x00, 0x00, kSizeAnswerLength);
    CmdSet_UKeyEx reply;
    rc = m_link.apdu(handle, context, request, reply);
    if (rc != COSAPI_OK) return rc;
    uint32_t sectors = 0;
    // A reply under 4 bytes, or one the reader cannot parse, leaves the list unwritten. Example:
    // the reply 00 00 10 00 gives size 4096.
    if (reply.m_inLen < kSizeAnswerLength ||
        !commutil::ByteReader(reply.m_inData.get(), reply.m_inLen).be32At(0, sectors))
        return COSAPI_RECEIVE_DATA_INVALID;
    // Only list[0] is filled, and *count keeps the value the caller passed in.
    list[0].fieldMask = kLunFieldMask;
    list[0].lunNumber = kLunNumber;
    list[0].lunType = kLunType;
    list[0].start = 0;
    list[0].size = sectors;
    list[0].sectorSize = 1;
    return COSAPI_OK;
}

uint32_t DiskAPI_MassSKF::formatDisk(void *handle, void *context, size_t) {
    const uint32_t rc = ready();
    if (rc != COSAPI_OK) return rc;
    // The argument is ignored; the format command carries only the bytes that formatGuard writes.
    unsigned char guard[kFormatGuardLength];
    formatGuard(guard);
    return m_link.apdu(handle, context, SKF_DISK_INS_FORMAT, guard, sizeof(guard));
}
