// What the operation suites of the token (applications, files, containers,
// ECC) share: the rows of tokenBindings() each runs over, its fixture,
// replies the token is told to give, and a session whose container is the
// application's second, so that the ids travel as 00 01 00 02.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "tests/COSAPI/api/skf/TokenRig.h"
#include "tests/COSAPI/api/skf/TokenSession.h"

namespace skftest {

// The rows of tokenBindings() with these names, in the table's order (a
// test checks that none is missing).
inline std::vector<Binding> rowsNamed(const std::vector<std::string> &names) {
    std::vector<Binding> out;
    for (const Binding &b : tokenBindings()) {
        if (std::find(names.begin(), names.end(), b.name) != names.end()) out.push_back(b);
    }
    return out;
}

// The tokens on the key transports: the USB key, behind the UART bridge, on
// the BV206 disk.
inline std::vector<Binding> keyTransportRows() {
    return rowsNamed({"SKFUKey_Cos169", "SKFUartUKey_Cos193", "DiskBV206_Cos248"});
}

// The same tokens with the SPI and serial ones.
inline std::vector<Binding> keyAndLineRows() {
    return rowsNamed({"SKFSPIKey_Cos210", "SKFSerial_Cos195", "SKFSerial_Cos219_Keyed", "SKFUKey_Cos169",
                          "SKFUartUKey_Cos193", "DiskBV206_Cos248"});
}

// A suite over token classes: one rig per test, made by the row's binding.
class TokenOpsSuite : public ::testing::TestWithParam<Binding> {
protected:
    void SetUp() override {
        rig = GetParam().make();
        ASSERT_NE(nullptr, rig->instance().m_skfAPI);
    }

    SKFAPI &api() { return rig->api(); }
    void *h() { return rig->handle(); }
    void *c() { return rig->context(); }
    std::vector<Bytes> sent() const { return rig->commands(); }

    std::unique_ptr<TokenRig> rig;
};

// A file readable and writable by anyone.
inline _COSAPI_SKF_FileAttr anyoneFile(const std::string &name, uint32_t size) {
    _COSAPI_SKF_FileAttr attributes;
    std::memset(&attributes, 0, sizeof(attributes));
    std::memcpy(attributes.fileName, name.data(), name.size());
    attributes.fileSize = size;
    attributes.readRights = attributes.writeRights = 0xFF;
    return attributes;
}

// The next command with this instruction is answered with `data` and 90 00
// instead of being carried out.
inline void answerNext(TokenRig &rig, int ins, const Bytes &data) {
    bvemu::token::TokenFault fault;
    fault.kind = bvemu::token::TokenFaultKind::Answer;
    fault.ins = ins;
    fault.data = data;
    rig.token().injectFault(fault);
}

// The next command with this instruction is carried out and its reply
// changed: the `width`-byte length at `offset` grows by `amount`.
inline void lieAboutLength(TokenRig &rig, int ins, size_t offset, size_t amount = 1, size_t width = 4) {
    bvemu::token::TokenFault fault;
    fault.kind = bvemu::token::TokenFaultKind::InnerLength;
    fault.ins = ins;
    fault.offset = offset;
    fault.amount = amount;
    fault.width = width;
    rig.token().injectFault(fault);
}

// n bytes that differ from their neighbours.
inline Bytes steppedBytes(size_t n, uint8_t first = 1) {
    Bytes b(n);
    for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(first + i * 7);
    return b;
}

inline Bytes part(const Bytes &b, size_t from, size_t n) {
    return Bytes(b.begin() + static_cast<long>(from), b.begin() + static_cast<long>(from + n));
}

// An API session (TokenSession.h) with a second container, which the
// session then names: application 1, container 2 on a fresh token.
inline ApiSession openSecondContainer(TokenRig &rig) {
    ApiSession s = openApiSession(rig);
    const std::string second = "C2";
    EXPECT_EQ(0u, rig.api().createContainer(rig.handle(), rig.context(), s.app, bytesOf(second).data(),
                                            second.size(), &s.container));
    return s;
}

}  // namespace skftest
