"use strict";
// connect(), close, timeout and reconnect against the real test host, over
// the ws package (Node 20 has no global WebSocket). Needs the host built by
// the CMake build: build/examples/testhost/orvparlon-testhost, or the path in
// ORV_TESTHOST. Skipped, saying so, when it is not there.
const test = require("node:test");
const assert = require("node:assert/strict");
const fs = require("node:fs");
const os = require("node:os");
const path = require("node:path");
const { spawn, spawnSync } = require("node:child_process");
const { OrvParlon, testhostPath: hostPath } = require("./harness.js");
const { OrvParlonError } = require("../orvparlon.js");

const deadlineMs = 15000;
let WebSocketClass = null;
try {
    WebSocketClass = require("ws");
} catch (error) {
    // reported by the skip below
}
const skip = !fs.existsSync(hostPath) ? "no test host at " + hostPath
    : WebSocketClass === null ? "the ws package is not installed" : false;

function withDeadline(label, promise, ms = deadlineMs) {
    let timer;
    return Promise.race([promise, new Promise((_, reject) => {
        timer = setTimeout(() => reject(new Error("timed out waiting for " + label)), ms);
    })]).finally(() => clearTimeout(timer));
}

async function until(label, predicate) {
    const end = Date.now() + deadlineMs;
    while (!predicate()) {
        if (Date.now() > end)
            throw new Error("timed out waiting for " + label);
        await new Promise((resolve) => setTimeout(resolve, 5));
    }
}

// Starts the host and resolves with { url, port, stop } once it listens.
function startHost(t, port = 0) {
    const child = spawn(hostPath, ["--port", String(port)], { stdio: ["ignore", "pipe", "pipe"] });
    const exited = new Promise((resolve) => child.on("exit", (code, signal) => resolve({ code, signal })));
    let stderr = "";
    child.stderr.on("data", (chunk) => { stderr += chunk; });
    const stop = async () => {
        if (child.exitCode === null && child.signalCode === null)
            child.kill("SIGTERM");
        return withDeadline("the host to exit", exited);
    };
    t.after(() => {
        child.kill("SIGCONT");
        child.kill("SIGKILL");
    });
    return withDeadline("the host's listening line", new Promise((resolve, reject) => {
        let out = "";
        child.stdout.on("data", (chunk) => {
            out += chunk;
            const match = /^listening on (ws:\/\/[^\s]+:(\d+)\/)\n/.exec(out);
            if (match)
                resolve({ url: match[1], port: Number(match[2]), stop,
                          pause: () => child.kill("SIGSTOP"), resume: () => child.kill("SIGCONT") });
        });
        exited.then(({ code }) => reject(new Error("host exited with " + code + ": " + stderr)));
    }));
}

test("against the test host", { skip }, async (t) => {
    await t.test("permessage-deflate is agreed with a client that offers it, and carries messages both ways", async (t) => {
        const host = await startHost(t);
        // Has counter.echo return a long text, with a message large enough for
        // the client to compress, and reads how many bytes the answer took on
        // the wire.
        const ask = async (options) => {
            const socket = new WebSocketClass(host.url, options);
            await withDeadline("open", new Promise((resolve, reject) => {
                socket.once("open", resolve);
                socket.once("error", reject);
            }));
            const answers = [];
            socket.on("message", (data) => answers.push({ text: String(data), read: socket._socket.bytesRead }));
            socket.send(JSON.stringify({ type: 3, id: 1 }));
            await until("the init answer", () => answers.length === 1);
            const before = socket._socket.bytesRead;
            const long = "a text long enough to be compressed ".repeat(200);
            socket.send(JSON.stringify({ type: 6, object: "counter", method: "echo", args: [long], id: 2 }));
            await until("the echo", () => answers.length === 2);
            const text = answers[1].text;
            assert.equal(JSON.parse(text).data, long);
            const result = { extensions: socket.extensions, text, wire: answers[1].read - before };
            socket.close();
            return result;
        };
        const offered = await ask({ perMessageDeflate: { threshold: 1024 } });
        const plain = await ask({ perMessageDeflate: false });
        assert.match(offered.extensions, /^permessage-deflate/);
        assert.equal(plain.extensions, "");
        assert.equal(offered.text, plain.text, "the same answer either way");
        assert.ok(offered.wire < offered.text.length / 5, offered.wire + " bytes on the wire for " + offered.text.length);
        assert.ok(plain.wire > plain.text.length, "uncompressed: " + plain.wire);
        await host.stop();
    });

    await t.test("connect() resolves with the published objects; close() ends it", async (t) => {
        const host = await startHost(t);
        const closes = [];
        const channel = await withDeadline("connect", OrvParlon.connect(host.url, {
            WebSocket: WebSocketClass, onclose: (e) => closes.push(e.reason),
        }));
        assert.equal(await withDeadline("add", channel.objects.counter.add(2, 3)), 5);
        const pending = channel.objects.counter.add(4, 5).then(() => "answered", (e) => e.message);
        channel.close();
        assert.equal(await pending, "Call of counter.add failed: the channel was closed");
        assert.deepEqual(closes, ["the channel was closed"]);
        await host.stop();
    });

    await t.test("the host serves its objects' declarations next to the client files", async (t) => {
        const host = await startHost(t);
        const base = "http" + host.url.slice(2);
        const served = await (await withDeadline("the declarations", fetch(base + "orvparlon-types.d.ts"))).text();
        const dir = fs.mkdtempSync(path.join(os.tmpdir(), "parlon-served-"));
        t.after(() => fs.rmSync(dir, { recursive: true, force: true }));
        const file = path.join(dir, "objects.d.ts");
        assert.equal(spawnSync(hostPath, ["--write-types", file]).status, 0);
        assert.equal(served, fs.readFileSync(file, "utf8").replace('from "parlon";', 'from "./orvparlon.js";'));
        for (const name of ["orvparlon.mjs", "orvparlon.d.ts", "orvparlon.d.mts"])
            assert.equal((await withDeadline(name, fetch(base + name))).status, 200, name);
        await host.stop();
    });

    await t.test("a list of numbers goes in, a described struct comes back", async (t) => {
        const host = await startHost(t);
        const client = await withDeadline("connect", OrvParlon.connect(host.url, { WebSocket: WebSocketClass }));
        const counter = client.objects.counter;
        assert.deepEqual(await withDeadline("summarize", counter.summarize([1, 2, 6])),
                         { count: 3, mean: 3, extremes: { max: 6, min: 1 } });
        assert.deepEqual(await withDeadline("summarize", counter.summarize([])),
                         { count: 0, mean: null, extremes: {} });
        client.close();
        const { code } = await host.stop();
        assert.equal(code, 0, "the host exits normally");
    });

    await t.test("a method that throws fails its call; the host answers both clients afterwards", async (t) => {
        const host = await startHost(t);
        const thrower = await withDeadline("connect", OrvParlon.connect(host.url, { WebSocket: WebSocketClass }));
        const other = await withDeadline("connect", OrvParlon.connect(host.url, { WebSocket: WebSocketClass }));
        // The second client keeps calling while the first one's call throws.
        let calling = true;
        const answers = [];
        const keepCalling = (async () => {
            for (let i = 0; calling; ++i)
                answers.push(await withDeadline("add", other.objects.counter.add(i, 1)));
        })();
        await until("the second client's first answers", () => answers.length >= 3);
        const failed = await withDeadline("boom", thrower.objects.counter.boom(-1).then(() => null, (error) => error));
        assert.ok(failed instanceof OrvParlonError, "rejected with an OrvParlonError");
        assert.equal(failed.reason, "methodThrew");
        assert.equal(failed.message, "Call of counter.boom failed: negative");
        const before = answers.length;
        await until("the second client's answers after it", () => answers.length >= before + 3);
        calling = false;
        await keepCalling;
        answers.forEach((answer, i) => assert.equal(answer, i + 1));
        assert.equal(await withDeadline("boom", thrower.objects.counter.boom(4)), 4);
        assert.equal(await withDeadline("add", thrower.objects.counter.add(2, 3)), 5);
        assert.equal(await withDeadline("add", other.objects.counter.add(3, 4)), 7);
        thrower.close();
        other.close();
        const { code } = await host.stop();
        assert.equal(code, 0, "the host exits normally");
    });

    await t.test("connect() to a port nobody listens on rejects", async (t) => {
        const host = await startHost(t);
        await host.stop();
        const error = await withDeadline("the refusal",
            OrvParlon.connect(host.url, { WebSocket: WebSocketClass }).then(() => null, (e) => e));
        assert.ok(error, "connect resolved");
        assert.equal(error.message, "Cannot connect to " + host.url + ": the connection failed");
    });

    await t.test("the host going away rejects pending calls and ends the channel", async (t) => {
        const host = await startHost(t);
        const closes = [];
        const channel = await withDeadline("connect", OrvParlon.connect(host.url, {
            WebSocket: WebSocketClass, onclose: (e) => closes.push(e.reason),
        }));
        await host.stop();
        await until("onclose", () => closes.length === 1);
        assert.match(closes[0], /^the connection (closed with code 1001|failed)$/);
        assert.equal(await channel.objects.counter.add(1, 1).then(() => "answered", (e) => e.reason), "closed");
    });

    await t.test("a call times out while the host is paused; its late answer is ignored", async (t) => {
        const host = await startHost(t);
        const channel = await withDeadline("connect", OrvParlon.connect(host.url, {
            WebSocket: WebSocketClass, timeout: deadlineMs,
        }));
        assert.equal(await channel.objects.counter.add(20, 22), 42);
        host.pause();
        channel.timeout = 20;
        const error = await withDeadline("the timeout", channel.objects.counter.add(1, 2).then(() => null, (e) => e));
        assert.equal(error.message, "Call of counter.add failed: no answer within 20 ms");
        channel.timeout = deadlineMs;
        host.resume();
        // The late answer (id 1) arrives first and finds nobody waiting.
        assert.equal(await withDeadline("a later call", channel.objects.counter.add(3, 4)), 7);
        channel.close();
        await host.stop();
    });

    await t.test("a read after await sees the call's effect, with the default 50 ms batches", async (t) => {
        const host = await startHost(t);
        const channel = await withDeadline("connect", OrvParlon.connect(host.url, { WebSocket: WebSocketClass }));
        const counter = channel.objects.counter;
        const notified = [];
        counter.countChanged.connect((value) => notified.push([value, counter.count]));
        // Several rounds: an answer that merely outran the batch would show in one of them.
        for (let round = 1; round <= 5; ++round) {
            counter.count = 10 * round;
            await withDeadline("increment", counter.increment());
            assert.equal(counter.count, 10 * round + 1, "round " + round);
            await withDeadline("reset", counter.reset());
            assert.equal(counter.count, 0, "round " + round + " after reset");
        }
        for (const [value, read] of notified)
            assert.equal(read, value, "a notify callback reads the value it is told of");
        channel.close();
        await host.stop();
    });

    await t.test("a session resumes across drops at random points of a busy session", async (t) => {
        const host = await startHost(t);
        const seed = Number(process.env.ORV_RESUME_SEED) || Date.now() % 100000;
        let state = seed;
        // A small generator of its own, so that a failing run can be repeated with ORV_RESUME_SEED.
        const random = () => ((state = (state * 1103515245 + 12345) % 2147483648) / 2147483648);
        const label = " (ORV_RESUME_SEED=" + seed + ")";
        const reconnects = [];
        const channel = await withDeadline("connect", OrvParlon.connect(host.url, {
            WebSocket: WebSocketClass, reconnect: { initialDelay: 2, maxDelay: 20 },
            onreconnect: (again, info) => reconnects.push(info.resumed),
        }));
        // Also when an assertion fails: a reconnecting channel would keep the process alive.
        t.after(() => channel.close());
        const counter = channel.objects.counter;
        const seen = [];
        counter.countChanged.connect((value) => seen.push(value));
        const calls = [];
        let increments = 0;
        let drops = 0;
        for (let round = 0; round < 150; ++round) {
            const burst = 1 + Math.floor(random() * 4);
            for (let i = 0; i < burst; ++i) {
                calls.push(counter.add(round, i).then((sum) => {
                    assert.equal(sum, round + i, "add(" + round + ", " + i + ")" + label);
                }, (error) => {
                    // Only a call made while the connection was down may fail; none pending at a drop.
                    assert.equal(error.message, "Call of counter.add failed: the connection is down", label);
                }));
                calls.push(counter.increment().then(() => { ++increments; }, (error) => {
                    assert.equal(error.message, "Call of counter.increment failed: the connection is down", label);
                }));
            }
            if (random() < 0.15 && channel.transport.readyState === WebSocketClass.OPEN) {
                channel.transport.terminate();
                ++drops;
            }
            await new Promise((resolve) => setTimeout(resolve, Math.floor(random() * 4)));
        }
        await withDeadline("every call to settle" + label, Promise.all(calls));
        // A call after the rest, once the channel is back (one made while it is
        // down fails at once): its answer comes after every update before it.
        const end = Date.now() + deadlineMs;
        while (!(await counter.add(0, 0).then(() => true, () => false))) {
            if (Date.now() > end)
                throw new Error("timed out waiting for the channel to be back" + label);
            await new Promise((resolve) => setTimeout(resolve, 5));
        }
        assert.ok(drops > 0 && reconnects.length > 0, "the socket was dropped" + label);
        assert.ok(reconnects.every((resumed) => resumed), "every reconnect resumed the session, none re-initialised" + label);
        assert.equal(channel.objects.counter, counter, "the same proxy" + label);
        assert.equal(counter.count, increments, "each answered increment ran once on the host" + label);
        for (let i = 1; i < seen.length; ++i)
            assert.ok(seen[i] > seen[i - 1], "updates arrive once and in order: " + seen.slice(Math.max(0, i - 3), i + 1) + label);
        channel.close();
        await host.stop();
    });

    await t.test("reconnect: the host stopped and restarted on the same port", async (t) => {
        let host = await startHost(t);
        const events = [];
        const channel = await withDeadline("connect", OrvParlon.connect(host.url, {
            WebSocket: WebSocketClass,
            reconnect: { initialDelay: 20, maxDelay: 200 },
            ondisconnect: () => events.push("disconnect"),
            onreconnect: () => events.push("reconnect"),
        }));
        const counter = channel.objects.counter;
        const seen = [];
        counter.countChanged.connect((value) => seen.push(value));
        counter.count = 5;
        await until("count 5 reported", () => seen.includes(5));
        const echoed = await channel.objects.counter.echo("kept");
        assert.equal(echoed, "kept");

        await host.stop();
        await until("the drop", () => events.includes("disconnect"));
        assert.equal((await counter.add(1, 1).then(() => null, (e) => e)).reason, "dropped");
        host = await startHost(t, host.port);
        await until("the reconnect", () => events.includes("reconnect"));

        assert.equal(channel.objects.counter, counter, "the same proxy");
        assert.equal(counter.count, 0, "the new host's value");
        assert.equal(seen[seen.length - 1], 0, "countChanged told of the new value");
        assert.equal(await withDeadline("add after reconnect", counter.add(2, 3)), 5);
        // The notify callback still runs: property updates flow again.
        counter.increment().catch(() => {});
        await until("count 1 reported", () => seen[seen.length - 1] === 1);
        channel.close();
        await host.stop();
    });
});
