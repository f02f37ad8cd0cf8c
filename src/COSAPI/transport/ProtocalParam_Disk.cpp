/*
 * Defines the fixed BRVL C0 and SAFE/EFAS tag tables and builds the standard CommMassEx record.
 */
#include "COSAPI/transport/ProtocalParam_Disk.h"

#include <cstring>

const unsigned char ProtocalParam_DiskBV206::m_magic_number_send[5] = {'B', 'R', 'V', 'L', 0xC0};
const unsigned char ProtocalParam_DiskBV206::m_magic_number_recv[5] = {'B', 'R', 'V', 'L', 0xC0};

const unsigned char ProtocalParam_6802Corvane::m_magic_number_send[4] = {'S', 'A', 'F', 'E'};
const unsigned char ProtocalParam_6802Corvane::m_magic_number_recv[4] = {'E', 'F', 'A', 'S'};

ProtocalParam_CommMassEx ProtocalParam_CommMassEx::standard() {
    ProtocalParam_CommMassEx param;
    // Zeroing the whole plain record first leaves cdb, readLength and phase at zero; only the
    // opcodes and the tag are then filled.
    std::memset(&param, 0, sizeof(param));
    param.writeOpcode[0] = 0xFF;
    param.writeOpcode[1] = 0x01;
    param.statusOpcode[0] = 0xFF;
    param.statusOpcode[1] = 0x02;
    param.readOpcode[0] = 0xFF;
    param.readOpcode[1] = 0x03;
    const unsigned char tag[5] = {'B', 'R', 'V', 'L', 0xC0};
    std::memcpy(param.tag, tag, sizeof(tag));
    // The tag length comes from the array size, which gives 5.
    param.tagLength = sizeof(tag);
    return param;
}
