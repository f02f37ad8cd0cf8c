// The link record one command of the 6802Corvane device goes out with
// (ProtocalParam_6802Corvane, or its index-file form): a command id the
// device must echo, and the 64-bit value 1.
//
// The id comes from the CSPRNG for every record, so that two commands never
// share an id by construction (an id drawn from the time in seconds would be
// the same for every command of one second, and a stale answer of the one
// could pass for the other's).
#pragma once

#include <stdint.h>

class ProtocalParam_6802Corvane;

namespace cosapi {
namespace corvane {

// Fills the record's id and value; COSAPI_CRYPTO_FAIL when the CSPRNG fails.
uint32_t prepareParam(ProtocalParam_6802Corvane &param);

}  // namespace corvane
}  // namespace cosapi
