// The crypto TF card's secure element as the card answers it: a model that a
// FakeCcidReader attached under the TF card's device types (38, 40;
// OneExchangeDevices.h) hands every command to.
//
// Commands are APDUs of class 80 in the extended-length form (CLA INS P1 P2,
// then nothing, or 00, the data length high byte first and the data); the
// answer is the answer data followed by the status word. Another class answers
// 6E00, a malformed length 6700, an unknown INS 6D00; a P1 or P2 that the
// command does not take 6A86 and data to a command that takes none 6700
// (before the PIN guard).
//
//   20  verify PIN        data: the PIN; 9000, 63Cx (x tries left) or 6983 once blocked.
//                         Without data: answers the tries left (one byte).
//   8A  set PIN           P1 0 initialise (0A, length, PIN; 6985 when a PIN is set),
//                         P1 1 change (old length, old PIN, 0A, new length, new PIN).
//   8C  PIN state         one byte: 1 when a PIN is set.     8E  forget a verified PIN.
//   42  key id (slot)     4 bytes 'K', slot, generation count (2 bytes); 6A88 without a key pair.
//   46  key state (slot)  2 bytes: key pair present, work key present.
//   48  generate          P1 1 P2 0/1/2: RSA 1024/1152/2048, P1 2 P2 0: SM2; data: the slot.
//   4A  export (slot)     type byte (1 RSA, 2 SM2) and the public key.
//   4C  main key          P2 1 or 2; data: 13 bytes, 10, the key block.
//   4E  work key          P2 1 or 2; data: 13 bytes, 16 key bytes, 2 bytes (31 in all).
//   50  encrypt / 52 decrypt: P1 0 opens (13-byte identifier, BE16 total); the data
//                         follows in pieces of at most 4000 bytes, P1 1 (exactly 4000,
//                         more to follow) and P1 2 (the rest); each piece is answered
//                         with its share of the result: SM4-CTR under the work key with
//                         the identifier, zero-padded, as the initial counter.
//   54  destroy           P1 0 the main and work keys, P1 1 to 3 the key pair of that slot.
//   56  identity          the 13-byte identity.        92  flash id: 8 bytes.
//   82  write certificate P1 0, P2 the index's low byte: BE16 length, BE32 index;
//                         then pieces as for encryption (P2 0), stored on the last one.
//   84  read certificate  P1 0: BE32 index -> BE16 total (6A82 when there is none);
//                         P1 1 and 2: BE16 count (at most 4000) -> the next bytes.
//   86  delete            P1 1: BE32 index (6A82 when there is none); P1 0: all.
//   88  free space        3 bytes, high first: capacity minus the stored certificates.
//
// With requirePIN set (the default), generating, importing, ciphers,
// destroying and certificate writes and deletions answer 6982 until the PIN
// is verified. refuse() makes chosen commands answer a chosen status word.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "emulator/ccid/FakeCcidReader.h"

namespace bvemu {

class CryptoTFCard {
public:
    struct Config {
        bool pinSet = true;
        Bytes pin = {'1', '2', '3', '4', '5', '6'};
        int maxTries = 3;
        bool requirePIN = true;
        Bytes identity = {'T', 'F', 'C', 'A', 'R', 'D', '-', '0', '1', 0x01, 0x02, 0x03, 0x04};
        Bytes flashId = {0xC8, 0x40, 0x18, 0x00, 0x12, 0x34, 0x56, 0x78};
        uint32_t capacity = 0x010000;  // bytes for certificates
    };

    struct KeyPair {
        uint8_t type = 0;  // 1 RSA, 2 SM2
        Bytes publicKey;
        uint16_t generation = 0;
    };

    CryptoTFCard();
    explicit CryptoTFCard(Config config);
    ~CryptoTFCard();
    CryptoTFCard(const CryptoTFCard &) = delete;
    CryptoTFCard &operator=(const CryptoTFCard &) = delete;

    // The reader's handler: every command goes to answer().
    FakeCcidReader::Handler handler();
    Bytes answer(const Bytes &command);

    // The next `times` commands with this INS answer sw alone (times 0: until clearRefusals()).
    void refuse(uint8_t ins, uint16_t sw, int times = 1);
    void clearRefusals();

    // What the card holds.
    Bytes pin() const;
    int triesLeft() const;
    bool verified() const;
    bool hasKeyPair(int slot) const;
    KeyPair keyPair(int slot) const;
    Bytes mainKey(int which) const;
    Bytes workKey() const;
    std::map<uint32_t, Bytes> certificates() const;
    uint32_t freeSpace() const;

private:
    struct Transfer;
    struct Apdu;

    static uint16_t headerStatus(const Apdu &apdu);
    Bytes dispatch(const Apdu &apdu);
    Bytes verify(const Apdu &apdu);
    Bytes setPIN(const Apdu &apdu);
    Bytes generate(const Apdu &apdu);
    Bytes importKey(const Apdu &apdu);
    Bytes cipher(const Apdu &apdu);
    Bytes destroy(const Apdu &apdu);
    Bytes writeCertificate(const Apdu &apdu);
    Bytes readCertificate(const Apdu &apdu);
    Bytes deleteCertificate(const Apdu &apdu);
    // A piece of an open transfer of this INS; 0 with its bytes when accepted.
    uint16_t takePiece(const Apdu &apdu, Bytes *piece);
    bool guarded(uint8_t ins) const;
    Bytes wrongPIN();
    uint32_t freeSpaceLocked() const;

    mutable std::mutex m_mutex;
    Config m_config;
    Bytes m_pin;
    bool m_pinSet;
    int m_tries;
    bool m_verified = false;
    std::map<int, KeyPair> m_keyPairs;
    uint16_t m_generations = 0;
    std::map<int, Bytes> m_mainKeys;
    Bytes m_workKey;
    std::map<uint32_t, Bytes> m_certificates;
    std::unique_ptr<Transfer> m_transfer;
    struct Refusal {
        uint8_t ins;
        uint16_t sw;
        int times;
    };
    std::vector<Refusal> m_refusals;
};

}  // namespace bvemu
