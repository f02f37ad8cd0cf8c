// The framing interface: turns a command set into the bytes a transport
// writes, and a received reply back into the reply set.
//
// wrapCmd(crypt, param, set, out, outLen): a null out asks for the frame
// length (stored, result 0); a stored length below the frame length gives
// COSAPI_BUFFER_TOO_SMALL with the length unchanged; otherwise the frame is
// copied and its length stored. unwrapCmd(crypt, param, in, inLen, set) checks
// the reply and stores it in the set by the reply convention (CmdSet::storeInData).
// Both dispatch on the set's name; a name the framing does not carry gives
// COSAPI_CMDSET_NOT_SUPPORT. A non-null crypt means the channel is keyed.
//
// Each framing reads param as its own parameter record type; the caller hands
// it a record of that type.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>

#include "COSAPI/transport/CmdCryptParam.h"
#include "COSAPI/transport/CmdSet.h"
#include "COSAPI/transport/COSReturnCode.h"

// Base of the per-transport protocol parameter records.
class ProtocalParam {
public:
    virtual ~ProtocalParam() = default;
};

// Per-call control flags: the wait-while-idle flag of the secure-disk
// transports; the no-repeat flag of the transports that write a command again
// after a failed read (WBF): set, a command whose write has completed is not
// written again (its reply is still read again), for a token may already have
// acted on it.
struct CmdControlParam {
    unsigned char m_waitWhileIdle = 0;
    bool m_noRepeatAfterWrite = false;
};

class CmdProtocal {
public:
    CmdProtocal() = default;
    virtual ~CmdProtocal() = default;
    CmdProtocal(const CmdProtocal &) = delete;
    CmdProtocal &operator=(const CmdProtocal &) = delete;

    // Sync-byte operations: only framings that resynchronise on sync bytes
    // override them; the defaults answer COSAPI_NOT_SUPPORTED.
    virtual uint32_t getSyncByteLen(size_t *length);
    virtual uint32_t checkSyncBytes(const unsigned char *bytes, size_t length);
    virtual uint32_t checkSyncByte(unsigned char byte, size_t position);

    virtual uint32_t wrapCmd(const CmdCryptParam *crypt, ProtocalParam *param, const CmdSet *set, unsigned char *out,
                             size_t *outLen) = 0;
    virtual uint32_t unwrapCmd(const CmdCryptParam *crypt, ProtocalParam *param, const unsigned char *in,
                               size_t inLen, CmdSet *set) = 0;

    const std::string &getName() const { return m_name; }

    // The one test of a length a reply declares: true when length bytes starting
    // at offset lie within the received bytes (no arithmetic overflow possible).
    static bool lengthFits(size_t received, size_t offset, size_t length) {
        return offset <= received && length <= received - offset;
    }

protected:
    std::string m_name;
};
