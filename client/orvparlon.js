"use strict";

// Parlon client: talks to a host's publisher over a transport (any object with
// send(text) and an onmessage member) and turns the published objects into
// proxies reachable as channel.objects[id].
//
// Exactly three top-level names: OrvParlonMessageTypes, OrvParlon, OrvObject.
// Everything else lives in the closure below so a classic <script> adds no
// further globals.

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

(function () {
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
        objectMarker: "__OrvObject*__"
    };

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
        unknownObjectEnd: " without data."
    });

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

    // Runs the callbacks connected to one signal index. Walks the list found at
    // the start, so (dis)connects made by a callback apply from the next emission.
    function invokeSignalCallbacks(proxy, index, args) {
        var connections = proxy.__objectSignals__;
        if (!hasOwn(connections, index))
            return;
        var list = connections[index].slice();
        var argumentList = Array.isArray(args) ? args : [];
        for (var i = 0; i < list.length; ++i)
            list[i].apply(list[i], argumentList);
    }

    // ------------------------------------------------------------------------
    // The client channel

    OrvParlon = function OrvParlon(transport, initCallback, converters) {
        if (typeof transport !== "object" || transport === null || typeof transport.send !== "function") {
            var sendType = (transport !== null && transport !== undefined) ? typeof transport.send : "undefined";
            console.error(Text.badTransport + Text.badTransportGiven + typeof transport
                          + Text.badTransportSend + sendType);
            return;
        }

        var channel = this;
        this.transport = transport;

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
            if (typeof data !== "string")
                data = JSON.stringify(data);
            channel.transport.send(data);
        };

        transport.onmessage = function (event) {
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
        };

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

        this.objects = {};

        // { type: 1, object, signal, args? }
        this.handleSignal = function (message) {
            var objectId = message[Key.object];
            if (hasOwn(channel.objects, objectId))
                channel.objects[objectId].signalEmitted(message[Key.signal], message[Key.args]);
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
            // A duplicate or an id never issued has nobody waiting: nothing to do.
            if (!hasOwn(channel.execCallbacks, id))
                return;
            var callback = channel.execCallbacks[id];
            delete channel.execCallbacks[id];
            if (typeof callback === "function")
                callback(message[Key.data]);
        };

        // { type: 2, data: [ { object, signals: {index: args}, properties: {index: value} } ] }
        this.handlePropertyUpdate = function (message) {
            var entries = Array.isArray(message[Key.data]) ? message[Key.data] : [];
            for (var i = 0; i < entries.length; ++i) {
                var entry = entries[i];
                var objectId = (entry !== null && typeof entry === "object") ? entry[Key.object] : undefined;
                if (hasOwn(channel.objects, objectId))
                    channel.objects[objectId].propertyUpdate(entry[Key.signals], entry[Key.properties]);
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
        channel.exec(buildMessage(OrvParlonMessageTypes.init, {}), function (data) {
            var descriptions = (data !== null && typeof data === "object") ? data : {};
            var ids = Object.keys(descriptions);
            for (var i = 0; i < ids.length; ++i)
                new OrvObject(ids[i], descriptions[ids[i]], channel);
            // Separate pass: a property may refer to a registered object built later
            // in the first one, and such a reference carries no description.
            var built = Object.keys(channel.objects);
            for (var j = 0; j < built.length; ++j)
                channel.objects[built[j]].unwrapProperties();
            if (initCallback)
                initCallback(channel);
            channel.exec(buildMessage(OrvParlonMessageTypes.idle, {}));
        });
    };

    // ------------------------------------------------------------------------
    // The proxy of one published object

    OrvObject = function OrvObject(name, data, channel) {
        var object = this;
        var description = (data !== null && typeof data === "object") ? data : {};

        this.__id__ = name;
        channel.objects[name] = this;

        this.__objectSignals__ = {};
        this.__propertyCache__ = {};

        this.unwrapOrvObject = function (value) {
            for (var c = 0; c < channel.usedConverters.length; ++c) {
                var converted = channel.usedConverters[c](value);
                if (converted !== undefined)
                    return converted;
            }
            if (Array.isArray(value)) {
                var elements = [];
                for (var i = 0; i < value.length; ++i)
                    elements.push(object.unwrapOrvObject(value[i]));
                return elements;
            }
            if (value === null || typeof value !== "object")
                return value;
            if (!value[Key.objectMarker] || value[Key.id] === undefined) {
                var members = {};
                for (var key in value) {
                    if (Object.prototype.hasOwnProperty.call(value, key))
                        members[key] = object.unwrapOrvObject(value[key]);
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
            if (proxy.destroyed && typeof proxy.destroyed.connect === "function") {
                proxy.destroyed.connect(function () {
                    if (channel.objects[objectId] !== proxy)
                        return;
                    delete channel.objects[objectId];
                    // Emptied in place: references held elsewhere serialise to {}.
                    var own = Object.keys(proxy);
                    for (var k = 0; k < own.length; ++k)
                        delete proxy[own[k]];
                });
            }
            proxy.unwrapProperties();
            return proxy;
        };

        this.unwrapProperties = function () {
            var cache = object.__propertyCache__;
            for (var index in cache) {
                if (Object.prototype.hasOwnProperty.call(cache, index))
                    cache[index] = object.unwrapOrvObject(cache[index]);
            }
        };

        // Values first, so notify callbacks read the new ones; their arguments
        // are passed as received.
        this.propertyUpdate = function (signals, properties) {
            var cache = object.__propertyCache__;
            if (properties !== null && typeof properties === "object" && cache) {
                for (var index in properties) {
                    if (Object.prototype.hasOwnProperty.call(properties, index))
                        cache[index] = object.unwrapOrvObject(properties[index]);
                }
            }
            if (signals !== null && typeof signals === "object") {
                for (var signal in signals) {
                    if (Object.prototype.hasOwnProperty.call(signals, signal))
                        invokeSignalCallbacks(object, signal, signals[signal]);
                }
            }
        };

        this.signalEmitted = function (signal, args) {
            invokeSignalCallbacks(object, signal, object.unwrapOrvObject(args));
        };

        function addMethod(entry) {
            if (!Array.isArray(entry))
                return;
            var methodName = entry[0];
            var index = entry[1];
            // A full signature names exactly one overload; a plain name lets the host choose.
            var target = (typeof methodName === "string" && methodName.charAt(methodName.length - 1) === ")")
                ? index : methodName;
            object[methodName] = function () {
                var args = [];
                var resultCallback;
                var errorCallback;
                for (var i = 0; i < arguments.length; ++i) {
                    if (typeof arguments[i] === "function")
                        resultCallback = arguments[i];
                    else
                        args.push(arguments[i]);
                }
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
                channel.exec(buildMessage(OrvParlonMessageTypes.invokeMethod, members), function (response) {
                    if (response !== undefined) {
                        var result = object.unwrapOrvObject(response);
                        if (resultCallback)
                            resultCallback(result);
                    } else if (errorCallback) {
                        errorCallback();
                    }
                });
                return promise;
            };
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
            object[signalName] = {
                connect: function (callback) {
                    if (typeof callback !== "function") {
                        console.error(Text.badConnect + signalName);
                        return;
                    }
                    var connections = object.__objectSignals__;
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
                    var connections = object.__objectSignals__;
                    if (!connections)
                        return;
                    var old = hasOwn(connections, index) ? connections[index] : [];
                    var kept = old.filter(function (connected) { return connected !== callback; });
                    connections[index] = kept;
                    if (askHost && kept.length === 0)
                        sendSignalRequest(OrvParlonMessageTypes.disconnectFromSignal, index);
                }
            };
        }

        function addProperty(entry) {
            if (!Array.isArray(entry))
                return;
            var index = entry[0];
            var propertyName = entry[1];
            var notify = entry[2];
            object.__propertyCache__[index] = entry[3];

            if (Array.isArray(notify) && notify.length > 0) {
                if (notify[0] === 1)
                    notify[0] = propertyName + "Changed";
                addSignal(notify, true);
            }

            Object.defineProperty(object, propertyName, {
                configurable: true,
                enumerable: false,
                get: function () {
                    // After destruction the cache is gone; such a read gives undefined.
                    var cache = object.__propertyCache__;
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
                    var cache = object.__propertyCache__;
                    if (!cache)
                        return; // the host has forgotten the object: nothing to tell it
                    cache[index] = value;
                    var members = {};
                    members[Key.object] = name;
                    members[Key.property] = index;
                    members[Key.value] = value;
                    channel.exec(buildMessage(OrvParlonMessageTypes.setProperty, members));
                }
            });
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
                    object[enumName] = enums[enumName];
            }
        }
    };

    // A proxy travels back to the host as a reference; an emptied one as {}.
    OrvObject.prototype.toJSON = function () {
        if (this.__id__ === undefined)
            return {};
        var reference = {};
        reference[Key.id] = this.__id__;
        reference[Key.objectMarker] = true;
        return reference;
    };

    // The console texts, for code that checks what the library reports.
    OrvParlon.consoleTexts = Text;
})();

if (typeof module !== "undefined" && module !== null)
    module.exports = { OrvParlon: OrvParlon };
