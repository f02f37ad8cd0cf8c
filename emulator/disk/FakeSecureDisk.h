// A secure disk (SafeDisk, Vesk): vendor SCSI blocks with one 512-byte block
// each way, AES-256-ECB under the configured key when keyed.
//
// Transfer mode 1 takes the length-prefixed command block and the data: behind
// the WRITE BUFFER block (3B 02 05 ...) the 512-byte command block, otherwise
// raw data. Transfer mode 2 takes the command block and returns up to the count
// asked: behind the READ BUFFER block (3C 01 05 ...) the busy marker
// 00 D0 00 01 a number of times, then the reply block; otherwise the raw data.
#pragma once

#include "emulator/disk/FakeDisk.h"

namespace bvemu {
namespace disk {

class FakeSecureDisk : public FakeDisk {
public:
    struct Command {
        bool framed = false;     // came behind the WRITE BUFFER block
        bool trailerOk = false;  // F6 28 55 AA at 508
        bool crcOk = false;
        Bytes plain;             // the block (or raw data) after deciphering
        Bytes cdb;
    };

    // A 32-byte key keys the disk; an empty one leaves it plain.
    void setKey(const Bytes &key);
    // Busy markers answered before each reply.
    void setBusyReads(size_t count);
    // The reply block's command byte, status and data.
    void setReply(unsigned char cmd, unsigned char status, const Bytes &data);
    // A reply block given whole (enciphered when keyed, as given otherwise).
    void setReplyBlock(const Bytes &block);
    // What raw reads return (enciphered when keyed).
    void setRawData(const Bytes &data);

    Command lastCommand() const;

protected:
    uint32_t onWrite(const Bytes &out) override;
    uint32_t onRead(const Bytes &out, size_t asked, Bytes &reply) override;

private:
    Bytes seal(Bytes plain) const;

    Bytes m_key;
    size_t m_busy = 0;
    size_t m_busyLeft = 0;
    Bytes m_replyBlock;
    Bytes m_raw;
    Command m_last;
};

}  // namespace disk
}  // namespace bvemu
