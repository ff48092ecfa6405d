(function () {
    'use strict';

    // The page integration script. This function's body is the files of its folder joined in
    // the order of their numbers; this first part holds what the others share.

    // One run per document: the controls element is its own guard.
    if (document.getElementById('pp-window-controls')) return;
    var body = document.body;
    if (!body) return;

    var ppHideElement = document.getElementById('pp-hide');
    body.style.setProperty('visibility', 'hidden', 'important');

    var ppIsMaximized = false;

    var SVG_NS = 'http://www.w3.org/2000/svg';
    var CONTROL_BAR = '.full-controls, .backlog-controls, .page-controls';

    var root = document.documentElement;
    var head = document.head || root;
    var controls = null;
    var handles = null;
    var filler = null;

    function noop() {}

    // A failure in one step must not leave the body hidden or skip the steps after it.
    function safely(step) {
        try { step(); } catch (e) { /* the page keeps working without this step */ }
    }

    // A page may break requestAnimationFrame; the callback then still runs, a
    // frame's time later.
    function nextFrame(callback) {
        var run = function () { safely(callback); };
        try {
            if (typeof window.requestAnimationFrame === 'function') {
                window.requestAnimationFrame(run);
                return;
            }
        } catch (e) { /* fall back to a timer */ }
        setTimeout(run, 16);
    }

    function closestFrom(target, selector) {
        var el = target;
        if (el && el.nodeType !== 1) el = el.parentElement;
        return el && typeof el.closest === 'function' ? el.closest(selector) : null;
    }

    // Bridge calls: a missing bridge or operation yields no value and is no error.
    function call(operation, args) {
        try {
            var bridge = window.desktopBridge;
            var api = bridge && bridge.api;
            var fn = api && api[operation];
            if (typeof fn !== 'function') return Promise.resolve(undefined);
            return Promise.resolve(fn.apply(api, args || []));
        } catch (e) {
            return Promise.reject(e);
        }
    }

    function offers(operation) {
        try {
            var api = window.desktopBridge && window.desktopBridge.api;
            return !!api && typeof api[operation] === 'function';
        } catch (e) {
            return false;
        }
    }

    function send(operation, args) {
        call(operation, args).catch(noop);
    }

    function isRect(value) {
        return value !== null && typeof value === 'object';
    }

    function pause(ms) {
        return new Promise(function (resolve) { setTimeout(resolve, ms); });
    }

    function svgElement(name, attributes) {
        var el = document.createElementNS(SVG_NS, name);
        for (var i = 0; i < attributes.length; i += 2) el.setAttribute(attributes[i], attributes[i + 1]);
        return el;
    }

    function maximizeIconShapes(maximized) {
        if (!maximized) {
            return [svgElement('rect', ['fill', 'none', 'stroke', 'currentColor',
                'stroke-width', '1', 'x', '0.5', 'y', '0.5', 'width', '9', 'height', '9'])];
        }
        return [
            svgElement('rect', ['fill', 'none', 'stroke', 'currentColor', 'stroke-width', '1',
                'x', '2.5', 'y', '0.5', 'width', '7', 'height', '7']),
            svgElement('polyline', ['fill', 'none', 'stroke', 'currentColor', 'stroke-width', '1',
                'points', '0,2.5 0,9.5 7,9.5']),
        ];
    }

    // The window's maximized state as the page shows it: the maximize button's icon and title,
    // and no resize strips. The buttons, the header and the host's notices all set it.
    function updateMaximizedState(isMax) {
        ppIsMaximized = isMax;
        if (handles) handles.style.display = isMax ? 'none' : '';
        var button = document.querySelector('.pp-maximize');
        if (!button) return;
        button.title = isMax ? 'Restore' : 'Maximize';
        var svg = button.querySelector('svg');
        if (!svg) return;
        while (svg.firstChild) svg.removeChild(svg.firstChild);
        maximizeIconShapes(isMax).forEach(function (shape) { svg.appendChild(shape); });
    }

    // Called on every change of the page's elements (see watchForReplacedChrome); the list
    // filter adds its own.
    var listFollowers = [];
