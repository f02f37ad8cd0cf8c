/*
 * Binds three USB devices that mostly pass bytes through. The download tool keeps the interface's
 * default start-up and routes raw commands by command-set type through the shared helper. LumaNB
 * sends bare, unframed byte streams and accepts only that type from rawCommandEx. The mock SPI
 * bridge only keeps its transport pointer.
 */
#include "COSAPI/api/devmgmt/DevAPI_USBTools.h"

#include "COSAPI/api/devmgmt/RawModuleCommand.h"

// ---- DevAPI_USBDownloadTool ---------------------------------------------------------------

DevAPI_USBDownloadTool::DevAPI_USBDownloadTool(BaseAPIEx_WBFKey *transport) : DevAPI_PassThrough(transport) {}

DevAPI_USBDownloadTool::~DevAPI_USBDownloadTool() = default;

uint32_t DevAPI_USBDownloadTool::initdevice(void *handle, void *context, const unsigned char *name, size_t length) {
    // Bypasses DevAPI_PassThrough's start-up in favour of the interface default.
    return DevAPI::initdevice(handle, context, name, length);
}

uint32_t DevAPI_USBDownloadTool::rawCommandEx(void *handle, void *context, _COSAPI_CMDSET_TYPE type,
                                              const unsigned char *command, size_t length, unsigned char *reply,
                                              size_t *replyLength) {
    // The type chooses the encoding: a module packet or a raw stream inside the frame.
    return cosapi::devmgmt::rawModuleCommandOfType(m_baseAPI, handle, context, type, command, length, reply,
                                                   replyLength);
}

// ---- DevAPI_LumaNB ------------------------------------------------------------------------

DevAPI_LumaNB::DevAPI_LumaNB(BaseAPIEx_WBFKey *transport) : DevAPI_PassThrough(transport) {}

DevAPI_LumaNB::~DevAPI_LumaNB() = default;

uint32_t DevAPI_LumaNB::rawCommand(void *handle, void *context, const unsigned char *command, size_t length,
                                   unsigned char *reply, size_t *replyLength) {
    // CmdSet_PureBinStream sends the command bytes with no frame around them and hands back the
    // reply's raw bytes.
    return cosapi::devmgmt::rawPassThrough<ProtocalParam_WBFKey, CmdSet_PureBinStream>(
        m_baseAPI, handle, context, nullptr, command, length, reply, replyLength);
}

uint32_t DevAPI_LumaNB::rawCommandEx(void *handle, void *context, _COSAPI_CMDSET_TYPE type,
                                     const unsigned char *command, size_t length, unsigned char *reply,
                                     size_t *replyLength) {
    // Every missing pointer gives COSAPI_BASEAPI_INVALID, matching the simple serial module.
    if (!m_baseAPI || !command || !replyLength) return COSAPI_BASEAPI_INVALID;
    if (type != COSAPI_CMDSET_TYPE_BINSTREAM) return COSAPI_NOT_SUPPORTED;
    // After the type check, type 2 is exactly rawCommand, and no other type is accepted.
    return rawCommand(handle, context, command, length, reply, replyLength);
}

// ---- DevAPI_USBMockSPI ------------------------------------------------------------------

DevAPI_USBMockSPI::DevAPI_USBMockSPI(BaseAPIEx_USBMockSPI *transport) : m_baseAPI(transport) {}

// Nothing is released, since the transport pointer is not owned.
DevAPI_USBMockSPI::~DevAPI_USBMockSPI() = default;
