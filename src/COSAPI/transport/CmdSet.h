// Command sets: the encoding-neutral form of one device command and, at the
// same time, the container of its reply.
//
// An API object composes a request set, calls resetInData() on a reply set of
// the same class and hands both to its transport. The transport's framing picks
// its wire format by the set's name (getName(), compared as a whole string),
// writes the request and fills the reply set: its reply fields (status byte or
// status word) and its receive buffer, through storeInData().
//
// Request bytes reached through m_data / m_payload are referenced, not copied:
// they belong to the caller and must stay valid until the exchange returns.
// Bytes in m_ownedData are a private copy. The receive buffer and the private
// copies are wiped when they go (a request may carry a PIN or a key, a reply a
// private key). The APDU sets are in CmdSet_APDU.h.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <algorithm>
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "COSAPI/DeviceIo/CommUtility/alg_util.h"
#include "COSAPI/transport/COSReturnCode.h"
#include "COSAPI/transport/CmdCryptParam.h"

// Size of a reply set's receive buffer and of the transports' work buffers.
constexpr size_t COSAPI_TRANSPORT_BUFFER_SIZE = 102400;

class CmdSet {
public:
    virtual ~CmdSet();

    CmdSet(const CmdSet &) = delete;
    CmdSet &operator=(const CmdSet &) = delete;

    const std::string &getName() const { return m_name; }

    // Allocates the receive buffer (COSAPI_TRANSPORT_BUFFER_SIZE bytes) on
    // first use and sets m_inLen to its size.
    // Returns 0 (COSAPI_HOST_MEMORY only when the buffer cannot be allocated).
    uint32_t resetInData();

    // Stores n reply bytes by the reply convention: without a receive buffer
    // only m_inLen = n; with one too small (m_inLen, or the buffer's own size,
    // under n) COSAPI_BUFFER_TOO_SMALL and nothing changes; otherwise the
    // bytes are copied and m_inLen = n.
    uint32_t storeInData(const unsigned char *data, size_t n);

    // Room for reply bytes: m_inLen, but never more than the receive buffer
    // holds (0 without one).
    size_t inCapacity() const { return m_inData ? std::min(m_inLen, m_inData.capacity()) : 0; }

    // Before an exchange the capacity of m_inData; afterwards the number of
    // reply bytes stored.
    size_t m_inLen = 0;
    // Receive buffer, null until resetInData(); it knows its own size, so
    // that what is filled, copied and wiped is exactly what it holds.
    CmdSecretBuffer m_inData;

protected:
    // Only the concrete sets name themselves.
    explicit CmdSet(const char *name) : m_name(name) {}

private:
    const std::string m_name;
};

// One fingerprint-module command: command byte and its data.
class CmdSet_SModule : public CmdSet {
public:
    CmdSet_SModule() : CmdSet("CMDSET_SMODULE") {}
    // Fails with COSAPI_ARGUMENTBAD when exactly one of data and length is null or zero.
    uint32_t compose(unsigned char cmd, const unsigned char *data, size_t dataLen);

    unsigned char m_cmd = 0;
    const unsigned char *m_data = nullptr;
    size_t m_dataLen = 0;
    unsigned char m_status = 0;  // reply: the first payload byte
};

// Referenced bytes only; shared by the sets that carry a caller's bytes as they are.
class CmdSet_RawBytes : public CmdSet {
public:
    // Fails with COSAPI_ARGUMENTBAD when the length is non-zero and data is null.
    uint32_t compose(const unsigned char *data, size_t dataLen);

    const unsigned char *m_data = nullptr;
    size_t m_dataLen = 0;

protected:
    explicit CmdSet_RawBytes(const char *name) : CmdSet(name) {}
};

// A complete module packet without its CRC (more than 8 bytes); the framing adds the CRC.
class CmdSet_SModuleBin : public CmdSet_RawBytes {
public:
    CmdSet_SModuleBin() : CmdSet_RawBytes("CMDSET_SMODULEBIN") {}
};

// Raw bytes carried as the body of the transport's frame.
class CmdSet_BinStream : public CmdSet_RawBytes {
public:
    CmdSet_BinStream() : CmdSet_RawBytes("CMDSET_BINSTREAM") {}
};

// Raw bytes written with no frame at all.
class CmdSet_PureBinStream : public CmdSet_RawBytes {
public:
    CmdSet_PureBinStream() : CmdSet_RawBytes("CMDSET_PUREBINSTREAM") {}
};

// A complete lock-module package without its checksum (more than 8 bytes).
class CmdSet_LockModuleBin : public CmdSet_RawBytes {
public:
    CmdSet_LockModuleBin() : CmdSet_RawBytes("CMDSET_LOCKMODULEBIN") {}
};

// Command bytes sent as they are; the reply ends with a status word.
class CmdSet_DPLBinCmd : public CmdSet_RawBytes {
public:
    CmdSet_DPLBinCmd() : CmdSet_RawBytes("CMDSET_DPLBINCMD") {}
    uint16_t m_sw = 0;
};

// Command bytes the framing sends as hexadecimal text; the reply ends with a status word.
class CmdSet_DPLTextCmd : public CmdSet_RawBytes {
public:
    CmdSet_DPLTextCmd() : CmdSet_RawBytes("CMDSET_DPLTEXTCMD") {}
    uint16_t m_sw = 0;
};

// One lock-module package. Used as a reply set too: the framing parses the
// received package back into the same fields through compose_package().
class CmdSet_LockModule : public CmdSet {
public:
    enum _PackageType : uint32_t {
        PACKAGE_TYPE_COMMAND = 1,  // identifier 0x01: m_cmd then m_ownedData
        PACKAGE_TYPE_DATA = 2,     // identifier 0x02: m_ownedData
        PACKAGE_TYPE_END = 3,      // identifier 0x08: m_ownedData (last data package)
        PACKAGE_TYPE_ACK = 4,      // identifier 0x07: m_cmd (confirmation code) then m_ownedData
    };

    CmdSet_LockModule() : CmdSet("CMDSET_LOCKMODULE") {}
    // Fails with COSAPI_ARGUMENTBAD for a null address. The type is stored as
    // it comes; the data is copied when data is non-null and the length non-zero.
    uint32_t compose_package(_PackageType type, const unsigned char *address, unsigned char cmd,
                             const unsigned char *data, size_t dataLen);

    _PackageType m_packageType = static_cast<_PackageType>(0);
    unsigned char m_address[4] = {0, 0, 0, 0};
    unsigned char m_cmd = 0;
    commutil::SecureBytes m_ownedData;
};

// Disk command of the Quorin set: a reference form (command and data) and a
// parameter form (command, P1, P2 and a private copy of the data).
class CmdSet_Quorin : public CmdSet {
public:
    CmdSet_Quorin() : CmdSet("CMDSET_QUORIN") {}
    uint32_t compose(unsigned char cmd, const unsigned char *data, size_t dataLen);
    uint32_t compose(unsigned char cmd, unsigned char p1, unsigned char p2, const unsigned char *data,
                     size_t dataLen);

    unsigned char m_cmd = 0;  // reply: overwritten with the reply's command byte
    const unsigned char *m_data = nullptr;
    size_t m_dataLen = 0;
    unsigned char m_p1 = 0;
    unsigned char m_p2 = 0;
    commutil::SecureBytes m_ownedData;
    unsigned char m_status = 0;
};

// Extended Quorin command. Copyable, so that replies can be kept in a list.
class CmdSet_QuorinEx : public CmdSet {
public:
    CmdSet_QuorinEx() : CmdSet("CMDSET_QUORIN_EX") {}
    CmdSet_QuorinEx(const CmdSet_QuorinEx &other);
    CmdSet_QuorinEx &operator=(const CmdSet_QuorinEx &other);

    uint32_t compose(unsigned char cmd, unsigned char p1, unsigned char p2, const unsigned char *data,
                     size_t dataLen);

    unsigned char m_cmd = 0;
    unsigned char m_p1 = 0;
    unsigned char m_p2 = 0;
    commutil::SecureBytes m_ownedData;
    unsigned char m_replyCmd = 0;  // reply command byte, top bit cleared
    unsigned char m_status = 0;
};

// Card-reader command: INS, P1, P2 and data; the reply ends with a status word.
class CmdSet_Reader : public CmdSet {
public:
    CmdSet_Reader() : CmdSet("CMDSET_READER") {}
    uint32_t compose(unsigned char ins, unsigned char p1, unsigned char p2, const unsigned char *data,
                     size_t dataLen);

    unsigned char m_ins = 0;
    unsigned char m_p1 = 0;
    unsigned char m_p2 = 0;
    const unsigned char *m_data = nullptr;
    size_t m_dataLen = 0;
    uint16_t m_sw = 0;
};

// The simplest command set: a command byte with data, with one number, or alone.
class CmdSet_Simplest : public CmdSet {
public:
    enum : unsigned char {
        SIMPLEST_FORM_DATA = 1,
        SIMPLEST_FORM_VALUE = 2,
        SIMPLEST_FORM_COMMAND = 3,
    };

    CmdSet_Simplest() : CmdSet("CMDSET_SIMPLEST") {}
    uint32_t compose(unsigned char cmd, const unsigned char *data, size_t dataLen);
    uint32_t compose(unsigned char cmd, size_t value);  // the value is kept in m_dataLen
    uint32_t compose(unsigned char cmd);

    unsigned char m_cmd = 0;
    unsigned char m_form = 0;
    const unsigned char *m_data = nullptr;
    size_t m_dataLen = 0;
    unsigned char m_status = 0;  // reply: the first reply byte
};

// A command block followed by a payload.
class CmdSet_RUV : public CmdSet {
public:
    CmdSet_RUV() : CmdSet("CMDSET_RUV") {}
    // Fails with COSAPI_ARGUMENTBAD when the payload length is non-zero and the payload null.
    uint32_t compose(unsigned char cmd, const unsigned char *block, size_t blockLen, const unsigned char *payload,
                     size_t payloadLen);

    unsigned char m_cmd = 0;
    const unsigned char *m_data = nullptr;
    size_t m_dataLen = 0;
    const unsigned char *m_payload = nullptr;
    size_t m_payloadLen = 0;
};
