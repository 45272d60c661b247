/*
 * Carries out type-erased access for an untyped handle: each method turns away an invalid handle,
 * then works on the property directly or through the function table of its value type.
 */
#include "platform/property/orvbindable.h"

#include "platform/values/orvvariant.h"

bool OrvUntypedBindable::observe(OrvPropertyObserver *observer) const
{
    if (!m_data || !observer)
        return false;
    observer->setSource(*m_data);
    return true;
}

OrvPropertyNotifier OrvUntypedBindable::addNotifier(std::function<void()> handler) const
{
    return m_data ? m_data->addNotifier(std::move(handler)) : OrvPropertyNotifier();
}

OrvVariant OrvUntypedBindable::value() const
{
    const OrvMetaType type = metaType();
    if (!m_data || !type.isValid())
        return OrvVariant();
    OrvVariant result(type);
    m_iface->getter(m_data, result.data());
    return result;
}

bool OrvUntypedBindable::setValue(const OrvVariant &value) const
{
    const OrvMetaType type = metaType();
    if (!m_data || !type.isValid())
        return false;
    // Works on a copy, leaving the caller's variant as it was; the setter casts the raw pointer to
    // the value type, so the types must match by then.
    OrvVariant converted = value;
    if (converted.metaType() != type && !converted.convert(type))
        return false;
    m_iface->setter(m_data, converted.data());
    return true;
}
