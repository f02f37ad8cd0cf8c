// The customer token disk: takes "SAFE" frames in whole sectors and answers
// "EFAS" frames from its reply area: first a number of reads that find no
// reply, then busy frames (status 4), then the answer. With a responder, the
// answer is status 0 and what the responder makes of the command's payload.
#pragma once

#include <functional>

#include "emulator/disk/FakeSectorDisk.h"

namespace bvemu {
namespace disk {

class FakeCustomerDisk : public FakeSectorDisk {
public:
    struct Command {
        unsigned id = 0;
        unsigned char frameType[2] = {0, 0};
        Bytes payload;
        bool checksumOk = false;
    };

    // Reads that find no "EFAS" after each command, then busy frames.
    void setIdleReads(size_t count);
    void setBusyReplies(size_t count);
    // The answer's status and payload (an APDU answer ends with its status word).
    void setAnswer(unsigned status, const Bytes &payload);
    void setResponder(std::function<Bytes(const Bytes &payload)> responder);
    // Faults: echo another id, spoil the checksum, announce another length
    // (negative: the true one).
    void setIdOffset(unsigned delta);
    void setCorruptChecksum(bool corrupt);
    void setAnnouncedLength(long length);

    Command lastCommand() const;

protected:
    void onCommand(const Bytes &sectors) override;

private:
    Bytes replyFrame(unsigned id, unsigned status, const Bytes &payload, bool spoil, long announced) const;

    size_t m_idle = 0;
    size_t m_busy = 0;
    unsigned m_status = 0;
    Bytes m_payload = {0x90, 0x00};
    unsigned m_idOffset = 0;
    bool m_corrupt = false;
    long m_announced = -1;
    Command m_last;
    std::function<Bytes(const Bytes &payload)> m_responder;
};

}  // namespace disk
}  // namespace bvemu
