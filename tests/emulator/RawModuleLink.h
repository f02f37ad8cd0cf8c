// Talks to an emulated module through plain libusb, without the project's
// transport: the emulator's tests check the module on its own.
#pragma once

#include <libusb.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "emulator/module/Sm4Cbc.h"
#include "emulator/module/WbfWire.h"

namespace bvtest {

class RawModuleLink {
public:
    using Bytes = std::vector<uint8_t>;

    // Opens the device at the bus position and claims the interface.
    RawModuleLink(uint8_t bus, uint8_t address, uint8_t interfaceNumber) {
        libusb_init(&m_context);
        libusb_device **list = nullptr;
        const ssize_t count = libusb_get_device_list(m_context, &list);
        for (ssize_t i = 0; i < count; ++i) {
            if (libusb_get_bus_number(list[i]) == bus && libusb_get_device_address(list[i]) == address &&
                libusb_open(list[i], &m_handle) == 0) {
                libusb_claim_interface(m_handle, interfaceNumber);
                break;
            }
        }
        if (count >= 0) libusb_free_device_list(list, 1);
    }
    ~RawModuleLink() {
        if (m_handle) libusb_close(m_handle);
        libusb_exit(m_context);
    }
    RawModuleLink(const RawModuleLink &) = delete;
    RawModuleLink &operator=(const RawModuleLink &) = delete;

    bool opened() const { return m_handle != nullptr; }

    int write(const Bytes &bytes) {
        int done = 0;
        Bytes copy = bytes;
        return libusb_bulk_transfer(m_handle, 0x01, copy.data(), static_cast<int>(copy.size()), &done, kTimeoutMs);
    }

    // Transfers that should go through get a generous time: on a busy machine
    // the emulated module may be slow to get its turn.
    static constexpr unsigned int kTimeoutMs = 10000;

    // One bulk IN transfer; its libusb result.
    int read(Bytes *reply, unsigned int timeoutMs = kTimeoutMs) {
        Bytes in(200000);
        int done = 0;
        const int r = libusb_bulk_transfer(m_handle, 0x81, in.data(), static_cast<int>(in.size()), &done, timeoutMs);
        in.resize(r == 0 ? static_cast<size_t>(done) : 0);
        *reply = in;
        return r;
    }

    // A module command, plain or with the channel key.
    int send(uint8_t command, const Bytes &data = {}, const Bytes *key = nullptr, const Bytes *iv = nullptr) {
        Bytes payload(1 + data.size());
        payload[0] = command;
        std::copy(data.begin(), data.end(), payload.begin() + 1);
        bool enciphered = false;
        if (key && iv) {
            Bytes cipher;
            if (!bvemu::sm4CbcEncrypt(*key, *iv, payload, &cipher)) return LIBUSB_ERROR_OTHER;
            payload = cipher;
            enciphered = true;
        }
        return write(bvemu::wire::buildFrame(bvemu::wire::buildPacket(payload, enciphered)));
    }

    // Takes a reply frame apart: status and data (deciphered with the key when flagged).
    static bool parseReply(const Bytes &frame, uint8_t *status, Bytes *data, const Bytes *key = nullptr,
                           const Bytes *iv = nullptr, bool *wasEnciphered = nullptr) {
        if (frame.size() < bvemu::wire::kFrameHeaderSize) return false;
        if (std::string(frame.begin(), frame.begin() + 5) != "BRVL\xC0") return false;
        const size_t length = (static_cast<size_t>(frame[5]) << 8) | frame[6];
        if (frame.size() != bvemu::wire::kFrameHeaderSize + length) return false;
        const Bytes body(frame.begin() + 7, frame.end());
        bool enciphered = false;
        Bytes payload;
        if (bvemu::wire::parsePacket(body, &enciphered, &payload) != bvemu::wire::PacketError::None) return false;
        if (wasEnciphered) *wasEnciphered = enciphered;
        if (enciphered) {
            if (!key || !iv) return false;
            Bytes plain;
            if (!bvemu::sm4CbcDecrypt(*key, *iv, payload, &plain)) return false;
            payload = plain;
        }
        if (payload.empty()) return false;
        *status = payload[0];
        data->assign(payload.begin() + 1, payload.end());
        return true;
    }

private:
    libusb_context *m_context = nullptr;
    libusb_device_handle *m_handle = nullptr;
};

}  // namespace bvtest
