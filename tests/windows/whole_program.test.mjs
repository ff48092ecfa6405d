// The whole PlivoraDesktop.exe under Wine with the WebView2 test double beside
// it, its page played by headless Chromium (page_engine.mjs), against the
// loopback demo site on the build's site port (the test holds the machine's
// lock on those ports; CTest runs it under flock). The page script runs in the
// site page and in the offline page, the page's bridge calls make real round
// trips whose replies the double checks as JSON, and the page's close button
// ends the program with exit code 0.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { mkdtempSync, mkdirSync, readFileSync, rmSync, writeFileSync, existsSync } from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { PageEngine } from './page_engine.mjs';

const EXE = process.env.PLIVORA_DOUBLE_EXE;
const SITE_PORT = 47811;  // the build's first site
const SITE_URL = `http://127.0.0.1:${SITE_PORT}/`;
const SITE_DIR = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..', 'fixtures', 'site');
const windowsPath = (p) => `Z:${p.replaceAll('/', '\\')}`;

// The demo site: its pages, a version older than any build, and the page's
// observations taken and dropped.
async function startSite() {
    const requests = [];
    const server = http.createServer((req, res) => {
        const url = new URL(req.url, SITE_URL);
        requests.push(url.pathname);
        if (url.pathname === '/api/desktop_version') {
            res.writeHead(200, { 'Content-Type': 'application/json' });
            return res.end('{"version": "0.0.1"}');
        }
        if (url.pathname === '/api/observe') {
            res.writeHead(204);
            return res.end();
        }
        const relative = url.pathname.replace(/^\/+/, '');
        const candidates = relative === '' || relative.endsWith('/')
            ? [path.join(relative, 'index.html')] : [relative, `${relative}.html`];
        for (const candidate of candidates) {
            const file = path.join(SITE_DIR, candidate);
            if (!file.startsWith(SITE_DIR) || !existsSync(file)) continue;
            const type = file.endsWith('.html') ? 'text/html; charset=utf-8'
                : file.endsWith('.css') ? 'text/css' : file.endsWith('.js') ? 'text/javascript'
                    : file.endsWith('.svg') ? 'image/svg+xml' : 'application/octet-stream';
            res.writeHead(200, { 'Content-Type': type });
            return res.end(readFileSync(file));
        }
        res.writeHead(404, { 'Content-Type': 'text/plain' });
        res.end('not found');
    });
    await new Promise((resolve, reject) => {
        server.once('error', reject);
        server.listen(SITE_PORT, '127.0.0.1', resolve);
    });
    return { requests, stop: () => new Promise((resolve) => { server.closeAllConnections(); server.close(resolve); }) };
}

async function startProgram({ savedState } = {}) {
    const scratch = mkdtempSync(path.join(os.tmpdir(), 'plivora whole '));
    const appdata = path.join(scratch, 'appdata');
    mkdirSync(path.join(appdata, 'PlivoraDesktop'), { recursive: true });
    if (savedState) {
        writeFileSync(path.join(appdata, 'PlivoraDesktop', 'window_state.json'), JSON.stringify(savedState));
    }
    const log = path.join(scratch, 'double.log');
    const engine = await new PageEngine().start();
    // Wine sets APPDATA itself from the prefix's profile: a variable of the
    // calling Unix process does not reach the program, one set by cmd does.
    const launcher = path.join(scratch, 'start.cmd');
    writeFileSync(launcher, [
        '@echo off',
        `set "APPDATA=${windowsPath(appdata)}"`,
        `"${windowsPath(EXE)}"`,
        'exit /b %ERRORLEVEL%',
        '',
    ].join('\r\n'));
    const child = spawn('wine', ['cmd', '/c', windowsPath(launcher)], {
        env: {
            ...process.env,
            PLIVORA_WEBVIEW2_DOUBLE_PAGE: String(engine.port),
            PLIVORA_WEBVIEW2_DOUBLE_LOG: windowsPath(log),
            WINEDEBUG: '-all',
        },
        stdio: ['ignore', 'ignore', 'pipe'],
    });
    let stderr = '';
    child.stderr.on('data', (chunk) => { stderr += chunk; });
    const exited = new Promise((resolve) => child.on('exit', (code) => resolve(code)));
    const readLog = () => (existsSync(log) ? readFileSync(log, 'utf8') : '');
    const finish = async () => {
        // The program itself, not only the cmd that started it.
        const pid = /^pid (\d+)$/m.exec(readLog());
        if (child.exitCode === null && pid) {
            await new Promise((resolve) => spawn('wine', ['taskkill', '/F', '/PID', pid[1]],
                { stdio: 'ignore' }).on('exit', resolve));
        }
        if (child.exitCode === null) child.kill('SIGKILL');
        await engine.stop();
        rmSync(scratch, { recursive: true, force: true });
    };
    return { engine, child, exited, readLog, finish, stderr: () => stderr };
}

// The bridge through the page's own script: the call and its awaited answer.
async function call(engine, operation, ...args) {
    return engine.page.evaluate(([op, a]) => window.desktopBridge.api[op](...a), [operation, args]);
}

async function withTimeout(promise, ms, what) {
    let timer;
    const limit = new Promise((_, reject) => { timer = setTimeout(() => reject(new Error(what)), ms); });
    try { return await Promise.race([promise, limit]); } finally { clearTimeout(timer); }
}

function callOrder(log) {
    return log.split('\n').filter((l) => l.startsWith('call ')).map((l) => l.slice(5));
}

function assertInOrder(calls, order, log) {
    let at = 0;
    for (const name of order) {
        const found = calls.findIndex((c, i) => i >= at && c.startsWith(name));
        assert.notEqual(found, -1, `${name} missing or out of order in:\n${log}`);
        at = found;
    }
}

function assertClean(log) {
    assert.equal(log.split('\n').filter((l) => l.startsWith('fault ')).join('\n'), '');
    assert.match(log, /end live-objects \d+ held-handlers 0/);
}

test('opens the site, runs the page script, answers the bridge and closes with code 0',
    { timeout: 240000 }, async () => {
        const site = await startSite();
        const program = await startProgram({
            savedState: { x: 200, y: 100, width: 1300, height: 800, maximized: true },
        });
        try {
            const { engine } = program;
            assert.equal(await engine.waitFor('navigate', () => true, 120000), SITE_URL);
            // The probe came first: nothing is shown before a site has answered.
            assert.equal(site.requests[0], '/api/desktop_version');
            await engine.waitFor('execute', (script) => script.length > 1000);
            await engine.page.waitForSelector('#pp-window-controls', { timeout: 30000 });

            // The saved maximized state is applied after the first load.
            let maximized = false;
            for (let i = 0; i < 100 && !maximized; ++i) maximized = await call(engine, 'is_maximized');
            assert.equal(maximized, true);
            assert.deepEqual(await call(engine, 'get_window_pos'), { x: -1, y: -1, width: 1922, height: 1042 });
            await call(engine, 'toggle_maximize');
            assert.equal(await call(engine, 'is_maximized'), false);
            const rect = await call(engine, 'get_window_pos');
            assert.deepEqual(rect, { x: 200, y: 100, width: 1300, height: 800 });
            await call(engine, 'move_window', 120, 80);
            assert.deepEqual(await call(engine, 'get_window_pos'), { ...rect, x: 120, y: 80 });

            // The close button: the page does not wait for an answer.
            engine.page.evaluate(() => { window.desktopBridge.api.close(); });
            const code = await withTimeout(program.exited, 60000, 'the program did not end');
            assert.equal(code, 0, program.stderr());

            const log = program.readLog();
            assertInOrder(callOrder(log), [
                'CreateCoreWebView2EnvironmentWithOptions',
                'Environment.CreateCoreWebView2Controller',
                'Controller.get_CoreWebView2',
                'Settings.put_UserAgent',
                'Controller.MoveFocus 0',
                'WebView.AddScriptToExecuteOnDocumentCreated',
                `WebView.Navigate ${SITE_URL}`,
                'event NavigationCompleted',
                'WebView.ExecuteScript',
                'WebView.PostWebMessageAsJson',
                'Controller.Close',
            ], log);
            assertClean(log);
            assert.deepEqual(engine.errors, []);
        } finally {
            await program.finish();
            await site.stop();
        }
    });

test('without a site shows the offline page, whose retry loads the site once it answers',
    { timeout: 240000 }, async () => {
        const program = await startProgram();
        let site;
        try {
            const { engine } = program;
            await engine.waitFor('html', (html) => html.includes('<html'), 120000);
            await engine.page.waitForSelector('#pp-window-controls', { timeout: 30000 });
            const failed = await call(engine, 'retry_connection');
            assert.equal(failed.ok, false);
            assert.equal(typeof failed.message, 'string');

            // The answering site is loaded at once, taking the page (and the
            // call's answer) away.
            site = await startSite();
            engine.page.evaluate(() => { window.desktopBridge.api.retry_connection(); });
            assert.equal(await engine.waitFor('navigate', () => true, 60000), SITE_URL);
            await engine.page.waitForSelector('#pp-window-controls', { timeout: 30000 });
            assert.equal(await call(engine, 'is_maximized'), false);

            engine.page.evaluate(() => { window.desktopBridge.api.close(); });
            assert.equal(await withTimeout(program.exited, 60000, 'the program did not end'), 0);
            const log = program.readLog();
            assertInOrder(callOrder(log), [
                'WebView.NavigateToString',
                'event NavigationCompleted',
                'WebView.ExecuteScript',
                `WebView.Navigate ${SITE_URL}`,
                'event NavigationCompleted',
                'WebView.ExecuteScript',
                'Controller.Close',
            ], log);
            assertClean(log);
        } finally {
            await program.finish();
            await site?.stop();
        }
    });
