// Spelling in editable fields, in the user's languages, as the other
// platform's engine does by default.
#include <string>
#include <vector>

#include "hosts/webkitgtk/gtk_web_content.h"

namespace plivora {
namespace {

// "de_DE", "de" and so on from the locale settings, most preferred first;
// the "C" locale names no language.
std::vector<std::string> user_languages() {
    std::vector<std::string> languages;
    for (const char* const* name = g_get_language_names(); name && *name; ++name) {
        std::string language(*name);
        if (language == "C" || language == "POSIX" ||
            language.find_first_of(".@") != std::string::npos)
            continue;
        bool seen = false;
        for (const auto& known : languages) seen = seen || known == language;
        if (!seen) languages.push_back(std::move(language));
    }
    return languages;
}

void set_languages(WebKitWebContext* context, const std::vector<std::string>& languages) {
    std::vector<const char*> names;
    for (const auto& language : languages) names.push_back(language.c_str());
    names.push_back(nullptr);
    webkit_web_context_set_spell_checking_languages(context, names.data());
}

constexpr char wanted_key[] = "plivora-spelling-wanted";
constexpr char loaded_key[] = "plivora-spelling-loaded";

void load_spelling(WebKitWebContext* context) {
    if (g_object_get_data(G_OBJECT(context), loaded_key)) return;
    g_object_set_data(G_OBJECT(context), loaded_key, GINT_TO_POINTER(1));
    webkit_web_context_set_spell_checking_enabled(context, TRUE);
    const std::vector<std::string> languages = user_languages();
    if (!languages.empty()) set_languages(context, languages);
    // WebKit keeps only the languages it has a dictionary for.
    const char* const* loaded = webkit_web_context_get_spell_checking_languages(context);
    if (!loaded || !*loaded) set_languages(context, {"en_US"});
}

// Runs before WebKit's own handler, so the first typed text is checked too.
gboolean on_first_key(GtkWidget* widget, GdkEventKey*, gpointer) {
    WebKitWebContext* context = webkit_web_view_get_context(WEBKIT_WEB_VIEW(widget));
    if (context && g_object_get_data(G_OBJECT(context), wanted_key)) load_spelling(context);
    g_signal_handlers_disconnect_by_func(widget, reinterpret_cast<gpointer>(on_first_key),
                                         nullptr);
    return FALSE;
}

}  // namespace

// A language's dictionary takes several MB of the program's own memory, and
// only typing needs it: it is loaded at the first key pressed in a window.
void configure_spell_checking(WebKitWebContext* context) {
    g_object_set_data(G_OBJECT(context), wanted_key, GINT_TO_POINTER(1));
}

void load_spelling_at_first_key(WebKitWebView* view) {
    g_signal_connect(view, "key-press-event", G_CALLBACK(on_first_key), nullptr);
}

}  // namespace plivora
