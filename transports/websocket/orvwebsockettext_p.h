// The text of an outgoing WebSocket message, shared by every connection it
// is queued on.
#pragma once

#include "platform/base/orvstring.h"

#include <memory>

class OrvJsonObject;

using OrvWebSocketText = std::shared_ptr<const OrvByteArray>;

// The compact JSON text of `message`. A message object that the calling
// thread has just turned into text (the same shared object, not merely an
// equal one, e.g. one signal message broadcast to every client) gives the
// same text again instead of being written once per connection. The last
// message and its text stay referenced until the thread writes another.
OrvWebSocketText orvWebSocketMessageText(const OrvJsonObject &message);

// What tells the same shared message object from an equal one: null for an
// empty object, which has no block to share.
const void *orvWebSocketMessageIdentity(const OrvJsonObject &message);
