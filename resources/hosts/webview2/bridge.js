// Runs in the top frame of every document, before page scripts. Defines the
// frozen window.desktopBridge.api; each call is one web message with an id,
// answered by the host with a message carrying the same id.
(() => {
    if (window !== window.top) return;
    if (Object.prototype.hasOwnProperty.call(window, 'desktopBridge')) return;
    const webview = window.chrome && window.chrome.webview;
    if (!webview) return;
    // Page code may replace these later; the bridge keeps the originals.
    const postMessage = webview.postMessage.bind(webview);
    const OPERATIONS = @OPERATIONS@;
    const pending = new Map();
    let nextId = 1;

    webview.addEventListener('message', (event) => {
        const reply = event.data;
        if (!reply || typeof reply !== 'object' || !pending.has(reply.id)) return;
        const resolve = pending.get(reply.id);
        pending.delete(reply.id);
        resolve(reply.result === undefined ? null : reply.result);
    });

    const call = (operation, args) => new Promise((resolve) => {
        const id = nextId++;
        pending.set(id, resolve);
        let request;
        try {
            request = JSON.parse(JSON.stringify({ id, op: operation, args }));
        } catch (error) {
            request = { id, op: operation, args: [] };
        }
        postMessage(request);
    });

    const api = {};
    for (const name of OPERATIONS) {
        api[name] = (...args) => call(name, args);
    }
    Object.defineProperty(window, 'desktopBridge', {
        value: Object.freeze({ api: Object.freeze(api) }),
        writable: false,
        enumerable: false,
        configurable: false,
    });

    // A ready event sent before the document can listen reaches nobody.
    const announce = () => window.dispatchEvent(new Event('desktopbridgeready'));
    if (document.readyState === 'loading') {
        document.addEventListener('DOMContentLoaded', announce, { once: true });
    } else {
        announce();
    }
})();
