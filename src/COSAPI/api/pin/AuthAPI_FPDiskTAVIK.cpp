/*
 * Verifies and changes the TAVIK disk's 16-byte PINs over the HID transport. Each operation reads
 * a fresh challenge with readChallenge, builds one 32-byte block by masking PIN bytes with
 * challenge bytes at positions taken from the two tables, and sends the block as one packet
 * through exchange. Buffers holding the challenge, filler and block are SecureBytes.
 */
#include "COSAPI/api/pin/AuthAPI_FPDiskTAVIK.h"

#include <openssl/rand.h>

#include <algorithm>
#include <cstring>

#include "COSAPI/DeviceIo/CommUtility/alg_util.h"
#include "COSAPI/api/disk/TavikPacket.h"
#include "COSAPI/transport/BaseAPIEx_HIDKey.h"

using commutil::SecureBytes;
using namespace cosapi::tavik;

// Must be ascending and distinct: the build loop advances one cursor through it, so an
// out-of-order entry would never match and that slot would take a PIN byte. With 0 and 1 as the
// first positions, block[0] = PIN[0]^CH[0], block[1] = filler[0].
const std::array<unsigned char, 14> AuthAPI_FPDiskTAVIK::kFillerPositions = {1,  4,  6,  9,  11, 14, 17,
                                                                             19, 22, 24, 26, 28, 29, 31};
// Also walked by a single ascending cursor. From 0, 3, 5: block[0] = NEW[0]^CH[0], block[1] =
// OLD[0]^CH[0], block[2] = OLD[1]^CH[1], block[3] = NEW[1]^CH[1]. Each PIN's mask index follows
// that PIN's own index, not the block position.
const std::array<unsigned char, 16> AuthAPI_FPDiskTAVIK::kChangePositions = {0,  3,  5,  6,  9,  10, 12, 15,
                                                                             17, 18, 21, 23, 24, 27, 29, 30};

AuthAPI_FPDiskTAVIK::AuthAPI_FPDiskTAVIK(BaseAPIEx_HIDKey *transport)
    : m_baseAPI(transport), m_recvParser(new RecvParser_SKF) {}

AuthAPI_FPDiskTAVIK::~AuthAPI_FPDiskTAVIK() = default;

uint32_t AuthAPI_FPDiskTAVIK::readChallenge(void *handle, void *context, unsigned char *challenge) {
    SecureBytes received;
    uint32_t rc = exchange(*m_baseAPI, handle, context, packet(TAVIK_CMD_GET_CHALLENGE, nullptr, 0), &received);
    if (rc != COSAPI_OK) return rc;
    // The size check comes before the copy, so memcpy never reads past a short answer.
    if (received.size() < kChallengeOffset + kChallengeLength) return COSAPI_IN_DATA_INVALID;
    std::memcpy(challenge, received.data() + kChallengeOffset, kChallengeLength);
    return COSAPI_OK;
}

uint32_t AuthAPI_FPDiskTAVIK::verifyPIN(void *handle, void *context, unsigned char, const unsigned char *pin,
                                        size_t length) {
    if (!m_baseAPI) return COSAPI_BASEAPI_INVALID;
    if (!m_recvParser) return COSAPI_RECVPARSER_INVALID;
    // All argument checks come before the challenge exchange, so a bad call sends nothing.
    if (!pin || length != kPinLength) return COSAPI_ARGUMENTBAD;
    SecureBytes challenge(kChallengeLength);
    uint32_t rc = readChallenge(handle, context, challenge.data());
    if (rc != COSAPI_OK) return rc;

    SecureBytes filler(kFillerPositions.size());
    // RAND_bytes reports success only with 1; any other result stops after the challenge read,
    // before the verify packet.
    if (RAND_bytes(filler.data(), static_cast<int>(filler.size())) != 1) return COSAPI_CRYPTO_FAIL;
    SecureBytes block(kBlockLength);
    size_t t = 0;
    size_t k = 0;
    // p runs over all 32 positions: a filler match consumes t, any other position consumes k. k
    // therefore reaches 18, and the ternary keeps pin and challenge reads below index 16.
    for (size_t p = 0; p < kBlockLength; ++p) {
        if (t < kFillerPositions.size() && p == kFillerPositions[t]) {
            block[p] = filler[t++];
        } else {
            // 18 data positions for 16 PIN bytes: the last two carry zero.
            block[p] = k < kPinLength ? static_cast<unsigned char>(pin[k] ^ challenge[k]) : 0x00;
            ++k;
        }
    }
    // No receive buffer is passed, so only the exchange status is returned.
    return exchange(*m_baseAPI, handle, context, packet(TAVIK_CMD_VERIFY_PIN, block.data(), block.size()));
}

uint32_t AuthAPI_FPDiskTAVIK::changePIN(void *handle, void *context, unsigned char, const unsigned char *oldPin,
                                        size_t oldLength, const unsigned char *newPin, size_t newLength) {
    if (!m_baseAPI) return COSAPI_BASEAPI_INVALID;
    if (!m_recvParser) return COSAPI_RECVPARSER_INVALID;
    if (!oldPin || !newPin || oldLength != kPinLength || newLength != kPinLength) return COSAPI_ARGUMENTBAD;
    SecureBytes challenge(kChallengeLength);
    uint32_t rc = readChallenge(handle, context, challenge.data());
    if (rc != COSAPI_OK) return rc;

    SecureBytes block(kBlockLength);
    size_t j = 0;
    size_t i = 0;
    // 16 change positions plus 16 others fill the 32 bytes, so both i and j end at 16 and neither
    // PIN is read past its length.
    for (size_t p = 0; p < kBlockLength; ++p) {
        if (j < kChangePositions.size() && p == kChangePositions[j]) {
            block[p] = static_cast<unsigned char>(newPin[j] ^ challenge[j]);
            ++j;
        } else {
            block[p] = static_cast<unsigned char>(oldPin[i] ^ challenge[i]);
            ++i;
        }
    }
    return exchange(*m_baseAPI, handle, context, packet(TAVIK_CMD_CHANGE_PIN, block.data(), block.size()));
}
