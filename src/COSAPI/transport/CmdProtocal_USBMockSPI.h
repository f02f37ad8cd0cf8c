// Framing of the USB bridge that performs SPI operations on a fingerprint
// sensor for the host. It carries "CMDSET_SIMPLEST" alone, with no header, CRC
// or cipher:
//
//   SIMPLEST_FORM_DATA     command | data length (2, big-endian) | data
//   SIMPLEST_FORM_VALUE    command | value (low 16 bits, big-endian)
//   anything else          command
//
//   reply                  status byte (to m_status) | data (to the receive buffer)
//
// The data length field is 16 bits wide: more data than it can announce is
// refused with COSAPI_DATA_LEN_ERROR rather than sent behind a length that
// does not match it. An empty reply gives COSAPI_RECEIVE_DATA_INVALID; the
// status byte is not interpreted. The crypt and parameter records are not read.
#pragma once

#include "COSAPI/transport/CmdProtocal.h"

class ProtocalParam_USBMockSPI : public ProtocalParam {};

class CmdProtocal_USBMockSPI : public CmdProtocal {
public:
    uint32_t wrapCmd(const CmdCryptParam *crypt, ProtocalParam *param, const CmdSet *set, unsigned char *out,
                     size_t *outLen) override;
    uint32_t unwrapCmd(const CmdCryptParam *crypt, ProtocalParam *param, const unsigned char *in, size_t inLen,
                       CmdSet *set) override;
};
