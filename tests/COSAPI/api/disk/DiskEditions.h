// The editions of the vendor-command disks as their PIN, fingerprint and tax
// objects meet them: each edition's transport class and an emulated disk that
// speaks as the edition does (keyed or in clear, PIN type in the data or not).
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "COSAPI/transport/BaseAPIEx_SafeDisk.h"
#include "tests/COSAPI/api/disk/VendorDiskRig.h"

namespace disktest {

enum class Edition { Base, Type1, Type2, Type3, QMTR, Safe2, Vesk };

inline const char *nameOf(Edition e) {
    switch (e) {
        case Edition::Base: return "base";
        case Edition::Type1: return "Type1";
        case Edition::Type2: return "Type2";
        case Edition::Type3: return "Type3";
        case Edition::QMTR: return "QMTR";
        case Edition::Safe2: return "Safe2";
        case Edition::Vesk: return "Vesk";
    }
    return "?";
}

inline Keyed keyedOf(Edition e) {
    if (e == Edition::Base) return Keyed::Plain;
    return e == Edition::Vesk ? Keyed::VeskKey : Keyed::SafeDiskKey;
}

// An API object of one edition over its own transport, on an emulated disk.
template <class API>
struct EditionRig {
    Edition edition;
    std::unique_ptr<BaseAPIEx> transport;
    std::unique_ptr<API> api;
    std::unique_ptr<VendorDiskRig> rig;

    void *h() const { return rig->handle(); }
    VendorDiskState disk() const { return rig->disk.state(); }
    // True when every block the host wrote so far travelled enciphered.
    bool everyWriteKeyed() const {
        const auto seen = rig->seen();
        for (size_t i = 0; i < seen.size(); ++i) {
            if (seen[i].mode == DEVIO_MODE_WRITE && seen[i].data == rig->plainData(i)) return false;
        }
        return true;
    }
};

// The transport class of an edition.
inline std::unique_ptr<BaseAPIEx> transportOf(Edition e) {
    if (e == Edition::Safe2) return std::make_unique<BaseAPIEx_SafeDisk>();
    if (e == Edition::Vesk) return std::make_unique<BaseAPIEx_Vesk>();
    return std::make_unique<BaseAPIEx_VeskBV>();
}

// An emulated disk of the edition (changed by `change`) and the object
// `make` builds over a transport of the edition's class.
template <class API>
EditionRig<API> makeEdition(Edition edition, const std::function<API *(Edition, BaseAPIEx *)> &make,
                            const std::function<void(VendorDiskState &)> &change = nullptr) {
    static int serial = 0;
    EditionRig<API> r;
    r.edition = edition;
    VendorDiskState s = diskState(keyedOf(edition));
    s.pinTypeByte = edition == Edition::QMTR;
    if (change) change(s);
    r.rig = std::make_unique<VendorDiskRig>(bvemu::disk::kVeskBVDeviceType,
                                            std::string("edition-") + std::to_string(++serial), s);
    r.transport = transportOf(edition);
    r.api.reset(make(edition, r.transport.get()));
    return r;
}

}  // namespace disktest
