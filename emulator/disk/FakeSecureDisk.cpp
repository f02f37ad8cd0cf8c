/*
 * Runs the secure disk's device side. onWrite deciphers the data when keyed and, behind the WRITE
 * BUFFER block, checks the 512-byte command block and restarts the busy countdown. onRead answers
 * READ BUFFER with busy markers and then the reply block, and any other block with the raw data,
 * each enciphered by seal.
 */
#include "emulator/disk/FakeSecureDisk.h"

#include <cstring>

#include "emulator/disk/DiskDeviceMath.h"

namespace bvemu {
namespace disk {

namespace {

const unsigned char kWriteBuffer[16] = {0x3B, 0x02, 0x05, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x01, 0x4F, 0x00};
const unsigned char kReadBuffer[16] = {0x3C, 0x01, 0x05, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x01, 0x4F, 0x00};

// Compares all 16 bytes exactly; a block of any other length never matches.
bool is(const Bytes &cdb, const unsigned char (&block)[16]) {
    return cdb.size() == 16 && std::memcmp(cdb.data(), block, 16) == 0;
}

}  // namespace

void FakeSecureDisk::setKey(const Bytes &key) {
    std::lock_guard<std::mutex> hold(m_lock);
    m_key = key;
}

void FakeSecureDisk::setBusyReads(size_t count) {
    std::lock_guard<std::mutex> hold(m_lock);
    m_busy = count;
    // Also arms the countdown at once, so busy markers come before the first reply even when no
    // command has been written.
    m_busyLeft = count;
}

void FakeSecureDisk::setReply(unsigned char cmd, unsigned char status, const Bytes &data) {
    std::lock_guard<std::mutex> hold(m_lock);
    m_replyBlock = secureDiskReplyBlock(cmd, status, data);
}

void FakeSecureDisk::setReplyBlock(const Bytes &block) {
    std::lock_guard<std::mutex> hold(m_lock);
    m_replyBlock = block;
}

void FakeSecureDisk::setRawData(const Bytes &data) {
    std::lock_guard<std::mutex> hold(m_lock);
    m_raw = data;
}

FakeSecureDisk::Command FakeSecureDisk::lastCommand() const {
    std::lock_guard<std::mutex> hold(m_lock);
    return m_last;
}

Bytes FakeSecureDisk::seal(Bytes plain) const {
    // Only a 32-byte key enciphers, in place; if the cipher fails, the reply is empty.
    if (m_key.size() == 32 && !aes256Ecb(m_key.data(), plain, true)) return Bytes();
    return plain;
}

uint32_t FakeSecureDisk::onWrite(const Bytes &out) {
    Command c;
    Bytes data;
    if (!splitTransfer(out, c.cdb, data)) return DEVIO_COMMAND_INVALID;
    if (m_key.size() == 32 && !aes256Ecb(m_key.data(), data, false)) return DEVIO_COMMAND_INVALID;
    c.plain = data;
    c.framed = is(c.cdb, kWriteBuffer);
    if (c.framed) {
        if (data.size() != 512) return DEVIO_COMMAND_INVALID;
        Bytes body;
        // The extracted body is not kept; only the CRC and trailer results reach lastCommand.
        secureDiskCommandBody(data, body, c.crcOk, c.trailerOk);
        m_busyLeft = m_busy;
    }
    m_last = c;
    return DEVIO_OK;
}

uint32_t FakeSecureDisk::onRead(const Bytes &out, size_t, Bytes &reply) {
    Bytes cdb, data;
    if (!splitTransfer(out, cdb, data) || !data.empty()) return DEVIO_COMMAND_INVALID;
    if (!is(cdb, kReadBuffer)) {
        reply = seal(m_raw);
        return DEVIO_OK;
    }
    if (m_busyLeft > 0) {
        --m_busyLeft;
        Bytes busy(512, 0);
        busy[1] = 0xD0;
        busy[3] = 0x01;
        reply = seal(busy);
        return DEVIO_OK;
    }
    // With no reply block set, the reply is the block built from command 0, status 0 and no data.
    reply = seal(m_replyBlock.empty() ? secureDiskReplyBlock(0, 0, Bytes()) : m_replyBlock);
    return DEVIO_OK;
}

}  // namespace disk
}  // namespace bvemu
