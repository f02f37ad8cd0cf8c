// The exchanges of the mass-storage disks' API objects over either of their
// two transports, kept without owning it: BaseAPIEx_CommMassEx (the disk
// polls its own status block until a reply is ready) or BaseAPIEx_DiskBV206
// (the reply frame is read from the disk's reply area). This is the binding
// the twin classes (…CommMassEx… and …DiskBV206…) differ by: each exchange
// builds a fresh parameter record of its transport (the standard mass-storage
// values on CommMassEx) and passes no channel key and no control record.
//
//   quorin     one QuorinEx command, its reply's echoed command and status
//              mapped with RecvParser_QuorinEx; the reply data stays in the set
//   apdu       one APDU (CLA 80), its status word mapped with RecvParser_SKF
//   raw        the caller's bytes as a binary stream; the reply as the frame
//              delivers it, no status mapped (null reply buffer: the length
//              only; a short buffer COSAPI_BUFFER_TOO_SMALL, length unchanged)
//
// Transport failures come back unchanged.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "COSAPI/COSAPIType.h"

class BaseAPIEx;
class BaseAPIEx_CommMassEx;
class BaseAPIEx_DiskBV206;
class CmdSet;
class CmdSet_QuorinEx;
class CmdSet_UKeyEx;

namespace cosapi {
namespace massdisk {

// QuorinEx commands (command byte, P1, P2, data).
enum : unsigned char {
    QUORIN_EX_CMD_ENROLL = 0x01,
    QUORIN_EX_CMD_VERIFY = 0x02,
    QUORIN_EX_CMD_DELETE = 0x03,
    QUORIN_EX_CMD_PC_MODE = 0x04,
    QUORIN_EX_CMD_LIST = 0x05,
    QUORIN_EX_CMD_GET_STATE = 0x06,
    QUORIN_EX_CMD_WRITE_FP_NAME = 0x0B,
    QUORIN_EX_CMD_READ_FP_NAME = 0x0C,
    QUORIN_EX_CMD_GET_CHALLENGE = 0x21,
    QUORIN_EX_CMD_VERIFY_PIN = 0x2C,
    QUORIN_EX_CMD_LOCK_DISK = 0x2D,
    QUORIN_EX_CMD_CHANGE_PIN = 0x2E,
    QUORIN_EX_CMD_GET_VERSION = 0x7F,
};

// APDUs of the SKF disks (CLA 80, P1 = P2 = 0).
constexpr unsigned char SKF_DISK_CLA = 0x80;
enum : unsigned char {
    SKF_INS_GET_DEV_INFO = 0x04,
    SKF_INS_CLEAR_COS = 0xED,
    SKF_DISK_INS_GET_LUN_INFO = 0xF1,
    SKF_DISK_INS_READ_BLOCK = 0xF2,
    SKF_DISK_INS_WRITE_BLOCK = 0xF3,
    SKF_DISK_INS_FORMAT = 0xF4,
    SKF_INS_TO_LOADER = 0xFE,
};

class MassDiskLink {
public:
    explicit MassDiskLink(BaseAPIEx_CommMassEx *transport) : m_commMassEx(transport) {}
    explicit MassDiskLink(BaseAPIEx_DiskBV206 *transport) : m_diskBV206(transport) {}

    // False when the object was given no transport.
    bool present() const { return m_commMassEx != nullptr || m_diskBV206 != nullptr; }
    BaseAPIEx *transport() const;
    uint32_t initCommunicateMutex(const unsigned char *name, size_t length);

    // Write the command and read the next reply.
    uint32_t sendCommand(void *handle, void *context, const CmdSet &request, CmdSet &reply);
    // The two halves apart.
    uint32_t sendOutput(void *handle, void *context, const CmdSet &request);
    uint32_t sendInput(void *handle, void *context, CmdSet &reply);

    // Composes the command into request (its receive buffer prepared in
    // reply), exchanges it and maps the status.
    uint32_t quorin(void *handle, void *context, unsigned char command, unsigned char p1, unsigned char p2,
                    const unsigned char *data, size_t length, CmdSet_QuorinEx &request, CmdSet_QuorinEx &reply);
    uint32_t quorin(void *handle, void *context, unsigned char command, unsigned char p1, unsigned char p2,
                    CmdSet_QuorinEx &reply);
    // The request composed by the caller; the reply's buffer is prepared here.
    uint32_t apdu(void *handle, void *context, const CmdSet_UKeyEx &request, CmdSet_UKeyEx &reply);
    // 80 INS 00 00 with the data (case 3); the answer in reply, or dropped.
    uint32_t apdu(void *handle, void *context, unsigned char ins, const unsigned char *data, size_t length,
                  CmdSet_UKeyEx &reply);
    uint32_t apdu(void *handle, void *context, unsigned char ins, const unsigned char *data, size_t length);
    uint32_t raw(void *handle, void *context, const unsigned char *command, size_t length, unsigned char *reply,
                 size_t *replyLength);

private:
    BaseAPIEx_CommMassEx *m_commMassEx = nullptr;
    BaseAPIEx_DiskBV206 *m_diskBV206 = nullptr;
};

// Stores the reply bytes of a version query as the version text of info: the
// field cleared, then at most 127 bytes and a zero behind them; a longer
// reply answers COSAPI_RECEIVE_DATA_INVALID with the field left cleared.
uint32_t storeVersionText(const CmdSet &reply, _COSAPI_DevInfo *info);

// Wipes the set's copy of its command data and its whole receive buffer
// (for sets that carried secrets); the buffer's own size bounds the wipe,
// not m_inLen.
void wipe(CmdSet_QuorinEx &set);

}  // namespace massdisk
}  // namespace cosapi
