"use strict";
const test = require("node:test");
const assert = require("node:assert/strict");
const fs = require("node:fs");
const path = require("node:path");
const vm = require("node:vm");
const os = require("node:os");
const { spawnSync } = require("node:child_process");
const { pathToFileURL } = require("node:url");

const sourcePath = path.join(__dirname, "..", "orvparlon.js");
const source = fs.readFileSync(sourcePath, "utf8");

test("the script starts with the use strict directive", () => {
    assert.ok(source.startsWith("\"use strict\";"));
});

test("as a CommonJS module it exports only the channel constructor and the error class", () => {
    const exported = require(sourcePath);
    assert.deepEqual(Object.keys(exported), ["OrvParlon", "OrvParlonError"]);
    assert.equal(typeof exported.OrvParlon, "function");
    assert.equal(typeof exported.OrvParlonError, "function");
});

test("as a classic script it defines exactly the four top-level names", () => {
    const sandbox = { console };
    vm.createContext(sandbox);
    const before = new Set(Object.getOwnPropertyNames(vm.runInContext("globalThis", sandbox)));
    vm.runInContext(source, sandbox, { filename: "orvparlon.js" });
    const added = Object.getOwnPropertyNames(vm.runInContext("globalThis", sandbox)).filter((n) => !before.has(n));
    assert.deepEqual(added.sort(), ["OrvObject", "OrvParlon", "OrvParlonError", "OrvParlonMessageTypes"]);
    assert.equal(JSON.stringify(vm.runInContext("OrvParlonMessageTypes", sandbox)), JSON.stringify({
        signal: 1, propertyUpdate: 2, init: 3, idle: 4, debug: 5, invokeMethod: 6,
        connectToSignal: 7, disconnectFromSignal: 8, setProperty: 9, response: 10,
    }));
    // Works there as well: the init request goes out at once.
    const sent = [];
    vm.runInContext("new OrvParlon(transport)", Object.assign(sandbox, { transport: { send: (text) => sent.push(text) } }));
    assert.deepEqual(sent, [JSON.stringify({ type: 3, id: 0 })]);
    // A failed call rejects with the script's own OrvParlonError.
    assert.equal(vm.runInContext("new OrvParlonError('m', 'o', 'f', 'closed') instanceof OrvParlonError", sandbox), true);
});

test("the ES module form is the script with its CommonJS export replaced by exports", { skip: spawnSync("cmake", ["--version"]).status !== 0 && "cmake not found" }, async (t) => {
    const dir = fs.mkdtempSync(path.join(os.tmpdir(), "parlon-module-"));
    t.after(() => fs.rmSync(dir, { recursive: true, force: true }));
    const output = path.join(dir, "orvparlon.mjs");
    const made = spawnSync("cmake", ["-DINPUT=" + sourcePath, "-DOUTPUT=" + output, "-P",
                                     path.join(__dirname, "..", "orvparlonmodule.cmake")], { encoding: "utf8" });
    assert.equal(made.status, 0, made.stderr);
    const moduleText = fs.readFileSync(output, "utf8");
    const head = source.slice(0, source.lastIndexOf("// The CommonJS export."));
    assert.ok(moduleText.startsWith(head), "the module form begins with the whole script before its export");
    assert.equal(moduleText.slice(head.length), "// Made from orvparlon.js at build time; edit that file.\n"
                 + "export { OrvParlon, OrvParlonMessageTypes, OrvParlonError };\nexport default OrvParlon;\n");
    const loaded = await import(pathToFileURL(output).href);
    assert.deepEqual(Object.keys(loaded).sort(), ["OrvParlon", "OrvParlonError", "OrvParlonMessageTypes", "default"]);
    assert.equal(loaded.default, loaded.OrvParlon);
    assert.equal(loaded.OrvParlonMessageTypes.response, 10);
    // Its failed calls reject with the class it exports.
    const transport = { send() {} };
    const channel = new loaded.OrvParlon(transport, undefined, undefined, { errors: true });
    transport.onmessage({ data: { type: 10, id: 0, data: { counter: { methods: [["add", 7]] } } } });
    const call = channel.objects.counter.add(1, 2);
    transport.onmessage({ data: { type: 10, id: 1, data: null, error: { reason: "methodThrew", message: "no" } } });
    const error = await call.then(() => null, (e) => e);
    assert.ok(error instanceof loaded.OrvParlonError, "an OrvParlonError of the module");
    assert.equal(error.reason, "methodThrew");
    assert.equal(globalThis.OrvObject, undefined, "a module defines no globals");
});

test("the module generator refuses a script without its closing export", async (t) => {
    const dir = fs.mkdtempSync(path.join(os.tmpdir(), "parlon-module-"));
    t.after(() => fs.rmSync(dir, { recursive: true, force: true }));
    const broken = path.join(dir, "broken.js");
    fs.writeFileSync(broken, source.replace("module.exports = { OrvParlon: OrvParlon };", "module.exports = {};"));
    const made = spawnSync("cmake", ["-DINPUT=" + broken, "-DOUTPUT=" + path.join(dir, "out.mjs"), "-P",
                                     path.join(__dirname, "..", "orvparlonmodule.cmake")], { encoding: "utf8" });
    assert.notEqual(made.status, 0);
    assert.match(made.stderr, /closing CommonJS export/);
    assert.equal(fs.existsSync(path.join(dir, "out.mjs")), false);
});
