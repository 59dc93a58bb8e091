// kst-tui-demo: the demo object's property pages in the terminal, for trying the terminal
// frame and for its tests.
//   kst-tui-demo [--log FILE] [--running] [--print] [--caption TEXT]
// --log appends every call the object gets to FILE, one line each, and "Closed" at the end;
// --running starts the object running (the settings page then shows its controls disabled);
// --print draws the frame once on standard output. SIGUSR1 switches the object between
// stopped and running from a thread of its own, which sends the state message to the page.
#include "demo_object.h"
#include "demo_pages.h"

#include "../props_command.h"

#include <platform/kernel.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <pthread.h>
#include <string>
#include <thread>

using namespace kst_tui_demo;

namespace {

int Usage() {
    std::fprintf(stderr, "usage: kst-tui-demo [--log FILE] [--running] [--print] [--caption TEXT]\n");
    return 64;
}

} // namespace

int main(int argc, char** argv) {
    std::string logPath;
    bool running = false;
    kst_tui::PropsOptions options;
    options.caption = "Demo object";
    options.programName = "kst-tui-demo";
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "--log" && i + 1 < argc) {
            logPath = argv[++i];
        } else if (arg == "--caption" && i + 1 < argc) {
            options.caption = argv[++i];
        } else if (arg == "--running") {
            running = true;
        } else if (arg == "--print") {
            options.print = true;
        } else {
            return Usage();
        }
    }
    std::FILE* log = nullptr;
    if (!logPath.empty()) {
        log = std::fopen(logPath.c_str(), "a");
        if (log == nullptr) {
            std::fprintf(stderr, "kst-tui-demo: cannot open the log file %s: %s\n", logPath.c_str(),
                         std::strerror(errno));
            return 1;
        }
    }

    // The signals go to the switching thread alone.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGUSR1);
    sigaddset(&signals, SIGUSR2);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);

    int result = 0;
    {
        DemoPageClasses classes;
        if (FAILED(classes.Result())) {
            std::fprintf(stderr, "kst-tui-demo: the page classes could not be registered (0x%08X)\n",
                         static_cast<unsigned>(classes.Result()));
            return 1;
        }
        CDemoObject* object = new CDemoObject;
        object->SetLogFile(log);
        if (running) object->SetRunning(true);

        const DWORD uiThread = GetCurrentThreadId();
        std::atomic<bool> switcherDone{false};
        std::thread switcher([&] {
            for (;;) {
                int signal = 0;
                if (sigwait(&signals, &signal) != 0 || signal == SIGUSR2) break;
                INT now = 0;
                object->GetRunning(&now);
                object->SetRunning(now == 0);
            }
            switcherDone = true;
            PostThreadMessageW(uiThread, WM_NULL, 0, 0);
        });

        result = kst_tui::RunPropsTui(static_cast<ISpecifyPropertyPages*>(object), options);

        // Stop the switching thread; a state message it is sending meanwhile is delivered here.
        pthread_kill(switcher.native_handle(), SIGUSR2);
        MSG msg{};
        while (!switcherDone) {
            if (GetMessageW(&msg, nullptr, 0, 0) == -1) break;
            if (msg.message != WM_QUIT) DispatchMessageW(&msg);
        }
        switcher.join();
        object->SetLogFile(nullptr);
        object->Release();
    }
    if (log) {
        std::fprintf(log, "Closed %d\n", result);
        std::fclose(log);
    }
    return result;
}
