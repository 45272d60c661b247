/// \file
/// Events delivered to OrvObject::event().
#pragma once

class OrvEvent
{
public:
    enum Type { None = 0, Timer = 1, DeferredDelete = 2, MetaCall = 3, User = 1000 };
    explicit OrvEvent(Type type) : m_type(type) {}
    virtual ~OrvEvent() = default;
    Type type() const { return m_type; }
    bool isAccepted() const { return m_accepted; }
    void accept() { m_accepted = true; }
    void ignore() { m_accepted = false; }

private:
    Type m_type;
    bool m_accepted = true;
};

class OrvTimerEvent : public OrvEvent
{
public:
    explicit OrvTimerEvent(int timerId) : OrvEvent(Timer), m_timerId(timerId) {}
    int timerId() const { return m_timerId; }

private:
    int m_timerId;
};
