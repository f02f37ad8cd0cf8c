// An emulated Tarsk module: a fingerprint module behind a mass-storage
// interface, reachable through the DeviceIo registry under device type 34.
//
// Every transfer starts with a request block, the byte 10 and a 16-byte command
// block:
//   mode 1   10 | EF 01 | 14 x 00 | module packet   the module takes a command
//   mode 2   10 | EF 02 | 14 x 00                   the module hands back a block
// The module packet is EF 01 FF FF 00 flag L(2) body CRC(2), CRC-16/KERMIT over
// the body, high byte first; with a key the body is SM4-CBC (PKCS#7). The
// module answers each command through the test's handler (payload in, reply
// payload out) and keeps the reply until the host reads: the read returns up
// to the count asked, the reply packet followed by filler. A malformed request
// block is refused with DEVIO_COMMAND_INVALID; a command whose CRC is wrong is
// answered with status FF, an enciphered command to a module without a key
// with status FA.
//
// Written apart from the library: its own parser, the emulated module's CRC
// and SM4 (emulator/module/).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "COSAPI/DeviceIo/DeviceIo.h"

namespace bvemu {

constexpr int kTarskDeviceType = 34;

class TarskMassStorage {
public:
    using Bytes = std::vector<uint8_t>;
    // Command payload (command byte and data) in, reply payload (status byte
    // and data) out; an empty reply leaves nothing to read but filler.
    using Handler = std::function<Bytes(const Bytes &payload)>;

    struct Faults {
        uint8_t filler = 0x00;      // the bytes behind the reply packet
        size_t blockSize = 0;       // bytes a read returns at most (0: the count asked)
        bool corruptCrc = false;    // the reply's CRC is off by one
        bool plainReplies = false;  // replies leave plain even to enciphered commands
        uint32_t failNext = 0;      // the next transfer fails with this DeviceIo code
    };

    // One transfer as the module saw it.
    struct Transfer {
        uint32_t mode = 0;
        Bytes written;     // request block and anything after it
        size_t asked = 0;  // bytes asked for (mode 2)
        size_t answered = 0;
    };

    // One command the module took.
    struct Command {
        bool enciphered = false;
        Bytes payload;  // deciphered when it came enciphered
    };

    explicit TarskMassStorage(Handler handler) : m_handler(std::move(handler)) {}

    // 16-byte key and IV: enciphered commands are deciphered and answered
    // enciphered. An empty key makes the module plain again.
    void setKey(const Bytes &key, const Bytes &iv);
    // The next read returns these bytes (cut to the count asked) in place of
    // the pending reply.
    void setRawReply(const Bytes &block);
    Faults &faults() { return m_faults; }

    uint32_t exchange(const _deviceContext *context, const uint8_t *out, size_t n, uint8_t *in, size_t *inLength);

    std::vector<Transfer> transfers() const;
    std::vector<Command> commands() const;

    // The module packet around a body as the module sends it.
    static Bytes packet(const Bytes &body, bool enciphered);

private:
    void takeCommand(const Bytes &packetBytes, std::unique_lock<std::mutex> &lock);

    Handler m_handler;
    mutable std::mutex m_mutex;
    Faults m_faults;
    Bytes m_key;
    Bytes m_iv;
    Bytes m_pending;
    std::optional<Bytes> m_raw;
    std::vector<Transfer> m_transfers;
    std::vector<Command> m_commands;
};

// Registers device type 34's I/O functions; modules are found by the names
// attached below.
uint32_t registerTarskDeviceType();
void attachTarsk(const std::string &name, TarskMassStorage *module);
void detachTarsk(const std::string &name);

}  // namespace bvemu
