// The bank security module of the crypto TF card: keys, work-key ciphers and
// certificates. Every operation takes the DeviceIo handle and the caller's
// _cosDeviceContext (may be null) first; an operation a class does not
// override answers COSAPI_NOT_SUPPORTED.
#pragma once

#include <stddef.h>
#include <stdint.h>

// Abstract interface of the bank module's operations; each takes the device handle and context
// first and returns a COSAPI status code, with outputs passed back through pointer arguments.
class QELMAPI {
public:
    // Being pure virtual makes the class abstract even though every operation is an ordinary
    // virtual, and being virtual lets a derived object be deleted through a QELMAPI pointer.
    virtual ~QELMAPI() = 0;

    // Buffer and length pairs such as id and length are outputs; in QELMAPI_CCoreTF the length
    // pointer carries the buffer's size in and the answer's size out.
    virtual uint32_t getKeyID(void *handle, void *context, unsigned int slot, unsigned char *id,
                              unsigned int *length);
    virtual uint32_t keyLoaded(void *handle, void *context, unsigned int slot, unsigned char *state);
    virtual uint32_t genKeyPair(void *handle, void *context, unsigned int slot, unsigned int kind, unsigned int bits);
    virtual uint32_t exportPubKey(void *handle, void *context, unsigned int slot, unsigned char *key,
                                  unsigned int *length);
    // firstBlock and keyBlock are read only; which selects a destination that the card
    // implementation sends as P2.
    virtual uint32_t importMainKey(void *handle, void *context, const unsigned char *firstBlock,
                                   const unsigned char *keyBlock, unsigned int keyBlockLength,
                                   unsigned int keyLength, unsigned int which);
    virtual uint32_t importWorkKey(void *handle, void *context, const unsigned char *firstBlock,
                                   const unsigned char *secondBlock, unsigned int firstLength,
                                   unsigned int secondLength, unsigned int which, unsigned char extra1,
                                   unsigned char extra2);
    virtual uint32_t encryptWithWorkKey(void *handle, void *context, const unsigned char *input,
                                        unsigned int length, const unsigned char *idBlock, unsigned char *output,
                                        unsigned int *outputLength);
    virtual uint32_t decryptWithWorkKey(void *handle, void *context, const unsigned char *input,
                                        unsigned int length, const unsigned char *idBlock, unsigned char *output,
                                        unsigned int *outputLength);
    virtual uint32_t destroySEKey(void *handle, void *context);
    virtual uint32_t whoAmI(void *handle, void *context, unsigned char *buffer, unsigned int *length);
    virtual uint32_t getFlashID(void *handle, void *context, unsigned char *buffer, unsigned int *length);
    virtual uint32_t writeCert(void *handle, void *context, unsigned int number, const unsigned char *certificate,
                               unsigned int length);
    virtual uint32_t deleteCert(void *handle, void *context, unsigned int number);
    virtual uint32_t readCert(void *handle, void *context, unsigned int number, unsigned char *buffer,
                              unsigned int *length);
    virtual uint32_t getFreeSpaceSize(void *handle, void *context, unsigned int *size);
    virtual uint32_t deleteAllCerts(void *handle, void *context);

protected:
    // Construction is protected and copying is deleted, so an implementation, which may own
    // objects such as a parser, is made only as a subclass and is never copied or sliced.
    QELMAPI() = default;
    QELMAPI(const QELMAPI &) = delete;
    QELMAPI &operator=(const QELMAPI &) = delete;
};

// Concrete subclass that overrides no operation, so each call gets the base class's answer.
class QELMAPI_Default : public QELMAPI {
public:
    QELMAPI_Default() = default;
    ~QELMAPI_Default() override;
};
