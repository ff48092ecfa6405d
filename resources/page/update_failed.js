// The update failure notice: takes the update notice's overlay away and shows
// a toast for seven seconds.
(function () {
    'use strict';
    if (!document.body) return;
    var children = Array.prototype.slice.call(document.body.children);
    for (var i = 0; i < children.length; i++) {
        var child = children[i];
        if (child.tagName === 'DIV' && child.style.zIndex === '9999999') {
            child.remove();
            break;
        }
    }
    var toast = document.createElement('div');
    toast.style.cssText = 'position:fixed;right:16px;bottom:16px;z-index:9999999;' +
        'background:#2a1616;border:1px solid #6b1f1f;color:#ffd3d3;padding:10px 12px;' +
        'border-radius:8px;font:13px Segoe UI,sans-serif;';
    toast.textContent = 'Update installer failed to launch. Please reinstall from Download App.';
    document.body.appendChild(toast);
    setTimeout(function () {
        if (toast.parentNode) toast.parentNode.removeChild(toast);
    }, 7000);
})();
