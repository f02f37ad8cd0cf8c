// The token itself: label, device information, device authentication and
// its key, random numbers, and the PINs (verified, changed and unlocked
// without travelling in clear).
#include <openssl/crypto.h>

#include <cstring>

#include "COSAPI/api/skf/SKFAPI_CommandTemplate.h"
#include "COSAPI/api/skf/SKFCommandSupport.h"

using namespace cosapi::skf;
using commutil::ByteReader;
using commutil::SecureBytes;

namespace {

// Size of the device-info record. readDevInfo requires at least this many reply bytes.
constexpr size_t kDevInfoLength = sizeof(_COSAPI_SKF_DevInfo);
// Size of the PIN-info record. getPinInfo requires exactly this many reply bytes.
constexpr size_t kPinInfoLength = sizeof(_COSAPI_SKF_PinInfo);
// Length of the random challenge that verifyPinWith fetches and encrypts.
constexpr size_t kRandomForPin = 8;
// Size of the key that pinKey derives from a PIN. It is also the key length given to the SM4
// encryption of PIN data.
constexpr size_t kPinKeyLength = 16;
// The command MAC a protected command carries after its data.
constexpr size_t kMacRoom = 4;

// P2 of the device-authentication commands: SM1 2, SM4 0, SSF33 1.
bool devAuthCode(uint32_t algId, unsigned char *p2) {
    // The bits are tested in the order 0x100, 0x400, 0x200, so an id with several set takes the
    // first match. For example, 0x500 gives 2. When no bit matches, *p2 is left unchanged and
    // false is returned.
    if (algId & 0x100) {
        *p2 = 2;
    } else if (algId & 0x400) {
        *p2 = 0;
    } else if (algId & 0x200) {
        *p2 = 1;
    } else {
        return false;
    }
    return true;
}

// The record from the device's 234 bytes: as stored, or with its integers
// (the six 32-bit and the four 16-bit numeric fields) in host order. The
// record is packed, so the integers are rewritten in a byte copy first.
void fillDevInfo(const unsigned char *reply, bool hostOrder, _COSAPI_SKF_DevInfo *info) {
    // Callers must supply at least kDevInfoLength bytes. Without hostOrder the record is copied
    // byte for byte.
    unsigned char bytes[kDevInfoLength];
    std::memcpy(bytes, reply, kDevInfoLength);
    if (hostOrder) {
        const ByteReader r(reply, kDevInfoLength);
        // Walks from algSymCap up to extValue in 4-byte steps, rewriting each big-endian 32-bit
        // value in place as a host-order value.
        for (size_t at = offsetof(_COSAPI_SKF_DevInfo, algSymCap); at < offsetof(_COSAPI_SKF_DevInfo, extValue);
             at += 4) {
            uint32_t value = 0;
            // The result of be32At is not checked; every offset visited lies before extValue, so
            // it is inside the reader's kDevInfoLength bytes.
            r.be32At(at, value);
            std::memcpy(bytes + at, &value, sizeof(value));
        }
        // The four 16-bit fields sit at extValue, extValue+2, extValue+4 and extLast.
        for (size_t at : {offsetof(_COSAPI_SKF_DevInfo, extValue), offsetof(_COSAPI_SKF_DevInfo, extValue) + 2,
                          offsetof(_COSAPI_SKF_DevInfo, extValue) + 4, offsetof(_COSAPI_SKF_DevInfo, extLast)}) {
            uint16_t value = 0;
            r.be16At(at, value);
            std::memcpy(bytes + at, &value, sizeof(value));
        }
    }
    // The whole record is written with one memcpy, which avoids unaligned field stores into the
    // packed struct.
    std::memcpy(info, bytes, kDevInfoLength);
}

}  // namespace

// An empty label (length 0) is sent as an empty data field. A label longer than kMaxLabelLength is
// reported as a length error rather than a bad argument.
uint32_t SKFAPI_CommandTemplate::setLabel(void *handle, void *context, const unsigned char *label, size_t length) {
    uint32_t rc = ready();
    if (rc != COSAPI_OK) return rc;
    if (!label) return COSAPI_ARGUMENTBAD;
    if (length > kMaxLabelLength) return COSAPI_DATA_LEN_ERROR;
    CommandData data;
    data.bytes(label, length);
    return runCommand(handle, context, Apdu(SKF_INS_SET_LABEL).with(data));
}

uint32_t SKFAPI_CommandTemplate::readDevInfo(void *handle, void *context, _COSAPI_SKF_DevInfo *info,
                                             bool hostOrder) {
    uint32_t rc = ready();
    if (rc != COSAPI_OK) return rc;
    if (!info) return COSAPI_ARGUMENTBAD;
    TokenExchange exchange(link(), handle, context);
    rc = exchange.send(Apdu(SKF_INS_GET_DEV_INFO).expect(0), true);
    if (rc != COSAPI_OK) return rc;
    // Any reply bytes beyond the record are ignored.
    if (exchange.replyLength() < kDevInfoLength) return COSAPI_RECEIVE_DATA_INVALID;
    fillDevInfo(exchange.replyData(), hostOrder, info);
    return COSAPI_OK;
}

uint32_t SKFAPI_CommandTemplate::getDevInfo(void *handle, void *context, _COSAPI_SKF_DevInfo *info) {
    // The v1 entry point keeps the integers in the device's byte order. The v2 entry point below
    // converts them to host order.
    return readDevInfo(handle, context, info, false);
}

uint32_t SKFAPI_CommandTemplate::getDevInfo_v2(void *handle, void *context, _COSAPI_SKF_DevInfo *info) {
    return readDevInfo(handle, context, info, true);
}

// The authentication data is sent with its length unchecked. Only its pointer and the algorithm,
// which sets P2, are validated.
uint32_t SKFAPI_CommandTemplate::devAuth(void *handle, void *context, uint32_t algId, const unsigned char *data,
                                         size_t length) {
    uint32_t rc = ready();
    if (rc != COSAPI_OK) return rc;
    unsigned char p2 = 0;
    if (!data || !devAuthCode(algId, &p2)) return COSAPI_ARGUMENTBAD;
    CommandData field;
    field.bytes(data, length);
    return runCommand(handle, context, Apdu(SKF_INS_DEV_AUTH, 0x00, p2).with(field));
}

// The new key is sent in clear, with no algorithm, P2 or MAC. Its length is not checked.
uint32_t SKFAPI_CommandTemplate::changeDevAuthKey_Plain(void *handle, void *context, const unsigned char *newKey,
                                                        size_t length) {
    uint32_t rc = ready();
    if (rc != COSAPI_OK) return rc;
    if (!newKey) return COSAPI_ARGUMENTBAD;
    CommandData data;
    data.bytes(newKey, length);
    return runCommand(handle, context, Apdu(SKF_INS_CHANGE_DEV_AUTH_KEY).with(data));
}

uint32_t SKFAPI_CommandTemplate::changeDevAuthKey(void *handle, void *context, uint32_t algId,
                                                  const unsigned char *currentKey, size_t currentLength,
                                                  const unsigned char *newKey, size_t newLength) {
    uint32_t rc = ready();
    if (rc != COSAPI_OK) return rc;
    unsigned char p2 = 0;
    if (!newKey || !currentKey || !devAuthCode(algId, &p2)) return COSAPI_ARGUMENTBAD;
    // The new key, encrypted under the current one as it is (no fill, no IV).
    size_t cipherLength = 0;
    // The first pass has no output buffer and only asks for the cipher length. The second pass
    // fills the buffer.
    rc = encryptCmd(handle, context, algId, currentKey, currentLength, nullptr, 0, newKey, newLength, nullptr,
                    &cipherLength, true);
    if (rc != COSAPI_OK) return rc;
    // Room for the MAC behind the cipher text, as the command carries it.
    SecureBytes cipher(cipherLength + kMacRoom);
    rc = encryptCmd(handle, context, algId, currentKey, currentLength, nullptr, 0, newKey, newLength,
                    cipher.data(), &cipherLength, true);
    if (rc != COSAPI_OK) return rc;
    CommandData data;
    data.bytes(cipher.data(), cipherLength);
    // Only the cipher text goes into the data field. The spare kMacRoom bytes of the buffer are
    // not copied, and sendProtected receives the same algorithm and current key that encrypted the
    // new key.
    return sendProtected(handle, context, SKF_INS_CHANGE_DEV_AUTH_KEY, p2, data, algId, currentKey, currentLength);
}

uint32_t SKFAPI_CommandTemplate::changeDevAuthKey_V2(void *handle, void *context, uint32_t algId,
                                                     const unsigned char *encNewKey, size_t encNewKeyLength,
                                                     const unsigned char *mac, size_t macLength) {
    uint32_t rc = ready();
    if (rc != COSAPI_OK) return rc;
    unsigned char p2 = 0;
    // The caller supplies a key that is already encrypted and its 4-byte MAC. They are
    // concatenated and sent under the MAC class byte, and the encrypted key's length is not
    // checked.
    if (macLength != 4 || !mac || !encNewKey || !devAuthCode(algId, &p2)) return COSAPI_ARGUMENTBAD;
    CommandData data;
    data.bytes(encNewKey, encNewKeyLength).bytes(mac, macLength);
    return runCommand(handle, context,
                      Apdu(SKF_INS_CHANGE_DEV_AUTH_KEY, 0x00, p2).withClass(SKF_CLA_MAC).with(data));
}

uint32_t SKFAPI_CommandTemplate::genRandom(void *handle, void *context, unsigned char *out, size_t length) {
    uint32_t rc = ready();
    if (rc != COSAPI_OK) return rc;
    if (!out) return COSAPI_ARGUMENTBAD;
    // The length must fit the 16-bit expected-length limit. A length of 0 still sends the command
    // but copies nothing.
    if (length > 0xFFFF) return COSAPI_DATA_LEN_ERROR;
    TokenExchange exchange(link(), handle, context);
    rc = exchange.send(Apdu(SKF_INS_GEN_RANDOM).expect(length), true);
    if (rc != COSAPI_OK) return rc;
    // A longer reply is accepted, and only its first length bytes are copied.
    if (exchange.replyLength() < length) return COSAPI_RECEIVE_DATA_INVALID;
    if (length != 0) std::memcpy(out, exchange.replyData(), length);
    return COSAPI_OK;
}

// ---- PINs ------------------------------------------------------------------------------

uint32_t SKFAPI_CommandTemplate::verifyPinWith(void *handle, void *context, unsigned char pinType,
                                               unsigned short appId, const unsigned char *pin, size_t length,
                                               bool sm3) {
    // The PIN is used only to derive a 16-byte key; sm3 chooses the derivation. Eight random bytes
    // are then fetched from the token in a separate exchange, encrypted under that key with SM4
    // ECB, and sent after the application id, with the PIN type in P2. The PIN itself never enters
    // a command.
    uint32_t rc = ready();
    if (rc != COSAPI_OK) return rc;
    if (!pin || checkPinType(pinType) != COSAPI_OK || length > kMaxPinLength) return COSAPI_ARGUMENTBAD;
    SecureBytes key(kPinKeyLength);
    rc = pinKey(pin, length, sm3, key.data());
    if (rc != COSAPI_OK) return rc;
    unsigned char random[kRandomForPin] = {0};
    rc = genRandom(handle, context, random, sizeof(random));
    if (rc != COSAPI_OK) return rc;
    size_t blockLength = 0;
    // The first pass has no output buffer and only sizes the block. The second pass fills it.
    rc = encryptCmd(handle, context, SGD_SM4_ECB, key.data(), key.size(), nullptr, 0, random, sizeof(random),
                    nullptr, &blockLength, false);
    if (rc != COSAPI_OK) return rc;
    SecureBytes block(blockLength);
    rc = encryptCmd(handle, context, SGD_SM4_ECB, key.data(), key.size(), nullptr, 0, random, sizeof(random),
                    block.data(), &blockLength, false);
    if (rc != COSAPI_OK) return rc;
    CommandData data;
    data.u16(appId).bytes(block.data(), blockLength);
    return runCommand(handle, context, Apdu(SKF_INS_VERIFY_PIN, 0x00, pinType).with(data));
}

// The key comes from the old PIN. The new PIN is then encrypted under it by unlockOrChange.
uint32_t SKFAPI_CommandTemplate::changePinWith(void *handle, void *context, unsigned char pinType,
                                               unsigned short appId, const unsigned char *oldPin, size_t oldLength,
                                               const unsigned char *newPin, size_t newLength, bool sm3) {
    uint32_t rc = ready();
    if (rc != COSAPI_OK) return rc;
    if (!oldPin || !newPin || checkPinType(pinType) != COSAPI_OK) return COSAPI_ARGUMENTBAD;
    // Both lengths must be at most kMaxPinLength, because unlockOrChange copies the new PIN into a
    // buffer of that size.
    if (oldLength > kMaxPinLength || newLength > kMaxPinLength) return COSAPI_ARGUMENTBAD;
    SecureBytes key(kPinKeyLength);
    rc = pinKey(oldPin, oldLength, sm3, key.data());
    if (rc != COSAPI_OK) return rc;
    return unlockOrChange(handle, context, SKF_INS_CHANGE_PIN, pinType, appId, key.data(), newPin, newLength);
}

// The key comes from the administrator PIN, and P2 is fixed at 0, so no PIN type is checked here.
uint32_t SKFAPI_CommandTemplate::unlockPinWith(void *handle, void *context, unsigned short appId,
                                               const unsigned char *adminPin, size_t adminLength,
                                               const unsigned char *newUserPin, size_t newLength, bool sm3) {
    uint32_t rc = ready();
    if (rc != COSAPI_OK) return rc;
    if (!adminPin || !newUserPin) return COSAPI_ARGUMENTBAD;
    if (adminLength > kMaxPinLength || newLength > kMaxPinLength) return COSAPI_ARGUMENTBAD;
    SecureBytes key(kPinKeyLength);
    rc = pinKey(adminPin, adminLength, sm3, key.data());
    if (rc != COSAPI_OK) return rc;
    return unlockOrChange(handle, context, SKF_INS_UNLOCK_PIN, 0x00, appId, key.data(), newUserPin, newLength);
}

uint32_t SKFAPI_CommandTemplate::unlockOrChange(void *handle, void *context, unsigned char ins, unsigned char p2,
                                                unsigned short appId, const unsigned char *key,
                                                const unsigned char *newPin, size_t newLength) {
    // The new PIN zero-filled to 16 bytes, encrypted under the PIN key.
    SecureBytes padded(kMaxPinLength);
    std::memset(padded.data(), 0, padded.size());
    if (newLength != 0) std::memcpy(padded.data(), newPin, newLength);
    size_t blockLength = 0;
    uint32_t rc = encryptCmd(handle, context, SGD_SM4_ECB, key, kPinKeyLength, nullptr, 0, padded.data(),
                             padded.size(), nullptr, &blockLength, false);
    if (rc != COSAPI_OK) return rc;
    SecureBytes block(blockLength);
    rc = encryptCmd(handle, context, SGD_SM4_ECB, key, kPinKeyLength, nullptr, 0, padded.data(), padded.size(),
                    block.data(), &blockLength, false);
    if (rc != COSAPI_OK) return rc;
    CommandData data;
    data.u16(appId).bytes(block.data(), blockLength);
    // The block is encrypted with SM4 ECB, but the protected command is built with SGD_SM4_CBC
    // under the same PIN key.
    return sendProtected(handle, context, ins, p2, data, SGD_SM4_CBC, key, kPinKeyLength);
}

uint32_t SKFAPI_CommandTemplate::verifyPin(void *handle, void *context, unsigned char pinType, unsigned short appId,
                                           const unsigned char *pin, size_t length) {
    // The v1 PIN entry points pass sm3 = false and the _v2 ones pass true; nothing else differs.
    return verifyPinWith(handle, context, pinType, appId, pin, length, false);
}

uint32_t SKFAPI_CommandTemplate::verifyPin_v2(void *handle, void *context, unsigned char pinType,
                                              unsigned short appId, const unsigned char *pin, size_t length) {
    return verifyPinWith(handle, context, pinType, appId, pin, length, true);
}

uint32_t SKFAPI_CommandTemplate::changePin(void *handle, void *context, unsigned char pinType, unsigned short appId,
                                           const unsigned char *oldPin, size_t oldLength,
                                           const unsigned char *newPin, size_t newLength) {
    return changePinWith(handle, context, pinType, appId, oldPin, oldLength, newPin, newLength, false);
}

uint32_t SKFAPI_CommandTemplate::changePin_v2(void *handle, void *context, unsigned char pinType,
                                              unsigned short appId, const unsigned char *oldPin, size_t oldLength,
                                              const unsigned char *newPin, size_t newLength) {
    return changePinWith(handle, context, pinType, appId, oldPin, oldLength, newPin, newLength, true);
}

uint32_t SKFAPI_CommandTemplate::unlockPin(void *handle, void *context, unsigned short appId,
                                           const unsigned char *adminPin, size_t adminLength,
                                           const unsigned char *newUserPin, size_t newLength) {
    return unlockPinWith(handle, context, appId, adminPin, adminLength, newUserPin, newLength, false);
}

uint32_t SKFAPI_CommandTemplate::unlockPin_v2(void *handle, void *context, unsigned short appId,
                                              const unsigned char *adminPin, size_t adminLength,
                                              const unsigned char *newUserPin, size_t newLength) {
    return unlockPinWith(handle, context, appId, adminPin, adminLength, newUserPin, newLength, true);
}

uint32_t SKFAPI_CommandTemplate::getPinInfo(void *handle, void *context, unsigned char pinType,
                                            unsigned short appId, _COSAPI_SKF_PinInfo *info) {
    uint32_t rc = ready();
    if (rc != COSAPI_OK) return rc;
    if (!info || checkPinType(pinType) != COSAPI_OK) return COSAPI_ARGUMENTBAD;
    CommandData data;
    data.u16(appId);
    TokenExchange exchange(link(), handle, context);
    rc = exchange.send(Apdu(SKF_INS_GET_PIN_INFO, 0x00, pinType).with(data).expect(kPinInfoLength), true);
    if (rc != COSAPI_OK) return rc;
    // The reply must be exactly the record size and is copied as it is, without byte-order
    // conversion.
    if (exchange.replyLength() != kPinInfoLength) return COSAPI_RECEIVE_DATA_INVALID;
    std::memcpy(info, exchange.replyData(), kPinInfoLength);
    return COSAPI_OK;
}

// Only the application id is sent, and no reply data is read.
uint32_t SKFAPI_CommandTemplate::clearSecureState(void *handle, void *context, unsigned short appId) {
    uint32_t rc = ready();
    if (rc != COSAPI_OK) return rc;
    CommandData data;
    data.u16(appId);
    return runCommand(handle, context, Apdu(SKF_INS_CLEAR_SECURE_STATE).with(data));
}
