// RecordingTransport: a transport that keeps every message sent to it and
// delivers messages to the channel on demand, as a client would.
//
// Thread safety: sendMessage may be called from any thread (the record is
// locked); deliver() emits on the calling thread, deliverFrom() on another.
#pragma once

#include "channel/orvparlonabstracttransport.h"
#include "platform/orvjson.h"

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
};

// Parses a JSON object literal for tests; fails the test on malformed text.
OrvJsonObject jsonObject(const char *json);
OrvJsonValue jsonValue(const char *json);
