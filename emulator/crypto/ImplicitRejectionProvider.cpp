/*
 * Builds an OpenSSL 3 provider supplying RSA key management and decryption, and installs it in a
 * private library context that is the process default while an ImplicitRejectionLibrary exists.
 * Keys hold only n, e and d; decryption computes c^d mod n directly, then strips PKCS#1 v1.5
 * type-2 padding. When that padding does not check and implicit rejection is on, it returns a
 * fixed-length message derived from the ciphertext and reports success. Two atomic counters record
 * successful exponentiations and implicit rejections so tests can tell which path ran; each
 * constructor resets them.
 */
#include "emulator/crypto/ImplicitRejectionProvider.h"

#include <openssl/bn.h>
#include <openssl/core.h>
#include <openssl/core_dispatch.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/params.h>
#include <openssl/rsa.h>

#include <atomic>
#include <cstring>
#include <new>
#include <vector>

namespace bvemu {

namespace {

// Used for registering and loading the provider; the property strings below repeat it literally.
constexpr char kProviderName[] = "bvstandin";
constexpr char kImplicitRejection[] = "implicit-rejection";
// 00 02, eight non-zero padding bytes and the 00 separator: 11 bytes.
constexpr size_t kPkcs1Overhead = 11;

// Shared by every ImplicitRejectionLibrary; each constructor sets both back to zero.
std::atomic<int> g_decryptions{0};
std::atomic<int> g_rejections{0};

// ---- key management: n, e and d as the key's whole state ------------------------

struct Key {
    BIGNUM *n = nullptr;
    BIGNUM *e = nullptr;
    BIGNUM *d = nullptr;
};

void *keyNew(void *) { return new (std::nothrow) Key; }

// d is cleared before freeing; BN_free accepts null, so keys with missing parts are freed the same
// way.
void keyFree(void *data) {
    Key *key = static_cast<Key *>(data);
    if (!key) return;
    BN_free(key->n);
    BN_free(key->e);
    BN_clear_free(key->d);
    delete key;
}

// The public bit needs n and e, the private bit needs d; a selection with neither bit is met by
// any key.
int keyHas(const void *data, int selection) {
    const Key *key = static_cast<const Key *>(data);
    if (!key) return 0;
    if ((selection & OSSL_KEYMGMT_SELECT_PUBLIC_KEY) && (!key->n || !key->e)) return 0;
    if ((selection & OSSL_KEYMGMT_SELECT_PRIVATE_KEY) && !key->d) return 0;
    return 1;
}

// A missing parameter counts as success and leaves *out as it was; a present one must convert.
bool importBn(const OSSL_PARAM params[], const char *name, BIGNUM **out) {
    const OSSL_PARAM *p = OSSL_PARAM_locate_const(params, name);
    return !p || OSSL_PARAM_get_BN(p, out) == 1;
}

// Reads n and e whatever the selection and d only when the private bit is set, then succeeds only
// if n and e exist afterwards.
int keyImport(void *data, int selection, const OSSL_PARAM params[]) {
    Key *key = static_cast<Key *>(data);
    if (!key || !importBn(params, OSSL_PKEY_PARAM_RSA_N, &key->n) || !importBn(params, OSSL_PKEY_PARAM_RSA_E, &key->e))
        return 0;
    if ((selection & OSSL_KEYMGMT_SELECT_PRIVATE_KEY) && !importBn(params, OSSL_PKEY_PARAM_RSA_D, &key->d)) return 0;
    return key->n && key->e ? 1 : 0;
}

const OSSL_PARAM *keyImportTypes(int) {
    static const OSSL_PARAM types[] = {
        OSSL_PARAM_BN(OSSL_PKEY_PARAM_RSA_N, nullptr, 0),
        OSSL_PARAM_BN(OSSL_PKEY_PARAM_RSA_E, nullptr, 0),
        OSSL_PARAM_BN(OSSL_PKEY_PARAM_RSA_D, nullptr, 0),
        OSSL_PARAM_END,
    };
    return types;
}

// Bits and maximum size come from n (a 2048-bit n gives 2048 and 256); the security bits are a
// fixed value.
int keyGetParams(void *data, OSSL_PARAM params[]) {
    const Key *key = static_cast<const Key *>(data);
    if (!key || !key->n) return 0;
    OSSL_PARAM *p;
    if ((p = OSSL_PARAM_locate(params, OSSL_PKEY_PARAM_BITS)) && !OSSL_PARAM_set_int(p, BN_num_bits(key->n))) return 0;
    if ((p = OSSL_PARAM_locate(params, OSSL_PKEY_PARAM_SECURITY_BITS)) && !OSSL_PARAM_set_int(p, 80)) return 0;
    if ((p = OSSL_PARAM_locate(params, OSSL_PKEY_PARAM_MAX_SIZE)) && !OSSL_PARAM_set_int(p, BN_num_bytes(key->n)))
        return 0;
    return 1;
}

const OSSL_PARAM *keyGettableParams(void *) {
    static const OSSL_PARAM types[] = {
        OSSL_PARAM_int(OSSL_PKEY_PARAM_BITS, nullptr),
        OSSL_PARAM_int(OSSL_PKEY_PARAM_SECURITY_BITS, nullptr),
        OSSL_PARAM_int(OSSL_PKEY_PARAM_MAX_SIZE, nullptr),
        OSSL_PARAM_END,
    };
    return types;
}

// ---- the asymmetric cipher: decryption only --------------------------------------

struct CipherCtx {
    const Key *key = nullptr;
    int padding = RSA_PKCS1_PADDING;
    unsigned int implicitRejection = 1;  // on, as OpenSSL 3.2 has it
};

void *cipherNew(void *) { return new (std::nothrow) CipherCtx; }
void cipherFree(void *ctx) { delete static_cast<CipherCtx *>(ctx); }

// The pad mode may come as an integer or as a name; only PKCS#1 v1.5 and no padding are accepted,
// and anything else fails the whole call. Implicit rejection is read as unsigned, 0 turning it
// off.
int cipherSetParams(void *data, const OSSL_PARAM params[]) {
    CipherCtx *ctx = static_cast<CipherCtx *>(data);
    if (!ctx) return 0;
    if (const OSSL_PARAM *p = OSSL_PARAM_locate_const(params, OSSL_ASYM_CIPHER_PARAM_PAD_MODE)) {
        int mode = 0;
        if (p->data_type == OSSL_PARAM_INTEGER) {
            if (!OSSL_PARAM_get_int(p, &mode)) return 0;
        } else if (p->data_type == OSSL_PARAM_UTF8_STRING && p->data) {
            const char *name = static_cast<const char *>(p->data);
            // An unknown name maps to 0, which the check below refuses.
            mode = std::strcmp(name, OSSL_PKEY_RSA_PAD_MODE_PKCSV15) == 0 ? RSA_PKCS1_PADDING
                   : std::strcmp(name, OSSL_PKEY_RSA_PAD_MODE_NONE) == 0  ? RSA_NO_PADDING
                                                                          : 0;
        }
        if (mode != RSA_PKCS1_PADDING && mode != RSA_NO_PADDING) return 0;
        ctx->padding = mode;
    }
    if (const OSSL_PARAM *p = OSSL_PARAM_locate_const(params, kImplicitRejection)) {
        if (!OSSL_PARAM_get_uint(p, &ctx->implicitRejection)) return 0;
    }
    return 1;
}

const OSSL_PARAM *cipherSettableParams(void *, void *) {
    static const OSSL_PARAM types[] = {
        OSSL_PARAM_utf8_string(OSSL_ASYM_CIPHER_PARAM_PAD_MODE, nullptr, 0),
        OSSL_PARAM_uint(kImplicitRejection, nullptr),
        OSSL_PARAM_END,
    };
    return types;
}

int cipherGetParams(void *data, OSSL_PARAM params[]) {
    const CipherCtx *ctx = static_cast<const CipherCtx *>(data);
    if (!ctx) return 0;
    OSSL_PARAM *p = OSSL_PARAM_locate(params, OSSL_ASYM_CIPHER_PARAM_PAD_MODE);
    // Only an integer-typed request is filled; a request of another type is left unset, yet the
    // call succeeds.
    if (p && p->data_type == OSSL_PARAM_INTEGER && !OSSL_PARAM_set_int(p, ctx->padding)) return 0;
    return 1;
}

const OSSL_PARAM *cipherGettableParams(void *, void *) {
    static const OSSL_PARAM types[] = {
        OSSL_PARAM_int(OSSL_ASYM_CIPHER_PARAM_PAD_MODE, nullptr),
        OSSL_PARAM_END,
    };
    return types;
}

// Needs a key holding n, e and d, and resets the context to its defaults (PKCS#1 padding, implicit
// rejection on) before applying params, so settings from an earlier init do not carry over.
int cipherDecryptInit(void *data, void *key, const OSSL_PARAM params[]) {
    CipherCtx *ctx = static_cast<CipherCtx *>(data);
    if (!ctx || !keyHas(key, OSSL_KEYMGMT_SELECT_KEYPAIR)) return 0;
    *ctx = CipherCtx{};
    ctx->key = static_cast<const Key *>(key);
    return cipherSetParams(ctx, params);
}

// EM = 0x00 || 0x02 || at least eight non-zero bytes || 0x00 || M: the offset
// of M, or 0 when the padding does not check.
size_t pkcs1MessageOffset(const std::vector<unsigned char> &em) {
    // The first zero after byte 1 ends the padding and must sit at index 10 or later, leaving at
    // least eight non-zero bytes at 2..9; M then starts after it, and a zero in the last byte
    // gives an empty M.
    if (em.size() < kPkcs1Overhead || em[0] != 0x00 || em[1] != 0x02) return 0;
    for (size_t i = 2; i < em.size(); ++i) {
        if (em[i] == 0x00) return i >= 10 ? i + 1 : 0;
    }
    return 0;
}

int cipherDecrypt(void *data, unsigned char *out, size_t *outLen, size_t outSize, const unsigned char *in,
                  size_t inLen) {
    const CipherCtx *ctx = static_cast<const CipherCtx *>(data);
    if (!ctx || !ctx->key || !outLen) return 0;
    const Key &key = *ctx->key;
    const size_t k = static_cast<size_t>(BN_num_bytes(key.n));
    // A null out asks only for the size: k, the modulus length in bytes.
    if (!out) {
        *outLen = k;
        return 1;
    }
    // The ciphertext must be exactly k bytes; one with its leading zero bytes stripped is refused.
    if (inLen != k) return 0;

    BN_CTX *bn = BN_CTX_new();
    BIGNUM *c = BN_bin2bn(in, static_cast<int>(inLen), nullptr);
    BIGNUM *m = BN_new();
    std::vector<unsigned char> em(k);
    // c must be below n; m is padded back to k bytes so em[0] holds the leading zero byte the
    // padding check expects.
    const bool ok = bn && c && m && BN_cmp(c, key.n) < 0 && BN_mod_exp(m, c, key.d, key.n, bn) == 1 &&
                    BN_bn2binpad(m, em.data(), static_cast<int>(k)) == static_cast<int>(k);
    BN_clear_free(m);
    BN_free(c);
    BN_CTX_free(bn);
    if (!ok) return 0;
    // Counts every successful exponentiation, whatever the padding outcome.
    ++g_decryptions;

    // No padding: the whole k-byte block is the result.
    if (ctx->padding == RSA_NO_PADDING) {
        if (outSize < k) return 0;
        std::memcpy(out, em.data(), k);
        *outLen = k;
        return 1;
    }
    const size_t offset = pkcs1MessageOffset(em);
    if (offset != 0) {
        const size_t length = k - offset;
        if (outSize < length) return 0;
        std::memcpy(out, em.data() + offset, length);
        *outLen = length;
        return 1;
    }
    // With implicit rejection off, bad padding fails the call.
    if (!ctx->implicitRejection) return 0;
    // Implicit rejection: a message of the longest length, derived from the
    // ciphertext, and success.
    const size_t length = k - kPkcs1Overhead;
    if (outSize < length) return 0;
    for (size_t i = 0; i < length; ++i) out[i] = static_cast<unsigned char>(in[k - 1 - i] ^ 0xA5);
    *outLen = length;
    ++g_rejections;
    return 1;
}

// ---- the provider ------------------------------------------------------------------

using Fn = void (*)(void);

const OSSL_DISPATCH kKeyManagement[] = {
    {OSSL_FUNC_KEYMGMT_NEW, reinterpret_cast<Fn>(keyNew)},
    {OSSL_FUNC_KEYMGMT_FREE, reinterpret_cast<Fn>(keyFree)},
    {OSSL_FUNC_KEYMGMT_HAS, reinterpret_cast<Fn>(keyHas)},
    {OSSL_FUNC_KEYMGMT_IMPORT, reinterpret_cast<Fn>(keyImport)},
    {OSSL_FUNC_KEYMGMT_IMPORT_TYPES, reinterpret_cast<Fn>(keyImportTypes)},
    {OSSL_FUNC_KEYMGMT_GET_PARAMS, reinterpret_cast<Fn>(keyGetParams)},
    {OSSL_FUNC_KEYMGMT_GETTABLE_PARAMS, reinterpret_cast<Fn>(keyGettableParams)},
    {0, nullptr},
};

const OSSL_DISPATCH kAsymCipher[] = {
    {OSSL_FUNC_ASYM_CIPHER_NEWCTX, reinterpret_cast<Fn>(cipherNew)},
    {OSSL_FUNC_ASYM_CIPHER_FREECTX, reinterpret_cast<Fn>(cipherFree)},
    {OSSL_FUNC_ASYM_CIPHER_DECRYPT_INIT, reinterpret_cast<Fn>(cipherDecryptInit)},
    {OSSL_FUNC_ASYM_CIPHER_DECRYPT, reinterpret_cast<Fn>(cipherDecrypt)},
    {OSSL_FUNC_ASYM_CIPHER_SET_CTX_PARAMS, reinterpret_cast<Fn>(cipherSetParams)},
    {OSSL_FUNC_ASYM_CIPHER_SETTABLE_CTX_PARAMS, reinterpret_cast<Fn>(cipherSettableParams)},
    {OSSL_FUNC_ASYM_CIPHER_GET_CTX_PARAMS, reinterpret_cast<Fn>(cipherGetParams)},
    {OSSL_FUNC_ASYM_CIPHER_GETTABLE_CTX_PARAMS, reinterpret_cast<Fn>(cipherGettableParams)},
    {0, nullptr},
};

const OSSL_ALGORITHM kKeyManagements[] = {
    {"RSA:rsaEncryption", "provider=bvstandin", kKeyManagement, "RSA keys (stand-in)"},
    {nullptr, nullptr, nullptr, nullptr},
};

const OSSL_ALGORITHM kAsymCiphers[] = {
    {"RSA:rsaEncryption", "provider=bvstandin", kAsymCipher, "RSA decryption with implicit rejection (stand-in)"},
    {nullptr, nullptr, nullptr, nullptr},
};

// Setting *noCache to 0 lets OpenSSL cache these answers; only key management and asymmetric
// cipher operations are offered.
const OSSL_ALGORITHM *queryOperation(void *, int operation, int *noCache) {
    *noCache = 0;
    switch (operation) {
    case OSSL_OP_KEYMGMT:
        return kKeyManagements;
    case OSSL_OP_ASYM_CIPHER:
        return kAsymCiphers;
    default:
        return nullptr;
    }
}

const OSSL_DISPATCH kProvider[] = {
    {OSSL_FUNC_PROVIDER_QUERY_OPERATION, reinterpret_cast<Fn>(queryOperation)},
    {0, nullptr},
};

// provctx points at a static int that no provider function reads; the core handle and its dispatch
// table are ignored.
int providerInit(const OSSL_CORE_HANDLE *, const OSSL_DISPATCH *, const OSSL_DISPATCH **out, void **provctx) {
    static int context;
    *out = kProvider;
    *provctx = &context;
    return 1;
}

}  // namespace

// Creates a fresh library context, registers the built-in provider, loads default beside it and
// prefers bvstandin through the default properties, so RSA key management and decryption come from
// here while other algorithms fall back to default. The context becomes the process default only
// when every step succeeds, which m_ready records.
ImplicitRejectionLibrary::ImplicitRejectionLibrary() {
    g_decryptions = 0;
    g_rejections = 0;
    m_ctx = OSSL_LIB_CTX_new();
    if (!m_ctx || OSSL_PROVIDER_add_builtin(m_ctx, kProviderName, providerInit) != 1) return;
    m_default = OSSL_PROVIDER_load(m_ctx, "default");
    m_standin = OSSL_PROVIDER_load(m_ctx, kProviderName);
    // The leading ? makes the property a preference rather than a requirement.
    if (!m_default || !m_standin || EVP_set_default_properties(m_ctx, "?provider=bvstandin") != 1) return;
    m_previous = OSSL_LIB_CTX_set0_default(m_ctx);
    m_ready = m_previous != nullptr;
}

// The previous default is restored before the providers are unloaded and the context freed, so the
// process default never points at a freed context.
ImplicitRejectionLibrary::~ImplicitRejectionLibrary() {
    if (m_ready) OSSL_LIB_CTX_set0_default(m_previous);
    if (m_standin) OSSL_PROVIDER_unload(m_standin);
    if (m_default) OSSL_PROVIDER_unload(m_default);
    OSSL_LIB_CTX_free(m_ctx);
}

// The counters are process-wide: they cover every decryption through this provider since the last
// constructor ran.
int ImplicitRejectionLibrary::decryptions() { return g_decryptions.load(); }
int ImplicitRejectionLibrary::implicitRejections() { return g_rejections.load(); }

}  // namespace bvemu
