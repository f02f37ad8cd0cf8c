// An emulated GM/T 0016 smart token behind one APDU entry: bytes of a command
// APDU in, reply data and status word out; bytes that are no command APDU
// (a raw pass-through) are echoed as they came. Every transport fake hands it
// the APDUs it unwraps (TokenLinks.h, UsbTokenKey.h).
//
// The token checks PIN cryptograms and command MACs, counts PIN tries, keeps
// applications, files, containers, certificates and keys, signs, encrypts,
// hashes and agrees keys for real, and carries the fingerprint set of the
// SKF keys with a scripted finger. Faults on request change its answers; the
// transcript keeps every exchange.
//
// Commands (CLA 80; 84 with a command MAC on 12, 16 and 1A), by family:
//   device, authentication, PINs  02 04 10 12 14 16 18 1A 1C 50   TokenDeviceCommands.cpp
//   applications, files           20-28 30-3A                      TokenStoreCommands.cpp
//   containers, certificates      40-4E                            TokenStoreCommands.cpp
//   SM2                           70 72 74 76 78 7A 7C 7E 80 82 84 86 88, F2 F4 F3  TokenEccCommands.cpp
//   session keys, SM4, digests,   A0-B2 8C C4 F6 F8, B4-BA, BC-C2, E8-EE FA        TokenCipherCommands.cpp
//   MACs, HMACs
//   RSA                           52 54 56 58 5A 5C 5E 60 62 8A F0 F1              TokenRsaCommands.cpp
//   fingerprint set               7F F1-F6                                          TokenFingerCommands.cpp
// Before a handler runs, the header is checked in full (TokenHeaders.cpp):
// CLA (6E00), INS (6D00), the case and a fixed Le (6700), P1 and P2 (6A86).
// F1 to F4 and F6 serve two command sets, told apart by their form: the
// fingerprint commands come as case 2 (or case 3 with a selector: Lc 3 on F1
// and F6, Lc 2 or 3 on F2, Lc 2 on F3), the token commands as case 4.
//
// Thread-safe: one exchange at a time.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "emulator/token/TokenApdu.h"
#include "emulator/token/TokenState.h"

namespace bvemu {
namespace token {

enum class TokenFaultKind {
    Status,       // the command is not carried out; the reply is the status word alone
    Silent,       // carried out, never answered (an empty reply for the link)
    Truncate,     // carried out; the reply data lose their last `amount` bytes
    OverLong,     // carried out; `amount` bytes 0xA5 follow the reply data
    InnerLength,  // carried out; the `width`-byte length field at `offset` of the reply data grows by `amount`
    Answer,       // not carried out; the reply is `data` and 90 00, for the host's reading of given replies
};

struct TokenFault {
    TokenFaultKind kind = TokenFaultKind::Status;
    int ins = -1;         // only this instruction (-1: any)
    size_t times = 1;     // commands it applies to (0: until clearFaults)
    uint16_t status = 0x6F00;
    size_t amount = 1;
    size_t offset = 0;
    size_t width = 4;     // 2 or 4
    Bytes data{};         // the reply data of an Answer

    std::string text() const;
};

// One exchange as the token saw it.
struct TokenExchange {
    Bytes command;
    Bytes reply;      // data and status word as sent (empty: no reply)
    int ins = -1;     // -1 for bytes that were no APDU (echoed)
    uint16_t status = 0;
    std::string fault;
};

class SkfToken;
using TokenHandler = std::function<Response(TokenState &state, const CommandApdu &apdu)>;
using TokenCommands = std::map<uint8_t, TokenHandler>;

// The command families, each installing its handlers.
void installDeviceCommands(TokenCommands &commands);
void installStoreCommands(TokenCommands &commands);
void installEccCommands(TokenCommands &commands);
void installCipherCommands(TokenCommands &commands);
void installRsaCommands(TokenCommands &commands);
// The fingerprint set, and the handlers of F1 to F4 and F6 that pick between
// it and the token commands already installed there.
void installFingerCommands(TokenCommands &commands);

// The status word a command's header earns before its handler runs: a case
// or an Le the command does not take (6700), a P1 or P2 it does not take
// (6A86); none when the header fits or the instruction is unknown.
std::optional<uint16_t> headerRefusal(const CommandApdu &apdu);

class SkfToken {
public:
    explicit SkfToken(TokenSettings settings = TokenSettings());
    ~SkfToken();
    SkfToken(const SkfToken &) = delete;
    SkfToken &operator=(const SkfToken &) = delete;

    // The APDU entry: one command, its reply (data then SW1 SW2; empty when
    // the token stays silent).
    Bytes exchange(const Bytes &command);

    // Faults apply to the next matching commands, in the order given.
    void injectFault(const TokenFault &fault);
    void clearFaults();

    std::vector<TokenExchange> transcript() const;
    void clearTranscript();

    // Reads or changes the state (settings included) under the token's lock.
    template <typename Function>
    auto withState(Function &&function) {
        std::lock_guard<std::mutex> guard(m_mutex);
        return function(m_state);
    }

    // The fingerprint set's next state polls.
    void scriptFinger(const std::vector<FingerStep> &steps);

    // An application as CREATE APPLICATION would make it (PINs as text,
    // zero-filled; tries 0: the default), for tests that start from one.
    void addApplication(const std::string &name, const std::string &adminPin, const std::string &userPin,
                        uint32_t tries = 0);

private:
    bool takeFault(int ins, TokenFault *fault);

    mutable std::mutex m_mutex;
    TokenState m_state;
    TokenCommands m_commands;
    std::vector<TokenFault> m_faults;
    std::vector<TokenExchange> m_transcript;
};

// Applications made by CREATE APPLICATION and by addApplication.
Application makeApplication(TokenState &state, const Bytes &adminPin, uint32_t adminTries, const Bytes &userPin,
                            uint32_t userTries, uint32_t createFileRights);

}  // namespace token
}  // namespace bvemu
