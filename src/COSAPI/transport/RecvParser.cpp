/*
 * Maps the status bytes and status words of several device families to COSAPI return codes, each
 * through a switch that ends in a catch-all default. The SKF map splits a status word into SW1 and
 * SW2 and passes SW2 to a helper chosen by SW1; SW1 6F goes to the fingerprint-state map. The
 * Quorin maps also take the command byte, because there the meaning of one status can depend on
 * the command. The same byte often means different things across families, so each family's map
 * must be used only for its own replies.
 */
#include "COSAPI/transport/RecvParser.h"

// The E-, D- and F-prefixed statuses are grouped into shared codes, for example E1, D1 and F1 all
// give OK. 0xFF gives COSAPI_COMMAND_CRC_ERROR, the status moduleCommand resends on.
uint32_t RecvParser_SModule::receiveData2COSRet(unsigned char status) {
    switch (status) {
        case 0x00: case 0xE1: case 0xD1: case 0xF1: return COSAPI_OK;
        case 0xE0: case 0xD0: case 0xF0: return COSAPI_DEV_WAITING;
        case 0xE2: case 0xD2: case 0xF2: return COSAPI_DEV_FP_COMMON_ERROR;
        case 0xE3: case 0xD3: case 0xF3: return COSAPI_DEV_OP_CANCEL;
        case 0xE4: return COSAPI_DEV_FP_GOOD_FINGER;
        case 0xE5: return COSAPI_DEV_FP_REDUNDANT;
        case 0xE6: return COSAPI_DEV_FP_BAD_IMAGE;
        case 0xE7: case 0xD4: case 0xF4: return COSAPI_DEV_FP_NO_FINGER;
        case 0xE8: case 0xD5: case 0xF5: return COSAPI_DEV_FP_NOT_FULL_FINGER;
        case 0xE9: case 0xF6: return COSAPI_DEV_STORAGE_ERROR;
        case 0xEA: case 0xF7: return COSAPI_DEV_TIMEOUT;
        case 0xEB: case 0xD6: return COSAPI_DEV_FP_WAIT_FINGEROFF;
        case 0xEC: return COSAPI_DEV_FP_MULTI_FINGER;
        case 0xFA: case 0xFB: return COSAPI_DEV_STATE_INVALID;
        case 0xFC: return COSAPI_COMMAND_INVALID;
        case 0xFF: return COSAPI_COMMAND_CRC_ERROR;
        case 0x02: return COSAPI_RECV_MORE_DATA;
        default: return COSAPI_UNKOWN;
    }
}

// This goes through the same map, so a status missing from it gives UNKOWN and counts as a
// failure. For example, 0xE4 (good finger) gives false, while 0x7F gives true. Waiting,
// finger-quality results, RECV_MORE_DATA and OK are not failures.
bool RecvParser_SModule::isFailureStatus(unsigned char status) {
    switch (receiveData2COSRet(status)) {
        case COSAPI_DEV_FP_COMMON_ERROR:
        case COSAPI_DEV_OP_CANCEL:
        case COSAPI_DEV_STORAGE_ERROR:
        case COSAPI_DEV_TIMEOUT:
        case COSAPI_DEV_STATE_INVALID:
        case COSAPI_COMMAND_INVALID:
        case COSAPI_COMMAND_CRC_ERROR:
        case COSAPI_UNKOWN:
            return true;
        default:
            return false;
    }
}

namespace {

// Each helper sees only SW2 once SW1 is known, and each has its own default. Under 69 an unlisted
// SW2 is COMMAND_INVALID, under 6A IN_DATA_INVALID, under 6B P1P2_INVALID and under 6E
// COMMAND_INVALID.
uint32_t sw69(unsigned char sw2) {
    switch (sw2) {
        case 0x81: return COSAPI_DEV_STRUCT_INVALID;
        case 0x82: return COSAPI_DEV_NEED_PIN;
        case 0x83: return COSAPI_DEV_PIN_LOCKED;
        case 0x84: return COSAPI_DEV_DATA_NOT_FOUND;
        case 0x85: return COSAPI_DEV_STATE_INVALID;
        case 0x88: return COSAPI_SM_OBJ_ERROR;
        case 0x8A: return COSAPI_APP_NOT_OPEN;
        default: return COSAPI_COMMAND_INVALID;
    }
}

// Several SW2 values share a code. For example, 6A82 and 6A93 both give FILE_NOT_FOUND, and 6A85
// and 6A87 both give DATA_LEN_ERROR.
uint32_t sw6A(unsigned char sw2) {
    switch (sw2) {
        case 0x81: return COSAPI_NOT_SUPPORTED;
        case 0x82: case 0x93: return COSAPI_FILE_NOT_FOUND;
        case 0x83: case 0x88: return COSAPI_DEV_DATA_NOT_FOUND;
        case 0x84: return COSAPI_DEV_STORAGE_FULL;
        case 0x85: case 0x87: return COSAPI_DATA_LEN_ERROR;
        case 0x86: return COSAPI_DEV_P1P2_INVALID;
        case 0x89: return COSAPI_APP_EXISTS;
        case 0x8A: return COSAPI_APP_REOPEN;
        case 0x8B: return COSAPI_APP_NOT_FOUND;
        case 0x8C: return COSAPI_SYM_KEY_NOT_FOUND;
        case 0x90: return COSAPI_APP_MUTLIOPEN_ERROR;
        case 0x91: case 0x94: return COSAPI_CONT_NOT_FOUND;
        case 0x92: return COSAPI_FILE_EXISTS;
        case 0x95: return COSAPI_CONT_KEYPAIR_NOT_FOUND;
        case 0x96: return COSAPI_CERT_NOT_FOUND;
        case 0x97: return COSAPI_DATA_WRITE_ERROR;
        case 0x98: return COSAPI_ASYM_VERIFY_ERROR;
        case 0x99: return COSAPI_SESSKEY_ALG_INVALID;
        case 0x9A: return COSAPI_ASYM_ENC_ERROR;
        case 0x9B: return COSAPI_ASYM_DEC_ERROR;
        case 0x9C: return COSAPI_ASYM_SIG_ERROR;
        case 0x9D: return COSAPI_HASH_ALG_INVALID;
        case 0x9E: return COSAPI_NEED_MORE_DATA;
        case 0x9F: return COSAPI_KEY_NOT_FOUND;
        default: return COSAPI_IN_DATA_INVALID;
    }
}

// Only 6B00 to 6B02 have their own codes; any other 6Bxx is read as bad P1/P2.
uint32_t sw6B(unsigned char sw2) {
    switch (sw2) {
        case 0x00: return COSAPI_FILE_OFFSET_OVERFLOW;
        case 0x01: return COSAPI_KEYAGREE_DATA_GEN_ERROR;
        case 0x02: return COSAPI_KEYAGREE_ERROR;
        default: return COSAPI_DEV_P1P2_INVALID;
    }
}

// 6E01 and 6E02 are the only 6E words with their own codes.
uint32_t sw6E(unsigned char sw2) {
    switch (sw2) {
        case 0x01: return COSAPI_FILE_SIZE_OVERFLOW;
        case 0x02: return COSAPI_CON_EXISTS;
        default: return COSAPI_COMMAND_INVALID;
    }
}

}  // namespace

uint32_t RecvParser_SKF::receiveData2COSRet(uint16_t sw) {
    // 9000 is tested before the split. Otherwise SW1 0x90 would reach the default and give UNKOWN.
    if (sw == 0x9000) return COSAPI_OK;
    const unsigned char sw1 = static_cast<unsigned char>(sw >> 8);
    const unsigned char sw2 = static_cast<unsigned char>(sw);
    // SW1 values 63 to 68, 6C and 6D ignore SW2. For example, 0x6A82 splits into 6A and 82 and
    // goes to sw6A, which gives FILE_NOT_FOUND.
    switch (sw1) {
        case 0x63: return COSAPI_DEV_PIN_VERIFY_FAIL;
        case 0x64: case 0x65: return COSAPI_DEV_STORAGE_ERROR;
        case 0x67: return COSAPI_DATA_LEN_ERROR;
        case 0x68: case 0x6D: return COSAPI_COMMAND_INVALID;
        case 0x69: return sw69(sw2);
        case 0x6A: return sw6A(sw2);
        case 0x6B: return sw6B(sw2);
        case 0x6C: return COSAPI_DEV_LE_INVALID;
        case 0x6E: return sw6E(sw2);
        // A 6F word can come back as COSAPI_OK through the fingerprint states, for example 6FD1.
        case 0x6F: return fpState2COSRet(sw2);
        default: return COSAPI_UNKOWN;
    }
}

// After 9000, an OK can come only from 6F with D1, E1 or F1. For a command that is not a
// fingerprint command, such as one answering 6FE1, that OK becomes UNKOWN; for a fingerprint
// command it stays OK.
uint32_t RecvParser_SKF::commandRet(uint16_t sw, bool fingerprintCommand) {
    if (sw == 0x9000) return COSAPI_OK;
    const uint32_t status = receiveData2COSRet(sw);
    if (status == COSAPI_OK && !fingerprintCommand) return COSAPI_UNKOWN;
    return status;
}

// This map differs from the module map. Here 0x00 is BUSY rather than OK, D2 is BAD_IMAGE rather
// than COMMON_ERROR, and EE and F8 appear only here.
uint32_t RecvParser_SKF::fpState2COSRet(unsigned char state) {
    switch (state) {
        case 0xD1: case 0xE1: case 0xF1: return COSAPI_OK;
        case 0xD0: case 0xE0: case 0xEE: case 0xF0: return COSAPI_DEV_WAITING;
        case 0x00: return COSAPI_DEV_BUSY;
        case 0x09: case 0xE2: case 0xF2: return COSAPI_DEV_FP_COMMON_ERROR;
        case 0xE7: case 0xF4: return COSAPI_DEV_FP_NO_FINGER;
        case 0xE8: case 0xF5: return COSAPI_DEV_FP_NOT_FULL_FINGER;
        case 0xD2: case 0xE6: return COSAPI_DEV_FP_BAD_IMAGE;
        case 0xE5: return COSAPI_DEV_FP_REDUNDANT;
        case 0xE4: return COSAPI_DEV_FP_GOOD_FINGER;
        case 0x08: case 0xE9: case 0xF6: return COSAPI_DEV_STORAGE_ERROR;
        case 0xE3: case 0xF3: return COSAPI_DEV_OP_CANCEL;
        case 0xEA: case 0xF7: return COSAPI_DEV_TIMEOUT;
        case 0xD6: case 0xEB: return COSAPI_DEV_FP_WAIT_FINGEROFF;
        case 0x03: return COSAPI_DEV_STATE_INVALID;
        case 0x05: return COSAPI_DEV_DATA_NOT_FOUND;
        case 0xF8: return COSAPI_DEV_FP_VERIFY_OK_WITHOUT_AUTH;
        default: return COSAPI_UNKOWN;
    }
}

// The status alone decides the code except for 0x0F. Under 0x0F, commands 81, 83 and D0 give
// NEED_PIN, D3 and D4 give PIN_LOCKED, and any other command gives STATE_INVALID. An unlisted
// status gives RUN_COMMAND_FAIL rather than UNKOWN.
uint32_t RecvParser_Quorin::receiveData2COSRet(unsigned char cmd, unsigned char status) {
    switch (status) {
        case 0x00: return COSAPI_OK;
        case 0x01: return COSAPI_DEV_FP_COMMON_ERROR;
        case 0x02: return COSAPI_DEV_OP_CANCEL;
        case 0x03: case 0x27: return COSAPI_DEV_FP_NO_FINGER;
        case 0x05: case 0x28: return COSAPI_DEV_FP_NOT_FULL_FINGER;
        case 0x06: case 0x20: return COSAPI_DEV_FP_NO_FINGER_FEATURE;
        case 0x07: return COSAPI_DEV_FP_BAD_IMAGE;
        case 0x08: return COSAPI_DEV_STORAGE_FULL;
        case 0x0A: return COSAPI_DEV_SENSOR_ERROR;
        case 0x0B: return COSAPI_IN_DATA_INVALID;
        case 0x0C: return COSAPI_DEV_STORAGE_ERROR;
        case 0x0D: return COSAPI_DEV_PIN_VERIFY_FAIL;
        case 0x0E: return COSAPI_COMMAND_INVALID;
        case 0x0F:
            switch (cmd) {
                case 0x81: case 0x83: case 0xD0: return COSAPI_DEV_NEED_PIN;
                case 0xD3: case 0xD4: return COSAPI_DEV_PIN_LOCKED;
                default: return COSAPI_DEV_STATE_INVALID;
            }
        case 0x19: return COSAPI_DEV_FP_REDUNDANT;
        case 0x21: return COSAPI_DEV_FP_GOOD_FINGER;
        case 0x25: return COSAPI_DEV_WAITING;
        default: return COSAPI_DEV_RUN_COMMAND_FAIL;
    }
}

uint32_t RecvParser_QuorinEx::receiveData2COSRet(unsigned char cmd, unsigned char status) {
    // The command picks the table, so one status can mean different things. For example, 0x25 is
    // OK for commands 01 and 02 but WAITING for 06, and 0x01 is DATA_NOT_FOUND for 03 but
    // FILE_NOT_FOUND for 0B and 0C.
    switch (cmd) {
        case 0x01:
            switch (status) {
                case 0x25: return COSAPI_OK;
                case 0x08: return COSAPI_DEV_STORAGE_FULL;
                case 0x0C: return COSAPI_FILE_EXISTS;
                case 0x30: return COSAPI_DEV_NEED_PIN;
                default: return COSAPI_DEV_RUN_COMMAND_FAIL;
            }
        case 0x02:
            switch (status) {
                case 0x25: return COSAPI_OK;
                case 0x03: return COSAPI_DEV_DATA_NOT_FOUND;
                case 0x30: return COSAPI_DEV_NEED_PIN;
                default: return COSAPI_DEV_RUN_COMMAND_FAIL;
            }
        case 0x03:
            switch (status) {
                case 0x00: return COSAPI_OK;
                case 0x01: return COSAPI_DEV_DATA_NOT_FOUND;
                default: return COSAPI_DEV_RUN_COMMAND_FAIL;
            }
        case 0x06:
            switch (status) {
                case 0x00: return COSAPI_OK;
                case 0x01: return COSAPI_DEV_FP_COMMON_ERROR;
                case 0x02: return COSAPI_DEV_OP_CANCEL;
                case 0x06: case 0x27: return COSAPI_DEV_FP_NO_FINGER;
                case 0x07: case 0x20: return COSAPI_DEV_FP_BAD_IMAGE;
                case 0x0F: return COSAPI_DEV_TIMEOUT;
                case 0x21: return COSAPI_DEV_FP_GOOD_FINGER;
                case 0x25: return COSAPI_DEV_WAITING;
                case 0x28: return COSAPI_DEV_FP_REDUNDANT;
                default: return COSAPI_DEV_RUN_COMMAND_FAIL;
            }
        case 0x0B: case 0x0C:
            switch (status) {
                case 0x00: return COSAPI_OK;
                case 0x01: return COSAPI_FILE_NOT_FOUND;
                default: return COSAPI_DEV_RUN_COMMAND_FAIL;
            }
        case 0x2C: case 0x2E:
            switch (status) {
                case 0x00: return COSAPI_OK;
                case 0x01: return COSAPI_DEV_PIN_VERIFY_FAIL;
                case 0x02: return COSAPI_IN_DATA_INVALID;
                default: return COSAPI_DEV_RUN_COMMAND_FAIL;
            }
        default:
            // A command without its own table accepts only 00 as OK; every other status is
            // RUN_COMMAND_FAIL.
            return status == 0x00 ? COSAPI_OK : COSAPI_DEV_RUN_COMMAND_FAIL;
    }
}

// Only eight codes are known here; 0x01 is a communication failure, and anything unlisted is
// UNKOWN.
uint32_t RecvParser_LockModule::receiveData2COSRet(unsigned char code) {
    switch (code) {
        case 0x00: return COSAPI_OK;
        case 0x01: return COSAPI_COMMUNICATE_FAIL;
        case 0x04: case 0x05: case 0x06: return COSAPI_DEV_FP_BAD_IMAGE;
        case 0x07: return COSAPI_DEV_FP_NO_FINGER_FEATURE;
        case 0x10: case 0x11: case 0x18: return COSAPI_DEV_STORAGE_ERROR;
        case 0x26: return COSAPI_DEV_TIMEOUT;
        case 0x33: return COSAPI_DEV_FP_NOT_FULL_FINGER;
        default: return COSAPI_UNKOWN;
    }
}

// Only three statuses are known; every other value gives UNKOWN.
uint32_t RecvParser_Simplest::receiveData2COSRet(unsigned char status) {
    switch (status) {
        case 0x00: return COSAPI_OK;
        case 0x01: return COSAPI_DEV_RUN_COMMAND_FAIL;
        case 0x02: return COSAPI_DEV_TIMEOUT;
        default: return COSAPI_UNKOWN;
    }
}
