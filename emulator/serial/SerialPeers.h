// Devices for an emulated serial line, each speaking its own wire format,
// written from the device's side (the emulated module's CRC and cipher,
// emulator/module/Crc16Kermit.h and Sm4Cbc.h):
//
//   ModulePacketPeer  module packets  EF 01 FF FF 00 flag L(2) body CRC(2),
//                     SM4-CBC bodies when keyed, optional FF FF low-power prefix
//   LockPackagePeer   lock packages   EF 01 address(4) id L(2) content check(2)
//                     (sum check; id 00 carries a module command with a CRC)
//   DplPeer           text lines      'U' payload LF, replies 'U' hex LF
//   Frame6801Peer     6801 frames     4-byte head announcing N, then N bytes
//
// Each answers through a handler the test gives and has faults on request.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <mutex>
#include <string>
#include <vector>

#include "emulator/serial/SerialLine.h"

namespace bvemu {

using Bytes = std::vector<uint8_t>;

// Faults of the packet-speaking peers.
struct LineFaults {
    Bytes noise;                  // sent ahead of every reply
    size_t silentReplies = 0;     // the next n requests get no reply (kAlways: none ever)
    size_t splitAt = 0;           // >0: the reply leaves in two pieces, the second
    uint64_t splitGapMs = 0;      //     splitGapMs after the first
    size_t dropTail = 0;          // bytes cut off the end of each reply
    bool corruptCheck = false;    // CRC or checksum of each reply off by one
    uint64_t replyDelayMs = 0;    // the reply starts this long after the request

    static constexpr size_t kAlways = std::numeric_limits<size_t>::max();
};

// ---- module packets ------------------------------------------------------------------

class ModulePacketPeer : public SerialPeer {
public:
    // AsChannel: enciphered while keyed; AsRequest: enciphered when the request came so.
    enum class ReplyCipher { AsChannel, AsRequest, Plain, Enciphered };

    struct Request {
        bool lowPowerPrefix = false;
        bool enciphered = false;
        Bytes payload;  // deciphered when it came enciphered
    };

    // Gets a request's payload (command byte and data, or an APDU) and returns
    // the reply payload (status byte and data); an empty reply means silence.
    using Handler = std::function<Bytes(const Bytes &payload)>;

    explicit ModulePacketPeer(Handler handler) : m_handler(std::move(handler)) {}

    // Keyed (16-byte key and IV): requests must come enciphered and replies
    // leave enciphered.
    void setKey(const Bytes &key, const Bytes &iv);
    // Plain again: enciphered requests are no longer understood.
    void clearKey();
    // Requests must be preceded by FF FF.
    void expectLowPowerPrefix(bool on) { m_expectPrefix = on; }
    void setReplyCipher(ReplyCipher mode) { m_replyCipher = mode; }
    LineFaults &faults() { return m_faults; }

    std::vector<Request> requests() const;
    size_t badPackets() const;  // writes that were no well-formed packet (no reply)

    void onHostWrite(const Bytes &bytes, SerialLine &line) override;

    // A module packet around the body, as a device sends it.
    static Bytes packet(const Bytes &body, bool enciphered);

private:
    Handler m_handler;
    bool m_keyed = false;
    Bytes m_key;
    Bytes m_iv;
    bool m_expectPrefix = false;
    ReplyCipher m_replyCipher = ReplyCipher::AsChannel;
    LineFaults m_faults;
    mutable std::mutex m_mutex;
    std::vector<Request> m_requests;
    size_t m_badPackets = 0;
};

// ---- lock packages ---------------------------------------------------------------------

struct LockPackage {
    uint8_t identifier = 0;              // 01 command, 02 data, 07 ack, 08 end; 00 module command
    uint8_t address[4] = {0xFF, 0xFF, 0xFF, 0xFF};
    Bytes content;                       // what lies between L and the check
};

class LockPackagePeer : public SerialPeer {
public:
    // Gets each well-formed request and returns the packages to send back (none: silence).
    using Handler = std::function<std::vector<LockPackage>(const LockPackage &request)>;

    explicit LockPackagePeer(Handler handler) : m_handler(std::move(handler)) {}
    LineFaults &faults() { return m_faults; }

    std::vector<LockPackage> requests() const;
    size_t badPackages() const;

    void onHostWrite(const Bytes &bytes, SerialLine &line) override;

    // Sum check for identifiers other than 00, CRC of the content for 00.
    static Bytes encode(const LockPackage &package);
    // The package in exactly these bytes; false for anything else (wrong
    // sync, length or check).
    static bool decode(const Bytes &bytes, LockPackage *package);

private:
    Handler m_handler;
    LineFaults m_faults;
    mutable std::mutex m_mutex;
    std::vector<LockPackage> m_requests;
    size_t m_badPackages = 0;
};

// ---- DPL lines -------------------------------------------------------------------------

class DplPeer : public SerialPeer {
public:
    // Gets the payload of a request line (between U and LF) and returns the
    // reply bytes (data then status word); the peer writes them as a line.
    using Handler = std::function<Bytes(const std::string &payload)>;

    explicit DplPeer(Handler handler) : m_handler(std::move(handler)) {}
    LineFaults &faults() { return m_faults; }
    // Sent in place of the next replies, as they are (for malformed lines).
    void setRawReply(const Bytes &raw) { m_raw = raw; m_useRaw = true; }

    std::vector<std::string> requests() const;
    size_t badLines() const;

    void onHostWrite(const Bytes &bytes, SerialLine &line) override;

private:
    Handler m_handler;
    LineFaults m_faults;
    Bytes m_raw;
    bool m_useRaw = false;
    mutable std::mutex m_mutex;
    std::vector<std::string> m_requests;
    size_t m_badLines = 0;
};

// ---- 6801 frames ----------------------------------------------------------------------

class Frame6801Peer : public SerialPeer {
public:
    // Gets the bytes written and returns the reply's bytes after the head.
    using Handler = std::function<Bytes(const Bytes &request)>;

    explicit Frame6801Peer(Handler handler) : m_handler(std::move(handler)) {}
    LineFaults &faults() { return m_faults; }
    // The head announces this many bytes more than follow (may be negative).
    void setAnnounceExtra(int extra) { m_announceExtra = extra; }

    std::vector<Bytes> requests() const;

    void onHostWrite(const Bytes &bytes, SerialLine &line) override;

    static constexpr uint8_t kHead0 = 0x68;
    static constexpr uint8_t kHead1 = 0x01;

private:
    Handler m_handler;
    LineFaults m_faults;
    int m_announceExtra = 0;
    mutable std::mutex m_mutex;
    std::vector<Bytes> m_requests;
};

}  // namespace bvemu
