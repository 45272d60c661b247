"use strict";
// The demo page in headless Chromium, through a NATS cluster instead of the
// demo host's WebSocket: the page connects to node B with nats.ws, the demo
// host serves through node A. Run through scripts/browsertest.sh.
const { test } = require("node:test");
const assert = require("node:assert/strict");
const { execFileSync } = require("node:child_process");
const { chromium } = require("playwright-core");
const nats = require("../nats/natscluster.js");

const waitTimeoutMs = 15000;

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

async function waitUntil(page, label, fn, arg) {
    try {
        await page.waitForFunction(fn, arg, { timeout: waitTimeoutMs });
    } catch (error) {
        throw new Error("timed out after " + waitTimeoutMs + " ms waiting for " + label);
    }
}

test("the demo page over NATS", { skip: nats.skipReason(), timeout: 90000 }, async (t) => {
    t.after(nats.stopAll);
    const [a, b] = await nats.startCluster(2);
    const demo = await nats.startHost([a.url], "demo", { program: "demo", args: ["--port", "0"] });
    const browser = await chromium.launch({ executablePath: findChromium(), headless: true,
                                            args: ["--disable-gpu", "--no-first-run", "--disable-background-networking"] });
    t.after(() => browser.close());
    const page = await browser.newPage();
    const errors = [];
    page.on("pageerror", (error) => errors.push(String(error)));
    page.on("console", (message) => {
        if (message.type() === "error")
            errors.push(message.text());
    });

    await page.goto(demo.url + "?nats=" + encodeURIComponent(b.wsUrl) + "&name=demo");
    await waitUntil(page, "the demo page to connect through NATS and initialise",
                    () => document.body.dataset.ready === "true");
    assert.equal((await page.locator("#status").textContent()).trim(), "connected");

    // A property the host changes by itself arrives; a call is answered.
    const first = (await page.locator("#temperature").textContent()).trim();
    assert.match(first, /^\d+\.\d\d$/);
    await waitUntil(page, "the temperature to change",
                    (old) => document.getElementById("temperature").textContent !== old, first);
    await page.fill("#greet-name", "Ada");
    await page.click("#greet");
    await waitUntil(page, "greet(\"Ada\")'s answer",
                    () => document.getElementById("greet-result").textContent === "Hello, Ada!");
    // A property written by the page comes back as every page sees it.
    await page.fill("#title-input", "over NATS");
    await page.click("#title-set");
    await waitUntil(page, "the new title", () => document.getElementById("title-view").textContent === "over NATS");
    assert.deepEqual(errors, [], "the page logged no errors");
});
