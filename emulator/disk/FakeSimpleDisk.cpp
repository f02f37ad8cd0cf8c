/*
 * Checks FC command blocks and answers every well-formed read with the scripted answer.
 */
#include "emulator/disk/FakeSimpleDisk.h"

namespace bvemu {
namespace disk {

void FakeSimpleDisk::setAnswer(const Bytes &answer) {
    std::lock_guard<std::mutex> hold(m_lock);
    m_answer = answer;
}

bool FakeSimpleDisk::wellFormed(const Bytes &out) {
    if (out.size() < 3) return false;
    const size_t blockLen = out[0];
    if (blockLen != 2 && blockLen != 16) return false;
    // Example: 02 FC 00 is the smallest buffer accepted; a write may carry payload past 1 +
    // blockLen, a read may not.
    return out.size() >= 1 + blockLen && out[1] == 0xFC;
}

uint32_t FakeSimpleDisk::onWrite(const Bytes &out) { return wellFormed(out) ? DEVIO_OK : DEVIO_COMMAND_INVALID; }

uint32_t FakeSimpleDisk::onRead(const Bytes &out, size_t, Bytes &reply) {
    // A read carries the block alone: no payload behind it.
    if (!wellFormed(out) || out.size() != 1u + out[0]) return DEVIO_COMMAND_INVALID;
    reply = m_answer;
    return DEVIO_OK;
}

}  // namespace disk
}  // namespace bvemu
