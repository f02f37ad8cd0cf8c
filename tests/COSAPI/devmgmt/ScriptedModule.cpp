/*
 * A single module instance, reached through scripted(), is registered as a DeviceIo user device
 * type whose send function forwards to ScriptedModule::send. A write has its 7-byte frame head
 * stripped and, when it holds a module packet, is answered by the command's handler, its set reply
 * or status 0xFC, in that order of precedence. The reply frame is queued for a later read, and
 * other bodies are answered with the stream reply. Reads pop the queue in order and time out when
 * it is empty. One recursive mutex guards all script state, so a handler called while send holds
 * it can change the script.
 */
#include "ScriptedModule.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "COSAPI/transport/CmdCryptParam.h"
#include "COSAPI/transport/CmdProtocal_WBFKey.h"

namespace devmgmttest {

namespace {

constexpr size_t kFrameHead = 7;  // "BRVL", kind, 2 length bytes

// Only the address of g_token is used, as a non-null handle value.
int g_token;

// Enumeration reports no devices, so the script is reached only by connecting with kDeviceType
// directly.
uint32_t scriptedEnum(void *, char *, size_t *bytes, size_t *count) {
    *bytes = 0;
    *count = 0;
    return DEVIO_OK;
}
uint32_t scriptedConnect(const char *, void *, void **handle) {
    *handle = &g_token;
    return DEVIO_OK;
}
uint32_t scriptedDisconnect(void *, void *) { return DEVIO_OK; }
uint32_t scriptedSend(void *, _deviceContext *control, const unsigned char *out, size_t outLength, unsigned char *in,
                      size_t *inLength) {
    return scripted().send(control, out, outLength, in, inLength);
}
uint32_t scriptedReset(void *, void *, unsigned char *, size_t *) { return DEVIO_OK; }

const DeviceIoFuncList kScripted = {scriptedEnum, scriptedConnect, scriptedDisconnect, scriptedSend, scriptedReset};

Bytes frameOf(const Bytes &body) {
    // The frame head is "BRVL", kind 0xC0 and the body length as 16 bits big-endian. For example,
    // a 300-byte body gives length bytes 0x01 0x2C.
    const Bytes head = {'B', 'R', 'V', 'L', 0xC0, static_cast<unsigned char>(body.size() >> 8),
                        static_cast<unsigned char>(body.size() & 0xFF)};
    Bytes f(head.size() + body.size());
    // The inner copy writes the head and returns where it ended, which is where the body starts.
    std::copy(body.begin(), body.end(), std::copy(head.begin(), head.end(), f.begin()));
    return f;
}

}  // namespace

ScriptedModule &scripted() {
    // The function-local static gives one module per process, created on first use, which the
    // plain send callback can reach.
    static ScriptedModule module;
    return module;
}

void ScriptedModule::start() {
    // Stopping first drops any handle and registration left from an earlier start before the type
    // is registered again.
    stop();
    {
        std::lock_guard<std::recursive_mutex> hold(m_mutex);
        m_replies.clear();
        m_handlers.clear();
        m_streamReply.clear();
        m_reads.clear();
        m_traffic.clear();
        m_key.clear();
        m_iv.clear();
    }
    // A failed ASSERT here returns from start with m_handle still null.
    ASSERT_EQ(DEVIO_OK, DeviceIo_AddUserDeviceType(kDeviceType, &kScripted));
    DeviceIoEnumElement element{};
    element.deviceType = kDeviceType;
    ASSERT_EQ(DEVIO_OK, DeviceIo_Connect_Ex(&element, nullptr, &m_handle));
}

void ScriptedModule::stop() {
    // The handle is disconnected only when one is held; the type is unregistered either way.
    if (m_handle) DeviceIo_DisConnect_Ex(m_handle, nullptr);
    m_handle = nullptr;
    DeviceIo_DeleteUserDeviceType(kDeviceType);
}

void ScriptedModule::setReply(unsigned char command, Reply reply) {
    std::lock_guard<std::recursive_mutex> hold(m_mutex);
    m_replies[command] = std::move(reply);
}

void ScriptedModule::setHandler(unsigned char command, std::function<Reply(const Bytes &)> handler) {
    std::lock_guard<std::recursive_mutex> hold(m_mutex);
    m_handlers[command] = std::move(handler);
}

void ScriptedModule::setStreamReply(Bytes body) {
    std::lock_guard<std::recursive_mutex> hold(m_mutex);
    m_streamReply = std::move(body);
}

void ScriptedModule::queueRaw(Bytes frame) {
    std::lock_guard<std::recursive_mutex> hold(m_mutex);
    m_reads.push_back(std::move(frame));
}

void ScriptedModule::setChannel(Bytes key, Bytes iv) {
    std::lock_guard<std::recursive_mutex> hold(m_mutex);
    m_key = std::move(key);
    m_iv = std::move(iv);
}

std::vector<Traffic> ScriptedModule::traffic() {
    std::lock_guard<std::recursive_mutex> hold(m_mutex);
    return m_traffic;
}

std::vector<int> ScriptedModule::commands() {
    std::vector<int> out;
    // Only writes of the plain kind are listed, and a non-packet write appears as -1.
    for (const Traffic &t : traffic())
        if (t.mode == DEVIO_MODE_WRITE && t.kind == DEVIO_KIND_PLAIN) out.push_back(t.command);
    return out;
}

void ScriptedModule::clearTraffic() {
    std::lock_guard<std::recursive_mutex> hold(m_mutex);
    m_traffic.clear();
}

Bytes ScriptedModule::replyFrame(const Reply &reply, bool enciphered) {
    // The payload is the status byte followed by the data. When `enciphered` is set, it is packed
    // with SM4-CBC under the channel key and IV.
    Bytes payload = {reply.status};
    payload.insert(payload.end(), reply.data.begin(), reply.data.end());
    CmdCryptParam crypt;
    if (enciphered)
        crypt.setSymmKey(CMDCRYPT_ALG_SM4, CMDCRYPT_MODE_CBC, m_key.data(), m_key.size(), m_iv.data(), m_iv.size());
    Bytes packet;
    EXPECT_EQ(COSAPI_OK, CmdProtocal_WBFKey::appendModulePacket(enciphered ? &crypt : nullptr, payload.data(),
                                                                payload.size(), nullptr, 0, packet));
    return frameOf(packet);
}

uint32_t ScriptedModule::send(_deviceContext *control, const unsigned char *out, size_t outLength, unsigned char *in,
                              size_t *inLength) {
    std::lock_guard<std::recursive_mutex> hold(m_mutex);
    Traffic t;
    // With a null control, mode and kind stay 0 and the exchange is treated as a read.
    if (control) {
        t.mode = control->mode;
        t.kind = control->kind;
        t.timeoutValid = control->timeoutValid != 0;
        t.timeout = control->timeout;
        // The idle time is read from the argument only for the selective-suspend kind.
        if (control->kind == DEVIO_KIND_SELECTIVE_SUSPEND && control->argument)
            t.idle = *static_cast<const uint64_t *>(control->argument);
    }
    // Selective-suspend calls are logged and succeed without queuing any answer.
    if (t.kind == DEVIO_KIND_SELECTIVE_SUSPEND) {
        m_traffic.push_back(t);
        return DEVIO_OK;
    }

    if (t.mode == DEVIO_MODE_WRITE) {
        Bytes body;
        // Writes shorter than the frame head give an empty body.
        if (out && outLength >= kFrameHead) body.assign(out + kFrameHead, out + outLength);
        // A body counts as a packet when it has at least 10 bytes starting with 0xEF 0x01. Bit 0
        // of byte 5 is its cipher flag.
        const bool packet = body.size() >= 10 && body[0] == 0xEF && body[1] == 0x01;
        if (packet) {
            t.enciphered = (body[5] & 0x01) != 0;
            CmdCryptParam crypt;
            if (t.enciphered)
                crypt.setSymmKey(CMDCRYPT_ALG_SM4, CMDCRYPT_MODE_CBC, m_key.data(), m_key.size(), m_iv.data(),
                                 m_iv.size());
            ModulePayload payload;
            EXPECT_EQ(COSAPI_OK, CmdProtocal_WBFKey::parseModulePacket(t.enciphered ? &crypt : nullptr, body.data(),
                                                                        body.size(), payload));
            if (payload.length > 0) {
                t.command = payload.data[0];
                t.data.assign(payload.data + 1, payload.data + payload.length);
            }
            auto it = m_replies.find(static_cast<unsigned char>(t.command));
            // With no reply set, the status is 0xFC. A handler replaces the reply, but only when
            // the packet had a command; `command` stays -1 for an empty payload.
            Reply reply = it != m_replies.end() ? it->second : Reply{0xFC, {}};
            auto handler = m_handlers.find(static_cast<unsigned char>(t.command));
            if (t.command >= 0 && handler != m_handlers.end()) reply = handler->second(t.data);
            // The reply goes behind any frames already queued, such as those from queueRaw.
            m_reads.push_back(replyFrame(reply, t.enciphered));
        } else {
            // A non-packet body is logged whole and answered with the stream reply.
            t.data = body;
            m_reads.push_back(frameOf(m_streamReply));
        }
        m_traffic.push_back(t);
        return DEVIO_OK;
    }

    m_traffic.push_back(t);
    // A read with an empty queue returns DEVIO_TIMEOUT.
    if (m_reads.empty()) return DEVIO_TIMEOUT;
    const Bytes next = m_reads.front();
    m_reads.pop_front();
    // The frame is already popped here, so a buffer that is too small loses it, and `*inLength` is
    // left as the caller set it.
    if (*inLength < next.size()) return DEVIO_BUFFER_TOO_SMALL;
    std::memcpy(in, next.data(), next.size());
    *inLength = next.size();
    return DEVIO_OK;
}

}  // namespace devmgmttest
