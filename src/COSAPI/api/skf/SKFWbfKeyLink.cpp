#include "COSAPI/api/skf/SKFWbfKeyLink.h"

#include "COSAPI/api/skf/SKFDefs.h"
#include "COSAPI/transport/CmdSet_APDU.h"

namespace cosapi {
namespace skf {

bool repeatableOnWbf(const CmdSet &request) {
    const auto *apdu = dynamic_cast<const CmdSet_Apdu *>(&request);
    if (apdu == nullptr) return false;  // raw bytes: what they do is unknown
    switch (apdu->m_ins) {
        // Reads of the token's state.
        case SKF_INS_GET_DEV_INFO:
        case SKF_INS_GEN_RANDOM:  // a new challenge replaces the one not received
        case SKF_INS_GET_PIN_INFO:
        case SKF_INS_ENUM_APPLICATION:
        case SKF_INS_ENUM_FILES:
        case SKF_INS_GET_FILE_INFO:
        case SKF_INS_READ_FILE:
        case SKF_INS_ENUM_CONTAINER:
        case SKF_INS_GET_CONTAINER_INFO:
        case SKF_INS_EXPORT_CERTIFICATE:
        case SKF_INS_EXPORT_PUBLIC_KEY:
        // Computations on the keys and data the command carries.
        case SKF_INS_ECC_VERIFY:
        case SKF_INS_RSA_VERIFY:
        case SKF_INS_EXT_ECC_ENCRYPT:
        case SKF_INS_EXT_ECC_DECRYPT:
        case SKF_INS_EXT_ECC_SIGN:
        case SKF_INS_EXT_ECC_DECRYPT_V2:
        case SKF_INS_EXT_ECC_SIGN_V2:
        case SKF_INS_EXT_RSA_PUB_KEY_OPERATION:
        case SKF_INS_EXT_RSA_PRI_KEY_OPERATION:
        case SKF_INS_EXT_RSA_PUB_KEY_OPERATION_V2:
        case SKF_INS_EXT_RSA_PRI_KEY_OPERATION_V2:
        case SKF_INS_EXT_SYMM_KEY_ENCRYPT:
        case SKF_INS_EXT_SYMM_KEY_DECRYPT:
        case SKF_INS_EXT_HMAC:
            return true;
        default:
            return false;
    }
}

}  // namespace skf
}  // namespace cosapi
