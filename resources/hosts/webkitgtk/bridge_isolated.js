// Runs in the bridge's isolated world, top frame only: the one place that can
// reach the native message handler, out of reach of page code and iframes.
(() => {
    const handler = window.webkit.messageHandlers['@HANDLER@'];
    const CALL_EVENT = '@CALL_EVENT@';
    const REPLY_EVENT = '@REPLY_EVENT@';
    const reply = (id, resultJson) => {
        document.dispatchEvent(
            new CustomEvent(REPLY_EVENT, { detail: JSON.stringify([id, resultJson]) }));
    };
    document.addEventListener(CALL_EVENT, (event) => {
        const request = event.detail;
        if (typeof request !== 'string') return;
        let id;
        try {
            id = JSON.parse(request).id;
        } catch (error) {
            return;
        }
        handler.postMessage(request).then(
            (result) => reply(id, typeof result === 'string' ? result : 'null'),
            () => reply(id, 'null'));
    });
})();
