    // ---- The window buttons: built, placed by the user menu (else in the header, else at the
    // page's top right), and what each one does.

    function buildControls() {
        var el = document.createElement('div');
        el.id = 'pp-window-controls';
        var buttons = [
            ['pp-win-btn pp-minimize', 'minimize', 'Minimize',
                ['width', '12', 'height', '1', 'viewBox', '0 0 10 1'],
                [svgElement('rect', ['fill', 'currentColor', 'width', '10', 'height', '1'])]],
            ['pp-win-btn pp-maximize', 'maximize', 'Maximize',
                ['width', '12', 'height', '12', 'viewBox', '0 0 10 10'],
                maximizeIconShapes(false)],
            ['pp-win-btn pp-close', 'close', 'Close',
                ['width', '12', 'height', '12', 'viewBox', '0 0 10 10'],
                [svgElement('path', ['stroke', 'currentColor', 'stroke-width', '1.1',
                    'd', 'M1,1 L9,9 M9,1 L1,9'])]],
        ];
        buttons.forEach(function (entry) {
            var button = document.createElement('button');
            button.className = entry[0];
            button.setAttribute('data-action', entry[1]);
            button.title = entry[2];
            var svg = svgElement('svg', entry[3]);
            entry[4].forEach(function (shape) { svg.appendChild(shape); });
            button.appendChild(svg);
            el.appendChild(button);
        });
        return el;
    }

    function placeControls(el) {
        var userMenu = document.querySelector('.user-menu');
        var header = document.querySelector('header.site-header');
        if (userMenu && userMenu.parentNode) {
            userMenu.parentNode.insertBefore(el, userMenu.nextSibling);
        } else if (header) {
            header.appendChild(el);
        } else {
            el.style.cssText = 'position:fixed;top:0;right:0;z-index:99999;display:flex;';
            body.appendChild(el);
        }
    }

    async function onControlsAction(action) {
        if (action === 'close') {
            send('close');
        } else if (action === 'minimize') {
            send('minimize');
        } else if (action === 'maximize') {
            await call('toggle_maximize');
            var answer = await call('is_maximized');
            updateMaximizedState(!!answer);
        }
    }
