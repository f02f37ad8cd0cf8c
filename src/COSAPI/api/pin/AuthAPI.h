// PIN management. Every operation takes the DeviceIo handle, the caller's
// _cosDeviceContext (may be null) and the PIN kind first; an operation a class
// does not override answers COSAPI_NOT_SUPPORTED.
#pragma once

#include <stddef.h>
#include <stdint.h>

// Root of every PIN binding in this document; all operations have bodies, so a subclass may
// override any subset of them.
class AuthAPI {
public:
    // Being pure virtual, this keeps AuthAPI abstract even though no operation is; AuthAPI_Default
    // is the concrete form.
    virtual ~AuthAPI() = 0;

    virtual uint32_t initPIN(void *handle, void *context, unsigned char kind, const unsigned char *pin, size_t length);
    virtual uint32_t verifyPIN(void *handle, void *context, unsigned char kind, const unsigned char *pin,
                               size_t length);
    virtual uint32_t changePIN(void *handle, void *context, unsigned char kind, const unsigned char *oldPin,
                               size_t oldLength, const unsigned char *newPin, size_t newLength);
    // Takes two PINs with their own kinds; in the bindings shown, only AuthAPI_FPDiskQMTR
    // overrides it.
    virtual uint32_t reloadPIN(void *handle, void *context, unsigned char kind, const unsigned char *first,
                               size_t firstLength, unsigned char secondKind, const unsigned char *second,
                               size_t secondLength);
    virtual uint32_t getRetryCount(void *handle, void *context, unsigned char kind, size_t *count);
    virtual uint32_t getPINInitState(void *handle, void *context, unsigned char kind, unsigned char *state);
    virtual uint32_t clearPINState(void *handle, void *context, unsigned char kind);
    virtual uint32_t getPINVerifyState(void *handle, void *context, unsigned char kind, unsigned char *state);

protected:
    // Construction is left to subclasses; copying is deleted, so a binding and the parser it owns
    // are never duplicated.
    AuthAPI() = default;
    AuthAPI(const AuthAPI &) = delete;
    AuthAPI &operator=(const AuthAPI &) = delete;
};

// Overrides nothing, so every operation answers COSAPI_NOT_SUPPORTED.
class AuthAPI_Default : public AuthAPI {
public:
    AuthAPI_Default() = default;
    ~AuthAPI_Default() override;
};
