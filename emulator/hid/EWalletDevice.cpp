#include "emulator/hid/EWalletDevice.h"

#include "emulator/hid/RsaKeyPair.h"

namespace bvemu {

namespace {

// Slots of RsaKeyPair::shared.
constexpr int kSigningSlot = 1;
constexpr int kTransportSlot = 2;
constexpr int kStrangerSlot = 3;

constexpr uint8_t kBlockFill = 0xBB;
constexpr uint8_t kChannelOffset = 0x40;
constexpr size_t kAesKey = 32;
constexpr size_t kAesIv = 16;

constexpr uint8_t kCla = 0x80;

// A command APDU in the short form of ISO/IEC 7816-4.
struct ShortApdu {
    uint8_t cla = 0;
    uint8_t ins = 0;
    uint8_t p1 = 0;
    uint8_t p2 = 0;
    int apduCase = 0;  // 1 to 4
    Bytes data;
    uint8_t le = 0;    // the Le byte of cases 2 and 4 as sent
};

// Reads header, Lc, data and Le; false for bytes in no short form (too few,
// a length that disagrees with the data, or the extended form: an Lc or Le
// field that starts with 00 and is followed by more bytes).
bool readShortApdu(const Bytes &bytes, ShortApdu *apdu) {
    if (bytes.size() < 4) return false;
    apdu->cla = bytes[0];
    apdu->ins = bytes[1];
    apdu->p1 = bytes[2];
    apdu->p2 = bytes[3];
    const size_t body = bytes.size() - 4;
    if (body == 0) {
        apdu->apduCase = 1;
        return true;
    }
    if (body == 1) {
        apdu->apduCase = 2;
        apdu->le = bytes[4];
        return true;
    }
    const size_t lc = bytes[4];
    if (lc == 0) return false;
    if (body == 1 + lc) {
        apdu->apduCase = 3;
    } else if (body == 2 + lc) {
        apdu->apduCase = 4;
        apdu->le = bytes.back();
    } else {
        return false;
    }
    apdu->data.assign(bytes.begin() + 5, bytes.begin() + static_cast<std::ptrdiff_t>(5 + lc));
    return true;
}

Bytes withStatus(Bytes data, uint16_t sw) {
    data.push_back(static_cast<uint8_t>(sw >> 8));
    data.push_back(static_cast<uint8_t>(sw));
    return data;
}

}  // namespace

EWalletDevice::EWalletDevice(Config config)
    : m_config(config), m_model([this](const Bytes &apdu) { return handle(apdu); }) {}

Bytes EWalletDevice::signingModulus() const { return RsaKeyPair::shared(m_config.signingBits, kSigningSlot).modulus(); }

Bytes EWalletDevice::transportModulus() const {
    return RsaKeyPair::shared(m_config.transportBits, kTransportSlot).modulus();
}

void EWalletDevice::refuse(uint8_t ins, uint16_t sw) {
    std::lock_guard<std::mutex> lock(m_mutex);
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
    ShortApdu apdu;
    // A command in no APDU form, or in the extended form, which the
    // e-wallet does not take.
    if (!readShortApdu(bytes, &apdu)) return withStatus({}, 0x6700);
    const uint8_t ins = apdu.ins;
    std::unique_lock<std::mutex> lock(m_mutex);
    m_commands.push_back(ins);
    const auto refused = m_refused.find(ins);
    if (refused != m_refused.end()) return withStatus({}, refused->second);
    const bool own = ins == 0x4A || ins == 0x4E || ins == 0x7A || ins == 0x7B;
    if (!own) return withStatus({ins}, 0x9000);
    if (apdu.cla != kCla) return withStatus({}, 0x6E00);
    if (apdu.p1 != 0x00 || apdu.p2 != 0x00) return withStatus({}, 0x6A86);
    if (ins == 0x7A) {
        // Case 3 with exactly the modulus's length of data.
        if (apdu.apduCase != 3 || apdu.data.size() != transportModulus().size()) return withStatus({}, 0x6700);
    } else if (apdu.apduCase != 2 || apdu.le != 0x00) {
        // 4A, 4E and 7B: case 2 with Le 00.
        return withStatus({}, 0x6700);
    }
    switch (ins) {
    case 0x4A:
        return withStatus(m_replace4A ? *m_replace4A : transportModulus(), 0x9000);
    case 0x4E: {
        if (m_replace4E) return withStatus(*m_replace4E, 0x9000);
        const RsaKeyPair &signer = m_otherKey ? RsaKeyPair::shared(m_config.signingBits, kStrangerSlot)
                                              : RsaKeyPair::shared(m_config.signingBits, kSigningSlot);
        return withStatus(signer.sign(m_replace4A ? *m_replace4A : transportModulus()), 0x9000);
    }
    case 0x7A:
        lock.unlock();
        return takeKey(apdu.data);
    default:  // 0x7B
        m_key.clear();
        lock.unlock();
        m_model.clearKey();
        return withStatus({}, 0x9000);
    }
}

Bytes EWalletDevice::takeKey(const Bytes &data) {
    Bytes block;
    if (!RsaKeyPair::shared(m_config.transportBits, kTransportSlot).rawDecrypt(data, &block))
        return withStatus({}, 0x6A80);
    const size_t n = block.size() >= 2 ? block[1] : 0;
    bool good = block.size() >= 2 + n && block[0] == 0x00 && n > 0;
    for (size_t i = 2 + n; good && i < block.size(); ++i) good = block[i] == kBlockFill;
    std::unique_lock<std::mutex> lock(m_mutex);
    m_keyBlocks.push_back(block);
    if (!good) return withStatus({}, 0x6A80);
    m_key.assign(block.begin() + 2, block.begin() + static_cast<std::ptrdiff_t>(2 + n));
    Bytes aesKey = m_key;
    aesKey.resize(kAesKey, 0x00);
    const uint8_t answer = m_channelAnswer;
    const bool empty = m_emptyKeyAnswer;
    lock.unlock();
    m_model.setKey(aesKey, Bytes(kAesIv, 0x00), static_cast<uint8_t>(answer - kChannelOffset));
    return withStatus(empty ? Bytes() : Bytes{answer}, 0x9000);
}

}  // namespace bvemu
