    // ---- The chrome against the site's own changes to its page. A router that swaps the body
    // or an SPA navigation that replaces the header takes the controls, the strips and the
    // header drag with it, and no page load follows to bring them back.

    // The script's own elements, in the order they stand at the end of the body.
    function ownElements() {
        return [controls, handles, filler].filter(function (el) { return !!el; });
    }

    // A page that re-rendered from its old markup may carry lifeless copies of them.
    function dropOwnCopies() {
        ownElements().forEach(function (el) {
            var copies = document.querySelectorAll('#' + el.id);
            for (var i = 0; i < copies.length; i++) {
                if (copies[i] !== el && copies[i].parentNode) {
                    copies[i].parentNode.removeChild(copies[i]);
                }
            }
        });
    }

    function chromeInPlace() {
        return ownElements().every(function (el) {
            return el.isConnected && document.querySelectorAll('#' + el.id).length === 1;
        });
    }

    // The same elements come back, with their listeners and state: nothing is built twice.
    function restoreChrome() {
        if (!document.body) return;
        body = document.body;
        dropOwnCopies();
        if (controls && !controls.isConnected) {
            controls.style.cssText = '';
            placeControls(controls);
        }
        if (handles && !handles.isConnected) body.appendChild(handles);
        if (filler && !filler.isConnected) body.appendChild(filler);
    }

    var followedHeader = null;
    var followedBar = null;
    var followObserver = null;

    function layoutAgain() {
        safely(updateLayoutVars);
        safely(syncControlsRightFill);
    }

    // A header or control bar that replaces the one of the load is measured and observed like
    // it; the ones of the load keep their own observer.
    function followLayoutElements() {
        var header = document.querySelector('header.site-header');
        var bar = document.querySelector(CONTROL_BAR);
        if (header === followedHeader && bar === followedBar) return;
        if (header && header !== followedHeader) {
            // Adding a listener that is already there does nothing, so a header is wired once.
            header.addEventListener('mousedown', onHeaderDown);
            document.addEventListener('mousemove', onDragMove);
            document.addEventListener('mouseup', onDragUp);
        }
        if (typeof window.ResizeObserver === 'function') {
            if (!followObserver) followObserver = new ResizeObserver(layoutAgain);
            [[followedHeader, header], [followedBar, bar]].forEach(function (pair) {
                if (pair[0] === pair[1]) return;
                if (pair[0]) followObserver.unobserve(pair[0]);
                if (pair[1]) followObserver.observe(pair[1]);
            });
        }
        followedHeader = header;
        followedBar = bar;
        layoutAgain();
        safely(syncDesktopStickyTableHeaders);
    }

    // A site that takes the chrome away as often as it comes back would keep the page busy in
    // a ping-pong of changes; past a few restores a second the next one waits a little.
    var RESTORES_PER_SECOND = 20;
    var restoreTimes = [];
    var restoreTimer = null;

    function onPageChanged() {
        if (!chromeInPlace() && restoreTimer === null) {
            var now = Date.now();
            restoreTimes = restoreTimes.filter(function (t) { return now - t < 1000; });
            if (restoreTimes.length < RESTORES_PER_SECOND) {
                restoreTimes.push(now);
                safely(restoreChrome);
            } else {
                restoreTimer = setTimeout(function () {
                    restoreTimer = null;
                    onPageChanged();
                }, 250);
            }
        }
        safely(followLayoutElements);
        listFollowers.forEach(function (follow) { safely(follow); });
        // A list page reached without a load; the patched input stops a second attachment.
        safely(attachDesktopSearchFilterPatch);
    }

    function watchForReplacedChrome() {
        if (typeof window.MutationObserver !== 'function') return;
        followedHeader = document.querySelector('header.site-header');
        followedBar = document.querySelector(CONTROL_BAR);
        new MutationObserver(onPageChanged).observe(root, { childList: true, subtree: true });
    }
