// The WebView2 browser inside one native window: the environment, the
// controller and the web view, created one after another from the loader
// beside the exe, and made again when the browser process dies. It shows one
// page (a URL, or HTML text), runs scripts in it, carries web messages of the
// top document, and tells its owner when a page has loaded and when the
// browser cannot be had.
//
// Thread safety: UI thread only, the thread that runs the message loop.
#pragma once

#include <WebView2.h>
#include <windows.h>
#include <wrl/client.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/host.h"
#include "hosts/webview2/startup_failure.h"
#include "hosts/webview2/webview2_web_content.h"
#include "window/reload_limit.h"

namespace plivora::webview2 {

struct BrowserOptions {
    std::wstring storage_dir;  // empty: the runtime's default folder
    bool debug = false;
    std::string user_agent;       // empty: the runtime's own
    std::string document_script;  // run in every document before its own scripts
    // Which documents the window shows and who may use the bridge; null:
    // the engine's defaults (webview2_web_content.h).
    std::shared_ptr<const NavigationPolicy> navigation;
    // Where downloads ask to be saved (owner: this browser's parent).
    std::shared_ptr<SaveDialog> save_dialog;
    std::function<bool(std::function<void()>)> post;  // to the UI thread, later
};

struct BrowserEvents {
    // A navigation of the main frame ended: succeeded, failed or abandoned.
    std::function<void(PageEvent event)> loaded;
    // The JSON text of a message from the top document on show.
    std::function<void(std::string json)> message;
    // The page's renderer died or hangs: the owner decides whether to call
    // reload() (at most three times a minute, window/marshalled_window.h).
    std::function<void()> page_gone;
    // The browser cannot be brought up, or died too often: the window should
    // close after saying so once.
    std::function<void(StartupFailure failure)> failed;
};

class WebView2Browser final : public std::enable_shared_from_this<WebView2Browser> {
public:
    static std::shared_ptr<WebView2Browser> create(HWND parent, BrowserOptions options,
                                                   BrowserEvents events);
    ~WebView2Browser();
    WebView2Browser(const WebView2Browser&) = delete;
    WebView2Browser& operator=(const WebView2Browser&) = delete;

    // Starts creating the browser; the page given before or after is shown
    // once it exists.
    void start();
    void show_url(const std::string& url);
    void show_html(const std::string& html);
    void run_script(const std::string& script);
    // Loads the page on show again.
    void reload();
    void post_json(const std::string& json);

    void fit(const RECT& client);
    void parent_moved();
    // Hidden while the window is minimized, as the runtime asks.
    void set_visible(bool visible);
    // Gives the page the keyboard focus.
    void focus();
    // The window is going away: releases the browser; later completions find
    // nothing to do.
    void close();

private:
    WebView2Browser(HWND parent, BrowserOptions options, BrowserEvents events);

    void create_environment();
    HRESULT on_environment(unsigned generation, HRESULT result,
                           ICoreWebView2Environment* environment);
    HRESULT on_controller(unsigned generation, HRESULT result, ICoreWebView2Controller* controller);
    void configure_settings();
    void subscribe_events();
    void navigate_to_content();
    void on_navigation_completed(ICoreWebView2NavigationCompletedEventArgs* args);
    void on_process_failed(ICoreWebView2ProcessFailedEventArgs* args);
    void on_web_message(ICoreWebView2WebMessageReceivedEventArgs* args);
    std::shared_ptr<WebView2WebContent> content();
    void recreate();
    void release_browser();
    void fail(StartupFailure failure);

    HWND m_parent;
    BrowserOptions m_options;
    BrowserEvents m_events;

    std::shared_ptr<WebView2WebContent> m_content;  // made on first use
    Microsoft::WRL::ComPtr<ICoreWebView2Environment> m_environment;
    Microsoft::WRL::ComPtr<ICoreWebView2Controller> m_controller;
    Microsoft::WRL::ComPtr<ICoreWebView2> m_webview;
    // Completions of an earlier browser (before a recreation or a close)
    // carry an older generation and are dropped.
    unsigned m_generation = 0;
    bool m_closed = false;
    bool m_failed = false;

    // The page to show: a URL, or HTML text given to NavigateToString. The
    // URL follows the page's own navigations, so that a new browser shows
    // where the old one was.
    std::optional<std::string> m_url;
    std::optional<std::string> m_html;
    bool m_navigated = false;  // the content has been handed to this browser

    std::optional<RECT> m_bounds;
    bool m_visible = true;
    bool m_focus_wanted = true;

    // A busy page makes the runtime report "unresponsive" once; a hung one
    // repeats it every few seconds. Counted since the last page load.
    int m_unresponsive = 0;
    // New browsers after the browser process died, at most three a minute.
    ReloadLimit m_recreations;
};

}  // namespace plivora::webview2
