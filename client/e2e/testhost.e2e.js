"use strict";
// End-to-end run of the client library against the real test host over
// WebSocket: starts `scripts/testhost.sh` (or the host ORV_TESTHOST names), drives the published "counter"
// through an OrvParlon channel and stops the host with SIGTERM.
// Plain Node, no packages; needs a global WebSocket (Node 22, or Node 20 with
// --experimental-websocket). Run it through scripts/client-e2e.sh.

const { spawn } = require("node:child_process");
const path = require("node:path");
const assert = require("node:assert/strict");
const { OrvParlon } = require("../orvparlon.js");

const root = path.resolve(__dirname, "..", "..");

// The first start may have to build the host, which takes minutes on a small
// machine; everything after the listening line has the short deadline.
const startTimeoutMs = Number(process.env.ORV_E2E_START_TIMEOUT_MS || 15 * 60 * 1000);
const runTimeoutMs = Number(process.env.ORV_E2E_TIMEOUT_MS || 20 * 1000);
const listeningLine = /^listening on (ws:\/\/[^\s]+\/)$/;
const messageType = { propertyUpdate: 2, idle: 4 };

let host = null;
let hostExit = null;        // resolves with { code, signal }
let hostStderr = "";
let stdoutLines = [];
let lineWaiters = [];
let socket = null;

function log(text) {
    process.stdout.write("testhost e2e: " + text + "\n");
}

// Waits for a condition re-checked on every event that could change it
// (a received or sent message, a host line); fails after the run deadline.
const waiters = new Set();
function waitFor(label, predicate) {
    return new Promise((resolve, reject) => {
        const waiter = {
            check() {
                let value;
                try {
                    value = predicate();
                } catch (error) {
                    finish();
                    reject(error);
                    return;
                }
                if (value) {
                    finish();
                    resolve(value);
                }
            },
        };
        const timer = setTimeout(() => {
            finish();
            reject(new Error("timed out waiting for " + label));
        }, runTimeoutMs);
        function finish() {
            clearTimeout(timer);
            waiters.delete(waiter);
        }
        waiters.add(waiter);
        waiter.check();
    });
}
function recheck() {
    for (const waiter of [...waiters])
        waiter.check();
}

function withTimeout(label, promise, ms = runTimeoutMs) {
    let timer;
    const deadline = new Promise((_, reject) => {
        timer = setTimeout(() => reject(new Error("timed out waiting for " + label)), ms);
    });
    return Promise.race([promise, deadline]).finally(() => clearTimeout(timer));
}

function startHost() {
    // Own process group: a kill during the build reaches cmake and ninja too.
    // ORV_TESTHOST names a host already built (a sanitizer build's, in CI).
    const [program, args] = process.env.ORV_TESTHOST
        ? [process.env.ORV_TESTHOST, []]
        : ["bash", [path.join(root, "scripts", "testhost.sh")]];
    host = spawn(program, args, { cwd: root, stdio: ["ignore", "pipe", "pipe"], detached: true });
    hostExit = new Promise((resolve) => host.on("exit", (code, signal) => resolve({ code, signal })));
    host.stderr.setEncoding("utf8");
    host.stderr.on("data", (chunk) => {
        hostStderr = (hostStderr + chunk).slice(-20000);
    });
    let pending = "";
    host.stdout.setEncoding("utf8");
    host.stdout.on("data", (chunk) => {
        pending += chunk;
        let end;
        while ((end = pending.indexOf("\n")) >= 0) {
            stdoutLines.push(pending.slice(0, end).replace(/\r$/, ""));
            pending = pending.slice(end + 1);
        }
        recheck();
    });
    const firstLine = new Promise((resolve, reject) => {
        host.stdout.on("data", () => {
            if (stdoutLines.length > 0)
                resolve(stdoutLines[0]);
        });
        hostExit.then(({ code, signal }) =>
            reject(new Error("host exited before listening (code " + code + ", signal " + signal + ")")));
    });
    return withTimeout("the host's listening line", firstLine, startTimeoutMs);
}

function killHost() {
    if (host === null || host.exitCode !== null || host.signalCode !== null)
        return;
    try {
        process.kill(-host.pid, "SIGKILL");
    } catch (error) {
        try { host.kill("SIGKILL"); } catch (ignored) { /* already gone */ }
    }
}
process.on("exit", killHost);
for (const sig of ["SIGINT", "SIGTERM"])
    process.on(sig, () => { killHost(); process.exit(1); });

// The client's transport on top of the socket; records both directions.
function makeTransport(ws) {
    const transport = {
        sent: [],
        received: [],
        onmessage: null,
        send(text) {
            transport.sent.push(JSON.parse(text));
            ws.send(text);
            recheck();
        },
    };
    ws.addEventListener("message", (event) => {
        if (typeof event.data !== "string")
            throw new Error("host sent a non-text frame");
        transport.received.push(JSON.parse(event.data));
        if (transport.onmessage)
            transport.onmessage(event);
        recheck();
    });
    return transport;
}

async function run() {
    const line = await startHost();
    const match = listeningLine.exec(line);
    if (!match)
        throw new Error("unexpected first line from the host: " + JSON.stringify(line));
    const url = match[1];
    log("host says: " + line);

    socket = new WebSocket(url);
    const closed = new Promise((resolve) => socket.addEventListener("close", resolve));
    await withTimeout("the WebSocket to open", new Promise((resolve, reject) => {
        socket.addEventListener("open", resolve);
        socket.addEventListener("error", () => reject(new Error("cannot connect to " + url)));
    }));
    const transport = makeTransport(socket);

    const channel = await withTimeout("the init response", new Promise((resolve) => {
        new OrvParlon(transport, resolve);
    }));
    assert.equal(transport.sent[0].type, 3, "init is the first message sent");

    // Proxy and cache from the init response.
    const counter = channel.objects.counter;
    assert.ok(counter, "objects.counter exists; got ids " + JSON.stringify(Object.keys(channel.objects)));
    assert.equal(counter.count, 0, "count is cached from the init response");
    assert.equal(counter.objectName, "counter");
    assert.deepEqual(counter.Mode, { Slow: 0, Fast: 1 }, "enum Mode");
    for (const member of ["increment", "reset", "add", "resize", "echo", "deleteLater"])
        assert.equal(typeof counter[member], "function", member + " is a method");
    assert.equal(typeof counter.countChanged.connect, "function", "countChanged is a signal");
    log("init ok: objects " + Object.keys(channel.objects).join(", "));

    // Invocations answer through the promise.
    assert.equal(await withTimeout("add(2, 3)", counter.add(2, 3)), 5, "add(2, 3)");
    assert.equal(await withTimeout("resize(2)", counter.resize(2)), "resize(double)",
                 "resize by name lets the host pick the double overload");
    const signatures = Object.keys(counter).filter((key) => key.startsWith("resize("));
    assert.deepEqual(signatures.sort(), ["resize(double)", "resize(int)"], "resize overloads");
    for (const signature of signatures)
        assert.equal(await withTimeout(signature, counter[signature](2)), signature, "calling " + signature);
    const value = { text: "x", number: 1.5, list: [1, "two", null, true], nested: { deep: [{}] } };
    assert.deepEqual(await withTimeout("echo", counter.echo(value)), value, "echo returns its argument");
    log("invocations ok");

    // A property change comes as a property update; the client answers idle.
    const notified = [];
    counter.countChanged.connect((...args) => notified.push({ args, cached: counter.count }));
    for (const expected of [1, 2]) {
        // Only the update matters here, not the slot's null answer.
        counter.increment().catch(() => {});
        await waitFor("countChanged with count " + expected, () => notified.length >= expected);
        const got = notified[expected - 1];
        assert.equal(got.cached, expected, "cached count when countChanged runs");
        assert.deepEqual(got.args, [expected], "countChanged arguments");
        // Idle goes out after the update was handled. The second round's update
        // is only sent by the host once it has that idle.
        const updateAt = transport.received.filter((m) => m.type === messageType.propertyUpdate).length;
        assert.ok(updateAt >= expected, "the change came as a property update");
        await waitFor("idle after property update " + expected,
                      () => transport.sent.filter((m) => m.type === messageType.idle).length >= expected + 1);
    }
    assert.equal(counter.count, 2);
    log("property updates and idle ok");

    // Debug messages show on the host's standard output.
    const debugText = "e2e-debug-" + process.pid;
    channel.debug(debugText);
    await waitFor("the host's DEBUG line", () => stdoutLines.includes("DEBUG: " + debugText));
    log("debug ok");

    // SIGTERM closes the connection with 1001 and ends the host with status 0.
    host.kill("SIGTERM");
    const closeEvent = await withTimeout("the socket to close", closed);
    assert.equal(closeEvent.code, 1001, "close code on host shutdown");
    const { code, signal } = await withTimeout("the host to exit", hostExit);
    assert.equal(signal, null, "host ended by signal " + signal);
    assert.equal(code, 0, "host exit status");
    log("shutdown ok");
}

const started = Date.now();
run().then(() => {
    log("passed in " + ((Date.now() - started) / 1000).toFixed(1) + " s");
    process.exit(0);
}, (error) => {
    process.stderr.write("testhost e2e FAILED: " + (error && error.stack || error) + "\n");
    if (hostStderr)
        process.stderr.write("--- host standard error (tail) ---\n" + hostStderr.slice(-4000) + "\n");
    if (stdoutLines.length)
        process.stderr.write("--- host standard output ---\n" + stdoutLines.join("\n") + "\n");
    killHost();
    process.exit(1);
});
