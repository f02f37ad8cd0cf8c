// The operation calls forward to the right API object with the connection's
// device handle, the caller's control record and every argument unchanged,
// and answer that object's code; a null context or a missing object never
// reaches anything.
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "COSAPI/COSAPI.h"
#include "COSAPI/COSAPIContext.h"
#include "COSAPI/COSInstance.h"

namespace {

// Holds only the latest recorded call, with its name, handle, control record and arguments, plus
// how many calls were recorded since the last reset.
struct Trace {
    std::string call;
    void *handle = nullptr;
    void *control = nullptr;
    std::vector<uintptr_t> args;
    int calls = 0;
};
// Shared by all three recording classes; the fixture's SetUp and each forwarding row reset it.
Trace g_trace;
uint32_t g_result = 0;  // what every recording object answers

// Flattens an argument to uintptr_t so pointers and integers compare in one vector. The if
// constexpr picks the cast at compile time, so reinterpret_cast is only instantiated for pointers
// and static_cast only for integers and enums.
template <class T>
uintptr_t u(T value) {
    if constexpr (std::is_pointer<T>::value)
        return reinterpret_cast<uintptr_t>(value);
    else
        return static_cast<uintptr_t>(value);
}

// Overwrites the previous trace rather than appending, so only calls shows a second call. It
// answers g_result, which lets a test check that a facade passes the object's code on unchanged.
uint32_t record(const char *call, void *handle, void *control, std::vector<uintptr_t> args) {
    g_trace.call = call;
    g_trace.handle = handle;
    g_trace.control = control;
    g_trace.args = std::move(args);
    ++g_trace.calls;
    return g_result;
}

// Fake pointers: distinct, never dereferenced.
template <class T>
T *fake(int n) {
    // Yields the address 0x10000 + 0x100 * n; for example, fake<size_t>(3) is 0x10300. Every n
    // gives a distinct value, which the recording objects only compare.
    return reinterpret_cast<T *>(static_cast<uintptr_t>(0x10000 + 0x100 * n));
}

// Implements each DevAPI method by recording its name and arguments and answering g_result, with
// no other effect.
class RecordingDevAPI : public DevAPI {
public:
    // This method takes no handle or control, so both are recorded as null.
    uint32_t getSupportedDevInfo(unsigned int *mask) override { return record("getSupportedDevInfo", 0, 0, {u(mask)}); }
    // Records flags, then the record pointer, the order the GetDeviceInfo tests compare against.
    uint32_t getDeviceInfo(void *h, void *c, unsigned int flags, _COSAPI_DevInfo *info) override {
        return record("getDeviceInfo", h, c, {flags, u(info)});
    }
    uint32_t formatDevice(void *h, void *c, unsigned char kind, const unsigned char *data, size_t length) override {
        return record("formatDevice", h, c, {kind, u(data), length});
    }
    uint32_t signWithSM2(void *h, void *c, const unsigned char *data, size_t length, unsigned char *sig,
                         size_t *sigLength) override {
        return record("signWithSM2", h, c, {u(data), length, u(sig), u(sigLength)});
    }
    // Any variadic arguments are ignored, and none are recorded.
    uint32_t clearCOS(void *h, void *c, ...) override { return record("clearCOS", h, c, {}); }
    uint32_t downloadCOS(void *h, void *c, ...) override {
        // The four va_arg reads, in the order data, length, progress callback and user pointer,
        // must each name the type the facade passed.
        va_list ap;
        va_start(ap, c);
        std::vector<uintptr_t> a;
        a.push_back(u(va_arg(ap, const unsigned char *)));
        a.push_back(va_arg(ap, size_t));
        a.push_back(u(va_arg(ap, COSAPI_ProgressFunc)));
        a.push_back(u(va_arg(ap, void *)));
        va_end(ap);
        return record("downloadCOS", h, c, a);
    }
    uint32_t updateCOS(void *h, void *c, ...) override {
        va_list ap;
        va_start(ap, c);
        std::vector<uintptr_t> a;
        a.push_back(u(va_arg(ap, const unsigned char *)));
        a.push_back(va_arg(ap, size_t));
        a.push_back(u(va_arg(ap, COSAPI_ProgressFunc)));
        a.push_back(u(va_arg(ap, void *)));
        // A fifth argument, an int, which the UpdateCOS row expects as 1 although the test hands
        // the facade only four arguments, so the facade supplies it.
        a.push_back(static_cast<uintptr_t>(va_arg(ap, int)));
        va_end(ap);
        return record("updateCOS", h, c, a);
    }
    uint32_t toLoader(void *h, void *c, ...) override {
        va_list ap;
        va_start(ap, c);
        std::vector<uintptr_t> a;
        // Two values are read at uintptr_t width, then an int; the three ToLoader rows expect 1, 3
        // and 4 as that int, which each facade adds.
        a.push_back(va_arg(ap, uintptr_t));
        a.push_back(va_arg(ap, uintptr_t));
        a.push_back(static_cast<uintptr_t>(va_arg(ap, int)));
        va_end(ap);
        return record("toLoader", h, c, a);
    }
    uint32_t getChallenge(void *h, void *c, unsigned char *buffer, size_t *length) override {
        return record("getChallenge", h, c, {u(buffer), u(length)});
    }
    uint32_t activate(void *h, void *c, ...) override {
        va_list ap;
        va_start(ap, c);
        std::vector<uintptr_t> a;
        a.push_back(u(va_arg(ap, const unsigned char *)));
        a.push_back(va_arg(ap, size_t));
        va_end(ap);
        return record("activate", h, c, a);
    }
    uint32_t writeSN(void *h, void *c, ...) override {
        va_list ap;
        va_start(ap, c);
        std::vector<uintptr_t> a;
        a.push_back(u(va_arg(ap, const unsigned char *)));
        a.push_back(va_arg(ap, size_t));
        va_end(ap);
        return record("writeSN", h, c, a);
    }
    uint32_t switchSerialParameter(void *h, void *c, unsigned int baud, unsigned char d, unsigned char s,
                                   unsigned char p, unsigned char f) override {
        return record("switchSerialParameter", h, c, {baud, d, s, p, f});
    }
    uint32_t setCommCryptKey(void *h, void *c, const unsigned char *key, size_t length) override {
        return record("setCommCryptKey", h, c, {u(key), length});
    }
    uint32_t importCommCryptKey(void *h, void *c, const unsigned char *key, size_t length) override {
        return record("importCommCryptKey", h, c, {u(key), length});
    }
    uint32_t sendCommand(void *h, void *c, ...) override {
        va_list ap;
        va_start(ap, c);
        std::vector<uintptr_t> a;
        a.push_back(u(va_arg(ap, const unsigned char *)));
        a.push_back(va_arg(ap, size_t));
        // The output buffer and length pointer follow data and length, matching the row's expected
        // order.
        a.push_back(u(va_arg(ap, unsigned char *)));
        a.push_back(u(va_arg(ap, size_t *)));
        va_end(ap);
        return record("sendCommand", h, c, a);
    }
    uint32_t sendCommandEx(void *h, void *c, _COSAPI_CMDSET_TYPE type, ...) override {
        va_list ap;
        va_start(ap, type);
        // The named type is recorded first; va_start begins after type, the last named parameter,
        // so the four variadic arguments follow it.
        std::vector<uintptr_t> a{type};
        a.push_back(u(va_arg(ap, const unsigned char *)));
        a.push_back(va_arg(ap, size_t));
        a.push_back(u(va_arg(ap, unsigned char *)));
        a.push_back(u(va_arg(ap, size_t *)));
        va_end(ap);
        return record("sendCommandEx", h, c, a);
    }
    uint32_t shuffle(void *h, void *c) override { return record("shuffle", h, c, {}); }
    uint32_t setUSBSelectiveSuspend(void *h, void *c, size_t idle) override {
        return record("setUSBSelectiveSuspend", h, c, {idle});
    }
    uint32_t setBaseAddress(void *h, void *c, unsigned int address) override {
        return record("setBaseAddress", h, c, {address});
    }
    uint32_t controlLED(void *h, void *c, unsigned int led, unsigned int state) override {
        return record("controlLED", h, c, {led, state});
    }
};

// Records each PIN call with its kind byte first.
class RecordingAuthAPI : public AuthAPI {
public:
    uint32_t initPIN(void *h, void *c, unsigned char kind, const unsigned char *pin, size_t length) override {
        return record("initPIN", h, c, {kind, u(pin), length});
    }
    uint32_t verifyPIN(void *h, void *c, unsigned char kind, const unsigned char *pin, size_t length) override {
        return record("verifyPIN", h, c, {kind, u(pin), length});
    }
    uint32_t changePIN(void *h, void *c, unsigned char kind, const unsigned char *o, size_t ol, const unsigned char *n,
                       size_t nl) override {
        return record("changePIN", h, c, {kind, u(o), ol, u(n), nl});
    }
    uint32_t getRetryCount(void *h, void *c, unsigned char kind, size_t *count) override {
        return record("getRetryCount", h, c, {kind, u(count)});
    }
    uint32_t getPINInitState(void *h, void *c, unsigned char kind, unsigned char *state) override {
        return record("getPINInitState", h, c, {kind, u(state)});
    }
    uint32_t clearPINState(void *h, void *c, unsigned char kind) override {
        return record("clearPINState", h, c, {kind});
    }
    uint32_t getPINVerifyState(void *h, void *c, unsigned char kind, unsigned char *state) override {
        return record("getPINVerifyState", h, c, {kind, u(state)});
    }
};

// Records each fingerprint call. The using-declarations keep the base's other overloads of these
// names visible, since overriding one overload in a derived class hides the rest.
class RecordingFPAPI : public FPAPI {
public:
    using FPAPI::abortFP;
    using FPAPI::deleteFP;
    using FPAPI::enrollFP;
    using FPAPI::getEnrollFPState;
    using FPAPI::getFPList;
    using FPAPI::getVerifyFPState;
    using FPAPI::verifyFP;

    uint32_t enrollFP(void *h, void *c, const _COSAPI_EnrollFPMessage *m) override {
        return record("enrollFP", h, c, {u(m)});
    }
    uint32_t getEnrollFPState(void *h, void *c, const _COSAPI_GetFPStatusParam *p, _COSAPI_FPRecord *r) override {
        return record("getEnrollFPState", h, c, {u(p), u(r)});
    }
    uint32_t verifyFP(void *h, void *c, const _COSAPI_VerifyFPMessage *m) override {
        return record("verifyFP", h, c, {u(m)});
    }
    uint32_t getVerifyFPState(void *h, void *c, const _COSAPI_GetFPStatusParam *p, _COSAPI_VerifyFPResult *r,
                              size_t *n) override {
        return record("getVerifyFPState", h, c, {u(p), u(r), u(n)});
    }
    uint32_t abortFP(void *h, void *c) override { return record("abortFP", h, c, {}); }
    uint32_t calibrateFP(void *h, void *c) override { return record("calibrateFP", h, c, {}); }
    uint32_t getFPList(void *h, void *c, _COSAPI_FPRecord *r, size_t *n) override {
        return record("getFPList", h, c, {u(r), u(n)});
    }
    uint32_t getFPListBios(void *h, void *c, _COSAPI_FPRecord *r, size_t *n) override {
        return record("getFPListBios", h, c, {u(r), u(n)});
    }
    uint32_t deleteFP(void *h, void *c, const _COSAPI_FPRecord *r, size_t n) override {
        return record("deleteFP", h, c, {u(r), n});
    }
    uint32_t getEnrollFPData(void *h, void *c, unsigned char *b, size_t *n) override {
        return record("getEnrollFPData", h, c, {u(b), u(n)});
    }
    uint32_t getEnrollFPModule(void *h, void *c, unsigned char *b, size_t *n) override {
        return record("getEnrollFPModule", h, c, {u(b), u(n)});
    }
    uint32_t importFPData(void *h, void *c, const unsigned char *d, size_t n) override {
        return record("importFPData", h, c, {u(d), n});
    }
    uint32_t importFPModule(void *h, void *c, const unsigned char *d, size_t n) override {
        return record("importFPModule", h, c, {u(d), n});
    }
    uint32_t enrollImage(void *h, void *c) override { return record("enrollImage", h, c, {}); }
    uint32_t getSensorImage(void *h, void *c, unsigned char mode, unsigned char *b, size_t *n) override {
        return record("getSensorImage", h, c, {mode, u(b), u(n)});
    }
    uint32_t writeFPName(void *h, void *c, const _COSAPI_FPRecord *r, const char *name) override {
        return record("writeFPName", h, c, {u(r), u(name)});
    }
    uint32_t readFPName(void *h, void *c, const _COSAPI_FPRecord *r, char *b, size_t *n) override {
        return record("readFPName", h, c, {u(r), u(b), u(n)});
    }
    uint32_t isFPRecordsEqual(void *h, void *c, const _COSAPI_FPRecord *a, const _COSAPI_FPRecord *b) override {
        return record("isFPRecordsEqual", h, c, {u(a), u(b)});
    }
    uint32_t getFPVerifyState(void *h, void *c, const _COSAPI_FPRecord *r, unsigned char *s) override {
        return record("getFPVerifyState", h, c, {u(r), u(s)});
    }
    uint32_t setFPSensorParam(void *h, void *c, const _COSAPI_FPSensorParam *p) override {
        return record("setFPSensorParam", h, c, {u(p)});
    }
    uint32_t getFPSensorParam(void *h, void *c, _COSAPI_FPSensorParam *p) override {
        return record("getFPSensorParam", h, c, {u(p)});
    }
};

// Which interface object a row's facade must reach.
enum class Needs { Dev, Auth, FP };

// One facade call: facade names it in traces, call and args are what the object must record, and
// run makes the call with the given context and control record.
struct Row {
    const char *facade;
    Needs needs;
    const char *call;
    std::vector<uintptr_t> args;
    std::function<uint32_t(_COSAPIContext *, _cosDeviceContext *)> run;
};

// Only its address is used, as a real COSAPI_ProgressFunc value.
void progressStub(void *, size_t) {}

// Builds the table anew on each call, one row per facade. Fakes 1 to 16 give every pointer
// argument a different value, so a swapped or dropped argument shows up in args.
std::vector<Row> rows() {
    const auto *cb = fake<const unsigned char>(1);
    auto *b = fake<unsigned char>(2);
    auto *n = fake<size_t>(3);
    const auto *rec = fake<const _COSAPI_FPRecord>(4);
    auto *recOut = fake<_COSAPI_FPRecord>(5);
    const auto *param = fake<const _COSAPI_GetFPStatusParam>(6);
    auto *results = fake<_COSAPI_VerifyFPResult>(7);
    const auto *enrol = fake<const _COSAPI_EnrollFPMessage>(8);
    const auto *verify = fake<const _COSAPI_VerifyFPMessage>(9);
    const auto *sensorIn = fake<const _COSAPI_FPSensorParam>(10);
    auto *sensorOut = fake<_COSAPI_FPSensorParam>(11);
    const auto *cb2 = fake<const unsigned char>(12);
    auto *state = fake<unsigned char>(13);
    const char *name = fake<const char>(14);
    char *text = fake<char>(15);
    void *user = fake<void>(16);
    // A real function pointer, which u turns into a number like the fakes.
    const COSAPI_ProgressFunc pf = &progressStub;

    using C = _COSAPIContext *;
    using K = _cosDeviceContext *;
    // Rows sharing a call differ only in args. The plain FP-state facades record 0 where the Ex
    // forms pass a status parameter, and ToLoader, _V2 and _V3 add 1, 3 and 4 after their two
    // values.
    return {
        // device management
        {"FormatDevice", Needs::Dev, "formatDevice", {7, u(cb), 33},
         [=](C x, K k) { return COSAPI_FormatDevice(x, k, 7, cb, 33); }},
        {"SignWithSM2", Needs::Dev, "signWithSM2", {u(cb), 5, u(b), u(n)},
         [=](C x, K k) { return COSAPI_SignWithSM2(x, k, cb, 5, b, n); }},
        {"SetCommCryptKey", Needs::Dev, "setCommCryptKey", {u(cb), 16},
         [=](C x, K k) { return COSAPI_SetCommCryptKey(x, k, cb, 16); }},
        {"ImportCommCryptKey", Needs::Dev, "importCommCryptKey", {u(cb), 9},
         [=](C x, K k) { return COSAPI_ImportCommCryptKey(x, k, cb, 9); }},
        {"SwitchSerialParameter", Needs::Dev, "switchSerialParameter", {115200, 8, 1, 2, 3},
         [=](C x, K k) { return COSAPI_SwitchSerialParameter(x, k, 115200, 8, 1, 2, 3); }},
        {"SendCommand", Needs::Dev, "sendCommand", {u(cb), 11, u(b), u(n)},
         [=](C x, K k) { return COSAPI_SendCommand(x, k, cb, 11, b, n); }},
        {"SendCommandEx", Needs::Dev, "sendCommandEx", {2, u(cb), 12, u(b), u(n)},
         [=](C x, K k) { return COSAPI_SendCommandEx(x, k, 2, cb, 12, b, n); }},
        {"Shuffle", Needs::Dev, "shuffle", {}, [=](C x, K k) { return COSAPI_Shuffle(x, k); }},
        {"Control_LED", Needs::Dev, "controlLED", {3, 1}, [=](C x, K k) { return COSAPI_Control_LED(x, k, 3, 1); }},
        {"SetUSBSelectiveSuspend", Needs::Dev, "setUSBSelectiveSuspend", {5000},
         [=](C x, K k) { return COSAPI_SetUSBSelectiveSuspend(x, k, 5000); }},
        {"FPModule_UpdateCOS", Needs::Dev, "updateCOS", {u(cb), 4096, u(pf), u(user), 1},
         [=](C x, K k) { return COSAPI_FPModule_UpdateCOS(x, k, cb, 4096, pf, user); }},
        {"FPModule_ToLoader", Needs::Dev, "toLoader", {0, 0, 1},
         [=](C x, K k) { return COSAPI_FPModule_ToLoader(x, k, 0, 0); }},
        {"FPModule_ToLoader_V2", Needs::Dev, "toLoader", {21, 22, 3},
         [=](C x, K k) { return COSAPI_FPModule_ToLoader_V2(x, k, 21, 22); }},
        {"FPModule_ToLoader_V3", Needs::Dev, "toLoader", {31, 32, 4},
         [=](C x, K k) { return COSAPI_FPModule_ToLoader_V3(x, k, 31, 32); }},
        {"FPModule_SetDownloadBaseAddress", Needs::Dev, "setBaseAddress", {0x08004000},
         [=](C x, K k) { return COSAPI_FPModule_SetDownloadBaseAddress(x, k, 0x08004000); }},
        {"FPModule_DownloadCOS", Needs::Dev, "downloadCOS", {u(cb), 8192, u(pf), u(user)},
         [=](C x, K k) { return COSAPI_FPModule_DownloadCOS(x, k, cb, 8192, pf, user); }},
        {"FPModule_ClearCOS", Needs::Dev, "clearCOS", {}, [=](C x, K k) { return COSAPI_FPModule_ClearCOS(x, k); }},
        {"FPModule_WriteSN", Needs::Dev, "writeSN", {u(cb), 32},
         [=](C x, K k) { return COSAPI_FPModule_WriteSN(x, k, cb, 32); }},
        {"FPModule_GetChallenge", Needs::Dev, "getChallenge", {u(b), u(n)},
         [=](C x, K k) { return COSAPI_FPModule_GetChallenge(x, k, b, n); }},
        {"FPModule_Activate", Needs::Dev, "activate", {u(cb), 64},
         [=](C x, K k) { return COSAPI_FPModule_Activate(x, k, cb, 64); }},
        // PIN management
        {"InitPIN", Needs::Auth, "initPIN", {1, u(cb), 6}, [=](C x, K k) { return COSAPI_InitPIN(x, k, 1, cb, 6); }},
        {"VerifyPIN", Needs::Auth, "verifyPIN", {2, u(cb), 8},
         [=](C x, K k) { return COSAPI_VerifyPIN(x, k, 2, cb, 8); }},
        {"ChangePIN", Needs::Auth, "changePIN", {3, u(cb), 6, u(cb2), 7},
         [=](C x, K k) { return COSAPI_ChangePIN(x, k, 3, cb, 6, cb2, 7); }},
        {"GetRetryCount", Needs::Auth, "getRetryCount", {4, u(n)},
         [=](C x, K k) { return COSAPI_GetRetryCount(x, k, 4, n); }},
        {"GetPINInitState", Needs::Auth, "getPINInitState", {5, u(state)},
         [=](C x, K k) { return COSAPI_GetPINInitState(x, k, 5, state); }},
        {"ClearPINState", Needs::Auth, "clearPINState", {6}, [=](C x, K k) { return COSAPI_ClearPINState(x, k, 6); }},
        {"GetPINVerifyState", Needs::Auth, "getPINVerifyState", {7, u(state)},
         [=](C x, K k) { return COSAPI_GetPINVerifyState(x, k, 7, state); }},
        // fingerprints
        {"EnrollFP", Needs::FP, "enrollFP", {u(enrol)}, [=](C x, K k) { return COSAPI_EnrollFP(x, k, enrol); }},
        {"GetEnrollFPStateEx", Needs::FP, "getEnrollFPState", {u(param), u(recOut)},
         [=](C x, K k) { return COSAPI_GetEnrollFPStateEx(x, k, param, recOut); }},
        {"GetEnrollFPState", Needs::FP, "getEnrollFPState", {0, u(recOut)},
         [=](C x, K k) { return COSAPI_GetEnrollFPState(x, k, recOut); }},
        {"VerifyFP", Needs::FP, "verifyFP", {u(verify)}, [=](C x, K k) { return COSAPI_VerifyFP(x, k, verify); }},
        {"GetVerifyFPStateEx", Needs::FP, "getVerifyFPState", {u(param), u(results), u(n)},
         [=](C x, K k) { return COSAPI_GetVerifyFPStateEx(x, k, param, results, n); }},
        {"GetVerifyFPState", Needs::FP, "getVerifyFPState", {0, u(results), u(n)},
         [=](C x, K k) { return COSAPI_GetVerifyFPState(x, k, results, n); }},
        {"GetFPList", Needs::FP, "getFPList", {u(recOut), u(n)},
         [=](C x, K k) { return COSAPI_GetFPList(x, k, recOut, n); }},
        {"GetFPList_BIOS", Needs::FP, "getFPListBios", {u(recOut), u(n)},
         [=](C x, K k) { return COSAPI_GetFPList_BIOS(x, k, recOut, n); }},
        {"AbortFP", Needs::FP, "abortFP", {}, [=](C x, K k) { return COSAPI_AbortFP(x, k); }},
        {"DeleteFP", Needs::FP, "deleteFP", {u(rec), 3}, [=](C x, K k) { return COSAPI_DeleteFP(x, k, rec, 3); }},
        {"CalibrateFP", Needs::FP, "calibrateFP", {}, [=](C x, K k) { return COSAPI_CalibrateFP(x, k); }},
        {"IsFPRecordsEqual", Needs::FP, "isFPRecordsEqual", {u(rec), u(recOut)},
         [=](C x, K k) { return COSAPI_IsFPRecordsEqual(x, k, rec, recOut); }},
        {"GetFPVerifyState", Needs::FP, "getFPVerifyState", {u(rec), u(state)},
         [=](C x, K k) { return COSAPI_GetFPVerifyState(x, k, rec, state); }},
        {"EnrollImage", Needs::FP, "enrollImage", {}, [=](C x, K k) { return COSAPI_EnrollImage(x, k); }},
        {"GetSensorImage", Needs::FP, "getSensorImage", {2, u(b), u(n)},
         [=](C x, K k) { return COSAPI_GetSensorImage(x, k, 2, b, n); }},
        {"GetEnrollFPData", Needs::FP, "getEnrollFPData", {u(b), u(n)},
         [=](C x, K k) { return COSAPI_GetEnrollFPData(x, k, b, n); }},
        {"GetEnrollFPModule", Needs::FP, "getEnrollFPModule", {u(b), u(n)},
         [=](C x, K k) { return COSAPI_GetEnrollFPModule(x, k, b, n); }},
        {"ImportFPData", Needs::FP, "importFPData", {u(cb), 99},
         [=](C x, K k) { return COSAPI_ImportFPData(x, k, cb, 99); }},
        {"ImportFPModule", Needs::FP, "importFPModule", {u(cb), 98},
         [=](C x, K k) { return COSAPI_ImportFPModule(x, k, cb, 98); }},
        {"WriteFPName", Needs::FP, "writeFPName", {u(rec), u(name)},
         [=](C x, K k) { return COSAPI_WriteFPName(x, k, rec, name); }},
        {"ReadFPName", Needs::FP, "readFPName", {u(rec), u(text), u(n)},
         [=](C x, K k) { return COSAPI_ReadFPName(x, k, rec, text, n); }},
        {"SetFPSensorParam", Needs::FP, "setFPSensorParam", {u(sensorIn)},
         [=](C x, K k) { return COSAPI_SetFPSensorParam(x, k, sensorIn); }},
        {"GetFPSensorParam", Needs::FP, "getFPSensorParam", {u(sensorOut)},
         [=](C x, K k) { return COSAPI_GetFPSensorParam(x, k, sensorOut); }},
    };
}

// A connection whose instance holds the recording objects that `with` names.
struct Connection {
    // Owns the instance and, through it, the recording objects.
    std::unique_ptr<COSInstance> instance;
    // Value-initialized, so fields not set below start zeroed.
    _COSAPIContext context{};

    // The recording objects go into the second, fourth and fifth constructor slots, device,
    // fingerprint and authentication, as dev, fp and auth ask; every other slot is null. cosType
    // defaults to 198.
    Connection(bool dev, bool auth, bool fp, _COSAPI_COSTYPE cosType = 198) {
        instance.reset(new COSInstance(nullptr, dev ? std::make_unique<RecordingDevAPI>() : nullptr, nullptr,
                                       fp ? std::make_unique<RecordingFPAPI>() : nullptr,
                                       auth ? std::make_unique<RecordingAuthAPI>() : nullptr, nullptr, nullptr,
                                       nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr));
        // Every object must receive this handle, fake 77, from the connection rather than from the
        // caller.
        context.deviceHandle = fake<void>(77);
        context.instance = instance.get();
        context.cosType = cosType;
    }
    // Runs before the members are destroyed, so the context stops pointing at the instance before
    // the unique_ptr deletes it.
    ~Connection() { context.instance = nullptr; }
};

class Operations : public ::testing::Test {
protected:
    // Clears the trace and makes every object answer 0 before each test.
    void SetUp() override {
        g_trace = Trace{};
        g_result = 0;
    }
};

TEST_F(Operations, ForwardHandleControlAndArgumentsAndAnswerTheObjectsCode) {
    Connection full(true, true, true);
    _cosDeviceContext control{};
    // Each row's object answers a new code, 0x7001 for the first row and 0x7002 for the next, so a
    // facade that answers a fixed or earlier code fails.
    uint32_t code = 0x7000;
    for (const Row &row : rows()) {
        SCOPED_TRACE(row.facade);
        // Reset per row, so calls counts only this row's calls and must be exactly one.
        g_trace = Trace{};
        g_result = ++code;
        EXPECT_EQ(code, row.run(&full.context, &control));
        EXPECT_EQ(1, g_trace.calls);
        EXPECT_EQ(row.call, g_trace.call);
        EXPECT_EQ(full.context.deviceHandle, g_trace.handle);
        // The control record must arrive as the same pointer the caller passed.
        EXPECT_EQ(static_cast<void *>(&control), g_trace.control);
        EXPECT_EQ(row.args, g_trace.args);

        // A null control record is passed on as null.
        g_trace = Trace{};
        row.run(&full.context, nullptr);
        EXPECT_EQ(nullptr, g_trace.control);
    }
}

// With no context, every facade answers ARGUMENTBAD. The trace is not reset inside the loop, so
// calls staying 0 shows that no row reached an object.
TEST_F(Operations, NullContextAnswersArgumentBad) {
    for (const Row &row : rows()) {
        EXPECT_EQ(COSAPI_ARGUMENTBAD, row.run(nullptr, nullptr)) << row.facade;
    }
    EXPECT_EQ(0, g_trace.calls);
}

TEST_F(Operations, MissingObjectAnswersNotSupported) {
    // Three connections, each holding a single interface object.
    Connection devOnly(true, false, false), authOnly(false, true, false), fpOnly(false, false, true);
    _COSAPIContext bare{};  // no COSInstance at all
    bare.deviceHandle = fake<void>(1);
    for (const Row &row : rows()) {
        SCOPED_TRACE(row.facade);
        // Without an instance, every row is refused.
        EXPECT_EQ(COSAPI_NOT_SUPPORTED, row.run(&bare, nullptr));
        // Each row is tried only on the connections that lack its interface; the one that has it
        // would forward the call and is skipped.
        if (row.needs != Needs::Dev) {
            EXPECT_EQ(COSAPI_NOT_SUPPORTED, row.run(&devOnly.context, nullptr));
        }
        if (row.needs != Needs::Auth) {
            EXPECT_EQ(COSAPI_NOT_SUPPORTED, row.run(&authOnly.context, nullptr));
        }
        if (row.needs != Needs::FP) {
            EXPECT_EQ(COSAPI_NOT_SUPPORTED, row.run(&fpOnly.context, nullptr));
        }
    }
    // The count covers all rows, so one stray call anywhere fails.
    EXPECT_EQ(0, g_trace.calls) << "a call reached an object of another interface";
}

// ---- COSAPI_GetDeviceInfo --------------------------------------------------------------

_COSAPI_DevInfo patterned() {
    // Every byte is 0xA5, so a byte the facade leaves untouched stays visible.
    _COSAPI_DevInfo info;
    std::memset(&info, 0xA5, sizeof(info));
    return info;
}

// True when every byte equals value, except the one at skipOffset; the default
// sizeof(_COSAPI_DevInfo) lies past the last index, so nothing is skipped.
bool allBytes(const _COSAPI_DevInfo &info, unsigned char value, size_t skipOffset = sizeof(_COSAPI_DevInfo)) {
    const auto *p = reinterpret_cast<const unsigned char *>(&info);
    for (size_t i = 0; i < sizeof(info); ++i) {
        if (i == skipOffset) continue;
        if (p[i] != value) return false;
    }
    return true;
}

TEST_F(Operations, GetDeviceInfoZeroesTheRecordAndKeepsTheCOSTypeFlagToItself) {
    Connection conn(true, false, false, 0x1C6);  // only the low byte is reported
    _cosDeviceContext control{};
    _COSAPI_DevInfo info = patterned();
    g_result = 0x4242;
    // Flags 0x361802 reach the object as 0x361800: the facade keeps 0x2 for itself and answers the
    // object's code 0x4242 unchanged.
    EXPECT_EQ(0x4242u, COSAPI_GetDeviceInfo(&conn.context, &control, 0x361802, &info));
    EXPECT_EQ("getDeviceInfo", g_trace.call);
    EXPECT_EQ(conn.context.deviceHandle, g_trace.handle);
    EXPECT_EQ(static_cast<void *>(&control), g_trace.control);
    EXPECT_EQ((std::vector<uintptr_t>{0x361800, u(&info)}), g_trace.args);
    // The COS type 0x1C6 shows up as its low byte, 0xC6.
    EXPECT_EQ(0xC6, info.byCOSType);
    // Every other byte, the pattern included, is zeroed.
    EXPECT_TRUE(allBytes(info, 0, offsetof(_COSAPI_DevInfo, byCOSType)));

    // Flag 0x2 alone: the record holds the COS type only, the device API is asked with 0.
    info = patterned();
    g_result = 0;
    // With the COS-type flag alone no flag is left for the object, yet it is still called, with 0.
    EXPECT_EQ(COSAPI_OK, COSAPI_GetDeviceInfo(&conn.context, nullptr, COSAPI_DEVINFO_COSTYPE, &info));
    EXPECT_EQ((std::vector<uintptr_t>{0, u(&info)}), g_trace.args);
    EXPECT_EQ(0xC6, info.byCOSType);

    // Without 0x2 the COS type byte stays zero.
    info = patterned();
    EXPECT_EQ(COSAPI_OK, COSAPI_GetDeviceInfo(&conn.context, nullptr, COSAPI_DEVINFO_FIRMWAREID, &info));
    // Without the COS-type flag the whole record, byCOSType included, is zero.
    EXPECT_TRUE(allBytes(info, 0));
}

TEST_F(Operations, GetDeviceInfoArgumentsAndMissingDeviceAPI) {
    Connection noDev(false, true, true, 198);
    _COSAPI_DevInfo info = patterned();
    // A null context is refused before the record is touched.
    EXPECT_EQ(COSAPI_ARGUMENTBAD, COSAPI_GetDeviceInfo(nullptr, nullptr, 0x2, &info));
    EXPECT_TRUE(allBytes(info, 0xA5)) << "a null context must leave the record untouched";
    // A null record is refused too, even with a valid context.
    EXPECT_EQ(COSAPI_ARGUMENTBAD, COSAPI_GetDeviceInfo(&noDev.context, nullptr, 0x2, nullptr));

    // Without a device API: not supported, the record as filled so far.
    EXPECT_EQ(COSAPI_NOT_SUPPORTED, COSAPI_GetDeviceInfo(&noDev.context, nullptr, 0x12, &info));
    // The flags 0x12 carry 0x2, so the COS type 198 is filled in before the missing device API is
    // found, and no object is called.
    EXPECT_EQ(198, info.byCOSType);
    EXPECT_TRUE(allBytes(info, 0, offsetof(_COSAPI_DevInfo, byCOSType)));
    EXPECT_EQ(0, g_trace.calls);
}

}  // namespace
