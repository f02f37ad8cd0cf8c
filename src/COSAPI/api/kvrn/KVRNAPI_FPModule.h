// The KVRN platform's commands on the match-on-chip and match-on-host
// modules: self data (0x50), a template, a 32-byte hash and a name per finger
// slot (0x51-0x56), FIDO pass-through (0x5F) and the multi-finger flag
// (0xA6 set, 0xA5 read). Each operation is one module command on the caller's
// context and the transport's active channel.
//
// The commands are the same on every module transport, so they are written
// once over the module-command seam (ModuleExchange); each named class is its
// transport's binding.
//
// A finger slot is an index record (data type 1) whose index fits the slot
// byte: an index above 255 is refused (COSAPI_ARGUMENTBAD) rather than sent as
// its low byte, which would name another finger's slot. A name answer without
// a zero byte is taken up to its end.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <memory>

#include "COSAPI/api/kvrn/KVRNAPI.h"
#include "COSAPI/transport/ModuleExchange.h"
#include "COSAPI/transport/RecvParser.h"

class BaseAPIEx_HIDKey;
class BaseAPIEx_WBFKey;

// Command bytes of the KVRN platform.
enum : unsigned char {
    KVRN_INS_SET_SELF_DATA = 0x50,
    KVRN_INS_SET_TEMPLATE = 0x51,
    KVRN_INS_GET_TEMPLATE = 0x52,
    KVRN_INS_SET_HASH = 0x53,
    KVRN_INS_GET_HASH = 0x54,
    KVRN_INS_SET_FINGER_NAME = 0x55,
    KVRN_INS_GET_FINGER_NAME = 0x56,
    KVRN_INS_FIDO = 0x5F,
    KVRN_INS_GET_MULTI_FINGER = 0xA5,
    KVRN_INS_SET_MULTI_FINGER = 0xA6,
};

class KVRNAPI_FPModule : public KVRNAPI {
public:
    static constexpr size_t kSelfDataLength = 32;
    static constexpr size_t kHashLength = 32;
    // The name field on the wire; a name holds at most one byte less.
    static constexpr size_t kNameField = 96;
    static constexpr unsigned char kFlagSet = 0x55;
    static constexpr unsigned char kFlagClear = 0xFF;

    ~KVRNAPI_FPModule() override;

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
    // The length counts the terminating zero, which is copied too.
    uint32_t getFingerName(void *handle, void *context, const _COSAPI_FPRecord *record, char *buffer,
                           size_t *length) override;
    uint32_t sendFidoCommand(void *handle, void *context, const unsigned char *command, size_t length,
                             unsigned char *response, size_t *responseLength) override;
    // Any non-zero flag sets it.
    uint32_t setMultiFingerFlag(void *handle, void *context, unsigned char flag) override;
    // 1 when the module's flag byte is 0x55, else 0.
    uint32_t getMultiFingerFlag(void *handle, void *context, unsigned char *flag) override;

protected:
    // The link is kept, not owned.
    explicit KVRNAPI_FPModule(ModuleExchange *link);

    ModuleExchange *m_link;
    std::unique_ptr<RecvParser_SModule> m_recvParser;

private:
    uint32_t ready() const;
    // ready, then the record's slot byte.
    uint32_t readySlot(const _COSAPI_FPRecord *record, unsigned char *slot) const;
    uint32_t send(void *handle, void *context, unsigned char command, const unsigned char *data, size_t length,
                  CmdSet_SModule *reply = nullptr);
    // The slot byte followed by the data.
    uint32_t setSlot(void *handle, void *context, unsigned char command, unsigned char slot,
                     const unsigned char *data, size_t length);
    // The checks of a read by slot, then the command with the slot byte; the answer in reply.
    uint32_t askSlot(void *handle, void *context, unsigned char command, const _COSAPI_FPRecord *record,
                     const size_t *length, CmdSet_SModule &reply);
};

// The HID match-on-chip KVRN module (BaseAPIEx_HIDKey).
class KVRNAPI_HIDMOCFPModule : public KVRNAPI_FPModule {
public:
    explicit KVRNAPI_HIDMOCFPModule(BaseAPIEx_HIDKey *transport);
    ~KVRNAPI_HIDMOCFPModule() override;
};

// The USB KVRN modules (BaseAPIEx_WBFKey).
class KVRNAPI_WBFMOH160FPModule : public KVRNAPI_FPModule {
public:
    explicit KVRNAPI_WBFMOH160FPModule(BaseAPIEx_WBFKey *transport);
    ~KVRNAPI_WBFMOH160FPModule() override;
};
