/*
 * Frames lock-module packages on a serial line. A package has a nine-byte head that ends in a
 * length L, counting the body and the two-byte CRC. Lock and lock-bin sets are built and parsed by
 * CmdProtocal_WBFKey, stream sets by SerialIo. Module commands are framed locally, with the CRC
 * over the body alone. Nothing is enciphered, and neither the crypt record nor the protocol
 * parameter is read. wrapCmd dispatches by set name and hands the finished package to
 * SerialIo::deliverFrame; unwrapCmd dispatches on the same names.
 */
#include "COSAPI/transport/CmdProtocal_SerialLockFPModule.h"

#include <cstring>
#include <string>
#include <vector>

#include "COSAPI/DeviceIo/CommUtility/CommBytes.h"
#include "COSAPI/DeviceIo/CommUtility/alg_util.h"
#include "COSAPI/transport/CmdProtocal_WBFKey.h"
#include "COSAPI/transport/SerialIo.h"

namespace {

// L is read big-endian from bytes 7-8, and the body starts at byte 9.
constexpr size_t kPackageHead = 9;  // EF 01, address, identifier, L
constexpr size_t kMaxField = 0xFFFF;
// The fixed first seven bytes of a module command; L is appended after them.
constexpr unsigned char kModuleHead[] = {0xEF, 0x01, 0xFF, 0xFF, 0x00, 0x00, 0x00};

using commutil::appendBe16;
using commutil::ByteReader;

// Example: a command byte with 3 data bytes gives bodyLen 4 and L = 6. The CRC over the 4 body
// bytes from offset 9 is appended, making 15 bytes.
uint32_t wrapModuleCommand(const CmdSet_SModule &set, commutil::SecureBytes &out) {
    if (set.m_dataLen != 0 && set.m_data == nullptr) return COSAPI_ARGUMENTBAD;
    const size_t bodyLen = 1 + set.m_dataLen;
    // Data of at most 0xFFFC bytes keeps L = data + 3 within 16 bits.
    if (set.m_dataLen > kMaxField - 3) return COSAPI_DATA_LEN_ERROR;
    out.assign(std::begin(kModuleHead), std::end(kModuleHead));
    appendBe16(out, static_cast<uint16_t>(bodyLen + 2));
    out.push_back(set.m_cmd);
    if (set.m_dataLen != 0) out.insert(out.end(), set.m_data, set.m_data + set.m_dataLen);
    appendBe16(out, CmdProtocal_WBFKey::crc16_calc(out.data() + kPackageHead, bodyLen));
    return COSAPI_OK;
}

uint32_t unwrapModuleCommand(const unsigned char *in, size_t inLen, CmdSet_SModule &set) {
    // A reply of 10 bytes or fewer cannot hold the head, a status byte and a CRC.
    if (inLen <= kPackageHead + 1) return COSAPI_RECEIVE_DATA_INVALID;
    if (in[0] != 0xEF || in[1] != 0x01) return COSAPI_RECEIVE_DATA_INVALID;
    // L covers the body and the CRC, and must account for every byte read; a
    // body holds at least the status byte.
    const ByteReader package(in, inLen);
    uint16_t l = 0, crc = 0;
    if (!package.be16At(7, l)) return COSAPI_RECEIVE_DATA_INVALID;
    // L must match exactly the bytes after the head. At least 3 means a status byte plus the CRC.
    // Example: inLen 13 gives L = 4, bodyLen 2, the status and one data byte.
    if (l != inLen - kPackageHead || l < 3) return COSAPI_RECEIVE_DATA_INVALID;
    const unsigned char *body = in + kPackageHead;
    const size_t bodyLen = l - 2;
    if (!package.be16At(kPackageHead + bodyLen, crc)) return COSAPI_RECEIVE_DATA_INVALID;
    // The CRC covers the body alone, not the head.
    if (CmdProtocal_WBFKey::crc16_calc(body, bodyLen) != crc) return COSAPI_RECEIVE_DATA_INVALID;
    set.m_status = body[0];
    return set.storeInData(body + 1, bodyLen - 1);
}

// L counts the bytes after the head. The head and those L bytes are stored, and any bytes after
// them are ignored.
uint32_t unwrapByteStream(const unsigned char *in, size_t inLen, CmdSet &set) {
    uint16_t l = 0;
    if (inLen < kPackageHead || !ByteReader(in, inLen).be16At(7, l)) return COSAPI_RECEIVE_DATA_INVALID;
    if (!CmdProtocal::lengthFits(inLen, kPackageHead, l)) return COSAPI_RECEIVE_DATA_INVALID;
    return set.storeInData(in, kPackageHead + l);
}

uint32_t wrapDispatch(const CmdSet &set, commutil::SecureBytes &out) {
    const std::string &name = set.getName();
    if (name == "CMDSET_LOCKMODULE") {
        const auto *lock = dynamic_cast<const CmdSet_LockModule *>(&set);
        return lock ? CmdProtocal_WBFKey::appendLockPackage(*lock, out) : COSAPI_CMDSET_NOT_SUPPORT;
    }
    if (name == "CMDSET_LOCKMODULEBIN") {
        const auto *raw = dynamic_cast<const CmdSet_RawBytes *>(&set);
        return raw ? CmdProtocal_WBFKey::wrapLockModuleBin(*raw, out) : COSAPI_CMDSET_NOT_SUPPORT;
    }
    if (name == "CMDSET_BINSTREAM") return SerialIo::wrapByteStream(set, out);
    if (name == "CMDSET_SMODULE") {
        const auto *module = dynamic_cast<const CmdSet_SModule *>(&set);
        return module ? wrapModuleCommand(*module, out) : COSAPI_CMDSET_NOT_SUPPORT;
    }
    return COSAPI_CMDSET_NOT_SUPPORT;
}

uint32_t unwrapDispatch(const unsigned char *in, size_t inLen, CmdSet &set) {
    const std::string &name = set.getName();
    if (name == "CMDSET_LOCKMODULE") {
        auto *lock = dynamic_cast<CmdSet_LockModule *>(&set);
        return lock ? CmdProtocal_WBFKey::parseLockPackage(in, inLen, *lock) : COSAPI_CMDSET_NOT_SUPPORT;
    }
    if (name == "CMDSET_LOCKMODULEBIN") return CmdProtocal_WBFKey::unwrapLockModuleBin(in, inLen, set);
    if (name == "CMDSET_BINSTREAM") return unwrapByteStream(in, inLen, set);
    if (name == "CMDSET_SMODULE") {
        auto *module = dynamic_cast<CmdSet_SModule *>(&set);
        return module ? unwrapModuleCommand(in, inLen, *module) : COSAPI_CMDSET_NOT_SUPPORT;
    }
    return COSAPI_CMDSET_NOT_SUPPORT;
}

}  // namespace

const unsigned char CmdProtocal_SerialLockFPModule::m_sync[2] = {0xEF, 0x01};

uint32_t CmdProtocal_SerialLockFPModule::getSyncByteLen(size_t *n) {
    if (n == nullptr) return COSAPI_ARGUMENTBAD;
    *n = sizeof(m_sync);
    return COSAPI_OK;
}

// A missing or wrong sync returns COSAPI_ARGUMENTBAD, not COSAPI_RECEIVE_DATA_INVALID.
uint32_t CmdProtocal_SerialLockFPModule::checkSyncBytes(const unsigned char *bytes, size_t n) {
    if (bytes == nullptr || n < sizeof(m_sync) || std::memcmp(bytes, m_sync, sizeof(m_sync)) != 0)
        return COSAPI_ARGUMENTBAD;
    return COSAPI_OK;
}

// The crypt record and protocol parameter are unnamed: this framing reads neither.
uint32_t CmdProtocal_SerialLockFPModule::wrapCmd(const CmdCryptParam *, ProtocalParam *, const CmdSet *set,
                                                 unsigned char *out, size_t *outLen) {
    if (set == nullptr || outLen == nullptr) return COSAPI_ARGUMENTBAD;
    commutil::SecureBytes package;
    const uint32_t rc = wrapDispatch(*set, package);
    if (rc != COSAPI_OK) return rc;
    return SerialIo::deliverFrame(package, out, outLen);
}

uint32_t CmdProtocal_SerialLockFPModule::unwrapCmd(const CmdCryptParam *, ProtocalParam *, const unsigned char *in,
                                                   size_t inLen, CmdSet *set) {
    if (in == nullptr || set == nullptr) return COSAPI_ARGUMENTBAD;
    return unwrapDispatch(in, inLen, *set);
}
