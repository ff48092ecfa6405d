// The whole PlivoraDesktop.exe under Wine with the WebView2 test double beside
// it, its page played by headless Chromium (page_engine.mjs). No site answers
// here (the built-in sites are not reachable), so the program shows its
// offline page; the page script runs in it, the page's bridge calls make real
// round trips whose replies the double checks as JSON, and the page's close
// button ends the program with exit code 0.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { mkdtempSync, mkdirSync, readFileSync, rmSync, writeFileSync, existsSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { PageEngine } from './page_engine.mjs';

const EXE = process.env.PLIVORA_DOUBLE_EXE;
const windowsPath = (p) => `Z:${p.replaceAll('/', '\\')}`;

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

test('starts on the offline page, runs the page script, answers the bridge and closes with code 0',
    { timeout: 240000 }, async () => {
        const program = await startProgram();
        try {
            const { engine } = program;
            // The probe fails first (seconds), then the window shows the offline page.
            await engine.waitFor('html', (html) => html.includes('<html'), 120000);
            await engine.waitFor('execute', (script) => script.length > 1000);
            await engine.page.waitForSelector('#pp-window-controls', { timeout: 30000 });

            const rect = await call(engine, 'get_window_pos');
            assert.deepEqual(Object.keys(rect), ['x', 'y', 'width', 'height']);
            assert.equal(await call(engine, 'is_maximized'), false);
            await call(engine, 'move_window', 120, 80);
            assert.deepEqual(await call(engine, 'get_window_pos'), { ...rect, x: 120, y: 80 });
            await call(engine, 'toggle_maximize');
            assert.equal(await call(engine, 'is_maximized'), true);
            assert.deepEqual(await call(engine, 'get_window_pos'), { x: -1, y: -1, width: 1922, height: 1042 });
            const retry = await call(engine, 'retry_connection');
            assert.equal(retry.ok, false);
            assert.equal(typeof retry.message, 'string');

            // The close button: the page does not wait for an answer.
            engine.page.evaluate(() => { window.desktopBridge.api.close(); });
            const code = await withTimeout(program.exited, 60000, 'the program did not end');
            assert.equal(code, 0, program.stderr());

            const log = program.readLog();
            const calls = log.split('\n').filter((l) => l.startsWith('call ')).map((l) => l.slice(5));
            const order = [
                'CreateCoreWebView2EnvironmentWithOptions',
                'Environment.CreateCoreWebView2Controller',
                'Controller.get_CoreWebView2',
                'Settings.put_UserAgent',
                'WebView.AddScriptToExecuteOnDocumentCreated',
                'WebView.NavigateToString',
                'event NavigationCompleted',
                'WebView.ExecuteScript',
                'WebView.PostWebMessageAsJson',
                'Controller.Close',
            ];
            let at = 0;
            for (const name of order) {
                const found = calls.findIndex((c, i) => i >= at && c.startsWith(name));
                assert.notEqual(found, -1, `${name} missing or out of order in:\n${log}`);
                at = found;
            }
            assert.equal(log.split('\n').filter((l) => l.startsWith('fault ')).join('\n'), '');
            assert.match(log, /end live-objects \d+ held-handlers 0/);
            assert.deepEqual(engine.errors, []);
        } finally {
            await program.finish();
        }
    });

test('a saved maximized state maximizes the window to the work area on the first load',
    { timeout: 240000 }, async () => {
        const program = await startProgram({
            savedState: { x: 200, y: 100, width: 1300, height: 800, maximized: true },
        });
        try {
            const { engine } = program;
            await engine.waitFor('html', () => true, 120000);
            await engine.page.waitForSelector('#pp-window-controls', { timeout: 30000 });
            // The first-load maximize comes after the page script; wait for it.
            let maximized = false;
            for (let i = 0; i < 100 && !maximized; ++i) maximized = await call(engine, 'is_maximized');
            assert.equal(maximized, true);
            assert.deepEqual(await call(engine, 'get_window_pos'), { x: -1, y: -1, width: 1922, height: 1042 });
            await call(engine, 'toggle_maximize');
            assert.deepEqual(await call(engine, 'get_window_pos'), { x: 200, y: 100, width: 1300, height: 800 });
            engine.page.evaluate(() => { window.desktopBridge.api.close(); });
            assert.equal(await withTimeout(program.exited, 60000, 'the program did not end'), 0);
        } finally {
            await program.finish();
        }
    });
