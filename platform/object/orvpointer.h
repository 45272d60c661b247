/// \file
/// OrvPointer<T>: a weak reference to an OrvObject that becomes null when the
/// object is destroyed.
///
///   OrvPointer<Counter> watched(counter);
///   ...
///   if (Counter *c = watched.data()) c->reset();
///
/// It becomes null at the very start of ~OrvObject, before the destroyed
/// signal is emitted. It keeps the object alive in no way.
///
/// Thread safety: reading whether it is null (data(), isNull(), bool) from any
/// thread is safe while the object is destroyed in another; whether the object
/// may then still be used is the caller's business. A pointer object itself
/// is used from one thread at a time, like any value.
#pragma once

#include <atomic>
#include <type_traits>
#include <utility>

class OrvObject;
class OrvThread;

namespace OrvPrivate {

// Shared by an object and every weak reference to it; outlives the object.
struct WeakControl
{
    std::atomic<int> ref{1};
    std::atomic<OrvObject *> object{nullptr};
    // The object's thread, kept up to date by every move: work posted to the
    // object finds its thread here without reading an object that, having
    // moved on, may be destroyed on its new thread at the same moment.
    std::atomic<OrvThread *> thread{nullptr};

    void addRef() { ref.fetch_add(1, std::memory_order_relaxed); }
    void deref()
    {
        if (ref.fetch_sub(1, std::memory_order_acq_rel) == 1)
            delete this;
    }
    // The object's control block with one reference for the caller; null for a null object.
    static WeakControl *of(const OrvObject *object);
};

} // namespace OrvPrivate

/// A weak reference to an object, null once the object is destroyed. Reading it is safe from any thread.
template<typename T>
class OrvPointer
{
public:
    OrvPointer() noexcept = default;
    /// A reference to `object`, or a copy.
    ///@{
    OrvPointer(T *object) : m_control(OrvPrivate::WeakControl::of(object)), m_object(object) {}
    OrvPointer(const OrvPointer &other) noexcept : m_control(other.m_control), m_object(other.m_object)
    {
        if (m_control)
            m_control->addRef();
    }
    ///@}
    /// Moves the reference.
    OrvPointer(OrvPointer &&other) noexcept
        : m_control(std::exchange(other.m_control, nullptr)), m_object(std::exchange(other.m_object, nullptr))
    {
    }
    /// Copies the reference.
    OrvPointer &operator=(const OrvPointer &other) noexcept
    {
        OrvPointer copy(other);
        swap(copy);
        return *this;
    }
    /// Moves the reference.
    OrvPointer &operator=(OrvPointer &&other) noexcept
    {
        OrvPointer moved(std::move(other));
        swap(moved);
        return *this;
    }
    /// Refers to `object` instead.
    OrvPointer &operator=(T *object)
    {
        OrvPointer copy(object);
        swap(copy);
        return *this;
    }
    ~OrvPointer()
    {
        if (m_control)
            m_control->deref();
    }

    /// The object, or null once it is destroyed.
    T *data() const noexcept
    {
        return m_control && m_control->object.load(std::memory_order_acquire) ? m_object : nullptr;
    }
    /// The object, or null once it is destroyed.
    ///@{
    T *get() const noexcept { return data(); }
    bool isNull() const noexcept { return data() == nullptr; }
    explicit operator bool() const noexcept { return !isNull(); }
    operator T *() const noexcept { return data(); }
    T *operator->() const noexcept { return data(); }
    T &operator*() const noexcept { return *data(); }
    void clear() noexcept { *this = OrvPointer(); }
    ///@}

    /// Exchanges two references.
    void swap(OrvPointer &other) noexcept
    {
        std::swap(m_control, other.m_control);
        std::swap(m_object, other.m_object);
    }

private:
    OrvPrivate::WeakControl *m_control = nullptr;
    T *m_object = nullptr; // the typed pointer, valid while the control's object is set
};

/// Whether two references name the same object.
template<typename T, typename U>
bool operator==(const OrvPointer<T> &a, const OrvPointer<U> &b)
{
    return a.data() == b.data();
}
/// Whether the reference names `b`.
template<typename T, typename U>
bool operator==(const OrvPointer<T> &a, U *b)
{
    return a.data() == b;
}
