// Pieces the SM2 functions share: SM3 hashing, the Z value, SM2 keys from raw
// bytes, fresh key pairs and the ciphertext's ASN.1 form. Internal to ec/.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "COSAPI/DeviceIo/CommUtility/ec/ec_internal.h"

namespace commutil {
namespace ec {

// SM3 over several pieces. init/update/final answer COMMUTIL_CRYPTO_INIT_FAIL,
// COMMUTIL_CRYPTO_FAIL and COMMUTIL_CRYPTO_FINAL_FAIL on failure.
class Sm3 {
public:
    Sm3();
    uint32_t init();
    uint32_t update(const void *data, size_t len);
    uint32_t final(unsigned char *out);

private:
    MdCtx m_ctx;
};

// Z = SM3(ENTL || ID || a || b || xG || yG || xP || yP) on the SM2 curve;
// COMMUTIL_CRYPTO_FAIL for an identity of COMMUTIL_SM2_MAX_ID_LEN bytes or more.
uint32_t sm2ComputeZ(const EC_GROUP *group, const unsigned char *id, size_t idLen, const unsigned char *pubXy,
                     unsigned char *z, BN_CTX *bn);

// SM2 key from a private scalar and the public key derived from it.
uint32_t sm2KeyFromPrivate(const unsigned char *priv, Pkey &out);
// SM2 public key from x || y; COMMUTIL_CRYPTO_INIT_FAIL when it is not on the curve.
uint32_t sm2KeyFromPublic(const unsigned char *pubXy, Pkey &out);
// A fresh key pair; COMMUTIL_CRYPTO_INIT_FAIL when generation fails.
uint32_t sm2GeneratePair(unsigned char *pubXy, unsigned char *priv);

// C1 (x1 || y1) || C3 || C2 to the library's DER ciphertext.
void sm2CiphertextToDer(const unsigned char *ct, size_t ctLen, std::vector<unsigned char> &der);
// The library's DER ciphertext to C1 || C3 || C2; false when it does not decode
// or a coordinate does not fit 32 bytes.
bool sm2CiphertextFromDer(const unsigned char *der, size_t derLen, std::vector<unsigned char> &ct);

}  // namespace ec
}  // namespace commutil
