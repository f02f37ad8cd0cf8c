// Factory self-tests of the fingerprint modules: the module's SM4 self-test
// (0xFE with one byte: 0x01, or 0x02 for mode 0), its SM2 self-test (0xFE 0x00,
// the answer handed to the caller) and its device check (0x08).
//
// The three commands are the same on every module transport, so the logic is
// written once over the module-command seam (ModuleExchange) and each named
// class is that transport's binding: whether the commands go through the
// transport's repeating form, and how the device check is gated and timed.
//
// The device check of the USB, HID and serial modules is gated by the
// module's feature decoder, which the device API's initdevice hands to the
// transport: a module without the device check (or before initdevice) answers
// COSAPI_NOT_SUPPORTED and nothing is sent, so no caller takes an unchecked
// module for a checked one. The Tarsk module always takes the command.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <memory>

#include "COSAPI/api/test/TestAPI.h"
#include "COSAPI/transport/ModuleExchange.h"
#include "COSAPI/transport/RecvParser.h"

class BaseAPIEx_WBFKey;
class BaseAPIEx_HIDKey;
class BaseAPIEx_SerialFPModule;
class BaseAPIEx_TarskModule;

// Command bytes of the self-tests.
enum : unsigned char {
    SMODULE_INS_SELF_TEST = 0xFE,
    SMODULE_INS_CHECK_DEVICE = 0x08,
};

class TestAPI_FPModule : public TestAPI {
public:
    ~TestAPI_FPModule() override;

    // Mode 0 runs the test the module numbers 2, any other mode test 1.
    uint32_t testSM4(void *handle, void *context, unsigned char mode) override;
    // A null buffer asks for the answer's length; a short one answers
    // COSAPI_BUFFER_TOO_SMALL, copies nothing and leaves the length as it was.
    uint32_t testSM2(void *handle, void *context, unsigned char *buffer, size_t *length) override;
    uint32_t checkDeviceValid(void *handle, void *context) override;

    // How a module family sends its self-tests.
    struct SelfTestRules {
        bool transportRepeats;      // through the transport's repeating module form
        bool checkGated;            // the device check only where the feature decoder offers it
        uint64_t checkTimeoutMs;    // the device check on a copy of the context with this time-out; 0: the caller's
    };

protected:
    // The link is kept, not owned (null: every operation answers COSAPI_BASEAPI_INVALID).
    TestAPI_FPModule(ModuleExchange *link, const SelfTestRules &rules);

    ModuleExchange *m_link;
    SelfTestRules m_rules;
    std::unique_ptr<RecvParser_SModule> m_recvParser;

private:
    uint32_t ready() const;
    ModuleCall call() const;
};

// The USB modules (BaseAPIEx_WBFKey).
class TestAPI_WBFFPModule : public TestAPI_FPModule {
public:
    static constexpr SelfTestRules kRules{false, true, 0};
    explicit TestAPI_WBFFPModule(BaseAPIEx_WBFKey *transport);
    ~TestAPI_WBFFPModule() override;
};

// The HID match-on-chip modules (BaseAPIEx_HIDKey).
class TestAPI_HIDFPModule : public TestAPI_FPModule {
public:
    static constexpr SelfTestRules kRules{false, true, 0};
    explicit TestAPI_HIDFPModule(BaseAPIEx_HIDKey *transport);
    ~TestAPI_HIDFPModule() override;
};

// The serial modules (BaseAPIEx_SerialFPModule): every command through the
// transport's repeating form; the device check within 300 ms whatever the
// caller's context says (on a copy; the caller's record is left alone).
class TestAPI_SerialFPModule : public TestAPI_FPModule {
public:
    static constexpr uint64_t kCheckTimeoutMs = 300;
    static constexpr SelfTestRules kRules{true, true, kCheckTimeoutMs};
    explicit TestAPI_SerialFPModule(BaseAPIEx_SerialFPModule *transport);
    ~TestAPI_SerialFPModule() override;
};

// The Tarsk module (BaseAPIEx_TarskModule): the device check is always sent.
class TestAPI_TarskModule : public TestAPI_FPModule {
public:
    static constexpr SelfTestRules kRules{false, false, 0};
    explicit TestAPI_TarskModule(BaseAPIEx_TarskModule *transport);
    ~TestAPI_TarskModule() override;
};
