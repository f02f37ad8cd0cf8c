// The SM2 commands (256-bit keys; an empty identity is the default one):
//
//   80 70  new signing key pair in the container (user PIN): X || Y
//   80 72  import an encryption key pair (user PIN): version, symmetric
//          algorithm, bits, then the wrapped key (SM2 to the signing key:
//          X || Y, hash, length, cipher), the public key's bits, the public
//          key, the SM4-encrypted private key (length, bytes); sections in
//          either order (the profile says which it takes)
//   80 74  sign (user PIN), P1 1: identity length, identity, message;
//          P1 2: a 32-byte digest. Bits u32 || r || s
//   80 76  verify: bits, X || Y, data length, data (32 bytes: a digest,
//          else a message hashed with the default identity), r || s; 6A98
//   80 78  new session key, exported to a public key: application,
//          container, the key's bits, X || Y, the session key's algorithm;
//          cipher blob then handle
//   80 80  the same for a held session key (its handle, then bits, X || Y)
//   80 7A  encrypt to a public key: bits, X || Y, length, plaintext
//   80 7C  decrypt with a given private key: bits, key, cipher blob;
//          length u32 || plaintext (F2: the key exactly 32 bytes)
//   80 7E  sign a digest with a given private key: bits, key, 00 00 00 20,
//          digest; r || s (F4: the key exactly 32 bytes)
//   80 F3  new external key pair: X || Y || d
//   80 82  key agreement, initiator: application, container, algorithm,
//          identity; ephemeral key field(s) and a 4-byte agreement handle
//   80 84  key agreement, responder: the sponsor's key and ephemeral key
//          fields, own identity, the sponsor's identity; key field(s), handle
//   80 86  key agreement, initiator's end: agreement handle, the responder's
//          key and ephemeral key fields, its identity; hH hL hH hL
//   80 88  public key (P1 1 signing, 0 encryption): bits u32 || X || Y, or
//          bits || n || e for RSA
// A cipher blob is bits u32 || X || Y || hash || length u32 || cipher. The
// agreement's static pair is the container's encryption pair, or its signing
// pair when it has none.
#include "emulator/token/TokenCommandSupport.h"
#include "emulator/token/TokenSm2.h"

namespace bvemu {
namespace token {

namespace {

constexpr uint32_t kBits = 256;
constexpr size_t kPoint = sm2::kPointSize;
constexpr size_t kScalar = sm2::kScalarSize;
constexpr uint8_t kSignWithId = 1;
constexpr uint8_t kSignDigest = 2;

const Bytes &idOrDefault(const Bytes &id) { return id.empty() ? sm2::kDefaultId : id; }

Bytes bitsField(uint32_t bits) {
    Bytes out;
    putBe32(out, bits);
    return out;
}

// bits || X || Y || hash || length || cipher, from C1 || C3 || C2.
Bytes cipherBlob(const Bytes &c1c3c2) {
    Bytes out = bitsField(kBits);
    out.insert(out.end(), c1c3c2.begin(), c1c3c2.begin() + kPoint + sm2::kHashSize);
    putBe32(out, static_cast<uint32_t>(c1c3c2.size() - kPoint - sm2::kHashSize));
    out.insert(out.end(), c1c3c2.begin() + kPoint + sm2::kHashSize, c1c3c2.end());
    return out;
}

// X || Y (pointSize), hash, length u32, cipher: back to C1 || C3 || C2.
bool readCipher(FieldReader &reader, size_t pointSize, Bytes *c1c3c2) {
    Bytes point, hash, cipher;
    if (!reader.bytes(pointSize, &point) || !reader.bytes(sm2::kHashSize, &hash) || !reader.prefixed32(&cipher))
        return false;
    *c1c3c2 = concat({point, hash, cipher});
    return true;
}

// A big-endian private key of any width as the 32-byte scalar.
bool scalarOf(const Bytes &key, Bytes *scalar) {
    size_t skip = 0;
    while (key.size() - skip > kScalar && key[skip] == 0) ++skip;
    if (key.size() - skip > kScalar) return false;
    Bytes out(kScalar - (key.size() - skip), 0);
    out.insert(out.end(), key.begin() + static_cast<std::ptrdiff_t>(skip), key.end());
    *scalar = std::move(out);
    return true;
}

Response eccOrRefuse(const ContainerKey &key) {
    return key.kind == ContainerKey::Kind::Ecc ? Response::ok() : Response::fail(sw::kNoKeyPair);
}

// ---- container keys ----------------------------------------------------------------

Response generateKeyPair(TokenState &state, const CommandApdu &apdu) {
    FieldReader reader(apdu.data);
    uint16_t status = sw::kOk;
    const auto ref = containerAt(state, reader, Needs::UserPin, &status);
    if (!ref) return Response::fail(status);
    uint32_t bits = 0;
    if (!reader.u32(&bits) || !reader.done()) return Response::fail(sw::kWrongLength);
    if (bits != kBits) return Response::fail(sw::kBadData);
    ContainerKey &key = ref->container->signing;
    key.clear();
    if (!sm2::generateKey(&key.eccPrivate, &key.eccPublic)) return Response::fail(sw::kBadData);
    key.kind = ContainerKey::Kind::Ecc;
    if (ref->container->exchange.kind == ContainerKey::Kind::Rsa) ref->container->exchange.clear();
    return Response::ok(key.eccPublic);
}

// The sections of an import after the head, in one order or the other.
struct ImportSections {
    Bytes wrapped;  // C1 || C3 || C2
    uint32_t publicBits = 0;
    Bytes publicKey;
    Bytes encryptedPrivate;
};

bool parseWrappedFirst(const Bytes &data, size_t head, ImportSections *s) {
    FieldReader reader(data, head);
    return readCipher(reader, kBits / 4, &s->wrapped) && reader.u32(&s->publicBits) &&
           reader.bytes(s->publicBits / 4, &s->publicKey) && reader.prefixed32(&s->encryptedPrivate) &&
           reader.done();
}

bool parseWrappedLast(const Bytes &data, size_t head, ImportSections *s) {
    FieldReader reader(data, head);
    return reader.prefixed32(&s->encryptedPrivate) && reader.bytes(kBits / 4, &s->publicKey) &&
           reader.u32(&s->publicBits) && readCipher(reader, kBits / 4, &s->wrapped) && reader.done() &&
           s->publicBits / 4 == s->publicKey.size();
}

Response importKeyPair(TokenState &state, const CommandApdu &apdu) {
    FieldReader reader(apdu.data);
    uint16_t status = sw::kOk;
    const auto ref = containerAt(state, reader, Needs::UserPin, &status);
    if (!ref) return Response::fail(status);
    uint32_t version = 0, symmetric = 0, bits = 0;
    if (!reader.u32(&version) || !reader.u32(&symmetric) || !reader.u32(&bits)) return Response::fail(sw::kWrongLength);
    if (bits != kBits) return Response::fail(sw::kBadData);
    ImportSections sections;
    const ImportOrder order = state.settings.profile.importOrder;
    const bool parsed =
        (order != ImportOrder::WrappedLast && parseWrappedFirst(apdu.data, reader.position(), &sections)) ||
        (order != ImportOrder::WrappedFirst && parseWrappedLast(apdu.data, reader.position(), &sections));
    if (!parsed) return Response::fail(sw::kWrongLength);
    const ContainerKey &signing = ref->container->signing;
    if (signing.kind != ContainerKey::Kind::Ecc) return Response::fail(sw::kNoKeyPair);
    const auto algorithm = symmetricAlgorithm(symmetric);
    if (!algorithm || !algorithm->sm4) return Response::fail(sw::kNotSupported);

    Bytes sessionKey, plain, scalar, point;
    const bool opened = sm2::decrypt(signing.eccPrivate, sections.wrapped, &sessionKey) &&
                        sessionKey.size() == algorithm->keyLength &&
                        sm4(algorithm->mode, false, sessionKey, Bytes(16, 0), sections.encryptedPrivate, false,
                            &plain) &&
                        plain.size() >= kScalar;
    if (opened) scalar.assign(plain.end() - kScalar, plain.end());
    const bool matches = opened && sm2::publicKey(scalar, &point) && point == sections.publicKey;
    wipe(sessionKey);
    wipe(plain);
    if (!matches) {
        wipe(scalar);
        return Response::fail(opened ? sw::kBadData : sw::kDecryptError);
    }
    ContainerKey &exchange = ref->container->exchange;
    exchange.clear();
    exchange.kind = ContainerKey::Kind::Ecc;
    exchange.eccPrivate = std::move(scalar);
    exchange.eccPublic = std::move(point);
    return Response::ok();
}

Response exportPublicKey(TokenState &state, const CommandApdu &apdu) {
    FieldReader reader(apdu.data);
    uint16_t status = sw::kOk;
    const auto ref = containerAt(state, reader, Needs::Nothing, &status);
    if (!ref) return Response::fail(status);
    const ContainerKey &key = apdu.p1 != 0 ? ref->container->signing : ref->container->exchange;
    switch (key.kind) {
        case ContainerKey::Kind::Ecc: return Response::ok(concat({bitsField(kBits), key.eccPublic}));
        case ContainerKey::Kind::Rsa:
            return Response::ok(concat({bitsField(key.bits()), key.rsa.publicBlob()}));
        case ContainerKey::Kind::None: break;
    }
    return Response::fail(sw::kNoKeyPair);
}

// ---- signatures --------------------------------------------------------------------

Response signData(TokenState &state, const CommandApdu &apdu) {
    if (apdu.p1 != kSignWithId && apdu.p1 != kSignDigest) return Response::fail(sw::kWrongP1P2);
    FieldReader reader(apdu.data);
    uint16_t status = sw::kOk;
    const auto ref = containerAt(state, reader, Needs::UserPin, &status);
    if (!ref) return Response::fail(status);
    Bytes id;
    if (apdu.p1 == kSignWithId && !reader.prefixed32(&id)) return Response::fail(sw::kWrongLength);
    const Bytes data = reader.rest();
    const ContainerKey &key = ref->container->signing;
    if (!eccOrRefuse(key).isOk()) return eccOrRefuse(key);
    Bytes e = data;
    if (apdu.p1 == kSignWithId && !sm2::messageDigest(idOrDefault(id), key.eccPublic, data, &e))
        return Response::fail(sw::kBadData);
    if (e.size() != sm2::kHashSize) return Response::fail(sw::kWrongLength);
    Bytes signature;
    if (!sm2::signDigest(key.eccPrivate, e, &signature)) return Response::fail(sw::kSignError);
    return Response::ok(concat({bitsField(kBits), signature}));
}

Response verify(TokenState &, const CommandApdu &apdu) {
    FieldReader reader(apdu.data);
    uint32_t bits = 0;
    Bytes point, data, signature;
    if (!reader.u32(&bits) || bits != kBits || !reader.bytes(kPoint, &point) || !reader.prefixed32(&data) ||
        !reader.bytes(kPoint, &signature) || !reader.done())
        return Response::fail(sw::kWrongLength);
    Bytes e = data;
    if (data.size() != sm2::kHashSize && !sm2::messageDigest(sm2::kDefaultId, point, data, &e))
        return Response::fail(sw::kBadData);
    return sm2::verifyDigest(point, e, signature) ? Response::ok() : Response::fail(sw::kVerifyError);
}

// 7E and F4: bits, private key, 00 00 00 20, digest.
Response externalSign(const CommandApdu &apdu, bool exactKey) {
    if (apdu.data.size() < 4 + 4 + sm2::kHashSize) return Response::fail(sw::kWrongLength);
    const uint32_t bits = be32(apdu.data.data());
    const size_t keySize = apdu.data.size() - 4 - 4 - sm2::kHashSize;
    FieldReader reader(apdu.data, 4);
    Bytes key, digestValue, scalar;
    uint32_t digestLength = 0;
    reader.bytes(keySize, &key);
    reader.u32(&digestLength);
    reader.bytes(sm2::kHashSize, &digestValue);
    if (bits != kBits || digestLength != sm2::kHashSize || (exactKey && keySize != kScalar))
        return Response::fail(sw::kWrongLength);
    Bytes signature;
    const bool signedOk = scalarOf(key, &scalar) && sm2::signDigest(scalar, digestValue, &signature);
    wipe(key);
    wipe(scalar);
    return signedOk ? Response::ok(signature) : Response::fail(sw::kSignError);
}

Response externalSignAnyKey(TokenState &, const CommandApdu &apdu) { return externalSign(apdu, false); }

// ---- encryption --------------------------------------------------------------------

Response externalEncrypt(TokenState &, const CommandApdu &apdu) {
    FieldReader reader(apdu.data);
    uint32_t bits = 0;
    Bytes point, plain, cipher;
    if (!reader.u32(&bits) || bits != kBits || !reader.bytes(kPoint, &point) || !reader.prefixed32(&plain) ||
        !reader.done())
        return Response::fail(sw::kWrongLength);
    if (!sm2::encrypt(point, plain, &cipher)) return Response::fail(sw::kEncryptError);
    return Response::ok(cipherBlob(cipher));
}

// 7C and F2: bits, private key, cipher blob. Without `exactKey` the key is as
// long as the blob's own length field leaves room for.
Response externalDecrypt(const CommandApdu &apdu, bool exactKey) {
    if (apdu.data.size() < 4) return Response::fail(sw::kWrongLength);
    const uint32_t bits = be32(apdu.data.data());
    if (bits != kBits) return Response::fail(sw::kWrongLength);
    std::vector<size_t> widths = {kScalar};
    if (!exactKey) {
        for (size_t k = 1; k <= 2 * kScalar; ++k) {
            if (k != kScalar) widths.push_back(k);
        }
    }
    for (size_t width : widths) {
        FieldReader reader(apdu.data, 4);
        Bytes key, cipher, scalar, plain;
        if (!reader.bytes(width, &key) || !readCipher(reader, kPoint, &cipher) || !reader.done()) continue;
        const bool opened = scalarOf(key, &scalar) && sm2::decrypt(scalar, cipher, &plain);
        wipe(key);
        wipe(scalar);
        if (!opened) return Response::fail(sw::kDecryptError);
        Bytes out;
        putBe32(out, static_cast<uint32_t>(plain.size()));
        out.insert(out.end(), plain.begin(), plain.end());
        wipe(plain);
        return Response::ok(out);
    }
    return Response::fail(sw::kWrongLength);
}

Response externalDecryptAnyKey(TokenState &, const CommandApdu &apdu) { return externalDecrypt(apdu, false); }

// A new session key of the algorithm, sealed to the point as a cipher blob.
Response sealSessionKey(const Bytes &point, const Bytes &key, Bytes *blob) {
    Bytes cipher;
    if (!sm2::validPoint(point)) return Response::fail(sw::kBadData);
    if (!sm2::encrypt(point, key, &cipher)) return Response::fail(sw::kEncryptError);
    *blob = cipherBlob(cipher);
    return Response::ok();
}

Response exportSessionKey(TokenState &state, const CommandApdu &apdu) {
    FieldReader reader(apdu.data);
    uint16_t status = sw::kOk;
    const auto ref = containerAt(state, reader, Needs::Nothing, &status);
    if (!ref) return Response::fail(status);
    uint32_t bits = 0, algorithm = 0;
    Bytes point;
    if (!reader.u32(&bits) || !reader.bytes(kPoint, &point) || !reader.u32(&algorithm) || !reader.done())
        return Response::fail(sw::kWrongLength);
    if (bits != kBits) return Response::fail(sw::kBadData);
    const auto alg = symmetricAlgorithm(algorithm);
    if (!alg) return Response::fail(sw::kKeyAlgorithm);
    Bytes key = randomBytes(alg->keyLength);
    Bytes blob;
    const Response sealed = sealSessionKey(point, key, &blob);
    if (!sealed.isOk()) return sealed;
    Bytes handle;
    putBe16(handle, storeSessionKey(state, *ref->container, algorithm, key));
    wipe(key);
    return Response::ok(concat({blob, handle}));
}

Response exportHeldSessionKey(TokenState &state, const CommandApdu &apdu) {
    FieldReader reader(apdu.data);
    uint16_t status = sw::kOk;
    const auto ref = containerAt(state, reader, Needs::Nothing, &status);
    if (!ref) return Response::fail(status);
    uint16_t handle = 0;
    uint32_t bits = 0;
    Bytes point;
    if (!reader.u16(&handle) || !reader.u32(&bits) || !reader.bytes(kPoint, &point) || !reader.done())
        return Response::fail(sw::kWrongLength);
    if (bits != kBits) return Response::fail(sw::kBadData);
    const auto found = ref->container->sessionKeys.find(handle);
    if (found == ref->container->sessionKeys.end()) return Response::fail(sw::kKeyNotFound);
    Bytes blob;
    const Response sealed = sealSessionKey(point, found->second.key, &blob);
    return sealed.isOk() ? Response::ok(blob) : sealed;
}

Response generateExternalKey(TokenState &, const CommandApdu &apdu) {
    if (apdu.data.size() != 2) return Response::fail(sw::kWrongLength);
    if (be16(apdu.data.data()) != kBits) return Response::fail(sw::kBadData);
    Bytes scalar, point;
    if (!sm2::generateKey(&scalar, &point)) return Response::fail(sw::kBadData);
    Bytes out = concat({point, scalar});
    wipe(scalar);
    return Response::ok(out);
}

// ---- key agreement -----------------------------------------------------------------

// A key field: bits u32 then bits / 4 bytes.
bool readKeyField(FieldReader &reader, Bytes *point) {
    uint32_t bits = 0;
    return reader.u32(&bits) && bits == kBits && reader.bytes(kPoint, point);
}

Bytes keyField(const Bytes &point) { return concat({bitsField(kBits), point}); }

Response agreementStart(TokenState &state, const CommandApdu &apdu) {
    FieldReader reader(apdu.data);
    uint16_t status = sw::kOk;
    const auto ref = containerAt(state, reader, Needs::UserPin, &status);
    if (!ref) return Response::fail(status);
    Agreement agreement;
    agreement.application = ref->app->id;
    agreement.container = ref->container->id;
    if (!reader.u32(&agreement.algorithm) || !reader.prefixed32(&agreement.sponsorId) || !reader.done())
        return Response::fail(sw::kWrongLength);
    if (!symmetricAlgorithm(agreement.algorithm)) return Response::fail(sw::kKeyAlgorithm);
    const ContainerKey &own = ref->container->exchangeKey();
    if (!eccOrRefuse(own).isOk()) return eccOrRefuse(own);
    if (!sm2::generateKey(&agreement.ephemeralPrivate, &agreement.ephemeralPoint)) return Response::fail(sw::kAgreementDataError);
    const uint32_t handle = state.nextAgreementHandle++;
    Bytes out = keyField(agreement.ephemeralPoint);
    if (state.settings.profile.agreementReplies == AgreementReplies::Double)
        out = concat({out, keyField(own.eccPublic)});
    putBe32(out, handle);
    state.agreements[handle] = std::move(agreement);
    return Response::ok(out);
}

Response agreementRespond(TokenState &state, const CommandApdu &apdu) {
    FieldReader reader(apdu.data);
    uint16_t status = sw::kOk;
    const auto ref = containerAt(state, reader, Needs::UserPin, &status);
    if (!ref) return Response::fail(status);
    uint32_t algorithm = 0;
    Bytes sponsorPoint, sponsorEphemeral, ownId, sponsorId;
    if (!reader.u32(&algorithm) || !readKeyField(reader, &sponsorPoint) || !readKeyField(reader, &sponsorEphemeral) ||
        !reader.prefixed32(&ownId) || !reader.prefixed32(&sponsorId) || !reader.done())
        return Response::fail(sw::kWrongLength);
    const auto alg = symmetricAlgorithm(algorithm);
    if (!alg) return Response::fail(sw::kKeyAlgorithm);
    const ContainerKey &own = ref->container->exchangeKey();
    if (!eccOrRefuse(own).isOk()) return eccOrRefuse(own);
    sm2::AgreementSide side;
    side.privateKey = own.eccPrivate;
    Bytes zInitiator, zResponder, key;
    const bool agreed = sm2::generateKey(&side.ephemeralPrivate, &side.ephemeralPoint) &&
                        sm2::userHash(idOrDefault(sponsorId), sponsorPoint, &zInitiator) &&
                        sm2::userHash(idOrDefault(ownId), own.eccPublic, &zResponder) &&
                        sm2::agreeKey(side, sponsorPoint, sponsorEphemeral, zInitiator, zResponder, alg->keyLength,
                                      &key);
    wipe(side.privateKey);
    wipe(side.ephemeralPrivate);
    if (!agreed) return Response::fail(sw::kAgreementError);
    const uint16_t handle = storeSessionKey(state, *ref->container, algorithm, key);
    wipe(key);
    Bytes out = keyField(side.ephemeralPoint);
    if (state.settings.profile.agreementReplies == AgreementReplies::Double) {
        out = concat({out, keyField(own.eccPublic)});
    } else {
        putBe16(out, 0);
    }
    putBe16(out, handle);
    return Response::ok(out);
}

Response agreementFinish(TokenState &state, const CommandApdu &apdu) {
    FieldReader reader(apdu.data);
    uint16_t status = sw::kOk;
    const auto ref = containerAt(state, reader, Needs::UserPin, &status);
    if (!ref) return Response::fail(status);
    uint32_t handle = 0;
    Bytes responderPoint, responderEphemeral, responderId;
    if (!reader.u32(&handle) || !readKeyField(reader, &responderPoint) ||
        !readKeyField(reader, &responderEphemeral) || !reader.prefixed32(&responderId) || !reader.done())
        return Response::fail(sw::kWrongLength);
    const auto found = state.agreements.find(handle);
    if (found == state.agreements.end() || found->second.application != ref->app->id ||
        found->second.container != ref->container->id)
        return Response::fail(sw::kDataNotFound);
    Agreement agreement = std::move(found->second);
    state.agreements.erase(found);
    const ContainerKey &own = ref->container->exchangeKey();
    if (!eccOrRefuse(own).isOk()) return eccOrRefuse(own);
    const auto alg = symmetricAlgorithm(agreement.algorithm);
    sm2::AgreementSide side{own.eccPrivate, agreement.ephemeralPrivate, agreement.ephemeralPoint};
    Bytes zInitiator, zResponder, key;
    const bool agreed = alg && sm2::userHash(idOrDefault(agreement.sponsorId), own.eccPublic, &zInitiator) &&
                        sm2::userHash(idOrDefault(responderId), responderPoint, &zResponder) &&
                        sm2::agreeKey(side, responderPoint, responderEphemeral, zInitiator, zResponder,
                                      alg->keyLength, &key);
    wipe(side.privateKey);
    wipe(side.ephemeralPrivate);
    wipe(agreement.ephemeralPrivate);
    if (!agreed) return Response::fail(sw::kAgreementError);
    const uint16_t sessionHandle = storeSessionKey(state, *ref->container, agreement.algorithm, key);
    wipe(key);
    // The handle twice: readers of either the first or the last two bytes.
    Bytes out;
    putBe16(out, sessionHandle);
    putBe16(out, sessionHandle);
    return Response::ok(out);
}

}  // namespace

// F2, F3 and F4 (case 4) are shared with the fingerprint set (TokenFingerCommands.cpp).
void installEccCommands(TokenCommands &commands) {
    commands[0x70] = generateKeyPair;
    commands[0x72] = importKeyPair;
    commands[0x74] = signData;
    commands[0x76] = verify;
    commands[0x78] = exportSessionKey;
    commands[0x80] = exportHeldSessionKey;
    commands[0x7A] = externalEncrypt;
    commands[0x7C] = externalDecryptAnyKey;
    commands[0x7E] = externalSignAnyKey;
    commands[0x82] = agreementStart;
    commands[0x84] = agreementRespond;
    commands[0x86] = agreementFinish;
    commands[0x88] = exportPublicKey;
    commands[0xF2] = [](TokenState &, const CommandApdu &apdu) { return externalDecrypt(apdu, true); };
    commands[0xF3] = generateExternalKey;
    commands[0xF4] = [](TokenState &, const CommandApdu &apdu) { return externalSign(apdu, true); };
}

}  // namespace token
}  // namespace bvemu
