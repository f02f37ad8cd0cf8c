// The command exchange of the crypto TF card's secure element, shared by its
// PIN API (AuthAPI_CCoreTF) and its bank API (QELMAPI_CCoreTF).
//
// Every command is one APDU of class 0x80 in the extended-length form:
// CLA INS P1 P2, 00 and the data length as two bytes high first, the data;
// a command without data still carries the three length bytes 00 00 00. The
// card transport writes it as it is and reads one answer whose last two bytes
// are the status word (only 0x9000 is success, RecvParser_SKF::commandRet) and the
// bytes before them the answer data.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "COSAPI/DeviceIo/CommUtility/alg_util.h"

class BaseAPIEx_CCore;
class CmdSet_UKeyEx;
class RecvParser_SKF;

namespace cosapi {
namespace ccore {

constexpr unsigned char kCla = 0x80;
// The most data a 16-bit length field carries.
constexpr size_t kMaxLength16 = 0xFFFF;

// The checks every operation of the card's APIs starts with: the transport
// (COSAPI_BASEAPI_INVALID), then the parser object (COSAPI_RECVPARSER_INVALID).
uint32_t checkObjects(const BaseAPIEx_CCore *transport, const RecvParser_SKF *parser);

// Sends one command with the transport's channel key record and a fresh
// parameter record, the caller's context unchanged; the answer data stays in
// `reply` (m_inData, m_inLen). Data longer than kMaxLength16 gives
// COSAPI_DATA_LEN_ERROR and nothing is sent; transport failures come back as
// they are, then the status word's mapping.
uint32_t exchange(BaseAPIEx_CCore &transport, void *handle, void *context, unsigned char ins, unsigned char p1,
                  unsigned char p2, const unsigned char *data, size_t length, CmdSet_UKeyEx &reply);

// Appends the answer data of an exchange, for results joined from several answers.
void appendAnswer(const CmdSet_UKeyEx &reply, commutil::SecureBytes &joined);

// Hands bytes to a caller's buffer with a 32-bit in/out length: a null length
// gives COSAPI_ARGUMENTBAD; a null buffer stores the length needed; a buffer
// shorter than the bytes gives COSAPI_BUFFER_TOO_SMALL with the length left as
// it was; otherwise the bytes are copied and their count stored.
uint32_t handBack(const unsigned char *bytes, size_t count, unsigned char *out, unsigned int *outLength);

}  // namespace ccore
}  // namespace cosapi
