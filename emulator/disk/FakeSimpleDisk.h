// The simple disk: takes FC command blocks (mode 1 with the payload as
// data-out, mode 2 with the block alone) and answers reads with a scripted
// answer; a read with bytes behind its block is refused.
#pragma once

#include "emulator/disk/FakeDisk.h"

namespace bvemu {
namespace disk {

class FakeSimpleDisk : public FakeDisk {
public:
    // The bytes every read answers with (cut to the count asked).
    void setAnswer(const Bytes &answer);

protected:
    uint32_t onWrite(const Bytes &out) override;
    uint32_t onRead(const Bytes &out, size_t asked, Bytes &reply) override;

private:
    // A transfer buffer the disk accepts: length byte 2 or 16, the block starting FC.
    static bool wellFormed(const Bytes &out);
    Bytes m_answer;
};

}  // namespace disk
}  // namespace bvemu
