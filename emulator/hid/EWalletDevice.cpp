/*
 * Answers the e-wallet's command APDUs on behalf of an EWalletModel, which calls handle for every
 * command. handle refuses anything not in short form and records each INS. It then applies
 * injected refusals, echoes foreign INS bytes and dispatches 4A, 4E, 7A and 7B after checking
 * class, parameters and case. The fault settings and records are guarded by m_mutex, which is
 * released before calling into m_model for 7A and 7B. Key pairs come from RsaKeyPair::shared by
 * slot.
 */
#include "emulator/hid/EWalletDevice.h"

#include "emulator/hid/HidKeyDevice.h"
#include "emulator/hid/RsaKeyPair.h"

namespace bvemu {

namespace {

// Slots of RsaKeyPair::shared.
constexpr int kSigningSlot = 1;
constexpr int kTransportSlot = 2;
// The pair used by 4E only while signWithOtherKey is on.
constexpr int kStrangerSlot = 3;

constexpr uint8_t kBlockFill = 0xBB;
// Subtracted from the 7A answer byte to give the model's channel: the default 0x50 gives 0x10.
constexpr uint8_t kChannelOffset = 0x40;
constexpr size_t kAesKey = 32;
constexpr size_t kAesIv = 16;

constexpr uint8_t kCla = 0x80;

// Reads a command APDU in the short form of ISO/IEC 7816-4; false for bytes
// in no APDU form (a length that disagrees with the data) and for the
// extended form (a 00 where the short Lc or Le would be, with more bytes after it).
bool readShortApdu(const Bytes &bytes, KeyApdu *apdu) {
    // Byte 4 is the short Lc or Le. A 00 there with more bytes after it marks the extended form,
    // which is refused before parseKeyApdu sees it.
    if (bytes.size() > 5 && bytes[4] == 0x00) return false;
    return parseKeyApdu(bytes, apdu);
}

// Appends the status word high byte first, so 0x9000 adds 90 00.
Bytes withStatus(Bytes data, uint16_t sw) {
    data.push_back(static_cast<uint8_t>(sw >> 8));
    data.push_back(static_cast<uint8_t>(sw));
    return data;
}

}  // namespace

// The model calls back into handle for each command; m_config is declared before m_model, so it is
// already set when the model is built.
EWalletDevice::EWalletDevice(Config config)
    : m_config(config), m_model([this](const Bytes &apdu) { return handle(apdu); }) {}

Bytes EWalletDevice::signingModulus() const { return RsaKeyPair::shared(m_config.signingBits, kSigningSlot).modulus(); }

Bytes EWalletDevice::transportModulus() const {
    return RsaKeyPair::shared(m_config.transportBits, kTransportSlot).modulus();
}

void EWalletDevice::refuse(uint8_t ins, uint16_t sw) {
    std::lock_guard<std::mutex> lock(m_mutex);
    // A later refuse for the same INS replaces the earlier status word.
    m_refused[ins] = sw;
}

void EWalletDevice::replace4A(const Bytes &data) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_replace4A = data;
}

void EWalletDevice::replace4E(const Bytes &data) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_replace4E = data;
}

void EWalletDevice::signWithOtherKey(bool on) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_otherKey = on;
}

void EWalletDevice::setChannelAnswer(uint8_t byte) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_channelAnswer = byte;
}

void EWalletDevice::emptyKeyAnswer(bool on) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_emptyKeyAnswer = on;
}

std::vector<uint8_t> EWalletDevice::commands() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_commands;
}

std::vector<Bytes> EWalletDevice::keyBlocks() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_keyBlocks;
}

Bytes EWalletDevice::key() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_key;
}

Bytes EWalletDevice::handle(const Bytes &bytes) {
    KeyApdu apdu;
    // A command in no APDU form, or in the extended form, which the
    // e-wallet does not take.
    if (!readShortApdu(bytes, &apdu)) return withStatus({}, 0x6700);
    const uint8_t ins = apdu.ins;
    std::unique_lock<std::mutex> lock(m_mutex);
    // Every short-form command is recorded before any other check, refused ones included.
    m_commands.push_back(ins);
    const auto refused = m_refused.find(ins);
    // A refusal applies to any INS, including echoed ones, and takes precedence over the class,
    // parameter and length checks.
    if (refused != m_refused.end()) return withStatus({}, refused->second);
    const bool own = ins == 0x4A || ins == 0x4E || ins == 0x7A || ins == 0x7B;
    // A foreign INS answers its own byte and 9000 whatever its class and parameters, so INS A4
    // gives A4 90 00.
    if (!own) return withStatus({ins}, 0x9000);
    if (apdu.cla != kCla) return withStatus({}, 0x6E00);
    if (apdu.p1 != 0x00 || apdu.p2 != 0x00) return withStatus({}, 0x6A86);
    if (ins == 0x7A) {
        // Case 3 with exactly the modulus's length of data.
        if (apdu.hasLe || apdu.data.size() != transportModulus().size()) return withStatus({}, 0x6700);
    } else if (!apdu.hasLe || !apdu.data.empty() || apdu.le != 0x00) {
        // 4A, 4E and 7B: case 2 with Le 00.
        return withStatus({}, 0x6700);
    }
    switch (ins) {
    case 0x4A:
        // Answers replace4A's bytes when they are set, otherwise the transport modulus.
        return withStatus(m_replace4A ? *m_replace4A : transportModulus(), 0x9000);
    case 0x4E: {
        if (m_replace4E) return withStatus(*m_replace4E, 0x9000);
        const RsaKeyPair &signer = m_otherKey ? RsaKeyPair::shared(m_config.signingBits, kStrangerSlot)
                                              : RsaKeyPair::shared(m_config.signingBits, kSigningSlot);
        // Signs whatever 4A would answer, so a replaced 4A is signed as replaced.
        return withStatus(signer.sign(m_replace4A ? *m_replace4A : transportModulus()), 0x9000);
    }
    case 0x7A:
        // takeKey deciphers without the lock and locks again to record the block.
        lock.unlock();
        return takeKey(apdu.data);
    default:  // 0x7B
        // m_key is cleared under the lock, and the model's key is cleared only after the lock is
        // released.
        m_key.clear();
        lock.unlock();
        m_model.clearKey();
        return withStatus({}, 0x9000);
    }
}

// Deciphers with the transport pair's raw private operation, then checks for the block 00 | n |
// key | BB.... For example 00 03 k1 k2 k3 BB ... BB yields a 3-byte key. An n of zero, a first
// byte other than 00, an n running past the end, or any fill byte other than BB answers 6A80.
Bytes EWalletDevice::takeKey(const Bytes &data) {
    Bytes block;
    if (!RsaKeyPair::shared(m_config.transportBits, kTransportSlot).rawDecrypt(data, &block))
        return withStatus({}, 0x6A80);
    const size_t n = block.size() >= 2 ? block[1] : 0;
    bool good = block.size() >= 2 + n && block[0] == 0x00 && n > 0;
    for (size_t i = 2 + n; good && i < block.size(); ++i) good = block[i] == kBlockFill;
    std::unique_lock<std::mutex> lock(m_mutex);
    // Every deciphered block is recorded, bad ones too; a block that fails to decipher is not
    // recorded.
    m_keyBlocks.push_back(block);
    if (!good) return withStatus({}, 0x6A80);
    m_key.assign(block.begin() + 2, block.begin() + static_cast<std::ptrdiff_t>(2 + n));
    Bytes aesKey = m_key;
    // resize pads a key shorter than 32 bytes with zeros and cuts off anything past 32; m_key
    // keeps the key exactly as the block carried it.
    aesKey.resize(kAesKey, 0x00);
    const uint8_t answer = m_channelAnswer;
    const bool empty = m_emptyKeyAnswer;
    lock.unlock();
    // The channel is the answer byte minus 0x40 in 8-bit arithmetic, so 0x50 gives 0x10 and 0x30
    // wraps to 0xF0.
    m_model.setKey(aesKey, Bytes(kAesIv, 0x00), static_cast<uint8_t>(answer - kChannelOffset));
    // With emptyKeyAnswer on, the answer byte is dropped and only 90 00 is sent.
    return withStatus(empty ? Bytes() : Bytes{answer}, 0x9000);
}

}  // namespace bvemu
