/*
 * Backs a FakeCcidReader handler with a mutex-guarded log of APDUs: handle checks the short-APDU
 * form, keeps well-formed ones in m_accepted and answers only a two-byte status word, taken from
 * refuseAt for the position the APDU gets in that log.
 */
#include "emulator/ccid/CcidLoaderModel.h"

namespace bvemu {

FakeCcidReader::Handler CcidLoaderModel::handler() {
    return [this](const Bytes &apdu) { return handle(apdu); };
}

void CcidLoaderModel::refuseAt(size_t position, uint16_t sw) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_refused[position] = sw;
}

std::vector<Bytes> CcidLoaderModel::accepted() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_accepted;
}

std::vector<std::string> CcidLoaderModel::problems() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_problems;
}

Bytes CcidLoaderModel::handle(const Bytes &apdu) {
    std::lock_guard<std::mutex> lock(m_mutex);
    // Four bytes is a command without data, five adds Le, and anything longer must be exactly 5 +
    // Lc; 00 A4 04 00 02 3F 00 (Lc 2, 7 bytes) passes.
    const bool wellFormed = apdu.size() == 4 || apdu.size() == 5 || (apdu.size() > 5 && apdu.size() == 5u + apdu[4]);
    uint16_t sw = 0x9000;
    if (!wellFormed) {
        m_problems.push_back("apdu of " + std::to_string(apdu.size()) + " bytes");
        sw = 0x6700;
    } else {
        // The position is looked up before push_back, so refuseAt(0, ...) hits the first accepted
        // APDU; malformed APDUs take no position.
        const auto refused = m_refused.find(m_accepted.size());
        m_accepted.push_back(apdu);
        if (refused != m_refused.end()) sw = refused->second;
    }
    return {static_cast<uint8_t>(sw >> 8), static_cast<uint8_t>(sw)};
}

}  // namespace bvemu
