"use strict";
// The live inspector: connects to the host that served it and shows every
// published object from the descriptions the host sends, with live property
// values, writable properties, callable methods with typed inputs, signals
// with a log of their emissions, enumerations and destroyed objects.
//
// It knows nothing of any particular host. The client library gives it the
// proxies; the descriptions themselves (which the proxies do not keep) are
// read from the raw messages on their way to the library.
//
// The host's TypeScript declarations (/orvparlon-types.d.ts), when it serves
// them, add what descriptions do not carry: which properties are read-only
// and the names of parameters.
//
// ?url=ws://HOST:PORT/ connects to another host than the one serving the page.
(function () {
    const objectMarker = "__OrvObject*__";
    const messageType = { signal: 1, propertyUpdate: 2, response: 10 };
    const destroyedNames = ["destroyed", "destroyed()", "destroyed(OrvObject*)"];

    const statusView = document.getElementById("status");
    const objectsView = document.getElementById("objects");
    const logView = document.getElementById("log");
    const connectAll = document.getElementById("connect-all");
    document.getElementById("clear-log").addEventListener("click", () => { logView.textContent = ""; });

    const descriptions = new Map(); // object id -> description
    // From the declarations: interface name -> { readOnly: Set, parameters: Map(method -> names) },
    // and object id -> interface name.
    const declared = { interfaces: new Map(), byId: new Map() };
    // How long a written value may go unconfirmed by a property update
    // before the inspector calls the write refused.
    const writeConfirmMs = 2000;
    const entries = new Map();      // object id -> { section, proxy, description, valueCells, connected }
    let channel = null;
    let initDone = false;

    function element(tag, attributes, ...children) {
        const node = document.createElement(tag);
        for (const [key, value] of Object.entries(attributes || {})) {
            if (key === "class")
                node.className = value;
            else if (key.startsWith("on"))
                node.addEventListener(key.slice(2), value);
            else
                node.setAttribute(key, value);
        }
        for (const child of children)
            node.append(child instanceof Node ? child : String(child));
        return node;
    }

    // Reads the declarations the host writes: one member per line, each
    // interface (generic in what a failed call gives) closed by a line "}";
    // ParlonObjects maps ids to interfaces.
    function readDeclarations(text) {
        let current = null;
        for (const line of text.split("\n")) {
            const open = /^export interface (\w+)(?:<\w+ = never>)? \{$/.exec(line);
            if (open) {
                current = { name: open[1], readOnly: new Set(), parameters: new Map(), members: new Set(),
                            returnsNothing: new Map() };
                declared.interfaces.set(current.name, current);
                continue;
            }
            if (current === null)
                continue;
            if (line === "}") {
                current = null;
                continue;
            }
            const member = /^\s+(readonly )?("(?:[^"\\]|\\.)*"|[\w$]+)(\()?/.exec(line);
            if (!member)
                continue;
            const name = member[2].startsWith("\"") ? JSON.parse(member[2]) : member[2];
            current.members.add(name);
            if (member[1])
                current.readOnly.add(name);
            if (member[3]) {
                const list = line.slice(line.indexOf("(", member[0].length - 1) + 1);
                const names = [];
                let depth = 0;
                let start = true;
                for (let i = 0; i < list.length && depth >= 0; ++i) {
                    const c = list[i];
                    if (c === "(" || c === "<" || c === "[" || c === "{")
                        depth++;
                    else if (c === ")" || (c === ">" && list[i - 1] !== "=") || c === "]" || c === "}")
                        depth--;
                    else if (c === "," && depth === 0)
                        start = true;
                    else if (start && depth === 0 && /[\w$]/.test(c)) {
                        names.push(/^[\w$]+/.exec(list.slice(i))[0]);
                        start = false;
                    }
                }
                current.parameters.set(name, names);
                // A plain name carries every overload: it returns nothing only if none returns a value.
                const returnsNothing = /: Promise<void(?: \| \w+)?>;$/.test(line);
                current.returnsNothing.set(name, returnsNothing && current.returnsNothing.get(name) !== false);
            }
        }
        const objects = declared.interfaces.get("ParlonObjects");
        declared.interfaces.delete("ParlonObjects");
        if (objects) {
            for (const line of text.slice(text.indexOf("export interface ParlonObjects")).split("\n")) {
                const entry = /^\s+("(?:[^"\\]|\\.)*"|[\w$]+): (\w+)(?:<\w+>)?;$/.exec(line);
                if (entry)
                    declared.byId.set(entry[1].startsWith("\"") ? JSON.parse(entry[1]) : entry[1], entry[2]);
            }
        }
    }

    // The declared interface of an object: by its id, or for a wrapped
    // object the first one that has every property it describes.
    function declarationOf(id, description) {
        if (declared.byId.has(id))
            return declared.interfaces.get(declared.byId.get(id));
        const names = (Array.isArray(description.properties) ? description.properties : []).map((p) => p[1]);
        for (const candidate of declared.interfaces.values()) {
            if (names.length > 0 && names.every((name) => candidate.members.has(name)))
                return candidate;
        }
        return undefined;
    }

    function setStatus(state, text) {
        statusView.dataset.state = state;
        statusView.textContent = text;
    }

    // Descriptions come with the init response (id 0) and inside every
    // wrapped-object reference that carries "data".
    function collectDescriptions(value) {
        if (Array.isArray(value)) {
            value.forEach(collectDescriptions);
            return;
        }
        if (value === null || typeof value !== "object")
            return;
        if (value[objectMarker] && typeof value.id === "string" && value.data && typeof value.data === "object")
            descriptions.set(value.id, value.data);
        for (const key of Object.keys(value))
            collectDescriptions(value[key]);
    }

    function isProxy(value) {
        return typeof OrvObject === "function" && value instanceof OrvObject;
    }

    // A value for display: proxies as a link to their entry.
    function renderValue(value) {
        if (isProxy(value)) {
            const id = value.__id__;
            if (id === undefined)
                return element("span", { class: "empty" }, "(destroyed object)");
            return element("span", {
                class: "ref",
                title: "show this object",
                onclick: () => { const entry = entries.get(id); if (entry) entry.section.scrollIntoView(); },
            }, "→ " + id);
        }
        if (value === undefined)
            return element("span", { class: "empty" }, "undefined");
        return document.createTextNode(JSON.stringify(value, (key, v) => (isProxy(v) ? "→ " + v.__id__ : v)));
    }

    // "add(int,int)" -> ["int", "int"]; commas inside <...> belong to one type.
    function parameterTypes(signature) {
        const open = signature.indexOf("(");
        const inner = signature.slice(open + 1, signature.lastIndexOf(")")).trim();
        if (open < 0 || inner === "")
            return [];
        const types = [];
        let depth = 0;
        let current = "";
        for (const c of inner) {
            if (c === "<")
                depth++;
            else if (c === ">")
                depth--;
            if (c === "," && depth === 0) {
                types.push(current.trim());
                current = "";
            } else {
                current += c;
            }
        }
        types.push(current.trim());
        return types;
    }

    function typeKind(type, enums) {
        const bare = type.replace(/^const\s+/, "").replace(/&$/, "").trim();
        if (bare === "bool")
            return { kind: "bool" };
        if (/^(double|float)$/.test(bare))
            return { kind: "number", step: "any" };
        if (/^(unsigned |signed )?(char|short|int|long|long long)$|^u?(int|short|long|longlong)$|^(orv|q)u?int\d+$|^u?int\d+_t$/.test(bare))
            return { kind: "number", step: "1" };
        if (/^(OrvString|OrvByteArray|std::string)$/.test(bare))
            return { kind: "text" };
        if (bare.endsWith("*"))
            return { kind: "object" };
        const enumName = bare.split("::").pop();
        if (enums && Object.prototype.hasOwnProperty.call(enums, enumName))
            return { kind: "enum", keys: enums[enumName] };
        return { kind: "json" };
    }

    function inputFor(type, enums) {
        const kind = typeKind(type, enums);
        let input;
        if (kind.kind === "bool") {
            input = element("input", { type: "checkbox" });
        } else if (kind.kind === "number") {
            input = element("input", { type: "number", step: kind.step, value: "0" });
        } else if (kind.kind === "enum") {
            input = element("select", {});
            for (const [key, value] of Object.entries(kind.keys))
                input.append(element("option", { value: String(value) }, key + " = " + value));
        } else {
            input = element("input", {
                type: "text",
                placeholder: kind.kind === "object" ? "object id" : kind.kind === "json" ? "JSON" : "",
            });
        }
        input.classList.add("arg");
        input.title = type;
        input.dataset.kind = kind.kind;
        return input;
    }

    function readInput(input) {
        switch (input.dataset.kind) {
        case "bool":
            return input.checked;
        case "number":
        case "enum":
            return Number(input.value);
        case "text":
            return input.value;
        case "object":
            return channel.objects[input.value.trim()] || null;
        default:
            try {
                return JSON.parse(input.value);
            } catch (error) {
                return input.value; // plain text is meant as a string
            }
        }
    }

    function logEmission(id, name, args) {
        const item = element("li", { "data-object": id, "data-signal": name },
                             element("b", {}, new Date().toLocaleTimeString() + " " + id + "." + name),
                             " ");
        (args || []).forEach((arg, i) => {
            if (i > 0)
                item.append(", ");
            item.append(renderValue(arg));
        });
        logView.prepend(item);
        while (logView.children.length > 500)
            logView.lastChild.remove();
    }

    function setConnected(entry, name, connected) {
        const signal = OrvParlon.members(entry.proxy).signals[name];
        if (!signal || typeof signal.connect !== "function" || entry.connected.has(name) === connected)
            return;
        if (connected) {
            const callback = function () { logEmission(entry.id, name, Array.from(arguments)); };
            entry.connected.set(name, callback);
            signal.connect(callback);
        } else {
            signal.disconnect(entry.connected.get(name));
            entry.connected.delete(name);
        }
        const box = entry.section.querySelector(`tr[data-signal="${CSS.escape(name)}"] input.connect`);
        if (box)
            box.checked = connected;
    }

    function propertyRow(entry, property) {
        const [index, name, , initial] = property;
        // The library's copy: current, and with references made proxies.
        const cache = entry.proxy.__propertyCache__;
        const cell = element("td", { class: "value" }, renderValue(cache ? cache[index] : initial));
        entry.valueCells.set(index, cell);
        const nameCell = element("td", { class: "name" }, name);
        if (entry.declaration && entry.declaration.readOnly.has(name)) {
            nameCell.append(element("span", { class: "badge", title: "the host declares no setter" }, "read-only"));
            return element("tr", { "data-property": name, "data-readonly": "true" }, nameCell, cell, element("td", {}));
        }
        const editor = element("input", { type: "text", class: "edit", placeholder: "JSON" });
        const note = element("span", { class: "refused" });
        const write = () => {
            let value;
            try {
                value = JSON.parse(editor.value);
            } catch (error) {
                value = editor.value;
            }
            const cache = entry.proxy.__propertyCache__;
            const previous = cache ? cache[index] : undefined;
            note.textContent = "";
            OrvParlon.members(entry.proxy).properties[name].set(value);
            if (JSON.stringify(value) === JSON.stringify(previous))
                return;
            // The host answers no write: one it carried out comes back as a property update.
            const pending = { value, previous };
            entry.pendingWrites.set(String(index), pending);
            setTimeout(() => {
                if (entry.pendingWrites.get(String(index)) !== pending)
                    return;
                entry.pendingWrites.delete(String(index));
                // The page's copy goes back to what the host last said.
                const current = entry.proxy.__propertyCache__;
                if (current)
                    current[index] = previous;
                cell.textContent = "";
                cell.append(renderValue(previous));
                note.textContent = "refused: " + JSON.stringify(value) + " (the host kept its value)";
            }, writeConfirmMs);
        };
        entry.writeNotes.set(String(index), note);
        editor.addEventListener("keydown", (event) => { if (event.key === "Enter") write(); });
        return element("tr", { "data-property": name }, nameCell, cell,
                       element("td", {}, editor, element("button", { type: "button", class: "write", onclick: write }, "set"),
                               " ", note));
    }

    function methodRow(entry, name, signatureByIndex) {
        const signature = signatureByIndex || name;
        const inputs = parameterTypes(signature).map((type) => inputFor(type, entry.description.enums));
        const names = (entry.declaration && entry.declaration.parameters.get(name)) || [];
        const fields = inputs.map((input, i) => (names[i]
            ? element("label", { class: "param" }, names[i] + " ", input) : input));
        const result = element("span", { class: "result" });
        // A method declared void answers null like one whose result is null;
        // the declarations tell them apart. A failed call rejects (error answers).
        const returnsNothing = Boolean(entry.declaration && entry.declaration.returnsNothing.get(name));
        const call = () => {
            result.textContent = "…";
            delete result.dataset.outcome;
            const promise = OrvParlon.members(entry.proxy).methods[name](...inputs.map(readInput));
            Promise.resolve(promise).then((value) => {
                result.textContent = "";
                if (returnsNothing && value === null) {
                    result.dataset.outcome = "void";
                    result.textContent = "done (no result)";
                } else {
                    result.dataset.outcome = "value";
                    result.append("= ", renderValue(value));
                }
                refresh();
            }, (error) => {
                result.dataset.outcome = "error";
                result.textContent = typeof OrvParlonError === "function" && error instanceof OrvParlonError
                    ? "failed (" + error.reason + "): " + error.message
                    : "failed: see the host's log";
            });
        };
        return element("tr", { "data-method": name },
                       element("td", { class: "name" }, name),
                       element("td", {}, ...fields,
                               element("button", { type: "button", class: "call", onclick: call }, "call"),
                               " ", result));
    }

    function signalRow(entry, name, notify) {
        const box = element("input", { type: "checkbox", class: "connect" });
        box.addEventListener("change", () => setConnected(entry, name, box.checked));
        return element("tr", { "data-signal": name },
                       element("td", { class: "name" }, name, notify ? element("span", { class: "badge" }, "notify") : ""),
                       element("td", {}, element("label", {}, box, " log emissions")));
    }

    function table(rows) {
        return rows.length ? element("table", {}, ...rows) : element("p", { class: "empty" }, "none");
    }

    function addEntry(id, proxy) {
        const description = descriptions.get(id) || {};
        const entry = { id, proxy, description, valueCells: new Map(), connected: new Map(), destroyed: false,
                        declaration: declarationOf(id, description), pendingWrites: new Map(), writeNotes: new Map() };
        const title = element("h2", {}, id);
        // Generated ids (braces) are objects the host published as values.
        if (id.startsWith("{"))
            title.append(element("span", { class: "badge" }, "wrapped"));
        const section = element("section", { class: "object", "data-object": id }, title);
        entry.section = section;
        entry.title = title;

        const properties = Array.isArray(description.properties) ? description.properties : [];
        section.append(element("h3", {}, "Properties"), table(properties.map((p) => propertyRow(entry, p))));

        // Signatures name one overload each; a plain name is shown only
        // when no signature stands for the same method.
        const methods = Array.isArray(description.methods) ? description.methods : [];
        const signatures = new Map(methods.filter((m) => m[0].endsWith(")")).map((m) => [m[1], m[0]]));
        const methodRows = methods
            .filter((m) => m[0].endsWith(")") || !signatures.has(m[1]))
            .map((m) => methodRow(entry, m[0], signatures.get(m[1])));
        section.append(element("h3", {}, "Methods"), table(methodRows));

        const signals = (Array.isArray(description.signals) ? description.signals : [])
            .filter((s) => !destroyedNames.includes(s[0]))
            .filter((s) => s[0].endsWith(")") || !description.signals.some((o) => o[1] === s[1] && o[0].endsWith(")")));
        // Notify signals travel with their properties: the library names them
        // after the property (a designation of 1) or by the name given.
        for (const [, propertyName, notify] of properties) {
            if (Array.isArray(notify) && notify.length === 2)
                signals.push([typeof notify[0] === "string" ? notify[0] : propertyName + "Changed", notify[1], true]);
        }
        section.append(element("h3", {}, "Signals"),
                       table(signals.map((s) => signalRow(entry, s[0], s[2]))));

        if (description.enums && Object.keys(description.enums).length) {
            const rows = Object.entries(description.enums).map(([name, keys]) =>
                element("tr", { "data-enum": name },
                        element("td", { class: "name" }, name),
                        element("td", { class: "value" },
                                Object.entries(keys).sort((a, b) => a[1] - b[1])
                                    .map(([k, v]) => k + " = " + v).join(", "))));
            section.append(element("h3", {}, "Enumerations"), table(rows));
        }
        entries.set(id, entry);
        objectsView.append(section);
        if (connectAll.checked)
            signals.forEach((s) => setConnected(entry, s[0], true));
    }

    function markDestroyed(entry) {
        if (entry.destroyed)
            return;
        entry.destroyed = true;
        entry.section.classList.add("destroyed");
        entry.title.append(element("span", { class: "badge gone" }, "destroyed"));
        for (const control of entry.section.querySelectorAll("button, input, select"))
            control.disabled = true;
        logEmission(entry.id, "destroyed", []);
    }

    function refreshValues(entry, changed) {
        const cache = entry.proxy.__propertyCache__;
        if (!cache)
            return;
        for (const [index, cell] of entry.valueCells) {
            if (changed && !changed.has(String(index)))
                continue;
            cell.textContent = "";
            cell.append(renderValue(cache[index]));
            cell.classList.remove("changed");
            void cell.offsetWidth; // restart the highlight
            cell.classList.add("changed");
        }
    }

    // New objects get entries; wrapped objects the library has dropped
    // (destroyed on the host) are shown as destroyed.
    function refresh() {
        if (!channel)
            return;
        for (const id of Object.keys(channel.objects)) {
            if (!entries.has(id))
                addEntry(id, channel.objects[id]);
        }
        for (const entry of entries.values()) {
            if (!entry.destroyed && channel.objects[entry.id] !== entry.proxy)
                markDestroyed(entry);
        }
    }

    function destroyedIndices(description) {
        return (description.signals || []).filter((s) => destroyedNames.includes(s[0])).map((s) => s[1]);
    }

    function afterMessage(message) {
        if (!initDone || message === null || typeof message !== "object")
            return;
        refresh();
        if (message.type === messageType.propertyUpdate && Array.isArray(message.data)) {
            for (const update of message.data) {
                const entry = update && entries.get(update.object);
                if (entry && update.properties) {
                    for (const index of Object.keys(update.properties)) {
                        entry.pendingWrites.delete(index);
                        const note = entry.writeNotes.get(index);
                        if (note)
                            note.textContent = "";
                    }
                    refreshValues(entry, new Set(Object.keys(update.properties)));
                }
            }
        } else if (message.type === messageType.signal) {
            // Registered objects stay in the library's table when destroyed.
            const entry = entries.get(message.object);
            if (entry && destroyedIndices(entry.description).includes(message.signal))
                markDestroyed(entry);
        }
    }

    connectAll.addEventListener("change", () => {
        for (const entry of entries.values()) {
            for (const row of entry.section.querySelectorAll("tr[data-signal]"))
                setConnected(entry, row.dataset.signal, connectAll.checked);
        }
    });

    const params = new URLSearchParams(location.search);
    const url = params.get("url") || (location.protocol === "https:" ? "wss://" : "ws://") + location.host + "/";
    const hostPage = url.replace(/^ws/, "http");
    let opened = false;

    // A browser tells a page nothing of why a WebSocket failed (a refused
    // handshake and an unreachable host both close with 1006). Whether the
    // host answers plain HTTP tells the two apart.
    async function explainFailure(code) {
        setStatus("closed", "cannot connect to " + url + " (" + code + ")…");
        let reachable = false;
        try {
            await fetch(hostPage + "orvparlon.js", { mode: "no-cors", cache: "no-store" });
            reachable = true;
        } catch (error) {
            reachable = false;
        }
        setStatus("closed", reachable
            ? "cannot connect to " + url + ": the host refused this page (" + code + "). A host accepts pages"
              + " of its own address and of the origins it allows (--allow-origin " + location.origin + ")."
            : "cannot connect to " + url + ": no host answers there (" + code + ").");
    }

    const loadDeclarations = fetch(hostPage + "orvparlon-types.d.ts", { cache: "no-store" })
        .then((response) => (response.ok ? response.text() : ""), () => "")
        .then((text) => { if (text) readDeclarations(text); });
    const socket = new WebSocket(url);
    // The library's transport: the socket's send, and every message shown
    // to us before the library takes it.
    const transport = { send: (text) => socket.send(text), onmessage: null };
    socket.onmessage = (event) => {
        let message;
        try {
            message = JSON.parse(event.data);
        } catch (error) {
            message = undefined;
        }
        if (message && message.type === messageType.response && message.id === 0 && !initDone
            && message.data && typeof message.data === "object") {
            for (const [id, description] of Object.entries(message.data))
                descriptions.set(id, description);
        }
        collectDescriptions(message);
        if (transport.onmessage)
            transport.onmessage({ data: message === undefined ? event.data : message });
        afterMessage(message);
    };
    socket.onopen = () => {
        opened = true;
        setStatus("open", "connected to " + url);
        // Asks for error answers, so that a failed call shows its reason.
        channel = new OrvParlon(transport, () => {
            // Entries are made once the declarations are read (or known to be missing).
            loadDeclarations.then(() => {
                initDone = true;
                for (const id of Object.keys(channel.objects).sort())
                    addEntry(id, channel.objects[id]);
                document.body.dataset.ready = "true";
            });
        }, undefined, { errors: true });
    };
    socket.onclose = (event) => {
        if (opened)
            setStatus("closed", "disconnected (" + event.code + (event.reason ? ": " + event.reason : "") + ")");
        else
            explainFailure(event.code);
    };
})();
