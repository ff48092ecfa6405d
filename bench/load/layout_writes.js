// The engine work that the program's page behaviour asks for at every load, and nothing else,
// for the floor to run: the root's layout variables from the measured header and control bar,
// then the sticky offsets from the layout that those first writes give. Any change of a custom
// property on the root restyles the whole document, so these two rounds cost the same in any
// script that keeps those variables on the root.
(function () {
    'use strict';
    function run() {
        var root = document.documentElement;
        var header = document.querySelector('header.site-header');
        var bar = document.querySelector('.full-controls, .backlog-controls, .page-controls');
        var firstRow = document.querySelector('.full-list thead tr:first-child');
        if (!header || !bar || !firstRow) return;
        var set = function (name, px) { root.style.setProperty(name, px + 'px', 'important'); };
        var headerHeight = Math.ceil(header.getBoundingClientRect().height);
        var barHeight = Math.ceil(bar.getBoundingClientRect().height);
        set('--pp-header-h', headerHeight);
        set('--header-h', headerHeight);
        set('--pp-controls-h', barHeight);
        var visible = Math.ceil(bar.getBoundingClientRect().bottom - headerHeight);
        var stickyTop = headerHeight + Math.max(0, Math.min(barHeight, visible));
        var rowHeight = Math.ceil(firstRow.getBoundingClientRect().height);
        set('--pp-sticky-top', stickyTop);
        set('--pp-sticky-sub-top', stickyTop + rowHeight);
        header.getBoundingClientRect();
    }
    window.addEventListener('load', function () { setTimeout(run, 0); });
})();
