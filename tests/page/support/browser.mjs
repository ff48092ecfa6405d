// Headless Chromium for page tests, and fixture pages served on a made-up origin.
import { chromium } from 'playwright-core';
import { readFile, readdir } from 'node:fs/promises';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { fakeBridgeScript } from './fake_bridge.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
export const REPO_ROOT = path.resolve(here, '..', '..', '..');
export const FIXTURE_DIR = path.join(REPO_ROOT, 'tests', 'fixtures', 'pages');
export const PAGE_RESOURCES = path.join(REPO_ROOT, 'resources', 'page');
export const DESKTOP_BAR_PARTS = path.join(PAGE_RESOURCES, 'desktop_bar');
export const ORIGIN = 'http://plivora.test';

export const CHROMIUM = process.env.PLIVORA_CHROMIUM || '/usr/bin/chromium';

// One browser per test file; close it in an after() hook or node's runner hangs on the file.
export async function launchBrowser(options = {}) {
    return chromium.launch({ executablePath: CHROMIUM, headless: true, ...options });
}

const text_cache = new Map();
export async function readText(file) {
    if (!text_cache.has(file)) text_cache.set(file, await readFile(file, 'utf8'));
    return text_cache.get(file);
}

export function resourcePath(name) { return path.join(PAGE_RESOURCES, name); }
export function fixturePath(name) {
    return path.isAbsolute(name) ? name : path.join(FIXTURE_DIR, name);
}

// A fresh page with its own context, a fake bridge (unless bridge === null) and a list of the
// uncaught page errors, which tests should assert empty.
export async function newPage(browser, { bridge = {}, viewport = { width: 1280, height: 800 } } = {}) {
    const context = await browser.newContext({ viewport });
    const page = await context.newPage();
    page.errors = [];
    page.on('pageerror', (err) => page.errors.push(String(err && err.stack || err)));
    if (bridge !== null) await page.addInitScript(fakeBridgeScript(bridge));
    return page;
}

// Opens a fixture at a chosen location path, e.g. openFixture(page, 'review_list.html', {at: '/full'}).
// `fixture` is a file name under tests/fixtures/pages, an absolute path, or {html: '...'}.
// Every other request on the origin answers 404, so nothing leaves the machine.
export async function openFixture(page, fixture, { at = '/', bridge } = {}) {
    if (bridge !== undefined) await page.addInitScript(fakeBridgeScript(bridge));
    const body = typeof fixture === 'object' ? fixture.html : await readText(fixturePath(fixture));
    const target = new URL(at, ORIGIN).href;
    await page.route(`${ORIGIN}/**`, (route) => {
        const url = route.request().url();
        if (url.split('#')[0] === target) {
            return route.fulfill({ status: 200, contentType: 'text/html; charset=utf-8', body });
        }
        return route.fulfill({ status: 404, contentType: 'text/plain', body: 'not found' });
    });
    await page.goto(target, { waitUntil: 'load' });
    return page;
}

// The page integration script's parts, NN_<subject>.js, in the order of their numbers: the
// order in which the build joins them (plivora_join_parts in cmake/EmbedResources.cmake).
export async function desktopBarParts() {
    const names = (await readdir(DESKTOP_BAR_PARTS)).filter((name) => /^[0-9]{2}_.*\.js$/.test(name));
    return names.sort().map((name) => path.join(DESKTOP_BAR_PARTS, name));
}

// The parts joined as the build joins them, for a run without a build.
export async function joinDesktopBarParts() {
    const files = await desktopBarParts();
    if (files.length === 0) throw new Error(`${DESKTOP_BAR_PARTS} holds no parts`);
    const texts = [];
    for (const file of files) {
        const text = await readText(file);
        if (!text.endsWith('\n')) throw new Error(`${file} must end with a line break`);
        texts.push(text);
    }
    return texts.join('');
}

// The script as the hosts embed it: the file the build joined, which CTest names in
// PLIVORA_DESKTOP_BAR_SCRIPT; run by hand without it, the parts joined here.
export async function desktopBarScript() {
    const built = process.env.PLIVORA_DESKTOP_BAR_SCRIPT;
    return built ? readText(built) : joinDesktopBarParts();
}

// Runs the page integration script the way the host does: evaluated once in the main world
// after the load. Rejects when the script throws synchronously.
export async function injectDesktopBar(page) {
    await page.evaluate(await desktopBarScript());
}

// Opens a fixture and runs the script in it; the usual start of a test.
export async function openWithScript(browser, fixture, { at = '/', bridge = {}, viewport } = {}) {
    const page = await newPage(browser, { bridge, viewport });
    await openFixture(page, fixture, { at });
    await injectDesktopBar(page);
    return page;
}

// Waits for two animation frames so that work queued on the next frame has run.
export async function nextFrames(page, count = 2) {
    await page.evaluate((n) => new Promise((resolve) => {
        const step = () => (n-- <= 0 ? resolve() : requestAnimationFrame(step));
        step();
    }), count);
}

export async function closePage(page) {
    await page.context().close();
}
