// The mouse's back and forward buttons: tells the window whether the page let
// a release of one pass (no preventDefault on its mousedown or mouseup). The
// engine hands these buttons to the page without a button number (`which` is
// 0), so the window, which saw the real button, does the going. Runs in a
// world of its own, in every frame: the page cannot post here, and a press on
// an embedded frame is still the window's.
(() => {
    const post = (passed) => window.webkit.messageHandlers.plivoraHistoryButton.postMessage(passed);
    const unnumbered = (event) => event.isTrusted && event.which === 0;
    let pressKept = false;
    window.addEventListener('mousedown', (event) => {
        if (!unnumbered(event)) return;
        // Once every listener of the page has had the event.
        setTimeout(() => { pressKept = event.defaultPrevented; }, 0);
    }, true);
    window.addEventListener('mouseup', (event) => {
        if (!unnumbered(event)) return;
        setTimeout(() => {
            const kept = pressKept || event.defaultPrevented;
            pressKept = false;
            post(!kept);
        }, 0);
    }, true);
})();
