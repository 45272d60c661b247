// OrvPublisherInspector: a read-only view of a channel's publisher for the
// module's own tests and diagnostics. Each answer is a copy taken under the
// publisher's lock, so it may be asked from any thread.
#pragma once

#include "platform/base/orvcontainers.h"
#include "platform/base/orvstring.h"

class OrvObject;
class OrvParlon;
class OrvParlonAbstractTransport;
class OrvMetaObjectPublisher;

class OrvPublisherInspector
{
public:
    explicit OrvPublisherInspector(const OrvParlon &channel);
    explicit OrvPublisherInspector(const OrvMetaObjectPublisher &publisher) : m_publisher(publisher) {}

    // The ids of the wrapped objects.
    OrvList<OrvString> wrappedIds() const;
    // The transports of a wrapped object's record, in order; empty when there is none.
    OrvList<OrvParlonAbstractTransport *> wrappedTransports(const OrvString &id) const;

private:
    const OrvMetaObjectPublisher &m_publisher;
};
