/*
 * Supplies the transports and device APIs of the e-wallet and loader Cores. Each getDevAPI lambda
 * casts the transport it receives down to the class that the same Core's getUserBaseAPI makes.
 */
#include "COSAPI/EWalletCores.h"

#include "COSAPI/api/devmgmt/DevAPI_EWalletLoader.h"
#include "COSAPI/api/devmgmt/DevAPI_HIDEWallet.h"
#include "COSAPI/transport/BaseAPIEx_HIDEWallet.h"
#include "COSAPI/transport/BaseAPIEx_HIDKey.h"

namespace {

// The loader's commands never read a trailing report.
constexpr unsigned char kNoTrailingReport = 0;

}  // namespace

uint32_t HIDEWalletCore::getUserBaseAPI(BaseAPIEx **out) { return newAuxTransport<BaseAPIEx_HIDEWallet>(out); }

uint32_t HIDEWalletCore::getDevAPI(DevAPI **out) {
    // The static_cast holds only because this Core's getUserBaseAPI makes a BaseAPIEx_HIDEWallet;
    // any other transport class there would break it.
    return buildAPI(out, [](BaseAPIEx *t) { return new DevAPI_HIDEWallet(static_cast<BaseAPIEx_HIDEWallet *>(t)); });
}

uint32_t EWalletLoaderCore::getUserBaseAPI(BaseAPIEx **out) {
    return newAuxTransport<BaseAPIEx_HIDKey>(out, kNoTrailingReport);
}

uint32_t EWalletLoaderCore::getDevAPI(DevAPI **out) {
    return buildAPI(out, [](BaseAPIEx *t) { return new DevAPI_EWalletLoader(static_cast<BaseAPIEx_HIDKey *>(t)); });
}
