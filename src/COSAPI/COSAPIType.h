// Records and value types of the COSAPI function interface: device kinds,
// enumeration elements, finger records, enrol and verify messages, byte blobs,
// the device-information record and the secure-connection records.
#pragma once

#include <stddef.h>
#include <stdint.h>

/* A device kind: which Core, transport and API objects serve a device (0..255). */
typedef uint32_t _COSAPI_COSTYPE;
/* A DeviceIo device type (the registry's key). */
typedef uint32_t _DEV_DEVTYPE;
/* A USB product id as the configuration lists it. */
typedef uint32_t _COSAPI_PID;

#define COSAPI_COSTYPE_COUNT 256u
#define COSAPI_DEVNAME_SIZE 512u

/* One enumerated device: the COS type it can be connected under and its DeviceIo name. */
typedef struct _COSAPI_ENUM_ELEMENT {
    _COSAPI_COSTYPE cosType;
    char devName[COSAPI_DEVNAME_SIZE];
} _COSAPI_ENUM_ELEMENT;

/* ---- finger records ------------------------------------------------------ */

typedef uint32_t _COSAPI_FPDataType;
#define FP_DATA_NONE 0u
#define FP_DATA_INDEX 1u
#define FP_DATA_DATA 2u

/* One finger: an index on the device (type 1) or identifier bytes the record owns (type 2). */
typedef struct _COSAPI_FPRecord {
    _COSAPI_FPDataType dataType;
    union {
        uint64_t index;
        unsigned char *data; /* allocated as an array; owned by the record */
    };
    uint64_t length; /* type 2: number of identifier bytes, otherwise 0 */
} _COSAPI_FPRecord;

/* The request that starts an enrolment. */
typedef struct _COSAPI_EnrollFPMessage {
    _COSAPI_FPRecord record; /* the finger to enrol, an index record */
    uint64_t presses;        /* touches the enrolment takes */
    uint8_t option1;
    uint8_t option2;
    uint8_t option3;
} _COSAPI_EnrollFPMessage;

#define VERIFY_MSG_SINGLE 1u
#define VERIFY_MSG_LIST 2u

/* The request that starts a verification. */
typedef struct _COSAPI_VerifyFPMessage {
    uint32_t kind; /* VERIFY_MSG_SINGLE or VERIFY_MSG_LIST */
    union {
        _COSAPI_FPRecord record; /* kind 1: start of the range; owned by the message */
        struct {
            const _COSAPI_FPRecord *list; /* kind 2: the caller's candidates, not owned */
            size_t count;
        } candidates;
    };
    uint64_t rangeCount; /* kind 1: number of indexes from the start record */
} _COSAPI_VerifyFPMessage;

/* One entry of a verify result list; the caller presets record.dataType. */
typedef struct _COSAPI_VerifyFPResult {
    _COSAPI_FPRecord record;
    uint32_t detail;
} _COSAPI_VerifyFPResult;

/* An owned byte string, always allocated by COSAPI_DataBlob_New. */
typedef struct _COSAPI_DATA_BLOB {
    unsigned char *data; /* allocated as an array; may be null */
    size_t length;
} _COSAPI_DATA_BLOB;

/* Optional parameters of one status poll; no operation of this library reads them. */
typedef struct _COSAPI_GetFPStatusParam {
    uint32_t flags;
    uint32_t reserved[3];
} _COSAPI_GetFPStatusParam;

/* Three sensor parameter values of the image modules. */
typedef struct _COSAPI_FPSensorParam {
    uint32_t param1;
    uint32_t param2;
    uint32_t param3;
} _COSAPI_FPSensorParam;

/* Raw encodings of DevAPI::sendCommandEx. */
typedef uint32_t _COSAPI_CMDSET_TYPE;
#define COSAPI_CMDSET_TYPE_SMODULE 1u
#define COSAPI_CMDSET_TYPE_BINSTREAM 2u
#define COSAPI_CMDSET_TYPE_UKEYBIN 3u
#define COSAPI_CMDSET_TYPE_LOCKMODULEBIN 4u

/* Progress of a firmware transfer: (user argument, percent or loader-defined count). */
typedef void (*COSAPI_ProgressFunc)(void *user, size_t progress);

/* ---- device information ---------------------------------------------------- */

/* Request flags of _COSAPI_DevInfo. */
#define COSAPI_DEVINFO_COSTYPE 0x2u
#define COSAPI_DEVINFO_SERIALNUMBER 0x8u
#define COSAPI_DEVINFO_FIRMWAREID 0x10u
#define COSAPI_DEVINFO_CAPACITY 0x800u
#define COSAPI_DEVINFO_FIRSTINDEX 0x1000u
#define COSAPI_DEVINFO_VERSION 0x8000u
#define COSAPI_DEVINFO_DISKEXTINFO 0x10000u
#define COSAPI_DEVINFO_ENROLLCOUNT 0x20000u
#define COSAPI_DEVINFO_PRODUCTID 0x40000u
#define COSAPI_DEVINFO_DISKEXTTEXT 0x80000u
#define COSAPI_DEVINFO_ENROLLCOUNTEX 0x100000u
#define COSAPI_DEVINFO_CHIPID 0x200000u

/* Device information; every 32-bit field is in host order. */
typedef struct _COSAPI_DevInfo {
    unsigned char reserved0[2];
    uint8_t byCOSType;
    unsigned char reserved1;
    unsigned char pbSerialNumber[32];
    unsigned char pbFirmwareID[4];
    unsigned char reserved2[28];
    uint32_t ulCapacity;
    uint32_t ulFirstIndex;
    uint32_t ulEnrollCount;
    uint32_t ulEnrollCountEx;
    unsigned char reserved3[2];
    char szVersion[128];
    unsigned char pbDiskExtInfo[64];
    unsigned char reserved4[2];
    uint32_t ulProductID;
    char szDiskExtText[32];
    unsigned char pbChipID[32];
    unsigned char reserved5[4];
} _COSAPI_DevInfo;

/* ---- secure connection ----------------------------------------------------- */

typedef uint32_t _COSAPI_SDCP_SecureFingerType;
#define COSAPI_SDCP_FINGER_FIRST 1u
#define COSAPI_SDCP_FINGER_SECOND 2u
#define COSAPI_SDCP_FINGER_BOTH 3u

typedef struct _COSAPI_SDCP_Handshake_Host {
    _COSAPI_DATA_BLOB *hostRandom;
    _COSAPI_DATA_BLOB *hostPublicKey;
} _COSAPI_SDCP_Handshake_Host;

typedef struct _COSAPI_SDCP_Handshake_Device {
    _COSAPI_DATA_BLOB *deviceRandom;
    _COSAPI_DATA_BLOB *modelCertificate;
    _COSAPI_DATA_BLOB *firstCACertificate;
    _COSAPI_DATA_BLOB *secondCACertificate;
    _COSAPI_DATA_BLOB *devicePublicKey;
    _COSAPI_DATA_BLOB *firmwarePublicKey;
    _COSAPI_DATA_BLOB *firmwareHash;
    _COSAPI_DATA_BLOB *modelSignature;
    _COSAPI_DATA_BLOB *deviceSignature;
    _COSAPI_DATA_BLOB *mac;
} _COSAPI_SDCP_Handshake_Device;

typedef struct _COSAPI_SDCP_Reconnect_Host {
    _COSAPI_DATA_BLOB *hostRandom;
} _COSAPI_SDCP_Reconnect_Host;

typedef struct _COSAPI_SDCP_Reconnect_Device {
    _COSAPI_DATA_BLOB *mac;
} _COSAPI_SDCP_Reconnect_Device;

#ifdef __cplusplus
static_assert(sizeof(_COSAPI_FPRecord) == 24, "finger record layout");
static_assert(sizeof(_COSAPI_DevInfo) == 352, "device information layout");
static_assert(offsetof(_COSAPI_DevInfo, ulCapacity) == 68, "device information layout");
static_assert(offsetof(_COSAPI_DevInfo, szVersion) == 86, "device information layout");
static_assert(offsetof(_COSAPI_DevInfo, ulProductID) == 280, "device information layout");
static_assert(offsetof(_COSAPI_DevInfo, pbChipID) == 316, "device information layout");
#endif
