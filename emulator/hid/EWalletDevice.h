// The e-wallet's own commands behind an EWalletModel (which keeps its channels
// and cipher): install model().asHandler() on a FakeHidDevice.
//
// It holds two RSA key pairs (RsaKeyPair::shared, exponent 65537): the maker's
// signing pair, whose modulus the host must know (the e-wallet signing modulus
// setting), and its own key-transport pair. Short APDUs only (ISO/IEC 7816-4
// short form; bytes in no short form, the extended form among them, answer
// 6700). Its own commands, class 80, P1 P2 00 00:
//
//   4A   case 2, Le 00: its key-transport modulus M, 9000
//   4E   case 2, Le 00: its signature over what 4A answers (PKCS#1 v1.5,
//        SHA-256, signing pair), 9000
//   7A   case 3, data M bytes under raw RSA with M, deciphered into the block
//        00 | n | key (n bytes) | BB...; a good block gives the model the key
//        (zero bytes after it up to 32, IV 16 zero bytes) on channel
//        (answer byte - 0x40), answering the answer byte and 9000; a bad one
//        answers 6A80 and changes nothing. So a modulus over 255 bytes can
//        carry no key: no short Lc counts its block.
//   7B   case 2, Le 00: drops the key, 9000
//   any other INS: its INS byte and 9000 (so tests see what came through)
//
// One of its own commands with another class answers 6E00, with other P1 or
// P2 6A86, in another case or with other lengths 6700. Faults: refuse(INS,
// SW) makes a command answer that status word; replace4A / replace4E answer
// chosen bytes before 9000 (4E then signs 4A's bytes); signWithOtherKey signs with a pair the host does
// not know; the 7A answer byte is a setting (0x50 gives channel 0x10).
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <vector>

#include "emulator/hid/EWalletModel.h"

namespace bvemu {

class EWalletDevice {
public:
    struct Config {
        int signingBits = 1024;
        int transportBits = 1024;
    };

    EWalletDevice() : EWalletDevice(Config()) {}
    explicit EWalletDevice(Config config);

    EWalletModel &model() { return m_model; }
    Bytes signingModulus() const;
    Bytes transportModulus() const;

    void refuse(uint8_t ins, uint16_t sw);
    void replace4A(const Bytes &data);
    void replace4E(const Bytes &data);
    void signWithOtherKey(bool on);
    void setChannelAnswer(uint8_t byte);
    // 7A answers 9000 alone.
    void emptyKeyAnswer(bool on);

    // What it took: the INS of every command (plain view), the key blocks it
    // deciphered, the key it holds now (empty when none).
    std::vector<uint8_t> commands() const;
    std::vector<Bytes> keyBlocks() const;
    Bytes key() const;

private:
    Bytes handle(const Bytes &apdu);
    Bytes takeKey(const Bytes &data);

    Config m_config;
    EWalletModel m_model;
    mutable std::mutex m_mutex;
    std::map<uint8_t, uint16_t> m_refused;
    std::optional<Bytes> m_replace4A;
    std::optional<Bytes> m_replace4E;
    bool m_otherKey = false;
    uint8_t m_channelAnswer = 0x50;
    bool m_emptyKeyAnswer = false;
    std::vector<uint8_t> m_commands;
    std::vector<Bytes> m_keyBlocks;
    Bytes m_key;
};

}  // namespace bvemu
