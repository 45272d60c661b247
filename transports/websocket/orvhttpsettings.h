/// \file
/// OrvHttpSettings: what a WebSocket server answers to plain HTTP requests on
/// its port, so that a host can serve its own pages (which are then same-origin
/// with the WebSocket and pass the origin check without any allow-list).
///
///   OrvWebSocketSettings settings;
///   settings.http.documentRoot = OrvString(":/app/");   // or a folder on disk
///   settings.http.inspectorEnabled = true;
///
/// Always served (GET and HEAD; other methods get 405):
///   /orvparlon.js and every other file the library carries under
///   ":/orvparlon/" (the client script and its other forms), by file name;
///   /orvparlon-types.d.ts, when typeDeclarations is set.
/// Served when configured:
///   /inspector/...  the live inspector page, from ":/orvparlon-inspector/";
///   everything else from the document root, index.html for a folder.
///
/// Thread safety: a plain value; the server copies it when constructed. The
/// callable is called on the server's thread, once per request for its path.
#pragma once

#include "platform/base/orvstring.h"

#include <functional>

/// What the WebSocket server answers to plain HTTP requests: a document root, the inspector, the TypeScript declarations.
struct OrvHttpSettings
{
    /// A folder on disk ("/srv/app", "web") or a resource prefix (":/app/");
    /// empty serves no pages. A relative folder is taken from the working
    /// directory. Nothing outside the root is ever read, symbolic links
    /// included.
    OrvString documentRoot;

    /// Serves the generic inspector page at /inspector/. Off by default: it
    /// lets whoever can load a page on this port see and drive every object.
    bool inspectorEnabled = false;

    /// The text of /orvparlon-types.d.ts (TypeScript declarations of the
    /// host's objects); without it that path answers 404.
    std::function<OrvByteArray()> typeDeclarations;
};
