// The loaders of the serial modules, written from the loader's side; each
// keeps the image it received.
//
//   EncryptedLoader  the FP2 and Lock2 loaders: module command 0xEE with
//                    E0 04 (version text and two trailing bytes), E0 02 P1
//                    blocks (P1 0 first, 1 more, 2 last) deciphered with
//                    3DES-EDE3-ECB and PKCS#7 under the transfer key it builds
//                    from its own copy of the key inputs, E0 02 03 01 the
//                    SHA-256 of the image (00 when it matches what it
//                    received, else E2)
//   PayloadLoader    the FP loader: 0xEE E0 EE its information byte; every
//                    other 0xEE payload kept as it came
//   Q418Loader       the Q418 loader. Module side: 0xEE E0 04 its firmware id,
//                    0xEE E0 01 the number of packets it holds (16-bit,
//                    big-endian, then 00 00); any other module command is a
//                    packet of the image (kept, counted). Line side: each
//                    text line kept; "0060115200" switches its speed; answers
//                    90 00
//   Loader6801       the 6801 loader's 'R' frames (emulator/serial/SerialPeers.h,
//                    Frame6801Peer): base, memory, flash pages, programming,
//                    the flash digest, the routine and its marker, reset
//
// The loaders answer FC to E0 04, E0 01 and E0 02 whose P1, P2, fifth header
// byte or data are not the ones given above.
//
// Handlers take a request payload (command byte and data, or a frame) and give
// the reply payload (status byte and data). A refusal makes a chosen later
// command answer a chosen status.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "emulator/serial/SerialPeers.h"

namespace bvemu {

using LoaderBytes = std::vector<uint8_t>;

class EncryptedLoader {
public:
    // The key inputs the host's settings hold by default.
    static const std::array<uint8_t, 24> kDefaultKey;
    static const std::array<uint8_t, 16> kDefaultKeyBlock;

    struct State {
        LoaderBytes received;            // the deciphered image
        std::vector<int> blockKinds;     // P1 of each block taken (0, 1, 2)
        std::vector<size_t> cipherSizes; // enciphered length of each block
        int digestMatched = -1;          // -1 no digest yet, 0 it differed, 1 it matched
    };

    explicit EncryptedLoader(std::string version = "FP2LDR 1.3");

    LoaderBytes handle(const LoaderBytes &payload);
    // The `skip`+1-th block from now answers `status` and is not taken.
    void refuseBlock(size_t skip, uint8_t status);
    State state() const;

private:
    LoaderBytes block(uint8_t kind, const LoaderBytes &cipher);
    LoaderBytes digest(const LoaderBytes &data);

    const std::string m_version;
    mutable std::mutex m_mutex;
    State m_state;
    bool m_refuse = false;
    size_t m_refuseIn = 0;
    uint8_t m_refuseStatus = 0;
};

class PayloadLoader {
public:
    explicit PayloadLoader(uint8_t information = 0x06) : m_information(information) {}

    LoaderBytes handle(const LoaderBytes &payload);
    // The 0xEE payloads received (header, length and data), in order.
    std::vector<LoaderBytes> received() const;

private:
    const uint8_t m_information;
    mutable std::mutex m_mutex;
    std::vector<LoaderBytes> m_received;
};

class Q418Loader {
public:
    explicit Q418Loader(std::array<uint8_t, 4> firmwareId = {0x51, 0x34, 0x31, 0x38});
    Q418Loader(const Q418Loader &) = delete;
    Q418Loader &operator=(const Q418Loader &) = delete;

    // Both sides on one line: a write that starts with 'U' is a text line,
    // anything else a module packet.
    SerialPeer &peer() { return m_router; }
    DplPeer &linePeer() { return m_linePeer; }
    ModulePacketPeer &modulePeer() { return m_modulePeer; }

    // The module side.
    LoaderBytes handleModule(const LoaderBytes &payload);
    // The line side: a line's characters; the reply's bytes (data, status word).
    LoaderBytes handleLine(const std::string &line);

    // Packets the loader holds before the next update.
    void setHeld(uint16_t held);
    // The status word the line side answers (90 00 unless set); with any
    // other the line is not taken.
    void setLineStatus(uint16_t sw);
    // The packets received (instruction and data), in order.
    std::vector<LoaderBytes> packets() const;
    std::vector<std::string> lines() const;
    unsigned lineRate() const;

private:
    class Router : public SerialPeer {
    public:
        Router(SerialPeer &text, SerialPeer &packets) : m_text(text), m_packets(packets) {}
        void onHostWrite(const std::vector<uint8_t> &bytes, SerialLine &line) override;

    private:
        SerialPeer &m_text;
        SerialPeer &m_packets;
    };

    const std::array<uint8_t, 4> m_firmwareId;
    mutable std::mutex m_mutex;
    uint16_t m_held = 0;
    uint16_t m_lineStatus = 0x9000;
    std::vector<LoaderBytes> m_packets;
    std::vector<std::string> m_lines;
    unsigned m_rate = 0;
    DplPeer m_linePeer;
    ModulePacketPeer m_modulePeer;
    Router m_router;
};

class Loader6801 {
public:
    struct State {
        std::vector<std::pair<uint32_t, size_t>> programmed;  // address and length of each program command
        std::vector<uint16_t> bases;                           // the bases set, in order
        uint32_t erasedFrom = 0;
        uint32_t erasedPages = 0;
        unsigned routinesRun = 0;
        unsigned resets = 0;
        std::array<uint8_t, 3> speed{};
    };

    explicit Loader6801(std::string version = "6801 BOOT 2.0") : m_version(std::move(version)) {}

    // One frame; the reply's data (the peer adds the head).
    LoaderBytes handle(const LoaderBytes &frame);

    // The bytes at [address, address + length); 0xFF where nothing was written.
    LoaderBytes memory(uint32_t address, size_t length) const;
    State state() const;
    // Faults: the base echo is off by one; the marker is not written; the
    // digest the loader reports is off.
    void setEchoWrong(bool on);
    void setMarkerMissing(bool on);
    void setDigestWrong(bool on);

private:
    uint8_t byteAt(uint32_t address) const;

    const std::string m_version;
    mutable std::mutex m_mutex;
    std::map<uint32_t, uint8_t> m_memory;
    State m_state;
    uint16_t m_base = 0;
    LoaderBytes m_digest;
    bool m_echoWrong = false;
    bool m_markerMissing = false;
    bool m_digestWrong = false;
};

}  // namespace bvemu
