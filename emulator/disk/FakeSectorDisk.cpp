/*
 * Runs the command-area and reply-area protocol shared by sector disks. onWrite takes whole
 * sectors, clears the pending answers and lets the family's onCommand queue new ones, which a
 * scripted list may replace once; onRead serves the queued answers in order.
 */
#include "emulator/disk/FakeSectorDisk.h"

namespace bvemu {
namespace disk {

size_t FakeSectorDisk::commandsSeen() const {
    std::lock_guard<std::mutex> hold(m_lock);
    return m_commands;
}

void FakeSectorDisk::queueAnswer(const Bytes &answer, size_t times) {
    if (times != 0) m_answers.push_back(Answer{answer, times});
}

void FakeSectorDisk::scriptAnswers(const std::vector<Bytes> &answers) {
    std::lock_guard<std::mutex> hold(m_lock);
    m_script = answers;
}

uint32_t FakeSectorDisk::onWrite(const Bytes &out) {
    if (out.empty() || out.size() % 512 != 0) return DEVIO_COMMAND_INVALID;
    ++m_commands;
    m_answers.clear();
    onCommand(out);
    if (!m_script.empty()) {
        m_answers.clear();
        for (const Bytes &answer : m_script) queueAnswer(answer);
        m_script.clear();
    }
    return DEVIO_OK;
}

uint32_t FakeSectorDisk::onRead(const Bytes &out, size_t, Bytes &reply) {
    if (!out.empty()) return DEVIO_COMMAND_INVALID;
    if (m_answers.empty()) {
        reply.assign(512, 0);  // nothing written yet: an empty reply area
        return DEVIO_OK;
    }
    Answer &next = m_answers.front();
    reply = next.bytes;
    // Only an entry that is not the last is decremented and dropped, so the last answer repeats: a
    // queue of an empty sector twice and then a frame reads empty, empty, frame, frame.
    if (m_answers.size() > 1 && --next.times == 0) m_answers.pop_front();
    return DEVIO_OK;
}

}  // namespace disk
}  // namespace bvemu
