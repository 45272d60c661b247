// Declarations of "parlon/nats": a transport for OrvParlon over a NATS
// connection that the page made (nats.ws, @nats-io/nats-core).

/** What natsTransport() uses of a NATS connection; both NATS clients have it. */
export interface NatsConnectionLike {
    request(subject: string, data: Uint8Array, options: { timeout: number }): Promise<{ data: Uint8Array }>;
    subscribe(subject: string, options: { callback: (error: Error | null, message: { data: Uint8Array }) => void }):
        { unsubscribe(): void };
    publish(subject: string, data: Uint8Array): void;
    status?(): AsyncIterable<{ type: string }> & { stop?(): void };
    closed?(): Promise<void | Error>;
}

export interface NatsTransportOptions {
    /** The namespace of the session's subjects (the page's NATS user where users are kept apart). */
    space?: string;
    /** The first token of every subject; "parlon" by default. */
    subjectPrefix?: string;
    /** Milliseconds to wait for the host's answer to the hello; 5000 by default. */
    timeout?: number;
    /** Milliseconds after which unacknowledged messages are sent again; 1000 by default. */
    resendInterval?: number;
    /** The most unacknowledged messages kept; past it the session ends. 10000 by default. */
    resendBufferSize?: number;
}

export interface NatsTransportCloseEvent {
    type: "close";
    reason: string;
    target: NatsTransport;
}

/** A transport of one session with a host, for new OrvParlon() or OrvParlon.connect(). */
export interface NatsTransport {
    send(text: string): void;
    onmessage: ((event: { data: string }) => void) | null;
    /** Ends the session, telling the host; the NATS connection stays open. */
    close(): void;
    /** The session's id. */
    readonly session: string;
    addEventListener(type: "close" | "error", listener: (event: NatsTransportCloseEvent) => void): void;
    removeEventListener(type: "close" | "error", listener: (event: NatsTransportCloseEvent) => void): void;
}

/** Says hello to the host named hostName and resolves with the new session's transport. */
export declare function natsTransport(connection: NatsConnectionLike, hostName: string,
                                      options?: NatsTransportOptions): Promise<NatsTransport>;
