// Layout variables, the right-gap filler and the sticky table headers, measured in a real layout.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { launchBrowser, newPage, openFixture, injectDesktopBar, openWithScript, nextFrames, closePage }
    from './support/browser.mjs';

let browser;
before(async () => { browser = await launchBrowser(); });
after(async () => { await browser.close(); });

const rootVars = (page) => page.evaluate(() => {
    const s = document.documentElement.style;
    const get = (n) => s.getPropertyValue(n) + (s.getPropertyPriority(n) ? '!' : '');
    return { header: get('--pp-header-h'), siteHeader: get('--header-h'), controls: get('--pp-controls-h'),
        stickyTop: get('--pp-sticky-top'), subTop: get('--pp-sticky-sub-top') };
});

const cells = (page) => page.evaluate(() => [...document.querySelectorAll('.full-list thead th')]
    .map((th) => [th.style.position, th.style.top, th.style.zIndex]));

async function scrollTo(page, y) {
    await page.evaluate((top) => window.scrollTo(0, top), y);
    await nextFrames(page);
}

test('header and control-bar heights become the layout variables and follow resizes', async () => {
    const page = await openWithScript(browser, 'sticky_table.html', { at: '/full' });
    // 40 px of content plus the header padding of 18 px above and below.
    assert.deepEqual(await rootVars(page), { header: '76px!', siteHeader: '76px!', controls: '70px!',
        stickyTop: '146px!', subTop: '176px!' });
    assert.equal(await page.evaluate(() => getComputedStyle(document.body).paddingTop), '76px');
    await page.evaluate(() => { document.querySelector('header').style.height = '60px'; });
    await nextFrames(page, 3);
    assert.equal((await rootVars(page)).header, '96px!');
    assert.equal(await page.evaluate(() => getComputedStyle(document.body).paddingTop), '96px');
    assert.deepEqual(page.errors, []);
    await closePage(page);
});

test('a header that measures 0 keeps the defaults; a page without a control bar writes 0px', async () => {
    const page = await openWithScript(browser, { html: '<!doctype html><body>' +
        '<header class="site-header" style="display:none">x</header><p>text</p></body>' }, { at: '/x' });
    await nextFrames(page);
    assert.deepEqual(await rootVars(page), { header: '', siteHeader: '', controls: '0px!',
        stickyTop: '', subTop: '' });
    assert.deepEqual(await page.evaluate(() => [getComputedStyle(document.body).paddingTop,
        getComputedStyle(document.documentElement).getPropertyValue('--header-h').trim(),
        document.getElementById('pp-controls-right-fill').style.display]), ['82px', '82px', 'none']);
    await closePage(page);
});

test('a body marked has-fixed-header gets no top padding', async () => {
    const page = await openWithScript(browser, 'user_menu_outside.html', { at: '/u' });
    assert.equal(await page.evaluate(() => getComputedStyle(document.body).paddingTop), '0px');
    await closePage(page);
});

const barPage = (zIndex, extra = '') => ({ html: `<!doctype html><style>body { margin: 0; }</style><body><header class="site-header">h</header>
    <div class="${extra}"><div class="page-controls" style="position: relative; z-index: ${zIndex};
    width: 50vw; height: 50px; box-sizing: border-box; background: rgb(10, 20, 30);
    border-bottom: 3px solid rgb(1, 2, 3)">bar</div></div><div style="height: 3000px"></div></body>` });

test('the filler continues a control bar to the right edge, one layer below it', async () => {
    for (const [zIndex, expected] of [['auto', '99'], ['5', '4'], ['0', '0'], ['-3', '0']]) {
        const page = await openWithScript(browser, barPage(zIndex), { at: '/p' });
        await nextFrames(page);
        const seen = await page.evaluate(() => {
            const r = document.querySelector('.page-controls').getBoundingClientRect();
            const f = document.getElementById('pp-controls-right-fill');
            const s = f.style;
            return {
                got: [s.display, s.left, s.top, s.width, s.height, s.backgroundColor, s.borderBottom,
                    s.zIndex, s.position, s.pointerEvents],
                want: ['block', Math.floor(r.right) + 'px', Math.floor(r.top) + 'px',
                    Math.ceil(innerWidth - r.right) + 'px', Math.ceil(r.height) + 'px'],
                last: document.body.lastElementChild === f,
            };
        });
        assert.deepEqual(seen.got, [...seen.want, 'rgb(10, 20, 30)', '3px solid rgb(1, 2, 3)', expected,
            'fixed', 'none'], `z-index ${zIndex}`);
        assert.equal(seen.last, true);
        await closePage(page);
    }
});

test('the filler hides for a bar spanning the window or scrolled off, and follows window resizes', async () => {
    const spanning = await openWithScript(browser, barPage('auto', 'has-content-card'), { at: '/p' });
    await nextFrames(spanning);
    assert.equal(await spanning.evaluate(() =>
        document.getElementById('pp-controls-right-fill').style.display), 'none');
    await closePage(spanning);

    const page = await openWithScript(browser, barPage('auto'), { at: '/p' });
    await nextFrames(page);
    const fill = () => page.evaluate(() => {
        const s = document.getElementById('pp-controls-right-fill').style;
        return [s.display, s.width];
    });
    assert.deepEqual(await fill(), ['block', '640px']);
    await page.setViewportSize({ width: 1100, height: 800 });
    await nextFrames(page);
    assert.deepEqual(await fill(), ['block', '550px']);
    await scrollTo(page, 1000);
    assert.equal((await fill())[0], 'none');
    await closePage(page);
});

test('sticky header rows sit under the header plus the visible part of the control bar', async () => {
    const page = await openWithScript(browser, 'sticky_table.html', { at: '/full' });
    // [scroll offset, visible part of the 70-pixel bar below the 76-pixel header]
    for (const [scrollY, visible] of [[0, 70], [40, 30], [100, 0], [69, 1]]) {
        await scrollTo(page, scrollY);
        const top = 76 + visible;
        assert.deepEqual(await rootVars(page), { header: '76px!', siteHeader: '76px!', controls: '70px!',
            stickyTop: `${top}px!`, subTop: `${top + 30}px!` }, `scrolled ${scrollY}`);
        assert.deepEqual(await cells(page), [['sticky', `${top}px`, '140'], ['sticky', `${top}px`, '140'],
            ['sticky', `${top + 30}px`, '139'], ['sticky', `${top + 30}px`, '139']]);
    }
    await closePage(page);
});

test('without a subheader row the sub top is the sticky top plus 42', async () => {
    const page = await openWithScript(browser, 'backlog.html', { at: '/backlog' });
    const vars = await rootVars(page);
    const top = parseInt(vars.stickyTop, 10);
    assert.equal(vars.subTop, `${top + 42}px!`);
    await closePage(page);
});

test('a header that is not a child of the body leaves the rows at the default offset', async () => {
    const page = await openWithScript(browser, { html: '<!doctype html><body><div class="wrap">' +
        '<header class="site-header" style="height: 30px">h</header></div><table class="full-list">' +
        '<thead><tr><th>a</th></tr></thead><tbody><tr><td>1</td></tr></tbody></table></body>' }, { at: '/f' });
    await scrollTo(page, 0);
    const vars = await rootVars(page);
    assert.equal(vars.stickyTop, '');
    assert.deepEqual(await cells(page), [['', '', '']]);
    assert.equal(await page.evaluate(() => getComputedStyle(document.querySelector('th')).top), '66px');
    await closePage(page);
});

// A window that sits in the background all day must not be woken by the page script.
test('once settled, nothing of the script fires while the page does not change', async () => {
    const page = await newPage(browser);
    await page.addInitScript(() => {
        window.wakes = [];
        for (const name of ['setTimeout', 'setInterval', 'requestAnimationFrame', 'requestIdleCallback']) {
            const original = window[name];
            window[name] = function (callback, ...rest) {
                const fire = typeof callback === 'function'
                    ? (...args) => { window.wakes.push(name); return callback(...args); } : callback;
                return original.call(window, fire, ...rest);
            };
        }
        for (const name of ['ResizeObserver', 'MutationObserver', 'IntersectionObserver']) {
            const Original = window[name];
            window[name] = class extends Original {
                constructor(callback, ...rest) {
                    super((...args) => { window.wakes.push(name); return callback(...args); }, ...rest);
                }
            };
        }
    });
    await openFixture(page, 'review_list.html', { at: '/full' });
    await injectDesktopBar(page);
    await nextFrames(page, 3);
    await page.waitForTimeout(200);
    const settled = await page.evaluate(() => window.wakes.length);
    await page.waitForTimeout(1500);
    const idle = await page.evaluate((from) => [window.wakes.slice(from), document.getAnimations().length], settled);
    assert.deepEqual(idle, [[], 0]);
    assert.ok(settled > 0, 'the counters saw the script start');
    await closePage(page);
});
