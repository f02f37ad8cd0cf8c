/*
 * Sends a firmware image as 3DES-enciphered block packets followed by a closing SHA-256 packet,
 * all through the caller's sender. The transfer key is derived once per call from the settings.
 * Each image block of up to 4096 bytes is then enciphered and framed with the header that marks
 * its place. The digest is taken over the plain image, not the ciphertext, and goes last.
 */
#include "COSAPI/api/devmgmt/EncryptedBlockTransfer.h"

#include <cstring>

#include "COSAPI/DeviceIo/CommUtility/CommBytes.h"
#include "COSAPI/DeviceIo/CommUtility/alg_enc.h"
#include "COSAPI/DeviceIo/CommUtility/alg_hash.h"
#include "COSAPI/DeviceIo/CommUtility/alg_util.h"
#include "COSAPI/api/devmgmt/DevMgmtSettings.h"
#include "COSAPI/api/devmgmt/FirmwareProgress.h"
#include "COSAPI/transport/COSCommon.h"

namespace cosapi {
namespace devmgmt {

namespace {

constexpr size_t kHeaderLength = 5;
using Header = unsigned char[kHeaderLength];

constexpr Header kFirstBlock = {0xE0, 0x02, 0x00, 0x00, 0x00};
constexpr Header kMiddleBlock = {0xE0, 0x02, 0x01, 0x00, 0x00};
constexpr Header kLastBlock = {0xE0, 0x02, 0x02, 0x00, 0x00};
constexpr Header kClosingDigest = {0xE0, 0x02, 0x03, 0x01, 0x00};
constexpr unsigned char kDigestClose = 0x01;
constexpr size_t kDigestLength = 32;
// 3DES-ECB with PKCS#7 padding adds one block at most.
constexpr size_t kCipherBlock = 8;

// The transfer key: the key block deciphered under the key, then its first
// part repeated as the third.
uint32_t transferKey(commutil::SecureBytes &key) {
    commutil::SecureBytes inputKey(kTransferKeyLength);
    commutil::SecureBytes block(kTransferKeyBlockLength);
    transferKeyInputs(inputKey.data(), block.data());
    key.resize(kTransferKeyLength);
    uint64_t produced = kTransferKeyBlockLength;
    // Deciphers the 16-byte block into key bytes 0 to 15; produced must come back as 16, and
    // anything else counts as a crypto failure.
    const uint32_t rc = CommUtil_3des_ede3_ecb(inputKey.data(), block.data(), block.size(), key.data(), &produced, 0, 0);
    if (rc != 0) return COSCommon_CommUtilRetConvert(rc);
    if (produced != kTransferKeyBlockLength) return COSAPI_CRYPTO_FAIL;
    // Copies bytes 0 to 7 into 16 to 23, so the 24-byte key reads K1 K2 K1.
    std::memcpy(key.data() + kTransferKeyBlockLength, key.data(), kTransferKeyLength - kTransferKeyBlockLength);
    return COSAPI_OK;
}

std::vector<unsigned char> packet(const Header &header, const unsigned char *data, size_t length) {
    // The length goes little-endian after the header: a 4104-byte cipher block becomes 08 10, and
    // the 33-byte digest packet becomes 21 00.
    std::vector<unsigned char> out(kHeaderLength + 2 + length);
    std::memcpy(out.data(), header, kHeaderLength);
    out[kHeaderLength] = static_cast<unsigned char>(length);
    out[kHeaderLength + 1] = static_cast<unsigned char>(length >> 8);
    if (length) std::memcpy(out.data() + kHeaderLength + 2, data, length);
    return out;
}

}  // namespace

uint32_t encryptedBlockTransfer(const unsigned char *image, size_t length, COSAPI_ProgressFunc progress,
                                void *user, const BlockPacketSender &send) {
    // The first block is always a whole one: a shorter image has no transfer.
    if (!image || length < kEncryptedBlockSize) return COSAPI_ARGUMENTBAD;
    commutil::SecureBytes key;
    uint32_t rc = transferKey(key);
    if (rc != COSAPI_OK) return rc;

    std::vector<unsigned char> cipher(kEncryptedBlockSize + kCipherBlock);
    for (size_t position = 0; position < length;) {
        // Reports the share sent before each block, for example 0, 40 and 81 for a 10000-byte
        // image.
        reportProgress(progress, user, progressPercent(position, length));
        const size_t left = length - position;
        const size_t block = left < kEncryptedBlockSize ? left : kEncryptedBlockSize;
        const Header &header =
            position == 0 ? kFirstBlock : (left >= kEncryptedBlockSize ? kMiddleBlock : kLastBlock);
        uint64_t produced = cipher.size();
        // The cipher buffer has one spare 8-byte block for padding; 1808 bytes, already a multiple
        // of 8, still grow to 1816.
        rc = CommUtil_3des_ede3_ecb(key.data(), image + position, block, cipher.data(), &produced, 1, 1);
        if (rc != 0) return COSCommon_CommUtilRetConvert(rc);
        rc = send(packet(header, cipher.data(), static_cast<size_t>(produced)));
        if (rc != COSAPI_OK) return rc;
        position += block;
    }

    unsigned char digest[kDigestLength + 1];
    uint64_t digestLength = kDigestLength;
    rc = CommUtil_sha256(image, length, digest, &digestLength);
    if (rc != 0) return COSCommon_CommUtilRetConvert(rc);
    // The closing packet carries 33 bytes: the 32-byte digest, then the close marker 0x01.
    digest[kDigestLength] = kDigestClose;
    rc = send(packet(kClosingDigest, digest, sizeof digest));
    if (rc != COSAPI_OK) return rc;
    reportProgress(progress, user, 100);
    return COSAPI_OK;
}

}  // namespace devmgmt
}  // namespace cosapi
