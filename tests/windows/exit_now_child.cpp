// Ends itself through ProcessLauncher::exit_now(0) from a second thread while
// the main thread is busy; the destructor below would leave a marker file if
// any clean-up ran. Usage: plivora_exit_now_child <marker path>
#include <windows.h>

#include <chrono>
#include <string>
#include <thread>

#include "platform/process_launcher.h"

namespace {

std::wstring marker;

struct CleanupWitness {
    ~CleanupWitness() {
        if (marker.empty()) return;
        HANDLE file = CreateFileW(marker.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
    }
} witness;

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc > 1) marker = argv[1];
    std::thread([] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        plivora::system_process_launcher().exit_now(0);
    }).detach();
    std::this_thread::sleep_for(std::chrono::seconds(30));
    return 7;
}
