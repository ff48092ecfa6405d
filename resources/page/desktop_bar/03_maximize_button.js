    // ---- The maximize button's place, for a host whose system takes it for the window's
    // own (Windows 11's Snap Layouts), and its looks while that host has the pointer there.

    var reportedMaximizeButton = null;

    function maximizeButton() {
        return controls ? controls.querySelector('.pp-maximize') : null;
    }

    // In CSS pixels from the top-left corner of the viewport; told again only when it moved.
    function reportMaximizeButton() {
        var button = maximizeButton();
        var box = button && button.isConnected ? button.getBoundingClientRect() : null;
        var place = [];
        if (box && box.width > 0 && box.height > 0) {
            var left = Math.floor(box.left);
            var top = Math.floor(box.top);
            place = [left, top, Math.ceil(box.right) - left, Math.ceil(box.bottom) - top];
        }
        var key = place.join(',');
        if (key === reportedMaximizeButton) return;
        reportedMaximizeButton = key;
        send('set_maximize_button', place);
    }

    // The host's notice: 'hover', 'pressed' or 'normal', as :hover and :active would show.
    function showMaximizeButtonLook(event) {
        var button = maximizeButton();
        if (!button) return;
        var look = event ? event.detail : null;
        if (look === 'hover' || look === 'pressed') {
            button.style.setProperty('background',
                look === 'hover' ? 'rgba(255, 255, 255, 0.1)' : 'rgba(255, 255, 255, 0.05)');
            button.style.setProperty('color', '#e0e0e6');
        } else {
            button.style.removeProperty('background');
            button.style.removeProperty('color');
        }
    }
