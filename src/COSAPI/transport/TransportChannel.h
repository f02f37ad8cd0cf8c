// The channel state of a keyed transport, in one place for every transport
// that has one.
//
//   cryptParam()         the transport's own channel-key record (key and IV
//                        buffers of 128 bytes, wiped when replaced or released)
//   activeCryptParam()   the record that keys the channel now, null while the
//                        channel is plain; API objects pass it with every send
//   feature()            the module's feature decoder, set by the device API's
//                        initdevice; not owned, never called by the transport
//
// The device API of a connection keys the channel (setActiveCryptParam with
// &cryptParam()) and makes it plain again (null); every API object of the
// connection reads the same state through its one transport. The two
// pointers may be read from a worker thread while the caller's thread sets
// them.
#pragma once

#include <atomic>

#include "COSAPI/transport/CmdCryptParam.h"

class COSFeature;

class TransportChannel {
public:
    TransportChannel() = default;
    TransportChannel(const TransportChannel &) = delete;
    TransportChannel &operator=(const TransportChannel &) = delete;

    CmdCryptParam &cryptParam() { return m_cryptParam; }
    const CmdCryptParam &cryptParam() const { return m_cryptParam; }

    CmdCryptParam *activeCryptParam() const { return m_activeCryptParam.load(); }
    void setActiveCryptParam(CmdCryptParam *crypt) { m_activeCryptParam.store(crypt); }

    COSFeature *feature() const { return m_feature.load(); }
    void setFeature(COSFeature *feature) { m_feature.store(feature); }

protected:
    ~TransportChannel() = default;

private:
    CmdCryptParam m_cryptParam;
    std::atomic<CmdCryptParam *> m_activeCryptParam{nullptr};
    std::atomic<COSFeature *> m_feature{nullptr};
};
