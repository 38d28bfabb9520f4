#pragma once
// The windowed run of the Install program: the application shell's window,
// the installer's start page in it, and GTK's run loop until the workflow's
// end asks to quit. The page's "documentReady" starts the workflow.
//
// runApplication (main thread; the context's view mediator must be the
// windowed one, made by the factory that started the display toolkit):
// returns the workflow's error code once the loop has ended, 1 when there is
// no display or no windowed mediator. When the loop has ended, work that other
// threads still hand to the main thread is refused, so no thread waits for a
// loop that no longer runs; the views and the windows are gone before it
// returns.
//
// The start page is Contents/Resources/resources/index.html of the running
// bundle; only pages in that folder get the page bridge.

#include <string>

namespace zzapp {
class ApplicationContext;
}

namespace zzui {

int runApplication(zzapp::ApplicationContext& context);

// The start page's file URL and the bridge prefix for a bundle; "" for a
// path that cannot be made a URL.
std::string StartPageUrl(const std::string& bundlePath);
std::string StartPageBridgePrefix(const std::string& bundlePath);

}  // namespace zzui
