// The GM/T 0016 token's command set as the token classes send it: class
// bytes, instructions, algorithm identifiers and the limits of the records.
#pragma once

#include <stddef.h>
#include <stdint.h>

namespace cosapi {
namespace skf {

constexpr unsigned char SKF_CLA = 0x80;
constexpr unsigned char SKF_CLA_MAC = 0x84;  // a command that ends with a command MAC

enum : unsigned char {
    // device, authentication, PINs
    SKF_INS_SET_LABEL = 0x02,
    SKF_INS_GET_DEV_INFO = 0x04,
    SKF_INS_DEV_AUTH = 0x10,
    SKF_INS_CHANGE_DEV_AUTH_KEY = 0x12,
    SKF_INS_GET_PIN_INFO = 0x14,
    SKF_INS_CHANGE_PIN = 0x16,
    SKF_INS_VERIFY_PIN = 0x18,
    SKF_INS_UNLOCK_PIN = 0x1A,
    SKF_INS_CLEAR_SECURE_STATE = 0x1C,
    SKF_INS_GEN_RANDOM = 0x50,
    // applications and files
    SKF_INS_CREATE_APPLICATION = 0x20,
    SKF_INS_ENUM_APPLICATION = 0x22,
    SKF_INS_DELETE_APPLICATION = 0x24,
    SKF_INS_OPEN_APPLICATION = 0x26,
    SKF_INS_CLOSE_APPLICATION = 0x28,
    SKF_INS_CREATE_FILE = 0x30,
    SKF_INS_DELETE_FILE = 0x32,
    SKF_INS_ENUM_FILES = 0x34,
    SKF_INS_GET_FILE_INFO = 0x36,
    SKF_INS_READ_FILE = 0x38,
    SKF_INS_WRITE_FILE = 0x3A,
    // containers and certificates
    SKF_INS_CREATE_CONTAINER = 0x40,
    SKF_INS_OPEN_CONTAINER = 0x42,
    SKF_INS_CLOSE_CONTAINER = 0x44,
    SKF_INS_ENUM_CONTAINER = 0x46,
    SKF_INS_DELETE_CONTAINER = 0x48,
    SKF_INS_GET_CONTAINER_INFO = 0x4A,
    SKF_INS_IMPORT_CERTIFICATE = 0x4C,
    SKF_INS_EXPORT_CERTIFICATE = 0x4E,
    // ECC
    SKF_INS_GEN_ECC_KEYPAIR = 0x70,
    SKF_INS_IMPORT_ECC_KEYPAIR = 0x72,
    SKF_INS_ECC_SIGN_DATA = 0x74,
    SKF_INS_ECC_VERIFY = 0x76,
    SKF_INS_ECC_EXPORT_SESSION_KEY = 0x78,
    SKF_INS_EXT_ECC_ENCRYPT = 0x7A,
    SKF_INS_EXT_ECC_DECRYPT = 0x7C,
    SKF_INS_EXT_ECC_SIGN = 0x7E,
    SKF_INS_ECC_EXPORT_SESSION_KEY_EX = 0x80,
    SKF_INS_GEN_AGREEMENT_DATA = 0x82,
    SKF_INS_GEN_AGREEMENT_DATA_AND_KEY = 0x84,
    SKF_INS_GEN_KEY_WITH_ECC = 0x86,
    SKF_INS_EXPORT_PUBLIC_KEY = 0x88,
    SKF_INS_EXT_ECC_DECRYPT_V2 = 0xF2,
    SKF_INS_EXT_ECC_SIGN_V2 = 0xF4,
    SKF_INS_GEN_EXT_ECC_KEY = 0xF3,
    // session keys and symmetric ciphers
    SKF_INS_IMPORT_SESSION_KEY = 0xA0,
    SKF_INS_IMPORT_SYMM_KEY = 0xA2,
    SKF_INS_SET_SYMM_KEY = 0x8C,
    SKF_INS_ENCRYPT_INIT = 0xA4,
    SKF_INS_ENCRYPT = 0xA6,
    SKF_INS_ENCRYPT_UPDATE = 0xA8,
    SKF_INS_ENCRYPT_FINAL = 0xAA,
    SKF_INS_DECRYPT_INIT = 0xAC,
    SKF_INS_DECRYPT = 0xAE,
    SKF_INS_DECRYPT_UPDATE = 0xB0,
    SKF_INS_DECRYPT_FINAL = 0xB2,
    SKF_INS_DESTROY_SESSION_KEY = 0xC4,
    SKF_INS_EXT_SYMM_KEY_ENCRYPT = 0xF6,
    SKF_INS_EXT_SYMM_KEY_DECRYPT = 0xF8,
    // digests, MACs, HMACs
    SKF_INS_DIGEST_INIT = 0xB4,
    SKF_INS_DIGEST = 0xB6,
    SKF_INS_DIGEST_UPDATE = 0xB8,
    SKF_INS_DIGEST_FINAL = 0xBA,
    SKF_INS_MAC_INIT = 0xBC,
    SKF_INS_MAC = 0xBE,
    SKF_INS_MAC_UPDATE = 0xC0,
    SKF_INS_MAC_FINAL = 0xC2,
    SKF_INS_HMAC_INIT = 0xE8,
    SKF_INS_HMAC = 0xEA,
    SKF_INS_HMAC_UPDATE = 0xEC,
    SKF_INS_HMAC_FINAL = 0xEE,
    SKF_INS_EXT_HMAC = 0xFA,
    // RSA
    SKF_INS_GEN_EXT_RSA_KEY = 0x52,
    SKF_INS_GEN_RSA_KEYPAIR = 0x54,
    SKF_INS_IMPORT_RSA_KEYPAIR = 0x56,
    SKF_INS_RSA_SIGN_DATA = 0x58,
    SKF_INS_RSA_EXPORT_SESSION_KEY = 0x5A,
    SKF_INS_RSA_EXPORT_SESSION_KEY_EX = 0x5C,
    SKF_INS_RSA_VERIFY = 0x5E,
    SKF_INS_EXT_RSA_PUB_KEY_OPERATION = 0x60,
    SKF_INS_EXT_RSA_PRI_KEY_OPERATION = 0x62,
    SKF_INS_EXT_RSA_PUB_KEY_OPERATION_V2 = 0x8A,
    SKF_INS_EXT_RSA_PRI_KEY_OPERATION_V2 = 0xF0,
    SKF_INS_GEN_EXT_RSA_KEY_V2 = 0xF1,
};

// Hash identifiers.
constexpr uint32_t SGD_SM3 = 0x00000001;
constexpr uint32_t SGD_SHA1 = 0x00000002;
constexpr uint32_t SGD_SHA256 = 0x00000004;

// Symmetric identifiers named by the host's own computations.
constexpr uint32_t SGD_SM1_ECB = 0x00000101;
constexpr uint32_t SGD_SSF33_ECB = 0x00000201;
constexpr uint32_t SGD_SM4_ECB = 0x00000401;
constexpr uint32_t SGD_SM4_CBC = 0x00000402;
constexpr uint32_t SGD_SM4_CFB = 0x00000404;
constexpr uint32_t SGD_SM4_OFB = 0x00000408;
constexpr uint32_t SGD_SM4_MAC = 0x00000410;

// Public-key identifiers.
constexpr uint32_t SGD_RSA = 0x00010000;
constexpr uint32_t SGD_SM2_1 = 0x00020100;
constexpr uint32_t SGD_ASYM3 = 0x00040100;

// Sign type of eccSignData: data with a signer id, or a 32-byte digest.
constexpr unsigned char SKF_SIGN_WITH_ID = 1;
constexpr unsigned char SKF_SIGN_DIGEST = 2;

// The largest keys the records hold.
constexpr uint32_t kMaxEccBits = 512;
constexpr uint32_t kMaxRsaBits = 4096;

// PINs, labels, container names.
constexpr size_t kMaxPinLength = 16;
constexpr size_t kMaxLabelLength = 32;
constexpr size_t kMaxContainerNameLength = 64;

// The longest command data one APDU carries (a two-byte Lc).
constexpr size_t kMaxCommandData = 0xFFFF;

// Files: reads of at most 4096 bytes per command; a write command's data is
// at most 4094 bytes (8 bytes of fields, the name and the chunk); offsets
// are 16 bits.
constexpr size_t kReadChunk = 4096;
constexpr size_t kWriteField = 4086;
constexpr size_t kFileSpace = 0x10000;

}  // namespace skf
}  // namespace cosapi
