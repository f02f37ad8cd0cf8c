/*
 * Gives the device-management interface its defaults. Most operations answer COSAPI_NOT_SUPPORTED,
 * initdevice answers COSAPI_OK without touching the device, and uninitdevice closes the DeviceIo
 * connection. The typed firmware calls fall back to the variadic downloadCOS and updateCOS. The
 * variadic raw pass-through unpacks its four slots and hands them to the typed rawCommand and
 * rawCommandEx, so a class overrides only the typed form. DevAPI_Default fills in the two
 * operations the interface leaves abstract, and both answer unsupported.
 */
#include "COSAPI/api/devmgmt/DevAPI.h"

#include <cstdarg>

#include "COSAPI/DeviceIo/DeviceIo.h"
#include "COSAPI/transport/COSCommon.h"
#include "COSAPI/transport/COSReturnCode.h"

DevAPI::~DevAPI() = default;

uint32_t DevAPI::formatDevice(void *, void *, unsigned char, const unsigned char *, size_t) {
    return COSAPI_NOT_SUPPORTED;
}
uint32_t DevAPI::signWithSM2(void *, void *, const unsigned char *, size_t, unsigned char *, size_t *) {
    return COSAPI_NOT_SUPPORTED;
}
uint32_t DevAPI::initdevice(void *, void *, const unsigned char *, size_t) { return COSAPI_OK; }

// The handle is taken as the DeviceIo handle. DEVIO_OK becomes COSAPI_OK, and any other DeviceIo
// code is translated into the COSAPI code space by COSCommon_DeviceIoRetConvert.
uint32_t DevAPI::uninitdevice(void *handle, void *context) {
    const uint32_t rc = DeviceIo_DisConnect_Ex(static_cast<DeviceIoHandle *>(handle), context);
    return rc == DEVIO_OK ? COSAPI_OK : COSCommon_DeviceIoRetConvert(rc);
}

uint32_t DevAPI::clearCOS(void *, void *, ...) { return COSAPI_NOT_SUPPORTED; }
uint32_t DevAPI::downloadCOS(void *, void *, ...) { return COSAPI_NOT_SUPPORTED; }
uint32_t DevAPI::updateCOS(void *, void *, ...) { return COSAPI_NOT_SUPPORTED; }
// Passes the typed arguments on in downloadCOS's slot order (image, length, progress, user), so a
// class that overrides only downloadCOS also serves this call.
uint32_t DevAPI::downloadImage(void *handle, void *context, const unsigned char *image, size_t length,
                               COSAPI_ProgressFunc progress, void *user) {
    return downloadCOS(handle, context, image, length, progress, user);
}
// Works as downloadImage does, with kind appended last, where updateCOS reads it after the four
// image slots.
uint32_t DevAPI::updateImage(void *handle, void *context, const unsigned char *image, size_t length,
                             COSAPI_ProgressFunc progress, void *user, int kind) {
    return updateCOS(handle, context, image, length, progress, user, kind);
}
uint32_t DevAPI::toLoader(void *, void *, ...) { return COSAPI_NOT_SUPPORTED; }
uint32_t DevAPI::getChallenge(void *, void *, unsigned char *, size_t *) { return COSAPI_NOT_SUPPORTED; }
uint32_t DevAPI::externalAuth(void *, void *, ...) { return COSAPI_NOT_SUPPORTED; }
uint32_t DevAPI::activate(void *, void *, ...) { return COSAPI_NOT_SUPPORTED; }
uint32_t DevAPI::writeISO(void *, void *, ...) { return COSAPI_NOT_SUPPORTED; }
uint32_t DevAPI::readISO(void *, void *, ...) { return COSAPI_NOT_SUPPORTED; }
uint32_t DevAPI::writeSN(void *, void *, ...) { return COSAPI_NOT_SUPPORTED; }
uint32_t DevAPI::switchSerialParameter(void *, void *, unsigned int, unsigned char, unsigned char, unsigned char,
                                       unsigned char) {
    return COSAPI_NOT_SUPPORTED;
}
uint32_t DevAPI::setCommCryptKey(void *, void *, const unsigned char *, size_t) { return COSAPI_NOT_SUPPORTED; }
uint32_t DevAPI::importCommCryptKey(void *, void *, const unsigned char *, size_t) { return COSAPI_NOT_SUPPORTED; }
namespace {

// The arguments of the raw pass-through, in their fixed order.
struct RawCommandArgs {
    const unsigned char *command;
    size_t length;
    unsigned char *reply;
    size_t *replyLength;
};

// Reads the four slots in this fixed order. The caller must have passed exactly these types, since
// va_arg cannot check them; a length passed as int instead of size_t would be read wrongly.
RawCommandArgs rawCommandArgs(va_list args) {
    RawCommandArgs out;
    out.command = va_arg(args, const unsigned char *);
    out.length = va_arg(args, size_t);
    out.reply = va_arg(args, unsigned char *);
    out.replyLength = va_arg(args, size_t *);
    return out;
}

}  // namespace

// Unpacks the slots and closes the list before the virtual call, so the override sees only typed
// arguments and no va_list outlives this frame.
uint32_t DevAPI::sendCommand(void *handle, void *context, ...) {
    va_list args;
    va_start(args, context);
    const RawCommandArgs raw = rawCommandArgs(args);
    va_end(args);
    return rawCommand(handle, context, raw.command, raw.length, raw.reply, raw.replyLength);
}

// va_start is anchored on type, the last named parameter, so the first slot read is the command
// pointer, as in sendCommand.
uint32_t DevAPI::sendCommandEx(void *handle, void *context, _COSAPI_CMDSET_TYPE type, ...) {
    va_list args;
    va_start(args, type);
    const RawCommandArgs raw = rawCommandArgs(args);
    va_end(args);
    return rawCommandEx(handle, context, type, raw.command, raw.length, raw.reply, raw.replyLength);
}

uint32_t DevAPI::rawCommand(void *, void *, const unsigned char *, size_t, unsigned char *, size_t *) {
    return COSAPI_NOT_SUPPORTED;
}

uint32_t DevAPI::rawCommandEx(void *, void *, _COSAPI_CMDSET_TYPE, const unsigned char *, size_t, unsigned char *,
                              size_t *) {
    return COSAPI_NOT_SUPPORTED;
}
uint32_t DevAPI::shuffle(void *, void *) { return COSAPI_NOT_SUPPORTED; }
uint32_t DevAPI::setUSBSelectiveSuspend(void *, void *, size_t) { return COSAPI_NOT_SUPPORTED; }
uint32_t DevAPI::setBaseAddress(void *, void *, unsigned int) { return COSAPI_NOT_SUPPORTED; }
uint32_t DevAPI::controlLED(void *, void *, unsigned int, unsigned int) { return COSAPI_NOT_SUPPORTED; }

DevAPI_Default::~DevAPI_Default() = default;
uint32_t DevAPI_Default::getSupportedDevInfo(unsigned int *) { return COSAPI_NOT_SUPPORTED; }
uint32_t DevAPI_Default::getDeviceInfo(void *, void *, unsigned int, _COSAPI_DevInfo *) {
    return COSAPI_NOT_SUPPORTED;
}
