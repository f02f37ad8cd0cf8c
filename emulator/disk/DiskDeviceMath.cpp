/*
 * Device-side framing and arithmetic for the disk fakes: checksums, reply and command blocks,
 * transfer splitting and unpadded AES-256-ECB. Builders append big-endian fields and close with a
 * CRC-16/KERMIT of every byte before it. The command parser reads that layout back and reports CRC
 * and trailer through flags. No function keeps state between calls.
 */
#include "emulator/disk/DiskDeviceMath.h"

#include <openssl/evp.h>

#include <memory>

namespace bvemu {
namespace disk {

uint16_t customerChecksum(const unsigned char *data, size_t length) {
    if (length == 0) return 0xFFFF;
    unsigned sum = 0;
    for (size_t i = 0; i < length; ++i) {
        // Bytes 10 and 11 are where customer frames carry this checksum, so they never count
        // toward it.
        if (i == 10 || i == 11) continue;
        sum += data[i];
    }
    // Only the low 16 bits of the inverted sum are kept: a sum of 0x1234 gives 0xEDCB.
    return static_cast<uint16_t>(~sum & 0xFFFF);
}

std::vector<unsigned char> quorinReplyBlock(unsigned char cmd, unsigned char status,
                                            const std::vector<unsigned char> &data, bool spoilCrc,
                                            unsigned char byte4) {
    std::vector<unsigned char> block = {0x55, 0xAA, 0x00, cmd, byte4, status};
    pushBe16(block, static_cast<unsigned>(data.size()));
    block.insert(block.end(), data.begin(), data.end());
    unsigned crc = crc16Kermit(block.data(), block.size());
    if (spoilCrc) crc ^= 0x8000;
    pushBe16(block, crc);
    return block;
}

bool splitTransfer(const std::vector<unsigned char> &transfer, std::vector<unsigned char> &cdb,
                   std::vector<unsigned char> &data) {
    // transfer[0] is the command block's length: 6 bytes starting 05 give a 5-byte cdb and no
    // data, while 4 bytes starting 05 fail.
    if (transfer.empty() || transfer.size() < 1u + transfer[0]) return false;
    cdb.assign(transfer.begin() + 1, transfer.begin() + 1 + transfer[0]);
    data.assign(transfer.begin() + 1 + transfer[0], transfer.end());
    return true;
}

std::vector<unsigned char> secureDiskReplyBlock(unsigned char cmd, unsigned char status,
                                                const std::vector<unsigned char> &data) {
    std::vector<unsigned char> block = {0x00, 0x00, 0x00, cmd, 0x00, status};
    pushBe16(block, static_cast<unsigned>(data.size()));
    block.insert(block.end(), data.begin(), data.end());
    pushBe16(block, crc16Kermit(block.data(), block.size()));
    block.resize(512, 0);
    return block;
}

bool secureDiskCommandBody(const std::vector<unsigned char> &block, std::vector<unsigned char> &body, bool &crcOk,
                           bool &trailerOk) {
    crcOk = false;
    trailerOk = false;
    if (block.size() != 512) return false;
    // The trailer is judged whatever L says, so trailerOk is set even when the call then returns
    // false.
    trailerOk = block[508] == 0xF6 && block[509] == 0x28 && block[510] == 0x55 && block[511] == 0xAA;
    // L counts the bytes after the length field, the CRC included.
    const size_t l = readBe16(block.data());
    // L must cover the CRC and end before the trailer; at most 506, which puts the CRC at 506 and
    // 507.
    if (l < 2 || 2 + l > 508) return false;
    body.assign(block.begin() + 2, block.begin() + static_cast<long>(l));
    // With L = 6 the body is bytes 2 to 5, and their CRC is read from bytes 6 and 7.
    crcOk = crc16Kermit(block.data() + 2, l - 2) == readBe16(block.data() + l);
    return true;
}

bool aes256Ecb(const unsigned char *key, std::vector<unsigned char> &data, bool encrypt) {
    if (data.empty()) return true;
    if (data.size() % 16 != 0) return false;
    std::unique_ptr<EVP_CIPHER_CTX, void (*)(EVP_CIPHER_CTX *)> ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
    std::unique_ptr<EVP_CIPHER, void (*)(EVP_CIPHER *)> cipher(EVP_CIPHER_fetch(nullptr, "AES-256-ECB", nullptr),
                                                               EVP_CIPHER_free);
    if (!ctx || !cipher) return false;
    if (EVP_CipherInit_ex2(ctx.get(), cipher.get(), key, nullptr, encrypt ? 1 : 0, nullptr) != 1) return false;
    // Without padding the output is exactly as long as the input, which the length check made
    // whole blocks.
    EVP_CIPHER_CTX_set_padding(ctx.get(), 0);
    std::vector<unsigned char> out(data.size() + 16);
    int n = 0;
    int tail = 0;
    if (EVP_CipherUpdate(ctx.get(), out.data(), &n, data.data(), static_cast<int>(data.size())) != 1) return false;
    if (EVP_CipherFinal_ex(ctx.get(), out.data() + n, &tail) != 1) return false;
    out.resize(static_cast<size_t>(n + tail));
    // data is replaced only once every step succeeded; a failure leaves the input in place.
    data.swap(out);
    return true;
}

}  // namespace disk
}  // namespace bvemu
