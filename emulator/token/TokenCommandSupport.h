// Pieces the token's command families share: finding the open application and
// container a command names, the user-PIN gate, the secure-messaging checks
// and the session-key algorithm table.
#pragma once

#include <cstdint>
#include <optional>

#include "emulator/token/SkfToken.h"

namespace bvemu {
namespace token {

// The open application with this id; null with the status word to answer
// (6A8B unknown, 698A not open).
Application *openApplication(TokenState &state, uint16_t id, uint16_t *status);
// Its open container with this id; null with 6A91.
Container *openContainer(Application &app, uint16_t id, uint16_t *status);

// Application id and container id at the head of the data, both open; for
// commands on a container's keys the user PIN must have been verified
// (6982 otherwise).
struct ContainerRef {
    Application *app = nullptr;
    Container *container = nullptr;
};
enum class Needs { Nothing, UserPin };
std::optional<ContainerRef> containerAt(TokenState &state, FieldReader &reader, Needs needs, uint16_t *status);

// The two PIN keys a PIN block gives: the first 16 bytes of its SHA-1 and of
// its SM3 digest (the token accepts either derivation).
std::vector<Bytes> pinKeys(const Bytes &block);

// A command with a MAC: checks the MAC over CLA INS P1 P2 00 Lc and the data
// before it (ISO/IEC 9797-1 padding, SM4-CBC from IV = challenge || 0^8,
// first 4 bytes of the last block) under the key, and gives the data without
// the MAC.
bool commandMacMatches(const CommandApdu &apdu, const Bytes &key, const Bytes &challenge, Bytes *body);

// The symmetric algorithm of a session key: its key length, and whether the
// token's SM4 carries it (SM1, SSF33 and the 32-byte family are known but not
// carried: 6A81).
struct SymmetricAlgorithm {
    size_t keyLength = 0;
    bool sm4 = false;
    Sm4Mode mode = Sm4Mode::Ecb;
};
std::optional<SymmetricAlgorithm> symmetricAlgorithm(uint32_t id);

// Hash ids (1 SM3, 2 SHA-1, 4 SHA-256) and the hash codes of P2 (1, 2, 3).
std::optional<HashKind> hashFromId(uint32_t id);
std::optional<HashKind> hashFromCode(uint8_t code);

// A new session key in the container under a fresh handle.
uint16_t storeSessionKey(TokenState &state, Container &container, uint32_t algorithm, const Bytes &key);

}  // namespace token
}  // namespace bvemu
