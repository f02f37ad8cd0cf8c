// Tax-disk operations. Every operation takes the DeviceIo handle and the
// caller's _cosDeviceContext (may be null) first; an operation a class does not
// override answers COSAPI_NOT_SUPPORTED.
#pragma once

#include <stddef.h>
#include <stdint.h>

class TaxAPI {
public:
    // Being pure, this destructor keeps TaxAPI abstract even though every operation has a body, so
    // an object can only be made through a subclass.
    virtual ~TaxAPI() = 0;

    // All thirteen operations have base bodies that return COSAPI_NOT_SUPPORTED, so a subclass
    // overrides only what its device offers, as TaxAPI_TaxDisk does.
    virtual uint32_t getChallenge(void *handle, void *context, unsigned char *buffer, size_t length);
    virtual uint32_t initKey(void *handle, void *context, unsigned char *data, size_t length);
    virtual uint32_t importManagePubKey(void *handle, void *context, const unsigned char *key, size_t length);
    virtual uint32_t readProtectPubKey(void *handle, void *context, unsigned char *key, size_t *length);
    virtual uint32_t exportKeys(void *handle, void *context, unsigned char kind, unsigned char *keys, size_t *length);
    virtual uint32_t internalAuth(void *handle, void *context, const unsigned char *data, size_t length,
                                  unsigned char *answer, size_t *answerLength);
    virtual uint32_t openDiskOnline(void *handle, void *context, const unsigned char *data, size_t length,
                                    unsigned char *answer, size_t *answerLength);
    virtual uint32_t openDiskOffline(void *handle, void *context, const unsigned char *data, size_t length,
                                     unsigned char *answer, size_t *answerLength);
    virtual uint32_t externalAuth(void *handle, void *context, unsigned char keyKind, const unsigned char *first,
                                  size_t firstLength, const unsigned char *second, size_t secondLength);
    virtual uint32_t getAuthState(void *handle, void *context, unsigned int which, unsigned int *state);
    virtual uint32_t clearAuthState(void *handle, void *context);
    virtual uint32_t setWorkMode(void *handle, void *context, unsigned char mode);
    virtual uint32_t getWorkMode(void *handle, void *context, unsigned char *mode);

protected:
    // Only subclasses can construct an instance, and no instance can be copied or assigned.
    TaxAPI() = default;
    TaxAPI(const TaxAPI &) = delete;
    TaxAPI &operator=(const TaxAPI &) = delete;
};

// The concrete class with no overrides: each operation reaches the base body and answers
// COSAPI_NOT_SUPPORTED, and only its destructor is defined, in TaxAPI.cpp.
class TaxAPI_Default : public TaxAPI {
public:
    TaxAPI_Default() = default;
    ~TaxAPI_Default() override;
};
