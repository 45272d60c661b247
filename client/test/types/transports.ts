// Every kind of transport a page has fits the channel as it is.
import { OrvParlon, OrvParlonWebSocketConstructor } from "../../orvparlon.js";

// A ws socket, declared as the ws package's own types declare it (generic
// event map, send with an optional callback and options).
interface WsEventMap {
    open: { type: string; target: WsSocket };
    close: { code: number; reason: string; wasClean: boolean; type: string; target: WsSocket };
    error: { error: unknown; message: string; type: string; target: WsSocket };
    message: { data: string | Uint8Array | ArrayBuffer | Uint8Array[]; type: string; target: WsSocket };
}
declare class WsSocket {
    constructor(address: string | URL, protocols?: string | string[], options?: { handshakeTimeout?: number });
    readonly readyState: 0 | 1 | 2 | 3;
    onopen: ((event: WsEventMap["open"]) => void) | null;
    onclose: ((event: WsEventMap["close"]) => void) | null;
    onerror: ((event: WsEventMap["error"]) => void) | null;
    onmessage: ((event: WsEventMap["message"]) => void) | null;
    send(data: string | ArrayBufferLike | Uint8Array, cb?: (err?: Error) => void): void;
    send(data: string | ArrayBufferLike | Uint8Array, options: { binary?: boolean }, cb?: (err?: Error) => void): void;
    close(code?: number, data?: string): void;
    addEventListener<K extends keyof WsEventMap>(type: K, listener: (event: WsEventMap[K]) => void,
                                                 options?: { once?: boolean }): void;
    removeEventListener<K extends keyof WsEventMap>(type: K, listener: (event: WsEventMap[K]) => void): void;
}

declare const domSocket: WebSocket;
new OrvParlon(domSocket);
new OrvParlon(new WsSocket("ws://127.0.0.1:1/"), (channel) => channel.debug("ready"));
new OrvParlon({ send(text: string) { void text; } }, undefined, ["Date", (value) => value]);
new OrvParlon({ send(text: string) { void text; }, onmessage: null });

const fromDom: OrvParlonWebSocketConstructor = WebSocket;
const fromWs: OrvParlonWebSocketConstructor = WsSocket;
void fromDom;
void fromWs;
void OrvParlon.connect("ws://127.0.0.1:1/", { WebSocket: WsSocket, timeout: 1000, reconnect: { maxAttempts: 3 } });
void OrvParlon.connect("ws://127.0.0.1:1/", { reconnect: true, onclose: (event) => event.reason.length });

// @ts-expect-error a transport needs send
new OrvParlon({ onmessage: null });
// @ts-expect-error send takes the text
new OrvParlon({ send(text: number) { void text; } });
