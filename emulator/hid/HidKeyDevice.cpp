/*
 * Holds what the key models share. parseKeyApdu splits a body into the header, the data and an
 * optional Le, in short or extended form. withSw appends a status word. handle() logs each
 * request, serves the first script whose prefix matches, and otherwise passes the request to the
 * subclass's answer(). A recursive mutex covers the scripts and the request log, and handle holds
 * it while answer runs.
 */
#include "emulator/hid/HidKeyDevice.h"

#include <algorithm>

namespace bvemu {

bool parseKeyApdu(const Bytes &body, KeyApdu *apdu) {
    // Fewer than 4 bytes is not an APDU. The header alone is a valid APDU, with no data and no Le.
    if (body.size() < 4) return false;
    *apdu = KeyApdu{body[0], body[1], body[2], body[3], {}, false, 0};
    const size_t rest = body.size() - 4;
    if (rest == 0) return true;
    if (rest == 1) {
        apdu->hasLe = true;
        apdu->le = body[4];
        return true;
    }
    if (body[4] != 0x00) {
        // Short: Lc, data, maybe Le.
        const size_t lc = body[4];
        // For example, 80 38 00 00 03 AA BB CC leaves 4 bytes after the header, which is 1 + Lc,
        // so it has data and no Le. One more byte at the end would be read as the Le.
        if (rest != 1 + lc && rest != 2 + lc) return false;
        apdu->data.assign(body.begin() + 5, body.begin() + 5 + static_cast<std::ptrdiff_t>(lc));
        if (rest == 2 + lc) {
            apdu->hasLe = true;
            apdu->le = body.back();
        }
        return true;
    }
    // Extended: 00, then Le (two bytes) alone, or Lc (two bytes), data, maybe Le.
    if (rest < 3) return false;
    const size_t n = (static_cast<size_t>(body[5]) << 8) | body[6];
    if (rest == 3) {
        apdu->hasLe = true;
        // For example, 00 FA 00 00 00 00 08 has 3 bytes after the header, so it is read as Le = 8
        // alone.
        apdu->le = n;
        return true;
    }
    if (rest != 3 + n && rest != 5 + n) return false;
    apdu->data.assign(body.begin() + 7, body.begin() + 7 + static_cast<std::ptrdiff_t>(n));
    if (rest == 5 + n) {
        apdu->hasLe = true;
        apdu->le = (static_cast<size_t>(body[body.size() - 2]) << 8) | body.back();
    }
    return true;
}

Bytes withSw(Bytes data, uint16_t status) {
    // The status word is appended big-endian, so 0x6A86 becomes 6A 86.
    data.push_back(static_cast<uint8_t>(status >> 8));
    data.push_back(static_cast<uint8_t>(status));
    return data;
}

FakeHidDevice::Handler HidKeyDevice::handler() {
    return [this](const FakeHidDevice::Request &request) { return handle(request); };
}

void HidKeyDevice::script(const Bytes &prefix, const Bytes &body) {
    std::lock_guard<std::recursive_mutex> guard(m_mutex);
    // Scripts are matched in the order they were added, and each is used at most once.
    m_scripts.emplace_back(prefix, body);
}

std::vector<Bytes> HidKeyDevice::requests() const {
    std::lock_guard<std::recursive_mutex> guard(m_mutex);
    return m_requests;
}

std::vector<Bytes> HidKeyDevice::fresh() {
    std::lock_guard<std::recursive_mutex> guard(m_mutex);
    // Returns the requests logged since the previous call to fresh().
    std::vector<Bytes> out(m_requests.begin() + static_cast<std::ptrdiff_t>(m_seen), m_requests.end());
    m_seen = m_requests.size();
    return out;
}

FakeHidDevice::Reply HidKeyDevice::reply(Bytes body) {
    FakeHidDevice::Reply r;
    r.body = std::move(body);
    return r;
}

FakeHidDevice::Reply HidKeyDevice::handle(const FakeHidDevice::Request &request) {
    std::lock_guard<std::recursive_mutex> guard(m_mutex);
    m_requests.push_back(request.body);
    // An empty prefix matches any request. Erasing the script ends the loop by returning at once.
    for (auto it = m_scripts.begin(); it != m_scripts.end(); ++it) {
        const Bytes &prefix = it->first;
        if (request.body.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), request.body.begin())) {
            FakeHidDevice::Reply r = reply(it->second);
            // The scripted reply goes back on the request's channel and keeps the default trailer.
            r.channel = request.channel;
            m_scripts.erase(it);
            return r;
        }
    }
    return answer(request);
}

}  // namespace bvemu
