// The update notice: an overlay over the whole page saying which version is
// being installed. The program calls this function with both version texts
// already escaped for markup.
(function (runningVersion, offeredVersion) {
    'use strict';
    if (!document.body) return;
    var overlay = document.createElement('div');
    overlay.style.cssText = 'position:fixed;inset:0;z-index:9999999;background:rgba(0,0,0,0.85);' +
        'display:flex;align-items:center;justify-content:center;';
    overlay.innerHTML =
        '<div style="text-align:center;color:#fff;font-family:Montserrat,Segoe UI,sans-serif;">' +
        '<div style="font-size:20px;font-weight:600;margin-bottom:12px;">Updating Plivora</div>' +
        '<div style="color:#bbb;font-size:14px;">v' + runningVersion + ' &rarr; v' + offeredVersion +
        ' &mdash; installer is starting...</div>' +
        '</div>';
    document.body.appendChild(overlay);
})
