    // ---- Layout variables, the right-gap filler and the sticky table headers.

    // Writes only what changes: every write to the root's custom properties restyles the whole
    // document, which on a long list costs far more than the read.
    function setStyle(el, name, value, priority) {
        var style = el.style;
        if (style.getPropertyValue(name) === value &&
            style.getPropertyPriority(name) === (priority || '')) return;
        style.setProperty(name, value, priority || '');
    }

    function setRootVar(name, pixels) {
        setStyle(root, name, pixels + 'px', 'important');
    }

    // Both heights are read before either is written, so that one restyle serves both writes.
    function updateLayoutVars() {
        var header = document.querySelector('header.site-header');
        var bar = document.querySelector(CONTROL_BAR);
        var headerHeight = header ? Math.ceil(header.getBoundingClientRect().height) : 0;
        var barHeight = bar ? Math.ceil(bar.getBoundingClientRect().height) : 0;
        if (headerHeight !== 0) {
            setRootVar('--pp-header-h', headerHeight);
            setRootVar('--header-h', headerHeight);
        }
        if (!bar) setRootVar('--pp-controls-h', 0);
        else if (barHeight !== 0) setRootVar('--pp-controls-h', barHeight);
    }

    function syncControlsRightFill() {
        if (!filler) return;
        var bar = document.querySelector(CONTROL_BAR);
        if (!bar) {
            filler.style.display = 'none';
            return;
        }
        var rect = bar.getBoundingClientRect();
        var gap = Math.ceil(window.innerWidth - rect.right);
        var offScreen = rect.bottom <= 0 || rect.top >= window.innerHeight;
        if (gap <= 0 || rect.height <= 0 || offScreen) {
            filler.style.display = 'none';
            return;
        }
        var computed = window.getComputedStyle(bar);
        var z = parseInt(computed.zIndex, 10);
        var zIndex = isFinite(z) ? String(Math.max(0, z - 1)) : '99';
        var style = filler.style;
        style.display = 'block';
        style.left = Math.floor(rect.right) + 'px';
        style.top = Math.floor(rect.top) + 'px';
        style.width = gap + 'px';
        style.height = Math.ceil(rect.height) + 'px';
        style.background = computed.background;
        style.borderBottom = computed.borderBottom;
        style.zIndex = zIndex;
    }

    function stickCells(row, top, zIndex) {
        var cells = row.querySelectorAll('th');
        for (var i = 0; i < cells.length; i++) {
            setStyle(cells[i], 'position', 'sticky');
            setStyle(cells[i], 'top', top + 'px');
            setStyle(cells[i], 'z-index', zIndex);
        }
    }

    // Everything is measured before anything is written, for the same reason.
    function syncDesktopStickyTableHeaders() {
        var header = document.querySelector('body > header.site-header, body > header');
        var firstRow = document.querySelector('.full-list thead tr:first-child');
        if (!header || !firstRow) return;
        var headerTop = Math.max(0, Math.ceil(header.getBoundingClientRect().height));
        var barOffset = 0;
        var bar = document.querySelector(CONTROL_BAR);
        if (bar) {
            var rect = bar.getBoundingClientRect();
            var visible = rect.bottom - headerTop;
            barOffset = Math.max(0, Math.min(Math.ceil(rect.height), Math.ceil(visible)));
        }
        var subRow = document.querySelector('.full-list thead tr.subheaders');
        var firstRowHeight = subRow
            ? Math.max(0, Math.ceil(firstRow.getBoundingClientRect().height)) : 0;
        var stickyTop = headerTop + barOffset;
        setRootVar('--pp-sticky-top', stickyTop);
        stickCells(firstRow, stickyTop, '140');
        if (subRow) {
            var subTop = stickyTop + firstRowHeight;
            setRootVar('--pp-sticky-sub-top', subTop);
            stickCells(subRow, subTop, '139');
        } else {
            setRootVar('--pp-sticky-sub-top', stickyTop + 42);
        }
    }
