// The update notice and the failure toast, run the way the program runs them.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { launchBrowser, newPage, openFixture, readText, resourcePath, closePage } from './support/browser.mjs';

const SITE = '<!doctype html><title>site</title><body><header>Plivora</header><main>list</main></body>';

let browser;
before(async () => { browser = await launchBrowser(); });
after(async () => { await browser.close(); });

// The program appends the call with both versions escaped for markup and the string.
async function noticeScript(running, offered) {
    const fn = (await readText(resourcePath('update_notice.js'))).trimEnd();
    return `${fn}('${running}', '${offered}');\n`;
}

test('the notice covers the page and shows both versions literally', async () => {
    const page = await newPage(browser, { bridge: null });
    await openFixture(page, { html: SITE });
    await page.evaluate(await noticeScript('1.0.5', '1.0.&lt;b&gt;6&amp;&quot;&#x27;'));
    const seen = await page.evaluate(() => {
        const overlay = document.body.lastElementChild;
        const rect = overlay.getBoundingClientRect();
        return {
            css: overlay.style.cssText,
            text: overlay.innerText.split('\n').filter(Boolean),
            title: overlay.firstElementChild.firstElementChild.style.cssText,
            bold: overlay.querySelectorAll('b').length,
            covers: rect.width === innerWidth && rect.height === innerHeight,
            children: document.body.children.length,
        };
    });
    assert.match(seen.css, /position: fixed/);
    assert.match(seen.css, /z-index: 9999999/);
    assert.match(seen.css, /background: rgba\(0, 0, 0, 0\.85\)/);
    assert.deepEqual(seen.text, ['Updating Plivora', 'v1.0.5 \u2192 v1.0.<b>6&"\' \u2014 installer is starting...']);
    assert.match(seen.title, /font-size: 20px/);
    assert.equal(seen.bold, 0);
    assert.equal(seen.covers, true);
    assert.equal(seen.children, 3);
    assert.deepEqual(page.errors, []);
    await closePage(page);
});

test('the failure toast replaces the notice and leaves after seven seconds', async () => {
    const page = await newPage(browser, { bridge: null });
    await page.clock.install({ time: 0 });
    await openFixture(page, { html: SITE });
    await page.clock.pauseAt(60000);  // timers move only when the test says so
    await page.evaluate(await noticeScript('1.0.5', '1.0.6'));
    await page.evaluate(await readText(resourcePath('update_failed.js')));
    const shown = await page.evaluate(() => {
        const toast = document.body.lastElementChild;
        return {
            children: [...document.body.children].map((e) => e.tagName),
            text: toast.textContent,
            css: toast.style.cssText,
            html: toast.innerHTML,
        };
    });
    assert.deepEqual(shown.children, ['HEADER', 'MAIN', 'DIV']);
    assert.equal(shown.text, 'Update installer failed to launch. Please reinstall from Download App.');
    assert.equal(shown.html, shown.text);
    assert.match(shown.css, /right: 16px/);
    assert.match(shown.css, /bottom: 16px/);
    await page.clock.runFor(6990);
    assert.equal(await page.evaluate(() => document.body.children.length), 3);
    await page.clock.runFor(20);
    assert.equal(await page.evaluate(() => document.body.children.length), 2);
    // The page can be used again: nothing covers it.
    assert.equal(await page.evaluate(() => document.elementFromPoint(10, 10).tagName), 'HEADER');
    assert.deepEqual(page.errors, []);
    await closePage(page);
});

test('the failure toast without a notice, and both scripts without a body, do no harm', async () => {
    const page = await newPage(browser, { bridge: null });
    await openFixture(page, { html: SITE });
    await page.evaluate(await readText(resourcePath('update_failed.js')));
    assert.deepEqual(await page.evaluate(() => [...document.body.children].map((e) => e.tagName)),
        ['HEADER', 'MAIN', 'DIV']);
    await page.evaluate(() => document.body.remove());
    await page.evaluate(await noticeScript('1.0.5', '1.0.6'));
    await page.evaluate(await readText(resourcePath('update_failed.js')));
    assert.deepEqual(page.errors, []);
    await closePage(page);
});
