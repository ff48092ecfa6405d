    // ---- The run, in order.

    safely(function () {
        document.addEventListener('mouseover', hideLinkTarget, true);
        document.addEventListener('mouseout', restoreLinkTarget, true);
        document.addEventListener('click', restoreLinkTargetForClick, true);
        document.addEventListener('auxclick', openLinkOnMiddleClick, true);
    });
    safely(function () {
        controls = buildControls();
        placeControls(controls);
    });
    safely(watchForReplacedChrome);
    safely(function () {
        handles = buildHandles();
        body.appendChild(handles);
    });
    safely(function () {
        var style = document.createElement('style');
        style.textContent = styleText();
        head.appendChild(style);
    });

    safely(function () {
        if (ppHideElement && ppHideElement.parentNode) {
            ppHideElement.parentNode.removeChild(ppHideElement);
        }
    });
    safely(function () {
        body.style.setProperty('visibility', 'visible', 'important');
        nextFrame(function () { body.style.removeProperty('visibility'); });
    });

    safely(function () {
        filler = document.createElement('div');
        filler.id = 'pp-controls-right-fill';
        filler.style.position = 'fixed';
        filler.style.pointerEvents = 'none';
        filler.style.display = 'none';
        body.appendChild(filler);
        var layout = function () {
            safely(updateLayoutVars);
            safely(syncControlsRightFill);
            safely(reportMaximizeButton);
        };
        layout();
        nextFrame(updateLayoutVars);
        nextFrame(syncControlsRightFill);
        nextFrame(reportMaximizeButton);
        window.addEventListener('resize', layout);
        if (typeof window.ResizeObserver === 'function') {
            var observer = new ResizeObserver(layout);
            var header = document.querySelector('header.site-header');
            var bar = document.querySelector(CONTROL_BAR);
            if (header) observer.observe(header);
            if (bar) observer.observe(bar);
        }
    });
    safely(function () {
        safely(syncDesktopStickyTableHeaders);
        window.addEventListener('scroll', function () {
            safely(syncDesktopStickyTableHeaders);
            safely(syncControlsRightFill);
        }, { passive: true });
        window.addEventListener('resize', function () { safely(syncDesktopStickyTableHeaders); });
    });
    safely(attachDesktopSearchFilterPatch);
    safely(ensureBackgroundButtonIcon);

    safely(function () {
        controls.addEventListener('click', function (event) {
            var target = closestFrom(event.target, '[data-action]');
            // Only the window buttons act; a page element around them is not one.
            if (!target || !controls.contains(target)) return;
            onControlsAction(target.getAttribute('data-action')).catch(noop);
        });
    });
    safely(function () {
        handles.addEventListener('mousedown', onResizeDown);
        document.addEventListener('mousemove', onResizeMove);
        document.addEventListener('mouseup', onResizeUp);
    });
    safely(function () {
        var header = document.querySelector('header.site-header');
        if (!header) return;
        header.addEventListener('mousedown', onHeaderDown);
        document.addEventListener('mousemove', onDragMove);
        document.addEventListener('mouseup', onDragUp);
    });

    // The host tells the page when the system maximized or restored the window by itself.
    function syncMaximizedState() {
        call('is_maximized').then(function (answer) {
            updateMaximizedState(!!answer);
        }).catch(noop);
    }
    window.addEventListener('desktopwindowstate', syncMaximizedState);
    window.addEventListener('desktopmaximizebutton', function (event) {
        safely(function () { showMaximizeButtonLook(event); });
    });

    syncMaximizedState();
})();
