"use strict";
// Both forms of the client in headless Chromium: the ES module (made from the
// script as the build makes it) imported by a page, and the classic script
// loaded by <script src>, each sending its init over a page-side transport.
// Skipped, saying so, without chromium or playwright-core.
const test = require("node:test");
const assert = require("node:assert/strict");
const fs = require("node:fs");
const http = require("node:http");
const os = require("node:os");
const path = require("node:path");
const { spawnSync } = require("node:child_process");

const clientDir = path.join(__dirname, "..");
const deadlineMs = 30000;

function findChromium() {
    for (const name of ["chromium", "chromium-browser"]) {
        const found = spawnSync("sh", ["-c", "command -v " + name], { encoding: "utf8" });
        if (found.status === 0)
            return found.stdout.trim();
    }
    return null;
}
let playwright = null;
try {
    playwright = require("playwright-core");
} catch (error) {
    // reported by the skip below
}
const chromiumPath = findChromium();
const skip = playwright === null ? "playwright-core is not installed"
    : chromiumPath === null ? "chromium not found on PATH"
    : spawnSync("cmake", ["--version"]).status !== 0 ? "cmake not found (it makes the module form)" : false;

const pages = {
    "/module.html": '<script type="module">\n'
        + 'import OrvParlon, { OrvParlonMessageTypes } from "./orvparlon.mjs";\n'
        + "const sent = [];\n"
        + "new OrvParlon({ send: (text) => sent.push(text) });\n"
        + "window.result = { sent, connect: typeof OrvParlon.connect, response: OrvParlonMessageTypes.response,\n"
        + "                  globals: typeof window.OrvObject };\n"
        + "</script>",
    "/classic.html": '<script src="./orvparlon.js"></script>\n<script>\n'
        + "const sent = [];\n"
        + "new OrvParlon({ send: (text) => sent.push(text) });\n"
        + "window.result = { sent, connect: typeof OrvParlon.connect, response: OrvParlonMessageTypes.response,\n"
        + "                  globals: typeof window.OrvObject };\n"
        + "</script>",
};

test("the client's two forms in headless Chromium", { skip, timeout: deadlineMs * 2 }, async (t) => {
    const dir = fs.mkdtempSync(path.join(os.tmpdir(), "parlon-browser-"));
    t.after(() => fs.rmSync(dir, { recursive: true, force: true }));
    const modulePath = path.join(dir, "orvparlon.mjs");
    const made = spawnSync("cmake", ["-DINPUT=" + path.join(clientDir, "orvparlon.js"), "-DOUTPUT=" + modulePath,
                                     "-P", path.join(clientDir, "orvparlonmodule.cmake")], { encoding: "utf8" });
    assert.equal(made.status, 0, made.stderr);
    const files = {
        "/orvparlon.mjs": fs.readFileSync(modulePath, "utf8"),
        "/orvparlon.js": fs.readFileSync(path.join(clientDir, "orvparlon.js"), "utf8"),
    };
    const server = http.createServer((request, response) => {
        const page = pages[request.url];
        const script = files[request.url];
        if (page === undefined && script === undefined) {
            response.writeHead(404).end();
            return;
        }
        response.writeHead(200, { "Content-Type": page !== undefined ? "text/html" : "text/javascript" });
        response.end(page !== undefined ? page : script);
    });
    await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
    t.after(() => server.close());
    const base = "http://127.0.0.1:" + server.address().port;

    const browser = await playwright.chromium.launch({ executablePath: chromiumPath, headless: true, timeout: deadlineMs });
    t.after(() => browser.close());
    const cases = [
        { page: "/module.html", globals: "undefined" },
        { page: "/classic.html", globals: "function" },
    ];
    for (const c of cases) {
        await t.test(c.page, async () => {
            const page = await browser.newPage();
            const errors = [];
            page.on("pageerror", (error) => errors.push(String(error)));
            await page.goto(base + c.page, { timeout: deadlineMs });
            await page.waitForFunction(() => window.result !== undefined, null, { timeout: deadlineMs });
            const result = await page.evaluate(() => window.result);
            assert.deepEqual(errors, []);
            assert.deepEqual(result, { sent: ['{"type":3,"id":0}'], connect: "function", response: 10,
                                       globals: c.globals });
            await page.close();
        });
    }
});
