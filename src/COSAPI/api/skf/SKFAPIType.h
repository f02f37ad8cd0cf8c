// Records of the GM/T 0016 smart-token interface. Plain data; the caller owns
// every record it passes and an operation fills a caller's record in place.
// Text fields are NUL-padded byte arrays; integers are in host order unless a
// field says otherwise.
#pragma once

#include <stddef.h>
#include <stdint.h>

#pragma pack(push, 1)

/* Device information, laid out field for field as the token's answer (234 bytes). */
typedef struct _COSAPI_SKF_DevInfo {
    unsigned char version[2];
    unsigned char structVersion[2];
    char manufacturer[64];
    char issuer[64];
    char label[32];
    char serialNumber[32];
    unsigned char hwVersion[2];
    unsigned char firmwareVersion[2];
    uint32_t algSymCap;
    uint32_t algAsymCap;
    uint32_t algHashCap;
    uint32_t devAuthAlgId;
    uint32_t totalSpace;
    uint32_t freeSpace;
    uint16_t extValue[3];
    uint8_t extByte[2];
    uint16_t extLast;
} _COSAPI_SKF_DevInfo;

/* PIN information: the three answer bytes as they arrive. */
typedef struct _COSAPI_SKF_PinInfo {
    uint8_t maxRetryCount;
    uint8_t remainRetryCount;
    uint8_t defaultPin;
} _COSAPI_SKF_PinInfo;

/* Description of an application to create (80 bytes; sent with big-endian integers). */
typedef struct Struct_cosAPPLICATIONINFO {
    char appNameAndAdminPin[48];
    uint32_t adminPinRetryCount;
    char userPin[16];
    uint32_t userPinRetryCount;
    uint32_t createFileRights;
    uint8_t extByte1;
    uint8_t extByte2;
    uint16_t extWord;
} Struct_cosAPPLICATIONINFO;

/* Result of opening an application (10 bytes; big-endian in the answer). */
typedef struct _COSAPI_SKF_AppOpenInfo {
    uint32_t value;
    uint8_t byte1;
    uint8_t byte2;
    uint16_t word1;
    uint16_t word2;
} _COSAPI_SKF_AppOpenInfo;

/* Attributes of a file to create (44 bytes; sent with big-endian integers). */
typedef struct _COSAPI_SKF_FileAttr {
    char fileName[32];
    uint32_t fileSize;
    uint32_t readRights;
    uint32_t writeRights;
} _COSAPI_SKF_FileAttr;

/* Result of a file-information query (12 bytes). */
typedef struct _COSAPI_SKF_FileInfo {
    uint32_t fileSize;
    uint32_t readRights;
    uint32_t writeRights;
} _COSAPI_SKF_FileInfo;

/* Result of a container-information query (11 bytes). */
typedef struct _COSAPI_SKF_ContainerInfo {
    uint8_t byte1;
    uint32_t value1;
    uint32_t value2;
    uint8_t byte2;
    uint8_t byte3;
} _COSAPI_SKF_ContainerInfo;

#pragma pack(pop)

#define COSAPI_SKF_ECC_COORD_LEN 64
#define COSAPI_SKF_RSA_MAX_MODULUS_LEN 512

/* Elliptic-curve public key; a shorter coordinate stands at the start of its field. */
typedef struct _COSAPI_SKF_ECCPUBLICKEYBLOB {
    uint32_t bitLen;
    unsigned char xCoordinate[COSAPI_SKF_ECC_COORD_LEN];
    unsigned char yCoordinate[COSAPI_SKF_ECC_COORD_LEN];
} _COSAPI_SKF_ECCPUBLICKEYBLOB;

/* Elliptic-curve private key. */
typedef struct _COSAPI_SKF_ECCPRIVATEKEYBLOB {
    uint32_t bitLen;
    unsigned char privateKey[COSAPI_SKF_ECC_COORD_LEN];
} _COSAPI_SKF_ECCPRIVATEKEYBLOB;

/* RSA private key for keys up to 4096 bits; every value stands at the start of its field. */
typedef struct _COSAPI_SKF_RSAPRIVATEKEYBLOB {
    uint32_t algID; /* 0x00010000 */
    uint32_t bitLen;
    unsigned char modulus[COSAPI_SKF_RSA_MAX_MODULUS_LEN];
    unsigned char publicExponent[4];
    unsigned char privateExponent[COSAPI_SKF_RSA_MAX_MODULUS_LEN];
    unsigned char prime1[COSAPI_SKF_RSA_MAX_MODULUS_LEN / 2];
    unsigned char prime2[COSAPI_SKF_RSA_MAX_MODULUS_LEN / 2];
    unsigned char prime1Exponent[COSAPI_SKF_RSA_MAX_MODULUS_LEN / 2];
    unsigned char prime2Exponent[COSAPI_SKF_RSA_MAX_MODULUS_LEN / 2];
    unsigned char coefficient[COSAPI_SKF_RSA_MAX_MODULUS_LEN / 2];
} _COSAPI_SKF_RSAPRIVATEKEYBLOB;

/* Records named only by the SM9 operations, which no token supports. */
typedef struct _COSAPI_SKF_SM9KEYBLOB1 _COSAPI_SKF_SM9KEYBLOB1;
typedef struct _COSAPI_SKF_SM9KEYBLOB2 _COSAPI_SKF_SM9KEYBLOB2;
typedef struct _COSAPI_SKF_SM9CIPHERBLOB _COSAPI_SKF_SM9CIPHERBLOB;
typedef struct _COSAPI_SKF_SM9SIGNATUREBLOB _COSAPI_SKF_SM9SIGNATUREBLOB;
typedef struct _COSAPI_SKF_SM9KEYPACKAGEBLOB _COSAPI_SKF_SM9KEYPACKAGEBLOB;
typedef struct _COSAPI_SKF_SM9SIGNENCAPSULATEDKEYBLOB _COSAPI_SKF_SM9SIGNENCAPSULATEDKEYBLOB;
typedef struct _COSAPI_SKF_SM9SIGNENVELOPEDKEYBLOB _COSAPI_SKF_SM9SIGNENVELOPEDKEYBLOB;
typedef struct _COSAPI_SKF_SM9ENCENCAPSULATEDKEYBLOB _COSAPI_SKF_SM9ENCENCAPSULATEDKEYBLOB;
typedef struct _COSAPI_SKF_SM9ENCENVELOPEDKEYBLOB _COSAPI_SKF_SM9ENCENVELOPEDKEYBLOB;

#ifdef __cplusplus
static_assert(sizeof(_COSAPI_SKF_DevInfo) == 234, "token device information layout");
static_assert(offsetof(_COSAPI_SKF_DevInfo, algSymCap) == 200, "token device information layout");
static_assert(offsetof(_COSAPI_SKF_DevInfo, extValue) == 224, "token device information layout");
static_assert(offsetof(_COSAPI_SKF_DevInfo, extLast) == 232, "token device information layout");
static_assert(sizeof(_COSAPI_SKF_PinInfo) == 3, "PIN information layout");
static_assert(sizeof(Struct_cosAPPLICATIONINFO) == 80, "application information layout");
static_assert(sizeof(_COSAPI_SKF_AppOpenInfo) == 10, "application open information layout");
static_assert(sizeof(_COSAPI_SKF_FileAttr) == 44, "file attribute layout");
static_assert(sizeof(_COSAPI_SKF_FileInfo) == 12, "file information layout");
static_assert(sizeof(_COSAPI_SKF_ContainerInfo) == 11, "container information layout");
static_assert(sizeof(_COSAPI_SKF_ECCPUBLICKEYBLOB) == 132, "ECC public key blob layout");
static_assert(sizeof(_COSAPI_SKF_ECCPRIVATEKEYBLOB) == 68, "ECC private key blob layout");
static_assert(sizeof(_COSAPI_SKF_RSAPRIVATEKEYBLOB) == 2316, "RSA private key blob layout");
#endif
