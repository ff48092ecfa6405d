// Downloads: the user picks the place in the system's save dialog, which
// starts in the Downloads folder with the server's name made safe. The data
// goes to a hidden temporary file beside the chosen one and takes the chosen
// name only when complete; the page says how it ended.
#include <fcntl.h>
#include <glib/gstdio.h>
#include <libsoup/soup.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "core/json_string.h"
#include "hosts/webkitgtk/gtk_web_content.h"
#include "web/downloads.h"
#include "webkitgtk_texts.h"

namespace plivora {
namespace {

struct DownloadJob {
    WebKitDownload* download = nullptr;      // one reference, held until it finishes
    GtkFileChooserNative* dialog = nullptr;  // while the user is asked
    std::string temporary;                   // set once the user chose a place
    // The temporary file and the engine's beside it, held locked while the
    // download runs: a later start sweeps only what nobody holds.
    int temporary_fd = -1;
    int engine_fd = -1;
    bool holding_engine_file = false;
    std::string chosen;
    bool replace_chosen = false;  // the user chose a file that existed
    bool failed = false;
    bool cancelled = false;
};

// Downloads under way; UI thread only.
std::vector<DownloadJob*>& running_jobs() {
    static std::vector<DownloadJob*> jobs;
    return jobs;
}

std::string downloads_folder() {
    const char* folder = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
    if (folder && g_file_test(folder, G_FILE_TEST_IS_DIR)) return folder;
    const std::string home = g_get_home_dir();
    const std::string fallback = home + "/Downloads";
    return g_file_test(fallback.c_str(), G_FILE_TEST_IS_DIR) ? fallback : home;
}

bool exists(const std::string& path) {
    return g_file_test(path.c_str(), G_FILE_TEST_EXISTS) ||
           g_file_test(path.c_str(), G_FILE_TEST_IS_SYMLINK);
}

std::string joined(const std::string& folder, const std::string& name) {
    return (std::filesystem::path(folder) / name).string();
}

// Moves the finished file to `target`. Never over a file the user did not
// choose: when one took the name meanwhile, the next free name is used.
// Returns the name the file has now, or empty.
std::string put_in_place(const std::string& temporary, const std::string& target, bool replace) {
    if (replace) return ::rename(temporary.c_str(), target.c_str()) == 0 ? target : "";
    const std::filesystem::path path(target);
    const std::string folder = path.parent_path().string();
    std::string name = path.filename().string();
    for (int attempt = 0; attempt < 5 && !name.empty(); ++attempt) {
        const std::string candidate = joined(folder, name);
        if (::renameat2(AT_FDCWD, temporary.c_str(), AT_FDCWD, candidate.c_str(),
                        RENAME_NOREPLACE) == 0)
            return candidate;
        if (errno == EINVAL || errno == ENOSYS) {
            // A file system without the flag: a hard link never replaces either.
            if (::link(temporary.c_str(), candidate.c_str()) == 0) {
                ::unlink(temporary.c_str());
                return candidate;
            }
        }
        if (errno != EEXIST) return "";
        name = free_download_name(name,
                                  [&](const std::string& n) { return exists(joined(folder, n)); });
    }
    return "";
}

// WebKit reports a transfer that the server broke off before its announced
// length as finished; the length says otherwise. A compressed transfer is
// announced in its compressed size, so it cannot be judged this way.
// A chunked transfer cut inside a chunk or a chunk's size line comes as a
// failure. One cut between two chunks, or before the last one's CRLF, does
// not: libsoup 3.2 (Debian 12) reads the closed connection there as the end,
// and the response shows its Transfer-Encoding but never whether the
// terminating chunk came, so the program cannot tell it from a whole body.
bool arrived_short(WebKitDownload* download) {
    WebKitURIResponse* response = webkit_download_get_response(download);
    if (!response) return false;
    const guint64 announced = webkit_uri_response_get_content_length(response);
    SoupMessageHeaders* headers = webkit_uri_response_get_http_headers(response);
    const char* encoding =
        headers ? soup_message_headers_get_one(headers, "Content-Encoding") : nullptr;
    if (announced == 0 || (encoding && g_ascii_strcasecmp(encoding, "identity") != 0)) return false;
    return webkit_download_get_received_data_length(download) < announced;
}

void tell_page(WebKitDownload* download, const std::optional<std::string>& saved_name) {
    if (GtkWebContent* content = GtkWebContent::of(webkit_download_get_web_view(download)))
        content->show_in_page(download_notice_script(saved_name));
}

void on_dialog_response(GtkNativeDialog* dialog, gint response, gpointer user) {
    auto* job = static_cast<DownloadJob*>(user);
    char* chosen = response == GTK_RESPONSE_ACCEPT
                       ? gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog))
                       : nullptr;
    job->dialog = nullptr;
    g_object_unref(dialog);
    if (!chosen) {
        job->cancelled = true;
        webkit_download_cancel(job->download);
        return;
    }
    job->chosen = chosen;
    g_free(chosen);
    job->replace_chosen = exists(job->chosen);
    const std::filesystem::path target(job->chosen);
    std::string pattern = joined(target.parent_path().string(),
                                 temporary_download_pattern(target.filename().string()));
    const int fd = g_mkstemp_full(pattern.data(), O_RDWR | O_CLOEXEC, 0600);
    if (fd < 0) {
        job->failed = true;
        webkit_download_cancel(job->download);
        return;
    }
    // A later start sweeps what a killed run left, but not what a running one holds.
    (void)::flock(fd, LOCK_SH | LOCK_NB);
    job->temporary_fd = fd;
    job->temporary = pattern;
    char* uri = g_filename_to_uri(pattern.c_str(), nullptr, nullptr);
    if (GtkWebContent* content = GtkWebContent::of(webkit_download_get_web_view(job->download)))
        content->show_download_running(target.filename().string());
    // The temporary file is ours, made empty just now for this download.
    webkit_download_set_allow_overwrite(job->download, TRUE);
    webkit_download_set_destination(job->download, uri);
    g_free(uri);
}

gboolean on_decide_destination(WebKitDownload* download, gchar* suggested, gpointer user) {
    auto* job = static_cast<DownloadJob*>(user);
    const std::string folder = downloads_folder();
    const std::string name = free_download_name(
        sanitize_download_name(suggested ? suggested : ""),
        [&](const std::string& candidate) { return exists(joined(folder, candidate)); });

    WebKitWebView* view = webkit_download_get_web_view(download);
    GtkWidget* top = view ? gtk_widget_get_toplevel(GTK_WIDGET(view)) : nullptr;
    GtkFileChooserNative* dialog = gtk_file_chooser_native_new(
        "Save File", top && gtk_widget_is_toplevel(top) ? GTK_WINDOW(top) : nullptr,
        GTK_FILE_CHOOSER_ACTION_SAVE, "_Save", "_Cancel");
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
    gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
    gtk_file_chooser_set_current_folder(chooser, folder.c_str());
    gtk_file_chooser_set_current_name(chooser, name.empty() ? "download" : name.c_str());
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
    g_signal_connect(dialog, "response", G_CALLBACK(on_dialog_response), job);
    job->dialog = dialog;
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
    return TRUE;  // the destination follows once the user has answered
}

void on_failed(WebKitDownload*, GError* error, gpointer user) {
    auto* job = static_cast<DownloadJob*>(user);
    job->failed = true;
    if (g_error_matches(error, WEBKIT_DOWNLOAD_ERROR, WEBKIT_DOWNLOAD_ERROR_CANCELLED_BY_USER))
        job->cancelled = true;
}

// Comes last, after a failure too.
void on_finished(WebKitDownload* download, gpointer user) {
    auto* job = static_cast<DownloadJob*>(user);
    if (job->dialog) {  // the transfer broke off while the user was still asked
        g_signal_handlers_disconnect_by_data(job->dialog, job);
        gtk_native_dialog_destroy(GTK_NATIVE_DIALOG(job->dialog));
        g_object_unref(job->dialog);
        job->dialog = nullptr;
    }
    std::optional<std::string> saved;
    if (!job->failed && arrived_short(download)) job->failed = true;
    if (!job->failed && !job->temporary.empty()) {
        const std::string placed = put_in_place(job->temporary, job->chosen, job->replace_chosen);
        if (!placed.empty()) saved = std::filesystem::path(placed).filename().string();
    }
    if (!saved && !job->temporary.empty()) ::unlink(job->temporary.c_str());
    if (job->temporary_fd >= 0) ::close(job->temporary_fd);
    if (job->engine_fd >= 0) ::close(job->engine_fd);
    // A cancel in the dialog is the user's own doing: nothing to report.
    if (saved || !job->cancelled) tell_page(download, saved);
    g_signal_handlers_disconnect_by_data(download, job);
    std::erase(running_jobs(), job);
    g_object_unref(job->download);
    delete job;
}

// The engine's file appears with the first data, beside ours, which it
// has replaced by then: both are held from here on.
constexpr char engine_suffix[] = ".wkdownload";

int hold(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0) (void)::flock(fd, LOCK_SH | LOCK_NB);
    return fd;
}

void on_received_data(WebKitDownload*, guint64, gpointer user) {
    auto* job = static_cast<DownloadJob*>(user);
    if (job->holding_engine_file || job->temporary.empty()) return;
    job->holding_engine_file = true;
    if (job->temporary_fd >= 0) ::close(job->temporary_fd);
    job->temporary_fd = hold(job->temporary);
    job->engine_fd = hold(job->temporary + engine_suffix);
}

void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer) {
    auto* job = new DownloadJob;
    job->download = WEBKIT_DOWNLOAD(g_object_ref(download));
    g_signal_connect(download, "decide-destination", G_CALLBACK(on_decide_destination), job);
    g_signal_connect(download, "failed", G_CALLBACK(on_failed), job);
    g_signal_connect(download, "received-data", G_CALLBACK(on_received_data), job);
    running_jobs().push_back(job);
    g_signal_connect(download, "finished", G_CALLBACK(on_finished), job);
}

}  // namespace

// Leftovers of a run that was killed mid-download: temporary files of the
// program's own form (and the engine's beside them) in the Downloads folder,
// older than this start, that no running download holds locked.
void sweep_leftover_downloads(const std::string& folder) {
    const time_t started = ::time(nullptr);
    GDir* dir = g_dir_open(folder.c_str(), 0, nullptr);
    if (!dir) return;
    while (const char* entry = g_dir_read_name(dir)) {
        const std::optional<std::string> owner = leftover_download_owner(entry);
        if (!owner) continue;
        const std::string path = joined(folder, entry);
        struct stat info{};
        if (::lstat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode) ||
            info.st_uid != ::geteuid() || info.st_mtime >= started)
            continue;
        bool owned = false;
        for (const std::string& name : {*owner, *owner + engine_suffix}) {
            const int fd = ::open(joined(folder, name).c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
            if (fd < 0) continue;
            owned = owned || ::flock(fd, LOCK_EX | LOCK_NB) != 0;
            ::close(fd);
        }
        if (!owned) ::unlink(path.c_str());
    }
    g_dir_close(dir);
}

void GtkWebContent::show_download_running(const std::string& name) const {
    if (m_cancel_event.empty()) return;
    std::string_view function = webkitgtk_texts::download_running_js;
    while (!function.empty() && (function.back() == '\n' || function.back() == ' '))
        function.remove_suffix(1);
    m_run_script(std::string(function) + "(" + ascii_json_string("Downloading " + name) + ", " +
                 ascii_json_string(m_cancel_event) + ");\n");
}

bool downloads_running(WebKitWebView* view) {
    for (const DownloadJob* job : running_jobs()) {
        if (webkit_download_get_web_view(job->download) == view) return true;
    }
    return false;
}

void cancel_downloads(WebKitWebView* view) {
    // A copy: a cancel may end a job, and with it its entry, at once.
    const std::vector<DownloadJob*> jobs = running_jobs();
    for (DownloadJob* job : jobs) {
        if (std::find(running_jobs().begin(), running_jobs().end(), job) == running_jobs().end())
            continue;
        if (webkit_download_get_web_view(job->download) != view) continue;
        job->cancelled = true;  // the user's own doing: nothing to report
        webkit_download_cancel(job->download);
    }
}

void route_downloads(WebKitWebContext* context) {
    g_signal_connect(context, "download-started", G_CALLBACK(on_download_started), nullptr);
    sweep_leftover_downloads(downloads_folder());
}

}  // namespace plivora
