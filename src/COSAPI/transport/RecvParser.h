// Maps of device statuses to COSAPI return codes (0 = the command succeeded).
// Stateless: every function is a static member of an empty parser class, so an
// API object can hold a parser object and answer COSAPI_RECVPARSER_INVALID when
// it has none. Every value a table does not list maps to its stated default.
#pragma once

#include <stdint.h>

#include "COSAPI/transport/COSReturnCode.h"

// Status byte names of the fingerprint-module command set.
enum : unsigned char {
    SMODULE_ST_OK = 0x00,
    SMODULE_ST_MORE_DATA = 0x02,
    SMODULE_ST_WAITING = 0xE0,
    SMODULE_ST_DONE = 0xE1,
    SMODULE_ST_ERROR = 0xE2,
    SMODULE_ST_CANCELLED = 0xE3,
    SMODULE_ST_GOOD_FINGER = 0xE4,
    SMODULE_ST_REDUNDANT = 0xE5,
    SMODULE_ST_BAD_IMAGE = 0xE6,
    SMODULE_ST_NO_FINGER = 0xE7,
    SMODULE_ST_PARTIAL_FINGER = 0xE8,
    SMODULE_ST_STORAGE_ERROR = 0xE9,
    SMODULE_ST_TIMEOUT = 0xEA,
    SMODULE_ST_LIFT_FINGER = 0xEB,
    SMODULE_ST_MULTI_FINGER = 0xEC,
    SMODULE_ST_STATE_INVALID = 0xFA,
    SMODULE_ST_BAD_COMMAND = 0xFC,
    SMODULE_ST_CRC_ERROR = 0xFF,
};

// Status byte of a fingerprint-module reply ("CMDSET_SMODULE").
class RecvParser_SModule {
public:
    static uint32_t receiveData2COSRet(unsigned char status);
    // True for a status that ends the command with an error; false for
    // success, waiting, more data and the finger statuses of a running
    // enrolment or verification.
    static bool isFailureStatus(unsigned char status);
};

// ISO/IEC 7816 status word (SW1 high) of tokens, keys, e-wallets and APDU disks,
// and the fingerprint state byte of keys (also the low byte of 6Fxx).
class RecvParser_SKF {
public:
    // The whole table: the finished fingerprint states 6F D1, 6F E1 and
    // 6F F1 map to 0 like 90 00. Commands map their status word with
    // commandRet, which knows which commands those states may end.
    static uint32_t receiveData2COSRet(uint16_t sw);
    static uint32_t fpState2COSRet(unsigned char state);
    // The result of one command answered with sw. Only 90 00 ends a command
    // successfully; a fingerprint command (one of the fingerprint sets of
    // tokens and keys) is also ended by its finished states 6F D1/E1/F1.
    // Any other command those states answer has not been carried out:
    // COSAPI_UNKOWN. Every other word maps as receiveData2COSRet maps it.
    static uint32_t commandRet(uint16_t sw, bool fingerprintCommand);
};

// Status of the Quorin disk command set (the command matters for status 0x0F only).
class RecvParser_Quorin {
public:
    static uint32_t receiveData2COSRet(unsigned char cmd, unsigned char status);
};

// Status of the extended Quorin command set; the table is chosen by the command.
class RecvParser_QuorinEx {
public:
    static uint32_t receiveData2COSRet(unsigned char cmd, unsigned char status);
};

// Confirmation code of the fingerprint lock modules.
class RecvParser_LockModule {
public:
    static uint32_t receiveData2COSRet(unsigned char code);
};

// Status byte of the simplest command set.
class RecvParser_Simplest {
public:
    static uint32_t receiveData2COSRet(unsigned char status);
};
