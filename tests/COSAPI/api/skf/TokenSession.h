// Token sessions made through a token class's own operations: device
// authentication, an application with known PINs, the user PIN verified, a
// container. The cryptograms the host must make are made here with raw EVP.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "COSAPI/api/skf/SKFAPI.h"
#include "COSAPI/api/skf/SKFDefs.h"
#include "tests/COSAPI/api/skf/TokenRig.h"
#include "tests/emulator/token/TokenTestSupport.h"

namespace skftest {

using namespace tokentest;

constexpr unsigned char kAdminPin = 0;
constexpr unsigned char kUserPin = 1;
inline const std::string kAdminSecret = "admin-1";
inline const std::string kUserSecret = "user-1";
inline const std::string kApplication = "APP";
inline const std::string kContainer = "C1";

struct ApiSession {
    unsigned short app = 0;
    unsigned short container = 0;
};

// Device authentication on a challenge of the token's (default key).
inline uint32_t authenticate(TokenRig &rig, const Bytes &key = bvemu::token::kDefaultDeviceKey) {
    Bytes block(8);
    const uint32_t rc = rig.api().genRandom(rig.handle(), rig.context(), block.data(), block.size());
    if (rc != 0) return rc;
    block.resize(16, 0);
    const Bytes cryptogram = evpSm4("SM4-ECB", true, key, {}, block);
    return rig.api().devAuth(rig.handle(), rig.context(), cosapi::skf::SGD_SM4_ECB, cryptogram.data(),
                             cryptogram.size());
}

inline Struct_cosAPPLICATIONINFO applicationInfo(const std::string &name, const std::string &admin,
                                                 const std::string &user, uint32_t tries = 3) {
    Struct_cosAPPLICATIONINFO info;
    std::memset(&info, 0, sizeof(info));
    std::memcpy(info.appNameAndAdminPin, name.data(), name.size());
    std::memcpy(info.appNameAndAdminPin + 32, admin.data(), admin.size());
    std::memcpy(info.userPin, user.data(), user.size());
    info.adminPinRetryCount = tries;
    info.userPinRetryCount = tries;
    info.createFileRights = 0xFF;
    return info;
}

// The application's id as the token answers it (bytes 8-9 of the open reply).
inline uint16_t openApp(TokenRig &rig, const std::string &name = kApplication) {
    _COSAPI_SKF_AppOpenInfo open;
    EXPECT_EQ(0u, rig.api().openApplication(rig.handle(), rig.context(), bytesOf(name).data(), name.size(), &open));
    return open.word2;
}

// A file readable and writable by anyone.
inline _COSAPI_SKF_FileAttr anyoneFile(const std::string &name, uint32_t size) {
    _COSAPI_SKF_FileAttr attributes;
    std::memset(&attributes, 0, sizeof(attributes));
    std::memcpy(attributes.fileName, name.data(), name.size());
    attributes.fileSize = size;
    attributes.readRights = attributes.writeRights = 0xFF;
    return attributes;
}

// The device authenticated, the session's application created and opened,
// and in it a file anyone may read and write; the application's id.
inline uint16_t openAppWithFile(TokenRig &rig, const std::string &file, uint32_t size) {
    EXPECT_EQ(0u, authenticate(rig));
    const Struct_cosAPPLICATIONINFO info = applicationInfo(kApplication, kAdminSecret, kUserSecret);
    EXPECT_EQ(0u, rig.api().createApplication(rig.handle(), rig.context(), &info));
    const uint16_t app = openApp(rig);
    const _COSAPI_SKF_FileAttr attributes = anyoneFile(file, size);
    EXPECT_EQ(0u, rig.api().createFile(rig.handle(), rig.context(), app, &attributes));
    return app;
}

// An application with the session's PINs, opened, the user PIN verified and
// the session's container created.
inline ApiSession openApiSession(TokenRig &rig) {
    ApiSession s;
    SKFAPI &api = rig.api();
    EXPECT_EQ(0u, authenticate(rig));
    const Struct_cosAPPLICATIONINFO info = applicationInfo(kApplication, kAdminSecret, kUserSecret);
    EXPECT_EQ(0u, api.createApplication(rig.handle(), rig.context(), &info));
    s.app = openApp(rig);
    EXPECT_EQ(0u, api.verifyPin(rig.handle(), rig.context(), kUserPin, s.app, bytesOf(kUserSecret).data(), kUserSecret.size()));
    EXPECT_EQ(0u, api.createContainer(rig.handle(), rig.context(), s.app, bytesOf(kContainer).data(),
                                      kContainer.size(), &s.container));
    return s;
}

}  // namespace skftest
