// Factory self-tests of a device. Every operation takes the DeviceIo handle and
// the caller's _cosDeviceContext (may be null) first; an operation a class does
// not override answers COSAPI_NOT_SUPPORTED.
#pragma once

#include <stddef.h>
#include <stdint.h>

class TestAPI {
public:
    virtual ~TestAPI() = 0;

    virtual uint32_t testSM4(void *handle, void *context, unsigned char mode);
    virtual uint32_t testSM2(void *handle, void *context, unsigned char *buffer, size_t *length);
    virtual uint32_t checkDeviceValid(void *handle, void *context);
    virtual uint32_t writeIndexFile(void *handle, void *context, unsigned char kind, unsigned short index,
                                    unsigned char *data);
    virtual uint32_t getQuantumKeyUsage(void *handle, void *context, unsigned char kind, unsigned int *usage);

protected:
    TestAPI() = default;
    TestAPI(const TestAPI &) = delete;
    TestAPI &operator=(const TestAPI &) = delete;
};

class TestAPI_Default : public TestAPI {
public:
    TestAPI_Default() = default;
    ~TestAPI_Default() override;
};
