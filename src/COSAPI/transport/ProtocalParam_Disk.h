// Per-exchange parameter records of the disk transports.
//
// The secure-disk, mass-storage and simple-disk records are plain records that
// callers fill field by field; a framing reached through the CmdProtocal
// interface gets them wrapped in a ProtocalParamRef. The BV206 and customer
// records derive from ProtocalParam and are handed over as they are.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "COSAPI/transport/CmdProtocal.h"

// Lends a plain parameter record to a framing through the ProtocalParam
// interface; the framing finds it again with ProtocalParamRef<Record>::from.
template <class Record>
class ProtocalParamRef : public ProtocalParam {
public:
    explicit ProtocalParamRef(Record &record) : m_record(record) {}
    Record &get() const { return m_record; }

    // The lent record, or null when param is not a reference to a Record.
    static Record *from(ProtocalParam *param) {
        auto *ref = dynamic_cast<ProtocalParamRef<Record> *>(param);
        return ref != nullptr ? &ref->m_record : nullptr;
    }

private:
    Record &m_record;
};

// Secure disks (SafeDisk, Vesk, VeskBV): one phase of an exchange.
struct ProtocalParam_SafeDisk {
    uint8_t rawMode;             // 1: the data travels without block framing (Quorin sets only)
    uint8_t hasReadLength;       // Vesk transports: 1 reads readLength bytes, 0 reads 512
    uint64_t readLength;         // bytes to read in the input phase, at most 102400
    const unsigned char *cdb;    // SCSI command block of this phase
    uint64_t cdbLength;          // its length, at most 255
    uint8_t isWrite;             // set by the transport: 1 output phase, 0 input phase
};
using ProtocalParam_Vesk = ProtocalParam_SafeDisk;

// CommMassEx disks. Callers fill the opcodes, tag and tag length (standard()
// gives the usual values); the transport fills the rest on its own copy.
struct ProtocalParam_CommMassEx {
    unsigned char cdb[16];          // the command block of the current phase
    unsigned char writeOpcode[2];   // FF 01
    unsigned char statusOpcode[2];  // FF 02
    unsigned char readOpcode[2];    // FF 03
    unsigned char tag[5];           // BRVL C0
    uint64_t tagLength;             // 5 (at most 5)
    uint64_t readLength;            // bytes expected in the read of the current phase
    uint8_t phase;                  // 0 write, 1 status query, 2 read

    // The standard values: opcodes FF 01 / FF 02 / FF 03, tag BRVL C0 of
    // length 5, read length 0, phase 0, command block zero.
    static ProtocalParam_CommMassEx standard();
};

// BV206 disks: no fields; the tags are fixed.
class ProtocalParam_DiskBV206 : public ProtocalParam {
public:
    static const unsigned char m_magic_number_send[5];  // BRVL C0
    static const unsigned char m_magic_number_recv[5];  // BRVL C0
};

// The customer disk: one command's id and frame type.
class ProtocalParam_6802Corvane : public ProtocalParam {
public:
    ProtocalParam_6802Corvane() = default;

    uint16_t commandId = 0;                    // echoed by the device
    uint64_t reserved = 0;                     // set to 1 by the callers; not read by the framing
    unsigned char frameType[2] = {0x70, 0x04};

    static const unsigned char m_magic_number_send[4];  // "SAFE"
    static const unsigned char m_magic_number_recv[4];  // "EFAS"
};

// The customer disk's index-file writes: frame type 70 05.
class ProtocalParam_6802CorvaneCustom : public ProtocalParam_6802Corvane {
public:
    ProtocalParam_6802CorvaneCustom() {
        frameType[0] = 0x70;
        frameType[1] = 0x05;
    }
};

// The simple disk: how many bytes the input phase asks for (at most 102400).
struct ProtocalParam_SimpleDisk {
    uint64_t replyLength;
};
