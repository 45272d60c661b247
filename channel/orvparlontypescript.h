/// \file
/// TypeScript declarations of the objects a channel publishes, written from
/// their reflection, so that a page's calls are checked against the host:
///
///   orvParlonWriteTypeScriptDeclarations(channel, "objects.d.ts");
///   // in the page:
///   import type { ParlonObjects } from "./objects";
///   const channel = await OrvParlon.connect<ParlonObjects>(url);
///   const sum = await channel.objects.counter.add(2, 3);    // number
///
/// One interface per class met (registered objects' classes, and every class
/// that a property, parameter or result refers to by pointer), named after the
/// class, with the members under the names the client's proxies get:
/// properties (read-only unless writable), signals with typed connect, methods
/// returning Promise<R> (a plain name carries every public overload of that
/// name), enumerations as const objects. The map interface names each
/// registered id's interface.
///
/// Thread safety: reads the channel's registrations and the classes'
/// reflection; call it on the channel's thread.
#pragma once

#include "platform/base/orvstring.h"

class OrvParlon;

/// How the TypeScript declarations of a channel's objects are written.
struct OrvParlonTypeScriptOptions
{
    /// The module the declarations take the client's types from.
    OrvString clientModule = OrvString("parlon");
    /// The name of the map from registered id to interface.
    OrvString mapName = OrvString("ParlonObjects");
};

/// The TypeScript declarations (a `.d.ts` text) of the objects the channel publishes, written from their reflection, for `OrvParlon.connect` with a type.
OrvString orvParlonTypeScriptDeclarations(const OrvParlon &channel, const OrvParlonTypeScriptOptions &options = {});

/// The declarations as a server offers them next to the client files (the
/// WebSocket server's OrvHttpSettings::typeDeclarations): they take the
/// client's types from "./orvparlon.js", orvparlon.d.ts beside it.
OrvString orvParlonServedTypeScriptDeclarations(const OrvParlon &channel);

/// Writes the declarations to a file; false, with a warning, when it cannot.
bool orvParlonWriteTypeScriptDeclarations(const OrvParlon &channel, const OrvString &fileName,
                                          const OrvParlonTypeScriptOptions &options = {});
