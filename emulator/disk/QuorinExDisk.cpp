/*
 * Emulates a Quorin command processor that keeps a PIN, a fingerprint store keyed by a one-byte
 * index, and a lock flag, and turns each command block into a reply block. respond and
 * respondFrames take the mutex and hand the body to replyLocked. replyLocked parses and checks the
 * block, records it, consults scripted overrides, and otherwise dispatches through carryOut to the
 * handlers. A challenge from 0x21 lives in m_challenge only until the next command: 0x2C and 0x2E
 * consume it, and every other command clears it. Enrolment and verification stay running while
 * state polls consume scripted finger steps one at a time.
 */
#include "emulator/disk/QuorinExDisk.h"

#include <openssl/rand.h>

#include <algorithm>

#include "emulator/disk/DiskDeviceMath.h"

namespace bvemu {
namespace disk {

namespace {

constexpr size_t kHead = 8;
constexpr size_t kBlockLength = 32;
constexpr size_t kNameLength = 32;
constexpr uint8_t kStarted = 37;
constexpr uint8_t kGoodFinger = 33;
constexpr uint8_t kNeedPin = 48;
constexpr uint8_t kBadCommand = 14;
constexpr uint8_t kNoOperation = 4;

// Parses a command block; false when it is no block at all (too short, no
// 55 AA 00, or a data length that disagrees with the block's size).
bool parseBlock(const Bytes &body, QuorinCommand &c) {
    // The header is 8 bytes (55 AA 00, cmd, P1, P2, big-endian length) and the CRC adds 2, so 10
    // bytes is the smallest block, one with no data.
    if (body.size() < kHead + 2 || body[0] != 0x55 || body[1] != 0xAA || body[2] != 0x00) return false;
    const size_t n = readBe16(&body[6]);
    // Example: a length field of 3 requires exactly 8 + 3 + 2 = 13 bytes; extra or missing bytes
    // reject the block rather than being trimmed.
    if (body.size() != kHead + n + 2) return false;
    c.cmd = body[3];
    c.p1 = body[4];
    c.p2 = body[5];
    c.data.assign(body.begin() + kHead, body.begin() + static_cast<long>(kHead + n));
    // The CRC covers header and data only. A mismatch still yields a parsed command, so the caller
    // can record it and echo its code.
    c.crcOk = crc16Kermit(body.data(), kHead + n) == readBe16(&body[kHead + n]);
    return true;
}

// The parameters and data a known command takes; false for anything else.
bool headerFits(const QuorinCommand &c) {
    const bool noData = c.data.empty();
    switch (c.cmd) {
        case 0x01:  // P1 1 with a target in P2, or P1 P2 00 00
        case 0x03:  // P1 1 with a finger in P2, or P1 P2 00 00 for all
            // Either P1 1 with any P2 or the all-zero form is accepted; P1 0 with a nonzero P2
            // falls through to false.
            return (c.p1 == 1 || (c.p1 == 0 && c.p2 == 0)) && noData;
        case 0x05:  // P2 1 the list, 0 the count
            return c.p1 == 0 && c.p2 <= 1 && noData;
        case 0x0B:  // P2 the finger; its data length is checked with the finger
            // Any data passes here; carryOut checks the 32-byte length only after finding the
            // finger, so a missing finger answers 1 before a bad length answers 11.
            return c.p1 == 0;
        case 0x0C:
            return c.p1 == 0 && noData;
        case 0x2C:
        case 0x2E:  // the 32-byte block is checked with the challenge
            // The block length is left to verifyPin and changePin, which answer 2 instead of
            // kBadCommand.
            return c.p1 == 0 && c.p2 == 0;
        case 0x02:
        case 0x04:
        case 0x06:
        case 0x21:
        case 0x2D:
        case 0x7F:
            return c.p1 == 0 && c.p2 == 0 && noData;
        default:
            return false;
    }
}

}  // namespace

QuorinExDisk::QuorinExDisk(QuorinExDiskConfig config) : m_config(std::move(config)) {}

Bytes QuorinExDisk::respond(const Bytes &body) {
    // The whole reply is built under the lock, so test hooks called from other threads never see a
    // half-applied command.
    std::lock_guard<std::mutex> hold(m_lock);
    return replyLocked(body);
}

std::vector<Bytes> QuorinExDisk::respondFrames(const Bytes &body) {
    std::lock_guard<std::mutex> hold(m_lock);
    std::vector<Bytes> frames;
    // The swap drains m_before, so queued frames go out once, ahead of this reply, and the next
    // call starts with none.
    frames.swap(m_before);
    frames.push_back(replyLocked(body));
    return frames;
}

Responder QuorinExDisk::responder() {
    // The lambda captures this, so the disk must outlive every responder handed out.
    return [this](const Bytes &body) { return respond(body); };
}

FramesResponder QuorinExDisk::framesResponder() {
    return [this](const Bytes &body) { return respondFrames(body); };
}

Bytes QuorinExDisk::replyLocked(const Bytes &body) {
    QuorinCommand c;
    // A block that cannot be parsed has no command to echo, so the reply carries 0x80 and nothing
    // is recorded.
    if (!parseBlock(body, c)) return quorinReplyBlock(0x80, kBadCommand, {});
    // Recording happens before the CRC and header checks, so commands() also lists rejected
    // blocks, with crcOk telling them apart.
    m_commands.push_back(c);
    const uint8_t echoed = static_cast<uint8_t>(c.cmd | 0x80);
    // A bad CRC returns before anything touches m_challenge, so a pending challenge survives a
    // corrupted block.
    if (!c.crcOk) return quorinReplyBlock(echoed, kBadCommand, {});
    if (!headerFits(c)) {
        // A well-formed but unacceptable command still counts as the next command, so it voids a
        // pending challenge.
        m_challenge.clear();
        return quorinReplyBlock(echoed, kBadCommand, {});
    }
    // The first override queued for this code wins; each use counts times down, and the entry is
    // erased at zero just before the immediate return.
    for (auto it = m_overrides.begin(); it != m_overrides.end(); ++it) {
        if (it->cmd != c.cmd) continue;
        const Bytes reply = quorinReplyBlock(echoed, it->status, it->data);
        if (--it->times == 0) m_overrides.erase(it);
        // An overridden 0x2C or 0x2E leaves the challenge pending for a later real block; any
        // other overridden command voids it, as carryOut would.
        if (c.cmd != 0x2C && c.cmd != 0x2E) m_challenge.clear();
        return reply;
    }
    const Reply r = carryOut(c);
    return quorinReplyBlock(echoed, r.status, r.data);
}

QuorinExDisk::Reply QuorinExDisk::carryOut(const QuorinCommand &c) {
    // These three run before the clear below, because they set or take the challenge themselves.
    if (c.cmd == 0x21) return challenge();
    if (c.cmd == 0x2C) return verifyPin(c.data);
    if (c.cmd == 0x2E) return changePin(c.data);
    m_challenge.clear();
    switch (c.cmd) {
        case 0x2D:
            // Locking drops PIN verification, so enrol and verify answer kNeedPin (when required)
            // until a 0x2C succeeds again.
            m_locked = true;
            m_verified = false;
            return {0, {}};
        case 0x04:
            m_pcMode = true;
            // Ending the operation means the next 0x06 poll answers kNoOperation.
            m_operation = Operation::None;
            return {0, {}};
        case 0x7F:
            return {0, Bytes(m_config.version.begin(), m_config.version.end())};
        case 0x01:
            return enroll(c.p1, c.p2);
        case 0x02:
            return verify();
        case 0x06:
            return state();
        case 0x03:
            if (c.p1 == 0) {
                m_fingers.clear();
                return {0, {}};
            }
            // erase returns the number removed, so a present finger gives status 0 and an absent
            // one gives 1.
            return {static_cast<uint8_t>(m_fingers.erase(c.p2) != 0 ? 0 : 1), {}};
        case 0x05: {
            if (c.p2 == 0) return {0, {static_cast<uint8_t>(m_fingers.size())}};
            Bytes indexes;
            // The map iterates in key order, so the index list is ascending.
            for (const auto &f : m_fingers) indexes.push_back(f.first);
            return {0, indexes};
        }
        case 0x0B: {
            auto f = m_fingers.find(c.p2);
            if (f == m_fingers.end()) return {1, {}};
            if (c.data.size() != kNameLength) return {11, {}};
            // The name stops at the first zero byte; if there is none, all 32 bytes are kept.
            // Example: 41 42 00 … becomes "AB".
            const auto end = std::find(c.data.begin(), c.data.end(), 0);
            f->second.name.assign(c.data.begin(), end);
            return {0, {}};
        }
        case 0x0C: {
            auto f = m_fingers.find(c.p2);
            if (f == m_fingers.end()) return {1, {}};
            Bytes name(f->second.name.begin(), f->second.name.end());
            name.push_back(0);
            return {0, name};
        }
        default:
            return {kBadCommand, {}};
    }
}

QuorinExDisk::Reply QuorinExDisk::challenge() {
    // The length defaults to 16; setChallengeLength can produce other lengths, which verifyPin and
    // changePin then reject with status 2.
    Bytes bytes(m_challengeLength);
    if (!m_fixedChallenge.empty()) {
        bytes = m_fixedChallenge;
        // A fixed challenge is cut or zero-padded to the length. Example: 4 fixed bytes with
        // length 16 give those 4 bytes followed by 12 zeros.
        bytes.resize(m_challengeLength, 0);
    } else if (!bytes.empty() && RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) {
        return {kBadCommand, {}};
    }
    m_challenge = bytes;
    return {0, bytes};
}

Bytes QuorinExDisk::takeChallenge() {
    Bytes challenge;
    // Swapping empties m_challenge, so one challenge serves at most one PIN or change block.
    challenge.swap(m_challenge);
    return challenge;
}

QuorinExDisk::Reply QuorinExDisk::verifyPin(const Bytes &block) {
    const Bytes challenge = takeChallenge();
    if (challenge.size() != 16 || block.size() != kBlockLength) return {2, {}};
    Bytes pin;
    for (size_t i = 0; i < kBlockLength; ++i) {
        // The k-th marked position is XORed with challenge[k], because pin.size() counts the
        // marked positions seen so far. Example: marks at 1 and 3 give block[1]^challenge[0] and
        // block[3]^challenge[1].
        if (m_config.pinBlockTable[i]) pin.push_back(static_cast<uint8_t>(block[i] ^ challenge[pin.size()]));
    }
    // A wrong PIN also clears an earlier verification.
    m_verified = pin == m_config.pin;
    return {static_cast<uint8_t>(m_verified ? 0 : 1), {}};
}

QuorinExDisk::Reply QuorinExDisk::changePin(const Bytes &block) {
    const Bytes challenge = takeChallenge();
    if (challenge.size() != 16 || block.size() != kBlockLength) return {2, {}};
    Bytes newPin;
    Bytes oldPin;
    for (size_t i = 0; i < kBlockLength; ++i) {
        // Each challenge byte covers two neighbouring positions: positions 0 and 1 use
        // challenge[0], and positions 30 and 31 use challenge[15].
        const uint8_t byte = static_cast<uint8_t>(block[i] ^ challenge[i / 2]);
        (m_config.changeBlockTable[i] ? newPin : oldPin).push_back(byte);
    }
    // The new PIN is stored only when the old bytes match exactly. Its length is the number of
    // table-1 positions.
    if (oldPin != m_config.pin) return {1, {}};
    m_config.pin = newPin;
    return {0, {}};
}

QuorinExDisk::Reply QuorinExDisk::enroll(uint8_t p1, uint8_t p2) {
    if (m_config.requirePin && !m_verified) return {kNeedPin, {}};
    uint8_t target = 0;
    if (p1 == 1) {
        // With capacity 22, the valid targets are 0 to 21.
        if (p2 >= m_config.capacity) return {11, {}};
        if (m_fingers.count(p2) != 0) return {12, {}};
        target = p2;
    } else {
        if (m_fingers.size() >= m_config.capacity) return {8, {}};
        while (m_fingers.count(target) != 0) ++target;
    }
    m_operation = Operation::Enroll;
    m_target = target;
    // Starting an enrolment resets the press count and replaces whatever operation was running.
    m_presses = 0;
    return {kStarted, {}};
}

QuorinExDisk::Reply QuorinExDisk::verify() {
    if (m_config.requirePin && !m_verified) return {kNeedPin, {}};
    if (m_fingers.empty()) return {3, {}};
    m_operation = Operation::Verify;
    return {kStarted, {}};
}

QuorinExDisk::Reply QuorinExDisk::state() {
    if (m_operation == Operation::None) return {kNoOperation, {}};
    // When no step is scripted, the poll reports that the operation is still running and consumes
    // nothing.
    if (m_steps.empty()) return {kStarted, {}};
    const QuorinFingerStep step = m_steps.front();
    m_steps.pop_front();
    // A status step answers its status and leaves the operation running.
    if (!step.press) return {step.status, {}};
    if (m_operation == Operation::Enroll) {
        // Example with enrollPresses 3: the first two presses answer kGoodFinger; the third stores
        // the finger under that press's label with an empty name and answers 0.
        if (++m_presses < m_config.enrollPresses) return {kGoodFinger, {}};
        m_fingers[m_target] = QuorinFinger{step.label, {}};
        m_operation = Operation::None;
        return {0, {}};
    }
    // Verification ends on its first press, whether or not any finger matches.
    m_operation = Operation::None;
    Bytes matched;
    for (const auto &f : m_fingers) {
        if (f.second.label == step.label) matched.push_back(f.first);
    }
    if (matched.empty()) return {1, {}};
    return {0, matched};
}

void QuorinExDisk::scriptFinger(const std::vector<QuorinFingerStep> &steps) {
    std::lock_guard<std::mutex> hold(m_lock);
    // New steps are appended behind any not yet consumed.
    m_steps.insert(m_steps.end(), steps.begin(), steps.end());
}

void QuorinExDisk::answerWith(uint8_t cmd, uint8_t status, const Bytes &data, size_t times) {
    std::lock_guard<std::mutex> hold(m_lock);
    // A count of zero queues nothing.
    if (times != 0) m_overrides.push_back(Override{cmd, status, data, times});
}

void QuorinExDisk::setChallengeLength(size_t length) {
    std::lock_guard<std::mutex> hold(m_lock);
    m_challengeLength = length;
}

void QuorinExDisk::setFixedChallenge(const Bytes &challenge) {
    std::lock_guard<std::mutex> hold(m_lock);
    m_fixedChallenge = challenge;
}

void QuorinExDisk::sendBefore(uint8_t cmd, uint8_t status, const Bytes &data) {
    std::lock_guard<std::mutex> hold(m_lock);
    // The command is echoed with the top bit set, as replyLocked does for real replies.
    m_before.push_back(quorinReplyBlock(static_cast<uint8_t>(cmd | 0x80), status, data));
}

void QuorinExDisk::addFinger(uint8_t index, const std::string &label, const std::string &name) {
    std::lock_guard<std::mutex> hold(m_lock);
    m_fingers[index] = QuorinFinger{label, name};
}

std::map<uint8_t, QuorinFinger> QuorinExDisk::fingers() const {
    std::lock_guard<std::mutex> hold(m_lock);
    return m_fingers;
}

Bytes QuorinExDisk::pin() const {
    std::lock_guard<std::mutex> hold(m_lock);
    return m_config.pin;
}

bool QuorinExDisk::pinVerified() const {
    std::lock_guard<std::mutex> hold(m_lock);
    return m_verified;
}

bool QuorinExDisk::locked() const {
    std::lock_guard<std::mutex> hold(m_lock);
    return m_locked;
}

bool QuorinExDisk::pcMode() const {
    std::lock_guard<std::mutex> hold(m_lock);
    return m_pcMode;
}

std::vector<QuorinCommand> QuorinExDisk::commands() const {
    std::lock_guard<std::mutex> hold(m_lock);
    return m_commands;
}

void QuorinExDisk::clearCommands() {
    std::lock_guard<std::mutex> hold(m_lock);
    m_commands.clear();
}

}  // namespace disk
}  // namespace bvemu
