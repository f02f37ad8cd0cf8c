/*
 * Each edition's constructor runs the base constructor first, which sets BRVL tags and the member
 * defaults. It then overwrites only the fields in which that edition differs.
 */
#include "COSAPI/transport/ProtocalParam_HIDKey.h"

#include "COSAPI/transport/ProtocalParam_HIDLegacyKey.h"
#include "COSAPI/transport/ProtocalParam_HIDSKFKey.h"
#include "COSAPI/transport/ProtocalParam_MX704.h"

#include <iterator>

namespace {

constexpr unsigned char kBrvl[] = {'B', 'R', 'V', 'L'};

}  // namespace

ProtocalParam_HIDKey::ProtocalParam_HIDKey()
    : sendTag(std::begin(kBrvl), std::end(kBrvl)), recvTag(std::begin(kBrvl), std::end(kBrvl)) {}

ProtocalParam_HIDSKFKey::ProtocalParam_HIDSKFKey() { channel = 0xD0; }

ProtocalParam_MX704::ProtocalParam_MX704() { readTrailer = 0; }

ProtocalParam_HIDLegacyKey::ProtocalParam_HIDLegacyKey() {
    // The base four-byte BRVL tags are replaced by one-byte vectors.
    sendTag = {0xF1};
    recvTag = {0xF2};
    channelOffset = 0;
    hasChannel = 0;
    channel = 0;
    reportSize = 255;
}
