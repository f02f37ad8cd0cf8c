/*
 * Implements the scripted CCID reader and the T=0 card handler, and plugs the reader into the
 * DeviceIo registry. exchange records each call's kind, mode and command under m_mutex, then
 * answers from a pending failure, the queued script or the handler, in that order. reset only
 * records its context and copies the ATR. T0Card::handler copies the card into shared state kept
 * by the returned lambda, so the response position survives between exchanges.
 * registerCcidDeviceType pairs the NamedDevices enumerate, connect and disconnect with sendApdu
 * and resetReader, which treat the device handle as a FakeCcidReader pointer.
 */
#include "emulator/ccid/FakeCcidReader.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "emulator/serial/NamedDevices.h"

namespace bvemu {

void FakeCcidReader::setHandler(Handler handler) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_handler = std::move(handler);
}

void FakeCcidReader::pushAnswer(const Bytes &answer) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_script.push_back(answer);
}

void FakeCcidReader::setAtr(const Bytes &atr) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_atr = atr;
}

// One-shot: the next exchange or card reset returns this code and clears it.
void FakeCcidReader::failNext(uint32_t code) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_failNext = code;
}

uint32_t FakeCcidReader::exchange(const _deviceContext *context, const uint8_t *command, size_t n, uint8_t *answer,
                                  size_t *answerLength) {
    std::unique_lock<std::mutex> lock(m_mutex);
    const uint32_t kind = context ? context->kind : DEVIO_KIND_PLAIN;
    // Card resets take no command and are not logged in commands; only kind and mode are recorded,
    // and the answer is the ATR.
    if (kind == DEVIO_KIND_WARM_RESET || kind == DEVIO_KIND_COLD_RESET) {
        // context is non-null here, since a null context gives DEVIO_KIND_PLAIN.
        if (answerLength == nullptr) return DEVIO_ARGUMENTBAD;
        m_kinds.push_back(kind);
        m_modes.push_back(context->mode);
        // A pending failure is consumed by a reset too, after the reset has been recorded.
        if (m_failNext != 0) {
            const uint32_t code = m_failNext;
            m_failNext = 0;
            return code;
        }
        // Without an answer buffer only the length is reported: the default 2-byte ATR sets
        // *answerLength to 2.
        if (answer != nullptr) {
            if (*answerLength < m_atr.size()) return DEVIO_BUFFER_TOO_SMALL;
            std::memcpy(answer, m_atr.data(), m_atr.size());
        }
        *answerLength = m_atr.size();
        return DEVIO_OK;
    }
    // Argument checks come before any recording, so a refused call leaves no trace in commands,
    // modes or kinds.
    if ((n != 0 && command == nullptr) || answer == nullptr || answerLength == nullptr) return DEVIO_ARGUMENTBAD;
    m_kinds.push_back(kind);
    const Bytes apdu(command, command + n);
    m_commands.push_back(apdu);
    // modes and kinds get one entry per recorded exchange, resets included, so they line up with
    // each other but not with commands.
    m_modes.push_back(context ? context->mode : 0);
    // The command is already logged, so tests see it even when the call fails.
    if (m_failNext != 0) {
        const uint32_t code = m_failNext;
        m_failNext = 0;
        return code;
    }
    Bytes reply;
    if (!m_script.empty()) {
        reply = m_script.front();
        m_script.pop_front();
    } else if (m_handler) {
        // The handler is copied and the lock released before calling it, so a handler that calls
        // back into the reader or blocks does not deadlock or hold up other calls; script entries
        // are taken under the lock.
        Handler handler = m_handler;
        lock.unlock();
        reply = handler(apdu);
    }
    // A buffer too small fails the call after the script entry or handler reply has already been
    // consumed.
    if (reply.size() > *answerLength) return DEVIO_BUFFER_TOO_SMALL;
    if (!reply.empty()) std::memcpy(answer, reply.data(), reply.size());
    *answerLength = reply.size();
    return DEVIO_OK;
}

// The context is recorded before any buffer check, so resets() counts failed calls too; with atr
// null only the count changes.
uint32_t FakeCcidReader::reset(void *context, uint8_t *atr, size_t *atrLength) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_resetContexts.push_back(context);
    if (atr == nullptr) return DEVIO_OK;
    if (atrLength == nullptr) return DEVIO_ARGUMENTBAD;
    if (*atrLength < m_atr.size()) return DEVIO_BUFFER_TOO_SMALL;
    std::memcpy(atr, m_atr.data(), m_atr.size());
    *atrLength = m_atr.size();
    return DEVIO_OK;
}

std::vector<Bytes> FakeCcidReader::commands() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_commands;
}

std::vector<uint32_t> FakeCcidReader::modes() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_modes;
}

std::vector<uint32_t> FakeCcidReader::kinds() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_kinds;
}

size_t FakeCcidReader::resets() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_resetContexts.size();
}

std::vector<void *> FakeCcidReader::resetContexts() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_resetContexts;
}

// ---- T=0 card --------------------------------------------------------------------

FakeCcidReader::Handler T0Card::handler() {
    // Shared by every copy of the returned handler, so all copies advance the same position.
    struct State {
        T0Card card;
        size_t position = 0;
        size_t offered = 0;  // the count the last 61 xx offered
    };
    auto state = std::make_shared<State>();
    // The card is copied by value: later changes to *this do not reach the handler.
    state->card = *this;
    return [state](const Bytes &command) -> Bytes {
        const T0Card &card = state->card;
        auto status = [](Bytes out, uint16_t sw) {
            out.push_back(static_cast<uint8_t>(sw >> 8));
            out.push_back(static_cast<uint8_t>(sw));
            return out;
        };
        // The next piece: up to chunk bytes, then 61 xx or the final word.
        auto piece = [&]() {
            State &s = *state;
            // Takes at most chunk bytes of what is left: data of 10 bytes with chunk 4 goes out as
            // 4, 4, 2, offered by 61 04, 61 04, 61 02, and the last piece carries the status word.
            const size_t take = std::min(card.chunk, card.data.size() - s.position);
            Bytes out(card.data.begin() + static_cast<std::ptrdiff_t>(s.position),
                      card.data.begin() + static_cast<std::ptrdiff_t>(s.position + take));
            s.position += take;
            // Endless cards wrap to the start; the max keeps the modulus at least 1 when data is
            // empty.
            if (card.endless) s.position %= std::max<size_t>(card.data.size(), 1);
            const size_t left = card.data.size() - s.position;
            if (card.endless || left > 0) {
                s.offered = card.endless ? std::max<size_t>(card.chunk, 1) : std::min(card.chunk, left);
                return status(out, static_cast<uint16_t>(0x6100 | (s.offered & 0xFF)));
            }
            s.offered = 0;
            return status(out, card.sw);
        };

        // Only a 5-byte 00 C0 command is a GET RESPONSE; any other command restarts the response.
        const bool getResponse = command.size() == 5 && command[0] == 0x00 && command[1] == 0xC0;
        if (getResponse) {
            if (command[2] != 0x00 || command[3] != 0x00) return status({}, 0x6A86);
            // Le must equal the low byte of the last offered count, and with nothing offered any
            // GET RESPONSE gets 67 00.
            if (state->offered == 0 || command[4] != (state->offered & 0xFF)) return status({}, 0x6700);
            return piece();
        }
        state->position = 0;
        state->offered = 0;
        // Only 5-byte commands are checked against expectedLe; the 6C answer carries the expected
        // Le in its low byte.
        if (card.expectedLe >= 0 && command.size() == 5 && command[4] != card.expectedLe)
            return status({}, static_cast<uint16_t>(0x6C00 | (card.expectedLe & 0xFF)));
        // chunk 0: the whole data and status word go back in one reply.
        if (card.chunk == 0) return status(card.data, card.sw);
        state->offered = card.endless ? card.chunk : std::min(card.chunk, card.data.size());
        return status({}, static_cast<uint16_t>(0x6100 | (state->offered & 0xFF)));
    };
}

// ---- registry glue ---------------------------------------------------------------

namespace {

using Readers = NamedDevices<FakeCcidReader>;

uint32_t sendApdu(void *handle, _deviceContext *context, const unsigned char *out, size_t outLength,
                  unsigned char *in, size_t *inLength) {
    auto *reader = static_cast<FakeCcidReader *>(handle);
    // A null handle is refused rather than dereferenced.
    if (reader == nullptr) return DEVIO_ARGUMENTBAD;
    return reader->exchange(context, out, outLength, in, inLength);
}

uint32_t resetReader(void *handle, void *context, unsigned char *atr, size_t *atrLength) {
    auto *reader = static_cast<FakeCcidReader *>(handle);
    if (reader == nullptr) return DEVIO_ARGUMENTBAD;
    return reader->reset(context, atr, atrLength);
}

}  // namespace

uint32_t registerCcidDeviceType(int deviceType) {
    const DeviceIoFuncList list = {Readers::enumerate, Readers::connect, Readers::disconnect, sendApdu, resetReader};
    return DeviceIo_AddUserDeviceType(deviceType, &list);
}

void attachCcidReader(const std::string &name, FakeCcidReader *reader) { Readers::attach(name, reader); }

void detachCcidReader(const std::string &name) { Readers::detach(name); }

}  // namespace bvemu
