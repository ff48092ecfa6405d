// The find bar above the page: a search field, the number of matches,
// previous and next, driven by WebKit's find controller. Enter goes to the
// next match, Shift+Enter to the previous one, Escape closes the bar.
//
// UI thread only.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <deque>
#include <string>
#include <vector>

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
    static gboolean on_entry_key_release(GtkWidget*, GdkEventKey*, gpointer self);
    static gboolean on_view_key(GtkWidget*, GdkEventKey*, gpointer self);
    // For a key that went to the page and came back to the field: hands it to
    // the web view to end its round; true when the window's shortcuts took it.
    bool finish_page_round(GdkEventKey* event);
    bool put_in_typing_order(const GdkEventKey* event);

    WebKitWebView* m_view;
    WebKitFindController* m_finder;
    GtkWidget* m_bar = nullptr;
    GtkWidget* m_entry = nullptr;
    GtkWidget* m_count = nullptr;
    // What was typed into the field since the bar opened, one character per
    // key with the key's time, in typing order.
    struct Typed {
        guint32 time;
        std::string text;
    };
    std::vector<Typed> m_typed;
    struct SentKey {
        guint32 time;
        guint16 keycode;
        GdkEventType type;
    };
    static bool same_key(const SentKey& sent, const GdkEventKey* event);
    // The keys the web view has sent to the page and not yet seen back.
    std::deque<SentKey> m_sent_to_page;
};

}  // namespace plivora
