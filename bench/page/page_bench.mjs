// Page-script figures in headless Chromium, each beside a minimal reference measured in the
// same run. Prints figures; never passes or fails.
//
//   node bench/page/page_bench.mjs [--rows 5000] [--runs 20] [--large-rows 16667]
//                                [--script FILE]
import { launchBrowser, newPage, openFixture, readText, desktopBarScript, closePage }
    from '../../tests/page/support/browser.mjs';

const argValue = (name, fallback) => {
    const i = process.argv.indexOf(name);
    return i > 0 ? Number(process.argv[i + 1]) : fallback;
};
const ROWS = argValue('--rows', 5000);
const RUNS = argValue('--runs', 20);
const LARGE_ROWS = argValue('--large-rows', 16667);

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
// `result` may replace the pair with figures of the block's own.
const TIMED = (body, result) => `(async () => {
    const t0 = performance.now();
    ${body}
    const t1 = performance.now();
    await new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0)));
    return ${result || '[t1 - t0, performance.now() - t0]'};
})()`;

const range = (xs) => `${Math.min(...xs).toFixed(1)}-${Math.max(...xs).toFixed(1)}`;
const percentile = (xs, p) => {
    const s = [...xs].sort((a, b) => a - b);
    return s[Math.min(s.length - 1, Math.ceil((p / 100) * s.length) - 1)];
};
const SETS = ['#desktopReviewsBody tr', '#mobileCardContainer .mobile-card', '#mobileSortableBody tr.mobile-list-row'];
const FRAME = () => new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0)));

// Filter passes from the unfiltered state, each against a bare loop that makes the same class
// changes, and against that loop with the restyle and layout it causes forced at once (as the
// filter's own reads after its loop force them). Script time comes from the DevTools counters.
async function filterPasses(browser, script, rows, runs) {
    const page = await newPage(browser);
    await openFixture(page, { html: reviewPage(rows) }, { at: '/full' });
    await page.evaluate(script);
    const sample = await metrics(page);
    const terms = ['voy ii', 'quest', 'zzz', 'harbor #1', 'r'];
    const result = { filter: [], bare: [], forced: [], filterScript: [], bareScript: [], layouts: [], styles: [],
        bareLayouts: [], bareStyles: [] };
    const clear = async () => {
        await page.evaluate(() => { const s = document.getElementById('search'); s.value = ''; s.form.requestSubmit(); });
        await page.evaluate(FRAME);
    };
    // The bare loop runs in an event listener, as the filter's pass does, so that the DevTools
    // counters take both alike.
    await page.evaluate((sets) => {
        window.addEventListener('bench-bare-loop', (event) => {
            for (let s = 0; s < sets.length; s++) {
                const rows = document.querySelectorAll(sets[s]);
                const hide = window.__decided[s];
                for (let r = 0; r < rows.length; r++) rows[r].classList.toggle('live-filter-hidden', hide[r]);
            }
            if (event.detail) void document.documentElement.getBoundingClientRect();
        });
    }, SETS);
    const bareLoop = (force) => TIMED(`window.dispatchEvent(new CustomEvent('bench-bare-loop', { detail: ${force} }));`);
    for (let i = 0; i < runs; i++) {
        const term = terms[i % terms.length];
        await clear();
        const m0 = await sample();
        result.filter.push(await page.evaluate(TIMED(`const s = document.getElementById('search');
            s.value = ${JSON.stringify(term)}; s.form.requestSubmit();`)));
        const m1 = await sample();
        result.layouts.push(m1.layouts - m0.layouts);
        result.styles.push(m1.styles - m0.styles);
        result.filterScript.push(m1.script - m0.script);
        const decided = await page.evaluate((sets) => sets.map((sel) =>
            [...document.querySelectorAll(sel)].map((r) => r.classList.contains('live-filter-hidden'))), SETS);
        await page.evaluate((d) => { window.__decided = d; }, decided);
        await clear();
        const b0 = await sample();
        result.bare.push(await page.evaluate(bareLoop(false)));
        const b1 = await sample();
        result.bareScript.push(b1.script - b0.script);
        result.bareLayouts.push(b1.layouts - b0.layouts);
        result.bareStyles.push(b1.styles - b0.styles);
        await clear();
        result.forced.push(await page.evaluate(bareLoop(true)));
    }
    await closePage(page);
    return result;
}

// Types a word into the search box, key by key at a brisk typing pace, several times; for each
// key, the time from its keydown event to the frame after its input event.
async function keystrokeLatency(browser, script, rows) {
    const page = await newPage(browser);
    await openFixture(page, { html: reviewPage(rows) }, { at: '/full' });
    if (script) await page.evaluate(script);
    await page.evaluate(() => {
        window.__latency = [];
        let down = null;
        window.addEventListener('keydown', (e) => { down = e.timeStamp; }, true);
        window.addEventListener('input', () => {
            const start = down;
            down = null;
            if (start === null) return; // not typed (the box emptied between words)
            requestAnimationFrame(() => {
                const channel = new MessageChannel();
                channel.port1.onmessage = () => window.__latency.push(performance.now() - start);
                channel.port2.postMessage(0);
            });
        }, true);
    });
    await page.focus('#search');
    for (let i = 0; i < 6; i++) {
        await page.keyboard.type('voyager', { delay: 120 });
        await page.waitForTimeout(400);
        // Emptied as a user would; the pass that shows every row again runs before the next word.
        await page.fill('#search', '');
        await page.waitForTimeout(150);
        await page.evaluate(FRAME);
    }
    const latency = await page.evaluate(() => window.__latency);
    await closePage(page);
    return latency;
}

async function metrics(page) {
    const session = await page.context().newCDPSession(page);
    await session.send('Performance.enable');
    return async () => {
        const { metrics: list } = await session.send('Performance.getMetrics');
        const get = (n) => list.find((m) => m.name === n).value;
        return { layouts: get('LayoutCount'), styles: get('RecalcStyleCount'),
            script: get('ScriptDuration') * 1000 };
    };
}

async function main() {
    const browser = await launchBrowser();
    const html = reviewPage(ROWS);
    // --script FILE measures another version of the script (say, main's) in the same way.
    const scriptIndex = process.argv.indexOf('--script');
    const script = scriptIndex > 0 ? await readText(process.argv[scriptIndex + 1]) : await desktopBarScript();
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
    const pass = await filterPasses(browser, script, ROWS, RUNS);
    const f = (xs, i) => median(xs.map((r) => r[i]));
    out.push(`filter pass:       ${fmt(f(pass.filter, 0))} synchronous, ${fmt(f(pass.filter, 1))} to the next frame` +
        `  | bare loop: ${fmt(f(pass.bare, 0))}, ${fmt(f(pass.bare, 1))}`);
    out.push(`  ratio to the bare loop, to the next frame: ${(f(pass.filter, 1) / f(pass.bare, 1)).toFixed(2)}` +
        ` (synchronous part alone: ${(f(pass.filter, 0) / f(pass.bare, 0)).toFixed(2)})`);
    out.push(`  bare loop with the restyle and layout it causes forced at once: ${fmt(f(pass.forced, 0))}` +
        ` synchronous; filter's synchronous part against it: ${(f(pass.filter, 0) / f(pass.forced, 0)).toFixed(2)}`);
    out.push(`  script time per pass (DevTools): filter ${fmt(median(pass.filterScript))},` +
        ` bare loop ${fmt(median(pass.bareScript))}, ratio ${(median(pass.filterScript) / median(pass.bareScript)).toFixed(2)}`);
    out.push(`  layouts per pass: median ${median(pass.layouts)}, max ${Math.max(...pass.layouts)};` +
        ` style recalcs per pass: median ${median(pass.styles)}, max ${Math.max(...pass.styles)}` +
        ' (a layout forced inside the loop would count once per row);' +
        ` bare loop: ${median(pass.bareLayouts)} and ${median(pass.bareStyles)}`);
    out.push(`  range over the runs: filter synchronous ${range(pass.filter.map((r) => r[0]))},` +
        ` to the next frame ${range(pass.filter.map((r) => r[1]))}; bare loop ${range(pass.bare.map((r) => r[0]))},` +
        ` ${range(pass.bare.map((r) => r[1]))}`);

    // Growth with the rows: the same pass on a list ten times as long (per view), fewer runs.
    const large = await filterPasses(browser, script, LARGE_ROWS, Math.max(5, Math.round(RUNS / 3)));
    const perK = (ms, rows) => (ms / (3 * rows / 1000)).toFixed(3);
    out.push(`filter pass on ${3 * LARGE_ROWS} rows: ${fmt(f(large.filter, 0))} synchronous,` +
        ` ${fmt(f(large.filter, 1))} to the next frame, script ${fmt(median(large.filterScript))}` +
        `  | bare loop: ${fmt(f(large.bare, 0))}, ${fmt(f(large.bare, 1))}`);
    out.push(`  ms per 1,000 rows, ${3 * ROWS} rows against ${3 * LARGE_ROWS}: synchronous` +
        ` ${perK(f(pass.filter, 0), ROWS)} / ${perK(f(large.filter, 0), LARGE_ROWS)},` +
        ` to the next frame ${perK(f(pass.filter, 1), ROWS)} / ${perK(f(large.filter, 1), LARGE_ROWS)},` +
        ` script ${perK(median(pass.filterScript), ROWS)} / ${perK(median(large.filterScript), LARGE_ROWS)}` +
        `  | bare loop to the next frame ${perK(f(pass.bare, 1), ROWS)} / ${perK(f(large.bare, 1), LARGE_ROWS)}`);

    // Keystroke latency while passes are due: keydown to the frame after the typed character.
    for (const [label, text] of [['with the filter', script], ['without the script', null]]) {
        const lat = await keystrokeLatency(browser, text, ROWS);
        out.push(`keystroke to the next frame, ${label}: p50 ${fmt(percentile(lat, 50))},` +
            ` p95 ${fmt(percentile(lat, 95))}, max ${fmt(Math.max(...lat))} (${lat.length} keys)`);
    }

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

    await browser.close();
    console.log(out.join('\n'));
}

main().catch((err) => { console.error(err); process.exit(1); });
