/*
 * Parses each command written to the customer disk as a "SAFE" frame, records it as the last
 * command and queues its answer: empty sectors, busy frames, then an "EFAS" frame. The answer
 * comes from deviceAnswer when device commands are served, else from the responder, else from the
 * status and payload last set. Setters and readers hold m_lock; onCommand and its helpers take no
 * lock of their own.
 */
#include "emulator/disk/FakeCustomerDisk.h"

#include <cstring>

#include "emulator/disk/DiskDeviceMath.h"

namespace bvemu {
namespace disk {

void FakeCustomerDisk::setIdleReads(size_t count) {
    std::lock_guard<std::mutex> hold(m_lock);
    m_idle = count;
}

void FakeCustomerDisk::setBusyReplies(size_t count) {
    std::lock_guard<std::mutex> hold(m_lock);
    m_busy = count;
}

void FakeCustomerDisk::setAnswer(unsigned status, const Bytes &payload) {
    std::lock_guard<std::mutex> hold(m_lock);
    m_status = status;
    m_payload = payload;
}

void FakeCustomerDisk::setResponder(std::function<Bytes(const Bytes &payload)> responder) {
    std::lock_guard<std::mutex> hold(m_lock);
    m_responder = std::move(responder);
}

void FakeCustomerDisk::setIdOffset(unsigned delta) {
    std::lock_guard<std::mutex> hold(m_lock);
    m_idOffset = delta;
}

void FakeCustomerDisk::setCorruptChecksum(bool corrupt) {
    std::lock_guard<std::mutex> hold(m_lock);
    m_corrupt = corrupt;
}

void FakeCustomerDisk::setAnnouncedLength(long length) {
    std::lock_guard<std::mutex> hold(m_lock);
    m_announced = length;
}

FakeCustomerDisk::Command FakeCustomerDisk::lastCommand() const {
    std::lock_guard<std::mutex> hold(m_lock);
    return m_last;
}

void FakeCustomerDisk::serveDeviceCommands(const Bytes &eraseGuard) {
    std::lock_guard<std::mutex> hold(m_lock);
    m_device = true;
    m_eraseGuard = eraseGuard;
}

void FakeCustomerDisk::setKeyUsage(unsigned char kind, const Bytes &answer, uint16_t sw) {
    std::lock_guard<std::mutex> hold(m_lock);
    // operator[] makes the entry on first use, and a later call for the same kind replaces it.
    Bytes &kept = m_keyUsage[kind];
    kept = answer;
    // The status word goes after the answer, high byte first, so the stored bytes are the whole
    // payload sent back.
    kept.push_back(static_cast<unsigned char>(sw >> 8));
    kept.push_back(static_cast<unsigned char>(sw));
}

std::vector<FakeCustomerDisk::Command> FakeCustomerDisk::indexFrames() const {
    std::lock_guard<std::mutex> hold(m_lock);
    return m_indexFrames;
}

unsigned FakeCustomerDisk::erases() const {
    std::lock_guard<std::mutex> hold(m_lock);
    return m_erases;
}

bool FakeCustomerDisk::deviceAnswer(const Command &command, Bytes *payload) {
    // Without serveDeviceCommands every frame falls through to the responder or the set answer.
    if (!m_device) return false;
    // Index-file parts are recognised by frame type alone, before the payload is looked at.
    if (command.frameType[0] == 0x70 && command.frameType[1] == 0x05) {
        m_indexFrames.push_back(command);
        payload->clear();
        return true;
    }
    const Bytes &p = command.payload;
    // Other classes or instructions are not the device's own, so the caller falls back.
    if (p.size() < 4 || p[0] != 0x80 || (p[1] != 0xED && p[1] != 0xEB)) return false;
    if (p[2] != 0 || p[3] != 0) {
        *payload = {0x6A, 0x86};
        return true;
    }
    // Case 3: the command data after a short (one byte) or extended (00 hi lo)
    // Lc that counts exactly the bytes after it.
    Bytes data;
    bool formOk = false;
    // Short Lc: 80 EB 00 00 01 03 is 5 + 1 bytes long and yields the data 03.
    if (p.size() > 5 && p[4] != 0) {
        formOk = p.size() == 5u + p[4];
        if (formOk) data.assign(p.begin() + 5, p.end());
    } else if (p.size() > 7 && p[4] == 0) {
        const size_t lc = size_t(p[5]) << 8 | p[6];
        // Extended Lc: 80 ED 00 00 00 00 02 AA BB has Lc 2 and 7 + 2 bytes; an Lc of 0 is refused.
        formOk = lc != 0 && p.size() == 7 + lc;
        if (formOk) data.assign(p.begin() + 7, p.end());
    }
    if (!formOk) {
        *payload = {0x67, 0x00};
        return true;
    }
    if (p[1] == 0xED) {
        // An empty guard matches nothing, so no erase succeeds until a guard is set.
        const bool guarded = !m_eraseGuard.empty() && data == m_eraseGuard;
        if (guarded) ++m_erases;
        *payload = guarded ? Bytes{0x90, 0x00} : Bytes{0x6A, 0x80};
        return true;
    }
    // 80 EB: one byte, the key kind.
    if (data.size() != 1) {
        *payload = {0x67, 0x00};
        return true;
    }
    auto it = m_keyUsage.find(data[0]);
    if (it == m_keyUsage.end()) {
        *payload = {0x6A, 0x88};
        return true;
    }
    *payload = it->second;  // the answer and its status word
    return true;
}

Bytes FakeCustomerDisk::replyFrame(unsigned id, unsigned status, const Bytes &payload, bool spoil,
                                   long announced) const {
    Bytes frame = {'E', 'F', 'A', 'S'};
    pushBe16(frame, id);
    pushBe16(frame, status);
    // A negative announced length writes the true size; any other value is written even when it
    // disagrees with the payload.
    pushBe16(frame, announced < 0 ? static_cast<unsigned>(payload.size()) : static_cast<unsigned>(announced));
    pushBe16(frame, 0);
    frame.insert(frame.end(), payload.begin(), payload.end());
    unsigned sum = customerChecksum(frame.data(), frame.size());
    // XOR with 0x0101 changes both checksum bytes, so the reader sees a mismatch.
    if (spoil) sum ^= 0x0101;
    frame[10] = static_cast<unsigned char>(sum >> 8);
    frame[11] = static_cast<unsigned char>(sum);
    // Rounds up to whole sectors: 12 header bytes and 20 of payload become 512, and 520 bytes
    // become 1024.
    frame.resize((frame.size() + 511) / 512 * 512, 0);
    return frame;
}

void FakeCustomerDisk::onCommand(const Bytes &sectors) {
    Command c;
    // Shorter input or another magic leaves both checks false, so the frame is answered as
    // invalid.
    if (sectors.size() >= 12 && std::memcmp(sectors.data(), "SAFE", 4) == 0) {
        c.id = readBe16(&sectors[4]);
        c.frameType[0] = sectors[6];
        c.frameType[1] = sectors[7];
        const size_t n = readBe16(&sectors[8]);
        // A length reaching past the sectors leaves the payload empty and both checks false.
        if (12 + n <= sectors.size()) {
            c.payload.assign(sectors.begin() + 12, sectors.begin() + 12 + static_cast<long>(n));
            Bytes frame(sectors.begin(), sectors.begin() + 12 + static_cast<long>(n));
            c.checksumOk = customerChecksum(frame.data(), frame.size()) == readBe16(&sectors[10]);
            // The frame fills its last sector in part at least.
            c.frameOk = sectors.size() == (12 + n + 511) / 512 * 512 && sectors[6] == 0x70 &&
                        (sectors[7] == 0x04 || sectors[7] == 0x05);
        }
    }
    m_last = c;
    queueAnswer(Bytes(512, 0), m_idle);
    if (!c.checksumOk || !c.frameOk) {
        // An invalid frame echoes its id unshifted, with no busy frames and no spoiling.
        queueAnswer(replyFrame(c.id, 1, Bytes(), false, -1));  // command invalid
        return;
    }
    Bytes own;
    if (deviceAnswer(c, &own)) {
        // These overwrite m_status and m_payload, so they also stand for later commands that
        // neither path answers.
        m_status = 0;
        m_payload = own;
    } else if (m_responder) {
        m_status = 0;
        m_payload = m_responder(c.payload);
    }
    // The shifted id wraps within 16 bits: 0xFFFF with offset 2 echoes 0x0001.
    const unsigned id = (c.id + m_idOffset) & 0xFFFF;
    queueAnswer(replyFrame(id, 4, Bytes(), false, -1), m_busy);
    queueAnswer(replyFrame(id, m_status, m_payload, m_corrupt, m_announced));
}

}  // namespace disk
}  // namespace bvemu
