// The mouse's back and forward buttons: tells the window whether the page let
// a release of one pass (no preventDefault on its mousedown or mouseup). The
// engine hands these buttons to the page without a button number (`which` is
// 0), so the window, which saw the real button, does the going. Runs in a
// world of its own, in every frame: the page cannot post here, and a press on
// an embedded frame is still the window's.
//
// Each release is told twice: "seen <id>" at once, while the event is being
// handed out, and "pass <id>" or "keep <id>" once the page has had it. The
// verdict can come late or never (the frame goes away first); the id keeps
// it from ever answering for another release.
(() => {
    const post = (text) => window.webkit.messageHandlers.plivoraHistoryButton.postMessage(text);
    const unnumbered = (event) => event.isTrusted && event.which === 0;
    const prefix = Math.random().toString(36).slice(2);
    let count = 0;
    let pressKept = false;
    const waiting = [];  // {id, event}, the releases not yet judged

    const judge = () => {
        while (waiting.length) {
            const { id, event } = waiting.shift();
            const kept = pressKept || event.defaultPrevented;
            pressKept = false;
            post((kept ? 'keep ' : 'pass ') + id);
        }
    };
    window.addEventListener('mousedown', (event) => {
        if (!unnumbered(event)) return;
        // Once every listener of the page has had the event.
        setTimeout(() => { pressKept = event.defaultPrevented; }, 0);
    }, true);
    window.addEventListener('mouseup', (event) => {
        if (!unnumbered(event)) return;
        const id = prefix + '-' + (count += 1);
        post('seen ' + id);
        waiting.push({ id, event });
        setTimeout(judge, 0);
    }, true);
    // A frame that leaves in the page's own mouseup never runs that timer.
    window.addEventListener('pagehide', judge, true);
})();
