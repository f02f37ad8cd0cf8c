// What the operation suites of the token (applications, files, containers,
// ECC) add to TokenCheckSupport.h: replies the token is told to give, and a
// session whose container is the application's second, so that the ids
// travel as 00 01 00 02.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "tests/COSAPI/api/skf/TokenCheckSupport.h"
#include "tests/COSAPI/api/skf/TokenRig.h"
#include "tests/COSAPI/api/skf/TokenSession.h"

namespace skftest {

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
