/*
 * Implements the journaling fakes: each constructor and destructor here moves journal().live and
 * appends an event, so a test can read both what is alive and the order of building and freeing.
 * ScriptedDevAPI keeps the arguments of its last initdevice in class-wide statics and answers with
 * scripted results. ScriptedCore hands out FakeTransport and Tracked API objects according to its
 * offer list and fails at the named step. The two builders assemble COSInstance objects directly,
 * in the shape of a COSFactory builder.
 */
#include "FacadeFakes.h"

#include <algorithm>
#include <cstring>

namespace facadetest {

// The journal is a function-local static, so it is built on first use and the same one serves
// every fake in the process.
Journal &journal() {
    static Journal j;
    return j;
}

// By default initdevice succeeds and uninitdevice runs the base close. These statics are shared by
// every ScriptedDevAPI and keep their values after the object that set them is gone.
uint32_t ScriptedDevAPI::s_initResult = COSAPI_OK;
bool ScriptedDevAPI::s_uninitCloses = true;
uint32_t ScriptedDevAPI::s_uninitResult = COSAPI_OK;
void *ScriptedDevAPI::s_lastHandle = nullptr;
_cosDeviceContext ScriptedDevAPI::s_lastContext{};
const void *ScriptedDevAPI::s_lastContextPointer = nullptr;
std::string ScriptedDevAPI::s_lastName;
size_t ScriptedDevAPI::s_lastLength = 0;

ScriptedDevAPI::ScriptedDevAPI(BaseAPIEx *) {
    ++journal().live;
    journal().events.push_back("new dev");
}

ScriptedDevAPI::~ScriptedDevAPI() {
    --journal().live;
    journal().events.push_back("delete dev");
}

uint32_t ScriptedDevAPI::initdevice(void *handle, void *context, const unsigned char *name, size_t length) {
    journal().events.push_back("initdevice");
    s_lastHandle = handle;
    s_lastContextPointer = context;
    // The context is copied only when one is given, so a null context leaves the previous copy in
    // s_lastContext while s_lastContextPointer records the null.
    if (context) std::memcpy(&s_lastContext, context, sizeof(s_lastContext));
    // strnlen stops at the first NUL or at length. A length of 8 over "ab" followed by a NUL
    // records "ab", while s_lastLength still records 8.
    s_lastName.assign(reinterpret_cast<const char *>(name), strnlen(reinterpret_cast<const char *>(name), length));
    s_lastLength = length;
    return s_initResult;
}

uint32_t ScriptedDevAPI::uninitdevice(void *handle, void *context) {
    journal().events.push_back("uninitdevice");
    // With s_uninitCloses set, the base DevAPI::uninitdevice runs and its result is returned;
    // otherwise the device is left as it is and s_uninitResult is answered.
    if (s_uninitCloses) return DevAPI::uninitdevice(handle, context);
    return s_uninitResult;
}

FPAPIWithWorkers::~FPAPIWithWorkers() { journal().events.push_back("delete fp"); }

// This only records the call, so a test can see where in the release order it came.
void FPAPIWithWorkers::stopWorkers() {
    journal().events.push_back("stop workers");
}

bool ScriptedCore::offers(const std::string &name) const {
    return std::find(m_offer.begin(), m_offer.end(), name) != m_offer.end();
}

// The event is logged before any check, so a failed or unoffered getter still shows in the
// journal. The failure check comes before the offer check, so a named step fails even when it is
// not offered. With ScriptedCore({"dev"}, "auth"), getAuthAPI returns COSAPI_DEV_TIMEOUT with *out
// nulled, getDevAPI reaches buildAPI, and getFPAPI reaches getNullAPI.
template <class API, class Make>
uint32_t ScriptedCore::step(const std::string &name, API **out, Make make) {
    journal().events.push_back("get " + name);
    if (m_failAt == name) {
        if (out) *out = nullptr;
        return m_failCode;
    }
    if (!offers(name)) return getNullAPI(out);
    return buildAPI(out, make);
}

uint32_t ScriptedCore::getUserBaseAPI(BaseAPIEx **out) {
    journal().events.push_back("get transport");
    // A null out is refused before the failure script is consulted. transportsBuilt counts only
    // transports actually made, so a test can tell how often the Core built one.
    if (!out) return COSAPI_ARGUMENTBAD;
    if (m_failAt == "transport") return m_failCode;
    ++transportsBuilt;
    *out = new FakeTransport;
    return COSAPI_OK;
}

uint32_t ScriptedCore::getEWalletAPI(EWalletAPI **out) {
    // The ewallet and skf makers return no object, so these two names never produce a Tracked
    // entry in the journal.
    return step("ewallet", out, [](BaseAPIEx *) -> EWalletAPI * { return nullptr; });
}
uint32_t ScriptedCore::getFPAPI(FPAPI **out) {
    // Each maker tags its Tracked object with the step's own name, so a built object shows as "get
    // fp" followed by "new fp".
    return step("fp", out, [](BaseAPIEx *t) { return new Tracked<FPAPI_Default>("fp", t); });
}
uint32_t ScriptedCore::getAuthAPI(AuthAPI **out) {
    return step("auth", out, [](BaseAPIEx *t) { return new Tracked<AuthAPI_Default>("auth", t); });
}
uint32_t ScriptedCore::getDevAPI(DevAPI **out) {
    return step("dev", out, [](BaseAPIEx *t) { return new Tracked<DevAPI_Default>("dev", t); });
}
uint32_t ScriptedCore::getSKFAPI(SKFAPI **out) {
    return step("skf", out, [](BaseAPIEx *) -> SKFAPI * { return nullptr; });
}
uint32_t ScriptedCore::getDiskAPI(DiskAPI **out) {
    return step("disk", out, [](BaseAPIEx *t) { return new Tracked<DiskAPI_Default>("disk", t); });
}
uint32_t ScriptedCore::getTestAPI(TestAPI **out) {
    return step("test", out, [](BaseAPIEx *t) { return new Tracked<TestAPI_Default>("test", t); });
}
uint32_t ScriptedCore::getReaderAPI(ReaderAPI **out) {
    return step("reader", out, [](BaseAPIEx *t) { return new Tracked<ReaderAPI_Default>("reader", t); });
}
uint32_t ScriptedCore::getQELMAPI(QELMAPI **out) {
    return step("qelm", out, [](BaseAPIEx *t) { return new Tracked<QELMAPI_Default>("qelm", t); });
}
uint32_t ScriptedCore::getTaxAPI(TaxAPI **out) {
    return step("tax", out, [](BaseAPIEx *t) { return new Tracked<TaxAPI_Default>("tax", t); });
}
uint32_t ScriptedCore::getPrinterAPI(PrinterAPI **out) {
    return step("printer", out, [](BaseAPIEx *t) { return new Tracked<PrinterAPI_Default>("printer", t); });
}
uint32_t ScriptedCore::getKVRNAPI(KVRNAPI **out) {
    return step("kvrn", out, [](BaseAPIEx *t) { return new Tracked<KVRNAPI_Default>("kvrn", t); });
}
uint32_t ScriptedCore::getSPIAPI(SPIAPI **out) {
    return step("spi", out, [](BaseAPIEx *t) { return new Tracked<SPIAPI_Default>("spi", t); });
}

uint32_t buildWithScriptedDevAPI(void *, _COSAPI_COSTYPE, COSInstance **out) {
    auto transport = std::make_unique<FakeTransport>();
    // The device API keeps the raw transport pointer. Moving the unique_ptr into the instance does
    // not change the object it points to, so dev keeps referring to the instance's transport. The
    // journal reads "new transport" and then "new dev"; the handle and COS type are ignored.
    auto dev = std::make_unique<ScriptedDevAPI>(transport.get());
    *out = new COSInstance(std::move(transport), std::move(dev), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                           nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
    return COSAPI_OK;
}

// This builder has the same shape but no device API at all, for facade paths that must cope with
// an instance lacking one.
uint32_t buildWithoutDevAPI(void *, _COSAPI_COSTYPE, COSInstance **out) {
    *out = new COSInstance(std::make_unique<FakeTransport>(), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                           nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
    return COSAPI_OK;
}

}  // namespace facadetest
