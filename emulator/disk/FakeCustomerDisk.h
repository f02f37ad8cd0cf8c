// The customer token disk: takes "SAFE" frames in whole sectors and answers
// "EFAS" frames from its reply area: first a number of reads that find no
// reply, then busy frames (status 4), then the answer. With a responder, the
// answer is status 0 and what the responder makes of the command's payload.
//
// With serveDeviceCommands the device answers its own commands before the
// responder sees them (status 0 and the payload below):
//   frame type 70 05       an index-file part: kept (indexFrames()), answered
//                          with an empty payload
//   80 ED 00 00 Lc guard   erases the COS when the data are the guard given
//                          (counted in erases()): 90 00; another guard 6A 80
//   80 EB 00 00 Lc kind    the key store's usage answer set with setKeyUsage,
//                          then its status word (90 00 unless set); a kind
//                          without one 6A 88
// (Lc short or extended, counting exactly the data; another length 67 00, P1
// or P2 other than 00 6A 86). A frame of another type, with a bad checksum or
// with sectors beyond it is answered with status 1 (command invalid).
#pragma once

#include <functional>
#include <map>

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
        bool frameOk = false;  // frame type 70 04 or 70 05, no sector beyond the frame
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

    void serveDeviceCommands(const Bytes &eraseGuard);
    // The usage answer of a key-store kind and the status word after it.
    void setKeyUsage(unsigned char kind, const Bytes &answer, uint16_t sw = 0x9000);
    std::vector<Command> indexFrames() const;
    unsigned erases() const;

protected:
    void onCommand(const Bytes &sectors) override;

private:
    Bytes replyFrame(unsigned id, unsigned status, const Bytes &payload, bool spoil, long announced) const;
    // The device's own answer to a command, or false when it is not one of them.
    bool deviceAnswer(const Command &command, Bytes *payload);

    size_t m_idle = 0;
    size_t m_busy = 0;
    unsigned m_status = 0;
    Bytes m_payload = {0x90, 0x00};
    unsigned m_idOffset = 0;
    bool m_corrupt = false;
    long m_announced = -1;
    Command m_last;
    std::function<Bytes(const Bytes &payload)> m_responder;
    bool m_device = false;
    Bytes m_eraseGuard;
    unsigned m_erases = 0;
    std::map<unsigned char, Bytes> m_keyUsage;
    std::vector<Command> m_indexFrames;
};

}  // namespace disk
}  // namespace bvemu
