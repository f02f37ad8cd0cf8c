// A fingerprint module answered by the test itself, registered as a DeviceIo
// device type: every write is taken apart as a WBF frame with one module
// packet (deciphered with the module's channel key when its cipher flag is
// set), answered from a per-command reply table, and every exchange is logged
// with its transfer mode, control kind and time-out. Reads find the replies
// queued by the writes (or queued by the test); with none queued a read
// times out.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <vector>

#include "COSAPI/DeviceIo/DeviceIo.h"

namespace devmgmttest {

using Bytes = std::vector<unsigned char>;

struct Traffic {
    uint32_t mode = 0;
    uint32_t kind = 0;
    bool timeoutValid = false;
    uint64_t timeout = 0;
    uint64_t idle = 0;       // kind 8: the idle time handed over
    int command = -1;        // writes: the module command (-1: not a module packet)
    Bytes data;              // its data, or the whole frame body when not a packet
    bool enciphered = false;
};

struct Reply {
    unsigned char status = 0;
    Bytes data;
};

class ScriptedModule {
public:
    static constexpr int kDeviceType = 7342;

    // Registers the device type, connects a handle and resets the script.
    void start();
    void stop();
    DeviceIoHandle *handle() const { return m_handle; }

    void setReply(unsigned char command, Reply reply);
    // A reply made from the request's data; it takes precedence over setReply and may change the script.
    void setHandler(unsigned char command, std::function<Reply(const Bytes &data)> handler);
    // Replies for the raw stream encoding (the whole frame body).
    void setStreamReply(Bytes body);
    // A frame the next read finds before any reply.
    void queueRaw(Bytes frame);
    // Key and IV the module deciphers and enciphers with (16 bytes each).
    void setChannel(Bytes key, Bytes iv);

    std::vector<Traffic> traffic();
    // Commands written, in order.
    std::vector<int> commands();
    void clearTraffic();

    // The frame of a reply packet, plain or enciphered with the channel.
    Bytes replyFrame(const Reply &reply, bool enciphered);

    // Internal: the device type's send function.
    uint32_t send(_deviceContext *control, const unsigned char *out, size_t outLength, unsigned char *in,
                  size_t *inLength);

private:
    std::recursive_mutex m_mutex;
    DeviceIoHandle *m_handle = nullptr;
    std::map<unsigned char, Reply> m_replies;
    std::map<unsigned char, std::function<Reply(const Bytes &)>> m_handlers;
    Bytes m_streamReply;
    std::deque<Bytes> m_reads;
    std::vector<Traffic> m_traffic;
    Bytes m_key, m_iv;
};

ScriptedModule &scripted();

}  // namespace devmgmttest
