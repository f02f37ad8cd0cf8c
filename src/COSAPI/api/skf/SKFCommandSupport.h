// The pieces every operation of the token command template is made of
// (internal to the template's files):
//
//   CommandData    the data field of one command, built field by field
//                  (integers big-endian); a field its width cannot hold, or
//                  more than an APDU's 65535 bytes, makes it unsendable
//                  (COSAPI_DATA_LEN_ERROR); wiped when released.
//   Apdu           class, instruction, P1, P2, the data and Le; its ISO case
//                  follows from what it has (case 1 to 4).
//   TokenExchange  the exchanges of one operation over the token's link: it
//                  keeps the operation's state (the binding's protocol
//                  record) and the last reply, whose bytes it wipes when the
//                  next command goes out or the operation ends.
//   copyOut        the reply-copy rule of caller buffers; sizeKnown the same
//                  rule answered before sending, for sizes the arguments fix.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <memory>

#include "COSAPI/DeviceIo/CommUtility/CommBytes.h"
#include "COSAPI/DeviceIo/CommUtility/alg_util.h"
#include "COSAPI/api/skf/SKFDefs.h"
#include "COSAPI/api/skf/SKFTokenLink.h"

namespace cosapi {
namespace skf {

class CommandData {
public:
    CommandData() = default;
    CommandData(const CommandData &) = delete;
    CommandData &operator=(const CommandData &) = delete;

    CommandData &u8(uint64_t value) { return field(value, 1); }
    CommandData &u16(uint64_t value) { return field(value, 2); }
    CommandData &u32(uint64_t value) { return field(value, 4); }
    // n bytes; a null source with n > 0 makes the data unsendable.
    CommandData &bytes(const unsigned char *data, size_t n);
    // n zero bytes.
    CommandData &zeros(size_t n);

    // False when a field did not fit its width or the data outgrew an APDU.
    bool sendable() const { return !m_unsendable; }
    size_t size() const { return m_size; }
    const unsigned char *data() const { return m_size != 0 ? m_bytes.data() : nullptr; }
    // The bytes from offset on, for writing in place what was reserved with zeros.
    unsigned char *at(size_t offset) { return m_bytes.data() + offset; }

private:
    CommandData &field(uint64_t value, size_t width);
    // Room for n more bytes; false (and unsendable) beyond an APDU.
    bool grow(size_t n);

    commutil::SecureBytes m_bytes;  // its size is the capacity
    size_t m_size = 0;
    bool m_unsendable = false;
};

struct Apdu {
    explicit Apdu(unsigned char instruction, unsigned char p1Value = 0, unsigned char p2Value = 0)
        : ins(instruction), p1(p1Value), p2(p2Value) {}

    Apdu &with(const CommandData &commandData) {
        data = &commandData;
        return *this;
    }
    Apdu &expect(size_t length) {
        hasLe = true;
        le = length;
        return *this;
    }
    Apdu &withClass(unsigned char value) {
        cla = value;
        return *this;
    }
    // A fingerprint command: its state statuses 6F D1, 6F E1 and 6F F1 end
    // it successfully, as 90 00 does.
    Apdu &fingerprint() {
        fingerStates = true;
        return *this;
    }

    unsigned char cla = SKF_CLA;
    unsigned char ins;
    unsigned char p1;
    unsigned char p2;
    const CommandData *data = nullptr;  // case 3 or 4 when present
    bool hasLe = false;                 // case 2 or 4
    size_t le = 0;                      // its low 16 bits go on the wire
    bool fingerStates = false;          // 6F D1/E1/F1 succeed (fingerprint commands only)
};

class TokenExchange {
public:
    TokenExchange(TokenLink &link, void *handle, void *context) : m_link(link), m_handle(handle), m_context(context) {}
    ~TokenExchange() { dropReply(); }
    TokenExchange(const TokenExchange &) = delete;
    TokenExchange &operator=(const TokenExchange &) = delete;

    // Sends one APDU and maps its status word (RecvParser_SKF::commandRet,
    // a fingerprint command when the APDU is marked so); with keepReply the
    // reply data are received and kept until the next send. Only 90 00
    // succeeds, and the finished states that end a fingerprint command; such
    // a state answered to another command is COSAPI_UNKOWN.
    uint32_t send(const Apdu &apdu, bool keepReply = false);
    // Sends raw bytes and keeps the whole reply; the status word is not mapped.
    uint32_t sendRaw(const unsigned char *bytes, size_t length);
    // The serialised form of an APDU in the binding's set (for command MACs).
    uint32_t serialize(const Apdu &apdu, commutil::SecureBytes &out);

    const unsigned char *replyData() const;
    size_t replyLength() const;
    commutil::ByteReader reply() const { return commutil::ByteReader(replyData(), replyLength()); }

private:
    void dropReply();
    std::unique_ptr<CmdSet_Apdu> compose(const Apdu &apdu) const;

    TokenLink &m_link;
    void *m_handle;
    void *m_context;
    TokenOperationState m_state;
    std::unique_ptr<CmdSet> m_reply;
};

// One command whose reply data are not read; the status word mapped.
uint32_t sendOnly(TokenLink &link, void *handle, void *context, const Apdu &apdu);

// One command whose reply data go to the caller by the reply-copy rule; a
// size the arguments fix (knownSize, non-zero) is answered before sending.
uint32_t sendForData(TokenLink &link, void *handle, void *context, const Apdu &apdu, size_t knownSize,
                     unsigned char *out, size_t *outLength);

// The key reference the session-key commands start with: application,
// container and key handle.
inline void keyReference(CommandData &data, unsigned short appId, unsigned short containerId,
                         unsigned short sessionKey) {
    data.u16(appId).u16(containerId).u16(sessionKey);
}

// The hash code of the digest, sign and verify commands (P2): SM3 1, SHA-1 2,
// SHA-256 3; false for any other id.
bool hashCode(uint32_t hashAlgId, unsigned char *code);

// The reply-copy rule: a null buffer gets the length n; a buffer whose length
// is below n COSAPI_BUFFER_TOO_SMALL with the length unchanged; otherwise the
// n bytes are copied and the length set. A null length pointer is
// COSAPI_ARGUMENTBAD.
uint32_t copyOut(const unsigned char *source, size_t n, unsigned char *out, size_t *outLength);

// The same rule for a size the arguments fix, before anything is sent:
// true when the call is answered (*result holds the code: 0 with the length
// for a null buffer, COSAPI_BUFFER_TOO_SMALL for a short one); false when the
// buffer takes `needed` bytes and the command is to be sent.
bool sizeKnown(size_t needed, const unsigned char *out, size_t *outLength, uint32_t *result);

// A given length needs its buffer.
inline bool present(const void *data, size_t length) { return data != nullptr || length == 0; }

}  // namespace skf
}  // namespace cosapi
