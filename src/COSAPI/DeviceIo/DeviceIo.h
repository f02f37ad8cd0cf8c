// Device I/O registry: a process-wide table of device types, each with the
// function list that enumerates, opens, closes, resets and exchanges bytes with
// devices of that type. A handle made by DeviceIo_Connect_Ex carries its own
// copy of its type's function list: replacing or deleting a user type while
// connections of it are open changes only the connections made afterwards.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "COSAPI/DeviceIo/DeviceIoContext.h"

#define DEVIO_OK 0x00000000u
#define DEVIO_UNKOWN 0x80000001u
#define DEVIO_ARGUMENTBAD 0x80000002u
#define DEVIO_COMMUNICATE_FAIL 0x80000003u
#define DEVIO_3RD_LIB_LOAD_FAIL 0x80000004u
#define DEVIO_3RD_LIB_INIT_FAIL 0x80000005u
#define DEVIO_BUFFER_TOO_SMALL 0x80000006u
#define DEVIO_HOST_MEMORY 0x80000007u
#define DEVIO_CONNECT_FAIL 0x80000008u
#define DEVIO_MUTEX_ERROR 0x80000009u
#define DEVIO_CALL_NOT_SUPPORTED 0x8000000Au
#define DEVIO_COMMAND_INVALID 0x8000000Bu
#define DEVIO_RECEIVE_DATA_INVALID 0x8000000Cu
#define DEVIO_REGISTER_FAIL 0x8000000Du
#define DEVIO_ENUM_FAIL 0x8000000Eu
#define DEVIO_DEVNAME_TOO_LONG 0x8000000Fu
#define DEVIO_DEVNAME_PARSE_FAIL 0x80000010u
#define DEVIO_DEVTYPE_INVALID 0x80000011u
#define DEVIO_CRYPTO_FAIL 0x80000012u
#define DEVIO_TIMEOUT 0x80000013u
#define DEVIO_DEV_WAITING 0x80000014u
#define DEVIO_DEV_BUSY 0x80000015u
#define DEVIO_PERMISSION_INVALID 0x80000016u
#define DEVIO_DEV_FUNC_INVALID 0x80000017u
#define DEVIO_DEV_COMMAND_FAIL 0x80000018u
#define DEVIO_DEV_COMMUNICATE_INTER 0x80000019u

/* Built-in device types. */
#define DEVTYPE_USB_95 95   /* the sensor vendor's boot loader */
#define DEVTYPE_USB_116 116 /* the maker's fingerprint modules */

#define DEVIO_TYPE_SLOTS 128
#define DEVIO_FIRST_USER_SLOT 32
#define DEVIO_NAME_SIZE 512
#define DEVIO_ENUM_BUFFER_SIZE 131072

#ifdef __cplusplus
extern "C" {
#endif

typedef uint32_t (*DeviceIo_EnumFunc)(void *context, char *names, size_t *bytes, size_t *count);
typedef uint32_t (*DeviceIo_ConnectFunc)(const char *name, void *context, void **transportHandle);
typedef uint32_t (*DeviceIo_DisConnectFunc)(void *transportHandle, void *context);
typedef uint32_t (*DeviceIo_SendCmdFunc)(void *transportHandle, _deviceContext *control, const unsigned char *out,
                                         size_t outLength, unsigned char *in, size_t *inLength);
typedef uint32_t (*DeviceIo_ResetFunc)(void *transportHandle, void *context, unsigned char *answer,
                                       size_t *answerLength);

typedef struct DeviceIoFuncList {
    DeviceIo_EnumFunc enumerate;
    DeviceIo_ConnectFunc connect;
    DeviceIo_DisConnectFunc disconnect;
    DeviceIo_SendCmdFunc sendCmd;
    DeviceIo_ResetFunc reset;
} DeviceIoFuncList;

typedef struct DeviceIoHandle {
    int deviceType;
    void *transportHandle;
    const DeviceIoFuncList *functions;
} DeviceIoHandle;

typedef struct DeviceIoEnumElement {
    int deviceType;
    char name[DEVIO_NAME_SIZE];
} DeviceIoEnumElement;

/* A utility-layer code (CommUtility) as the device-layer code of the same meaning. */
uint32_t DEVComm_CommUtilRetConvert(uint32_t commUtilCode);

uint32_t DeviceIo_EnumDevice_Ex(void *context, DeviceIoEnumElement *elements, size_t *count);
uint32_t DeviceIo_Connect_Ex(const DeviceIoEnumElement *element, void *context, DeviceIoHandle **handle);
uint32_t DeviceIo_DisConnect_Ex(DeviceIoHandle *handle, void *context);
uint32_t DeviceIo_SendCmd_Ex(DeviceIoHandle *handle, _deviceContext *control, const unsigned char *out,
                             size_t outLength, unsigned char *in, size_t *inLength);
uint32_t DeviceIo_Reset_Ex(DeviceIoHandle *handle, void *context, unsigned char *answer, size_t *answerLength);

uint32_t DeviceIo_GetUserDevFuncList(int deviceType, DeviceIoFuncList *list);
uint32_t DeviceIo_AddUserDeviceType(int deviceType, const DeviceIoFuncList *list);
uint32_t DeviceIo_DeleteUserDeviceType(int deviceType);

#ifdef __cplusplus
}
#endif
