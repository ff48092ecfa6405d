    // ---- The header's background button.

    function ensureBackgroundButtonIcon() {
        var button = document.querySelector('.header-bg-btn');
        if (!button) return;
        var important = function (el, styles) {
            for (var i = 0; i < styles.length; i += 2) {
                el.style.setProperty(styles[i], styles[i + 1], 'important');
            }
        };
        important(button, ['width', '40px', 'height', '40px', 'padding', '0',
            'display', 'inline-flex', 'align-items', 'center', 'justify-content', 'center',
            'color', '#e5e7eb']);
        var icon = button.querySelector('svg');
        if (!icon) {
            icon = svgElement('svg', ['viewBox', '0 0 24 24', 'fill', 'none',
                'stroke', 'currentColor', 'stroke-width', '1.8', 'stroke-linecap', 'round',
                'stroke-linejoin', 'round', 'aria-hidden', 'true']);
            icon.appendChild(svgElement('rect', ['x', '3', 'y', '4', 'width', '18', 'height', '14',
                'rx', '2']));
            icon.appendChild(svgElement('circle', ['cx', '8', 'cy', '9', 'r', '1.7']));
            icon.appendChild(svgElement('path', ['d', 'M21 14l-4.4-4.4a1.3 1.3 0 0 0-1.8 0L9 15.4']));
            button.textContent = '';
            button.appendChild(icon);
        }
        important(icon, ['width', '18px', 'height', '18px', 'display', 'block', 'opacity', '1',
            'visibility', 'visible']);
    }
