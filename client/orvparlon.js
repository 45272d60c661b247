"use strict";

// Parlon client: talks to a host's publisher over a transport (any object with
// send(text) and an onmessage member) and turns the published objects into
// proxies reachable as channel.objects[id].
//
// Exactly four top-level names: OrvParlonMessageTypes, OrvParlon, OrvObject,
// OrvParlonError. Everything else lives in the closure below so a classic
// <script> adds no further globals.

var OrvParlonMessageTypes = {
    signal: 1,
    propertyUpdate: 2,
    init: 3,
    idle: 4,
    debug: 5,
    invokeMethod: 6,
    connectToSignal: 7,
    disconnectFromSignal: 8,
    setProperty: 9,
    response: 10
};

var OrvParlon;
var OrvObject;
var OrvParlonError;

(function () {
    // Why a call failed: error.reason is "closed", "timeout", "dropped" or
    // "destroyed" (found by the client), or the host's reason code of an error
    // answer ("unknownObject", "methodThrew", ...); object and method name the
    // call. One class for the script and every module form.
    OrvParlonError = function OrvParlonError(message, object, method, reason) {
        if (!(this instanceof OrvParlonError))
            return new OrvParlonError(message, object, method, reason);
        this.message = message;
        this.object = object;
        this.method = method;
        this.reason = reason;
        if (typeof Error.captureStackTrace === "function")
            Error.captureStackTrace(this, OrvParlonError);
        else
            this.stack = new Error(message).stack;
    };
    OrvParlonError.prototype = Object.create(Error.prototype, {
        constructor: { value: OrvParlonError, writable: true, configurable: true },
        name: { value: "OrvParlonError", writable: true, configurable: true }
    });

    // Member names of the wire protocol.
    var Key = {
        type: "type",
        id: "id",
        data: "data",
        object: "object",
        method: "method",
        args: "args",
        signal: "signal",
        property: "property",
        value: "value",
        signals: "signals",
        properties: "properties",
        methods: "methods",
        enums: "enums",
        objectMarker: "__OrvObject*__",
        extensions: "extensions",
        readAfterCall: "readAfterCall",
        errors: "errors",
        error: "error",
        reason: "reason",
        message: "message",
        resume: "resume",
        token: "token",
        received: "received",
        resendFrom: "resendFrom",
        resumed: "resumed",
        seq: "seq",
        ack: "ack"
    };

    // The most of its own messages a resumable channel keeps until the host
    // acknowledges them; a drop with more unacknowledged starts a new session.
    var keptMessageLimit = 1000;

    // Every console text the library writes.
    var Text = Object.freeze({
        badTransport: "The OrvParlon expects a transport object with a send function and onmessage callback property.",
        badTransportGiven: " Given is: transport: ",
        badTransportSend: ", transport.send: ",
        converterNotFoundBegin: "Converter '",
        converterNotFoundEnd: "' not found",
        invalidConverter: "Invalid converter object type ",
        execWithId: "Cannot exec message with property id: ",
        unhandledSignal: "Unhandled signal: ",
        signalSeparator: "::",
        invalidResponse: "Invalid response message received: ",
        unhandledPropertyUpdate: "Unhandled property update: ",
        invalidMessage: "invalid message received:",
        undefinedPropertyBegin: "Undefined value in property cache for property ",
        undefinedPropertyEnd: " in object ",
        undefinedSetterBegin: "Property setter for ",
        undefinedSetterEnd: " called with undefined value!",
        badConnect: "Bad callback given to connect to signal ",
        badDisconnect: "Bad callback given to disconnect from signal ",
        unknownObjectBegin: "Cannot unwrap unknown OrvObject ",
        unknownObjectEnd: " without data.",
        callbackFailed: "Exception in a callback:",
        callFailedBegin: "Call of ",
        callFailedMiddle: " failed: ",
        reasonClosedByPage: "the channel was closed",
        reasonClosed: "the connection closed",
        reasonCloseCode: " with code ",
        reasonFailed: "the connection failed",
        reasonDown: "the connection is down",
        reasonDestroyed: "the object was destroyed",
        reasonTimeout: "no answer within ",
        reasonTimeoutUnit: " ms",
        reasonGaveUp: "reconnecting gave up after ",
        reasonGaveUpUnit: " attempts",
        connectFailedBegin: "Cannot connect to ",
        connectFailedMiddle: ": ",
        noWebSocket: "No WebSocket constructor: pass one as options.WebSocket",
        transportName: "transport",
        initName: "init",
        hiddenMemberBegin: "Published member ",
        hiddenMemberOf: " of ",
        hiddenMemberReach: " cannot be a plain member of its proxy; reach it as OrvParlon.members(proxy)."
    });

    // Why a call failed, as error.reason.
    // The host's reasons (unknownObject, methodThrew, ...) come with its error answers.
    var FailureKind = Object.freeze({ closed: "closed", timeout: "timeout", dropped: "dropped", destroyed: "destroyed",
                                      callFailed: "callFailed" });

    var dateConverterName = "Date";
    var dateFormat = /^-?\d+-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}(?:\.\d*)?([-+\u2212](\d{2}):(\d{2})|Z)?$/;

    // The host reports these without being asked, so connecting sends no request.
    var destroyedSignalNames = ["destroyed", "destroyed()", "destroyed(OrvObject*)"];

    function hasOwn(object, key) {
        return object !== null && typeof object === "object" && Object.prototype.hasOwnProperty.call(object, key);
    }

    function buildMessage(type, members) {
        var result = {};
        result[Key.type] = type;
        for (var name in members)
            result[name] = members[name];
        return result;
    }

    // A page callback that throws must not stop the message being handled:
    // the host holds every later update back until the idle reply.
    function callPage(callback, self, args) {
        try {
            return callback.apply(self, args || []);
        } catch (error) {
            console.error(Text.callbackFailed, error);
            return undefined;
        }
    }

    // Runs the callbacks connected to one signal index. Walks the list found at
    // the start, so (dis)connects made by a callback apply from the next emission.
    function invokeSignalCallbacks(state, index, args) {
        var connections = state.signals;
        if (!hasOwn(connections, index))
            return;
        var list = connections[index].slice();
        var argumentList = Array.isArray(args) ? args : [];
        for (var i = 0; i < list.length; ++i)
            callPage(list[i], list[i], argumentList);
    }

    // Members defined, not assigned: a received "__proto__" must stay data.
    function defineMember(target, key, value) {
        Object.defineProperty(target, key, { value: value, writable: true, enumerable: true, configurable: true });
    }

    function callError(objectId, method, reason, kind) {
        return new OrvParlonError(Text.callFailedBegin + (objectId === undefined ? "" : objectId + ".") + method
                                  + Text.callFailedMiddle + reason, objectId, method, kind);
    }

    // The error member of a failed call's answer (the errors extension):
    // { reason, message }; a malformed one still fails the call.
    function hostError(objectId, method, error) {
        var reason = (error !== null && typeof error === "object" && typeof error[Key.reason] === "string")
            ? error[Key.reason] : FailureKind.callFailed;
        var text = (error !== null && typeof error === "object" && typeof error[Key.message] === "string")
            ? error[Key.message] : reason;
        return callError(objectId, method, text, reason);
    }

    // The words for a WebSocket close or error event.
    function describeLoss(event) {
        if (event && event.type === "close") {
            var text = Text.reasonClosed;
            if (typeof event.code === "number")
                text += Text.reasonCloseCode + event.code;
            if (typeof event.reason === "string" && event.reason !== "")
                text += " (" + event.reason + ")";
            return text;
        }
        return Text.reasonFailed;
    }

    // Channel state the page does not see: call bookkeeping and the session.
    var channelStates = new WeakMap();
    // Per proxy, the client's own machinery and bookkeeping, kept off the
    // proxy so that no published name can replace it (a host may publish a
    // method named propertyUpdate or toJSON): id, signal callbacks, property
    // cache, the members by kind, which signal indices the host forwards on
    // request, notify signals by property index, the destroyed signal's index.
    var proxyStates = new WeakMap();

    // Names a published member cannot take on a proxy: the language or
    // JSON.stringify would call them (a "then" makes the proxy a thenable), or
    // they would change what the proxy is.
    var reservedMemberNames = ["then", "constructor", "__proto__", "toJSON"];

    // Once per channel and member: the page learns how to reach it.
    function warnHiddenMember(channel, objectId, kind, memberName) {
        var session = channelStates.get(channel);
        var seen = session ? session.hiddenMembers : {};
        var key = kind + " " + memberName;
        if (hasOwn(seen, key))
            return;
        seen[key] = true;
        var quoted = JSON.stringify(String(memberName));
        console.warn(Text.hiddenMemberBegin + quoted + Text.hiddenMemberOf + objectId + Text.hiddenMemberReach
                     + kind + "[" + quoted + "]");
    }

    function proxyDestroyed(proxy) {
        var state = proxyStates.get(proxy);
        if (state && state.destroyedIndex !== undefined)
            invokeSignalCallbacks(state, state.destroyedIndex, []);
    }

    // The conversion of every value received from the host. Reads nothing from
    // the proxy it was called for, which may have been emptied meanwhile.
    function unwrapValue(channel, value) {
        for (var c = 0; c < channel.usedConverters.length; ++c) {
            // A converter that throws is reported and counts as not applicable.
            var converted = callPage(channel.usedConverters[c], undefined, [value]);
            if (converted !== undefined)
                return converted;
        }
        if (Array.isArray(value)) {
            var elements = [];
            for (var i = 0; i < value.length; ++i)
                elements.push(unwrapValue(channel, value[i]));
            return elements;
        }
        if (value === null || typeof value !== "object")
            return value;
        if (!value[Key.objectMarker] || value[Key.id] === undefined) {
            var members = {};
            for (var key in value) {
                if (Object.prototype.hasOwnProperty.call(value, key))
                    defineMember(members, key, unwrapValue(channel, value[key]));
            }
            return members;
        }

        // { id, "__OrvObject*__": true, data?: description }
        var objectId = value[Key.id];
        if (hasOwn(channel.objects, objectId))
            return channel.objects[objectId];
        if (!value[Key.data]) {
            console.error(Text.unknownObjectBegin + objectId + Text.unknownObjectEnd);
            return undefined;
        }
        var proxy = new OrvObject(objectId, value[Key.data], channel);
        var state = proxyStates.get(proxy);
        if (state.destroyedIndex !== undefined) {
            // Connected as the destroyed member would be, without its name: a
            // published member may have taken that.
            if (!hasOwn(state.signals, state.destroyedIndex))
                state.signals[state.destroyedIndex] = [];
            state.signals[state.destroyedIndex].push(function () {
                if (channel.objects[objectId] !== proxy)
                    return;
                delete channel.objects[objectId];
                state.destroyed = true;
                state.cache = null;
                state.signals = null;
                // Emptied in place: references held elsewhere serialise to {}.
                var own = Object.keys(proxy);
                for (var k = 0; k < own.length; ++k)
                    delete proxy[own[k]];
            });
        }
        state.unwrapProperties();
        return proxy;
    }

    // Opens a WebSocket and resolves with it once open.
    function openSocket(Socket, url, protocols) {
        return new Promise(function (resolve, reject) {
            var socket;
            try {
                socket = protocols === undefined ? new Socket(url) : new Socket(url, protocols);
            } catch (error) {
                reject(new Error(Text.connectFailedBegin + url + Text.connectFailedMiddle + error.message));
                return;
            }
            function cleanup() {
                socket.removeEventListener("open", opened);
                socket.removeEventListener("error", failed);
                socket.removeEventListener("close", failed);
            }
            function opened() {
                cleanup();
                resolve(socket);
            }
            function failed(event) {
                cleanup();
                reject(new Error(Text.connectFailedBegin + url + Text.connectFailedMiddle + describeLoss(event)));
            }
            socket.addEventListener("open", opened);
            socket.addEventListener("error", failed);
            socket.addEventListener("close", failed);
        });
    }

    // ------------------------------------------------------------------------
    // The client channel

    OrvParlon = function OrvParlon(transport, initCallback, converters, options) {
        if (typeof transport !== "object" || transport === null || typeof transport.send !== "function") {
            var sendType = (transport !== null && transport !== undefined) ? typeof transport.send : "undefined";
            console.error(Text.badTransport + Text.badTransportGiven + typeof transport
                          + Text.badTransportSend + sendType);
            return;
        }

        var channel = this;
        var settings = (options !== null && typeof options === "object") ? options : {};
        // "open", "down" (dropped, reconnecting) or "closed" (for good).
        var session = {
            state: "open",
            transport: transport,
            pending: {},            // request id -> { fail, timer }
            registeredIds: null,    // from the first init response
            reconnect: null,        // set by connect(): { openTransport, delays }
            reconnectTimer: null,
            attempts: 0,
            initFailed: null,
            hiddenMembers: {},      // "kind name" -> warned
            // A session the host keeps across drops: { token, lastSeq (the
            // host's last message seen), sent (our messages numbered so far),
            // kept: [{ n, text }] (ours not yet acknowledged) }.
            link: null,
            initId: null            // the id of a reconnect's init in flight
        };
        channelStates.set(this, session);
        this.transport = transport;
        // Milliseconds a call may wait for its answer; 0 waits for ever.
        this.timeout = typeof settings.timeout === "number" && settings.timeout > 0 ? settings.timeout : 0;
        this.onclose = typeof settings.onclose === "function" ? settings.onclose : null;
        this.ondisconnect = typeof settings.ondisconnect === "function" ? settings.ondisconnect : null;
        this.onreconnect = typeof settings.onreconnect === "function" ? settings.onreconnect : null;

        // Local to the channel, so a page cannot change another channel's converters.
        var converterRegistry = {};
        converterRegistry[dateConverterName] = function (value) {
            if (typeof value === "string" && dateFormat.test(value)) {
                var date = new Date(value);
                if (!isNaN(date.getTime()))
                    return date;
            }
            return undefined;
        };

        this.usedConverters = [];
        this.addConverter = function (converter) {
            if (typeof converter === "string") {
                if (Object.prototype.hasOwnProperty.call(converterRegistry, converter))
                    channel.usedConverters.push(converterRegistry[converter]);
                else
                    console.error(Text.converterNotFoundBegin + converter + Text.converterNotFoundEnd);
            } else if (typeof converter === "function") {
                channel.usedConverters.push(converter);
            } else {
                console.error(Text.invalidConverter + typeof converter);
            }
        };
        if (Array.isArray(converters)) {
            for (var c = 0; c < converters.length; ++c)
                this.addConverter(converters[c]);
        } else if (converters !== undefined) {
            this.addConverter(converters);
        }

        this.send = function (data) {
            // Nothing reaches a host that is gone; the session's calls have failed already.
            if (session.state !== "open")
                return;
            var text = numbered(data);
            // A WebSocket that is closing would drop it (a browser says so on
            // the console); its close event follows, and a session sends it again.
            var readyState = channel.transport.readyState;
            if (typeof readyState === "number" && readyState !== 1)
                return;
            channel.transport.send(text);
        };

        // In a session every message but init is counted and kept until the
        // host acknowledges it, and tells the host what we have seen.
        function numbered(data) {
            var link = session.link;
            var isObject = data !== null && typeof data === "object";
            if (link === null || (isObject && data[Key.type] === OrvParlonMessageTypes.init))
                return typeof data === "string" ? data : JSON.stringify(data);
            if (isObject)
                data[Key.ack] = link.lastSeq;
            var text = typeof data === "string" ? data : JSON.stringify(data);
            link.sent += 1;
            link.kept.push({ n: link.sent, text: text });
            if (link.kept.length > keptMessageLimit)
                link.kept.shift();
            return text;
        }

        function newLink(granted, answer) {
            return {
                token: granted[Key.token],
                lastSeq: typeof answer[Key.seq] === "number" ? answer[Key.seq] : 0,
                sent: 0,
                kept: []
            };
        }

        function receive(event) {
            var raw = (event !== null && typeof event === "object") ? event.data : undefined;
            var data = raw;
            if (typeof raw === "string") {
                try {
                    data = JSON.parse(raw);
                } catch (e) {
                    data = undefined;
                }
            }
            // Anything that is not a JSON object cannot carry a type.
            var type = (data !== null && typeof data === "object") ? data[Key.type] : undefined;
            // { ..., seq, ack }: a session's message, which a resumed connection
            // may bring again; the answer to a reconnect's init starts anew.
            var link = session.link;
            if (link !== null && type !== undefined && typeof data[Key.seq] === "number"
                && !(type === OrvParlonMessageTypes.response && data[Key.id] === session.initId)) {
                if (data[Key.seq] <= link.lastSeq)
                    return;
                link.lastSeq = data[Key.seq];
                if (typeof data[Key.ack] === "number") {
                    while (link.kept.length > 0 && link.kept[0].n <= data[Key.ack])
                        link.kept.shift();
                }
            }
            switch (type) {
            case OrvParlonMessageTypes.signal:
                channel.handleSignal(data);
                break;
            case OrvParlonMessageTypes.response:
                channel.handleResponse(data);
                break;
            case OrvParlonMessageTypes.propertyUpdate:
                channel.handlePropertyUpdate(data);
                break;
            default:
                console.error(Text.invalidMessage, raw);
                break;
            }
        }

        // A WebSocket (DOM or ws) says when it goes with its close event; an
        // error event alone ends nothing (a WebSocket closes after a fatal
        // one, other transports' errors need not be fatal). Transports
        // without events tell the channel through close().
        function attach(target) {
            target.onmessage = receive;
            if (typeof target.addEventListener !== "function")
                return;
            target.addEventListener("close", function (event) {
                transportLost(target, describeLoss(event));
            });
        }
        attach(transport);

        this.execCallbacks = {};
        this.execId = 0;
        this.exec = function (data, callback) {
            if (!callback) {
                channel.send(data);
                return;
            }
            if (hasOwn(data, Key.id)) {
                console.error(Text.execWithId + JSON.stringify(data));
                return;
            }
            // Unreachable in practice; keeps ids exact integers.
            if (channel.execId === Number.MAX_SAFE_INTEGER)
                channel.execId = 0;
            var id = channel.execId++;
            data[Key.id] = id;
            channel.execCallbacks[id] = callback;
            channel.send(data);
        };

        // Sends a request whose caller must hear of a close, a drop or a
        // timeout. fail(error) runs at most once, and never after the answer.
        function request(data, callback, objectId, method, fail) {
            if (session.state !== "open") {
                fail(callError(objectId, method,
                               session.state === "closed" ? session.closeReason : Text.reasonDown,
                               session.state === "closed" ? FailureKind.closed : FailureKind.dropped));
                return;
            }
            channel.exec(data, callback);
            if (!hasOwn(data, Key.id) || channel.execCallbacks[data[Key.id]] !== callback)
                return;
            var id = data[Key.id];
            var entry = { objectId: objectId, method: method, fail: fail, timer: null };
            if (channel.timeout > 0) {
                var limit = channel.timeout;
                entry.timer = setTimeout(function () {
                    if (session.pending[id] !== entry)
                        return;
                    delete session.pending[id];
                    // A late answer finds nobody waiting and is ignored.
                    delete channel.execCallbacks[id];
                    fail(callError(objectId, method, Text.reasonTimeout + limit + Text.reasonTimeoutUnit,
                                   FailureKind.timeout));
                }, limit);
            }
            session.pending[id] = entry;
        }
        session.request = request;

        function settled(id) {
            var entry = session.pending[id];
            if (entry === undefined)
                return;
            delete session.pending[id];
            if (entry.timer !== null)
                clearTimeout(entry.timer);
        }

        function failPending(reason, kind) {
            var ids = Object.keys(session.pending);
            for (var i = 0; i < ids.length; ++i) {
                var entry = session.pending[ids[i]];
                settled(ids[i]);
                delete channel.execCallbacks[ids[i]];
                entry.fail(callError(entry.objectId, entry.method, reason, kind));
            }
        }

        function finish(reason) {
            session.state = "closed";
            session.closeReason = reason;
            if (session.reconnectTimer !== null) {
                clearTimeout(session.reconnectTimer);
                session.reconnectTimer = null;
            }
            failPending(reason, FailureKind.closed);
            if (channel.onclose)
                callPage(channel.onclose, channel, [{ reason: reason }]);
        }

        // The objects the host made for the lost session are gone with it.
        function forgetWrappedObjects() {
            var ids = Object.keys(channel.objects);
            for (var i = 0; i < ids.length; ++i) {
                if (session.registeredIds.indexOf(ids[i]) < 0)
                    proxyDestroyed(channel.objects[ids[i]]);
            }
        }

        function transportLost(target, reason) {
            if (target !== session.transport || (session.state !== "open" && session.state !== "resuming"))
                return;
            target.onmessage = null;
            if (session.reconnect === null || session.registeredIds === null) {
                finish(reason);
                return;
            }
            var wasOpen = session.state === "open";
            session.state = "down";
            if (session.initId !== null) {
                delete channel.execCallbacks[session.initId];
                session.initId = null;
            }
            session.dropReason = reason;
            // A session the host keeps lets pending calls be answered after the reconnect.
            if (session.link === null) {
                failPending(reason, FailureKind.dropped);
                forgetWrappedObjects();
            }
            if (wasOpen && channel.ondisconnect)
                callPage(channel.ondisconnect, channel, [{ reason: reason }]);
            scheduleReconnect();
        }

        function scheduleReconnect() {
            var policy = session.reconnect;
            if (session.attempts >= policy.maxAttempts) {
                finish(Text.reasonGaveUp + session.attempts + Text.reasonGaveUpUnit);
                return;
            }
            var delay = Math.min(policy.maxDelay, policy.initialDelay * Math.pow(2, session.attempts));
            ++session.attempts;
            session.reconnectTimer = setTimeout(function () {
                session.reconnectTimer = null;
                policy.openTransport().then(function (next) {
                    if (session.state !== "down") {
                        if (typeof next.close === "function")
                            next.close();
                        return;
                    }
                    resume(next);
                }, function () {
                    if (session.state === "down")
                        scheduleReconnect();
                });
            }, delay);
        }

        // A new connection: present the session if the host keeps one, else
        // init again and keep the proxies of the registered ids. Nothing else
        // is sent until the answer, so that the host counts our messages right.
        function resume(next) {
            session.transport = next;
            channel.transport = next;
            session.state = "resuming";
            attach(next);
            var link = session.link;
            var init = initRequest();
            if (link !== null) {
                var presented = {};
                presented[Key.token] = link.token;
                presented[Key.received] = link.lastSeq;
                presented[Key.resendFrom] = link.kept.length > 0 ? link.kept[0].n : link.sent + 1;
                var extensions = {};
                for (var name in init[Key.extensions])
                    extensions[name] = init[Key.extensions][name];
                extensions[Key.resume] = presented;
                init[Key.extensions] = extensions;
            }
            var id = channel.execId++;
            init[Key.id] = id;
            session.initId = id;
            channel.execCallbacks[id] = function (data, answer) {
                // Closed by the page meanwhile: it stays closed.
                if (session.state !== "resuming")
                    return;
                session.initId = null;
                session.attempts = 0;
                session.state = "open";
                var granted = grantedSession(answer);
                if (link !== null && granted !== null && granted[Key.resumed] === true) {
                    // The same session: the host sends what we missed; we send what it lacks.
                    var received = granted[Key.received];
                    for (var k = 0; k < link.kept.length; ++k) {
                        if (link.kept[k].n > received)
                            next.send(link.kept[k].text);
                    }
                    if (channel.onreconnect)
                        callPage(channel.onreconnect, channel, [channel, { resumed: true }]);
                    return;
                }
                // A new session: what was pending is lost with the old one.
                if (link !== null) {
                    failPending(session.dropReason, FailureKind.dropped);
                    forgetWrappedObjects();
                }
                session.link = granted !== null && typeof granted[Key.token] === "string" ? newLink(granted, answer) : null;
                refreshObjects((data !== null && typeof data === "object") ? data : {});
                if (channel.onreconnect)
                    callPage(channel.onreconnect, channel, [channel, { resumed: false }]);
                channel.exec(buildMessage(OrvParlonMessageTypes.idle, {}));
            };
            next.send(JSON.stringify(init));
        }

        function grantedSession(answer) {
            var extensions = (answer !== null && typeof answer === "object") ? answer[Key.extensions] : undefined;
            var granted = (extensions !== null && typeof extensions === "object") ? extensions[Key.resume] : undefined;
            return (granted !== null && typeof granted === "object") ? granted : null;
        }

        function refreshObjects(descriptions) {
            var ids = Object.keys(descriptions);
            var changes = [];
            var kept = [];
            var i;
            for (i = 0; i < ids.length; ++i) {
                var existing = hasOwn(channel.objects, ids[i]) ? channel.objects[ids[i]] : undefined;
                if (existing !== undefined && session.registeredIds.indexOf(ids[i]) >= 0) {
                    kept.push(existing);
                    changes.push(proxyStates.get(existing).refresh(descriptions[ids[i]]));
                } else {
                    new OrvObject(ids[i], descriptions[ids[i]], channel);
                }
            }
            for (i = 0; i < session.registeredIds.length; ++i) {
                var id = session.registeredIds[i];
                if (!hasOwn(descriptions, id) && hasOwn(channel.objects, id)) {
                    var gone = channel.objects[id];
                    delete channel.objects[id];
                    proxyDestroyed(gone);
                }
            }
            session.registeredIds = ids;
            // Values first, everywhere, so a reference between registered objects resolves.
            var built = Object.keys(channel.objects);
            for (i = 0; i < built.length; ++i) {
                if (kept.indexOf(channel.objects[built[i]]) < 0)
                    proxyStates.get(channel.objects[built[i]]).unwrapProperties();
            }
            for (i = 0; i < kept.length; ++i)
                changes[i] = changes[i]();
            for (i = 0; i < kept.length; ++i)
                proxyStates.get(kept[i]).notify(changes[i]);
            for (i = 0; i < kept.length; ++i)
                proxyStates.get(kept[i]).resubscribe();
        }

        this.close = function () {
            if (session.state === "closed")
                return;
            var target = session.transport;
            if (session.state === "open" || session.state === "resuming")
                target.onmessage = null;
            finish(Text.reasonClosedByPage);
            if (typeof target.close === "function") {
                try {
                    target.close();
                } catch (error) {
                    // Closing an already closed socket may throw; it is closed either way.
                }
            }
        };

        // { type: 3, extensions?: { readAfterCall: true, errors: true } }: a
        // channel made without options asks for nothing and speaks the plain protocol.
        var asked = null;
        if (settings.readAfterCall === true) {
            asked = asked || {};
            asked[Key.readAfterCall] = true;
        }
        if (settings.errors === true) {
            asked = asked || {};
            asked[Key.errors] = true;
        }
        // { resume: true }: a session the host keeps across dropped connections.
        if (settings.resume === true) {
            asked = asked || {};
            asked[Key.resume] = true;
        }
        function initRequest() {
            var members = {};
            if (asked !== null)
                members[Key.extensions] = asked;
            return buildMessage(OrvParlonMessageTypes.init, members);
        }

        this.objects = {};

        // { type: 1, object, signal, args? }
        this.handleSignal = function (message) {
            var objectId = message[Key.object];
            if (hasOwn(channel.objects, objectId))
                proxyStates.get(channel.objects[objectId]).signalEmitted(message[Key.signal], message[Key.args]);
            else
                console.warn(Text.unhandledSignal + objectId + Text.signalSeparator + message[Key.signal]);
        };

        // { type: 10, id, data }
        this.handleResponse = function (message) {
            if (!hasOwn(message, Key.id)) {
                console.error(Text.invalidResponse, JSON.stringify(message));
                return;
            }
            var id = message[Key.id];
            // A duplicate, a timed-out call or an id never issued has nobody waiting.
            if (!hasOwn(channel.execCallbacks, id))
                return;
            var callback = channel.execCallbacks[id];
            delete channel.execCallbacks[id];
            settled(id);
            if (typeof callback === "function")
                callback(message[Key.data], message);
        };

        // { type: 2, data: [ { object, signals: {index: args}, properties: {index: value} } ] }
        this.handlePropertyUpdate = function (message) {
            var entries = Array.isArray(message[Key.data]) ? message[Key.data] : [];
            for (var i = 0; i < entries.length; ++i) {
                var entry = entries[i];
                var objectId = (entry !== null && typeof entry === "object") ? entry[Key.object] : undefined;
                if (hasOwn(channel.objects, objectId))
                    proxyStates.get(channel.objects[objectId]).propertyUpdate(entry[Key.signals], entry[Key.properties]);
                else
                    console.warn(Text.unhandledPropertyUpdate + objectId);
            }
            // The host sends the next update only after this.
            channel.exec(buildMessage(OrvParlonMessageTypes.idle, {}));
        };

        this.debug = function (text) {
            var members = {};
            members[Key.data] = text;
            channel.send(buildMessage(OrvParlonMessageTypes.debug, members));
        };

        // The init response maps every registered id to its description.
        request(initRequest(), function (data, answer) {
            var granted = grantedSession(answer);
            if (granted !== null && typeof granted[Key.token] === "string")
                session.link = newLink(granted, answer);
            var descriptions = (data !== null && typeof data === "object") ? data : {};
            var ids = Object.keys(descriptions);
            session.registeredIds = ids;
            for (var i = 0; i < ids.length; ++i)
                new OrvObject(ids[i], descriptions[ids[i]], channel);
            // Separate pass: a property may refer to a registered object built later
            // in the first one, and such a reference carries no description.
            var built = Object.keys(channel.objects);
            for (var j = 0; j < built.length; ++j)
                proxyStates.get(channel.objects[built[j]]).unwrapProperties();
            if (initCallback)
                callPage(initCallback, undefined, [channel]);
            channel.exec(buildMessage(OrvParlonMessageTypes.idle, {}));
        }, undefined, Text.initName, function (error) {
            if (session.initFailed)
                session.initFailed(error);
        });
    };

    // Opens a WebSocket to url, waits for it and for the init response, and
    // resolves with the channel. Options: WebSocket (a constructor, for Node
    // the ws package), protocols, converters, timeout (ms per call), onclose,
    // ondisconnect, onreconnect, reconnect (true, or { initialDelay,
    // maxDelay, maxAttempts }): after a drop, connect again with backoff,
    // readAfterCall (default true): a call's answer comes after the property
    // updates it caused, and errors (default true): a failed call rejects
    // with the host's reason.
    // In place of url, a function that resolves with any transport (e.g.
    // () => natsTransport(connection, "parlon") of "parlon/nats"): called
    // again for each reconnect; errors then name the transport as "transport".
    OrvParlon.connect = function (url, options) {
        var settings = (options !== null && typeof options === "object") ? options : {};
        var Socket = settings.WebSocket !== undefined ? settings.WebSocket
            : (typeof WebSocket === "function" ? WebSocket : undefined);
        var opener = typeof url === "function" ? url : null;
        if (opener !== null)
            url = Text.transportName;
        return new Promise(function (resolve, reject) {
            if (opener === null && typeof Socket !== "function") {
                reject(new Error(Text.noWebSocket));
                return;
            }
            var openTransport = opener !== null ? function () {
                return Promise.resolve().then(opener);
            } : function () {
                return openSocket(Socket, url, settings.protocols);
            };
            // connect() asks for the extensions unless told not to.
            var connectOptions = {};
            for (var name in settings)
                connectOptions[name] = settings[name];
            connectOptions.readAfterCall = settings.readAfterCall !== false;
            connectOptions.errors = settings.errors !== false;
            // A session is worth the host's memory only to a channel that reconnects.
            connectOptions.resume = Boolean(settings.reconnect) && settings.resume !== false;
            openTransport().then(function (socket) {
                var channel = new OrvParlon(socket, function (ready) {
                    resolve(ready);
                }, settings.converters, connectOptions);
                var session = channelStates.get(channel);
                session.initFailed = function (error) {
                    reject(new Error(Text.connectFailedBegin + url + Text.connectFailedMiddle + error.message));
                };
                if (settings.reconnect) {
                    var policy = typeof settings.reconnect === "object" ? settings.reconnect : {};
                    session.reconnect = {
                        openTransport: openTransport,
                        initialDelay: typeof policy.initialDelay === "number" ? policy.initialDelay : 250,
                        maxDelay: typeof policy.maxDelay === "number" ? policy.maxDelay : 10000,
                        maxAttempts: typeof policy.maxAttempts === "number" ? policy.maxAttempts : Infinity
                    };
                }
            }, reject);
        });
    };

    // ------------------------------------------------------------------------
    // The proxy of one published object

    OrvObject = function OrvObject(name, data, channel) {
        var object = this;
        var description = (data !== null && typeof data === "object") ? data : {};
        var own = {
            id: name,
            destroyed: false,
            signals: {},
            cache: {},
            // The published members by kind, reachable through OrvParlon.members().
            members: { methods: {}, properties: {}, signals: {}, enums: {} },
            // Member name -> the kind that holds it on the proxy now.
            placed: {},
            hostSignals: {},
            notifyByProperty: {},
            destroyedIndex: undefined
        };
        proxyStates.set(this, own);

        // The members a page has always seen; a published member of the same
        // name replaces them on the proxy, never in the channel's use.
        this.__id__ = name;
        defineMember(channel.objects, name, this);
        this.__objectSignals__ = own.signals;
        this.__propertyCache__ = own.cache;

        own.unwrapOrvObject = function (value) {
            return unwrapValue(channel, value);
        };

        own.unwrapProperties = function () {
            var cache = own.cache;
            for (var index in cache) {
                if (Object.prototype.hasOwnProperty.call(cache, index))
                    cache[index] = unwrapValue(channel, cache[index]);
            }
        };

        // Values first, so notify callbacks read the new ones; their arguments
        // are passed as received.
        own.propertyUpdate = function (signals, properties) {
            var cache = own.cache;
            if (properties !== null && typeof properties === "object" && cache) {
                for (var index in properties) {
                    if (Object.prototype.hasOwnProperty.call(properties, index))
                        cache[index] = unwrapValue(channel, properties[index]);
                }
            }
            if (signals !== null && typeof signals === "object") {
                for (var signal in signals) {
                    if (Object.prototype.hasOwnProperty.call(signals, signal))
                        invokeSignalCallbacks(own, signal, signals[signal]);
                }
            }
        };

        own.signalEmitted = function (signal, args) {
            invokeSignalCallbacks(own, signal, unwrapValue(channel, args));
        };

        this.unwrapOrvObject = own.unwrapOrvObject;
        this.unwrapProperties = own.unwrapProperties;
        this.propertyUpdate = own.propertyUpdate;
        this.signalEmitted = own.signalEmitted;

        // Puts a published member on the proxy, unless its name cannot be a
        // plain member there; the page is told once how to reach it instead.
        function place(kind, memberName, member, descriptor) {
            own.members[kind][memberName] = member;
            if (reservedMemberNames.indexOf(memberName) >= 0) {
                warnHiddenMember(channel, name, kind, memberName);
                return;
            }
            // A later kind replaces an earlier one of the same name.
            var replaced = own.placed[memberName];
            if (replaced !== undefined && replaced !== kind)
                warnHiddenMember(channel, name, replaced, memberName);
            own.placed[memberName] = kind;
            Object.defineProperty(object, memberName, descriptor || {
                value: member, writable: true, enumerable: true, configurable: true
            });
        }

        // After a reconnect: the new session's values. Returns a step that,
        // once every object holds its raw values, unwraps them and lists the
        // properties whose value changed.
        own.refresh = function (fresh) {
            var cache = own.cache;
            var entries = (fresh !== null && typeof fresh === "object" && Array.isArray(fresh[Key.properties]))
                ? fresh[Key.properties] : [];
            var received = [];
            for (var i = 0; i < entries.length; ++i) {
                if (Array.isArray(entries[i]) && cache && hasOwn(cache, entries[i][0]))
                    received.push({ index: entries[i][0], old: cache[entries[i][0]], value: entries[i][3] });
            }
            for (var r = 0; r < received.length; ++r)
                cache[received[r].index] = received[r].value;
            return function () {
                var changed = [];
                for (var k = 0; k < received.length; ++k) {
                    var value = unwrapValue(channel, received[k].value);
                    cache[received[k].index] = value;
                    if (value !== received[k].old && (value === null || typeof value !== "object"
                                                      || JSON.stringify(value) !== JSON.stringify(received[k].old)))
                        changed.push({ index: received[k].index, value: value });
                }
                return changed;
            };
        };
        // Notify callbacks of a refreshed value get the new value.
        own.notify = function (changed) {
            for (var i = 0; i < changed.length; ++i) {
                if (hasOwn(own.notifyByProperty, changed[i].index))
                    invokeSignalCallbacks(own, own.notifyByProperty[changed[i].index], [changed[i].value]);
            }
        };
        // The new session forwards nothing until asked again.
        own.resubscribe = function () {
            var connections = own.signals;
            if (!connections)
                return;
            for (var index in own.hostSignals) {
                if (hasOwn(connections, index) && connections[index].length > 0)
                    sendSignalRequest(OrvParlonMessageTypes.connectToSignal, own.hostSignals[index]);
            }
        };

        function addMethod(entry) {
            if (!Array.isArray(entry))
                return;
            var methodName = entry[0];
            var index = entry[1];
            // A full signature names exactly one overload; a plain name lets the host choose.
            var target = (typeof methodName === "string" && methodName.charAt(methodName.length - 1) === ")")
                ? index : methodName;
            place("methods", methodName, function () {
                var args = [];
                var resultCallback;
                var errorCallback;
                for (var i = 0; i < arguments.length; ++i) {
                    if (typeof arguments[i] === "function")
                        resultCallback = arguments[i];
                    else
                        args.push(arguments[i]);
                }
                var pageCallback = resultCallback;
                var promise;
                if (resultCallback === undefined && typeof Promise === "function") {
                    promise = new Promise(function (resolve, reject) {
                        resultCallback = resolve;
                        errorCallback = reject;
                    });
                }
                var members = {};
                members[Key.object] = name;
                members[Key.method] = target;
                members[Key.args] = args;
                var session = channelStates.get(channel);
                // An emptied proxy's object is gone: the host would drop the call unanswered.
                if (own.destroyed) {
                    if (errorCallback)
                        errorCallback(callError(name, methodName, Text.reasonDestroyed, FailureKind.destroyed));
                    return promise;
                }
                var send = session ? session.request : function (data, callback) { channel.exec(data, callback); };
                send(buildMessage(OrvParlonMessageTypes.invokeMethod, members), function (response, message) {
                    // Only a client that asked for error answers gets one.
                    if (hasOwn(message, Key.error)) {
                        if (errorCallback)
                            errorCallback(hostError(name, methodName, message[Key.error]));
                        else if (pageCallback)
                            callPage(pageCallback, undefined, [null]);
                    } else if (response !== undefined) {
                        var result = unwrapValue(channel, response);
                        if (pageCallback)
                            callPage(pageCallback, undefined, [result]);
                        else if (resultCallback)
                            resultCallback(result);
                    } else if (errorCallback) {
                        errorCallback();
                    }
                }, name, methodName, function (error) {
                    if (errorCallback)
                        errorCallback(error);
                });
                return promise;
            });
        }

        function sendSignalRequest(type, index) {
            var members = {};
            members[Key.object] = name;
            members[Key.signal] = index;
            channel.exec(buildMessage(type, members));
        }

        function addSignal(entry, isNotifySignal) {
            if (!Array.isArray(entry))
                return;
            var signalName = entry[0];
            var index = entry[1];
            var askHost = !isNotifySignal && destroyedSignalNames.indexOf(signalName) < 0;
            if (askHost)
                own.hostSignals[index] = index;
            if (signalName === destroyedSignalNames[0])
                own.destroyedIndex = index;
            place("signals", signalName, {
                connect: function (callback) {
                    if (typeof callback !== "function") {
                        console.error(Text.badConnect + signalName);
                        return;
                    }
                    var connections = own.signals;
                    if (!connections)
                        return; // the object is gone
                    if (!hasOwn(connections, index))
                        connections[index] = [];
                    connections[index].push(callback);
                    if (askHost && connections[index].length === 1)
                        sendSignalRequest(OrvParlonMessageTypes.connectToSignal, index);
                },
                disconnect: function (callback) {
                    if (typeof callback !== "function") {
                        console.error(Text.badDisconnect + signalName);
                        return;
                    }
                    var connections = own.signals;
                    if (!connections)
                        return;
                    var old = hasOwn(connections, index) ? connections[index] : [];
                    var kept = old.filter(function (connected) { return connected !== callback; });
                    connections[index] = kept;
                    if (askHost && kept.length === 0)
                        sendSignalRequest(OrvParlonMessageTypes.disconnectFromSignal, index);
                }
            });
        }

        function addProperty(entry) {
            if (!Array.isArray(entry))
                return;
            var index = entry[0];
            var propertyName = entry[1];
            var notify = entry[2];
            own.cache[index] = entry[3];

            if (Array.isArray(notify) && notify.length > 0) {
                if (notify[0] === 1)
                    notify[0] = propertyName + "Changed";
                own.notifyByProperty[index] = notify[1];
                addSignal(notify, true);
            }

            var accessor = {
                get: function () {
                    // After destruction the cache is gone; such a read gives undefined.
                    var cache = own.cache;
                    var value = cache ? cache[index] : undefined;
                    if (value === undefined)
                        console.warn(Text.undefinedPropertyBegin + "\"" + propertyName + "\""
                                     + Text.undefinedPropertyEnd + name);
                    return value;
                },
                set: function (value) {
                    if (value === undefined) {
                        console.warn(Text.undefinedSetterBegin + propertyName + Text.undefinedSetterEnd);
                        return;
                    }
                    var cache = own.cache;
                    if (!cache)
                        return; // the host has forgotten the object: nothing to tell it
                    cache[index] = value;
                    var members = {};
                    members[Key.object] = name;
                    members[Key.property] = index;
                    members[Key.value] = value;
                    channel.exec(buildMessage(OrvParlonMessageTypes.setProperty, members));
                }
            };
            place("properties", propertyName, accessor,
                  { configurable: true, enumerable: false, get: accessor.get, set: accessor.set });
        }

        var methods = Array.isArray(description[Key.methods]) ? description[Key.methods] : [];
        for (var m = 0; m < methods.length; ++m)
            addMethod(methods[m]);
        var properties = Array.isArray(description[Key.properties]) ? description[Key.properties] : [];
        for (var p = 0; p < properties.length; ++p)
            addProperty(properties[p]);
        var signals = Array.isArray(description[Key.signals]) ? description[Key.signals] : [];
        for (var s = 0; s < signals.length; ++s)
            addSignal(signals[s], false);
        var enums = description[Key.enums];
        if (enums !== null && typeof enums === "object") {
            for (var enumName in enums) {
                if (Object.prototype.hasOwnProperty.call(enums, enumName))
                    place("enums", enumName, enums[enumName]);
            }
        }
    };

    // A proxy travels back to the host as a reference; an emptied one as {}.
    OrvObject.prototype.toJSON = function () {
        var state = proxyStates.get(this);
        if (state === undefined || state.destroyed)
            return {};
        var reference = {};
        reference[Key.id] = state.id;
        reference[Key.objectMarker] = true;
        return reference;
    };

    // A proxy's published members by kind ({ methods, properties, signals,
    // enums }), also those whose names cannot be plain members of the proxy;
    // a property is { get(), set(value) }.
    OrvParlon.members = function (proxy) {
        var state = proxyStates.get(proxy);
        return state === undefined ? undefined : state.members;
    };

    // The console texts, for code that checks what the library reports.
    OrvParlon.consoleTexts = Text;
})();

// The CommonJS export. The package's ES module entry (index.mjs) re-exports
// it, so a program that both imports and requires the package has one library;
// the message types ride along unlisted for it. A host serves browsers a
// standalone module form (orvparlon.mjs), made from this file at build time
// with this statement replaced by export declarations.
if (typeof module !== "undefined" && module !== null) {
    module.exports = { OrvParlon: OrvParlon };
    module.exports.OrvParlonError = OrvParlonError;
    Object.defineProperty(module.exports, "OrvParlonMessageTypes", { value: OrvParlonMessageTypes });
}
