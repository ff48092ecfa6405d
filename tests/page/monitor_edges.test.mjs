// Restore-on-drag and the snap to the top on monitors left of, above and beside the primary,
// where screen coordinates go negative. The page learns its monitor from screen.availLeft and
// screen.availTop, faked here before the page's scripts run.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { launchBrowser, newPage, openFixture, injectDesktopBar, closePage } from './support/browser.mjs';
import { bridgeCalls, clearBridgeCalls } from './support/fake_bridge.mjs';
import { mouseDown, mouseMove, mouseUp, settle } from './support/events.mjs';

let browser;
before(async () => { browser = await launchBrowser(); });
after(async () => { await browser.close(); });

async function open(avail, bridge) {
    const page = await newPage(browser, { bridge });
    await page.addInitScript(([left, top]) => {
        Object.defineProperty(Screen.prototype, 'availLeft', { get: () => left, configurable: true });
        Object.defineProperty(Screen.prototype, 'availTop', { get: () => top, configurable: true });
    }, avail);
    await openFixture(page, 'review_list.html', { at: '/full' });
    await injectDesktopBar(page);
    await settle(page);
    assert.deepEqual(await page.evaluate(() => [screen.availLeft, screen.availTop]), avail);
    await clearBridgeCalls(page);
    return page;
}

// [monitor's availLeft and availTop, pointer, restored width, where the window goes]
const RESTORES = [
    // The primary alone: the screen's edges, also below a top panel.
    [[0, 0], [1200, 5], 1600, [400, 0]],
    [[0, 27], [300, 100], 1600, [0, 80]],
    [[0, 27], [300, 10], 1600, [0, 0]],
    // Left of the primary: the monitor's left edge, not 0.
    [[-1920, 0], [-1000, 5], 1600, [-1800, 0]],
    [[-1920, 0], [-1900, 300], 1600, [-1920, 280]],
    [[-1872, 0], [-1850, 5], 1000, [-1872, 0]],
    // Above the primary: its top edge.
    [[0, -1080], [500, -1075], 1600, [0, -1080]],
    [[-1280, -1024], [-600, -900], 1000, [-1100, -920]],
    // Right of the primary: as on the primary.
    [[1920, 0], [2000, 5], 1600, [1200, 0]],
];

test('restore-on-drag keeps the window on the pointer\'s monitor, under the pointer', async () => {
    for (const [avail, [sx, sy], width, [x, y]] of RESTORES) {
        const page = await open(avail, {
            window: { x: avail[0] - 1, y: avail[1] - 1, width: 1922, height: 1042, maximized: true },
            restore: { x: 50, y: 60, width, height: 900 },
        });
        await mouseDown(page, '.header-free', { screenX: sx, screenY: sy });
        await settle(page, 80);
        const label = `${avail} at ${sx},${sy}`;
        assert.deepEqual((await bridgeCalls(page, 'move_window')).map((c) => c.args), [[x, y]], label);
        await mouseMove(page, { screenX: sx + 30, screenY: sy + 40 });
        await mouseUp(page, { screenX: sx + 30, screenY: sy + 40 });
        assert.deepEqual((await bridgeCalls(page, 'move_window')).map((c) => c.args).slice(1),
            [[x + 30, y + 40]], label);
        assert.deepEqual(page.errors, []);
        await closePage(page);
    }
});

// [monitor's availLeft and availTop, release point's screen y, whether it maximizes]
const SNAPS = [
    [[0, 0], 20, true],
    [[0, 0], 21, false],
    [[0, 0], -3, true],
    // A top panel leaves the threshold where it is on the primary.
    [[0, 27], 20, true],
    [[0, 27], 21, false],
    [[-1920, 0], 20, true],
    [[-1920, 0], 21, false],
    // On an upper monitor only its own top snaps, not every point above the primary.
    [[0, -1080], -500, false],
    [[0, -1080], -5, false],
    [[0, -1080], -1060, true],
    [[0, -1080], -1059, false],
];

test('a header drag snaps only within 20 px of the top of its monitor', async () => {
    for (const [avail, releaseY, snaps] of SNAPS) {
        const page = await open(avail, { window: { x: avail[0] + 100, y: avail[1] + 100,
            width: 1200, height: 800 } });
        await mouseDown(page, '.header-free-inner', { screenX: avail[0] + 300, screenY: avail[1] + 150 });
        await settle(page);
        await mouseMove(page, { screenX: avail[0] + 310, screenY: releaseY });
        await mouseUp(page, { screenX: avail[0] + 310, screenY: releaseY });
        await settle(page);
        const maximize = (await bridgeCalls(page, 'maximize')).map((c) => c.args);
        assert.deepEqual(maximize, snaps ? [[avail[0] + 310, releaseY]] : [], `${avail} ${releaseY}`);
        await closePage(page);
    }
});
