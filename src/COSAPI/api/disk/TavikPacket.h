// The module packets of the TAVIK fingerprint disk, which sits behind the HID
// key transport (BaseAPIEx_HIDKey) rather than behind SCSI blocks:
//
//   EF 01 FF FF 00 00, length (u16, the command byte and its data), command,
//   data, 00 00
//
// Each packet goes out as a raw stream (CmdSet_BinStream) in the transport's
// default HID reports and no channel key; the answer is a byte string whose
// last two bytes are an ISO 7816 status word (high byte first), mapped with
// RecvParser_SKF. An answer under two bytes has no status word:
// COSAPI_RECEIVE_DATA_INVALID.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "COSAPI/DeviceIo/CommUtility/alg_util.h"

class BaseAPIEx_HIDKey;

namespace cosapi {
namespace tavik {

constexpr unsigned char TAVIK_CMD_GET_CHALLENGE = 0xB1;
constexpr unsigned char TAVIK_CMD_VERIFY_PIN = 0xAC;
constexpr unsigned char TAVIK_CMD_LOCK_DISK = 0xAD;
constexpr unsigned char TAVIK_CMD_CHANGE_PIN = 0xAE;

constexpr size_t kPinLength = 16;
constexpr size_t kChallengeLength = 16;
constexpr size_t kBlockLength = 32;
// The challenge sits at answer bytes 9 to 24.
constexpr size_t kChallengeOffset = 9;

// The packet of a command: its data, or the fixed two bytes of the challenge
// request (A4 02) and of the lock command (00 00) when data is null. A
// wiping buffer: the data of a PIN command carries the PIN.
commutil::SecureBytes packet(unsigned char command, const unsigned char *data, size_t length);

// One packet exchanged; the mapped status word, or the transport's failure.
// With answer, the whole answer (status word included) lands there, also
// when the status word maps to a failure.
uint32_t exchange(BaseAPIEx_HIDKey &transport, void *handle, void *context, const commutil::SecureBytes &packet,
                  commutil::SecureBytes *answer = nullptr);

}  // namespace tavik
}  // namespace cosapi
