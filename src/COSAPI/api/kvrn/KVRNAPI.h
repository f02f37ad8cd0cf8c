// The KVRN authentication platform's module functions: self data, templates,
// hashes and names per finger, FIDO pass-through and the multi-finger flag.
// Every operation takes the DeviceIo handle and the caller's _cosDeviceContext
// (may be null) first. The interface has no defaults.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "COSAPI/COSAPIType.h"

// Abstract interface for the KVRN module functions; a caller holds an implementation through a
// base pointer and gets a COSAPI code from each call.
class KVRNAPI {
public:
    // Pure, so the interface cannot be created by itself even if every operation is overridden;
    // the body is in KVRNAPI.cpp.
    virtual ~KVRNAPI() = 0;

    // The handle and context are opaque pointers, passed unchanged to the implementation.
    virtual uint32_t setSelfData(void *handle, void *context, const unsigned char *data, size_t length) = 0;
    virtual uint32_t setTemplate(void *handle, void *context, const _COSAPI_FPRecord *record,
                                 const unsigned char *data, size_t length) = 0;
    // Getters take a caller buffer and an in/out length, which the implementation fills.
    virtual uint32_t getTemplate(void *handle, void *context, const _COSAPI_FPRecord *record, unsigned char *buffer,
                                 size_t *length) = 0;
    virtual uint32_t setHash(void *handle, void *context, const _COSAPI_FPRecord *record, const unsigned char *data,
                             size_t length) = 0;
    virtual uint32_t getHash(void *handle, void *context, const _COSAPI_FPRecord *record, unsigned char *buffer,
                             size_t *length) = 0;
    virtual uint32_t setFingerName(void *handle, void *context, const _COSAPI_FPRecord *record,
                                   const char *name) = 0;
    virtual uint32_t getFingerName(void *handle, void *context, const _COSAPI_FPRecord *record, char *buffer,
                                   size_t *length) = 0;
    // Sends a caller-built command and returns the module's answer in response, with its size in
    // responseLength.
    virtual uint32_t sendFidoCommand(void *handle, void *context, const unsigned char *command, size_t length,
                                     unsigned char *response, size_t *responseLength) = 0;
    // The flag is one byte; the KVRNAPI_FPModule implementation treats any nonzero value as set.
    virtual uint32_t setMultiFingerFlag(void *handle, void *context, unsigned char flag) = 0;
    virtual uint32_t getMultiFingerFlag(void *handle, void *context, unsigned char *flag) = 0;

protected:
    // Only derived classes can construct it, and copying is deleted, so an implementation is not
    // copied or sliced through the base.
    KVRNAPI() = default;
    KVRNAPI(const KVRNAPI &) = delete;
    KVRNAPI &operator=(const KVRNAPI &) = delete;
};

// Answers COSAPI_NOT_SUPPORTED everywhere.
class KVRNAPI_Default : public KVRNAPI {
public:
    KVRNAPI_Default() = default;
    ~KVRNAPI_Default() override;
    uint32_t setSelfData(void *handle, void *context, const unsigned char *data, size_t length) override;
    uint32_t setTemplate(void *handle, void *context, const _COSAPI_FPRecord *record, const unsigned char *data,
                         size_t length) override;
    uint32_t getTemplate(void *handle, void *context, const _COSAPI_FPRecord *record, unsigned char *buffer,
                         size_t *length) override;
    uint32_t setHash(void *handle, void *context, const _COSAPI_FPRecord *record, const unsigned char *data,
                     size_t length) override;
    uint32_t getHash(void *handle, void *context, const _COSAPI_FPRecord *record, unsigned char *buffer,
                     size_t *length) override;
    uint32_t setFingerName(void *handle, void *context, const _COSAPI_FPRecord *record, const char *name) override;
    uint32_t getFingerName(void *handle, void *context, const _COSAPI_FPRecord *record, char *buffer,
                           size_t *length) override;
    uint32_t sendFidoCommand(void *handle, void *context, const unsigned char *command, size_t length,
                             unsigned char *response, size_t *responseLength) override;
    uint32_t setMultiFingerFlag(void *handle, void *context, unsigned char flag) override;
    uint32_t getMultiFingerFlag(void *handle, void *context, unsigned char *flag) override;
};
