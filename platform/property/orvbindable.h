/// \file
/// Bindable handles: OrvBindable<T> and OrvUntypedBindable refer to a
/// property that lives elsewhere (usually a member of another object), so a
/// class can offer bindable access to its members:
///
///   OrvBindable<bool> Channel::bindableBlockUpdates() { return &m_publisher->m_blockUpdates; }
///   channel.bindableBlockUpdates().setBinding([&] { return paused.value(); });
///
/// A binding set through a handle lives on the property the handle refers to.
/// A handle does not keep the property alive; it must not be used after the
/// property is destroyed. A default-constructed handle is invalid: its reads
/// give default values, its writes and bindings do nothing.
///
/// OrvUntypedBindable erases the value type (reflection hands out untyped
/// handles); every OrvBindable<T> converts to it, and observers
/// (OrvPropertyObserver) attach to it.
///
/// Thread safety: as for the property behind the handle (orvproperty.h).
/// Handles themselves are plain values.
#pragma once

#include "platform/property/orvproperty.h"
#include "platform/property/orvpropertyobserver.h"

class OrvVariant;

/// What an untyped handle can do with the property of its value type.
struct OrvBindableInterface
{
    /// The metatype of the property's value.
    OrvMetaType (*metaType)();
    /// Copies the value into `value`, a constructed value of the value type.
    void (*getter)(const OrvUntypedPropertyData *property, void *value);
    /// Writes like setValue (removing a binding) from a value of the value type.
    void (*setter)(OrvUntypedPropertyData *property, const void *value);
};

namespace OrvPrivate {
template<typename T>
inline constexpr OrvBindableInterface bindableInterfaceFor = {
    []() { return OrvMetaType::fromType<T>(); },
    [](const OrvUntypedPropertyData *p, void *v) {
        *static_cast<T *>(v) = static_cast<const OrvProperty<T> *>(p)->value();
    },
    [](OrvUntypedPropertyData *p, const void *v) {
        static_cast<OrvProperty<T> *>(p)->setValue(*static_cast<const T *>(v));
    },
};
} // namespace OrvPrivate

/// A handle to a bindable property of any type: its binding and its change notifications.
class OrvUntypedBindable
{
public:
    OrvUntypedBindable() = default;
    /// A handle to `property`, used through `iface`.
    OrvUntypedBindable(OrvUntypedPropertyData *property, const OrvBindableInterface *iface)
        : m_data(iface ? property : nullptr), m_iface(property ? iface : nullptr)
    {
    }
    /// A handle to `property`.
    template<typename T>
    OrvUntypedBindable(OrvProperty<T> *property) : OrvUntypedBindable(property, &OrvPrivate::bindableInterfaceFor<T>)
    {
    }

    /// Whether it refers to a property.
    bool isValid() const { return m_data != nullptr; }
    /// The value type's metatype; invalid for an invalid handle or a value type without one.
    OrvMetaType metaType() const { return m_iface ? m_iface->metaType() : OrvMetaType(); }
    /// The property's data and its interface.
    ///@{
    OrvUntypedPropertyData *data() const { return m_data; }
    const OrvBindableInterface *iface() const { return m_iface; }
    ///@}

    /// Whether a binding computes the property's value.
    bool hasBinding() const { return m_data && m_data->hasBinding(); }
    /// Attaches `observer` to the property; false (and nothing attached) for an invalid handle.
    bool observe(OrvPropertyObserver *observer) const;
    /// An unattached notifier for an invalid handle.
    [[nodiscard]] OrvPropertyNotifier addNotifier(std::function<void()> handler) const;
    /// Calls `handler` after each change of the value, until the returned notifier goes.
    [[nodiscard]] OrvPropertyNotifier onValueChanged(std::function<void()> handler) const
    {
        return addNotifier(std::move(handler));
    }

    /// The value as a variant (invalid when the value type has no metatype).
    OrvVariant value() const;
    /// Writes a value converted to the value type; false when that fails.
    bool setValue(const OrvVariant &value) const;

protected:
    /// The property and its interface.
    ///@{
    OrvUntypedPropertyData *m_data = nullptr;
    const OrvBindableInterface *m_iface = nullptr;
    ///@}
};

/// A handle to a bindable property of type `T`: read, write and bind it.
template<typename T>
class OrvBindable : public OrvUntypedBindable
{
public:
    OrvBindable() = default;
    /// A handle to `property`.
    OrvBindable(OrvProperty<T> *property) : OrvUntypedBindable(property) {}
    /// Valid only when `other` refers to a property of exactly T.
    explicit OrvBindable(const OrvUntypedBindable &other)
        : OrvUntypedBindable(other.iface() == &OrvPrivate::bindableInterfaceFor<T> ? other : OrvUntypedBindable())
    {
    }

    /// The property's value, or sets it (which removes a binding).
    ///@{
    T value() const { return property() ? property()->value() : T(); }
    void setValue(const T &value) const
    {
        if (property())
            property()->setValue(value);
    }
    ///@}
    /// Sets the binding; gives the one it replaced.
    OrvPropertyBinding<T> setBinding(const OrvPropertyBinding<T> &binding) const
    {
        return property() ? property()->setBinding(binding) : OrvPropertyBinding<T>();
    }
    /// Binds the property to `function`; gives the binding it replaced.
    template<typename F>
    requires(OrvBindingFunctor<std::decay_t<F>, T> && !std::is_base_of_v<OrvUntypedPropertyBinding, std::decay_t<F>>)
        OrvPropertyBinding<T> setBinding(F &&function)
    const { return setBinding(OrvPropertyBinding<T>(std::forward<F>(function))); }
    /// The property's binding, or takes it away (the value stays).
    ///@{
    OrvPropertyBinding<T> binding() const { return property() ? property()->binding() : OrvPropertyBinding<T>(); }
    OrvPropertyBinding<T> takeBinding() const
    {
        return property() ? property()->takeBinding() : OrvPropertyBinding<T>();
    }
    ///@}

private:
    OrvProperty<T> *property() const { return static_cast<OrvProperty<T> *>(m_data); }
};
