// Runs in the bridge's isolated world, top frame only, out of reach of page
// code and iframes. Evaluates to a function that the web process extension
// calls with its native send(requestJson, answer).
(send) => {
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
        send(request, (result) => reply(id, typeof result === 'string' ? result : 'null'));
    });
}
