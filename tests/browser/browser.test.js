"use strict";
// Browser tests in headless Chromium: the demo page served by the demo host,
// the inspector against the test host, and pages of other origins refused or
// (allow-listed) accepted. Run through scripts/browsertest.sh, which passes
//   ORV_BUILD_DIR        the build folder holding the two host programs
//   ORV_SCREENSHOT_DIR   where to write demo.png and inspector.png
// Every wait has a deadline; a failure says what was awaited.

const { test, before, after } = require("node:test");
const assert = require("node:assert/strict");
const { spawn, execFileSync } = require("node:child_process");
const fs = require("node:fs");
const http = require("node:http");
const os = require("node:os");
const path = require("node:path");
const { chromium } = require("playwright-core");

const buildDir = process.env.ORV_BUILD_DIR;
const screenshotDir = process.env.ORV_SCREENSHOT_DIR;
const startTimeoutMs = 20000;
const waitTimeoutMs = 15000;
const testTimeoutMs = 90000;

const hosts = [];
const servers = [];
let browser = null;

function findChromium() {
    for (const name of ["chromium", "chromium-browser"]) {
        try {
            return execFileSync("sh", ["-c", "command -v " + name], { encoding: "utf8" }).trim();
        } catch (error) {
            // try the next name
        }
    }
    throw new Error("chromium not found on PATH (scripts/setup.sh installs the Debian package chromium)");
}

// Starts a host program and resolves with the URL of its first line.
function startHost(program, args, firstLine) {
    return new Promise((resolve, reject) => {
        const child = spawn(program, args, { stdio: ["ignore", "pipe", "pipe"] });
        const host = { child, stderr: "", exited: false };
        hosts.push(host);
        let stdout = "";
        const timer = setTimeout(() => reject(new Error(path.basename(program) + " printed no '" + firstLine
                                                        + "' line within " + startTimeoutMs + " ms")),
                                 startTimeoutMs);
        child.stderr.on("data", (chunk) => { host.stderr += chunk; });
        child.stdout.on("data", (chunk) => {
            stdout += chunk;
            const match = new RegExp("^" + firstLine + " (\\S+)$", "m").exec(stdout);
            if (match) {
                clearTimeout(timer);
                resolve({ url: match[1], host });
            }
        });
        child.on("exit", (code, signal) => {
            host.exited = true;
            clearTimeout(timer);
            reject(new Error(path.basename(program) + " exited (" + (code ?? signal) + ") before listening: " + host.stderr));
        });
    });
}

async function newPage() {
    const context = await browser.newContext({ viewport: { width: 1200, height: 900 } });
    const page = await context.newPage();
    page.setDefaultTimeout(waitTimeoutMs);
    const errors = [];
    page.on("pageerror", (error) => errors.push(String(error)));
    page.on("console", (message) => {
        if (message.type() === "error")
            errors.push(message.text());
    });
    return { page, errors, close: () => context.close() };
}

// page.waitForFunction with a message that names what did not happen.
async function waitUntil(page, label, fn, arg) {
    try {
        await page.waitForFunction(fn, arg, { timeout: waitTimeoutMs });
    } catch (error) {
        throw new Error("timed out after " + waitTimeoutMs + " ms waiting for " + label);
    }
}

async function text(page, selector) {
    return (await page.locator(selector).textContent()).trim();
}

function screenshot(page, name) {
    if (!screenshotDir)
        return Promise.resolve();
    fs.mkdirSync(screenshotDir, { recursive: true });
    return page.screenshot({ path: path.join(screenshotDir, name), fullPage: true });
}

let demo = null;
let testhost = null;
let allowedPort = 0;
let foreignPort = 0;
let rootDir = null;

before(async () => {
    assert.ok(buildDir, "ORV_BUILD_DIR is not set: run through scripts/browsertest.sh");
    const foreignPage = (hostPort) => `<!doctype html><title>foreign</title>
        <script src="http://127.0.0.1:${hostPort}/orvparlon.js"></script>
        <script>
          const socket = new WebSocket("ws://127.0.0.1:${hostPort}/");
          let opened = false;
          socket.onopen = () => {
            opened = true;
            new OrvParlon(socket, (channel) => { document.body.dataset.result = "connected:" + Object.keys(channel.objects).join(","); });
          };
          socket.onclose = () => { if (!opened) document.body.dataset.result = "refused"; };
        </script>`;
    // The page servers need the host's port and the host the page's origin:
    // the servers start first and learn the port through a late-bound page.
    let hostPort = 0;
    const lateHtml = () => foreignPage(hostPort);
    const makeServer = () => new Promise((resolve) => {
        const server = http.createServer((request, response) => {
            response.writeHead(200, { "Content-Type": "text/html; charset=utf-8" });
            response.end(lateHtml());
        });
        servers.push(server);
        server.listen(0, "127.0.0.1", () => resolve(server.address().port));
    });
    allowedPort = await makeServer();
    foreignPort = await makeServer();
    // A page the test host serves itself (--root): same-origin, so accepted as it is.
    rootDir = fs.mkdtempSync(path.join(os.tmpdir(), "orvbrowser-"));
    fs.writeFileSync(path.join(rootDir, "index.html"), `<!doctype html><title>own page</title>
        <script src="/orvparlon.js"></script>
        <script>
          const socket = new WebSocket("ws://" + location.host + "/");
          socket.onopen = () => new OrvParlon(socket, (channel) => {
            document.body.dataset.result = "connected:" + Object.keys(channel.objects).join(",");
          });
          socket.onclose = () => { if (!document.body.dataset.result) document.body.dataset.result = "refused"; };
        </script>`);

    // A busy session whose socket the page closes at random points: every
    // call pending at a drop is answered after the reconnect, each update
    // arrives once and in order, and the page keeps its proxies.
    fs.writeFileSync(path.join(rootDir, "resume.html"), `<!doctype html><title>resume</title><link rel="icon" href="data:,">
        <script src="/orvparlon.js"></script>
        <script>
          (async () => {
            const problems = [];
            const down = (error) => { if (!/the connection is down$/.test(error.message)) problems.push(error.message); };
            const reconnects = [];
            const channel = await OrvParlon.connect("ws://" + location.host + "/", {
              reconnect: { initialDelay: 2, maxDelay: 20 },
              onreconnect: (again, info) => reconnects.push(info.resumed),
            });
            const counter = channel.objects.counter;
            const base = counter.count;
            const seen = [];
            counter.countChanged.connect((value) => seen.push(value));
            let increments = 0;
            let drops = 0;
            const calls = [];
            for (let round = 0; round < 100; ++round) {
              for (let i = 0; i < 3; ++i) {
                calls.push(counter.add(round, i).then((sum) => { if (sum !== round + i) problems.push("add gave " + sum); }, down));
                calls.push(counter.increment().then(() => { ++increments; }, down));
              }
              if (Math.random() < 0.15 && channel.transport.readyState === WebSocket.OPEN) {
                channel.transport.close();
                ++drops;
              }
              await new Promise((resolve) => setTimeout(resolve, Math.random() * 4));
            }
            await Promise.all(calls);
            while (!(await counter.add(0, 0).then(() => true, () => false)))
              await new Promise((resolve) => setTimeout(resolve, 5));
            if (drops === 0 || reconnects.length === 0)
              problems.push("no drop");
            if (!reconnects.every((resumed) => resumed))
              problems.push("a reconnect initialised again: " + reconnects);
            if (channel.objects.counter !== counter)
              problems.push("a new proxy");
            if (counter.count !== base + increments)
              problems.push("count " + counter.count + " after " + increments + " answered increments from " + base);
            for (let i = 1; i < seen.length; ++i) {
              if (!(seen[i] > seen[i - 1]))
                problems.push("updates out of order: " + seen.slice(i - 1, i + 1));
            }
            channel.close();
            document.body.dataset.result = problems.length ? problems.join("; ") : "resumed " + reconnects.length;
          })().catch((error) => { document.body.dataset.result = "failed: " + error.message; });
        </script>`);

    [demo, testhost] = await Promise.all([
        startHost(path.join(buildDir, "examples/demo/orvparlon-demo"), ["--port", "0"], "open"),
        // Allow-listed as localhost, loaded as 127.0.0.1: the loopback spellings match.
        startHost(path.join(buildDir, "examples/testhost/orvparlon-testhost"),
                  ["--port", "0", "--allow-origin", "http://localhost:" + allowedPort, "--root", rootDir], "listening on"),
    ]);
    hostPort = Number(new URL(testhost.url).port);
    browser = await chromium.launch({
        executablePath: findChromium(),
        headless: true,
        timeout: startTimeoutMs,
        args: ["--disable-gpu", "--disable-quic", "--no-first-run", "--disable-background-networking",
               "--disable-component-update", "--disable-sync"],
    });
});

after(async () => {
    if (browser)
        await browser.close().catch(() => {});
    for (const host of hosts) {
        if (!host.exited)
            host.child.kill("SIGTERM");
    }
    for (const server of servers)
        server.close();
    if (rootDir)
        fs.rmSync(rootDir, { recursive: true, force: true });
});

// Host output arrives through a pipe: wait for it instead of assuming it is there.
async function waitForOutput(host, pattern, label) {
    const deadline = Date.now() + waitTimeoutMs;
    while (!pattern.test(host.stderr)) {
        if (Date.now() > deadline)
            throw new Error("timed out waiting for the host to report " + label + "; it wrote: " + host.stderr);
        await new Promise((resolve) => setTimeout(resolve, 20));
    }
}

test("the demo page shows live state, calls, signals, returned objects and late answers", { timeout: testTimeoutMs }, async () => {
    const { page, errors, close } = await newPage();
    assert.match(demo.url, /^http:\/\/127\.0\.0\.1:\d+\/$/, "the demo's first line names its page");
    await page.goto(demo.url);
    await waitUntil(page, "the demo page to connect and initialise", () => document.body.dataset.ready === "true");
    assert.equal(await text(page, "#status"), "connected");

    // A property that changes by itself.
    const first = await text(page, "#temperature");
    assert.match(first, /^\d+\.\d\d$/);
    await waitUntil(page, "the temperature to change", (old) => document.getElementById("temperature").textContent !== old, first);

    // Methods: a default-looking overload, and overloads chosen by type.
    await page.fill("#greet-name", "Ada");
    await page.click("#greet");
    await waitUntil(page, "greet(\"Ada\")'s result", () => document.getElementById("greet-result").textContent === "Hello, Ada!");
    await page.fill("#greet-name", "");
    await page.click("#greet");
    await waitUntil(page, "greet()'s result", () => document.getElementById("greet-result").textContent === "Hello, world!");
    for (const [method, expected] of [["describe", "describe(double): 2.5"], ["describe", "describe(OrvString): text"],
                                      ["describe(int)", "describe(int): 3"]]) {
        await page.locator(`button.describe[data-method='${method}']`).nth(expected.includes("OrvString") ? 1 : 0).click();
        await waitUntil(page, "the result " + expected,
                        (want) => document.getElementById("describe-result").textContent === want, expected);
    }

    // A writable property, written and shown back by its notify signal.
    await page.fill("#title-input", "Parlon demo: live objects in a page");
    await page.click("#title-set");
    await waitUntil(page, "the new title", () => document.getElementById("title-view").textContent === "Parlon demo: live objects in a page");

    // A signal with arguments.
    await page.click("#post");
    await waitUntil(page, "the messagePosted signal", () => document.querySelector("#messages li") !== null);
    assert.equal(await text(page, "#messages li"), "#1 page: Hello from the page");

    // A returned object: created, watched to the end, deleted.
    await page.fill("#task-name", "quick");
    await page.fill("#task-steps", "5");
    await page.click("#start-task");
    await waitUntil(page, "the returned task in the list", () => document.querySelectorAll("#tasks li").length === 1);
    await waitUntil(page, "the task to complete", () => document.querySelector("#tasks li.completed") !== null);
    assert.equal(await text(page, "#tasks li .name"), "quick");
    // A method of the returned object.
    await page.click("#tasks li button.restart");
    await waitUntil(page, "the restarted task to start over", () => document.querySelector("#tasks li.completed") === null);
    await waitUntil(page, "the restarted task to complete again", () => document.querySelector("#tasks li.completed") !== null);
    await page.click("#tasks li button.delete");
    await waitUntil(page, "the deleted task to leave the list", () => document.querySelectorAll("#tasks li").length === 0);

    // A future answered later.
    await page.click("#slow-sum");
    assert.equal(await text(page, "#sum-result"), "waiting…");
    await waitUntil(page, "the future's late answer", () => document.getElementById("sum-result").dataset.state === "done");
    assert.equal(await text(page, "#sum-result"), "42");

    // A state worth a picture: tasks under way, a message, a late answer.
    await page.fill("#task-name", "upload");
    await page.fill("#task-steps", "40");
    await page.click("#start-task");
    await page.fill("#task-name", "backup");
    await page.fill("#task-steps", "200");
    await page.click("#start-task");
    await page.fill("#message", "Signals carry their arguments");
    await page.click("#post");
    await waitUntil(page, "the tasks to be under way", () => {
        const bars = document.querySelectorAll("#tasks progress");
        return bars.length === 2 && bars[0].value >= 30;
    });
    await screenshot(page, "demo.png");

    assert.deepEqual(errors, [], "the page logged errors");
    await close();
});

test("the inspector lists the test host's objects and drives them", { timeout: testTimeoutMs }, async () => {
    const { page, errors, close } = await newPage();
    const inspectorUrl = testhost.url.replace(/^ws:/, "http:") + "inspector/";
    await page.goto(inspectorUrl);
    await waitUntil(page, "the inspector to list the host's objects", () => document.body.dataset.ready === "true");
    const counter = page.locator('section[data-object="counter"]');
    assert.equal(await counter.count(), 1, "the inspector lists counter");
    assert.equal(await text(page, 'section[data-object="counter"] tr[data-property="count"] .value'), "0");
    assert.equal(await text(page, 'section[data-object="counter"] tr[data-property="objectName"] .value'), '"counter"');
    assert.match(await text(page, 'section[data-object="counter"] tr[data-enum="Mode"]'), /Slow = 0, Fast = 1/);

    await counter.locator('tr[data-method="increment()"] button.call').click();
    await waitUntil(page, "count to show 1 after increment",
                    () => document.querySelector('section[data-object="counter"] tr[data-property="count"] .value').textContent === "1");

    const add = counter.locator('tr[data-method="add(int,int)"]');
    await add.locator("input.arg").nth(0).fill("2");
    await add.locator("input.arg").nth(1).fill("3");
    await add.locator("button.call").click();
    await waitUntil(page, "add(2, 3)'s result",
                    () => document.querySelector('section[data-object="counter"] tr[data-method="add(int,int)"] .result').textContent === "= 5");

    // A signal connected from the inspector logs its emissions with arguments.
    // countChanged is the notify signal of count: listed with the signals all the same.
    await counter.locator('tr[data-signal="countChanged"] input.connect').check();
    await counter.locator('tr[data-method="increment()"] button.call').click();
    await waitUntil(page, "the countChanged emission in the log",
                    () => [...document.querySelectorAll("#log li")].some((li) => li.textContent.endsWith("counter.countChanged 2")));
    // Writing a property from the inspector.
    await counter.locator('tr[data-property="count"] input.edit').fill("40");
    await counter.locator('tr[data-property="count"] button.write').click();
    await waitUntil(page, "count to show 40 after writing it",
                    () => document.querySelector('section[data-object="counter"] tr[data-property="count"] .value').textContent === "40");
    await screenshot(page, "inspector.png");

    // A void result, a null result and a failed call each show as what they are.
    const outcomes = [
        { method: "increment()", args: [], shown: "done (no result)", outcome: "void" },
        { method: "echo(OrvVariant)", args: ["null"], shown: "= null", outcome: "value" },
        { method: "boom(int)", args: ["-1"], shown: "failed (methodThrew): Call of counter.boom(int) failed: negative",
          outcome: "error" },
    ];
    for (const row of outcomes) {
        const method = counter.locator(`tr[data-method="${row.method}"]`);
        for (let i = 0; i < row.args.length; ++i)
            await method.locator("input.arg").nth(i).fill(row.args[i]);
        await method.locator("button.call").click();
        await waitUntil(page, row.method + "'s outcome", (name) => document.querySelector(
            `section[data-object="counter"] tr[data-method="${name}"] .result`).dataset.outcome !== undefined, row.method);
        assert.equal(await text(page, `section[data-object="counter"] tr[data-method="${row.method}"] .result`), row.shown);
        assert.equal(await method.locator(".result").getAttribute("data-outcome"), row.outcome);
    }

    assert.deepEqual(errors, [], "the inspector logged errors");
    await close();
});

test("the demo page fits a phone and refuses a task of negative duration", { timeout: testTimeoutMs }, async () => {
    const context = await browser.newContext({ viewport: { width: 390, height: 844 } });
    const page = await context.newPage();
    page.setDefaultTimeout(waitTimeoutMs);
    await page.goto(demo.url);
    await waitUntil(page, "the demo page to connect and initialise", () => document.body.dataset.ready === "true");
    assert.equal(await page.evaluate(() => document.documentElement.scrollWidth), 390, "no sideways scrolling");
    await page.fill("#task-steps", "-5");
    await page.click("#start-task");
    await waitUntil(page, "the refusal", () => document.getElementById("task-error").textContent !== "");
    assert.equal(await text(page, "#task-error"), "A task needs a whole number of steps, at least 1.");
    assert.equal(await page.locator("#tasks li").count(), 0, "no task was started");
    await context.close();
});

test("the inspector marks read-only properties, names parameters and shows a refused write", { timeout: testTimeoutMs }, async () => {
    const { page, errors, close } = await newPage();
    await page.goto(demo.url + "inspector/");
    await waitUntil(page, "the inspector to list the demo's objects", () => document.body.dataset.ready === "true");
    const sensor = page.locator('section[data-object="sensor"]');
    assert.equal(await sensor.locator('tr[data-property="temperature"][data-readonly="true"] .badge').textContent(), "read-only");
    assert.equal(await sensor.locator('tr[data-property="temperature"] input.edit').count(), 0, "no editor for it");
    assert.equal(await sensor.locator('tr[data-property="interval"][data-readonly]').count(), 0, "interval is writable");
    const sum = page.locator('section[data-object="demo"] tr[data-method="slowSum(int,int)"] label.param');
    assert.deepEqual(await sum.allTextContents(), ["a ", "b "]);
    await close();

    // Against the test host: a write the host cannot convert is refused.
    const second = await newPage();
    await second.page.goto(testhost.url.replace(/^ws:/, "http:") + "inspector/");
    await waitUntil(second.page, "the inspector to list the test host's objects", () => document.body.dataset.ready === "true");
    const count = second.page.locator('section[data-object="counter"] tr[data-property="count"]');
    const before = (await count.locator(".value").textContent()).trim();
    await count.locator("input.edit").fill('"not a number"');
    await count.locator("button.write").click();
    await waitUntil(second.page, "the write to show as refused",
                    () => document.querySelector('section[data-object="counter"] tr[data-property="count"] .refused').textContent !== "");
    assert.equal(await count.locator(".refused").textContent(), 'refused: "not a number" (the host kept its value)');
    assert.equal((await count.locator(".value").textContent()).trim(), before, "the host's value is shown again");
    assert.deepEqual([...errors, ...second.errors], [], "the inspector logged errors");
    await second.close();
});

test("the inspector says why it cannot connect", { timeout: testTimeoutMs }, async () => {
    const { page, close } = await newPage();
    // The demo's inspector page, aimed at the test host, which refuses the demo's origin with 403.
    await page.goto(demo.url + "inspector/?url=" + encodeURIComponent(testhost.url));
    await waitUntil(page, "the explanation", () => /refused this page/.test(document.getElementById("status").textContent));
    assert.equal(await text(page, "#status"), "cannot connect to " + testhost.url + ": the host refused this page (1006)."
                 + " A host accepts pages of its own address and of the origins it allows (--allow-origin "
                 + new URL(demo.url).origin + ").");
    await close();
});

test("the inspector shows returned objects as new entries and destroyed ones as destroyed", { timeout: testTimeoutMs }, async () => {
    const { page, errors, close } = await newPage();
    await page.goto(demo.url + "inspector/");
    await waitUntil(page, "the inspector to list the demo's objects", () => document.body.dataset.ready === "true");
    const start = page.locator('section[data-object="demo"] tr[data-method="startTask(OrvString,int)"]');
    await start.locator("input.arg").nth(0).fill("inspected");
    await start.locator("input.arg").nth(1).fill("3");
    await start.locator("button.call").click();
    await waitUntil(page, "the returned task as a new entry", () => document.querySelectorAll("section.object").length === 3);
    const task = page.locator("section.object").nth(2);
    assert.match(await task.getAttribute("data-object"), /^\{[0-9a-f-]{36}\}$/, "a wrapped object's generated id");
    await waitUntil(page, "the task's progress to reach 100",
                    () => document.querySelectorAll("section.object")[2].querySelector('tr[data-property="progress"] .value').textContent === "100");
    await task.locator('tr[data-method="deleteLater()"] button.call').click();
    await waitUntil(page, "the deleted task to show as destroyed",
                    () => document.querySelectorAll("section.object")[2].classList.contains("destroyed"));
    assert.deepEqual(errors, [], "the inspector logged errors");
    await close();
});

test("a page keeps its proxies across dropped connections: the session resumes", { timeout: testTimeoutMs }, async () => {
    const { page, errors, close } = await newPage();
    await page.goto(testhost.url.replace(/^ws:/, "http:") + "resume.html");
    await waitUntil(page, "the busy session to finish", () => document.body.dataset.result !== undefined);
    assert.match(await page.evaluate(() => document.body.dataset.result), /^resumed \d+$/);
    assert.deepEqual(errors, [], "the page logged errors");
    await close();
});

test("a page of a foreign origin is refused; the host's own and allow-listed pages are accepted", { timeout: testTimeoutMs }, async () => {
    const pages = [
        ["a page of another origin", "http://127.0.0.1:" + foreignPort + "/", "refused"],
        ["a page allow-listed as localhost, loaded as 127.0.0.1", "http://127.0.0.1:" + allowedPort + "/", "connected:counter"],
        ["a page the host serves itself", testhost.url.replace(/^ws:/, "http:"), "connected:counter"],
    ];
    for (const [label, url, expected] of pages) {
        const { page, close } = await newPage();
        await page.goto(url);
        await waitUntil(page, label + " to be " + expected, () => document.body.dataset.result !== undefined);
        assert.equal(await page.evaluate(() => document.body.dataset.result), expected, label);
        await close();
    }
    await waitForOutput(testhost.host, new RegExp("origin http://127\\.0\\.0\\.1:" + foreignPort + " is not allowed"),
                        "the refused origin");
});
