/*
 * Frames APDUs and byte streams for the HID e-wallets. When a crypt record is given, each body is
 * enciphered with this class's length-prefixed AES-256-CBC scheme. wrapCmd serialises the set
 * through wrapDispatch, seals it and passes it to SerialIo::deliverFrame. unwrapCmd routes by name
 * to unwrapApdu or unwrapBinStream, which decipher first and then either split off the status word
 * or store every byte. Little-endian APDU sets skip the cipher in both directions.
 */
#include "COSAPI/transport/CmdProtocal_HIDEWallet.h"

#include <cstring>
#include <string>
#include <vector>

#include "COSAPI/DeviceIo/CommUtility/alg_enc.h"
#include "COSAPI/DeviceIo/CommUtility/alg_util.h"
#include "COSAPI/transport/COSCommon.h"
#include "COSAPI/transport/CmdSet_APDU.h"
#include "COSAPI/transport/SerialIo.h"

namespace {

// Cipher block size the padded body is rounded to.
constexpr size_t kBlock = 16;
// Bytes of the big-endian length prefix.
constexpr size_t kPrefix = 2;
// Largest plain length the 16-bit prefix can state.
constexpr size_t kMaxPlain = 0xFFFF;

// Prefix plus data rounded up to whole blocks: 14 data bytes give exactly 16 with no fill; 15 give
// 32 with 15 fill bytes.
size_t paddedSize(size_t n) { return (n + kPrefix + kBlock - 1) / kBlock * kBlock; }

uint32_t serializeApdu(const CmdSet_Apdu &set, commutil::SecureBytes &apdu) {
    size_t size = 0;
    // The first call, with a null buffer, only asks for the size.
    uint32_t rc = set.serialize(nullptr, &size);
    if (rc != COSAPI_OK) return rc;
    apdu.resize(size);
    return set.serialize(apdu.data(), &size);
}

// The plain bytes as the body: enciphered under the crypt record when there is one.
uint32_t seal(const CmdCryptParam *crypt, const commutil::SecureBytes &plain, commutil::SecureBytes &body) {
    if (crypt == nullptr) {
        body.assign(plain.data(), plain.size());
        return COSAPI_OK;
    }
    // encryptData refuses length 0, so an empty plain body under a key is an argument error here
    // rather than there.
    if (plain.empty()) return COSAPI_ARGUMENTBAD;
    size_t size = 0;
    // A size query first, so body can be sized to the padded length.
    uint32_t rc = CmdProtocal_HIDEWallet::encryptData(crypt->key(), crypt->iv(), plain.data(), plain.size(), nullptr,
                                                      &size);
    if (rc != COSAPI_OK) return rc;
    body.resize(size);
    return CmdProtocal_HIDEWallet::encryptData(crypt->key(), crypt->iv(), plain.data(), plain.size(), body.data(),
                                               &size);
}

uint32_t wrapDispatch(const CmdCryptParam *crypt, const CmdSet &set, commutil::SecureBytes &body) {
    const std::string &name = set.getName();
    commutil::SecureBytes plain;
    if (name == "CMDSET_UKEY" || name == "CMDSET_UKEYEX" || name == "CMDSET_UKEYEX_LITTLEENDIAN") {
        const auto *apdu = dynamic_cast<const CmdSet_Apdu *>(&set);
        if (apdu == nullptr) return COSAPI_CMDSET_NOT_SUPPORT;
        const uint32_t rc = serializeApdu(*apdu, plain);
        if (rc != COSAPI_OK) return rc;
        // The little-endian commands always travel plain.
        return seal(name == "CMDSET_UKEYEX_LITTLEENDIAN" ? nullptr : crypt, plain, body);
    }
    if (name == "CMDSET_BINSTREAM") {
        const uint32_t rc = SerialIo::wrapByteStream(set, plain);
        if (rc != COSAPI_OK) return rc;
        return seal(crypt, plain, body);
    }
    return COSAPI_CMDSET_NOT_SUPPORT;
}

// Data, then the status word; with a crypt record the reply is deciphered first.
uint32_t unwrapApdu(const CmdCryptParam *crypt, const unsigned char *in, size_t inLen, CmdSet_Apdu &set) {
    CmdSecretBuffer plain;
    if (crypt != nullptr) {
        if (inLen == 0) return COSAPI_ARGUMENTBAD;
        // The plain text is never longer than the cipher text, so inLen bytes are enough.
        if (!plain.allocate(inLen)) return COSAPI_HOST_MEMORY;
        size_t n = inLen;
        const uint32_t rc = CmdProtocal_HIDEWallet::decryptData(crypt->key(), crypt->iv(), in, inLen, plain.get(), &n);
        if (rc != COSAPI_OK) return rc;
        in = plain.get();
        inLen = n;
    }
    if (inLen < 2) return COSAPI_RECEIVE_DATA_INVALID;
    // Status word from the last two bytes, high byte first; everything before them is data.
    set.m_sw = static_cast<uint16_t>((in[inLen - 2] << 8) | in[inLen - 1]);
    return set.storeInData(in, inLen - 2);
}

uint32_t unwrapBinStream(const CmdCryptParam *crypt, const unsigned char *in, size_t inLen, CmdSet &set) {
    if (crypt == nullptr) return set.storeInData(in, inLen);
    // Straight into the receive buffer, its capacity being m_inLen (never
    // more than the buffer holds).
    if (set.m_inData) set.m_inLen = set.inCapacity();
    // On success decryptData shrinks m_inLen to the plain length. With no receive buffer, out is
    // null and only the size bound is stored in m_inLen.
    return CmdProtocal_HIDEWallet::decryptData(crypt->key(), crypt->iv(), in, inLen, set.m_inData.get(), &set.m_inLen);
}

}  // namespace

uint32_t CmdProtocal_HIDEWallet::encryptData(const unsigned char *key, const unsigned char *iv,
                                             const unsigned char *in, size_t inLength, unsigned char *out,
                                             size_t *outLength) {
    // Length 0 is refused, so every sealed body holds at least one data byte.
    if (in == nullptr || inLength == 0 || outLength == nullptr) return COSAPI_ARGUMENTBAD;
    // The prefix states the length in 16 bits.
    if (inLength > kMaxPlain) return COSAPI_DATA_LEN_ERROR;
    const size_t size = paddedSize(inLength);
    if (out == nullptr) {
        *outLength = size;
        return COSAPI_OK;
    }
    if (*outLength < size) {
        *outLength = size;
        return COSAPI_BUFFER_TOO_SMALL;
    }
    CmdSecretBuffer block;
    if (!block.allocate(size)) return COSAPI_HOST_MEMORY;
    unsigned char *p = block.get();
    // Prefix high byte first: 300 data bytes give 01 2C.
    p[0] = static_cast<unsigned char>(inLength >> 8);
    p[1] = static_cast<unsigned char>(inLength);
    std::memcpy(p + kPrefix, in, inLength);
    const size_t fill = size - kPrefix - inLength;
    // Each fill byte holds the fill count: 15 data bytes use 17 bytes of a 32-byte block, followed
    // by 15 bytes of 0x0F.
    std::memset(p + kPrefix + inLength, static_cast<int>(fill), fill);
    uint64_t written = 0;
    const uint32_t rc = CommUtil_aes256_cbc(key, iv, p, size, out, &written, 0, 1);
    // Cipher library codes are converted to COSAPI codes.
    if (rc != 0) return COSCommon_CommUtilRetConvert(rc);
    *outLength = static_cast<size_t>(written);
    return COSAPI_OK;
}

uint32_t CmdProtocal_HIDEWallet::decryptData(const unsigned char *key, const unsigned char *iv,
                                             const unsigned char *in, size_t inLength, unsigned char *out,
                                             size_t *outLength) {
    if (in == nullptr || inLength == 0 || outLength == nullptr) return COSAPI_ARGUMENTBAD;
    // The size query returns inLength, because the plain data never exceeds the cipher text.
    if (out == nullptr) {
        *outLength = inLength;
        return COSAPI_OK;
    }
    // The caller's capacity must cover the whole cipher length, even though the data returned is
    // shorter.
    if (*outLength < inLength) {
        *outLength = inLength;
        return COSAPI_BUFFER_TOO_SMALL;
    }
    CmdSecretBuffer block;
    if (!block.allocate(inLength)) return COSAPI_HOST_MEMORY;
    uint64_t written = 0;
    const uint32_t rc = CommUtil_aes256_cbc(key, iv, in, inLength, block.get(), &written, 0, 0);
    if (rc != 0) return COSCommon_CommUtilRetConvert(rc);
    // A reported length beyond the input counts as zero, so the prefix check below refuses it.
    const size_t size = written <= inLength ? static_cast<size_t>(written) : 0;
    const unsigned char *p = block.get();
    if (size < kPrefix) return COSAPI_RECEIVE_DATA_INVALID;
    const size_t n = (static_cast<size_t>(p[0]) << 8) | p[1];
    // The stated length n must fit in the deciphered bytes after the prefix.
    if (!CmdProtocal::lengthFits(size, kPrefix, n)) return COSAPI_RECEIVE_DATA_INVALID;
    const size_t fill = size - kPrefix - n;
    // Every byte after the data must equal the fill count; a 32-byte block with n 15 needs 15
    // bytes of 0x0F.
    for (size_t i = kPrefix + n; i < size; ++i) {
        if (p[i] != static_cast<unsigned char>(fill)) return COSAPI_RECEIVE_DATA_INVALID;
    }
    if (*outLength < n) return COSAPI_BUFFER_TOO_SMALL;
    if (n != 0) std::memcpy(out, p + kPrefix, n);
    *outLength = n;
    return COSAPI_OK;
}

uint32_t CmdProtocal_HIDEWallet::wrapCmd(const CmdCryptParam *crypt, ProtocalParam *, const CmdSet *set,
                                         unsigned char *out, size_t *outLen) {
    if (set == nullptr || outLen == nullptr) return COSAPI_ARGUMENTBAD;
    commutil::SecureBytes body;
    const uint32_t rc = wrapDispatch(crypt, *set, body);
    if (rc != COSAPI_OK) return rc;
    return SerialIo::deliverFrame(body, out, outLen);
}

uint32_t CmdProtocal_HIDEWallet::unwrapCmd(const CmdCryptParam *crypt, ProtocalParam *, const unsigned char *in,
                                           size_t inLen, CmdSet *set) {
    if (set == nullptr || in == nullptr) return COSAPI_ARGUMENTBAD;
    const std::string &name = set->getName();
    if (name == "CMDSET_UKEY" || name == "CMDSET_UKEYEX" || name == "CMDSET_UKEYEX_LITTLEENDIAN") {
        auto *apdu = dynamic_cast<CmdSet_Apdu *>(set);
        if (apdu == nullptr) return COSAPI_CMDSET_NOT_SUPPORT;
        // The little-endian set is read in plain, matching how wrapDispatch sent it.
        return unwrapApdu(name == "CMDSET_UKEYEX_LITTLEENDIAN" ? nullptr : crypt, in, inLen, *apdu);
    }
    if (name == "CMDSET_BINSTREAM") {
        // Only a CmdSet_RawBytes set is accepted for a byte stream.
        if (dynamic_cast<CmdSet_RawBytes *>(set) == nullptr) return COSAPI_CMDSET_NOT_SUPPORT;
        return unwrapBinStream(crypt, in, inLen, *set);
    }
    return COSAPI_CMDSET_NOT_SUPPORT;
}
