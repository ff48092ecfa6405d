// Alt+Left and Alt+Right go back and forward, unless the page keeps the key
// for itself (preventDefault). The engine counts these keys as its own
// (it tries to scroll), so the window never hears of them; the page's own
// world is where the page's answer can be seen. Every frame, document start:
// history.go in an embedded frame steps through the window's one history.
(() => {
    window.addEventListener('keydown', (event) => {
        if (!event.altKey || event.ctrlKey || event.shiftKey || event.metaKey) return;
        if (event.key !== 'ArrowLeft' && event.key !== 'ArrowRight') return;
        const step = event.key === 'ArrowLeft' ? -1 : 1;
        // Once every listener of the page has had the event.
        setTimeout(() => {
            if (!event.defaultPrevented) history.go(step);
        }, 0);
    }, true);
})();
