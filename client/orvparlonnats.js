"use strict";
// A transport for OrvParlon over NATS, for a page (or Node) that has made its
// own NATS connection (nats.ws, or @nats-io/nats-core's wsconnect):
//
//   const nc = await connect({ servers: ["wss://b:443", "wss://c:443"] });
//   const channel = await OrvParlon.connect(() => natsTransport(nc, "parlon"));
//   // or: new OrvParlon(await natsTransport(nc, "parlon"), (channel) => ...)
//
// natsTransport(connection, hostName, options) says hello to the host named
// hostName (a request on "parlon.NAME.hello") and resolves with a transport
// of the host's new session: send(text), onmessage, close() and "close"
// events. It rejects when no host answers. Options: space (the namespace of
// the session's subjects: the page's NATS user where the cluster keeps users
// apart), subjectPrefix ("parlon"), timeout (ms for the hello, 5000),
// resendInterval (ms, 1000), resendBufferSize (messages, 10000).
//
// The frames on the session's subjects are numbered both ways: each side
// acknowledges what it received, keeps what the other has not acknowledged
// and resends it when asked, so a session outlives the failure of a NATS
// server (the connection reconnects to another by itself) with nothing lost
// and nothing handled twice:
//   "m SEQ ACK\n" JSON   a message      "h LAST ACK\n"  a beat
//   "r LAST ACK\n"       resend after ACK, please       "c LAST ACK\n"  the end
// The session ends, with a "close" event, when the host ends it, when the
// host is silent for its session timeout, when more than resendBufferSize
// messages stay unacknowledged, or when the NATS connection closes.
//
// The file needs nothing but TextEncoder, TextDecoder and timers; it uses the
// connection only through request(), subscribe(), publish(), status() and
// closed(), which both NATS clients provide.
var natsTransport = (function () {
    var Text = {
        noHost: "No Parlon host answered on NATS as ",
        refused: "The Parlon host refused the session: ",
        badAnswer: "The Parlon host's hello answer cannot be read",
        hostEnded: "the host ended the session",
        hostSilent: "the host did not answer for ",
        unacknowledged: "more than the resend buffer's messages were not acknowledged",
        connectionClosed: "the NATS connection closed",
        pageHidden: "the page went away",
        cannotListen: "the NATS server refused the session's subscription: ",
        unit: " ms"
    };
    var Kind = { message: "m", beat: "h", resend: "r", close: "c" };
    // How long an acknowledgement waits for a message to travel with.
    var ackDelay = 50;
    var encoder = new TextEncoder();
    var decoder = new TextDecoder();

    function head(kind, sequence, acknowledged) {
        return kind + " " + sequence + " " + acknowledged + "\n";
    }

    // { kind, sequence, acknowledged, body } or null.
    function parseFrame(text) {
        var end = text.indexOf("\n");
        if (end < 5 || text.charAt(1) !== " ")
            return null;
        var numbers = text.substring(2, end).split(" ");
        if (numbers.length !== 2 || !/^\d+$/.test(numbers[0]) || !/^\d+$/.test(numbers[1]))
            return null;
        var kind = text.charAt(0);
        if (kind !== Kind.message && kind !== Kind.beat && kind !== Kind.resend && kind !== Kind.close)
            return null;
        return { kind: kind, sequence: Number(numbers[0]), acknowledged: Number(numbers[1]),
                 body: text.substring(end + 1) };
    }

    function open(connection, answer, options) {
        var resendInterval = typeof options.resendInterval === "number" ? options.resendInterval : 1000;
        var bufferLimit = typeof options.resendBufferSize === "number" ? options.resendBufferSize : 10000;
        var heartbeat = answer.heartbeat;
        var timeout = answer.timeout;
        var listeners = { close: [], error: [] };
        var lastSent = 0;
        var received = 0;
        var unacknowledged = [];     // [{ sequence, text }]
        var lastResend = Date.now();
        var lastSentAt = Date.now();
        var lastHeard = Date.now();
        var resendAskedAt = 0;
        var ackTimer = null;
        var isOpen = true;
        var statusIterator = null;

        var transport = {
            onmessage: null,
            session: answer.session,
            send: function (text) {
                if (!isOpen)
                    return;
                if (unacknowledged.length >= bufferLimit) {
                    lost(Text.unacknowledged);
                    return;
                }
                if (unacknowledged.length === 0)
                    lastResend = Date.now();
                var sequence = ++lastSent;
                unacknowledged.push({ sequence: sequence, text: text });
                publish(head(Kind.message, sequence, received) + text);
            },
            close: function () {
                if (!isOpen)
                    return;
                publish(head(Kind.close, lastSent, received));
                stop();
            },
            addEventListener: function (type, listener) {
                if (listeners[type] && typeof listener === "function")
                    listeners[type].push(listener);
            },
            removeEventListener: function (type, listener) {
                if (listeners[type])
                    listeners[type] = listeners[type].filter(function (l) { return l !== listener; });
            }
        };

        function publish(text) {
            lastSentAt = Date.now();
            if (ackTimer !== null) {
                clearTimeout(ackTimer);
                ackTimer = null;
            }
            try {
                connection.publish(answer.in, encoder.encode(text));
            } catch (error) {
                // Closed or draining: the closed() promise ends the session.
            }
        }

        function control(kind) {
            publish(head(kind, lastSent, received));
        }

        function dropAcknowledged(acknowledged) {
            var count = 0;
            while (count < unacknowledged.length && unacknowledged[count].sequence <= acknowledged)
                ++count;
            if (count > 0) {
                unacknowledged.splice(0, count);
                lastResend = Date.now();
            }
        }

        function resendAll() {
            for (var i = 0; i < unacknowledged.length; ++i)
                publish(head(Kind.message, unacknowledged[i].sequence, received) + unacknowledged[i].text);
            lastResend = Date.now();
        }

        function askForResend() {
            if (resendAskedAt === received + 1)
                return;
            resendAskedAt = received + 1;
            control(Kind.resend);
        }

        function oweAcknowledgement() {
            if (ackTimer === null)
                ackTimer = setTimeout(function () {
                    ackTimer = null;
                    if (isOpen)
                        control(Kind.beat);
                }, ackDelay);
        }

        function receive(text) {
            var frame = parseFrame(text);
            if (frame === null || !isOpen)
                return;
            lastHeard = Date.now();
            switch (frame.kind) {
            case Kind.message:
                dropAcknowledged(frame.acknowledged);
                if (frame.sequence === received + 1) {
                    received = frame.sequence;
                    oweAcknowledgement();
                    if (typeof transport.onmessage === "function")
                        transport.onmessage({ data: frame.body });
                } else if (frame.sequence <= received) {
                    oweAcknowledgement();
                } else {
                    askForResend();
                }
                break;
            case Kind.beat:
                dropAcknowledged(frame.acknowledged);
                if (frame.sequence > received)
                    askForResend();
                break;
            case Kind.resend:
                dropAcknowledged(frame.acknowledged);
                resendAll();
                // A fresh request for what we miss, even if we asked before it.
                if (frame.sequence > received) {
                    resendAskedAt = 0;
                    askForResend();
                }
                break;
            case Kind.close:
                stop();
                dispatch(Text.hostEnded);
                break;
            }
        }

        var subscription = connection.subscribe(answer.out, {
            callback: function (error, message) {
                // A permission the page's NATS user lacks (its space is not its own).
                if (error)
                    lost(Text.cannotListen + error.message);
                else
                    receive(decoder.decode(message.data));
            }
        });

        var ticker = setInterval(function () {
            var now = Date.now();
            if (now - lastHeard > timeout) {
                lost(Text.hostSilent + timeout + Text.unit);
                return;
            }
            if (unacknowledged.length > 0 && now - lastResend >= resendInterval)
                resendAll();
            if (now - lastSentAt >= heartbeat)
                control(Kind.beat);
        }, Math.max(50, Math.min(heartbeat, resendInterval) / 2));

        // After a reconnect, whatever was in flight through the failed server is
        // gone: ask the host for what we miss, and it asks us back.
        if (typeof connection.status === "function") {
            statusIterator = connection.status();
            (async function () {
                for await (var status of statusIterator) {
                    if (status && status.type === "reconnect" && isOpen) {
                        resendAskedAt = 0;
                        askForResend();
                    }
                }
            })().catch(function () {});
        }
        // A page that goes away says so, so that its session ends at once
        // rather than after the host's session timeout. One that comes back
        // from the browser's page cache finds the session closed (a channel
        // with reconnect opens a new one).
        var onPageHide = function () {
            lost(Text.pageHidden);
        };
        var pageEvents = (typeof window === "object" && window !== null
                          && typeof window.addEventListener === "function") ? window : null;
        if (pageEvents !== null)
            pageEvents.addEventListener("pagehide", onPageHide);

        if (typeof connection.closed === "function") {
            connection.closed().then(function () {
                lost(Text.connectionClosed);
            }, function () {
                lost(Text.connectionClosed);
            });
        }

        function stop() {
            isOpen = false;
            clearInterval(ticker);
            if (ackTimer !== null)
                clearTimeout(ackTimer);
            unacknowledged = [];
            try {
                subscription.unsubscribe();
            } catch (error) {
                // Already gone with the connection.
            }
            if (statusIterator !== null && typeof statusIterator.stop === "function")
                statusIterator.stop();
            if (pageEvents !== null)
                pageEvents.removeEventListener("pagehide", onPageHide);
        }

        function lost(reason) {
            if (!isOpen)
                return;
            control(Kind.close);
            stop();
            dispatch(reason);
        }

        function dispatch(reason) {
            var event = { type: "close", reason: reason, target: transport };
            var list = listeners.close.slice();
            for (var i = 0; i < list.length; ++i) {
                try {
                    list[i].call(transport, event);
                } catch (error) {
                    console.error(error);
                }
            }
        }

        return transport;
    }

    return function natsTransport(connection, hostName, options) {
        var settings = (options !== null && typeof options === "object") ? options : {};
        var prefix = typeof settings.subjectPrefix === "string" ? settings.subjectPrefix : "parlon";
        var hello = {};
        if (typeof settings.space === "string")
            hello.space = settings.space;
        var subject = prefix + "." + hostName + ".hello";
        return connection.request(subject, encoder.encode(JSON.stringify(hello)),
                                  { timeout: typeof settings.timeout === "number" ? settings.timeout : 5000 })
            .then(function (reply) {
                var answer;
                try {
                    answer = JSON.parse(decoder.decode(reply.data));
                } catch (error) {
                    throw new Error(Text.badAnswer);
                }
                if (answer === null || typeof answer !== "object")
                    throw new Error(Text.badAnswer);
                if (typeof answer.error === "string")
                    throw new Error(Text.refused + answer.error);
                if (typeof answer.in !== "string" || typeof answer.out !== "string"
                    || typeof answer.heartbeat !== "number" || typeof answer.timeout !== "number")
                    throw new Error(Text.badAnswer);
                return open(connection, answer, settings);
            }, function (error) {
                throw new Error(Text.noHost + hostName + " (" + subject + "): " + error.message);
            });
    };
})();

// The CommonJS export.
if (typeof module === "object" && module !== null && typeof module.exports === "object")
    module.exports = { natsTransport: natsTransport };
