// The token's binding to the mass-storage transport (BaseAPIEx_CommMassEx),
// shared by the token operations (SKFAPI_CommMassExSKF) and the SKF
// fingerprint set of the same disks (FPAPI_CommMassExSKF): each record holds
// the standard mass-storage values (FF 01 / FF 02 / FF 03, tag BRVL C0 of
// length 5, read length 0, phase 0), no channel key. The transport works on
// its own copy of the record, so a record shared by several commands keeps
// these values for each of them.
#pragma once

#include <memory>

#include "COSAPI/api/skf/SKFTokenLink.h"
#include "COSAPI/transport/BaseAPIEx_CommMassEx.h"
#include "COSAPI/transport/ProtocalParam_Disk.h"

namespace cosapi {
namespace skf {

class MassStorageLink final : public ApduLink<BaseAPIEx_CommMassEx, ProtocalParam_CommMassEx> {
public:
    MassStorageLink(BaseAPIEx_CommMassEx *transport, RecordScope scope) : ApduLink(transport, scope) {}

protected:
    std::shared_ptr<ProtocalParam_CommMassEx> newParam() const override {
        return std::make_shared<ProtocalParam_CommMassEx>(ProtocalParam_CommMassEx::standard());
    }
};

}  // namespace skf
}  // namespace cosapi
