// The module side of the secure device connection (SDCP), added to an
// emulated module with installSdcpCommands. Canned answers, no cryptography of
// the protocol itself: the host verifies nothing either.
//   0xD1 connect     takes the host's bytes; answers the handshake answer
//                    (scrambled with the seed when `scramble` is on)
//   0xD2 reconnect   answers a 32-byte MAC, SHA-256("reconnect" | host bytes)
//   0xD3 enrol begin answers a fresh 32-byte nonce
//   0xD4 commit      keeps the enrolment id
//   0xD6 identify    answers id (SHA-256 of the last committed id) | MAC
//                    (SHA-256("identify" | host nonce)), 64 bytes
//   0xD7 finger list answers the slot bytes
// A script field changes the next answer; the handlers run under the module's
// lock, so change a script inside FingerModule::withState.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

namespace bvemu {

class FingerModule;

constexpr uint8_t kSdcpConnect = 0xD1;
constexpr uint8_t kSdcpReconnect = 0xD2;
constexpr uint8_t kSdcpEnrollBegin = 0xD3;
constexpr uint8_t kSdcpEnrollCommit = 0xD4;
constexpr uint8_t kSdcpIdentify = 0xD6;
constexpr uint8_t kSdcpFingerList = 0xD7;

// The seed the host library scrambles protection with by default.
constexpr std::array<uint8_t, 8> kSdcpTestSeed = {0x53, 0x44, 0x43, 0x50, 0x9E, 0x27, 0xC4, 0x61};

struct SdcpScript {
    std::vector<uint8_t> handshakeAnswer;  // plain; see sdcpHandshakeAnswer
    bool scramble = false;
    std::array<uint8_t, 8> seed = kSdcpTestSeed;
    std::vector<uint8_t> slots = {0, 1, 2, 0, 5, 1};
    std::vector<uint8_t> lastConnectData;
    std::vector<uint8_t> lastCommitId;
    uint32_t noncesHandedOut = 0;
};

// A handshake answer with a device random of randomLength bytes and a model
// certificate of certificateLength bytes, every field a distinct fill pattern,
// then `extra` trailing bytes.
std::vector<uint8_t> sdcpHandshakeAnswer(uint8_t randomLength, uint16_t certificateLength, size_t extra = 0);

// The module's scrambler: k = SHA-256(seed); for each whole 32-byte block
// before the last 32 bytes, k = SHA-256(k) and the block is XORed with k.
void sdcpScramble(std::vector<uint8_t> &data, const std::array<uint8_t, 8> &seed);

std::vector<uint8_t> sdcpSha256(const std::vector<uint8_t> &data);

void installSdcpCommands(FingerModule &module, std::shared_ptr<SdcpScript> script);

}  // namespace bvemu
