// A QuorinEx disk: the command bodies of the CommMassEx and BV206 fakes
// (FakeMassStorage.h) answered by a disk with a PIN, a fingerprint module that
// keeps named fingers by a one-byte index, and a lock.
//
// Command block: 55 AA 00 cmd P1 P2 N(2) data CRC-16/KERMIT(2); reply block
// the same with the command echoed (top bit set), 00 and the status in place
// of P1 P2. A block with a bad CRC is answered with status 14 and changes
// nothing; so is a command whose P1, P2 or data length is none of those below
// (P1 P2 00 00 and no data unless given), and a block whose byte 2 is not 00 or
// whose size is not 10 + N bytes (command byte 0x80 in the reply).
//
//   21  challenge: 16 random bytes (or the fixed ones), good for the next
//       command only
//   2C  PIN block: the positions the PIN table marks carry challenge[k] ^
//       PIN[k]; 0 verified, 1 another PIN, 2 no challenge or not 32 bytes
//   2E  change block: position i carries new (table 1) or old (table 0) PIN
//       bytes XORed with challenge[i / 2]; 0 changed, 1 wrong old PIN, 2 as 2C
//   2D  lock: 0; the PIN is no longer verified
//   04  PC mode: 0; a running enrolment or verification ends
//   7F  the version text
//   01  enrolment: P1 1 with target P2, else the lowest free index; 37
//       started, 48 PIN not verified (when required), 12 the target is taken,
//       8 full, 11 a target beyond the capacity
//   02  verification against every finger: 37 started, 48, 3 no finger
//   06  state of the running operation, one finger step per poll: no step
//       left 37; a status step that status; a press: enrolment 33 until the
//       last press, then 0 and the finger is kept; verification 0 and the
//       indexes of the fingers with that label (ascending), or 1; with no
//       operation running 4
//   03  P1 1: delete finger P2 (0, or 1 when there is none); P1 0: every finger
//   05  P2 1: one index byte per finger (ascending); P2 0: the count
//   0B  name finger P2 (32 bytes, up to the first zero): 0, 1 no such finger,
//       11 not 32 bytes
//   0C  finger P2's name and a zero byte: 0, 1 no such finger
//   any other command: 14
//
// Faults and scripts: answerWith (the next commands of a code answered with a
// status and data, not carried out), setChallengeLength, setFixedChallenge,
// sendBefore (a reply for another command sent ahead of the next reply; only
// the frames responder sends it, as a BV206 disk would).
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "emulator/disk/FakeMassStorage.h"

namespace bvemu {
namespace disk {

struct QuorinExDiskConfig {
    // The two selection tables (16 entries 1 each); the host's settings
    // give them their values.
    std::array<uint8_t, 32> pinBlockTable{};
    std::array<uint8_t, 32> changeBlockTable{};
    Bytes pin = Bytes(16, '7');
    bool requirePin = true;  // enrolment and verification need a verified PIN
    size_t capacity = 22;
    size_t enrollPresses = 3;
    std::string version = "QuorinEx-BV 2.4.1";
};

struct QuorinFinger {
    std::string label;
    std::string name;
};

// One finger step a state poll takes.
struct QuorinFingerStep {
    bool press = false;
    std::string label;   // press: the finger pressed
    uint8_t status = 37; // otherwise: the status answered

    static QuorinFingerStep pressOf(const std::string &label) { return {true, label, 0}; }
    static QuorinFingerStep statusOf(uint8_t status) { return {false, {}, status}; }
};

// A command as the disk read it.
struct QuorinCommand {
    uint8_t cmd = 0;
    uint8_t p1 = 0;
    uint8_t p2 = 0;
    Bytes data;
    bool crcOk = false;
};

class QuorinExDisk {
public:
    explicit QuorinExDisk(QuorinExDiskConfig config);

    // One reply body per command (the CommMassEx fake's responder).
    Bytes respond(const Bytes &body);
    // Replies sent ahead (sendBefore), then the reply (the BV206 fake's frames responder).
    std::vector<Bytes> respondFrames(const Bytes &body);
    Responder responder();
    FramesResponder framesResponder();

    void scriptFinger(const std::vector<QuorinFingerStep> &steps);
    void answerWith(uint8_t cmd, uint8_t status, const Bytes &data = {}, size_t times = 1);
    void setChallengeLength(size_t length);
    void setFixedChallenge(const Bytes &challenge);
    void sendBefore(uint8_t cmd, uint8_t status, const Bytes &data = {});
    void addFinger(uint8_t index, const std::string &label, const std::string &name = {});

    std::map<uint8_t, QuorinFinger> fingers() const;
    Bytes pin() const;
    bool pinVerified() const;
    bool locked() const;
    bool pcMode() const;
    std::vector<QuorinCommand> commands() const;
    void clearCommands();

private:
    struct Override {
        uint8_t cmd;
        uint8_t status;
        Bytes data;
        size_t times;
    };
    struct Reply {
        uint8_t status;
        Bytes data;
    };
    enum class Operation { None, Enroll, Verify };

    Bytes replyLocked(const Bytes &body);
    Reply carryOut(const QuorinCommand &c);
    Reply challenge();
    Reply verifyPin(const Bytes &block);
    Reply changePin(const Bytes &block);
    Reply enroll(uint8_t p1, uint8_t p2);
    Reply verify();
    Reply state();
    // Takes the challenge of the last command (empty when there was none).
    Bytes takeChallenge();

    mutable std::mutex m_lock;
    QuorinExDiskConfig m_config;
    std::map<uint8_t, QuorinFinger> m_fingers;
    std::deque<QuorinFingerStep> m_steps;
    std::vector<Override> m_overrides;
    std::vector<Bytes> m_before;
    std::vector<QuorinCommand> m_commands;
    Bytes m_challenge;
    Bytes m_fixedChallenge;
    size_t m_challengeLength = 16;
    bool m_verified = false;
    bool m_locked = false;
    bool m_pcMode = false;
    Operation m_operation = Operation::None;
    uint8_t m_target = 0;
    size_t m_presses = 0;
};

}  // namespace disk
}  // namespace bvemu
