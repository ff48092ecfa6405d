// Page-script figures in headless Chromium, each beside a minimal reference measured in the
// same run. Prints figures; never passes or fails.
//
//   node bench/page/page_bench.mjs [--rows 5000] [--runs 20]
import { launchBrowser, newPage, openFixture, readText, resourcePath, closePage }
    from '../../tests/page/support/browser.mjs';

const argValue = (name, fallback) => {
    const i = process.argv.indexOf(name);
    return i > 0 ? Number(process.argv[i + 1]) : fallback;
};
const ROWS = argValue('--rows', 5000);
const RUNS = argValue('--runs', 20);

const NAMES = ['Star Voyage', 'Voyager', 'Crystal Quest', 'Iron Harbor', 'Moonlit Garden',
    'Deep Signal', 'Paper Kingdom', 'Ashen Road'];
const name = (i) => `${NAMES[i % NAMES.length]} ${['', 'II', 'III', 'Remastered'][i % 4]} #${i}`;

function reviewPage(rows) {
    const desktop = [], cards = [], list = [];
    for (let i = 0; i < rows; i++) {
        desktop.push(`<tr><td class="gamename"><a href="/g/${i}">${name(i)}</a></td><td>${i % 10}</td><td>2026-01-01</td></tr>`);
        cards.push(`<div class="mobile-card"><div class="mobile-card-title">${name(i)}</div><div>${i % 10}</div></div>`);
        list.push(`<tr class="mobile-list-row"><td class="mobile-name">${name(i)}</td><td>${i % 10}</td></tr>`);
    }
    return `<!doctype html><html><head><meta charset="utf-8"><title>bench</title>
<style>body{margin:0;font:14px sans-serif} header.site-header{height:40px} td,th{padding:4px 8px}</style></head><body>
<header class="site-header"><a class="brand" href="/">Plivora</a><nav class="main-nav"><a class="nav-link" href="/full">Reviews</a></nav>
<div class="user-menu"><span class="username">player</span></div></header>
<main class="reviews-page"><div class="full-controls"><form class="full-search-form"><input id="search"></form></div>
<table class="full-list"><thead><tr><th>Game</th><th>Score</th><th>Date</th></tr><tr class="subheaders"><th>a</th><th>b</th><th>c</th></tr></thead>
<tbody id="desktopReviewsBody">${desktop.join('')}</tbody></table>
<div id="mobileCardContainer">${cards.join('')}</div>
<table><tbody id="mobileSortableBody">${list.join('')}</tbody></table></main></body></html>`;
}

const median = (xs) => { const s = [...xs].sort((a, b) => a - b); const m = s.length >> 1; return s.length % 2 ? s[m] : (s[m - 1] + s[m]) / 2; };
const fmt = (ms) => `${ms.toFixed(2)} ms`;

// Time of a synchronous block, and time until the frame after it has been produced.
const TIMED = (body) => `(async () => {
    const t0 = performance.now();
    ${body}
    const t1 = performance.now();
    await new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0)));
    return [t1 - t0, performance.now() - t0];
})()`;

async function metrics(page) {
    const session = await page.context().newCDPSession(page);
    await session.send('Performance.enable');
    return async () => {
        const { metrics: list } = await session.send('Performance.getMetrics');
        const get = (n) => list.find((m) => m.name === n).value;
        return { layouts: get('LayoutCount'), styles: get('RecalcStyleCount') };
    };
}

async function main() {
    const browser = await launchBrowser();
    const html = reviewPage(ROWS);
    const script = await readText(resourcePath('desktop_bar.js'));
    const out = [];
    out.push(`rows per view: ${ROWS} (total ${3 * ROWS}); runs: ${RUNS}; ${await browser.version()}`);

    // 1. One run of the script against an empty injected function, each on a fresh load.
    const runCost = { script: [], empty: [] };
    for (let i = 0; i < Math.min(RUNS, 5); i++) {
        for (const [key, text] of [['empty', '(function () {})();'], ['script', script]]) {
            const page = await newPage(browser);
            await openFixture(page, { html }, { at: '/full' });
            runCost[key].push(await page.evaluate(TIMED(text)));
            await closePage(page);
        }
    }
    const rc = (key, i) => median(runCost[key].map((r) => r[i]));
    out.push(`script run:        ${fmt(rc('script', 0))} synchronous, ${fmt(rc('script', 1))} to the next frame` +
        `  | empty function: ${fmt(rc('empty', 0))}, ${fmt(rc('empty', 1))}`);

    // 2. One filter pass over all rows against a bare loop toggling the same class on the same rows.
    const page = await newPage(browser);
    await openFixture(page, { html }, { at: '/full' });
    await page.evaluate(script);
    const sample = await metrics(page);
    const terms = ['voy ii', 'quest', 'zzz', 'harbor #1', 'r'];
    const filter = [], bare = [];
    let layoutsPerPass = [], stylesPerPass = [];
    for (let i = 0; i < RUNS; i++) {
        const term = terms[i % terms.length];
        // Bring the rows to the same start state for both, then record what the filter decides.
        await page.evaluate(() => { const s = document.getElementById('search'); s.value = ''; s.form.requestSubmit(); });
        await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0))));
        const m0 = await sample();
        filter.push(await page.evaluate(TIMED(`const s = document.getElementById('search');
            s.value = ${JSON.stringify(term)}; s.form.requestSubmit();`)));
        const m1 = await sample();
        layoutsPerPass.push(m1.layouts - m0.layouts);
        stylesPerPass.push(m1.styles - m0.styles);
        const decided = await page.evaluate(() => ['#desktopReviewsBody tr', '#mobileCardContainer .mobile-card',
            '#mobileSortableBody tr.mobile-list-row'].map((sel) =>
            [...document.querySelectorAll(sel)].map((r) => r.classList.contains('live-filter-hidden'))));
        await page.evaluate(() => { const s = document.getElementById('search'); s.value = ''; s.form.requestSubmit(); });
        await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0))));
        await page.evaluate((d) => { window.__decided = d; }, decided);
        bare.push(await page.evaluate(TIMED(`const sets = ['#desktopReviewsBody tr', '#mobileCardContainer .mobile-card',
            '#mobileSortableBody tr.mobile-list-row'];
            for (let s = 0; s < sets.length; s++) {
                const rows = document.querySelectorAll(sets[s]);
                const hide = window.__decided[s];
                for (let r = 0; r < rows.length; r++) rows[r].classList.toggle('live-filter-hidden', hide[r]);
            }`)));
    }
    const f = (xs, i) => median(xs.map((r) => r[i]));
    out.push(`filter pass:       ${fmt(f(filter, 0))} synchronous, ${fmt(f(filter, 1))} to the next frame` +
        `  | bare loop: ${fmt(f(bare, 0))}, ${fmt(f(bare, 1))}`);
    out.push(`  ratio to the bare loop, to the next frame: ${(f(filter, 1) / f(bare, 1)).toFixed(2)}` +
        ` (synchronous part alone: ${(f(filter, 0) / f(bare, 0)).toFixed(2)})`);
    out.push(`  layouts per pass: median ${median(layoutsPerPass)}, max ${Math.max(...layoutsPerPass)};` +
        ` style recalcs per pass: median ${median(stylesPerPass)}, max ${Math.max(...stylesPerPass)}` +
        ' (a layout forced inside the loop would count once per row)');

    // 3. Work per scroll event against an empty scroll listener: the listener itself, and with
    // the style and layout its writes cause (a custom property on the root restyles everything).
    // Two ranges: below the control bar (the offsets stay put) and across it (they change).
    const perScroll = async (setup, from, step) => {
        const p = await newPage(browser);
        await openFixture(p, { html }, { at: '/full' });
        await p.evaluate(setup);
        const result = await p.evaluate(async ([n, y0, dy]) => {
            const listener = [], frame = [];
            for (let i = 0; i < n; i++) {
                window.scrollTo(0, y0 + (i % 2) * dy);
                await new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0)));
                const t0 = performance.now();
                window.dispatchEvent(new Event('scroll'));
                const t1 = performance.now();
                // The style and layout that the listener's writes leave for the frame.
                void document.querySelector('.full-list th').getBoundingClientRect().top;
                const t2 = performance.now();
                listener.push(t1 - t0);
                frame.push(t2 - t0);
            }
            const mean = (xs) => xs.reduce((a, b) => a + b, 0) / xs.length;
            return [mean(listener), mean(frame)];
        }, [Math.max(RUNS, 40), from, step]);
        await closePage(p);
        return result;
    };
    const EMPTY = "window.addEventListener('scroll', function () {}, { passive: true });";
    for (const [label, from, step] of [['below the bar', 400, 37], ['across the bar', 0, 10]]) {
        const [ls, fs] = await perScroll(script, from, step);
        const [le, fe] = await perScroll(EMPTY, from, step);
        out.push(`scroll event, ${label}: listener ${fmt(ls)}, with the restyle it causes ${fmt(fs)} (mean)` +
            `  | empty listener: ${fmt(le)}, ${fmt(fe)}`);
    }

    await closePage(page);
    await browser.close();
    console.log(out.join('\n'));
}

main().catch((err) => { console.error(err); process.exit(1); });
