// The ASN.1 form in which libcrypto takes and returns SM2 ciphertexts:
// SEQUENCE { C1x INTEGER, C1y INTEGER, C3 OCTET STRING, C2 OCTET STRING }.
#include <openssl/asn1t.h>

#include <climits>
#include <cstring>

#include "COSAPI/DeviceIo/CommUtility/ec/sm2_internal.h"

// The fields follow the SEQUENCE order: the C1 coordinates, the C3 hash, then the C2 payload.
typedef struct SM2_Inner_Ciphertext_st {
    BIGNUM *C1x;
    BIGNUM *C1y;
    ASN1_OCTET_STRING *C3;
    ASN1_OCTET_STRING *C2;
} SM2_Inner_Ciphertext;

// Declares the new, free, i2d and d2i functions that IMPLEMENT_ASN1_FUNCTIONS defines below.
DECLARE_ASN1_FUNCTIONS(SM2_Inner_Ciphertext)

ASN1_SEQUENCE(SM2_Inner_Ciphertext) = {
    ASN1_SIMPLE(SM2_Inner_Ciphertext, C1x, BIGNUM),
    ASN1_SIMPLE(SM2_Inner_Ciphertext, C1y, BIGNUM),
    ASN1_SIMPLE(SM2_Inner_Ciphertext, C3, ASN1_OCTET_STRING),
    ASN1_SIMPLE(SM2_Inner_Ciphertext, C2, ASN1_OCTET_STRING),
} ASN1_SEQUENCE_END(SM2_Inner_Ciphertext)

IMPLEMENT_ASN1_FUNCTIONS(SM2_Inner_Ciphertext)

namespace commutil {
namespace ec {

namespace {

using Ciphertext = std::unique_ptr<SM2_Inner_Ciphertext, LibFree<SM2_Inner_Ciphertext, SM2_Inner_Ciphertext_free>>;

// C1 is x || y (64 bytes) and C3 is one SM3 digest (32 bytes).
constexpr size_t kC1Len = kPointLen;
constexpr size_t kC3Len = kSm3Len;

}  // namespace

void sm2CiphertextToDer(const unsigned char *ct, size_t ctLen, std::vector<unsigned char> &der) {
    // ctLen must be at least kC1Len + kC3Len = 96. For example, ctLen = 100 gives a 4-byte C2. A
    // shorter ctLen wraps c2Len to a huge value, which the next check turns into std::bad_alloc.
    const size_t c2Len = ctLen - kC1Len - kC3Len;
    if (c2Len > static_cast<size_t>(INT_MAX) - 256) throw std::bad_alloc();
    Ciphertext value(SM2_Inner_Ciphertext_new());
    if (!value) throw std::bad_alloc();
    if (!BN_bin2bn(ct, kScalarLen, value->C1x) || !BN_bin2bn(ct + kScalarLen, kScalarLen, value->C1y) ||
        ASN1_OCTET_STRING_set(value->C3, ct + kC1Len, kC3Len) != 1 ||
        ASN1_OCTET_STRING_set(value->C2, ct + kC1Len + kC3Len, static_cast<int>(c2Len)) != 1)
        throw std::bad_alloc();
    // First pass measures, second pass encodes into the resized vector.
    const int len = i2d_SM2_Inner_Ciphertext(value.get(), nullptr);
    if (len <= 0) throw std::bad_alloc();
    der.resize(static_cast<size_t>(len));
    unsigned char *p = der.data();
    if (i2d_SM2_Inner_Ciphertext(value.get(), &p) != len) throw std::bad_alloc();
}

bool sm2CiphertextFromDer(const unsigned char *der, size_t derLen, std::vector<unsigned char> &ct) {
    // A length that does not fit a long is refused before decoding.
    if (derLen > static_cast<size_t>(LONG_MAX)) return false;
    const unsigned char *p = der;
    Ciphertext value(d2i_SM2_Inner_Ciphertext(nullptr, &p, static_cast<long>(derLen)));
    if (!value) return false;
    const int c3Len = ASN1_STRING_length(value->C3);
    const int c2Len = ASN1_STRING_length(value->C2);
    if (c3Len < 0 || c2Len < 0) return false;
    // C3's length is taken as decoded rather than forced to kC3Len, and C2 follows right after it.
    ct.assign(kC1Len + static_cast<size_t>(c3Len) + static_cast<size_t>(c2Len), 0);
    // Each coordinate is left-padded to 32 bytes, so a 31-byte C1x gains a leading zero. A
    // coordinate longer than 32 bytes fails.
    if (BN_bn2binpad(value->C1x, ct.data(), kScalarLen) != static_cast<int>(kScalarLen) ||
        BN_bn2binpad(value->C1y, ct.data() + kScalarLen, kScalarLen) != static_cast<int>(kScalarLen))
        return false;
    // Empty strings skip memcpy, so a possibly null data pointer is never read.
    if (c3Len) std::memcpy(ct.data() + kC1Len, ASN1_STRING_get0_data(value->C3), static_cast<size_t>(c3Len));
    if (c2Len) std::memcpy(ct.data() + kC1Len + c3Len, ASN1_STRING_get0_data(value->C2), static_cast<size_t>(c2Len));
    return true;
}

}  // namespace ec
}  // namespace commutil
