// The mass-storage disks.
//
// FakeCommMassEx takes vendor command blocks: FF 01 with the frame in sectors,
// FF 02 answers the 16-byte status (0 busy, or 1 and the reply length BE32),
// FF 03 reads the reply frame in whole sectors.
// FakeDiskBV206 takes the frame as sectors into its command area and answers
// from its reply area, sent again from its start on a longer read.
// Both answer with a tagged frame: BRVL C0 | length (2) | body. With a
// responder, the body of each command (cut to its length field; a Quorin block,
// whose frame carries length 00 00, to the block's own length) goes to it and
// its answer is the reply body (an emulated token's APDU entry, say). A frames
// responder of the BV206 disk answers with several bodies, sent in order.
//
// What they refuse: a command block with other opcodes or non-zero bytes
// outside its sector count, a status block that counts sectors or a read block
// that counts none, and a write whose sectors do not hold exactly one tagged
// frame (tag, a length field within the bytes written, the last sector not
// empty). The CommMassEx disk fails such a transfer (DEVIO_COMMAND_INVALID);
// the BV206 disk leaves its reply area empty, so the host reads nothing.
#pragma once

#include <functional>

#include "emulator/disk/FakeDisk.h"
#include "emulator/disk/FakeSectorDisk.h"

namespace bvemu {
namespace disk {

// What the device read out of a command frame.
struct TaggedCommand {
    bool tagOk = false;
    unsigned lengthField = 0;
    Bytes body;  // the body up to the end of the written sectors
};

TaggedCommand parseTaggedFrame(const Bytes &frame);
// The command body a well-formed frame declares (the rest is sector padding).
Bytes declaredBody(const TaggedCommand &command);
using Responder = std::function<Bytes(const Bytes &body)>;
using FramesResponder = std::function<std::vector<Bytes>(const Bytes &body)>;
// Tag, length field (the body's length unless given) and body.
Bytes taggedFrame(const Bytes &body, long lengthField = -1);

class FakeCommMassEx : public FakeDisk {
public:
    // Status queries answered busy before the reply is ready.
    void setBusyStatuses(size_t count);
    // The reply frame body (and its length field, negative: the body's length).
    void setReplyBody(const Bytes &body, long lengthField = -1);
    void setResponder(Responder responder);
    // Faults: announce another reply length; answer status queries with this
    // byte 0; cut status replies and reads to a number of bytes (negative: no cut).
    void setAnnouncedLength(long length);
    void setStatusByte(int value);
    void setStatusReplyLength(long length);
    void setReadLength(long length);

    TaggedCommand lastCommand() const;

protected:
    uint32_t onWrite(const Bytes &out) override;
    uint32_t onRead(const Bytes &out, size_t asked, Bytes &reply) override;

private:
    size_t m_busy = 0;
    size_t m_busyLeft = 0;
    Bytes m_reply = taggedFrame({0x90, 0x00});
    long m_announced = -1;
    int m_statusByte = -1;
    long m_statusLength = -1;
    long m_readLength = -1;
    TaggedCommand m_last;
    Responder m_responder;
};

class FakeDiskBV206 : public FakeSectorDisk {
public:
    // Reads that find an empty reply area after each command.
    void setIdleReads(size_t count);
    void setReplyBody(const Bytes &body, long lengthField = -1);
    void setResponder(Responder responder);
    // Each command's bodies become reply frames read one after the other (the
    // last one repeats); replaces a responder.
    void setFramesResponder(FramesResponder responder);

    TaggedCommand lastCommand() const;

protected:
    void onCommand(const Bytes &sectors) override;

private:
    size_t m_idle = 0;
    Bytes m_body = {0x90, 0x00};
    long m_lengthField = -1;
    TaggedCommand m_last;
    Responder m_responder;
    FramesResponder m_framesResponder;
};

}  // namespace disk
}  // namespace bvemu
