// The names a classic <script src="orvparlon.js"> defines. Reference this
// file (/// <reference types="parlon/globals" />) in a page's scripts.
declare var OrvParlon: typeof import("./orvparlon.js").OrvParlon;
type OrvParlon<T extends object = import("./orvparlon.js").OrvUntypedObjects> = import("./orvparlon.js").OrvParlon<T>;
declare var OrvParlonMessageTypes: import("./orvparlon.js").OrvParlonMessageTypeTable;
declare var OrvObject: new (name: string, data: object, channel: OrvParlon) => import("./orvparlon.js").OrvObject;
type OrvObject = import("./orvparlon.js").OrvObject;
declare var OrvParlonError: typeof import("./orvparlon.js").OrvParlonError;
type OrvParlonError = import("./orvparlon.js").OrvParlonError;
