// A key with the token inside, behind the DeviceIo registry under a user
// device type (no USB): what the WBF transport writes (transfer mode 1) is
// cut into frames ("BRVL" C0/C1, length, body), each frame's APDU goes to the
// token as UsbTokenKey passes it (the frame body, or the APDU of a module
// packet), and every read (mode 2) returns the next reply frame, one 53-byte
// chunk of a packet reply at a time. A read with nothing to return fails
// with DEVIO_TIMEOUT.
//
// Fault: dropReplies(ins, reads): from the next command with that
// instruction on, the next `reads` reads fail with DEVIO_COMMUNICATE_FAIL,
// and every command with that instruction that arrives meanwhile is carried
// out by the token but its reply is lost; the test sees how often the
// command reached the token. corruptPacketCrc(n): the next n replies in
// module packets go out with their CRC's low byte inverted.
#pragma once

#include <cstdint>
#include <deque>

#include "emulator/disk/FakeDisk.h"
#include "emulator/module/WbfWire.h"
#include "emulator/token/SkfToken.h"

namespace bvemu {
namespace token {

// The device types of the USB keys' COS types (169, 217: 105; 196, 220:
// 113; 193, 218: 115; 254: 135; 255: 136).
constexpr int kWbfKeyDeviceType = 105;
constexpr int kUartKeyDeviceType = 115;

class FakeWbfTokenKey : public disk::FakeDisk {
public:
    // The token must outlive the key.
    explicit FakeWbfTokenKey(SkfToken &token) : m_token(token) {}

    void dropReplies(uint8_t ins, unsigned reads);
    void corruptPacketCrc(unsigned replies);
    // Frames written (a chunked frame counts once).
    size_t framesReceived() const;
    // Frames the key holds for reads to come.
    size_t pendingReplies() const;

protected:
    uint32_t onWrite(const disk::Bytes &out) override;
    uint32_t onRead(const disk::Bytes &out, size_t asked, disk::Bytes &reply) override;

private:
    SkfToken &m_token;
    wire::FrameReader m_reader;
    std::deque<Bytes> m_replies;
    uint8_t m_dropIns = 0;
    bool m_dropArmed = false;
    unsigned m_dropReads = 0;
    unsigned m_failedReads = 0;  // reads still to fail
    unsigned m_corruptCrc = 0;
    size_t m_frames = 0;
};

}  // namespace token
}  // namespace bvemu
