/*
 * Fills a 6802Corvane link record before each command: a two-byte id from OpenSSL's RAND_bytes,
 * first byte high, and the fixed value 1.
 */
#include "COSAPI/api/devmgmt/CorvaneCommand.h"

#include <openssl/rand.h>

#include "COSAPI/transport/COSReturnCode.h"
#include "COSAPI/transport/ProtocalParam_Disk.h"

namespace cosapi {
namespace corvane {

uint32_t prepareParam(ProtocalParam_6802Corvane &param) {
    unsigned char id[2];
    if (RAND_bytes(id, sizeof id) != 1) return COSAPI_CRYPTO_FAIL;
    param.commandId = static_cast<uint16_t>(id[0] << 8 | id[1]);
    param.reserved = 1;
    return COSAPI_OK;
}

}  // namespace corvane
}  // namespace cosapi
