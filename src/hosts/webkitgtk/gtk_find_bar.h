// The find bar above the page: a search field, the number of matches,
// previous and next, driven by WebKit's find controller. Enter goes to the
// next match, Shift+Enter to the previous one, Escape closes the bar.
//
// UI thread only.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace plivora {

class GtkFindBar {
public:
    explicit GtkFindBar(WebKitWebView* view);
    ~GtkFindBar();
    GtkFindBar(const GtkFindBar&) = delete;
    GtkFindBar& operator=(const GtkFindBar&) = delete;

    GtkWidget* widget() const { return m_bar; }
    bool is_open() const;
    // Shows the bar with the search field focused and its text selected.
    void open();
    // Hides the bar, clears the highlights and gives the page the focus back.
    void close();
    void next();
    void previous();

private:
    void search();
    void show_count(guint matches);
    static void on_changed(GtkSearchEntry*, gpointer self);
    static gboolean on_entry_key(GtkWidget*, GdkEventKey*, gpointer self);

    WebKitWebView* m_view;
    WebKitFindController* m_finder;
    GtkWidget* m_bar = nullptr;
    GtkWidget* m_entry = nullptr;
    GtkWidget* m_count = nullptr;
};

}  // namespace plivora
