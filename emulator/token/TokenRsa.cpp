/*
 * Runs RSA through OpenSSL for the token. Keys are kept in a KeyPair as fixed-width big-endian
 * byte fields. Each operation rebuilds an EVP_PKEY from those bytes with makeKey, runs one EVP
 * call through run, and drops the key when it returns. generate reads a fresh key back into the
 * fields with number. fromWire cuts a blob in the order wire() writes it and checks that OpenSSL
 * accepts the result. sign and verify apply PKCS#1 v1.5 to a DigestInfo the code builds itself,
 * and the raw functions apply the bare operation to an input padded to the modulus size.
 */
#include "emulator/token/TokenRsa.h"

#include <openssl/core_names.h>
#include <openssl/rsa.h>

#include <memory>

#include "emulator/token/TokenApdu.h"

namespace bvemu {
namespace token {
namespace rsa {

namespace {

using Key = PkeyPtr;
using Ctx = PkeyCtxPtr;
using Bn = BnPtr;

// The DER head of a PKCS#1 v1.5 DigestInfo of each hash, its digest follows
// (OpenSSL's own table has no SM3, so the token writes them all).
Bytes digestInfoHead(HashKind kind) {
    switch (kind) {
        case HashKind::Sha1: return {0x30, 0x21, 0x30, 0x09, 0x06, 0x05, 0x2B, 0x0E, 0x03, 0x02, 0x1A, 0x05, 0x00,
                                     0x04, 0x14};
        case HashKind::Sha256:
            return {0x30, 0x31, 0x30, 0x0D, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01, 0x65,
                    0x03, 0x04, 0x02, 0x01, 0x05, 0x00, 0x04, 0x20};
        // SM3 leaves the switch and takes the head after it, and so does any value not listed.
        case HashKind::Sm3: break;
    }
    return {0x30, 0x30, 0x30, 0x0C, 0x06, 0x08, 0x2A, 0x81, 0x1C, 0xCF, 0x55, 0x01, 0x83, 0x11, 0x05, 0x00, 0x04, 0x20};
}

// The pairs of parameter names and values that make a key (public: n, e only).
Key makeKey(const KeyPair &pair, bool withPrivate) {
    ParamBuildPtr build(OSSL_PARAM_BLD_new());
    if (!build) return nullptr;
    // Holds each BIGNUM until OSSL_PARAM_BLD_to_param has used it, since the builder keeps only a
    // pointer; BnPtr clears them when the function returns.
    std::vector<Bn> keep;
    auto push = [&](const char *name, const Bytes &value) {
        Bn bn(BN_bin2bn(value.data(), static_cast<int>(value.size()), nullptr));
        const bool pushed = bn && OSSL_PARAM_BLD_push_BN(build.get(), name, bn.get()) == 1;
        keep.push_back(std::move(bn));
        return pushed;
    };
    // && stops at the first failed push. A public key needs only n and e, so the private fields
    // are pushed only when withPrivate is set.
    bool ok = push(OSSL_PKEY_PARAM_RSA_N, pair.n) && push(OSSL_PKEY_PARAM_RSA_E, pair.e);
    if (withPrivate) {
        ok = ok && push(OSSL_PKEY_PARAM_RSA_D, pair.d) && push(OSSL_PKEY_PARAM_RSA_FACTOR1, pair.p) &&
             push(OSSL_PKEY_PARAM_RSA_FACTOR2, pair.q) && push(OSSL_PKEY_PARAM_RSA_EXPONENT1, pair.dp) &&
             push(OSSL_PKEY_PARAM_RSA_EXPONENT2, pair.dq) && push(OSSL_PKEY_PARAM_RSA_COEFFICIENT1, pair.qinv);
    }
    if (!ok) return nullptr;
    ParamPtr params(OSSL_PARAM_BLD_to_param(build.get()));
    Ctx make(EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr));
    if (!params || !make || EVP_PKEY_fromdata_init(make.get()) != 1) return nullptr;
    EVP_PKEY *raw = nullptr;
    // The selection asks for a full key pair or for a public key alone, to match the parameters
    // that were pushed.
    if (EVP_PKEY_fromdata(make.get(), &raw, withPrivate ? EVP_PKEY_KEYPAIR : EVP_PKEY_PUBLIC_KEY, params.get()) != 1)
        return nullptr;
    return Key(raw);
}

Key publicOnly(const Bytes &n, const Bytes &e) {
    KeyPair pair;
    pair.n = n;
    pair.e = e;
    return makeKey(pair, false);
}

Bytes number(const EVP_PKEY *key, const char *name, size_t size) {
    BIGNUM *raw = nullptr;
    if (EVP_PKEY_get_bn_param(key, name, &raw) != 1) return Bytes();
    Bn bn(raw);
    Bytes out(size);
    // Writes big-endian, left-padded with zeros to exactly size bytes. A value wider than size
    // makes BN_bn2binpad fail, and the field comes back empty.
    if (BN_bn2binpad(bn.get(), out.data(), static_cast<int>(size)) != static_cast<int>(size)) return Bytes();
    return out;
}

// An input of at most L bytes, left-padded with zeros to L.
bool fitInput(const Bytes &in, size_t size, Bytes *padded) {
    // For example, 3 bytes with a 128-byte modulus become 125 zero bytes followed by those 3, and
    // 129 bytes are refused.
    if (in.size() > size) return false;
    padded->assign(size - in.size(), 0);
    padded->insert(padded->end(), in.begin(), in.end());
    return true;
}

enum class Direction { Encrypt, Decrypt, Sign, Verify };

// One EVP operation with the padding set.
bool run(EVP_PKEY *key, Direction direction, int padding, const Bytes &in, Bytes *out,
         const Bytes *signature = nullptr) {
    Ctx ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, key, nullptr));
    if (!ctx) return false;
    int init = 0;
    switch (direction) {
        case Direction::Encrypt: init = EVP_PKEY_encrypt_init(ctx.get()); break;
        case Direction::Decrypt: init = EVP_PKEY_decrypt_init(ctx.get()); break;
        case Direction::Sign: init = EVP_PKEY_sign_init(ctx.get()); break;
        case Direction::Verify: init = EVP_PKEY_verify_init(ctx.get()); break;
    }
    if (init != 1 || EVP_PKEY_CTX_set_rsa_padding(ctx.get(), padding) != 1) return false;
    // A verification gives no output bytes: the result is only whether the signature matches, and
    // *out is left untouched.
    if (direction == Direction::Verify)
        return EVP_PKEY_verify(ctx.get(), signature->data(), signature->size(), in.data(), in.size()) == 1;
    size_t length = 0;
    auto call = [&](uint8_t *to) {
        switch (direction) {
            case Direction::Encrypt: return EVP_PKEY_encrypt(ctx.get(), to, &length, in.data(), in.size());
            case Direction::Decrypt: return EVP_PKEY_decrypt(ctx.get(), to, &length, in.data(), in.size());
            default: return EVP_PKEY_sign(ctx.get(), to, &length, in.data(), in.size());
        }
    };
    // The first call, with a null buffer, only stores the largest possible output size in length.
    if (call(nullptr) != 1) return false;
    Bytes result(length);
    // The partly written buffer is wiped before it is dropped.
    if (call(result.data()) != 1) {
        wipe(result);
        return false;
    }
    // The second call sets length to the bytes actually written, which for decryption can be fewer
    // than the first estimate.
    result.resize(length);
    *out = std::move(result);
    return true;
}

}  // namespace

Bytes KeyPair::concatPublic(const Bytes &n, const Bytes &e) { return concat({n, e}); }

Bytes KeyPair::wire() const { return concat({n, e, d, p, q, dp, dq, qinv}); }

void KeyPair::clear() {
    // Only the private fields are wiped; n and e are public and are just emptied.
    for (Bytes *secret : {&d, &p, &q, &dp, &dq, &qinv}) wipe(*secret);
    n.clear();
    e.clear();
    bits = 0;
}

// Steps of 16 bits keep bits/8 and bits/16 whole byte counts; for example, 1000 is refused because
// 1000 % 16 = 8.
bool supportedBits(size_t bits) { return bits >= 512 && bits <= 4096 && bits % 16 == 0; }

// n and d take bits/8 bytes each, e takes 4, and p, q, dp, dq and qinv take bits/16 each. For 1024
// bits that is 2*128 + 4 + 5*64 = 580 bytes.
size_t wireSize(size_t bits) { return 2 * (bits / 8) + 4 + 5 * (bits / 16); }

bool generate(size_t bits, KeyPair *pair) {
    if (!supportedBits(bits)) return false;
    Key key(EVP_RSA_gen(static_cast<unsigned int>(bits)));
    if (!key) return false;
    KeyPair out;
    out.bits = bits;
    const size_t l = bits / 8;
    const size_t h = bits / 16;
    out.n = number(key.get(), OSSL_PKEY_PARAM_RSA_N, l);
    // e is given a 4-byte field. Any field that does not fit its width comes back empty, and the
    // loop below turns that into a failure.
    out.e = number(key.get(), OSSL_PKEY_PARAM_RSA_E, 4);
    out.d = number(key.get(), OSSL_PKEY_PARAM_RSA_D, l);
    out.p = number(key.get(), OSSL_PKEY_PARAM_RSA_FACTOR1, h);
    out.q = number(key.get(), OSSL_PKEY_PARAM_RSA_FACTOR2, h);
    out.dp = number(key.get(), OSSL_PKEY_PARAM_RSA_EXPONENT1, h);
    out.dq = number(key.get(), OSSL_PKEY_PARAM_RSA_EXPONENT2, h);
    out.qinv = number(key.get(), OSSL_PKEY_PARAM_RSA_COEFFICIENT1, h);
    for (const Bytes *v : {&out.n, &out.e, &out.d, &out.p, &out.q, &out.dp, &out.dq, &out.qinv}) {
        if (v->empty()) {
            out.clear();
            return false;
        }
    }
    *pair = std::move(out);
    return true;
}

bool fromWire(size_t bits, const Bytes &wire, KeyPair *pair) {
    if (!supportedBits(bits) || wire.size() != wireSize(bits)) return false;
    const size_t l = bits / 8;
    const size_t h = bits / 16;
    FieldReader reader(wire);
    KeyPair out;
    out.bits = bits;
    // Reads the fields in the order wire() joins them, and the size check above ensures every read
    // has its bytes. makeKey only tests that OpenSSL accepts the numbers; its key is released at
    // once.
    if (!reader.bytes(l, &out.n) || !reader.bytes(4, &out.e) || !reader.bytes(l, &out.d) ||
        !reader.bytes(h, &out.p) || !reader.bytes(h, &out.q) || !reader.bytes(h, &out.dp) ||
        !reader.bytes(h, &out.dq) || !reader.bytes(h, &out.qinv) || !makeKey(out, true)) {
        out.clear();
        return false;
    }
    *pair = std::move(out);
    return true;
}

bool publicRaw(const Bytes &n, const Bytes &e, const Bytes &in, Bytes *out) {
    Bytes padded;
    Key key = publicOnly(n, e);
    // RSA_NO_PADDING needs an input exactly the size of the modulus, so the input is padded to
    // n.size() first, and a longer input fails.
    return key && fitInput(in, n.size(), &padded) && run(key.get(), Direction::Encrypt, RSA_NO_PADDING, padded, out);
}

bool privateRaw(const KeyPair &pair, const Bytes &in, Bytes *out) {
    Bytes padded;
    Key key = makeKey(pair, true);
    // The private raw operation runs as an EVP decrypt without padding, on an input padded to the
    // modulus size just as in publicRaw.
    return key && fitInput(in, pair.n.size(), &padded) &&
           run(key.get(), Direction::Decrypt, RSA_NO_PADDING, padded, out);
}

bool sign(const KeyPair &pair, HashKind hash, const Bytes &digestValue, Bytes *signature) {
    Key key = makeKey(pair, true);
    // The digest must already have the hash's length. The head and digest are signed as given,
    // with PKCS#1 v1.5 padding and no further hashing.
    return key && digestValue.size() == digestLength(hash) &&
           run(key.get(), Direction::Sign, RSA_PKCS1_PADDING, concat({digestInfoHead(hash), digestValue}), signature);
}

bool verify(const Bytes &n, const Bytes &e, HashKind hash, const Bytes &digestValue, const Bytes &signature) {
    Key key = publicOnly(n, e);
    Bytes unused;
    // Builds the same DigestInfo as sign, so a signature only checks against the same hash kind
    // and digest.
    return key && digestValue.size() == digestLength(hash) &&
           run(key.get(), Direction::Verify, RSA_PKCS1_PADDING, concat({digestInfoHead(hash), digestValue}), &unused,
               &signature);
}

bool encrypt(const Bytes &n, const Bytes &e, const Bytes &message, Bytes *cipher) {
    Key key = publicOnly(n, e);
    // With PKCS#1 v1.5 padding, a message too long for the modulus makes OpenSSL refuse it, and
    // run returns false.
    return key && run(key.get(), Direction::Encrypt, RSA_PKCS1_PADDING, message, cipher);
}

bool decrypt(const KeyPair &pair, const Bytes &cipher, Bytes *message) {
    Key key = makeKey(pair, true);
    return key && run(key.get(), Direction::Decrypt, RSA_PKCS1_PADDING, cipher, message);
}

}  // namespace rsa
}  // namespace token
}  // namespace bvemu
