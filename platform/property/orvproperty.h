/// \file
/// OrvProperty<T>: a bindable value, standalone or as a class member.
///
///   OrvProperty<int> width{10};
///   OrvProperty<int> area;
///   area.setBinding([&] { return width.value() * height.value(); });
///   auto watch = area.addNotifier([&] { orvDebug() << "area is now" << area.value(); });
///
/// - Reading (value(), the conversion to T) inside a binding evaluation makes
///   the binding depend on the property.
/// - Writing (setValue(), operator=) first removes the property's binding, then
///   does nothing when the new value equals the stored one; otherwise it stores
///   the value and notifies: dependent bindings are re-evaluated at once (they
///   come first), then change notifiers and property observers run in the order
///   they were attached.
/// - setBinding() evaluates the binding at once and again whenever a property
///   it read changes, through any number of levels. A binding that ends up
///   depending on its own property is a binding loop: it is reported with the
///   warning OrvBindingLoopWarning and the re-evaluation that would recurse is
///   skipped.
/// - addNotifier() returns an OrvPropertyNotifier; the handler runs after every
///   change of the value for as long as the notifier lives.
///
/// Evaluation is eager: a property that depends on another through two paths
/// may be evaluated (and notify) twice for one change; the final values are
/// always consistent.
///
/// A property must not move while anything observes it, so properties are
/// neither copyable nor movable. Handles on a property are OrvBindable<T> and
/// OrvUntypedBindable (orvbindable.h); observer objects are OrvPropertyObserver
/// (orvpropertyobserver.h).
///
/// Thread safety: none. A property, its bindings, notifiers and observers
/// belong to one thread (normally the thread of the object that holds the
/// property); reading or writing it from another thread needs the caller's own
/// synchronisation, and notifications run on the writing thread. Dependency
/// tracking is per thread, so bindings evaluated on different threads do not
/// see each other's reads.
#pragma once

#include "platform/base/orvglobal.h"
#include "platform/values/orvmetatype.h"

#include <concepts>
#include <functional>
#include <memory>
#include <type_traits>
#include <utility>

class OrvUntypedPropertyData;
class OrvPropertyObserver;

/// The text of the warning logged when a binding loop is detected.
inline constexpr char OrvBindingLoopWarning[] = "Binding loop detected for property";

// ---------------------------------------------------------------------------
// Internals shared by the templates below

namespace OrvPrivate {

class BindingPrivate;

// A link in a property's list of observers: a dependent binding, a change
// notifier, an observer object, or a placeholder that keeps an iteration's
// place while observers attach and detach during a notification.
struct PropertyObserverNode
{
    enum class Kind : unsigned char { Placeholder, Notifier, Observer, Dependency };

    explicit PropertyObserverNode(Kind k) : kind(k) {}
    ~PropertyObserverNode() { unlink(); }
    ORV_DISABLE_COPY_MOVE(PropertyObserverNode)

    bool isLinked() const { return prev != nullptr; }
    void unlink()
    {
        if (!prev)
            return;
        *prev = next;
        if (next)
            next->prev = prev;
        next = nullptr;
        prev = nullptr;
    }

    PropertyObserverNode *next = nullptr;
    PropertyObserverNode **prev = nullptr; // the pointer that points at this node; null when detached
    Kind kind;
};

// Shared so that a handler that drops its own notifier finishes its run.
struct NotifierNode : PropertyObserverNode, std::enable_shared_from_this<NotifierNode>
{
    explicit NotifierNode(std::function<void()> h) : PropertyObserverNode(Kind::Notifier), handler(std::move(h)) {}
    std::function<void()> handler;
};

template<typename T>
bool propertyValuesEqual(const T &a, const T &b)
{
    if constexpr (requires {
                      {
                          a == b
                          } -> std::convertible_to<bool>;
                  })
        return static_cast<bool>(a == b);
    else
        return false; // without a comparison every write is a change
}

} // namespace OrvPrivate

// ---------------------------------------------------------------------------
// Notifier handle

/// Keeps a change handler attached to a property; destroying (or resetting)
/// the notifier detaches the handler. Movable: the attachment moves with it.
class OrvPropertyNotifier
{
public:
    OrvPropertyNotifier() = default;
    /// Moves the notifier; the moved-from one notifies nothing.
    ///@{
    OrvPropertyNotifier(OrvPropertyNotifier &&) noexcept = default;
    OrvPropertyNotifier &operator=(OrvPropertyNotifier &&other) noexcept
    {
        if (this != &other) {
            reset();
            m_node = std::move(other.m_node);
        }
        return *this;
    }
    ///@}
    ~OrvPropertyNotifier() { reset(); }

    /// False once detached, or when the property was destroyed.
    bool isAttached() const { return m_node && m_node->isLinked(); }
    /// Stops the notifications.
    void reset()
    {
        if (m_node) {
            m_node->unlink(); // at once, even while its handler is running
            m_node.reset();
        }
    }

private:
    friend class OrvUntypedPropertyData;
    explicit OrvPropertyNotifier(std::shared_ptr<OrvPrivate::NotifierNode> node) : m_node(std::move(node)) {}
    std::shared_ptr<OrvPrivate::NotifierNode> m_node;
};

// ---------------------------------------------------------------------------
// Bindings

/// A binding without its value type: a shared handle on one binding function.
/// A binding is installed on at most one property at a time.
class OrvUntypedPropertyBinding
{
public:
    OrvUntypedPropertyBinding() = default;
    /// `evaluate` computes the value, stores it into the given property when it
    /// differs and tells whether it did.
    OrvUntypedPropertyBinding(OrvMetaType valueType, std::function<bool(OrvUntypedPropertyData *)> evaluate);

    /// Whether there is no binding.
    bool isNull() const { return d == nullptr; }
    /// The metatype of the value type; invalid for a type without metatype.
    OrvMetaType valueMetaType() const;

protected:
    friend class OrvUntypedPropertyData;
    /// A binding over its shared state.
    ///@{
    explicit OrvUntypedPropertyBinding(std::shared_ptr<OrvPrivate::BindingPrivate> binding) : d(std::move(binding)) {}
    std::shared_ptr<OrvPrivate::BindingPrivate> d;
    ///@}
};

template<typename T>
class OrvPropertyData;
template<typename T>
class OrvProperty;

template<typename F, typename T>
concept OrvBindingFunctor = std::invocable<F &> && std::convertible_to<std::invoke_result_t<F &>, T>;

/// A binding whose function gives a T.
template<typename T>
class OrvPropertyBinding : public OrvUntypedPropertyBinding
{
public:
    OrvPropertyBinding() = default;

    /// A binding that computes the value with `function`, recomputed when the properties it reads change.
    template<typename F>
    requires(OrvBindingFunctor<std::decay_t<F>, T> && !std::is_base_of_v<OrvUntypedPropertyBinding, std::decay_t<F>>)
        OrvPropertyBinding(F &&function)
        : OrvUntypedPropertyBinding(OrvMetaType::fromType<T>(), [f = std::decay_t<F>(std::forward<F>(function))](
                                                                    OrvUntypedPropertyData *target) mutable {
              auto *data = static_cast<OrvPropertyData<T> *>(target);
              T value = static_cast<T>(f());
              if (OrvPrivate::propertyValuesEqual(data->valueBypassingBindings(), value))
                  return false;
              data->setValueBypassingBindings(std::move(value));
              return true;
          })
    {
    }

private:
    friend class OrvProperty<T>;
    // Only for bindings known to compute a T (taken from an OrvProperty<T>).
    explicit OrvPropertyBinding(OrvUntypedPropertyBinding &&binding) : OrvUntypedPropertyBinding(std::move(binding)) {}
};

// ---------------------------------------------------------------------------
// Property storage

/// The part of a property that does not depend on its type: its binding and
/// its observers. Observers receive a pointer to it.
class OrvUntypedPropertyData
{
public:
    OrvUntypedPropertyData() = default;
    // Drops the binding and detaches every observer without calling it.
    ~OrvUntypedPropertyData();
    ORV_DISABLE_COPY_MOVE(OrvUntypedPropertyData)

    /// Whether a binding computes the value.
    bool hasBinding() const { return m_binding != nullptr; }

    /// Runs `handler` after every change of the value while the result lives.
    [[nodiscard]] OrvPropertyNotifier addNotifier(std::function<void()> handler);
    /// Calls `handler` after each change of the value, until the returned notifier goes.
    [[nodiscard]] OrvPropertyNotifier onValueChanged(std::function<void()> handler)
    {
        return addNotifier(std::move(handler));
    }

    /// Makes the binding being evaluated on this thread, if any, depend on
    /// this property. Reads through value() do this themselves.
    void registerDependency() const;
    /// Re-evaluates dependent bindings and runs notifiers and observers;
    /// for writers that bypass setValue().
    void notifyObservers();

protected:
    /// Sets, takes or reads the binding without its type; removeBinding() keeps the current value.
    ///@{
    OrvUntypedPropertyBinding setBindingUntyped(const OrvUntypedPropertyBinding &binding);
    OrvUntypedPropertyBinding takeBindingUntyped();
    OrvUntypedPropertyBinding bindingUntyped() const { return OrvUntypedPropertyBinding(m_binding); }
    void removeBinding()
    {
        if (m_binding)
            takeBindingUntyped();
    }
    ///@}

private:
    friend class OrvPropertyObserver;
    friend class OrvPrivate::BindingPrivate;
    void appendObserverNode(OrvPrivate::PropertyObserverNode *node);
    void prependObserverNode(OrvPrivate::PropertyObserverNode *node);

    OrvPrivate::PropertyObserverNode *m_firstObserver = nullptr;
    std::shared_ptr<OrvPrivate::BindingPrivate> m_binding;
};

/// The storage of a property: its value, readable and writable without
/// dependency tracking or notification (for observers and for code that
/// batches its own notifications).
template<typename T>
class OrvPropertyData : public OrvUntypedPropertyData
{
public:
    /// The value's type.
    using value_type = T;

    OrvPropertyData() = default;
    /// Data with an initial value.
    ///@{
    explicit OrvPropertyData(const T &initial) : m_value(initial) {}
    explicit OrvPropertyData(T &&initial) : m_value(std::move(initial)) {}
    ///@}

    /// The value without evaluating or removing a binding.
    ///@{
    const T &valueBypassingBindings() const { return m_value; }
    void setValueBypassingBindings(const T &value) { m_value = value; }
    void setValueBypassingBindings(T &&value) { m_value = std::move(value); }
    ///@}

protected:
    /// The value.
    T m_value{};
};

// ---------------------------------------------------------------------------
// OrvProperty

/// A property of type `T` that can be bound to an expression of other properties and notifies its observers of each change.
template<typename T>
class OrvProperty : public OrvPropertyData<T>
{
public:
    OrvProperty() = default;
    /// A property with an initial value.
    ///@{
    explicit OrvProperty(const T &initial) : OrvPropertyData<T>(initial) {}
    explicit OrvProperty(T &&initial) : OrvPropertyData<T>(std::move(initial)) {}
    ///@}
    /// A property bound to `binding` from the start.
    template<typename F>
    requires OrvBindingFunctor<std::decay_t<F>, T>
    explicit OrvProperty(F &&binding) { setBinding(std::forward<F>(binding)); }

    /// The value (the binding's, when it has one).
    const T &value() const
    {
        this->registerDependency();
        return this->m_value;
    }
    /// The value.
    operator T() const { return value(); }

    /// Sets the value; removes a binding.
    void setValue(const T &value)
    {
        this->removeBinding();
        if (OrvPrivate::propertyValuesEqual(this->m_value, value))
            return;
        this->m_value = value;
        this->notifyObservers();
    }
    /// Sets the value; removes a binding.
    void setValue(T &&value)
    {
        this->removeBinding();
        if (OrvPrivate::propertyValuesEqual(this->m_value, value))
            return;
        this->m_value = std::move(value);
        this->notifyObservers();
    }
    /// Sets the value; removes a binding.
    OrvProperty &operator=(const T &value)
    {
        setValue(value);
        return *this;
    }
    /// Sets the value; removes a binding.
    OrvProperty &operator=(T &&value)
    {
        setValue(std::move(value));
        return *this;
    }

    /// Installs `binding` (a null binding just removes the current one),
    /// evaluates it and returns the binding it replaced, if any.
    OrvPropertyBinding<T> setBinding(const OrvPropertyBinding<T> &binding)
    {
        return OrvPropertyBinding<T>(this->setBindingUntyped(binding));
    }
    /// Binds the property to `function`; gives the binding it replaced.
    template<typename F>
    requires(OrvBindingFunctor<std::decay_t<F>, T> && !std::is_base_of_v<OrvUntypedPropertyBinding, std::decay_t<F>>)
        OrvPropertyBinding<T> setBinding(F &&function)
    {
        return setBinding(OrvPropertyBinding<T>(std::forward<F>(function)));
    }
    /// The property's binding.
    OrvPropertyBinding<T> binding() const { return OrvPropertyBinding<T>(this->bindingUntyped()); }
    /// Removes the binding and returns it; the value stays as it is.
    OrvPropertyBinding<T> takeBinding() { return OrvPropertyBinding<T>(this->takeBindingUntyped()); }
};
