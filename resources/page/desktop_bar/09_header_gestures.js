    // ---- Dragging the window by the header, and double-clicking it.

    // A release this close to the top of the monitor maximizes the window.
    var SNAP_THRESHOLD = 20;
    // A press on these is theirs and moves no window.
    var DRAG_EXCLUDED = 'a, button, input, select, .user-menu, .header-search, nav.main-nav, ' +
        '#pp-window-controls';

    var dragging = false;
    var dragStartX = 0;
    var dragStartY = 0;
    var dragStartPos = null;
    var headerPress = 0;
    var headerPressHeld = false;
    // What the last press did, for a double-click that follows it (see takeHeaderDoubleClick).
    var headerPressMoved = false;
    var headerPressRestored = false;

    // Screen positions left of or above the primary monitor are negative. The edges the
    // gestures measure from are those of the window's monitor there, and the screen's
    // origin everywhere else, as on a single monitor.
    function monitorOrigin() {
        var screen = window.screen || {};
        var left = Number(screen.availLeft);
        var top = Number(screen.availTop);
        return {
            left: isFinite(left) && left < 0 ? left : 0,
            top: isFinite(top) && top < 0 ? top : 0,
        };
    }

    // Where a compositor places the window (Wayland) the page's screen coordinates are its
    // own: it takes no decision from them, and the compositor carries the drag (also of a
    // maximized window, which it restores under the pointer) and its edge tiling.
    function programPlacesWindow() {
        var bridge = window.desktopBridge;
        return !(bridge && bridge.placesWindows === false);
    }

    async function startHeaderDrag(sx, sy, press) {
        var stillHeld = function () { return headerPressHeld && press === headerPress; };
        var maximized = await call('is_maximized');
        var rect;
        if (maximized && programPlacesWindow()) {
            headerPressRestored = true;
            await call('toggle_maximize');
            await pause(50);
            updateMaximizedState(false);
            rect = await call('get_window_pos');
            if (!isRect(rect)) return;
            var origin = monitorOrigin();
            var x = Math.max(origin.left, sx - Math.round(rect.width / 2));
            var y = Math.max(origin.top, sy - 20);
            await call('move_window', [x, y]);
            rect = { x: x, y: y, width: rect.width, height: rect.height };
        } else {
            rect = await call('get_window_pos');
            if (!isRect(rect)) return;
        }
        // A release while the bridge was answering was a click, not a drag.
        if (!stillHeld()) return;
        dragStartX = sx;
        dragStartY = sy;
        dragStartPos = rect;
        dragging = true;
    }

    function onHeaderDown(event) {
        if (closestFrom(event.target, DRAG_EXCLUDED)) return;
        event.preventDefault();
        if (takeHeaderDoubleClick(event)) return;
        var press = ++headerPress;
        headerPressHeld = true;
        startHeaderDrag(event.screenX, event.screenY, press).catch(noop);
    }

    function onDragMove(event) {
        if (!dragging || !dragStartPos) return;
        headerPressMoved = true;
        send('move_window', [dragStartPos.x + (event.screenX - dragStartX),
            dragStartPos.y + (event.screenY - dragStartY)]);
    }

    async function snapToTop(screenX, screenY) {
        await call('maximize', [screenX, screenY]);
        var answer = await call('is_maximized');
        updateMaximizedState(!!answer);
    }

    function onDragUp(event) {
        headerPressHeld = false;
        if (!dragging) return;
        dragging = false;
        dragStartPos = null;
        if (programPlacesWindow() && event.screenY - monitorOrigin().top <= SNAP_THRESHOLD) {
            snapToTop(event.screenX, event.screenY).catch(noop);
        }
    }

    // ---- Double-click on the header: a native caption's maximize and restore. The
    // browser counts the clicks (event.detail) within the system's double-click time and
    // distance; a press whose drag moved the window makes the next one a first click again.

    // True when this press is the second click of a double-click on the header, which it
    // then takes: no drag starts.
    function takeHeaderDoubleClick(event) {
        var second = event.detail >= 2 && !headerPressMoved;
        var restored = headerPressRestored;
        headerPressMoved = false;
        headerPressRestored = false;
        if (!second) return false;
        // A drag of the first click still under way must not start.
        headerPress++;
        headerPressHeld = false;
        // The first click of a maximized window has restored it already, as the double-click
        // asks, unless its release at the top maximized it again.
        toggleFromHeader(restored).catch(noop);
        return true;
    }

    // What a caption's double-click does on the desktop, where the host can say (Linux
    // desktops let the user choose); the maximize toggle otherwise.
    async function toggleFromHeader(onlyIfMaximized) {
        if (onlyIfMaximized && !(await call('is_maximized'))) return;
        await call(offers('caption_double_click') ? 'caption_double_click' : 'toggle_maximize');
        var answer = await call('is_maximized');
        updateMaximizedState(!!answer);
    }
