/*
 * Emulates the module behind a DeviceIo user device type, with exchange as the single entry point
 * for every transfer. exchange logs each transfer and checks its request block; on a write it
 * passes the bytes after that block to takeCommand. takeCommand validates the module packet,
 * deciphers it when it is flagged and a key is set, and runs the handler with the mutex released.
 * It then frames the reply into m_pending, and the next read copies either m_pending or a one-shot
 * raw reply into the caller's buffer, padded or cut to size. The Faults settings alter these
 * steps, and the registry glue routes DeviceIo send calls from a handle to exchange.
 */
#include "emulator/misc/TarskMassStorage.h"

#include <algorithm>
#include <cstring>

#include "emulator/module/Crc16Kermit.h"
#include "emulator/module/Sm4Cbc.h"
#include "emulator/serial/NamedDevices.h"

namespace bvemu {

namespace {

// Length of the request block that opens every transfer: a write's module packet starts right
// after it, and a read must be exactly this long.
constexpr size_t kBlock = 17;
// Five sync bytes, the cipher flag, then the body length high byte first, so the length sits at
// offsets 6 and 7.
constexpr size_t kPacketHead = 8;
constexpr size_t kPacketCrc = 2;
constexpr uint8_t kStatusCrcError = 0xFF;
constexpr uint8_t kStatusNoKey = 0xFA;

// Two bytes high byte first: 01 02 gives 0x0102 = 258.
size_t be16(const uint8_t *p) { return (static_cast<size_t>(p[0]) << 8) | p[1]; }

void putBe16(TarskMassStorage::Bytes &out, size_t v) {
    out.push_back(static_cast<uint8_t>(v >> 8));
    out.push_back(static_cast<uint8_t>(v));
}

// 10, then EF and the direction, then 14 zeros.
bool isRequestBlock(const uint8_t *p, size_t n, uint8_t direction) {
    // The length is checked first so that the all_of below never reads past n.
    if (n < kBlock || p[0] != 0x10 || p[1] != 0xEF || p[2] != direction) return false;
    return std::all_of(p + 3, p + kBlock, [](uint8_t b) { return b == 0; });
}

}  // namespace

// takeCommand counts the module as keyed only while m_key is non-empty.
void TarskMassStorage::setKey(const Bytes &key, const Bytes &iv) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_key = key;
    m_iv = iv;
}

// Held as an optional so that an empty raw reply differs from none; the next read consumes it
// once.
void TarskMassStorage::setRawReply(const Bytes &block) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_raw = block;
}

// Example: body 01 02, not enciphered, gives EF 01 FF FF 00 00 00 02 01 02 followed by the body's
// CRC, high byte first.
TarskMassStorage::Bytes TarskMassStorage::packet(const Bytes &body, bool enciphered) {
    Bytes out = {0xEF, 0x01, 0xFF, 0xFF, 0x00, static_cast<uint8_t>(enciphered ? 1 : 0)};
    putBe16(out, body.size());
    out.insert(out.end(), body.begin(), body.end());
    putBe16(out, crc16Kermit(body.data(), body.size()));
    return out;
}

// Under the lock; the handler runs with it released.
void TarskMassStorage::takeCommand(const Bytes &p, std::unique_lock<std::mutex> &lock) {
    // Any unread earlier reply is dropped, so a write that is ignored leaves only filler for the
    // next read.
    m_pending.clear();
    const uint8_t sync[5] = {0xEF, 0x01, 0xFF, 0xFF, 0x00};
    // The declared length must fit the packet exactly: with L = 3 the packet is 8 + 3 + 2 = 13
    // bytes, and any other size is ignored without a reply.
    if (p.size() < kPacketHead + kPacketCrc || !std::equal(sync, sync + 5, p.begin()) ||
        p.size() != kPacketHead + be16(&p[6]) + kPacketCrc) {
        return;  // no packet: nothing to answer
    }
    const size_t n = be16(&p[6]);
    const Bytes body(p.begin() + kPacketHead, p.begin() + static_cast<std::ptrdiff_t>(kPacketHead + n));
    Command command;
    // Only the low bit of the flag byte counts.
    command.enciphered = (p[5] & 1) != 0;
    const bool keyed = !m_key.empty();
    Bytes reply;
    // The CRC is checked before deciphering, so a bad CRC is answered FF even for an enciphered
    // command to a module without a key.
    if (crc16Kermit(body.data(), body.size()) != be16(&p[kPacketHead + n])) {
        reply = {kStatusCrcError};
    } else if (command.enciphered && (!keyed || !sm4CbcDecrypt(m_key, m_iv, body, &command.payload))) {
        reply = {kStatusNoKey};
    } else {
        if (!command.enciphered) command.payload = body;
        // Only commands that pass both checks reach the command log.
        m_commands.push_back(command);
        Handler handler = m_handler;
        // The lock is dropped around the handler so that the handler can call back into the
        // module, for example transfers(), without deadlocking on the mutex; it is retaken before
        // m_pending is touched.
        lock.unlock();
        reply = handler ? handler(command.payload) : Bytes();
        lock.lock();
    }
    // No handler, or an empty reply from it, leaves m_pending empty.
    if (reply.empty()) return;
    // This also covers FF and FA: FA goes out enciphered only when a key is set and deciphering
    // failed.
    const bool encipher = command.enciphered && keyed && !m_faults.plainReplies;
    Bytes sent = reply;
    // If enciphering fails, no reply is queued.
    if (encipher && !sm4CbcEncrypt(m_key, m_iv, reply, &sent)) return;
    m_pending = packet(sent, encipher);
    // Flips the low bit of the CRC's low byte, which is the last byte of the packet.
    if (m_faults.corruptCrc) m_pending.back() ^= 0x01;
}

uint32_t TarskMassStorage::exchange(const _deviceContext *context, const uint8_t *out, size_t n, uint8_t *in,
                                    size_t *inLength) {
    // These checks return before the transfer is logged, so such calls leave no trace.
    if (context == nullptr || (n != 0 && out == nullptr)) return DEVIO_ARGUMENTBAD;
    std::unique_lock<std::mutex> lock(m_mutex);
    Transfer transfer;
    transfer.mode = context->mode;
    transfer.written.assign(out, out + n);
    transfer.asked = (in != nullptr && inLength != nullptr) ? *inLength : 0;
    m_transfers.push_back(transfer);
    // The index is kept so that answered can be filled in after the copy.
    const size_t index = m_transfers.size() - 1;
    // failNext is one-shot; the transfer stays logged with answered 0, and any pending reply
    // survives for a later read.
    if (m_faults.failNext != 0) {
        const uint32_t code = m_faults.failNext;
        m_faults.failNext = 0;
        return code;
    }

    if (context->mode == DEVIO_MODE_WRITE) {
        // A write returns DEVIO_OK once the block is well formed, even when takeCommand ignores or
        // refuses the packet.
        if (!isRequestBlock(out, n, 0x01)) return DEVIO_COMMAND_INVALID;
        takeCommand(Bytes(out + kBlock, out + n), lock);
        return DEVIO_OK;
    }
    if (context->mode != DEVIO_MODE_READ) return DEVIO_CALL_NOT_SUPPORTED;
    if (n != kBlock || !isRequestBlock(out, n, 0x02)) return DEVIO_COMMAND_INVALID;
    if (in == nullptr || inLength == nullptr) return DEVIO_ARGUMENTBAD;

    Bytes block;
    // A raw reply takes precedence but leaves m_pending untouched for the read after it.
    if (m_raw) {
        block = *m_raw;
        m_raw.reset();
    } else {
        block = m_pending;
        m_pending.clear();
    }
    // Example: with 64 asked, blockSize 32 and a 13-byte reply, the read returns the 13 bytes plus
    // 19 filler bytes, 32 in all; a 40-byte raw block is cut to 32.
    size_t size = *inLength;
    if (m_faults.blockSize != 0) size = std::min(size, m_faults.blockSize);
    if (block.size() < size) block.resize(size, m_faults.filler);
    block.resize(size);
    // A size of 0 copies nothing and reports 0 bytes.
    if (!block.empty()) std::memcpy(in, block.data(), block.size());
    *inLength = block.size();
    m_transfers[index].answered = block.size();
    return DEVIO_OK;
}

std::vector<TarskMassStorage::Transfer> TarskMassStorage::transfers() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_transfers;
}

std::vector<TarskMassStorage::Command> TarskMassStorage::commands() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_commands;
}

// ---- registry glue -----------------------------------------------------------------

namespace {

using Modules = NamedDevices<TarskMassStorage>;

uint32_t sendTarsk(void *handle, _deviceContext *context, const unsigned char *out, size_t outLength,
                   unsigned char *in, size_t *inLength) {
    // The handle is taken as the module pointer; a null one is refused before exchange.
    auto *module = static_cast<TarskMassStorage *>(handle);
    if (module == nullptr) return DEVIO_ARGUMENTBAD;
    return module->exchange(context, out, outLength, in, inLength);
}

// This device type offers no reset.
uint32_t noReset(void *, void *, unsigned char *, size_t *) { return DEVIO_CALL_NOT_SUPPORTED; }

}  // namespace

uint32_t registerTarskDeviceType() {
    // Enumeration and connection go through the name registry, so a module is reachable only while
    // it is attached.
    const DeviceIoFuncList list = {Modules::enumerate, Modules::connect, Modules::disconnect, sendTarsk, noReset};
    return DeviceIo_AddUserDeviceType(kTarskDeviceType, &list);
}

void attachTarsk(const std::string &name, TarskMassStorage *module) { Modules::attach(name, module); }

void detachTarsk(const std::string &name) { Modules::detach(name); }

}  // namespace bvemu
