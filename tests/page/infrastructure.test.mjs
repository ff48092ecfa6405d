// The test harness itself: fixtures open at the chosen path, the fake bridge records and answers.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { launchBrowser, newPage, openFixture, closePage, desktopBarScript, joinDesktopBarParts }
    from './support/browser.mjs';
import { bridgeCalls, holdBridge, releaseBridge } from './support/fake_bridge.mjs';

let browser;
before(async () => { browser = await launchBrowser(); });
after(async () => { await browser.close(); });

test('a fixture opens at its path with a frozen recording bridge', async () => {
    const page = await newPage(browser, { bridge: { window: { x: 5, y: 6, width: 1000, height: 700 } } });
    await openFixture(page, { html: '<!doctype html><title>t</title><body>x</body>' }, { at: '/FULL' });
    const seen = await page.evaluate(async () => ({
        path: location.pathname,
        frozen: Object.isFrozen(window.desktopBridge) && Object.isFrozen(window.desktopBridge.api),
        rect: await window.desktopBridge.api.get_window_pos(),
    }));
    assert.deepEqual(seen, { path: '/FULL', frozen: true,
        rect: { x: 5, y: 6, width: 1000, height: 700 } });
    await holdBridge(page, 'is_maximized');
    const pending = page.evaluate(() => window.desktopBridge.api.is_maximized());
    await page.evaluate(() => window.desktopBridge.api.move_window(1, 2));
    assert.equal(await releaseBridge(page, 'is_maximized', true), true);
    assert.equal(await pending, true);
    assert.deepEqual((await bridgeCalls(page)).map((c) => [c.op, c.args]),
        [['get_window_pos', []], ['is_maximized', []], ['move_window', [1, 2]]]);
    assert.deepEqual(page.errors, []);
    await closePage(page);
});

// The tests inject what the hosts embed; a run by hand joins the parts itself, and must get
// the same text.
test('the injected script is one function run at once, joined from its parts as the build joins them', async () => {
    const script = await desktopBarScript();
    assert.equal(script, await joinDesktopBarParts());
    assert.ok(script.startsWith('(function () {\n'), script.slice(0, 40));
    assert.ok(script.endsWith('\n})();\n'), script.slice(-40));
    assert.doesNotThrow(() => new Function(script));
});
