/*
 * Supplies the defaults of the transport base class: sendSharedText falls back to sendCompactText
 * and that to sendMessage, so a subclass has to implement only sendMessage.
 */
#include "channel/orvparlonabstracttransport.h"

#include "platform/object/orvreflect.h"

ORV_REFLECT(OrvParlonAbstractTransport)
    .signal<&OrvParlonAbstractTransport::messageReceived>("messageReceived", {"message", "transport"})
    .slot<&OrvParlonAbstractTransport::sendMessage>("sendMessage", {"message"});

OrvParlonAbstractTransport::OrvParlonAbstractTransport(OrvObject *parent) : OrvObject(parent) {}

OrvParlonAbstractTransport::~OrvParlonAbstractTransport() = default;

void OrvParlonAbstractTransport::sendCompactText(OrvByteArray text)
{
    sendMessage(OrvJsonDocument::fromJson(text.view()).object());
}

// Dereferences the pointer at once, so `text` must not be null; the by-value parameter of
// sendCompactText receives its own copy.
void OrvParlonAbstractTransport::sendSharedText(const OrvParlonSharedText &text) { sendCompactText(*text); }

void OrvParlonAbstractTransport::messageReceived(const OrvJsonObject &message, OrvParlonAbstractTransport *transport)
{
    orvEmit(this, &OrvParlonAbstractTransport::messageReceived, message, transport);
}
