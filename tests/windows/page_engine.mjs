// The page side of the WebView2 test double: a real headless Chromium page
// that plays what the runtime would show, linked to the double inside the
// Windows program over a loopback socket (protocol: webview2_double/page_link.h).
// It offers the page what WebView2 offers (window.chrome.webview with
// postMessage and 'message' events) in the top frame only, runs document
// scripts before the page's own, and reports page loads and web messages back.
import net from 'node:net';
import { launchBrowser } from '../page/support/browser.mjs';

// NavigateToString shows its text at about:blank; here it is served from a
// made-up origin and reported back as about:blank.
const STRING_PAGE = 'http://navigate-to-string.invalid/';

function webviewShim() {
    if (window !== window.top) return;
    const target = new EventTarget();
    window.chrome = window.chrome || {};
    window.chrome.webview = {
        postMessage: (message) => window.__pvDoubleSend(JSON.stringify(message)),
        addEventListener: (...args) => target.addEventListener(...args),
        removeEventListener: (...args) => target.removeEventListener(...args),
    };
    Object.defineProperty(window, '__pvDoubleDeliver', {
        value: (json) => target.dispatchEvent(new MessageEvent('message', { data: JSON.parse(json) })),
    });
}

export class PageEngine {
    constructor() {
        this.events = [];      // every line from the double, in order: [kind, payload]
        this.errors = [];      // uncaught page errors
        this.waiters = [];
        this.stringPage = '';
    }

    async start() {
        this.browser = await launchBrowser();
        this.server = net.createServer((socket) => this.#attach(socket));
        await new Promise((resolve) => this.server.listen(0, '127.0.0.1', resolve));
        this.port = this.server.address().port;
        return this;
    }

    async stop() {
        this.socket?.destroy();
        await new Promise((resolve) => this.server.close(resolve));
        await this.browser.close();
    }

    // Resolves once a line of `kind` whose payload passes `test` has come.
    waitFor(kind, test = () => true, timeoutMs = 60000) {
        const found = this.events.find(([k, p]) => k === kind && test(p));
        if (found) return Promise.resolve(found[1]);
        return new Promise((resolve, reject) => {
            const timer = setTimeout(() => reject(new Error(`no ${kind} from the program`)), timeoutMs);
            this.waiters.push({ kind, test, resolve: (p) => { clearTimeout(timer); resolve(p); } });
        });
    }

    async #attach(socket) {
        this.socket = socket;
        const context = await this.browser.newContext({ viewport: { width: 1200, height: 800 } });
        this.page = await context.newPage();
        this.page.on('pageerror', (error) => this.errors.push(String(error)));
        this.cdp = await context.newCDPSession(this.page);
        await this.page.exposeBinding('__pvDoubleSend', ({ frame }, text) => {
            if (frame !== this.page.mainFrame()) return;
            const source = frame.url() === STRING_PAGE ? 'about:blank' : frame.url();
            socket.write(`message\t${source}\t${text}\n`);
        });
        await this.page.addInitScript(webviewShim);
        await this.page.route(`${STRING_PAGE}**`, (route) => route.fulfill({
            status: 200, contentType: 'text/html; charset=utf-8', body: this.stringPage,
        }));
        // Lines are handled one after another, as the runtime would.
        let queue = Promise.resolve();
        let buffered = '';
        socket.setEncoding('utf8');
        socket.on('data', (chunk) => {
            buffered += chunk;
            let end;
            while ((end = buffered.indexOf('\n')) >= 0) {
                const line = buffered.slice(0, end);
                buffered = buffered.slice(end + 1);
                const tab = line.indexOf('\t');
                const kind = line.slice(0, tab);
                const payload = JSON.parse(line.slice(tab + 1));
                queue = queue.then(() => this.#handle(kind, payload)).catch((error) => {
                    this.errors.push(`engine: ${error}`);
                });
            }
        });
        socket.on('error', () => {});
    }

    async #navigate(url) {
        let ok = true;
        try {
            await this.page.goto(url, { waitUntil: 'load' });
        } catch {
            ok = false;
        }
        this.socket.write(`navigated\t${ok ? 1 : 0}\n`);
    }

    async #handle(kind, payload) {
        if (kind === 'script') {
            await this.page.addInitScript(payload);
        } else if (kind === 'navigate') {
            await this.#navigate(payload);
        } else if (kind === 'html') {
            this.stringPage = payload;
            await this.#navigate(STRING_PAGE);
        } else if (kind === 'execute') {
            // Through the debugging protocol, as the runtime runs it: not
            // subject to the page's content security policy.
            const { exceptionDetails } = await this.cdp.send('Runtime.evaluate', { expression: payload });
            if (exceptionDetails) this.errors.push(`script: ${exceptionDetails.exception?.description}`);
        } else if (kind === 'post') {
            await this.page.evaluate((json) => window.__pvDoubleDeliver(json), JSON.stringify(payload));
        }
        this.events.push([kind, payload]);
        this.waiters = this.waiters.filter((w) => {
            if (w.kind !== kind || !w.test(payload)) return true;
            w.resolve(payload);
            return false;
        });
    }
}
