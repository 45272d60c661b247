// Types of the Parlon client library (orvparlon.js).

// Under CommonJS only OrvParlon is exported; a classic <script> also defines the
// globals OrvParlonMessageTypes and OrvObject.

/** Any object that can send one JSON text; the channel installs `onmessage`. */
export interface OrvParlonTransport {
    send(text: string): void;
    onmessage?: ((event: { data: string | object }) => void) | null;
}

/** Returns a replacement for a value received from the host, or undefined to pass. */
export type OrvParlonConverter = (value: unknown) => unknown;

export interface OrvSignal {
    connect(callback: (...args: any[]) => void): void;
    disconnect(callback: (...args: any[]) => void): void;
}

/**
 * The proxy of one published object: methods (returning a promise unless a
 * function argument is given), property accessors, signals with connect and
 * disconnect, and enumerations, all named as in the object's description.
 */
export interface OrvObject {
    readonly __id__: string;
    __objectSignals__: Record<string, Array<(...args: any[]) => void>>;
    __propertyCache__: Record<string, unknown>;
    unwrapOrvObject(value: unknown): unknown;
    unwrapProperties(): void;
    propertyUpdate(signals: Record<string, unknown[]>, properties: Record<string, unknown>): void;
    signalEmitted(signal: number, args?: unknown[]): void;
    toJSON(): { id: string; "__OrvObject*__": true } | {};
    [member: string]: any;
}

export declare class OrvParlon {
    constructor(transport: OrvParlonTransport,
                initCallback?: (channel: OrvParlon) => void,
                converters?: string | OrvParlonConverter | Array<string | OrvParlonConverter>);
    transport: OrvParlonTransport;
    usedConverters: OrvParlonConverter[];
    addConverter(converter: string | OrvParlonConverter): void;
    send(data: string | object): void;
    execCallbacks: Record<string, (data: unknown) => void>;
    execId: number;
    exec(data: object, callback?: (data: unknown) => void): void;
    objects: Record<string, OrvObject>;
    handleSignal(message: object): void;
    handleResponse(message: object): void;
    handlePropertyUpdate(message: object): void;
    debug(message: string): void;
    /** The texts the library writes to the console. */
    static readonly consoleTexts: Readonly<Record<string, string>>;
}
