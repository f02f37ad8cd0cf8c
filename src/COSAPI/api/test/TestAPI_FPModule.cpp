/*
 * Runs the fingerprint-module self-tests over a ModuleExchange link. Each test first checks the
 * link and parser with ready(), builds its send form with call() from the family's SelfTestRules,
 * then issues one module command. The four named classes differ only in the rules they hand to the
 * shared constructor.
 */
#include "COSAPI/api/test/TestAPI_FPModule.h"

#include "COSAPI/COSFeature.h"
#include "COSAPI/api/devmgmt/DevContext.h"
#include "COSAPI/api/devmgmt/RawModuleCommand.h"
#include "COSAPI/transport/BaseAPIEx_HIDKey.h"
#include "COSAPI/transport/BaseAPIEx_SerialFPModule.h"
#include "COSAPI/transport/BaseAPIEx_TarskModule.h"
#include "COSAPI/transport/BaseAPIEx_WBFKey.h"
#include "COSAPI/transport/COSReturnCode.h"

namespace {

// The data byte of the self-test command.
constexpr unsigned char kSM4TestMode0 = 0x02;
// Sent for any mode other than 0.
constexpr unsigned char kSM4TestOther = 0x01;
constexpr unsigned char kSM2Test = 0x00;

}  // namespace

TestAPI_FPModule::TestAPI_FPModule(ModuleExchange *link, const SelfTestRules &rules)
    : m_link(link), m_rules(rules), m_recvParser(new RecvParser_SModule) {}

TestAPI_FPModule::~TestAPI_FPModule() = default;

uint32_t TestAPI_FPModule::ready() const {
    if (!m_link) return COSAPI_BASEAPI_INVALID;
    if (!m_recvParser) return COSAPI_RECVPARSER_INVALID;
    return COSAPI_OK;
}

ModuleCall TestAPI_FPModule::call() const {
    // Only the repeat flag comes from the rules; everything else stays as asIs() makes it.
    ModuleCall form = ModuleCall::asIs();
    form.transportRepeats = m_rules.transportRepeats;
    return form;
}

uint32_t TestAPI_FPModule::testSM4(void *handle, void *context, unsigned char mode) {
    const uint32_t rc = ready();
    if (rc != COSAPI_OK) return rc;
    // For example, mode 0 sends 0x02, and modes 1 and 255 both send 0x01.
    const unsigned char test = mode == 0 ? kSM4TestMode0 : kSM4TestOther;
    // No reply set is passed, so the result is the command's return code alone.
    return m_link->moduleCommand(handle, context, call(), SMODULE_INS_SELF_TEST, &test, 1);
}

uint32_t TestAPI_FPModule::testSM2(void *handle, void *context, unsigned char *buffer, size_t *length) {
    uint32_t rc = ready();
    if (rc != COSAPI_OK) return rc;
    // A null buffer is allowed, but length is where the answer size is reported, so it is
    // required.
    if (!length) return COSAPI_ARGUMENTBAD;
    CmdSet_SModule reply;
    rc = m_link->moduleCommand(handle, context, call(), SMODULE_INS_SELF_TEST, &kSM2Test, 1, &reply);
    if (rc != COSAPI_OK) return rc;
    return cosapi::devmgmt::deliverReply(reply, buffer, length);
}

uint32_t TestAPI_FPModule::checkDeviceValid(void *handle, void *context) {
    uint32_t rc = ready();
    if (rc != COSAPI_OK) return rc;
    _cosDeviceContext copy;
    // The returned pointer may refer to copy, a local that lasts until the send below has
    // returned.
    _cosDeviceContext *used = cosapi::devmgmt::contextFor(context, m_rules.checkTimeoutMs, copy, &rc);
    if (rc != COSAPI_OK) return rc;
    // The gate runs after the context is set up but before anything is sent, so a module without
    // the feature leaves the device untouched.
    if (m_rules.checkGated) {
        const COSFeature_FPModule *feature = COSFeature_FPModule::of(m_link->feature());
        if (!feature || !feature->m_devCheck) return COSAPI_NOT_SUPPORTED;
    }
    return m_link->moduleCommand(handle, used, call(), SMODULE_INS_CHECK_DEVICE);
}

// Each binding converts its transport to the ModuleExchange link and passes its own kRules, so a
// family's behaviour changes only through its rule constant.
TestAPI_WBFFPModule::TestAPI_WBFFPModule(BaseAPIEx_WBFKey *transport) : TestAPI_FPModule(transport, kRules) {}
TestAPI_WBFFPModule::~TestAPI_WBFFPModule() = default;

TestAPI_HIDFPModule::TestAPI_HIDFPModule(BaseAPIEx_HIDKey *transport) : TestAPI_FPModule(transport, kRules) {}
TestAPI_HIDFPModule::~TestAPI_HIDFPModule() = default;

TestAPI_SerialFPModule::TestAPI_SerialFPModule(BaseAPIEx_SerialFPModule *transport)
    : TestAPI_FPModule(transport, kRules) {}
TestAPI_SerialFPModule::~TestAPI_SerialFPModule() = default;

TestAPI_TarskModule::TestAPI_TarskModule(BaseAPIEx_TarskModule *transport) : TestAPI_FPModule(transport, kRules) {}
TestAPI_TarskModule::~TestAPI_TarskModule() = default;
