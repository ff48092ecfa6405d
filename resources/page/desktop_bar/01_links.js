    // ---- Link-target hiding: no status text with the link's target while the pointer rests on it.

    function hideLinkTarget(event) {
        var link = closestFrom(event.target, 'a[href]');
        if (!link) return;
        var href = link.getAttribute('href');
        link.removeAttribute('href');
        link.setAttribute('data-pp-href', href);
    }

    function restoreLinkTarget(event) {
        var link = closestFrom(event.target, 'a[data-pp-href]');
        if (!link) return;
        link.setAttribute('href', link.getAttribute('data-pp-href'));
        link.removeAttribute('data-pp-href');
    }

    function restoreLinkTargetForClick(event) {
        var link = closestFrom(event.target, 'a[data-pp-href]');
        if (!link) return;
        var href = link.getAttribute('data-pp-href');
        // An empty target stays hidden, so the click does not navigate to the page itself.
        if (href === '') return;
        link.setAttribute('href', href);
        link.removeAttribute('data-pp-href');
    }

    // A middle-click asks for the link in a new window, which the program then places. With
    // its target hidden the link would not be a link to the engine, so the script asks.
    function openLinkOnMiddleClick(event) {
        if (event.button !== 1) return;
        var link = closestFrom(event.target, 'a[data-pp-href], a[href]');
        if (!link) return;
        var href = link.hasAttribute('data-pp-href') ? link.getAttribute('data-pp-href')
            : link.getAttribute('href');
        if (!href) return;
        event.preventDefault();
        window.open(href, '_blank', 'noopener');
    }
