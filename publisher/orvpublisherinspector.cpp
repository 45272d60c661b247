#include "publisher/orvpublisherinspector_p.h"

#include "channel/orvparlon.h"
#include "channel/orvparlon_p.h"
#include "publisher/orvmetaobjectpublisher.h"

#include <mutex>

OrvPublisherInspector::OrvPublisherInspector(const OrvParlon &channel)
    : m_publisher(*OrvParlonPrivate::get(&channel)->publisher)
{
}

OrvList<OrvString> OrvPublisherInspector::wrappedIds() const
{
    std::lock_guard lock(m_publisher.tableMutex);
    OrvList<OrvString> ids;
    for (const auto &[id, record] : m_publisher.wrappedById)
        ids.push_back(id);
    return ids;
}

OrvList<OrvParlonAbstractTransport *> OrvPublisherInspector::wrappedTransports(const OrvString &id) const
{
    std::lock_guard lock(m_publisher.tableMutex);
    auto it = m_publisher.wrappedById.find(id);
    return it == m_publisher.wrappedById.end() ? OrvList<OrvParlonAbstractTransport *>() : it->second.transports;
}
