#include "emulator/token/TokenCommandSupport.h"

#include <openssl/crypto.h>

namespace bvemu {
namespace token {

Application *openApplication(TokenState &state, uint16_t id, uint16_t *status) {
    Application *app = state.applicationById(id);
    if (app == nullptr) {
        *status = sw::kAppNotFound;
        return nullptr;
    }
    if (!app->open) {
        *status = sw::kAppNotOpen;
        return nullptr;
    }
    return app;
}

Container *openContainer(Application &app, uint16_t id, uint16_t *status) {
    for (auto &entry : app.containers) {
        if (entry.second.id == id && entry.second.open) return &entry.second;
    }
    *status = sw::kContainerNotFound;
    return nullptr;
}

std::optional<ContainerRef> containerAt(TokenState &state, FieldReader &reader, Needs needs, uint16_t *status) {
    uint16_t appId = 0;
    uint16_t containerId = 0;
    if (!reader.u16(&appId) || !reader.u16(&containerId)) {
        *status = sw::kWrongLength;
        return std::nullopt;
    }
    ContainerRef ref;
    ref.app = openApplication(state, appId, status);
    if (ref.app == nullptr) return std::nullopt;
    ref.container = openContainer(*ref.app, containerId, status);
    if (ref.container == nullptr) return std::nullopt;
    if (needs == Needs::UserPin && !ref.app->userVerified) {
        *status = sw::kNeedPin;
        return std::nullopt;
    }
    return ref;
}

std::vector<Bytes> pinKeys(const Bytes &block) {
    std::vector<Bytes> keys;
    for (HashKind kind : {HashKind::Sha1, HashKind::Sm3}) {
        Bytes d;
        if (!digest(kind, block, &d)) continue;
        keys.emplace_back(d.begin(), d.begin() + 16);
        wipe(d);
    }
    return keys;
}

bool commandMacMatches(const CommandApdu &apdu, const Bytes &key, const Bytes &challenge, Bytes *body) {
    if (apdu.data.size() < 4 || challenge.size() != 8) return false;
    const Bytes data(apdu.data.begin(), apdu.data.end() - 4);
    Bytes input = {apdu.cla, apdu.ins, apdu.p1, apdu.p2, 0x00};
    putBe16(input, static_cast<uint16_t>(apdu.data.size()));
    input.insert(input.end(), data.begin(), data.end());
    Bytes iv = challenge;
    iv.resize(16, 0);
    Bytes last;
    if (!sm4CbcMac(key, iv, padIso(input), &last)) return false;
    if (CRYPTO_memcmp(last.data(), apdu.data.data() + data.size(), 4) != 0) return false;
    *body = data;
    return true;
}

std::optional<SymmetricAlgorithm> symmetricAlgorithm(uint32_t id) {
    SymmetricAlgorithm alg;
    switch (id) {
        case 0x401: alg.mode = Sm4Mode::Ecb; break;
        case 0x402: alg.mode = Sm4Mode::Cbc; break;
        case 0x404: alg.mode = Sm4Mode::Cfb; break;
        case 0x408: alg.mode = Sm4Mode::Ofb; break;
        case 0x410: alg.mode = Sm4Mode::Cbc; break;  // the MAC id: CBC under the hood
        default: {
            // Known families the token does not carry: SM1, SSF33, the other
            // SM4 forms (16-byte keys) and the 32-byte-key family.
            const uint32_t family = id & 0xFF00;
            if (family == 0x100 || family == 0x200 || family == 0x400) {
                alg.keyLength = 16;
                return alg;
            }
            if (family == 0x2000) {
                alg.keyLength = 32;
                return alg;
            }
            return std::nullopt;
        }
    }
    alg.keyLength = 16;
    alg.sm4 = true;
    return alg;
}

std::optional<HashKind> hashFromId(uint32_t id) {
    switch (id) {
        case 1: return HashKind::Sm3;
        case 2: return HashKind::Sha1;
        case 4: return HashKind::Sha256;
        default: return std::nullopt;
    }
}

std::optional<HashKind> hashFromCode(uint8_t code) {
    switch (code) {
        case 1: return HashKind::Sm3;
        case 2: return HashKind::Sha1;
        case 3: return HashKind::Sha256;
        default: return std::nullopt;
    }
}

uint16_t storeSessionKey(TokenState &state, Container &container, uint32_t algorithm, const Bytes &key) {
    uint16_t handle = state.nextSessionHandle++;
    if (state.nextSessionHandle == 0) state.nextSessionHandle = kFirstObjectId;
    SessionKey &session = container.sessionKeys[handle];
    session.algorithm = algorithm;
    session.key = key;
    return handle;
}

}  // namespace token
}  // namespace bvemu
