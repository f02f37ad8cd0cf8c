// Secure messaging: the host's SM4 encryption of PIN and key blocks
// (encryptCmd), the command MAC over a fresh challenge (doCmdMAC), the PIN
// key and the protected command that carries a MAC.
#include <openssl/crypto.h>

#include <cstring>

#include "COSAPI/DeviceIo/CommUtility/alg_enc.h"
#include "COSAPI/DeviceIo/CommUtility/alg_hash.h"
#include "COSAPI/api/skf/SKFAPI_CommandTemplate.h"
#include "COSAPI/api/skf/SKFCommandSupport.h"
#include "COSAPI/transport/COSCommon.h"

using namespace cosapi::skf;
using commutil::SecureBytes;

namespace {

// Builds the host side of SM4 secure messaging. encryptCmd lays out a block as a two-byte length,
// the data, then 0x80 and zeros, and encrypts it in the mode the algorithm id names. doCmdMAC
// fetches an 8-byte random from the token, uses it as the CBC IV and keeps the first four bytes of
// the last cipher block as the MAC. pinKey hashes a zero-padded PIN into a 16-byte key.
// sendProtected serialises a command with the MAC class, asks doCmdMAC first for the MAC length
// and then for its value, and appends the MAC to the data before sending.
constexpr size_t kSm4Block = 16;
constexpr size_t kChallengeLength = 8;
constexpr size_t kMacLength = 4;
// CLA INS P1 P2 00 Lc-high Lc-low before the data of an extended APDU.
constexpr size_t kExtendedHeader = 7;

enum class HostMode { None, Ecb, Cbc, Cfb, Ofb };

// Only the four SM4 modes map to a host mode; every other id becomes None, which encryptCmd
// answers with COSAPI_NOT_SUPPORTED.
HostMode hostModeOf(uint32_t algId) {
    switch (algId) {
        case SGD_SM4_ECB: return HostMode::Ecb;
        case SGD_SM4_CBC: return HostMode::Cbc;
        case SGD_SM4_CFB: return HostMode::Cfb;
        case SGD_SM4_OFB: return HostMode::Ofb;
        default: return HostMode::None;
    }
}

}  // namespace

// Uses the two-call size pattern. With out null it only reports the needed length, and it does so
// before the mode, key and IV are checked, so a size query succeeds even for an unsupported
// algorithm or a missing key. With noPad the input length is the output length.
uint32_t SKFAPI_CommandTemplate::encryptCmd(void *, void *, uint32_t algId, const unsigned char *key,
                                            size_t keyLength, const unsigned char *iv, size_t ivLength,
                                            const unsigned char *in, size_t inLength, unsigned char *out,
                                            size_t *outLength, bool noPad) {
    if (!outLength) return COSAPI_ARGUMENTBAD;
    size_t length = inLength;
    if (!noPad) {
        uint64_t block = 0;
        const uint32_t rc = getAlgBlockLen(algId, &block);
        if (rc != COSAPI_OK) return rc;
        // The block starts with the input's length in two bytes.
        if (inLength > 0xFFFF) return COSAPI_DATA_LEN_ERROR;
        // This leaves room for the two length bytes, the data and at least one 0x80 byte, rounded
        // up to whole blocks. With a 16-byte block, 13 bytes give (15 / 16 + 1) * 16 = 16, and 14
        // bytes give (16 / 16 + 1) * 16 = 32, a whole extra block.
        length = static_cast<size_t>(block * ((inLength + 2) / block + 1));
    }
    if (!out) {
        *outLength = length;
        return COSAPI_OK;
    }
    // A buffer that is too small gets the needed length back, so the caller can retry with it.
    if (*outLength < length) {
        *outLength = length;
        return COSAPI_BUFFER_TOO_SMALL;
    }
    const HostMode mode = hostModeOf(algId);
    if (mode == HostMode::None) return COSAPI_NOT_SUPPORTED;
    // With padding off there is nothing to encrypt in an empty input.
    if (!key || keyLength < kSm4Block || !present(in, inLength) || length == 0) return COSAPI_ARGUMENTBAD;
    if (mode != HostMode::Ecb && (!iv || ivLength < kSm4Block)) return COSAPI_ARGUMENTBAD;

    SecureBytes plain(length);
    if (noPad) {
        if (inLength != 0) std::memcpy(plain.data(), in, inLength);
    } else {
        std::memset(plain.data(), 0, length);
        // The length is stored low byte first. The memset above supplies the zeros that follow the
        // 0x80 marker.
        plain[0] = static_cast<unsigned char>(inLength);
        plain[1] = static_cast<unsigned char>(inLength >> 8);
        if (inLength != 0) std::memcpy(plain.data() + 2, in, inLength);
        // 2 + inLength is always inside the buffer, because the padded length exceeds inLength + 2
        // by at least one byte.
        plain[2 + inLength] = 0x80;
    }
    // produced starts at the caller's capacity, and its value after the call becomes the reported
    // length.
    uint64_t produced = *outLength;
    uint32_t rc = 0;
    switch (mode) {
        case HostMode::Ecb: rc = CommUtil_sm4_ecb(key, plain.data(), length, out, &produced, 0, 1); break;
        case HostMode::Cbc: rc = CommUtil_sm4_cbc(key, iv, plain.data(), length, out, &produced, 0, 1); break;
        case HostMode::Cfb: rc = CommUtil_sm4_cfb(key, iv, plain.data(), length, out, &produced, 1); break;
        case HostMode::Ofb: rc = CommUtil_sm4_ofb(key, iv, plain.data(), length, out, &produced, 1); break;
        case HostMode::None: break;
    }
    // CommUtil codes are mapped to COSAPI codes before returning.
    if (rc != 0) return COSCommon_CommUtilRetConvert(rc);
    *outLength = static_cast<size_t>(produced);
    return COSAPI_OK;
}

// The size query (mac null) and the buffer-too-small answer come before any exchange. Only a call
// with a large enough buffer fetches a challenge from the token.
uint32_t SKFAPI_CommandTemplate::doCmdMAC(void *handle, void *context, uint32_t algId, const unsigned char *key,
                                          size_t keyLength, const unsigned char *command, size_t commandLength,
                                          unsigned char *mac, size_t *macLength) {
    uint32_t rc = ready();
    if (rc != COSAPI_OK) return rc;
    uint64_t block = 0;
    rc = getAlgBlockLen(algId, &block);
    if (rc != COSAPI_OK) return rc;
    // The algorithm's block must be able to hold the 4-byte MAC.
    if (block < kMacLength || !macLength) return COSAPI_ARGUMENTBAD;
    if (!mac) {
        *macLength = kMacLength;
        return COSAPI_OK;
    }
    if (*macLength < kMacLength) {
        *macLength = kMacLength;
        return COSAPI_BUFFER_TOO_SMALL;
    }
    // The command is a serialised extended APDU whose Lc counts its data.
    if (!key || keyLength < kSm4Block || !command || commandLength < kExtendedHeader) return COSAPI_ARGUMENTBAD;
    // Lc is read big-endian from bytes 5 and 6. It must count exactly the bytes after the header,
    // so a command with anything after its data is refused.
    const size_t lc = static_cast<size_t>(command[5]) << 8 | command[6];
    if (lc != commandLength - kExtendedHeader) return COSAPI_ARGUMENTBAD;
    // The data that goes out is the command data plus the MAC, and the two together must fit
    // kMaxCommandData.
    if (lc + kMacLength > kMaxCommandData) return COSAPI_DATA_LEN_ERROR;

    TokenExchange exchange(link(), handle, context);
    rc = exchange.send(Apdu(SKF_INS_GEN_RANDOM).expect(kChallengeLength), true);
    if (rc != COSAPI_OK) return rc;
    if (exchange.replyLength() < kChallengeLength) return COSAPI_RECEIVE_DATA_INVALID;

    const size_t b = static_cast<size_t>(block);
    // The IV is the 8 challenge bytes followed by 8 zero bytes.
    unsigned char iv[kSm4Block] = {0};
    std::memcpy(iv, exchange.replyData(), kChallengeLength);
    // The MAC covers the command as it will go out: CLA with the
    // secure-messaging bit, Lc grown by the MAC, the data, then 80 00..
    const size_t macInput = b * (commandLength / b + 1);
    SecureBytes input(macInput);
    std::memset(input.data(), 0, macInput);
    input[0] = static_cast<unsigned char>(command[0] | 0x04);
    std::memcpy(input.data() + 1, command + 1, 4);
    input[5] = static_cast<unsigned char>((lc + kMacLength) >> 8);
    input[6] = static_cast<unsigned char>(lc + kMacLength);
    if (lc != 0) std::memcpy(input.data() + kExtendedHeader, command + kExtendedHeader, lc);
    input[kExtendedHeader + lc] = 0x80;

    // Only ids with bit 0x400 set and a 16-byte block are computed. This check runs after the
    // challenge exchange, so a refused id has already sent GEN_RANDOM.
    if ((algId & 0x400) == 0 || b != kSm4Block) return COSAPI_NOT_SUPPORTED;
    SecureBytes cipher(macInput);
    uint64_t produced = macInput;
    rc = CommUtil_sm4_cbc(key, iv, input.data(), macInput, cipher.data(), &produced, 0, 1);
    if (rc != 0) return COSCommon_CommUtilRetConvert(rc);
    if (produced != macInput) return COSAPI_CRYPTO_FAIL;
    // The MAC is the first 4 bytes of the last CBC block.
    std::memcpy(mac, cipher.data() + macInput - b, kMacLength);
    *macLength = kMacLength;
    return COSAPI_OK;
}

// Hashes the whole kMaxPinLength block, not just the PIN, so the trailing zeros are part of the
// hash input. The first 16 digest bytes become the key; both SM3's 32 bytes and SHA-1's 20 bytes
// cover them. The caller's key buffer must hold 16 bytes.
uint32_t SKFAPI_CommandTemplate::pinKey(const unsigned char *pin, size_t length, bool sm3, unsigned char key[16]) {
    if (length > kMaxPinLength) return COSAPI_ARGUMENTBAD;
    SecureBytes block(kMaxPinLength);
    std::memset(block.data(), 0, kMaxPinLength);
    if (length != 0) std::memcpy(block.data(), pin, length);
    SecureBytes digest(32);
    uint64_t digestLength = digest.size();
    const uint32_t rc = sm3 ? CommUtil_sm3(block.data(), block.size(), digest.data(), &digestLength)
                            : CommUtil_sha1(block.data(), block.size(), digest.data(), &digestLength);
    if (rc != 0) return COSCommon_CommUtilRetConvert(rc);
    std::memcpy(key, digest.data(), kSm4Block);
    return COSAPI_OK;
}

// The MAC covers the serialised command, which already carries the SKF_CLA_MAC class and the data
// without the MAC. doCmdMAC itself sets the CLA bit and the grown Lc in its input.
uint32_t SKFAPI_CommandTemplate::sendProtected(void *handle, void *context, unsigned char ins, unsigned char p2,
                                               CommandData &data, uint32_t macAlgId, const unsigned char *macKey,
                                               size_t macKeyLength) {
    TokenExchange exchange(link(), handle, context);
    Apdu apdu = Apdu(ins, 0x00, p2).withClass(SKF_CLA_MAC).with(data);
    SecureBytes serialised;
    uint32_t rc = exchange.serialize(apdu, serialised);
    if (rc != COSAPI_OK) return rc;
    // The first call only learns the MAC length and sends nothing. The second call fetches the
    // challenge and computes the MAC over it.
    size_t macLength = 0;
    rc = doCmdMAC(handle, context, macAlgId, macKey, macKeyLength, serialised.data(), serialised.size(), nullptr,
                  &macLength);
    if (rc != COSAPI_OK) return rc;
    unsigned char mac[kMacLength] = {0};
    macLength = sizeof(mac);
    rc = doCmdMAC(handle, context, macAlgId, macKey, macKeyLength, serialised.data(), serialised.size(), mac,
                  &macLength);
    if (rc != COSAPI_OK) return rc;
    // The MAC is appended after the command data, and then the command goes out on this exchange.
    data.bytes(mac, macLength);
    return exchange.send(apdu);
}
