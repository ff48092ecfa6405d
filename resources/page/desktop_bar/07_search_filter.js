    // ---- Live search filter of the review and backlog lists.

    var FILTER_ROUTES = {
        reviews: ['.full-search-form', [
            ['#desktopReviewsBody tr', '.gamename'],
            ['#mobileCardContainer .mobile-card', '.mobile-card-title'],
            ['#mobileSortableBody tr.mobile-list-row', '.mobile-name'],
        ]],
        backlog: ['.backlog-search-form', [
            ['#backlogDesktopBody tr', '.gamename'],
            ['#backlogMobileCards .mobile-card', '.mobile-card-title'],
            ['#backlogMobileSortableBody tr.mobile-list-row', '.mobile-name'],
        ]],
    };

    // trim() and \s are the script's standard white-space class, toLowerCase() the
    // locale-independent default case mapping.
    function normalizeText(value) {
        return String(value === null || value === undefined ? '' : value).trim().toLowerCase();
    }

    function termsOf(value) {
        return normalizeText(value).split(/\s+/).filter(function (term) { return term !== ''; });
    }

    function filterRoute() {
        var path = String((window.location && window.location.pathname) || '').toLowerCase();
        if (path === '/full' || path.indexOf('/friends/reviews/') === 0) return FILTER_ROUTES.reviews;
        if (path === '/backlog') return FILTER_ROUTES.backlog;
        return null;
    }

    function ensureLiveFilterStyle() {
        if (document.getElementById('pp-live-filter-style')) return;
        var style = document.createElement('style');
        style.id = 'pp-live-filter-style';
        style.textContent = '.live-filter-hidden{display:none !important}';
        head.appendChild(style);
    }


    function attachDesktopSearchFilterPatch() {
        var route = filterRoute();
        if (!route) return;
        var form = document.querySelector(route[0]);
        if (!form) return;
        var input = form.querySelector('#search') || document.getElementById('search');
        if (!input || !input.parentNode) return;
        if (input.dataset && input.dataset.ppDesktopFilterPatched === '1') return;
        var rowSets = route[1];
        // Each set's rows that carry the class: the rows selector narrowed by the class on its
        // last compound, which matches exactly those rows.
        var hiddenRowSelectors = rowSets.map(function (set) {
            return set[0] + '.live-filter-hidden';
        });
        var observers = [];
        var timer = null;

        ensureLiveFilterStyle();

        // A clone drops the listeners that submit the search as the user types.
        var clone = input.cloneNode(true);
        clone.value = input.value;
        input.parentNode.replaceChild(clone, input);
        input = clone;
        input.dataset.ppDesktopFilterPatched = '1';

        // Each row's normalised label text, kept between passes, one map per row set: reading
        // and normalising every label again was most of a pass's own work on a long list.
        // Every change inside a row drops the entries of the rows around it (see below).
        var labelTexts = rowSets.map(function () { return new WeakMap(); });
        var textWatch = null;
        var WATCHED = { subtree: true, childList: true, characterData: true, attributes: true,
            attributeFilter: ['class'] };

        function forgetFrom(node) {
            for (; node; node = node.parentNode) {
                for (var i = 0; i < labelTexts.length; i++) labelTexts[i].delete(node);
            }
        }

        // A label is the first descendant with a class, so its text changes with the text,
        // the nodes and the classes below a row, never with the row's own class (which this
        // filter writes). Elements put into the document may have changed while they were
        // out of it, unobserved: then nothing kept is trusted.
        function forgetChanged(records) {
            for (var i = 0; i < records.length; i++) {
                var record = records[i];
                if (record.type === 'attributes') {
                    forgetFrom(record.target.parentNode);
                } else if (record.type === 'characterData') {
                    forgetFrom(record.target.parentNode);
                } else {
                    var added = record.addedNodes;
                    for (var a = 0; a < added.length; a++) {
                        if (added[a].nodeType === 1) {
                            labelTexts = rowSets.map(function () { return new WeakMap(); });
                            return;
                        }
                    }
                    forgetFrom(record.target);
                }
            }
        }

        function labelText(set, row) {
            var kept = labelTexts[set];
            var text = textWatch ? kept.get(row) : undefined;
            if (text === undefined) {
                var label = row.querySelector(rowSets[set][1]);
                text = label ? normalizeText(label.textContent) : '';
                if (textWatch) kept.set(row, text);
            }
            return text;
        }

        function applyFilter() {
            var terms = termsOf(input.value);
            var filtering = terms.length > 0;
            if (textWatch) {
                forgetChanged(textWatch.takeRecords());
                // The class writes below are this filter's own and change no label.
                textWatch.disconnect();
            }
            try {
                for (var s = 0; s < rowSets.length; s++) {
                    if (!filtering) {
                        // Without terms only rows that carry the class change. Asking the
                        // engine for just those keeps a long list out of the script, which
                        // would otherwise run (and compile) a loop over every row at every load.
                        var hidden = document.querySelectorAll(hiddenRowSelectors[s]);
                        for (var h = 0; h < hidden.length; h++) {
                            hidden[h].classList.remove('live-filter-hidden');
                        }
                        continue;
                    }
                    var rows = document.querySelectorAll(rowSets[s][0]);
                    for (var r = 0; r < rows.length; r++) {
                        var row = rows[r];
                        var hide = false;
                        var text = labelText(s, row);
                        for (var t = 0; t < terms.length; t++) {
                            if (text.indexOf(terms[t]) === -1) { hide = true; break; }
                        }
                        // A row that keeps its state is not written: on a long list most
                        // rows do, and each write costs a style invalidation.
                        if (row.classList.contains('live-filter-hidden') !== hide) {
                            row.classList.toggle('live-filter-hidden', hide);
                        }
                    }
                }
            } finally {
                if (textWatch) textWatch.observe(document, WATCHED);
            }
            if (filtering && (window.scrollY || window.pageYOffset || 0) > 4) window.scrollTo(0, 0);
            if (typeof window.refreshReviewTableHelpers === 'function') {
                safely(function () { window.refreshReviewTableHelpers(); });
            }
            safely(syncDesktopStickyTableHeaders);
            nextFrame(syncDesktopStickyTableHeaders);
            window.dispatchEvent(new Event('scroll'));
            // Changes made by this pass itself (by the page's hook) must not start another pass,
            // or a hook that touches the lists would keep the page busy for ever.
            observers.forEach(function (observer) { observer.takeRecords(); });
        }

        function schedule() {
            if (timer !== null) clearTimeout(timer);
            timer = setTimeout(function () { timer = null; applyFilter(); }, 80);
        }

        function runNow() {
            if (timer !== null) clearTimeout(timer);
            timer = null;
            applyFilter();
        }

        input.addEventListener('input', schedule);
        input.addEventListener('keydown', function (event) {
            if (event.key !== 'Escape') return;
            input.value = '';
            runNow();
        });
        form.addEventListener('submit', function (event) {
            event.preventDefault();
            runNow();
        });

        if (typeof window.MutationObserver === 'function') {
            textWatch = new MutationObserver(forgetChanged);
            textWatch.observe(document, WATCHED);
        }

        applyFilter();

        if (typeof window.MutationObserver !== 'function') return;
        // The containers found now, and those that replace them later (a list rendered anew
        // without a load): each is observed once, and new rows meet the text in the box.
        var watched = rowSets.map(function () { return null; });
        var watchContainers = function (initial) {
            var changed = false;
            rowSets.forEach(function (set, s) {
                var container = document.querySelector(set[0].split(' ')[0]);
                if (!container || container === watched[s]) return;
                watched[s] = container;
                changed = true;
                var observer = new MutationObserver(function () {
                    if (normalizeText(input.value) !== '') applyFilter();
                });
                observer.observe(container, { childList: true });
                observers.push(observer);
            });
            if (changed && !initial && normalizeText(input.value) !== '') applyFilter();
        };
        watchContainers(true);
        listFollowers.push(function () { if (input.isConnected) watchContainers(false); });
    }
