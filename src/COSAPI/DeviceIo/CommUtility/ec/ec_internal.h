// Owners of the EC objects of libcrypto and the helpers the EC and SM2
// functions share (the layer's common owners are in alg_util.h). Internal to
// the ec/ folder.
#pragma once

#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <utility>
#include <vector>

#include "COSAPI/DeviceIo/CommUtility/CommLog.h"
#include "COSAPI/DeviceIo/CommUtility/alg_util.h"

namespace commutil {
namespace ec {

constexpr size_t kScalarLen = 32;
constexpr size_t kPointLen = 64;
constexpr size_t kCompressedLen = 33;
constexpr size_t kSignatureLen = 64;
constexpr size_t kSm3Len = 32;

using Bn = std::unique_ptr<BIGNUM, LibFree<BIGNUM, BN_clear_free>>;
using BnCtx = std::unique_ptr<BN_CTX, LibFree<BN_CTX, BN_CTX_free>>;
using Group = std::unique_ptr<EC_GROUP, LibFree<EC_GROUP, EC_GROUP_free>>;
using Point = std::unique_ptr<EC_POINT, LibFree<EC_POINT, EC_POINT_clear_free>>;
using EcdsaSig = std::unique_ptr<ECDSA_SIG, LibFree<ECDSA_SIG, ECDSA_SIG_free>>;
using ParamBld = std::unique_ptr<OSSL_PARAM_BLD, LibFree<OSSL_PARAM_BLD, OSSL_PARAM_BLD_free>>;
using Params = std::unique_ptr<OSSL_PARAM, LibFree<OSSL_PARAM, OSSL_PARAM_free>>;
using Pkey = PkeyPtr;
using PkeyCtx = PkeyCtxPtr;
using MdCtx = MdCtxPtr;
using Md = MdPtr;
using ::commutil::FetchedDigest;
using ::commutil::SecureBytes;

// Library errors raised inside a call are dropped when it returns, so they
// never reach the caller's error queue.
class ErrorMark {
public:
    ErrorMark() { ERR_set_mark(); }
    ~ErrorMark() { ERR_pop_to_mark(); }
    ErrorMark(const ErrorMark &) = delete;
    ErrorMark &operator=(const ErrorMark &) = delete;
};

// The layer's guard (no exception leaves a flat function) with the error mark.
template <class F>
uint32_t guarded(F &&body) noexcept {
    ErrorMark mark;
    return ::commutil::guarded(std::forward<F>(body));
}

// The size rule: true when the call ends here (a null output asks for the
// length, or the capacity is short); rv then holds the code to return.
template <class L>
bool sizeRuleEnds(const void *out, L *len, size_t need, uint32_t &rv) {
    if (!out) {
        *len = static_cast<L>(need);
        rv = COMMUTIL_OK;
        return true;
    }
    if (*len < need) {
        *len = static_cast<L>(need);
        rv = COMMUTIL_BUFFER_TOO_SMALL;
        return true;
    }
    return false;
}

// True for the curves the Weierstrass functions handle (256-bit, prime field).
bool isSupportedCurve(int nid);

// Allocators: a null from the library becomes std::bad_alloc, which the flat
// functions turn into COMMUTIL_HOST_MEMORY.
Group newGroup(int nid);
BnCtx newBnCtx();
Point newPoint(const EC_GROUP *group);
Bn newBn();
// A big number for secrets: secure heap, constant-time flag, wiped when freed.
Bn newSecretBn();
Bn bnFromBytes(const unsigned char *bytes, size_t len, bool secret);

// x || y (64 bytes) to a point of the group; COMMUTIL_CRYPTO_FAIL when the
// point is not on the curve.
uint32_t decodePoint(const EC_GROUP *group, const unsigned char *xy, EC_POINT *point, BN_CTX *bn);
// A finite point to x || y (64 bytes); COMMUTIL_CRYPTO_FAIL at infinity.
uint32_t encodePoint(const EC_GROUP *group, const EC_POINT *point, unsigned char *xy, BN_CTX *bn);
// d times G as x || y.
uint32_t publicFromScalar(const EC_GROUP *group, const BIGNUM *d, unsigned char *xy, BN_CTX *bn);

// An EVP key of the type ("EC" or "SM2") on the curve from a private scalar
// and/or an uncompressed public key (x || y); COMMUTIL_CRYPTO_INIT_FAIL when
// the library refuses them.
uint32_t buildPkey(const char *keyType, int nid, const BIGNUM *priv, const unsigned char *pubXy, Pkey &out);

// r || s (two 32-byte halves) from a DER ECDSA signature; false when it does
// not decode or a value does not fit.
bool derToRaw(const unsigned char *der, size_t derLen, unsigned char *rs);
// DER ECDSA signature from r (first half of sig) and s (second half).
void rawToDer(const unsigned char *sig, size_t sigLen, std::vector<unsigned char> &der);

}  // namespace ec
}  // namespace commutil
