// Instrumented transports, API objects and Cores for the factory and facade
// tests: every object reports its construction and destruction to a journal,
// so a test can see what was built, what was released and in which order.
#pragma once

#include <memory>
#include <string>
#include <typeinfo>
#include <vector>

#include "COSAPI/COSInstance.h"
#include "COSAPI/CommonCore.h"
#include "COSAPI/transport/BaseAPIEx.h"

namespace facadetest {

// The dynamic type of the object an owning pointer holds (not null).
template <class Pointer>
const std::type_info &dynamicType(const Pointer &pointer) {
    const auto &object = *pointer;
    return typeid(object);
}

struct Journal {
    std::vector<std::string> events;
    int live = 0;  // objects alive right now
    void clear() {
        events.clear();
        live = 0;
    }
};

Journal &journal();

class FakeTransport : public BaseAPIEx {
public:
    FakeTransport() {
        ++journal().live;
        journal().events.push_back("new transport");
    }
    ~FakeTransport() override {
        --journal().live;
        journal().events.push_back("delete transport");
    }
};

// An API object of interface I that records its life under `name`.
template <class Default>
class Tracked : public Default {
public:
    explicit Tracked(std::string name, BaseAPIEx *transport) : m_name(std::move(name)), m_transport(transport) {
        ++journal().live;
        journal().events.push_back("new " + m_name);
    }
    ~Tracked() override {
        --journal().live;
        journal().events.push_back("delete " + m_name);
    }
    BaseAPIEx *transport() const { return m_transport; }

private:
    std::string m_name;
    BaseAPIEx *m_transport;
};

// A device API whose initdevice and uninitdevice can be scripted.
class ScriptedDevAPI : public DevAPI_Default {
public:
    explicit ScriptedDevAPI(BaseAPIEx *transport);
    ~ScriptedDevAPI() override;
    uint32_t initdevice(void *handle, void *context, const unsigned char *name, size_t length) override;
    uint32_t uninitdevice(void *handle, void *context) override;

    static uint32_t s_initResult;      // what initdevice answers
    static bool s_uninitCloses;        // uninitdevice runs the default (closes the device)
    static uint32_t s_uninitResult;    // what uninitdevice answers when it does not close
    static void *s_lastHandle;         // what initdevice was given
    static _cosDeviceContext s_lastContext;
    static const void *s_lastContextPointer;
    static std::string s_lastName;
    static size_t s_lastLength;
};

class FPAPIWithWorkers : public FPAPI_Default {
public:
    ~FPAPIWithWorkers() override;
    void stopWorkers() override;
};

// A Core whose transport and getters follow a script: `failAt` names the step
// that fails ("transport", "dev", ...); `offer` lists the interfaces it builds.
class ScriptedCore : public CommonCore {
public:
    ScriptedCore(std::vector<std::string> offer, std::string failAt = "", uint32_t failCode = COSAPI_DEV_TIMEOUT)
        : CommonCore(250), m_offer(std::move(offer)), m_failAt(std::move(failAt)), m_failCode(failCode) {}

    uint32_t getUserBaseAPI(BaseAPIEx **out) override;
    uint32_t getEWalletAPI(EWalletAPI **out) override;
    uint32_t getFPAPI(FPAPI **out) override;
    uint32_t getAuthAPI(AuthAPI **out) override;
    uint32_t getDevAPI(DevAPI **out) override;
    uint32_t getSKFAPI(SKFAPI **out) override;
    uint32_t getDiskAPI(DiskAPI **out) override;
    uint32_t getTestAPI(TestAPI **out) override;
    uint32_t getReaderAPI(ReaderAPI **out) override;
    uint32_t getQELMAPI(QELMAPI **out) override;
    uint32_t getTaxAPI(TaxAPI **out) override;
    uint32_t getPrinterAPI(PrinterAPI **out) override;
    uint32_t getKVRNAPI(KVRNAPI **out) override;
    uint32_t getSPIAPI(SPIAPI **out) override;

    int transportsBuilt = 0;

private:
    bool offers(const std::string &name) const;
    template <class API, class Make>
    uint32_t step(const std::string &name, API **out, Make make);

    std::vector<std::string> m_offer;
    std::string m_failAt;
    uint32_t m_failCode;
};

// COSFactory-shaped builders for cosapi::connect.
uint32_t buildWithScriptedDevAPI(void *handle, _COSAPI_COSTYPE cosType, COSInstance **out);
uint32_t buildWithoutDevAPI(void *handle, _COSAPI_COSTYPE cosType, COSInstance **out);

}  // namespace facadetest
