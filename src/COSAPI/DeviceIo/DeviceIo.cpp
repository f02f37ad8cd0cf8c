#include "COSAPI/DeviceIo/DeviceIo.h"

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>

#include "COSAPI/DeviceIo/USBWBF.h"

namespace {

// The device types and their function lists. Slots 0 and 1 hold the built-in
// USB types, slots 32..127 the types an embedding program adds; slot value 0
// marks a free slot.
int g_DevTypeList[DEVIO_TYPE_SLOTS] = {DEVTYPE_USB_95, DEVTYPE_USB_116};
// The built-in slots hold the USB transport's lists; user slots own a heap copy.
const DeviceIoFuncList *g_DevFuncLists[DEVIO_TYPE_SLOTS] = {&g_USBWBF_EgisBootloader_FuncList,
                                                            &g_USBWBF_Common96_FuncList};

// Guards the two tables: a type may be added or deleted while another thread
// enumerates or connects.
std::mutex g_registryMutex;

// What DeviceIo_Connect_Ex hands out: the handle and its own copy of its
// type's function list, so that a type replaced or deleted while the
// connection is open leaves that connection its functions.
struct ConnectedHandle {
    DeviceIoHandle handle;  // first member: the caller's pointer is the block's
    DeviceIoFuncList functions;
};
static_assert(offsetof(ConnectedHandle, handle) == 0, "the handle opens the block");

// With the registry locked.
int findUserSlot(int deviceType) {
    for (int i = DEVIO_FIRST_USER_SLOT; i < DEVIO_TYPE_SLOTS; ++i) {
        if (g_DevTypeList[i] == deviceType) return i;
    }
    return -1;
}

// With the registry locked.
void releaseList(int slot) {
    if (slot >= DEVIO_FIRST_USER_SLOT) delete g_DevFuncLists[slot];
    g_DevFuncLists[slot] = nullptr;
}

}  // namespace

extern "C" {

uint32_t DEVComm_CommUtilRetConvert(uint32_t code) {
    if (code == 0) return DEVIO_OK;
    if (code == 0x80000002u) return DEVIO_ARGUMENTBAD;
    if (code >= 0x80000003u && code <= 0x80000008u) return DEVIO_MUTEX_ERROR;
    if (code == 0x80000009u) return DEVIO_CALL_NOT_SUPPORTED;
    if (code >= 0x8000000Cu && code <= 0x8000000Eu) return DEVIO_CRYPTO_FAIL;
    return DEVIO_UNKOWN;
}

uint32_t DeviceIo_EnumDevice_Ex(void *context, DeviceIoEnumElement *elements, size_t *count) {
    if (!count) return DEVIO_ARGUMENTBAD;
    std::unique_ptr<char[]> buffer(new (std::nothrow) char[DEVIO_ENUM_BUFFER_SIZE]);
    if (!buffer) return DEVIO_HOST_MEMORY;

    // The enumerate functions run on a copy of the table, outside its lock.
    int types[DEVIO_TYPE_SLOTS];
    DeviceIo_EnumFunc enumerators[DEVIO_TYPE_SLOTS];
    {
        std::lock_guard<std::mutex> lock(g_registryMutex);
        for (int slot = 0; slot < DEVIO_TYPE_SLOTS; ++slot) {
            types[slot] = g_DevTypeList[slot];
            enumerators[slot] = g_DevFuncLists[slot] ? g_DevFuncLists[slot]->enumerate : nullptr;
        }
    }

    const size_t capacity = *count;
    size_t total = 0;
    bool overflow = false;
    for (int slot = 0; slot < DEVIO_TYPE_SLOTS; ++slot) {
        const DeviceIo_EnumFunc enumerate = enumerators[slot];
        if (!enumerate) continue;
        std::memset(buffer.get(), 0, DEVIO_ENUM_BUFFER_SIZE);
        size_t bytes = DEVIO_ENUM_BUFFER_SIZE;
        size_t found = 0;
        if (enumerate(context, buffer.get(), &bytes, &found) != DEVIO_OK || found == 0) continue;
        if (bytes == 0) return DEVIO_DEVNAME_PARSE_FAIL;
        // A transport that claims more bytes than the buffer holds is not believed.
        if (bytes > DEVIO_ENUM_BUFFER_SIZE) return DEVIO_DEVNAME_PARSE_FAIL;

        size_t offset = 0;
        for (size_t i = 0; i < found; ++i) {
            const char *name = buffer.get() + offset;
            const void *end = std::memchr(name, '\0', bytes - offset);
            if (!end) return DEVIO_DEVNAME_PARSE_FAIL;
            const size_t length = static_cast<size_t>(static_cast<const char *>(end) - name);
            if (total < capacity && !overflow && elements) {
                if (length > DEVIO_NAME_SIZE - 1) return DEVIO_DEVNAME_TOO_LONG;
                std::memset(elements[total].name, 0, DEVIO_NAME_SIZE);
                std::memcpy(elements[total].name, name, length + 1);
                elements[total].deviceType = types[slot];
            }
            // Without an array the names are only counted.
            if (elements && total >= capacity) overflow = true;
            ++total;
            offset += length + 1;
            if (i + 1 < found && offset >= bytes) return DEVIO_DEVNAME_PARSE_FAIL;
        }
    }
    *count = total;
    return overflow ? DEVIO_BUFFER_TOO_SMALL : DEVIO_OK;
}

uint32_t DeviceIo_Connect_Ex(const DeviceIoEnumElement *element, void *context, DeviceIoHandle **handle) {
    if (handle) *handle = nullptr;
    if (!element || !handle) return DEVIO_ARGUMENTBAD;
    DeviceIoFuncList list;
    {
        std::lock_guard<std::mutex> lock(g_registryMutex);
        int slot = -1;
        for (int i = 0; i < DEVIO_TYPE_SLOTS; ++i) {
            if (g_DevTypeList[i] == element->deviceType) {
                slot = i;
                break;
            }
        }
        if (slot < 0) return DEVIO_DEVTYPE_INVALID;
        if (!g_DevFuncLists[slot] || !g_DevFuncLists[slot]->connect) return DEVIO_DEV_FUNC_INVALID;
        list = *g_DevFuncLists[slot];
    }

    auto *block = static_cast<ConnectedHandle *>(std::calloc(1, sizeof(ConnectedHandle)));
    if (!block) return DEVIO_HOST_MEMORY;
    // The name is handed on NUL-terminated whatever the caller put in the record.
    char name[DEVIO_NAME_SIZE];
    std::memcpy(name, element->name, DEVIO_NAME_SIZE);
    name[DEVIO_NAME_SIZE - 1] = '\0';
    DeviceIoHandle *h = &block->handle;
    uint32_t rv = list.connect(name, context, &h->transportHandle);
    if (rv != DEVIO_OK) {
        std::free(block);
        return rv;
    }
    block->functions = list;
    h->functions = &block->functions;
    h->deviceType = element->deviceType;
    *handle = h;
    return DEVIO_OK;
}

uint32_t DeviceIo_DisConnect_Ex(DeviceIoHandle *handle, void *context) {
    if (!handle) return DEVIO_ARGUMENTBAD;
    if (!handle->functions || !handle->functions->disconnect) return DEVIO_DEV_FUNC_INVALID;
    uint32_t rv = handle->functions->disconnect(handle->transportHandle, context);
    if (rv == DEVIO_OK) std::free(handle);
    return rv;
}

uint32_t DeviceIo_SendCmd_Ex(DeviceIoHandle *handle, _deviceContext *control, const unsigned char *out,
                             size_t outLength, unsigned char *in, size_t *inLength) {
    if (!handle) return DEVIO_ARGUMENTBAD;
    if (!handle->functions || !handle->functions->sendCmd) return DEVIO_DEV_FUNC_INVALID;
    return handle->functions->sendCmd(handle->transportHandle, control, out, outLength, in, inLength);
}

uint32_t DeviceIo_Reset_Ex(DeviceIoHandle *handle, void *context, unsigned char *answer, size_t *answerLength) {
    if (!handle) return DEVIO_ARGUMENTBAD;
    if (!handle->functions || !handle->functions->reset) return DEVIO_DEV_FUNC_INVALID;
    return handle->functions->reset(handle->transportHandle, context, answer, answerLength);
}

uint32_t DeviceIo_GetUserDevFuncList(int deviceType, DeviceIoFuncList *list) {
    if (deviceType == 0) return DEVIO_ARGUMENTBAD;
    std::lock_guard<std::mutex> lock(g_registryMutex);
    int slot = findUserSlot(deviceType);
    if (slot < 0) return DEVIO_DEVTYPE_INVALID;
    if (!g_DevFuncLists[slot]) return DEVIO_DEV_FUNC_INVALID;
    if (list) *list = *g_DevFuncLists[slot];
    return DEVIO_OK;
}

uint32_t DeviceIo_AddUserDeviceType(int deviceType, const DeviceIoFuncList *list) {
    if (deviceType == 0 || !list) return DEVIO_ARGUMENTBAD;
    auto *copy = new (std::nothrow) DeviceIoFuncList(*list);
    if (!copy) return DEVIO_HOST_MEMORY;
    std::lock_guard<std::mutex> lock(g_registryMutex);
    int slot = findUserSlot(deviceType);
    if (slot < 0) slot = findUserSlot(0);
    if (slot < 0) {
        delete copy;
        return DEVIO_DEVTYPE_INVALID;
    }
    // Open connections of the type keep the functions they were made with.
    releaseList(slot);
    g_DevFuncLists[slot] = copy;
    g_DevTypeList[slot] = deviceType;
    return DEVIO_OK;
}

uint32_t DeviceIo_DeleteUserDeviceType(int deviceType) {
    if (deviceType == 0) return DEVIO_ARGUMENTBAD;
    std::lock_guard<std::mutex> lock(g_registryMutex);
    int slot = findUserSlot(deviceType);
    if (slot < 0) return DEVIO_DEVTYPE_INVALID;
    g_DevTypeList[slot] = 0;
    releaseList(slot);
    return DEVIO_OK;
}

}  // extern "C"
