/// \file
/// Events delivered to OrvObject::event().
#pragma once

/// An event sent or posted to an object (OrvObject::event()).
class OrvEvent
{
public:
    /// The kind of event; values from User up are the host's own.
    ///@{
    enum Type { None = 0, Timer = 1, DeferredDelete = 2, MetaCall = 3, User = 1000 };
    explicit OrvEvent(Type type) : m_type(type) {}
    ///@}
    virtual ~OrvEvent() = default;
    /// The kind of event, and whether a handler took it.
    ///@{
    Type type() const { return m_type; }
    bool isAccepted() const { return m_accepted; }
    void accept() { m_accepted = true; }
    void ignore() { m_accepted = false; }
    ///@}

private:
    Type m_type;
    bool m_accepted = true;
};

/// The expiry of a timer an object started.
class OrvTimerEvent : public OrvEvent
{
public:
    /// The expiry of the timer `timerId`.
    ///@{
    explicit OrvTimerEvent(int timerId) : OrvEvent(Timer), m_timerId(timerId) {}
    int timerId() const { return m_timerId; }
    ///@}

private:
    int m_timerId;
};
