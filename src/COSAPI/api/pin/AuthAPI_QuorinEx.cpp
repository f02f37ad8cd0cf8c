/*
 * Verifies and changes QuorinEx PINs through a MassDiskLink that hides which transport carries the
 * commands. readChallenge fetches a challenge of exactly kChallengeLength. A kPinBlockLength block
 * is then built from a selection table, pinBlockTable or changeBlockTable, and sendBlock issues
 * the verify or change command. The request and the challenge reply are wiped with wipe() after
 * each exchange, and building runs inside cosapiGuard.
 */
#include "COSAPI/api/pin/AuthAPI_QuorinEx.h"

#include <openssl/rand.h>

#include <cstring>

#include "COSAPI/COSAPIGuard.h"
#include "COSAPI/DeviceIo/CommUtility/alg_util.h"
#include "COSAPI/api/disk/MassDiskSettings.h"
#include "COSAPI/transport/CmdSet.h"

using commutil::SecureBytes;
using namespace cosapi::massdisk;

AuthAPI_QuorinEx::AuthAPI_QuorinEx(MassDiskLink link) : m_link(link), m_recvParser(new RecvParser_QuorinEx) {}

AuthAPI_QuorinEx::~AuthAPI_QuorinEx() = default;

uint32_t AuthAPI_QuorinEx::readChallenge(void *handle, void *context, unsigned char *challenge) {
    CmdSet_QuorinEx reply;
    // The challenge command carries no data; both parameter bytes are zero.
    uint32_t rc = m_link.quorin(handle, context, QUORIN_EX_CMD_GET_CHALLENGE, 0x00, 0x00, reply);
    // Any length other than kChallengeLength becomes COSAPI_RECEIVE_DATA_INVALID, so the copy
    // reads exactly the bytes the answer holds.
    if (rc == COSAPI_OK && reply.m_inLen != kChallengeLength) rc = COSAPI_RECEIVE_DATA_INVALID;
    if (rc == COSAPI_OK) std::memcpy(challenge, reply.m_inData.get(), kChallengeLength);
    // Runs on every path, success or not, since nothing above returns early.
    wipe(reply);
    return rc;
}

uint32_t AuthAPI_QuorinEx::sendBlock(void *handle, void *context, unsigned char command, const unsigned char *block) {
    CmdSet_QuorinEx request;
    CmdSet_QuorinEx reply;
    // The reply's content is not read; only the status is returned, and the request is wiped
    // because it carries the masked block.
    const uint32_t rc = m_link.quorin(handle, context, command, 0x00, 0x00, block, kPinBlockLength, request, reply);
    wipe(request);
    return rc;
}

uint32_t AuthAPI_QuorinEx::verifyPIN(void *handle, void *context, unsigned char, const unsigned char *pin,
                                     size_t length) {
    // Checks run in this order before any exchange; a bad PIN argument sends nothing.
    if (!m_link.present()) return COSAPI_BASEAPI_INVALID;
    if (!m_recvParser) return COSAPI_RECVPARSER_INVALID;
    if (!pin || length != kPinLength) return COSAPI_ARGUMENTBAD;
    return cosapi::cosapiGuard([&]() -> uint32_t {
        SecureBytes challenge(kChallengeLength);
        const uint32_t rc = readChallenge(handle, context, challenge.data());
        if (rc != COSAPI_OK) return rc;

        // One random byte per position the table leaves false. The table must mark exactly
        // kPinLength positions, so that k ends at kPinLength and f at the filler's size.
        SecureBytes filler(kPinBlockLength - kPinLength);
        if (RAND_bytes(filler.data(), static_cast<int>(filler.size())) != 1) return COSAPI_CRYPTO_FAIL;
        const SelectionTable table = pinBlockTable();
        SecureBytes block(kPinBlockLength);
        size_t k = 0;
        size_t f = 0;
        // True positions take challenge[k]^pin[k] in PIN order; false ones take the next random
        // byte. The mask index follows the PIN index, as in the TAVIK block.
        for (size_t i = 0; i < kPinBlockLength; ++i) {
            if (table[i]) {
                block[i] = static_cast<unsigned char>(challenge[k] ^ pin[k]);
                ++k;
            } else {
                block[i] = filler[f++];
            }
        }
        return sendBlock(handle, context, QUORIN_EX_CMD_VERIFY_PIN, block.data());
    });
}

uint32_t AuthAPI_QuorinEx::changePIN(void *handle, void *context, unsigned char, const unsigned char *oldPin,
                                     size_t oldLength, const unsigned char *newPin, size_t newLength) {
    if (!m_link.present()) return COSAPI_BASEAPI_INVALID;
    if (!oldPin || !newPin || oldLength != kPinLength || newLength != kPinLength) return COSAPI_ARGUMENTBAD;
    return cosapi::cosapiGuard([&]() -> uint32_t {
        SecureBytes challenge(kChallengeLength);
        const uint32_t rc = readChallenge(handle, context, challenge.data());
        if (rc != COSAPI_OK) return rc;

        const SelectionTable table = changeBlockTable();
        SecureBytes block(kPinBlockLength);
        size_t nextNew = 0;
        size_t nextOld = 0;
        for (size_t i = 0; i < kPinBlockLength; ++i) {
            // True positions take the next new PIN byte, false ones the next old byte. The table
            // must split the block into kPinLength of each so neither PIN is overrun.
            const unsigned char byte = table[i] ? newPin[nextNew++] : oldPin[nextOld++];
            // Each mask byte covers two neighbouring positions, whichever PIN supplied them:
            // positions 0 and 1 use challenge[0], 2 and 3 use challenge[1]. The challenge must
            // therefore span half the block.
            block[i] = static_cast<unsigned char>(byte ^ challenge[i / 2]);
        }
        return sendBlock(handle, context, QUORIN_EX_CMD_CHANGE_PIN, block.data());
    });
}
