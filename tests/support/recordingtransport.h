// RecordingTransport: a transport that keeps every message sent to it and
// delivers messages to the channel on demand, as a client would.
//
// A send hook sees every message as it is sent, also after the transport is
// gone from the test's reach (a test that destroys the transport keeps its
// own record through it).
//
// Thread safety: sendMessage may be called from any thread (the record is
// locked; the hook runs on the sending thread, outside the lock); deliver()
// emits on the calling thread, deliverFromOtherThread() on another one.
// setSendHook before the transport is in use.
#pragma once

#include "channel/orvparlonabstracttransport.h"
#include "platform/json/orvjson.h"

#include <functional>
#include <mutex>
#include <vector>

class RecordingTransport : public OrvParlonAbstractTransport
{
    ORV_OBJECT(RecordingTransport, OrvParlonAbstractTransport)

public:
    explicit RecordingTransport(OrvObject *parent = nullptr) : OrvParlonAbstractTransport(parent) {}

    void sendMessage(const OrvJsonObject &message) override;

    // Emits messageReceived(message, as) on the calling thread; `as` defaults to this transport.
    void deliver(const OrvJsonObject &message, OrvParlonAbstractTransport *as = nullptr);
    // Parses `json` (an object) and delivers it.
    void deliver(const char *json);
    // Emits messageReceived from a new thread and waits until the emission returned.
    void deliverFromOtherThread(const OrvJsonObject &message);

    // Called with every message sent, after it is recorded.
    void setSendHook(std::function<void(const OrvJsonObject &)> hook) { m_sendHook = std::move(hook); }

    std::vector<OrvJsonObject> messages() const;
    size_t messageCount() const;
    // The last message sent to this transport; an empty object when none.
    OrvJsonObject lastMessage() const;
    // The last response (type 10); an empty object when none.
    OrvJsonObject lastResponse() const;
    // Messages of the given "type".
    std::vector<OrvJsonObject> messagesOfType(int type) const;
    void clear();

private:
    mutable std::mutex m_mutex;
    std::vector<OrvJsonObject> m_messages;
    std::function<void(const OrvJsonObject &)> m_sendHook;
};

// Parses a JSON object literal for tests; fails the test on malformed text.
OrvJsonObject jsonObject(const char *json);
OrvJsonValue jsonValue(const char *json);
