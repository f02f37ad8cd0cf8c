/*
 * Emulates a crypto TF card that answers class-80 APDUs through a FakeCcidReader handler. answer
 * parses each command under the mutex and applies any refusals a test queued, then the header
 * checks and the PIN guard. dispatch then routes the command to a method that works on the card's
 * state: the PIN and its retry counter, key pairs in slots 1 to 3, main and work keys, and
 * certificates kept by 32-bit index. Long data moves in pieces of up to 4000 bytes through a
 * single Transfer, which a P1 00 command opens and later P1 01 and 02 commands continue and close.
 * Because only one transfer exists at a time, starting another replaces it.
 */
#include "emulator/misc/CryptoTFCard.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>

namespace bvemu {

namespace {

constexpr uint8_t kCla = 0x80;
// The largest piece of a chunked transfer; a middle piece must be exactly this long.
constexpr size_t kPieceLength = 4000;
// The number of bytes that lead the data of 4C, 4E and the cipher start; the cipher start uses
// them as its counter.
constexpr size_t kBlockHead = 13;
// The longest PIN that 8A accepts.
constexpr size_t kMaxPIN = 32;

constexpr uint16_t kOk = 0x9000;
constexpr uint16_t kWrongLength = 0x6700;
constexpr uint16_t kNeedPIN = 0x6982;
constexpr uint16_t kBlocked = 0x6983;
constexpr uint16_t kConditions = 0x6985;
constexpr uint16_t kBadData = 0x6A80;
constexpr uint16_t kNotFound = 0x6A82;
constexpr uint16_t kNoSpace = 0x6A84;
constexpr uint16_t kBadP1P2 = 0x6A86;
constexpr uint16_t kNoKey = 0x6A88;
constexpr uint16_t kBadIns = 0x6D00;
constexpr uint16_t kBadCla = 0x6E00;

// Returns the status word alone, high byte first.
Bytes status(uint16_t sw) { return {static_cast<uint8_t>(sw >> 8), static_cast<uint8_t>(sw)}; }

Bytes withStatus(Bytes data, uint16_t sw = kOk) {
    data.push_back(static_cast<uint8_t>(sw >> 8));
    data.push_back(static_cast<uint8_t>(sw));
    return data;
}

uint16_t readBe16(const uint8_t *p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }
uint32_t readBe32(const uint8_t *p) {
    return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
           (static_cast<uint32_t>(p[2]) << 8) | p[3];
}

// Ensures a Transfer's cipher context is released with EVP_CIPHER_CTX_free whenever the transfer
// is reset or replaced.
struct CipherCtxFree {
    void operator()(EVP_CIPHER_CTX *ctx) const { EVP_CIPHER_CTX_free(ctx); }
};

}  // namespace

struct CryptoTFCard::Apdu {
    uint8_t ins = 0;
    uint8_t p1 = 0;
    uint8_t p2 = 0;
    Bytes data;
};

// One transfer in progress: a cipher, a certificate being written or read.
struct CryptoTFCard::Transfer {
    // The instruction that opened the transfer; pieces sent with any other instruction are
    // refused.
    uint8_t ins = 0;
    // The bytes expected in all (cipher, certificate write) or available (certificate read),
    // compared against done, the bytes moved so far.
    size_t total = 0;
    size_t done = 0;
    // The certificate index that a write stores to.
    uint32_t index = 0;
    // The bytes gathered for a write, or the copy of the certificate being read out.
    Bytes collected;
    std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree> cipher;
};

CryptoTFCard::CryptoTFCard() : CryptoTFCard(Config()) {}

CryptoTFCard::CryptoTFCard(Config config)
    : m_config(std::move(config)), m_pin(m_config.pin), m_pinSet(m_config.pinSet), m_tries(m_config.maxTries) {}

CryptoTFCard::~CryptoTFCard() = default;

FakeCcidReader::Handler CryptoTFCard::handler() {
    // The handler captures this pointer, so the card must outlive any reader that uses it.
    return [this](const Bytes &command) { return answer(command); };
}

// Queues a canned status for instruction ins; answer shows how times counts down.
void CryptoTFCard::refuse(uint8_t ins, uint16_t sw, int times) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_refusals.push_back({ins, sw, times});
}

void CryptoTFCard::clearRefusals() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_refusals.clear();
}

Bytes CryptoTFCard::answer(const Bytes &command) {
    std::lock_guard<std::mutex> lock(m_mutex);
    // The shortest command is the 4-byte header with no data.
    if (command.size() < 4) return status(kWrongLength);
    if (command[0] != kCla) return status(kBadCla);
    Apdu apdu;
    apdu.ins = command[1];
    apdu.p1 = command[2];
    apdu.p2 = command[3];
    // Data, when present, uses the extended form: 00, Lc high byte, Lc low byte, then exactly Lc
    // bytes, and no Le may follow. For example, 80 20 00 00 00 00 04 followed by four PIN bytes is
    // 11 bytes with Lc 4. A 5-byte short-form command fails here.
    if (command.size() > 4) {
        if (command.size() < 7 || command[4] != 0x00) return status(kWrongLength);
        const size_t lc = readBe16(&command[5]);
        if (command.size() != 7 + lc) return status(kWrongLength);
        apdu.data.assign(command.begin() + 7, command.end());
    }
    // The first refusal queued for this instruction wins, ahead of every other check. A positive
    // count is used up one answer at a time and the entry is removed when it reaches zero, while a
    // count of zero or below never expires.
    for (auto it = m_refusals.begin(); it != m_refusals.end(); ++it) {
        if (it->ins != apdu.ins) continue;
        const uint16_t sw = it->sw;
        if (it->times > 0 && --it->times == 0) m_refusals.erase(it);
        return status(sw);
    }
    if (const uint16_t refused = headerStatus(apdu)) return status(refused);
    // Only when the configuration requires a PIN do guarded instructions need a successful verify
    // since the last 8E, PIN set or change, or failed attempt.
    if (guarded(apdu.ins) && m_config.requirePIN && !m_verified) return status(kNeedPIN);
    return dispatch(apdu);
}

bool CryptoTFCard::guarded(uint8_t ins) const {
    switch (ins) {
        // These are key generation and import, both ciphers, key destruction, and certificate
        // write and delete; reading certificates (84) and public keys (4A) is not guarded.
        case 0x48: case 0x4C: case 0x4E: case 0x50: case 0x52: case 0x54: case 0x82: case 0x86:
            return true;
        default:
            return false;
    }
}

// What the header and data of a command earn before it is carried out (0:
// none): P2 is 00 except where a command gives it a meaning (48, 4C, 4E and
// 82 check theirs themselves), P1 is 00 for the commands without one, and the
// commands that read or clear take no data.
uint16_t CryptoTFCard::headerStatus(const Apdu &apdu) {
    switch (apdu.ins) {
        case 0x20:
            return apdu.p1 != 0x00 || apdu.p2 != 0x00 ? kBadP1P2 : 0;
        case 0x8C:
        case 0x8E:
        case 0x56:
        case 0x88:
        case 0x92:
            if (apdu.p1 != 0x00 || apdu.p2 != 0x00) return kBadP1P2;
            return apdu.data.empty() ? 0 : kWrongLength;
        case 0x42:
        case 0x46:
        case 0x4A:
            if (apdu.p2 != 0x00) return kBadP1P2;
            return apdu.data.empty() ? 0 : kWrongLength;
        case 0x50:
        case 0x52:
        case 0x54:
        case 0x84:
        case 0x86:
            // These commands take data, so only P2 is checked here, and P1 is checked inside each
            // command.
            return apdu.p2 != 0x00 ? kBadP1P2 : 0;
        default:
            return 0;
    }
}

Bytes CryptoTFCard::dispatch(const Apdu &apdu) {
    // P1 names the key slot for 42, 46 and 4A, which accept only slots 1 to 3.
    const int slot = apdu.p1;
    const bool goodSlot = slot >= 1 && slot <= 3;
    switch (apdu.ins) {
        case 0x20:
            return verify(apdu);
        case 0x8A:
            return setPIN(apdu);
        case 0x8C:
            return withStatus({static_cast<uint8_t>(m_pinSet ? 1 : 0)});
        case 0x8E:
            m_verified = false;
            return status(kOk);
        case 0x42: {
            if (!goodSlot) return status(kBadP1P2);
            auto found = m_keyPairs.find(slot);
            if (found == m_keyPairs.end()) return status(kNoKey);
            const uint16_t g = found->second.generation;
            // Answers 'K', the slot, then the slot's generation number, high byte first.
            return withStatus({'K', static_cast<uint8_t>(slot), static_cast<uint8_t>(g >> 8), static_cast<uint8_t>(g)});
        }
        case 0x46:
            if (!goodSlot) return status(kBadP1P2);
            // Answers two flags: whether the slot holds a pair and whether a work key is loaded.
            return withStatus({static_cast<uint8_t>(m_keyPairs.count(slot)), static_cast<uint8_t>(!m_workKey.empty())});
        case 0x48:
            return generate(apdu);
        case 0x4A: {
            if (!goodSlot) return status(kBadP1P2);
            auto found = m_keyPairs.find(slot);
            if (found == m_keyPairs.end()) return status(kNoKey);
            // Answers the type byte (1 or 2, as set by generate) followed by the public bytes.
            Bytes out{found->second.type};
            out.insert(out.end(), found->second.publicKey.begin(), found->second.publicKey.end());
            return withStatus(out);
        }
        case 0x4C:
        case 0x4E:
            return importKey(apdu);
        case 0x50:
        case 0x52:
            return cipher(apdu);
        case 0x54:
            return destroy(apdu);
        case 0x56:
            return withStatus(m_config.identity);
        case 0x82:
            return writeCertificate(apdu);
        case 0x84:
            return readCertificate(apdu);
        case 0x86:
            return deleteCertificate(apdu);
        case 0x88: {
            const uint32_t free = freeSpaceLocked();
            // Answers the free certificate space as three bytes, high byte first.
            return withStatus({static_cast<uint8_t>(free >> 16), static_cast<uint8_t>(free >> 8), static_cast<uint8_t>(free)});
        }
        case 0x92:
            return withStatus(m_config.flashId);
        default:
            return status(kBadIns);
    }
}

Bytes CryptoTFCard::wrongPIN() {
    m_verified = false;
    // The counter stops at zero. The attempt that reaches zero answers 6983, and earlier attempts
    // answer 63Cx with the tries left in the low nibble, for example 63C4 when four are left.
    if (m_tries > 0) --m_tries;
    if (m_tries == 0) return status(kBlocked);
    return status(static_cast<uint16_t>(0x63C0 | (m_tries & 0x0F)));
}

Bytes CryptoTFCard::verify(const Apdu &apdu) {
    // Empty data only asks for the retry count and leaves it unchanged, even when no PIN is set.
    if (apdu.data.empty()) return withStatus({static_cast<uint8_t>(m_tries)});
    if (!m_pinSet) return status(kConditions);
    if (m_tries == 0) return status(kBlocked);
    if (apdu.data != m_pin) return wrongPIN();
    // A correct PIN restores the full retry count.
    m_tries = m_config.maxTries;
    m_verified = true;
    return status(kOk);
}

Bytes CryptoTFCard::setPIN(const Apdu &apdu) {
    const Bytes &d = apdu.data;
    if (apdu.p1 == 0x00) {
        if (m_pinSet) return status(kConditions);
        // The initial form is 0A, length, PIN. For example, 0A 04 31 32 33 34 passes because d[1]
        // is 4, which equals 6 - 2. A zero-length PIN fails the size check.
        if (d.size() < 3 || d[0] != 0x0A || d[1] != d.size() - 2 || d[1] > kMaxPIN) return status(kBadData);
        m_pin.assign(d.begin() + 2, d.end());
    } else if (apdu.p1 == 0x01) {
        if (!m_pinSet) return status(kConditions);
        if (m_tries == 0) return status(kBlocked);
        if (d.empty()) return status(kBadData);
        const size_t oldLength = d[0];
        // The change form is old length, old PIN, 0A, new length, new PIN. For example, 02 31 32
        // 0A 03 41 42 43 has old length 2, 0A at index 3, new length 3, and size 2 + 3 + 3 = 8.
        if (d.size() < oldLength + 4 || d[1 + oldLength] != 0x0A) return status(kBadData);
        const size_t newLength = d[2 + oldLength];
        if (d.size() != oldLength + 3 + newLength || newLength == 0 || newLength > kMaxPIN) return status(kBadData);
        // The lengths must agree as well as the bytes, and a wrong old PIN costs a try just like a
        // failed verify.
        if (!std::equal(d.begin() + 1, d.begin() + 1 + static_cast<long>(oldLength), m_pin.begin(), m_pin.end()))
            return wrongPIN();
        m_pin.assign(d.begin() + 3 + static_cast<long>(oldLength), d.end());
    } else {
        return status(kBadP1P2);
    }
    // Either form resets the retry count and requires a new verify.
    m_pinSet = true;
    m_tries = m_config.maxTries;
    m_verified = false;
    return status(kOk);
}

Bytes CryptoTFCard::generate(const Apdu &apdu) {
    // The data is the single slot byte, 1 to 3.
    if (apdu.data.size() != 1 || apdu.data[0] < 1 || apdu.data[0] > 3) return status(kBadData);
    KeyPair pair;
    size_t size = 0;
    if (apdu.p1 == 0x01 && apdu.p2 <= 2) {
        // P2 picks 128, 144 or 256 public bytes for type 1.
        const size_t sizes[] = {128, 144, 256};
        size = sizes[apdu.p2];
        pair.type = 1;
    } else if (apdu.p1 == 0x02 && apdu.p2 == 0x00) {
        size = 64;
        pair.type = 2;
    } else {
        return status(kBadP1P2);
    }
    pair.publicKey.resize(size);
    // The public key is random bytes of the chosen size.
    if (RAND_bytes(pair.publicKey.data(), static_cast<int>(size)) != 1) return status(0x6F00);
    // A single counter serves all slots, so each generation gets a higher number; any existing
    // pair in the slot is replaced.
    pair.generation = ++m_generations;
    m_keyPairs[apdu.data[0]] = pair;
    return status(kOk);
}

Bytes CryptoTFCard::importKey(const Apdu &apdu) {
    if (apdu.p1 != 0x00 || (apdu.p2 != 1 && apdu.p2 != 2)) return status(kBadP1P2);
    const Bytes &d = apdu.data;
    if (apdu.ins == 0x4C) {
        // After the 13-byte head, main-key data must start with 10 and carry at least one more
        // byte. The bytes after the 10 are stored as main key P2, replacing any earlier one.
        if (d.size() <= kBlockHead + 1 || d[kBlockHead] != 0x10) return status(kBadData);
        m_mainKeys[apdu.p2] = Bytes(d.begin() + kBlockHead + 1, d.end());
        return status(kOk);
    }
    // The data must be exactly the head, 16 key bytes and 2 trailing bytes, which are not kept.
    if (d.size() != kBlockHead + 16 + 2) return status(kWrongLength);
    m_workKey.assign(d.begin() + kBlockHead, d.begin() + kBlockHead + 16);
    return status(kOk);
}

uint16_t CryptoTFCard::takePiece(const Apdu &apdu, Bytes *piece) {
    // Pieces must use the instruction that opened the transfer, and with no transfer open the
    // answer is 6985.
    if (!m_transfer || m_transfer->ins != apdu.ins) return kConditions;
    const size_t n = apdu.data.size();
    const size_t left = m_transfer->total - m_transfer->done;
    bool fits = false;
    // A middle piece (P1 01) must be exactly 4000 bytes and leave something over, and the last
    // piece (P1 02) must be exactly the remainder. For example, 9000 bytes go as 4000, 4000, then
    // a last 1000. A total of exactly 4000 must be sent as one last piece.
    if (apdu.p1 == 0x01) fits = n == kPieceLength && n < left;
    else if (apdu.p1 == 0x02) fits = n <= kPieceLength && n == left;
    else return kBadP1P2;
    if (!fits) {
        // A piece that does not fit abandons the whole transfer, so the caller must start over
        // with P1 00.
        m_transfer.reset();
        return kWrongLength;
    }
    m_transfer->done += n;
    *piece = apdu.data;
    return kOk;
}

Bytes CryptoTFCard::cipher(const Apdu &apdu) {
    if (apdu.p1 == 0x00) {
        if (apdu.data.size() != kBlockHead + 2) return status(kWrongLength);
        if (m_workKey.empty()) return status(kNoKey);
        // The total length of data to process, from 1 to 65535.
        const size_t total = readBe16(&apdu.data[kBlockHead]);
        if (total == 0) return status(kBadData);
        auto transfer = std::make_unique<Transfer>();
        transfer->ins = apdu.ins;
        transfer->total = total;
        transfer->cipher.reset(EVP_CIPHER_CTX_new());
        // The 13 head bytes followed by three zero bytes make the 16-byte initial counter.
        uint8_t counter[16] = {0};
        std::copy(apdu.data.begin(), apdu.data.begin() + kBlockHead, counter);
        // Runs SM4 in counter mode with the work key. The same keystream both encrypts and
        // decrypts, so 50 and 52 behave identically.
        if (!transfer->cipher ||
            EVP_EncryptInit_ex(transfer->cipher.get(), EVP_sm4_ctr(), nullptr, m_workKey.data(), counter) != 1)
            return status(0x6F00);
        // Replaces any transfer already in progress.
        m_transfer = std::move(transfer);
        return status(kOk);
    }
    Bytes piece;
    const uint16_t sw = takePiece(apdu, &piece);
    if (sw != kOk) return status(sw);
    Bytes out(piece.size());
    int written = 0;
    if (EVP_EncryptUpdate(m_transfer->cipher.get(), out.data(), &written, piece.data(),
                          static_cast<int>(piece.size())) != 1) {
        m_transfer.reset();
        return status(0x6F00);
    }
    out.resize(static_cast<size_t>(written));
    // The context keeps the keystream position from piece to piece, and the last piece closes the
    // transfer.
    if (apdu.p1 == 0x02) m_transfer.reset();
    return withStatus(out);
}

Bytes CryptoTFCard::destroy(const Apdu &apdu) {
    // P1 00 wipes the main and work keys but leaves the key pairs. P1 1 to 3 removes that slot's
    // pair and succeeds even when the slot is empty.
    if (apdu.p1 == 0x00) {
        m_mainKeys.clear();
        m_workKey.clear();
    } else if (apdu.p1 <= 3) {
        m_keyPairs.erase(apdu.p1);
    } else {
        return status(kBadP1P2);
    }
    return status(kOk);
}

Bytes CryptoTFCard::writeCertificate(const Apdu &apdu) {
    if (apdu.p1 == 0x00) {
        if (apdu.data.size() != 6) return status(kWrongLength);
        const size_t length = readBe16(&apdu.data[0]);
        const uint32_t index = readBe32(&apdu.data[2]);
        // P2 must repeat the low byte of the index.
        if (apdu.p2 != static_cast<uint8_t>(index)) return status(kBadP1P2);
        if (length == 0) return status(kBadData);
        auto old = m_certificates.find(index);
        const size_t reusable = old == m_certificates.end() ? 0 : old->second.size();
        // Space held by the certificate being replaced counts as free. For example, with capacity
        // 10000, 9000 bytes used and 3000 of them in this index, up to 4000 bytes fit.
        if (length > freeSpaceLocked() + reusable) return status(kNoSpace);
        auto transfer = std::make_unique<Transfer>();
        transfer->ins = apdu.ins;
        transfer->total = length;
        transfer->index = index;
        m_transfer = std::move(transfer);
        return status(kOk);
    }
    if (apdu.p2 != 0x00) return status(kBadP1P2);
    Bytes piece;
    const uint16_t sw = takePiece(apdu, &piece);
    if (sw != kOk) return status(sw);
    m_transfer->collected.insert(m_transfer->collected.end(), piece.begin(), piece.end());
    if (apdu.p1 == 0x02) {
        // The certificate is stored only when the last piece arrives, so an abandoned write leaves
        // the old certificate in place.
        m_certificates[m_transfer->index] = m_transfer->collected;
        m_transfer.reset();
    }
    return status(kOk);
}

Bytes CryptoTFCard::readCertificate(const Apdu &apdu) {
    if (apdu.p1 == 0x00) {
        if (apdu.data.size() != 4) return status(kWrongLength);
        auto found = m_certificates.find(readBe32(apdu.data.data()));
        if (found == m_certificates.end()) return status(kNotFound);
        auto transfer = std::make_unique<Transfer>();
        transfer->ins = apdu.ins;
        transfer->total = found->second.size();
        // The read works on a copy, so rewriting or deleting the certificate mid-read does not
        // change what is returned.
        transfer->collected = found->second;
        m_transfer = std::move(transfer);
        const size_t total = m_transfer->total;
        // Answers the certificate length in two bytes, high byte first.
        return withStatus({static_cast<uint8_t>(total >> 8), static_cast<uint8_t>(total)});
    }
    if (apdu.p1 != 0x01 && apdu.p1 != 0x02) return status(kBadP1P2);
    if (apdu.data.size() != 2) return status(kWrongLength);
    // Pieces must use the instruction that opened the read.
    if (!m_transfer || m_transfer->ins != apdu.ins) return status(kConditions);
    const size_t asked = readBe16(apdu.data.data());
    if (asked > kPieceLength) return status(kWrongLength);
    // Gives at most what remains, so asking past the end yields empty data. Unlike write pieces,
    // read pieces need no fixed length.
    const size_t n = std::min(asked, m_transfer->total - m_transfer->done);
    const auto from = m_transfer->collected.begin() + static_cast<long>(m_transfer->done);
    Bytes out(from, from + static_cast<long>(n));
    m_transfer->done += n;
    // P1 02 closes the transfer whatever remains unread.
    if (apdu.p1 == 0x02) m_transfer.reset();
    return withStatus(out);
}

Bytes CryptoTFCard::deleteCertificate(const Apdu &apdu) {
    if (apdu.p1 == 0x00) {
        if (!apdu.data.empty()) return status(kWrongLength);
        // P1 00 removes every certificate.
        m_certificates.clear();
        return status(kOk);
    }
    if (apdu.p1 != 0x01) return status(kBadP1P2);
    if (apdu.data.size() != 4) return status(kWrongLength);
    if (m_certificates.erase(readBe32(apdu.data.data())) == 0) return status(kNotFound);
    return status(kOk);
}

uint32_t CryptoTFCard::freeSpaceLocked() const {
    size_t used = 0;
    for (const auto &c : m_certificates) used += c.second.size();
    // Returns the capacity minus the stored bytes, clamped at zero. Callers must already hold the
    // mutex, which is not recursive.
    return used >= m_config.capacity ? 0 : static_cast<uint32_t>(m_config.capacity - used);
}

Bytes CryptoTFCard::pin() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    // An unset PIN reads as empty even when the configuration supplied bytes.
    return m_pinSet ? m_pin : Bytes();
}

int CryptoTFCard::triesLeft() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_tries;
}

bool CryptoTFCard::verified() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_verified;
}

bool CryptoTFCard::hasKeyPair(int slot) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_keyPairs.count(slot) != 0;
}

CryptoTFCard::KeyPair CryptoTFCard::keyPair(int slot) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    auto found = m_keyPairs.find(slot);
    // A missing slot gives a default KeyPair.
    return found == m_keyPairs.end() ? KeyPair() : found->second;
}

Bytes CryptoTFCard::mainKey(int which) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    auto found = m_mainKeys.find(which);
    return found == m_mainKeys.end() ? Bytes() : found->second;
}

Bytes CryptoTFCard::workKey() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_workKey;
}

std::map<uint32_t, Bytes> CryptoTFCard::certificates() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_certificates;
}

uint32_t CryptoTFCard::freeSpace() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return freeSpaceLocked();
}

}  // namespace bvemu
