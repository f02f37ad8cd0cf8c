// The token behind each transport fake: small adapters from a fake's hook to
// the token's APDU entry. What the fake unwraps is the APDU; what the token
// answers (data and status word) goes back in the fake's own frame.
//
//   SPI bridge (device type 119)      bridge.setHandler(spiLink(token))
//   HID key (the test's device type)  device.setHandler(hidLink(token, trailer))
//   serial line, module packets       ModulePacketPeer peer(apduEntry(token))
//   CommMassEx disk (130)             disk.setResponder(apduEntry(token))
//   BV206 disk (129)                  disk.setResponder(apduEntry(token))
//   customer link (114)               disk.setResponder(apduEntry(token))
//   WBF frames over USB               UsbTokenKey (UsbTokenKey.h)
//   WBF frames in process (105, ...)   FakeWbfTokenKey (FakeWbfTokenKey.h)
// Both WBF keys take a frame's body apart with wbfApdu and answer with the
// frames of wbfReplyFrames.
// A token that stays silent (a Silent fault) leaves the link without a reply.
// Behind the HID key a module packet (EF 01 ...) reaches the token's
// fingerprint module instead: A9 answers the module's version text.
#pragma once

#include <functional>
#include <vector>

#include "emulator/hid/FakeHidDevice.h"
#include "emulator/spi/SpiBridge.h"
#include "emulator/token/SkfToken.h"

namespace bvemu {
namespace token {

// The token's APDU entry as a function; the token must outlive it.
std::function<Bytes(const Bytes &apdu)> apduEntry(SkfToken &token);

SpiBridge::Handler spiLink(SkfToken &token);
// The reply goes back on the request's channel; `trailer`: one trailing
// report after it, for hosts that read one.
FakeHidDevice::Handler hidLink(SkfToken &token, bool trailer);

// The APDU a WBF frame body carries: the body itself, or the payload of a
// plain module packet (*packet set). Empty for a packet a key without a
// channel key cannot open (bad CRC or length, enciphered).
Bytes wbfApdu(const Bytes &body, bool *packet);
// The frames that answer it: one "BRVL" C0 frame around the reply, or the
// reply in a module packet cut into 53-byte chunks (C1 ... C0).
std::vector<Bytes> wbfReplyFrames(const Bytes &reply, bool packet);
// A whole module packet cut into those 53-byte chunks.
std::vector<Bytes> wbfPacketFrames(const Bytes &packet);

}  // namespace token
}  // namespace bvemu
