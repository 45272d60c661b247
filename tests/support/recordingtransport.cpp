/*
 * Plays the client's end of a connection in both directions. What the channel sends lands in
 * m_messages under m_mutex, and the readers return copies, so a test may keep them while more
 * arrives. What a test delivers goes out as messageReceived and is not itself added to that
 * record.
 */
#include "tests/support/recordingtransport.h"

#include "platform/object/orvreflect.h"
#include "publisher/orvparlonprotocol_p.h"

#include <gtest/gtest.h>

#include <thread>

ORV_REFLECT(RecordingTransport);

using OrvParlonProtocol::keys;

void RecordingTransport::sendMessage(const OrvJsonObject &message)
{
    {
        std::lock_guard lock(m_mutex);
        m_messages.push_back(message);
    }
    // The lock is released by now, so a hook may call messages() or lastMessage(); m_mutex is not
    // recursive and would deadlock.
    if (m_sendHook)
        m_sendHook(message);
}

void RecordingTransport::deliver(const OrvJsonObject &message, OrvParlonAbstractTransport *as)
{
    messageReceived(message, as ? as : this);
}

void RecordingTransport::deliver(const char *json) { deliver(jsonObject(json)); }

void RecordingTransport::deliverFromOtherThread(const OrvJsonObject &message)
{
    // The thread holds a bare `this`, which the join keeps valid until the emission is over.
    std::thread([this, message] { messageReceived(message, this); }).join();
}

std::vector<OrvJsonObject> RecordingTransport::messages() const
{
    std::lock_guard lock(m_mutex);
    return m_messages;
}

size_t RecordingTransport::messageCount() const
{
    std::lock_guard lock(m_mutex);
    return m_messages.size();
}

OrvJsonObject RecordingTransport::lastMessage() const
{
    std::lock_guard lock(m_mutex);
    return m_messages.empty() ? OrvJsonObject() : m_messages.back();
}

OrvJsonObject RecordingTransport::lastResponse() const
{
    std::lock_guard lock(m_mutex);
    for (auto it = m_messages.rbegin(); it != m_messages.rend(); ++it) {
        if (it->value(keys.type).toInt() == OrvParlonProtocol::TypeResponse)
            return *it;
    }
    return OrvJsonObject();
}

std::vector<OrvJsonObject> RecordingTransport::messagesOfType(int type) const
{
    std::lock_guard lock(m_mutex);
    std::vector<OrvJsonObject> out;
    for (const OrvJsonObject &m : m_messages) {
        // The -1 replaces a missing type, so that such a message does not pass for type 0.
        if (m.value(keys.type).toInt(-1) == type)
            out.push_back(m);
    }
    return out;
}

void RecordingTransport::clear()
{
    std::lock_guard lock(m_mutex);
    m_messages.clear();
}

OrvJsonValue jsonValue(const char *json)
{
    OrvJsonParseError error;
    const OrvJsonValue value = OrvJsonValue::fromJson(json, &error);
    // EXPECT, because gtest's ASSERT macros cannot be used in a function that returns a value: the
    // test is marked as failed but runs on.
    EXPECT_EQ(error.error, OrvJsonParseError::NoError) << json << ": " << error.errorString().toStdString();
    return value;
}

OrvJsonObject jsonObject(const char *json)
{
    const OrvJsonValue value = jsonValue(json);
    EXPECT_TRUE(value.isObject()) << json;
    return value.toObject();
}
