/*
 * Replaces a module's 0xF1 and 0xF2 handlers with ones that hold status requests back until the
 * test releases them. Both sides meet in Shared: held counts requests left without a reply, script
 * queues answers released before any request came, and sendLate puts a reply out after its handler
 * has returned. A 0xF1 either takes the front of script or raises held and returns an unsent
 * reply. answer() and step() either lower held and send at once or append to script. Every change
 * of held notifies the condition variable that waitHeld sleeps on.
 */
#include "emulator/module/StatusHoldBack.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>

#include "emulator/module/CommandDispatcher.h"
#include "emulator/module/FingerCommands.h"
#include "emulator/module/FingerModule.h"
#include "emulator/module/WbfWire.h"
#include "emulator/serial/SerialModule.h"

namespace bvemu {

namespace {

constexpr uint8_t kStatus = 0xF1;
constexpr uint8_t kAbort = 0xF2;

// One scripted answer: fixed bytes, or a step of the finger script.
struct Scripted {
    // When step is true, the reply is computed at send time by the module's own 0xF1 handler, and
    // status and data are ignored.
    bool step = false;
    uint8_t status = 0;
    std::vector<uint8_t> data;
};

std::vector<uint8_t> payloadOf(const ModuleReply &reply) {
    // Status byte first, then the data: status 0xE3 with no data gives the one-byte payload E3.
    std::vector<uint8_t> payload(1 + reply.data.size());
    payload[0] = reply.status;
    std::copy(reply.data.begin(), reply.data.end(), payload.begin() + 1);
    return payload;
}

}  // namespace

// What the handlers and the test share. The handlers run with the module's
// lock held; the test side takes that lock too (withState) before this mutex,
// so both sides see one order.
struct StatusHoldBack::Shared {
    mutable std::mutex mutex;
    mutable std::condition_variable changed;
    size_t held = 0;
    bool answerIdleAborts = false;
    std::deque<Scripted> script;
    // The module's own status and abort commands.
    CommandDispatcher own;
    // Sends an answer after its request's handler has returned.
    std::function<void(const ModuleReply &)> sendLate;

    // Filled once at construction; resolve and the abort handler call it directly, because the
    // module's dispatcher now routes 0xF1 and 0xF2 to the hold-back handlers.
    Shared() { installFingerCommands(own); }

    ModuleReply resolve(CommandContext &context, const Scripted &scripted) const {
        if (scripted.step) return own.dispatch(context, kStatus, {});
        ModuleReply reply;
        reply.status = scripted.status;
        reply.data = scripted.data;
        return reply;
    }

    // The handlers of 0xF1 and 0xF2, for the module's addCommand.
    static void install(const std::shared_ptr<Shared> &shared,
                        const std::function<void(uint8_t, CommandHandler)> &addCommand) {
        addCommand(kStatus, [shared](CommandContext &context, const std::vector<uint8_t> &) {
            std::lock_guard<std::mutex> guard(shared->mutex);
            if (!shared->script.empty()) {
                // Copied before pop_front, since the pop destroys the front element.
                const Scripted next = shared->script.front();
                shared->script.pop_front();
                return shared->resolve(context, next);
            }
            ++shared->held;
            shared->changed.notify_all();
            ModuleReply silent;
            // A reply with send cleared; the eventual answer goes out through sendLate.
            silent.send = false;
            return silent;
        });
        addCommand(kAbort, [shared](CommandContext &context, const std::vector<uint8_t> &data) {
            std::lock_guard<std::mutex> guard(shared->mutex);
            ModuleReply silent;
            silent.send = false;
            // Each abort cancels only one held request, even when several are held.
            if (shared->held > 0) {
                --shared->held;
                context.state.operation = FingerOperation();
                ModuleReply cancelled;
                cancelled.status = fingerStatus::kCancelled;
                shared->sendLate(cancelled);
                shared->changed.notify_all();
                return silent;
            }
            // With nothing held, the abort runs as usual, and its reply is kept only when
            // answerIdleAborts is on.
            const ModuleReply own = shared->own.dispatch(context, kAbort, data);
            return shared->answerIdleAborts ? own : silent;
        });
    }
};

namespace {

// Runs a function on a module's state under its lock (FingerModule, SerialModule).
template <class Module>
std::function<void(const std::function<void(CommandContext &)> &)> contextOf(Module *owner) {
    return [owner](const std::function<void(CommandContext &)> &function) {
        owner->withState([&](ModuleState &state) {
            CommandContext context{*owner, state};
            function(context);
        });
    };
}

template <class Module>
std::function<void(uint8_t, CommandHandler)> commandsOf(Module *owner) {
    return [owner](uint8_t command, CommandHandler handler) { owner->addCommand(command, std::move(handler)); };
}

}  // namespace

StatusHoldBack::StatusHoldBack(FingerModule &module)
    : m_withContext(contextOf(&module)), m_shared(std::make_shared<Shared>()) {
    FingerModule *owner = &module;
    m_shared->sendLate = [owner](const ModuleReply &reply) {
        // A plain packet, wrapped in a frame and queued on the bulk IN endpoint.
        owner->usb().queueIn(FingerModule::kBulkIn, wire::buildFrame(wire::buildPacket(payloadOf(reply), false)));
    };
    // The handlers capture the shared_ptr, so Shared outlives this object for as long as the
    // module keeps them.
    Shared::install(m_shared, commandsOf(owner));
}

StatusHoldBack::StatusHoldBack(SerialModule &module, SerialLine &line)
    : m_withContext(contextOf(&module)), m_shared(std::make_shared<Shared>()) {
    SerialLine *onLine = &line;
    m_shared->sendLate = [onLine](const ModuleReply &reply) {
        onLine->deliver(ModulePacketPeer::packet(payloadOf(reply), false));
    };
    Shared::install(m_shared, commandsOf(&module));
}

StatusHoldBack::~StatusHoldBack() = default;

void StatusHoldBack::answer(uint8_t status, std::vector<uint8_t> data) { release(false, status, std::move(data)); }

void StatusHoldBack::step() { release(true, 0, {}); }

void StatusHoldBack::answerIdleAborts(bool on) {
    std::lock_guard<std::mutex> guard(m_shared->mutex);
    m_shared->answerIdleAborts = on;
}

void StatusHoldBack::release(bool step, uint8_t status, std::vector<uint8_t> data) {
    Scripted scripted;
    scripted.step = step;
    scripted.status = status;
    scripted.data = std::move(data);
    Shared &shared = *m_shared;
    // Takes the module lock first and the shared mutex second, the same order the handlers see, so
    // the two sides cannot deadlock.
    m_withContext([&](CommandContext &context) {
        std::lock_guard<std::mutex> guard(shared.mutex);
        // Nothing is waiting, so the answer is queued and the next 0xF1 takes it at once, in
        // release order.
        if (shared.held == 0) {
            shared.script.push_back(std::move(scripted));
            return;
        }
        --shared.held;
        // resolve runs under the module lock here, so a step sees the module's state as a handler
        // would.
        shared.sendLate(shared.resolve(context, scripted));
        shared.changed.notify_all();
    });
}

size_t StatusHoldBack::held() const {
    std::lock_guard<std::mutex> guard(m_shared->mutex);
    return m_shared->held;
}

bool StatusHoldBack::waitHeld(std::chrono::milliseconds timeout, size_t count) const {
    std::unique_lock<std::mutex> guard(m_shared->mutex);
    // The predicate form absorbs spurious wakeups; the result is false if held is still below
    // count at the timeout.
    return m_shared->changed.wait_for(guard, timeout, [&] { return m_shared->held >= count; });
}

}  // namespace bvemu
