// The token of the SKF mass-storage disks: the APDUs that the CommMassEx and
// BV206 fakes unwrap (FakeMassStorage.h), the disk's own commands answered
// over a byte store and every other APDU handed to an emulated GM/T 0016 token
// (emulator/token/SkfToken.h).
//
//   80 F1  case 2, Le 4         the store's size, 4 bytes big-endian
//   80 F2  case 3, 8 bytes      address, length (BE32 each): the bytes
//   80 F3  case 3, 8 + n bytes  address, length n, the bytes: written
//   80 F4  case 3, 16 bytes     the format guard: the store zeroed
//   80 ED  case 3, 32 bytes     the clear guard: firmware cleared (counted)
//   80 FE  case 3, 4 bytes      the loader guard: switch to the loader (counted)
// A range beyond the store answers 6B00, a length that disagrees with the
// data 6700, a wrong guard 6A80. The fingerprint set of the token shares F1 to
// F4 in other forms and goes to the token like everything else.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

#include "emulator/disk/FakeMassStorage.h"
#include "emulator/token/SkfToken.h"

namespace bvemu {
namespace disk {

struct MassStorageTokenConfig {
    size_t size = 1048576;
    // The guards the disk checks; the host's settings give them their values.
    Bytes formatGuard;
    Bytes clearGuard;
    Bytes loaderGuard;
};

class MassStorageToken {
public:
    // The token must outlive this object.
    MassStorageToken(token::SkfToken &token, MassStorageTokenConfig config);

    Bytes exchange(const Bytes &apdu);
    Responder responder();

    Bytes store() const;
    void fill(size_t address, const Bytes &bytes);
    size_t formats() const;
    size_t clears() const;
    size_t loaderSwitches() const;

private:
    // True when the APDU is one of the disk's own; the answer in reply.
    bool diskCommand(const token::CommandApdu &apdu, Bytes &reply);
    bool inStore(uint32_t address, uint32_t length) const;

    token::SkfToken &m_token;
    MassStorageTokenConfig m_config;
    mutable std::mutex m_lock;
    Bytes m_store;
    size_t m_formats = 0;
    size_t m_clears = 0;
    size_t m_loaderSwitches = 0;
};

}  // namespace disk
}  // namespace bvemu
