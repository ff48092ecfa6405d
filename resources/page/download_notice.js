// The notice at the end of a download, in the place and manner of the update
// failure toast: plain text, gone after four seconds. The program calls the
// function with the text ("Downloaded NAME" or "Download failed").
(function (text) {
    'use strict';
    if (!document.body) return;
    var old = document.getElementById('pp-download-notice');
    if (old) old.remove();
    var toast = document.createElement('div');
    toast.id = 'pp-download-notice';
    toast.setAttribute('role', 'status');
    toast.style.cssText = 'position:fixed;right:16px;bottom:16px;z-index:9999999;' +
        'background:#161a2a;border:1px solid #2f3a6b;color:#d3dcff;padding:10px 12px;' +
        'border-radius:8px;font:13px Segoe UI,sans-serif;max-width:60vw;' +
        'overflow-wrap:anywhere;';
    toast.textContent = String(text);
    document.body.appendChild(toast);
    setTimeout(function () {
        if (toast.parentNode) toast.parentNode.removeChild(toast);
    }, 4000);
})
