    // ---- The resize strips along the edges and at the corners, and resizing by them.

    var STRIP_CODES = ['n', 's', 'e', 'w', 'nw', 'ne', 'sw', 'se'];

    function buildHandles() {
        var el = document.createElement('div');
        el.id = 'pp-resize-handles';
        STRIP_CODES.forEach(function (code) {
            var strip = document.createElement('div');
            strip.className = 'pp-resize pp-resize-' + code;
            strip.setAttribute('data-resize', code);
            el.appendChild(strip);
        });
        return el;
    }

    // The smallest window a resize leaves.
    var MIN_WIDTH = 1000;
    var MIN_HEIGHT = 700;

    var resizing = null;
    var resizeStartX = 0;
    var resizeStartY = 0;
    var startPos = null;
    var resizeGesture = 0;

    function onResizeDown(event) {
        if (ppIsMaximized) return;
        var strip = closestFrom(event.target, '[data-resize]');
        if (!strip || !handles.contains(strip)) return;
        event.preventDefault();
        resizing = strip.getAttribute('data-resize');
        resizeStartX = event.screenX;
        resizeStartY = event.screenY;
        startPos = null;
        var gesture = ++resizeGesture;
        call('get_window_pos').then(function (rect) {
            // An answer after the mouse-up, or for an earlier press, is dropped.
            if (gesture === resizeGesture && resizing !== null) startPos = isRect(rect) ? rect : null;
        }).catch(noop);
    }

    function onResizeMove(event) {
        if (resizing === null || !startPos) return;
        var dx = event.screenX - resizeStartX;
        var dy = event.screenY - resizeStartY;
        var x = startPos.x;
        var y = startPos.y;
        var width = startPos.width;
        var height = startPos.height;
        if (resizing.indexOf('e') !== -1) width = Math.max(MIN_WIDTH, width + dx);
        if (resizing.indexOf('w') !== -1) {
            var newWidth = Math.max(MIN_WIDTH, width - dx);
            x += width - newWidth;
            width = newWidth;
        }
        if (resizing.indexOf('s') !== -1) height = Math.max(MIN_HEIGHT, height + dy);
        if (resizing.indexOf('n') !== -1) {
            var newHeight = Math.max(MIN_HEIGHT, height - dy);
            y += height - newHeight;
            height = newHeight;
        }
        send('move_window', [x, y]);
        send('resize_window', [width, height]);
    }

    function onResizeUp() {
        resizing = null;
        startPos = null;
        resizeGesture++;
    }
