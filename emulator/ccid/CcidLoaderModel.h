// The fingerprint device's CCID loader behind a FakeCcidReader (install
// handler()): it takes short APDUs, CLA INS P1 P2 and, when more follow, Lc
// and exactly Lc data bytes. A well-formed APDU is kept and answered 9000, or
// the status word refuseAt gave for its position (0 = the first); anything
// else is answered 6700 and noted as a problem.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "emulator/ccid/FakeCcidReader.h"

namespace bvemu {

class CcidLoaderModel {
public:
    FakeCcidReader::Handler handler();
    void refuseAt(size_t position, uint16_t sw);

    std::vector<Bytes> accepted() const;
    std::vector<std::string> problems() const;

private:
    Bytes handle(const Bytes &apdu);

    mutable std::mutex m_mutex;
    std::map<size_t, uint16_t> m_refused;
    std::vector<Bytes> m_accepted;
    std::vector<std::string> m_problems;
};

}  // namespace bvemu
