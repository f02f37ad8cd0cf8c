/*
 * Plays the key behind the WBF transport. onWrite feeds written bytes to a frame reader, sends
 * each frame's APDU to the token and queues the reply frames, and onRead hands them out front
 * first. onWrite runs with m_lock held, as do the fault setters and counters.
 */
#include "emulator/token/FakeWbfTokenKey.h"

#include "emulator/token/TokenLinks.h"

namespace bvemu {
namespace token {

void FakeWbfTokenKey::dropReplies(uint8_t ins, unsigned reads) {
    std::lock_guard<std::mutex> hold(m_lock);
    m_dropIns = ins;
    m_dropReads = reads;
    // A read count of 0 disarms the fault.
    m_dropArmed = reads > 0;
}

void FakeWbfTokenKey::corruptPacketCrc(unsigned replies) {
    std::lock_guard<std::mutex> hold(m_lock);
    m_corruptCrc = replies;
}

size_t FakeWbfTokenKey::framesReceived() const {
    std::lock_guard<std::mutex> hold(m_lock);
    return m_frames;
}

size_t FakeWbfTokenKey::pendingReplies() const {
    std::lock_guard<std::mutex> hold(m_lock);
    return m_replies.size();
}

// Called with m_lock held (FakeDisk::handle).
uint32_t FakeWbfTokenKey::onWrite(const disk::Bytes &out) {
    m_reader.feed(out.data(), out.size());
    for (;;) {
        Bytes body;
        const wire::FrameReader::Result result = m_reader.next(&body);
        if (result == wire::FrameReader::Result::NeedMore) return DEVIO_OK;
        // A frame the key cannot read is dropped, as the module resynchronises.
        if (result != wire::FrameReader::Result::Frame) continue;
        ++m_frames;
        bool packet = false;
        const Bytes apdu = wbfApdu(body, &packet);
        if (apdu.empty()) continue;
        const Bytes reply = m_token.exchange(apdu);
        // Once armed, the first command with m_dropIns sets the failing-read count. Until those
        // reads are used up, each such command still reaches the token, but its reply frames are
        // never queued. With dropReplies(0x50, 2), two reads fail.
        if ((m_dropArmed || m_failedReads > 0) && apdu.size() > 1 && apdu[1] == m_dropIns) {
            if (m_dropArmed) m_failedReads = m_dropReads;
            m_dropArmed = false;
            continue;
        }
        if (reply.empty()) continue;
        for (Bytes &frame : wbfReplyFrames(reply, packet)) m_replies.push_back(std::move(frame));
        // The CRC's low byte ends the packet's last chunk.
        if (packet && m_corruptCrc > 0) {
            --m_corruptCrc;
            m_replies.back().back() ^= 0xFF;
        }
    }
}

uint32_t FakeWbfTokenKey::onRead(const disk::Bytes &, size_t, disk::Bytes &reply) {
    // Failing reads come before queued replies, which wait until the count runs out.
    if (m_failedReads > 0) {
        --m_failedReads;
        return DEVIO_COMMUNICATE_FAIL;
    }
    if (m_replies.empty()) return DEVIO_TIMEOUT;
    reply = std::move(m_replies.front());
    m_replies.pop_front();
    return DEVIO_OK;
}

}  // namespace token
}  // namespace bvemu
