// Disks that take their command as whole sectors written to a command area and
// answer from a reply area (the BV206 disk and the customer disk): a write in
// transfer mode 1 carries only sectors; a read in transfer mode 2 carries no
// command bytes and returns the current answer from its start, up to the count
// asked.
#pragma once

#include <deque>

#include "emulator/disk/FakeDisk.h"

namespace bvemu {
namespace disk {

class FakeSectorDisk : public FakeDisk {
public:
    size_t commandsSeen() const;
    // The reads after the next command get these answers instead of the
    // family's own (the last one repeats).
    void scriptAnswers(const std::vector<Bytes> &answers);

protected:
    // A command arrived (whole sectors). Queues the answers the following reads
    // get with queueAnswer; the last one queued repeats.
    virtual void onCommand(const Bytes &sectors) = 0;
    void queueAnswer(const Bytes &answer, size_t times = 1);

    uint32_t onWrite(const Bytes &out) override;
    uint32_t onRead(const Bytes &out, size_t asked, Bytes &reply) override;

private:
    struct Answer {
        Bytes bytes;
        size_t times;
    };
    std::deque<Answer> m_answers;
    std::vector<Bytes> m_script;
    size_t m_commands = 0;
};

}  // namespace disk
}  // namespace bvemu
