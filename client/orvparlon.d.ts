// Types of the Parlon client library (orvparlon.js, as CommonJS: `require("parlon")`).
//
// The ES module form's types are orvparlon.d.mts; the globals a classic
// <script> defines are declared in orvparlon.globals.d.ts.
//
// A channel is typed by a map from object id to an interface describing the
// object, as the host's declarations give it (written by the test host with
// --write-types, or served next to the client script):
//
//   const channel = await OrvParlon.connect<ParlonObjects>("ws://127.0.0.1:8080/");
//   const sum = await channel.objects.counter.add(2, 3);   // number; a failed call rejects
//
// connect() asks the host for error answers, so a failed call rejects with an
// OrvParlonError. A channel without them (the constructor without { errors:
// true }, or connect() with { errors: false }) resolves a failed call with
// null: type it with the map given null, ParlonObjects<null>, whose calls
// resolve with their result or null.
//
// Without a map every object is an untyped OrvObject.

/** What a transport delivers to the channel: one message, as JSON text or parsed. */
export interface OrvParlonMessageEvent {
    data: string | object;
}

// Checked both ways, as a method parameter is, so that a DOM WebSocket's
// handler (MessageEvent) and a ws socket's fit the same member.
type OrvParlonMessageHandler = {
    bivariance(event: OrvParlonMessageEvent): void;
}["bivariance"];

/**
 * Any object that sends one JSON text to the host; the channel installs
 * `onmessage`. A DOM WebSocket or a ws socket serves as it is. One with
 * addEventListener ("close", "error") also tells the channel when it goes;
 * for any other, call channel.close().
 */
export interface OrvParlonTransport {
    send(text: string): void;
    onmessage?: OrvParlonMessageHandler | null;
}

/** The WebSocket that connect() opens: the global one, or ws in Node. */
export interface OrvParlonWebSocket extends OrvParlonTransport {
    addEventListener(type: "open", listener: (event: any) => void): void;
    addEventListener(type: "close", listener: (event: any) => void): void;
    addEventListener(type: "error", listener: (event: any) => void): void;
    removeEventListener(type: "open", listener: (event: any) => void): void;
    removeEventListener(type: "close", listener: (event: any) => void): void;
    removeEventListener(type: "error", listener: (event: any) => void): void;
    close(): void;
}
export type OrvParlonWebSocketConstructor = new (url: string, protocols?: string | string[]) => OrvParlonWebSocket;

/** Returns a replacement for a value received from the host, or undefined to pass it on. */
export type OrvParlonConverter = (value: unknown) => unknown;
/** A converter, or the name of a built-in one ("Date"). */
export type OrvParlonConverters = string | OrvParlonConverter | Array<string | OrvParlonConverter>;

/** The message-type numbers of the protocol. */
export interface OrvParlonMessageTypeTable {
    readonly signal: 1;
    readonly propertyUpdate: 2;
    readonly init: 3;
    readonly idle: 4;
    readonly debug: 5;
    readonly invokeMethod: 6;
    readonly connectToSignal: 7;
    readonly disconnectFromSignal: 8;
    readonly setProperty: 9;
    readonly response: 10;
}

/** A signal of a proxy; Args are the arguments its callbacks receive. */
export interface OrvSignal<Args extends unknown[] = any[]> {
    connect(callback: (...args: Args) => void): void;
    disconnect(callback: (...args: Args) => void): void;
}

/** How a proxy travels back to the host, as an argument or a property value. */
export interface OrvObjectReference {
    id: string;
    "__OrvObject*__": true;
}

/** What every proxy has besides the members of its object. */
export interface OrvObjectBase {
    /** A reference to the object; {} once the host has destroyed it. */
    toJSON(): OrvObjectReference | {};
}

/**
 * An untyped proxy: methods (returning a promise unless a function argument
 * is given), property accessors, signals and enumerations, as the object's
 * description names them.
 */
export interface OrvObject extends OrvObjectBase {
    [member: string]: any;
}

/** A published property reached without its accessor. */
export interface OrvPropertyMember {
    get(): any;
    set(value: any): void;
}

/** What OrvParlon.members() gives: the members of one proxy by kind and name. */
export interface OrvProxyMembers {
    readonly methods: Readonly<Record<string, (...args: any[]) => any>>;
    readonly properties: Readonly<Record<string, OrvPropertyMember>>;
    readonly signals: Readonly<Record<string, OrvSignal>>;
    readonly enums: Readonly<Record<string, Readonly<Record<string, number>>>>;
}

/** The proxies of a channel whose objects the map T describes. */
export type OrvProxies<T> = { readonly [Id in keyof T]: T[Id] & OrvObjectBase };

/** The untyped map: any id, any member. */
export interface OrvUntypedObjects {
    [id: string]: OrvObject;
}

/** The reasons the client finds itself. */
export type OrvParlonClientReason = "closed" | "timeout" | "dropped" | "destroyed";
/** The reasons of the host's error answers (docs/errors.md). */
export type OrvParlonHostReason = "unknownObject" | "unknownMethod" | "noMatchingOverload" | "badArgument"
    | "methodThrew" | "deletionRefused" | "cancelled" | "callFailed";

/**
 * Why a call failed. On a channel with error answers (connect() asks for
 * them) every failed call rejects with one; on a channel without them a call
 * the host could not make resolves with null (the plain protocol carries
 * nothing more), and only the client's own failures reject.
 */
export declare class OrvParlonError extends Error {
    constructor(message: string, object: string | undefined, method: string, reason: string);
    name: "OrvParlonError";
    /** The object id; undefined for the init request. */
    object: string | undefined;
    /** The method as the proxy names it (a plain name or a signature). */
    method: string;
    /**
     * closed: the channel ended; dropped: the connection dropped (and, with
     * reconnect, is being restored); timeout: options.timeout passed;
     * destroyed: the host had destroyed the object; the others: the host's
     * reason in its error answer.
     */
    reason: OrvParlonClientReason | OrvParlonHostReason;
}

export interface OrvParlonCloseEvent {
    reason: string;
}

export interface OrvParlonReconnectInfo {
    /** Whether the host's session went on (true) or a new one began (false). */
    resumed: boolean;
}

export interface OrvParlonOptions<T extends object = OrvUntypedObjects> {
    /** Milliseconds each call may wait for its answer; 0 (the default) waits for ever. */
    timeout?: number;
    /** The channel has ended for good: closed by the page or the transport, or reconnecting gave up. */
    onclose?: (event: OrvParlonCloseEvent) => void;
    /** The connection dropped; with reconnect, the channel is connecting again. */
    ondisconnect?: (event: OrvParlonCloseEvent) => void;
    /**
     * Connected again. resumed: the host kept the session (same proxies and
     * subscriptions, pending calls answered, missed messages delivered);
     * otherwise a new one: proxies refreshed, signals connected again.
     */
    onreconnect?: (channel: OrvParlon<T>, info: OrvParlonReconnectInfo) => void;
    /**
     * Ask the host for a session that survives a dropped connection
     * (connect(): true when reconnect is set; the constructor: false).
     */
    resume?: boolean;
    /**
     * Ask the host to answer a call only after the property updates the call
     * caused, so a read after `await` sees them (connect(): true by default;
     * the constructor: false). A host that does not know it answers as usual.
     */
    readAfterCall?: boolean;
    /**
     * Ask the host for error answers: a failed call rejects with an
     * OrvParlonError carrying the host's reason (connect(): true by default;
     * the constructor: false, a failed call resolving with null).
     */
    errors?: boolean;
}

export interface OrvParlonReconnectPolicy {
    /** Milliseconds before the first attempt, doubled after each failed one (default 250). */
    initialDelay?: number;
    /** The longest wait between attempts (default 10000). */
    maxDelay?: number;
    /** Attempts before the channel closes (default: no limit). */
    maxAttempts?: number;
}

export interface OrvParlonConnectOptions<T extends object = OrvUntypedObjects> extends OrvParlonOptions<T> {
    /** The WebSocket constructor; by default the global WebSocket. In Node: require("ws"). */
    WebSocket?: OrvParlonWebSocketConstructor;
    protocols?: string | string[];
    converters?: OrvParlonConverters;
    /**
     * After a drop, connect again with backoff. A host that kept the session
     * (within its grace period, 30 s by default) goes on where it was: every
     * proxy, subscription and pending call stays, and what either side missed
     * is delivered once, in order. Otherwise init again, keep the proxies of
     * the registered ids (their values refreshed, notify callbacks told of
     * changes) and connect their signals again; proxies of objects the host
     * returned in the old session are destroyed, pending calls reject.
     */
    reconnect?: boolean | OrvParlonReconnectPolicy;
}

export declare class OrvParlon<T extends object = OrvUntypedObjects> {
    constructor(transport: OrvParlonTransport,
                initCallback?: (channel: OrvParlon<T>) => void,
                converters?: OrvParlonConverters,
                options?: OrvParlonOptions<T>);
    /**
     * Opens a WebSocket (or, given a function, the transport it resolves with,
     * e.g. natsTransport of "parlon/nats"), waits for it and for init; rejects
     * on failure or close.
     */
    static connect<T extends object = OrvUntypedObjects>(url: string | (() => OrvParlonTransport | Promise<OrvParlonTransport>),
                                                         options?: OrvParlonConnectOptions<T>): Promise<OrvParlon<T>>;
    /** The texts the library writes to the console. */
    static readonly consoleTexts: Readonly<Record<string, string>>;
    /**
     * A proxy's published members by kind, also those whose names cannot be
     * plain members of it (then, constructor, __proto__, toJSON, a method
     * named like a property); undefined for anything that is not a proxy.
     */
    static members(proxy: object): OrvProxyMembers | undefined;

    readonly transport: OrvParlonTransport;
    /** Object id to proxy; filled when the init callback runs. */
    readonly objects: OrvProxies<T>;
    readonly usedConverters: ReadonlyArray<OrvParlonConverter>;
    addConverter(converter: string | OrvParlonConverter): void;
    send(data: string | object): void;
    exec(data: object, callback?: (data: unknown) => void): void;
    /** Sends a text that the host prints after "DEBUG: ". */
    debug(message: string): void;
    /** Ends the channel: pending calls reject, later calls reject at once, onclose runs. */
    close(): void;
    /** Milliseconds each call may wait; 0 waits for ever. */
    timeout: number;
    onclose: ((event: OrvParlonCloseEvent) => void) | null;
    ondisconnect: ((event: OrvParlonCloseEvent) => void) | null;
    onreconnect: ((channel: OrvParlon<T>, info: OrvParlonReconnectInfo) => void) | null;
}
