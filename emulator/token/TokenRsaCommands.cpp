// The RSA commands (keys of 512 to 4096 bits, multiples of 16). A key pair
// travels as n || e (4) || d || p || q || dp || dq || qinv (TokenRsa.h); a
// public key as n || e, or n alone (e = 65537).
//
//   80 52  new external key pair: u16 bits, Le 9 x B / 8 + 4; the key pair
//          (F1: the same with Le 0)
//   80 54  new signing key pair in the container (user PIN): n || e, or in
//          the profile's prefixed layout bits (4) | len (2) n | len (2) e
//   80 56  import an encryption key pair (user PIN): ids, symmetric
//          algorithm, u32 length and the session key RSA-encrypted to the
//          signing key, u32 bits, u32 length and the key pair SM4-encrypted
//   80 58  sign with the signing key (user PIN), P1 1: the data is hashed,
//          P1 2: the data is the digest; P2 1 SM3, 2 SHA-1, 3 SHA-256;
//          PKCS#1 v1.5
//   80 5E  verify: bits, public key, u32 length, data, u16 length, signature;
//          P1, P2 as for 58; 6A98
//   80 5A  new session key, exported to a public key (bits, key): handle,
//          then the key PKCS#1 v1.5-encrypted; 80 5C the same for a held key
//          (Le B / 8)
//   80 60  raw public operation: bits, public key, u32 length, input
//          (8A: the same with Le B / 8)
//   80 62  raw private operation: bits, key pair, u32 length, input (F0: the
//          same with Le B / 8)
#include "emulator/token/TokenCommandSupport.h"

namespace bvemu {
namespace token {

namespace {

constexpr uint8_t kSignHashes = 1;
constexpr uint8_t kSignDigest = 2;
const Bytes kDefaultExponent = {0x00, 0x01, 0x00, 0x01};

// A public key of `size` bytes: n || e or n alone.
bool splitPublicKey(const Bytes &key, size_t bits, Bytes *n, Bytes *e) {
    const size_t l = bits / 8;
    if (!rsa::supportedBits(bits) || (key.size() != l && key.size() != l + 4)) return false;
    n->assign(key.begin(), key.begin() + static_cast<std::ptrdiff_t>(l));
    *e = key.size() == l ? kDefaultExponent : Bytes(key.end() - 4, key.end());
    return true;
}

// bits u32, a public key (n || e or n), then a u32-prefixed block: the
// position after the block, 0 when the data do not read so.
size_t readKeyAndBlock(const Bytes &data, size_t *bits, Bytes *n, Bytes *e, Bytes *block) {
    if (data.size() < 4) return 0;
    *bits = be32(data.data());
    for (size_t keySize : {*bits / 8 + 4, *bits / 8}) {
        FieldReader reader(data, 4);
        Bytes key;
        if (reader.bytes(keySize, &key) && splitPublicKey(key, *bits, n, e) && reader.prefixed32(block))
            return reader.position();
    }
    return 0;
}

Bytes publicKeyAs(PublicKeyLayout layout, const rsa::KeyPair &pair) {
    if (layout == PublicKeyLayout::ModulusExponent) return pair.publicBlob();
    Bytes out;
    putBe32(out, static_cast<uint32_t>(pair.bits));
    putBe16(out, static_cast<uint16_t>(pair.n.size()));
    out.insert(out.end(), pair.n.begin(), pair.n.end());
    putBe16(out, static_cast<uint16_t>(pair.e.size()));
    out.insert(out.end(), pair.e.begin(), pair.e.end());
    return out;
}

// A new pair for a container's slot; the other slot goes when it is SM2.
Response placeKeyPair(Container &container, ContainerKey &slot, rsa::KeyPair pair) {
    slot.clear();
    slot.kind = ContainerKey::Kind::Rsa;
    slot.rsa = std::move(pair);
    ContainerKey &other = &slot == &container.signing ? container.exchange : container.signing;
    if (other.kind == ContainerKey::Kind::Ecc) other.clear();
    return Response::ok();
}

// Le of a command that answers one block of the key: B / 8 (its low 16 bits).
bool blockLe(const CommandApdu &apdu, size_t bits) { return apdu.le == ((bits / 8) & 0xFFFF); }

// 52 asks for the whole key pair, 9 x B / 8 + 4 bytes; F1 for Le 0.
Response generateExternal(TokenState &, const CommandApdu &apdu) {
    if (apdu.data.size() != 2) return Response::fail(sw::kWrongLength);
    const size_t bits = be16(apdu.data.data());
    if (apdu.ins == 0x52 && apdu.le != ((9 * (bits / 8) + 4) & 0xFFFF)) return Response::fail(sw::kWrongLength);
    rsa::KeyPair pair;
    if (!rsa::generate(bits, &pair)) return Response::fail(sw::kBadData);
    Bytes out = pair.wire();
    pair.clear();
    return Response::ok(out);
}

Response generateKeyPair(TokenState &state, const CommandApdu &apdu) {
    FieldReader reader(apdu.data);
    uint16_t status = sw::kOk;
    const auto ref = containerAt(state, reader, Needs::UserPin, &status);
    if (!ref) return Response::fail(status);
    uint16_t bits = 0;
    if (!reader.u16(&bits) || !reader.done()) return Response::fail(sw::kWrongLength);
    rsa::KeyPair pair;
    if (!rsa::generate(bits, &pair)) return Response::fail(sw::kBadData);
    const Bytes publicKey = publicKeyAs(state.settings.profile.publicKeyLayout, pair);
    placeKeyPair(*ref->container, ref->container->signing, std::move(pair));
    return Response::ok(publicKey);
}

Response importKeyPair(TokenState &state, const CommandApdu &apdu) {
    FieldReader reader(apdu.data);
    uint16_t status = sw::kOk;
    const auto ref = containerAt(state, reader, Needs::UserPin, &status);
    if (!ref) return Response::fail(status);
    uint32_t symmetric = 0, bits = 0;
    Bytes wrapped, encrypted;
    if (!reader.u32(&symmetric) || !reader.prefixed32(&wrapped) || !reader.u32(&bits) ||
        !reader.prefixed32(&encrypted) || !reader.done())
        return Response::fail(sw::kWrongLength);
    const ContainerKey &signing = ref->container->signing;
    if (signing.kind != ContainerKey::Kind::Rsa) return Response::fail(sw::kNoKeyPair);
    const auto alg = symmetricAlgorithm(symmetric);
    if (!alg || !alg->sm4) return Response::fail(sw::kNotSupported);
    Bytes sessionKey, plain;
    rsa::KeyPair pair;
    const bool opened = rsa::decrypt(signing.rsa, wrapped, &sessionKey) && sessionKey.size() == alg->keyLength &&
                        sm4(alg->mode, false, sessionKey, Bytes(16, 0), encrypted, false, &plain);
    const size_t size = rsa::wireSize(bits);
    const bool read = opened && plain.size() >= size &&
                      rsa::fromWire(bits, Bytes(plain.begin(), plain.begin() + static_cast<std::ptrdiff_t>(size)),
                                    &pair);
    wipe(sessionKey);
    wipe(plain);
    if (!read) return Response::fail(opened ? sw::kBadData : sw::kDecryptError);
    return placeKeyPair(*ref->container, ref->container->exchange, std::move(pair));
}

// The digest a sign or verify command names: the data hashed (P1 1) or the
// data itself (P1 2).
bool signedDigest(const CommandApdu &apdu, const Bytes &data, HashKind *hash, Bytes *value, uint16_t *status) {
    const auto kind = hashFromCode(apdu.p2);
    if (!kind) {
        *status = sw::kHashAlgorithm;
        return false;
    }
    *hash = *kind;
    if (apdu.p1 == kSignHashes) return digest(*kind, data, value);
    if (apdu.p1 == kSignDigest && data.size() == digestLength(*kind)) {
        *value = data;
        return true;
    }
    *status = apdu.p1 == kSignDigest ? sw::kWrongLength : sw::kWrongP1P2;
    return false;
}

Response sign(TokenState &state, const CommandApdu &apdu) {
    FieldReader reader(apdu.data);
    uint16_t status = sw::kOk;
    const auto ref = containerAt(state, reader, Needs::UserPin, &status);
    if (!ref) return Response::fail(status);
    HashKind hash = HashKind::Sm3;
    Bytes value, signature;
    if (!signedDigest(apdu, reader.rest(), &hash, &value, &status)) return Response::fail(status);
    const ContainerKey &key = ref->container->signing;
    if (key.kind != ContainerKey::Kind::Rsa) return Response::fail(sw::kNoKeyPair);
    if (!rsa::sign(key.rsa, hash, value, &signature)) return Response::fail(sw::kSignError);
    return Response::ok(signature);
}

Response verify(TokenState &, const CommandApdu &apdu) {
    size_t bits = 0;
    Bytes n, e, data, signature;
    const size_t at = readKeyAndBlock(apdu.data, &bits, &n, &e, &data);
    FieldReader reader(apdu.data, at);
    if (at == 0 || !reader.prefixed16(&signature) || !reader.done() || signature.size() != n.size())
        return Response::fail(sw::kWrongLength);
    HashKind hash = HashKind::Sm3;
    Bytes value;
    uint16_t status = sw::kOk;
    if (!signedDigest(apdu, data, &hash, &value, &status)) return Response::fail(status);
    return rsa::verify(n, e, hash, value, signature) ? Response::ok() : Response::fail(sw::kVerifyError);
}

// 5A (a new key under the algorithm) and 5C (the key of a handle).
Response exportSessionKey(TokenState &state, const CommandApdu &apdu, bool held) {
    FieldReader reader(apdu.data);
    uint16_t status = sw::kOk;
    const auto ref = containerAt(state, reader, Needs::Nothing, &status);
    if (!ref) return Response::fail(status);
    uint32_t algorithm = 0, bits = 0;
    uint16_t handle = 0;
    if (!(held ? reader.u16(&handle) : reader.u32(&algorithm)) || !reader.u32(&bits))
        return Response::fail(sw::kWrongLength);
    Bytes n, e;
    if (!splitPublicKey(reader.rest(), bits, &n, &e)) return Response::fail(sw::kWrongLength);
    if (held && !blockLe(apdu, bits)) return Response::fail(sw::kWrongLength);
    Bytes key;
    if (held) {
        const auto found = ref->container->sessionKeys.find(handle);
        if (found == ref->container->sessionKeys.end()) return Response::fail(sw::kKeyNotFound);
        key = found->second.key;
    } else {
        const auto alg = symmetricAlgorithm(algorithm);
        if (!alg) return Response::fail(sw::kKeyAlgorithm);
        key = randomBytes(alg->keyLength);
    }
    Bytes wrapped;
    const bool sealed = rsa::encrypt(n, e, key, &wrapped);
    if (sealed && !held) handle = storeSessionKey(state, *ref->container, algorithm, key);
    wipe(key);
    if (!sealed) return Response::fail(sw::kEncryptError);
    if (held) return Response::ok(wrapped);
    Bytes out;
    putBe16(out, handle);
    return Response::ok(concat({out, wrapped}));
}

Response publicOperation(TokenState &, const CommandApdu &apdu) {
    size_t bits = 0;
    Bytes n, e, input, out;
    const size_t at = readKeyAndBlock(apdu.data, &bits, &n, &e, &input);
    if (at == 0 || at != apdu.data.size()) return Response::fail(sw::kWrongLength);
    if (apdu.form == 4 && !blockLe(apdu, bits)) return Response::fail(sw::kWrongLength);
    return rsa::publicRaw(n, e, input, &out) ? Response::ok(out) : Response::fail(sw::kBadData);
}

Response privateOperation(TokenState &, const CommandApdu &apdu) {
    FieldReader reader(apdu.data);
    uint32_t bits = 0;
    Bytes wire, input, out;
    if (!reader.u32(&bits) || !rsa::supportedBits(bits) || !reader.bytes(rsa::wireSize(bits), &wire) ||
        !reader.prefixed32(&input) || !reader.done() || (apdu.form == 4 && !blockLe(apdu, bits)))
        return Response::fail(sw::kWrongLength);
    rsa::KeyPair pair;
    const bool done = rsa::fromWire(bits, wire, &pair) && rsa::privateRaw(pair, input, &out);
    pair.clear();
    wipe(wire);
    return done ? Response::ok(out) : Response::fail(sw::kBadData);
}

}  // namespace

// F1 (case 4) is shared with the fingerprint set (TokenFingerCommands.cpp).
void installRsaCommands(TokenCommands &commands) {
    commands[0x52] = generateExternal;
    commands[0xF1] = generateExternal;
    commands[0x54] = generateKeyPair;
    commands[0x56] = importKeyPair;
    commands[0x58] = sign;
    commands[0x5E] = verify;
    commands[0x5A] = [](TokenState &s, const CommandApdu &a) { return exportSessionKey(s, a, false); };
    commands[0x5C] = [](TokenState &s, const CommandApdu &a) { return exportSessionKey(s, a, true); };
    commands[0x60] = publicOperation;
    commands[0x8A] = publicOperation;
    commands[0x62] = privateOperation;
    commands[0xF0] = privateOperation;
}

}  // namespace token
}  // namespace bvemu
