"use strict";
// The test host off localhost's defaults, as clients see it: a token given
// with --token-file (through the JS client over ws, and a page in
// Chromium), and the Host check against a name made to resolve to the
// host. A refused client always gets a status, never a hang. Run through
// scripts/browsertest.sh, which sets ORV_BUILD_DIR.

const { test, after } = require("node:test");
const assert = require("node:assert/strict");
const { spawn, execFileSync } = require("node:child_process");
const fs = require("node:fs");
const os = require("node:os");
const path = require("node:path");
const WebSocket = require("ws");
const { chromium } = require("playwright-core");
const { OrvParlon } = require(path.join(__dirname, "..", "..", "client", "orvparlon.js"));

const buildDir = process.env.ORV_BUILD_DIR;
const deadlineMs = 15000;
const token = "t0ken-" + Math.random().toString(36).slice(2);
const children = [];
const dir = fs.mkdtempSync(path.join(os.tmpdir(), "parlon-hardening-"));
after(() => {
    for (const child of children)
        child.kill("SIGKILL");
    fs.rmSync(dir, { recursive: true, force: true });
});

function withDeadline(label, promise, ms = deadlineMs) {
    let timer;
    return Promise.race([promise, new Promise((_, reject) => {
        timer = setTimeout(() => reject(new Error("timed out after " + ms + " ms waiting for " + label)), ms);
    })]).finally(() => clearTimeout(timer));
}

function startTestHost(args) {
    const program = path.join(buildDir, "examples/testhost/orvparlon-testhost");
    const child = spawn(program, ["--port", "0", ...args], { stdio: ["ignore", "pipe", "pipe"] });
    children.push(child);
    const host = { child, stderr: "" };
    child.stderr.on("data", (chunk) => { host.stderr += chunk; });
    return withDeadline("the test host's listening line", new Promise((resolve, reject) => {
        let out = "";
        child.stdout.on("data", (chunk) => {
            out += chunk;
            const match = /^listening on wss?:\/\/127\.0\.0\.1:(\d+)\/$/m.exec(out);
            if (match)
                resolve({ ...host, port: Number(match[1]), get stderr() { return host.stderr; } });
        });
        child.on("exit", (code) => reject(new Error("test host exited with " + code + ": " + host.stderr)));
    }));
}

// A ws class that sends `headers` with its handshake (and takes other options of ws).
function webSocketWith(headers, more = {}) {
    return class extends WebSocket {
        constructor(url, protocols) {
            super(url, protocols, { headers, ...more });
        }
    };
}

// A self-signed certificate for 127.0.0.1 and localhost, made now.
function makeCertificate() {
    const cert = path.join(dir, "cert.pem");
    const key = path.join(dir, "key.pem");
    execFileSync("openssl", ["req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "1", "-subj", "/CN=localhost",
                             "-addext", "subjectAltName=DNS:localhost,IP:127.0.0.1", "-keyout", key, "-out", cert],
                 { stdio: "ignore" });
    return { cert, key };
}

// The HTTP status a ws handshake is answered with (101 when it opens).
function handshakeStatus(url, headers = {}) {
    return withDeadline("the handshake's answer", new Promise((resolve) => {
        const socket = new WebSocket(url, { headers });
        socket.on("open", () => { socket.close(); resolve(101); });
        socket.on("unexpected-response", (request, response) => { resolve(response.statusCode); request.destroy(); });
        socket.on("error", () => {});
    }));
}

test("a token from --token-file: the JS client with it is served, without it refused with 401", async () => {
    assert.ok(buildDir, "ORV_BUILD_DIR is not set: run through scripts/browsertest.sh");
    const file = path.join(dir, "token");
    fs.writeFileSync(file, token + "\n");
    const host = await startTestHost(["--token-file", file]);
    const url = "ws://127.0.0.1:" + host.port + "/";
    const ways = [
        ["query", url + "?token=" + token, WebSocket],
        ["bearer", url, webSocketWith({ Authorization: "Bearer " + token })],
        ["cookie", url, webSocketWith({ Cookie: "parlon_token=" + token })],
    ];
    for (const [label, target, WebSocketClass] of ways) {
        const channel = await withDeadline("connect with the token as " + label,
                                           OrvParlon.connect(target, { WebSocket: WebSocketClass }));
        assert.equal(await withDeadline("add", channel.objects.counter.add(2, 3)), 5, label);
        channel.close();
    }
    assert.equal(await handshakeStatus(url), 401);
    assert.equal(await handshakeStatus(url + "?token=wrong"), 401);
    assert.equal((await fetch("http://127.0.0.1:" + host.port + "/orvparlon.js")).status, 401);
    assert.equal((await fetch("http://127.0.0.1:" + host.port + "/orvparlon.js?token=" + token)).status, 200);
    // Refused, connect() fails instead of waiting.
    await assert.rejects(withDeadline("connect without the token", OrvParlon.connect(url, { WebSocket, timeout: 5000 })));
    assert.ok(!host.stderr.includes(token), "the token was logged: " + host.stderr);
    assert.match(host.stderr, /authentication failed \(401\)/);
});

test("Chromium: a page with the token works, one without gets 401, a rebound name 421", async () => {
    const root = path.join(dir, "site");
    fs.mkdirSync(root, { recursive: true });
    fs.writeFileSync(path.join(root, "index.html"), `<!doctype html><title>token page</title>
        <script src="/orvparlon.js${"?token=" + token}"></script>
        <script>
          const socket = new WebSocket("ws://" + location.host + "/" + location.search);
          socket.onopen = () => new OrvParlon(socket, (channel) => {
              channel.objects.counter.add(20, 22).then((sum) => { document.body.dataset.result = String(sum); });
          });
          socket.onclose = () => { document.body.dataset.result ??= "closed"; };
        </script>`);
    const file = path.join(dir, "token");
    fs.writeFileSync(file, token + "\n");
    const host = await startTestHost(["--token-file", file, "--root", root]);
    const chromiumPath = execFileSync("sh", ["-c", "command -v chromium || command -v chromium-browser"],
                                      { encoding: "utf8" }).trim();
    const browser = await chromium.launch({
        executablePath: chromiumPath,
        args: ["--no-sandbox", "--host-resolver-rules=MAP rebound.example 127.0.0.1"],
    });
    try {
        const page = await browser.newPage();
        page.setDefaultTimeout(deadlineMs);
        const base = "http://127.0.0.1:" + host.port + "/";
        const withToken = await page.goto(base + "?token=" + token);
        assert.equal(withToken.status(), 200);
        await page.waitForFunction(() => document.body.dataset.result !== undefined, null, { timeout: deadlineMs });
        assert.equal(await page.evaluate(() => document.body.dataset.result), "42");
        const without = await page.goto(base);
        assert.equal(without.status(), 401);
        const rebound = await page.goto("http://rebound.example:" + host.port + "/?token=" + token);
        assert.equal(rebound.status(), 421);
    } finally {
        await browser.close();
    }
});

test("TLS: the JS client over wss:// with the test certificate, Chromium over https:// and wss://", async () => {
    const { cert, key } = makeCertificate();
    const root = path.join(dir, "tls-site");
    fs.mkdirSync(root, { recursive: true });
    fs.writeFileSync(path.join(root, "index.html"), `<!doctype html><title>tls page</title>
        <script src="/orvparlon.js"></script>
        <script>
          const socket = new WebSocket("wss://" + location.host + "/");
          socket.onopen = () => new OrvParlon(socket, (channel) => {
              channel.objects.counter.add(40, 2).then((sum) => { document.body.dataset.result = location.protocol + sum; });
          });
          socket.onclose = () => { document.body.dataset.result ??= "closed"; };
        </script>`);
    const host = await startTestHost(["--tls-cert", cert, "--tls-key", key, "--root", root]);
    const url = "wss://127.0.0.1:" + host.port + "/";
    // Trusting the test certificate as its own authority.
    const trusting = webSocketWith({}, { ca: fs.readFileSync(cert) });
    const channel = await withDeadline("connect over wss", OrvParlon.connect(url, { WebSocket: trusting }));
    assert.equal(await withDeadline("add", channel.objects.counter.add(2, 3)), 5);
    channel.close();
    // A client that does not trust it is refused in the handshake, not left waiting.
    await assert.rejects(withDeadline("connect without trusting the certificate",
                                      OrvParlon.connect(url, { WebSocket, timeout: 5000 })));

    const chromiumPath = execFileSync("sh", ["-c", "command -v chromium || command -v chromium-browser"],
                                      { encoding: "utf8" }).trim();
    const browser = await chromium.launch({ executablePath: chromiumPath,
                                            args: ["--no-sandbox", "--ignore-certificate-errors"] });
    try {
        const page = await browser.newPage({ ignoreHTTPSErrors: true });
        page.setDefaultTimeout(deadlineMs);
        const answer = await page.goto("https://127.0.0.1:" + host.port + "/");
        assert.equal(answer.status(), 200);
        await page.waitForFunction(() => document.body.dataset.result !== undefined, null, { timeout: deadlineMs });
        assert.equal(await page.evaluate(() => document.body.dataset.result), "https:42");
    } finally {
        await browser.close();
    }
});
